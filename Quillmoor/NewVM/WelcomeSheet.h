#pragma once

#include <QDialog>
#include <functional>

namespace quillmoor {

// The first-run welcome: what the application does in three lines, then New VM or Import.
class WelcomeSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr QSize fixedSize { 520, 400 };
    WelcomeSheet(std::function<void()> newVM, std::function<void()> importVM, QWidget* parent = nullptr);
};

}
