// Renders the application's key windows to PNG files, in light and dark and in two themes, and checks
// each file: a blank or wrongly sized image fails the run, and so does a painter Qt refused.
#include "Platform/Core/Preferences.h"
#include "Quillmoor/Samples/SnapshotCatalog.h"
#include "Quillmoor/Shell/AppColors.h"
#include "TarnwellUI/Snapshot/TarnwellSnapshot.h"
#include "TarnwellUI/Testing/DesktopLeakSuppressions.h"
#include "TarnwellUI/Theme/TarnwellThemeStore.h"

#include <QApplication>
#include <QImage>
#include <cstdio>

using namespace tarnwell;

namespace {

// A widget whose painter Qt refuses draws nothing, or half of itself, and says so only here.
int painterWarnings = 0;
QtMessageHandler previousHandler = nullptr;

void countPainterWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QStringLiteral("QPainter::")))
        ++painterWarnings;
    previousHandler(type, context, message);
}

}

int main(int argc, char** argv)
{
    previousHandler = qInstallMessageHandler(countPainterWarnings);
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
    auto check = [&](const QString& file, int width, int height) {
        QImage image(QString::fromStdString((folder / file.toStdString()).string()));
        if (auto problem = TarnwellSnapshot::problemWith(image, width, height)) {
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
        check(shot.name + "-light.png", shot.width, shot.height);
        check(shot.name + "-dark.png", shot.width, shot.height);
        for (auto& themeID : shot.themes) {
            QString name = shot.name + "-" + QString::fromStdString(themeID);
            TarnwellSnapshot::renderTheme(shot.make, name, themeID, folder, shot.width, shot.height, shot.title, store);
            check(name + ".png", shot.width, shot.height);
        }
    }
    std::printf("%d snapshots written to %s, %d failed\n", written, folder.c_str(), failures);
    if (painterWarnings > 0)
        std::fprintf(stderr, "Qt refused a painter %d times while rendering\n", painterWarnings);
    return failures == 0 && painterWarnings == 0 && written > 0 ? 0 : 1;
}
