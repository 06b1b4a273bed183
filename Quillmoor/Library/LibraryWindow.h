#pragma once

#include <QMainWindow>

namespace quillmoor {

// The one library window ("library"). Its content is the library view; until that lands the window
// carries the menus and the themed background.
class LibraryWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize defaultSize { 1100, 700 };
    static constexpr QSize minimumContentSize { 980, 460 };

    explicit LibraryWindow(QWidget* parent = nullptr);
};

}
