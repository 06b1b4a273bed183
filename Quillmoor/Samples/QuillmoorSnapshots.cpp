// Renders the application's key windows to PNG files, in light and dark and in two themes, and checks
// each file: a wrongly sized image, or one with nothing in its middle or no text to read, fails the
// run, and so does a painter Qt refused.
#include "Platform/Core/Preferences.h"
#include "Quillmoor/Samples/SnapshotCatalog.h"
#include "Quillmoor/Shell/AppColors.h"
#include "TarnwellUI/Snapshot/TarnwellSnapshot.h"
#include "TarnwellUI/Testing/DesktopLeakSuppressions.h"
#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Theme/TarnwellThemeStore.h"

#include <QApplication>
#include <QImage>
#include <cstdio>

using namespace tarnwell;

int main(int argc, char** argv)
{
    PainterWarnings painterWarnings;
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: QuillmoorSnapshots <folder> [name,name*...]\n");
        return 2;
    }
    std::filesystem::path folder = argv[1];
    std::optional<QStringList> only;
    if (argc > 2)
        only = QString::fromLocal8Bit(argv[2]).split(',', Qt::SkipEmptyParts);

    qm::MemoryPreferences defaults;
    TarnwellThemeStore store(defaults);
    store.setAppAccent(quillmoor::AppColors::appAccent());
    store.apply();

    int failures = 0, written = 0;
    auto check = [&](const QString& file, const quillmoor::Snapshot& shot) {
        QImage image(QString::fromStdString((folder / file.toStdString()).string()));
        if (auto problem = TarnwellSnapshot::problemWith(image, shot.width, shot.height, shot.showsText)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(file), qPrintable(*problem));
            ++failures;
        } else {
            ++written;
        }
    };
    for (auto& shot : quillmoor::snapshotCatalog(store)) {
        if (!TarnwellSnapshot::shouldRender(shot.name, only))
            continue;
        TarnwellSnapshot::render(shot.make, shot.name, folder, shot.title, shot.width, shot.height);
        check(shot.name + "-light.png", shot);
        check(shot.name + "-dark.png", shot);
        for (auto& themeID : shot.themes) {
            QString name = shot.name + "-" + QString::fromStdString(themeID);
            TarnwellSnapshot::renderTheme(shot.make, name, themeID, folder, shot.width, shot.height, shot.title, store);
            check(name + ".png", shot);
        }
    }
    std::printf("%d snapshots written to %s, %d failed\n", written, folder.c_str(), failures);
    if (painterWarnings.count() > 0)
        std::fprintf(stderr, "Qt refused a painter %d times while rendering\n", painterWarnings.count());
    return failures == 0 && painterWarnings.count() == 0 && written > 0 ? 0 : 1;
}
