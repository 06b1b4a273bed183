/*
 * Runs the downloads pane against real files in a cache folder, with a clock the tests move by
 * hand. The fixture sets up a library with a running download, a held one, a cached image and an
 * unfinished file, and publishes its downloads model as the shared instance before the pane is
 * built. The tests then find rows by title and check their buttons, painted bars, menu and
 * rescans. The last test leaves the fixture out and starts a whole session, to check that the pane
 * and the storage page use the shared model and that ending the session clears it.
 */
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Library/DownloadsPane.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Storage/StorageView.h"
#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QThread>
#include <QUrl>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace quillmoor {

// Takes the files and folders the desktop is asked to open, so that no file manager starts.
class OpenedFiles : public QObject {
    Q_OBJECT
public:
    // Qt looks the handler up by the string "take" through the meta-object, so the method has to
    // stay a slot of that name.
    OpenedFiles() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "take"); }
    // URL handlers are process-wide; this gives file links back to the desktop for whatever runs
    // next.
    ~OpenedFiles() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;

public Q_SLOTS:
    void take(const QUrl& url) { urls << url; }
};

namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    // A row button reduced to its object name, tooltip and accessible name, so that a whole strip
    // can be compared with ==.
    struct Button {
        QString symbol;
        QString help;
        QString label;
        bool operator==(const Button&) const = default;
    };

    // GoogleTest finds this by argument-dependent lookup, so it has to stay in Button's namespace;
    // without it a mismatch would print raw bytes.
    void PrintTo(const Button& button, std::ostream* out)
    {
        *out << button.symbol.toStdString() << " / " << button.help.toStdString() << " / "
             << button.label.toStdString();
    }

    struct DownloadsPaneTest : qm::testing::AppModelFixture {
        // The clock the downloads model reads, in seconds. Raising it ages the last scan without
        // any waiting.
        double uptime = 100;
        std::shared_ptr<qm::LibraryDownloads> downloads;

        void SetUp() override
        {
            AppModelFixture::SetUp();
            tarnwell::testApplication();
        }
        void TearDown() override
        {
            // The model reads this fixture's uptime and was built on the base fixture's app model,
            // so the shared pointer and the member are let go before the base is torn down.
            qm::LibraryDownloads::setShared(nullptr);
            downloads.reset();
            AppModelFixture::TearDown();
        }

        // A VM whose install fetches a file of unknown size.
        void downloading(const std::string& name)
        {
            auto made = config(qm::GuestOS::linux, name);
            qm::InstallSource source;
            // Rows are looked up by this title: the VM "Waiting" gives the row "Waiting
            // Installer".
            source.title = name + " Installer";
            // A loopback address, so even a fetch that did start would not leave the machine.
            source.remoteURL = "http://127.0.0.1:9/" + name + ".iso";
            made.pendingInstall = qm::PendingInstall { source, std::nullopt };
            addBundle(made);
            // Held back so loading the library starts no real download.
            installs->setPaused(made.id, true);
        }

        // The model with a paused and a running download of unknown size, a cached image and an
        // unfinished download, read by the pane through the application's one downloads model.
        std::unique_ptr<DownloadsPane> makePane(const LibraryHooks& hooks)
        {
            downloading("Waiting");
            downloading("Fetching");
            fs::create_directories(cache.root);
            std::ofstream(cache.root / "debian-12.iso") << "image";
            // The partial file and its JSON companion together make one row, titled without the
            // suffix: "late.iso.download" shows as "late.iso".
            std::ofstream(cache.root / "late.iso.download") << "half";
            std::ofstream(cache.root / "late.iso.download.json") << "{}";
            makeModel();
            downloads = std::make_shared<qm::LibraryDownloads>(*model, cache, [this] { return uptime; });
            // Has to come before the pane is made, since the pane's constructor receives only the
            // app model and the hooks.
            qm::LibraryDownloads::setShared(downloads);
            // The running one, as the coordinator reports it.
            auto fetching = item("Fetching");
            installs->setPaused(fetching->id(), false);
            // The entry holds an empty task, so no transfer stands behind the progress reported
            // below.
            installs->tasks[fetching->id()] = nullptr;
            // Only the received count is filled in; leaving the total alone is what makes the size
            // unknown.
            qm::DownloadProgress unsized;
            unsized.received = 4096;
            installs->reportDownloadProgress(unsized, fetching->id());
            // The pane keeps a reference to the hooks, so each test declares them before the pane
            // and they outlive it.
            auto pane = std::make_unique<DownloadsPane>(model, hooks);
            pane->resize(720, 480);
            pane->show();
            settle();
            QCoreApplication::processEvents();
            // Brings the rows up to date at once, so the tests need not wait for an update that is
            // still pending.
            pane->rebuild();
            return pane;
        }

        // Returns the first exact match. On a miss it records a failure listing the titles present
        // and returns -1, and the test runs on; index(-1) is invalid, so buttons() then finds
        // nothing.
        int rowTitled(const DownloadsPane& pane, const QString& title)
        {
            for (int i = 0; i < pane.listModel()->rowCount(); ++i)
                if (pane.listModel()->title(i) == title)
                    return i;
            QStringList all;
            for (int i = 0; i < pane.listModel()->rowCount(); ++i)
                all << pane.listModel()->title(i);
            ADD_FAILURE() << "no row " << title.toStdString() << " in " << all.join(" | ").toStdString();
            return -1;
        }

        // The buttons sit in a widget laid over the row, and findChildren() lists siblings in the
        // order they were added. A row without such a widget gives an empty list.
        std::vector<Button> buttons(const DownloadsPane& pane, int row)
        {
            std::vector<Button> found;
            if (auto* strip = pane.listView()->indexWidget(pane.listModel()->index(row)))
                for (auto* button : strip->findChildren<QAbstractButton*>())
                    found.push_back({ button->objectName(), button->toolTip(), button->accessibleName() });
            return found;
        }

        // Pixels of the row's bar in a colour of their own, not the grey of the track.
        int tintedBarPixels(DownloadsPane& pane, int row)
        {
            // visualRect() is in viewport coordinates, which is why the viewport is grabbed and
            // not the view with its frame.
            auto rect = pane.listView()->visualRect(pane.listModel()->index(row));
            auto image = pane.listView()->viewport()->grab().toImage();
            int tinted = 0;
            for (int x = rect.left(); x < rect.right(); ++x) {
                // Reads a single line of pixels 29 below the row's top, so it has to follow the
                // bar if the row's layout changes.
                auto colour = image.pixelColor(x, rect.top() + 29);
                // Saturation tells tint from track: a grey such as (128, 128, 128) has 0, while
                // (60, 120, 240) has (240 - 60) / 240 = 0.75.
                if (colour.hsvSaturationF() > 0.3)
                    ++tinted;
            }
            return tinted;
        }
    };

    TEST_F(DownloadsPaneTest, EachRowsButtonsCarryTheirWordsAndSymbols)
    {
        LibraryHooks hooks;
        auto pane = makePane(hooks);
        struct Case {
            QString row;
            std::vector<Button> buttons;
        };
        // Order within a row counts, as vectors compare element by element. Both delete buttons
        // share a tooltip, and only the accessible name tells a cached image from an unfinished
        // file.
        const std::vector<Case> cases {
            { "Fetching Installer",
                { { "pause.circle.fill", "Pause Download", "Pause Download" },
                    { "xmark.circle.fill", "Cancel Download", "Cancel Download" } } },
            { "Waiting Installer",
                { { "play.circle.fill", "Resume Download", "Resume Download" },
                    { "xmark.circle.fill", "Cancel Download", "Cancel Download" } } },
            { "debian-12.iso",
                { { "magnifyingglass", "Show in Files", "Show debian-12.iso in Files" },
                    { "trash", "Delete", "Delete debian-12.iso" } } },
            { "late.iso", { { "trash", "Delete", "Delete unfinished late.iso" } } },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.row.toStdString());
            EXPECT_EQ(buttons(*pane, rowTitled(*pane, c.row)), c.buttons);
        }
    }

    TEST_F(DownloadsPaneTest, ARunningDownloadOfUnknownSizeSweepsItsBarAndAPausedOneStaysEmpty)
    {
        LibraryHooks hooks;
        auto pane = makePane(hooks);
        int running = rowTitled(*pane, "Fetching Installer");
        // The segment moves; at the very start of a sweep it is out of sight.
        bool swept = false;
        // Looks up to five times, 200 ms apart. Sleeping runs no event loop, but each look grabs
        // the viewport and so paints the row again.
        for (int i = 0; i < 5 && !swept; ++i) {
            swept = tintedBarPixels(*pane, running) > 20;
            if (!swept)
                QThread::msleep(200);
        }
        EXPECT_TRUE(swept);
        EXPECT_EQ(tintedBarPixels(*pane, rowTitled(*pane, "Waiting Installer")), 0);
    }

    TEST_F(DownloadsPaneTest, TheApplicationBecomingActiveRescansWithinTheThrottle)
    {
        LibraryHooks hooks;
        auto pane = makePane(hooks);
        int scans = 0;
        // Observing starts after makePane(), so the pane's own first scan is not counted.
        auto watching = downloads->observe([&] { ++scans; });
        struct Step {
            const char* what;
            double later;
            bool shown;
            int scans;
        };
        // Delays add up and the expected counts are running totals. From 100 the clock goes to
        // 101, too soon for a scan; to 132, which allows one; and to 163, where the hidden pane
        // leaves the total at 1.
        const std::vector<Step> steps {
            { "right after the pane's own scan", 1, true, 0 },
            { "once the interval passed", 31, true, 1 },
            { "with the pane hidden", 31, false, 1 },
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            uptime += step.later;
            pane->setVisible(step.shown);
            // The signal is sent by hand, so the result does not depend on the window system
            // really activating the test.
            Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
            settle();
            EXPECT_EQ(scans, step.scans);
        }
    }

    TEST_F(DownloadsPaneTest, AnImageRowsMenuShowsTheFileAndDeletesAfterAsking)
    {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        LibraryHooks hooks;
        auto pane = makePane(hooks);
        int image = rowTitled(*pane, "debian-12.iso");
        EXPECT_EQ(pane->contextMenu(rowTitled(*pane, "late.iso"), pane.get()), nullptr);
        EXPECT_EQ(pane->contextMenu(rowTitled(*pane, "Fetching Installer"), pane.get()), nullptr);
        // The pane is the menu's parent, but the pointer is declared later and so deletes the menu
        // first, which also takes it off the parent's list.
        std::unique_ptr<QMenu> menu(pane->contextMenu(image, pane.get()));
        ASSERT_NE(menu, nullptr);
        QStringList texts;
        for (auto* action : menu->actions())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        // The separator holds index 1, so the actions triggered below are 0 for showing and 2 for
        // deleting.
        EXPECT_EQ(texts, (QStringList { "Show in Files", "-", "Delete\u2026" }));

        // Without the desktop's file manager service the folder opens in the app that opens folders.
        qm::TemporaryFolder desktop;
        // These files make one invented app the handler for folders, and the system-wide paths
        // point at a folder that does not exist, so the lookup does not depend on the machine's
        // own apps.
        fs::create_directories(desktop.path() / "data" / "applications");
        fs::create_directories(desktop.path() / "config");
        std::ofstream(desktop.path() / "data" / "applications" / "files.desktop")
            << "[Desktop Entry]\nType=Application\nName=Files\nExec=files %U\nMimeType=inode/directory;\n";
        std::ofstream(desktop.path() / "config" / "mimeapps.list")
            << "[Default Applications]\ninode/directory=files.desktop\n";
        std::map<std::string, std::optional<std::string>> kept;
        for (auto* name : { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS" }) {
            auto* value = std::getenv(name);
            // The value is copied because setenv() may invalidate what getenv() returned. An unset
            // variable is kept as nullopt, so that it is unset again later and not left as an
            // empty string.
            kept[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        ::setenv("XDG_DATA_HOME", (desktop.path() / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (desktop.path() / "config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (desktop.path() / "none").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (desktop.path() / "none").c_str(), 1);
        OpenedFiles opened;
        menu->actions()[0]->trigger();
        // It is the cache folder that gets opened, not the image inside it.
        EXPECT_EQ(opened.urls, (QList<QUrl> { QUrl::fromLocalFile(QString::fromStdString(cache.root.string())) }));
        for (auto& [name, value] : kept)
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());

        // Answers count from 0, so 1 is the second button. It is queued before the action that
        // asks. The characters around the name are quotes and Unicode isolates, which keep a
        // right-to-left name from reordering the sentence.
        prompter.answer("Delete \u201C\u2068debian-12.iso\u2069\u201D?", 1);
        menu->actions()[2]->trigger();
        settle();
        ASSERT_FALSE(prompter.asked.empty());
        EXPECT_EQ(prompter.asked.back().alert.messageText, "Delete \u201C\u2068debian-12.iso\u2069\u201D?");
        EXPECT_TRUE(fs::exists(cache.root / "debian-12.iso")) << "the second answer keeps the image";
    }

    TEST(DownloadsPaneSession, ThePaneAndTheStoragePageReadTheSessionsOneDownloadsModel)
    {
        qm::TemporaryFolder folder;
        // Comes before the delegate and the session, so that what they read and write lies in the
        // temporary home.
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        AppDelegate delegate;
        registerEngines();
        // Held by pointer so that the session can be ended inside the test while the delegate
        // still lives.
        auto session = std::make_unique<AppSession>(delegate, true);
        delegate.launch();
        session->showLibrary();
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return session->model().ready.isDone(); }, 30s));
        auto shared = qm::LibraryDownloads::shared();
        ASSERT_NE(shared, nullptr);
        auto* library = delegate.libraryWindow();
        ASSERT_NE(library, nullptr);
        auto* pane = library->findChild<DownloadsPane*>();
        auto* storage = library->findChild<StorageView*>();
        ASSERT_TRUE(pane && storage);
        EXPECT_EQ(&pane->downloads(), shared.get());
        EXPECT_EQ(storage->downloads(), shared.get());

        // A file added to the cache reaches the pane through the session's model.
        fs::create_directories(session->model().installs()->cache().root);
        std::ofstream(session->model().installs()->cache().root / "added.iso") << "image";
        library->setSidebarSelection(qm::SidebarItem::downloads());
        // Sent after the file is written and the pane selected, so the scan it leads to can find
        // the new image.
        session->model().services.downloadsChanged();
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return !pane->showsEmptyState(); }, 10s));

        tarnwell::runEventsUntil([&] { return session->model().runningTasks() == 0; }, 10s);
        Q_EMIT delegate.willTerminate();
        session.reset();
        // The local pointer still keeps the model alive here, so null means that the shared
        // pointer itself was cleared.
        EXPECT_EQ(qm::LibraryDownloads::shared(), nullptr);
    }

}
}

#include "DownloadsPaneTests.moc"
