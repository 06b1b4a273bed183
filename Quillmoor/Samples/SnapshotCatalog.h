#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace tarnwell {
class TarnwellThemeStore;
}

namespace quillmoor {

// One window the screenshot run renders: how to make it, at what size, and in which extra themes.
struct Snapshot {
    QString name;
    QString title;
    int width;
    int height;
    std::function<QWidget*()> make;
    std::vector<std::string> themes;
    // A picture with no words on it, such as a screen's thumbnail, needs none to pass.
    bool showsText = true;
};

// Views that show or change the theme work on `store`.
std::vector<Snapshot> snapshotCatalog(tarnwell::TarnwellThemeStore& store);

}
