#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Library/ShelfView.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "QuillmoorKit/Shelf/LibrarySidebar.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QApplication>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    fs::path preferencesFile()
    {
        return qm::AppFolders::quillmoorConfiguration() / "Preferences.json";
    }

    // The file as it stands: its inode (an atomic rewrite makes a new one) and its bytes.
    std::pair<ino_t, std::string> onDisk()
    {
        qm::Preferences::standard().flush();
        struct stat info { };
        if (::stat(preferencesFile().c_str(), &info) != 0)
            return {};
        return { info.st_ino, qm::FileIO::read(preferencesFile(), 1 << 20) };
    }

    QToolButton* toolbarButton(LibraryWindow* library, const QString& name)
    {
        for (auto* button : library->findChildren<QToolButton*>())
            if (button->accessibleName() == name)
                return button;
        return nullptr;
    }

    // Under a busy disk each write of the preferences costs seconds: starting, selecting a VM and
    // closing and reopening the window leave the file alone, as choosing what is already stored
    // does; a new choice is written.
    TEST(AppSessionPreferences, AStartThatChangesNothingWritesNothing)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());
        auto before = onDisk();
        ASSERT_FALSE(before.second.empty());

        SessionTesting::RunningSession app;
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return app.model().itemList().size() == 1; }, 30s));
        auto* library = app.delegate.libraryWindow();
        ASSERT_NE(library, nullptr);
        EXPECT_EQ(library->shelf()->shelfLayout(), qm::ShelfLayout::grid);
        EXPECT_TRUE(library->showsInspector());
        app.model().setSelection(app.model().itemList().front()->id());
        library->close();
        tarnwell::runEventsUntil([] { return false; }, 100ms);
        library = app.delegate.showLibraryWindow();
        ASSERT_NE(library, nullptr);
        tarnwell::runEventsUntil([] { return false; }, 200ms);
        EXPECT_EQ(onDisk(), before) << "the preferences were rewritten with nothing changed";

        auto* list = toolbarButton(library, QString::fromUtf8(qm::title(qm::ShelfLayout::list).data()));
        ASSERT_NE(list, nullptr);
        list->click();
        auto chosen = onDisk();
        EXPECT_NE(chosen.first, before.first);
        EXPECT_EQ(qm::FilePreferences(preferencesFile()).value(qm::LibrarySidebar::layoutKey), qm::Json("list"));
        list->click();
        EXPECT_EQ(onDisk(), chosen);
    }

    // The writes happen behind the main thread's back; what a person changed is on disk once the main
    // loop is left, before anything else could flush it.
    TEST(AppSessionPreferences, AChangeIsOnDiskWhenTheMainLoopEnds)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        SessionTesting::RunningSession app;
        auto* library = app.delegate.libraryWindow();
        ASSERT_NE(library, nullptr);
        auto* inspector = toolbarButton(library, QStringLiteral("Inspector"));
        ASSERT_NE(inspector, nullptr);
        ASSERT_TRUE(library->showsInspector());
        QTimer::singleShot(0, [&] {
            inspector->click();
            app.delegate.requestQuit();
        });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(10s);
        ASSERT_EQ(app.delegate.exec(), 0);
        EXPECT_EQ(qm::FilePreferences(preferencesFile()).value(qm::LibrarySidebar::showsInspectorKey), qm::Json(false));
    }

}
}
