/*
 * Each test drives a whole application session inside the test process and checks what the user
 * would meet: library items, alerts, windows and stored preferences. A test creates the Qt test
 * application, calls ownsItsHome() to confirm that the stores lie in the temporary home, and puts
 * its bundles on disk before it builds a session. Work finishes on other threads or in later
 * events, so results are awaited with runEventsUntil, which keeps the event loop turning up to a
 * time limit. The home and the shared preferences last as long as the process, so bundles left by
 * one test can show up in the next one's library.
 */
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Imaging/RGBAImage.h"
#include "Platform/Testing/Fixtures.h"
#include "Platform/Testing/PeakMemory.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Library/ShelfModel.h"
#include "Quillmoor/Prompts/QtPrompter.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/InputSettingsView.h"
#include "Quillmoor/Shell/SettingsWindow.h"
#include "Quillmoor/Shell/SingleInstance.h"
#include "Quillmoor/Shell/SwitcherHotKey.h"
#include "Quillmoor/VMWindow/KeyboardCaptureController.h"
#include "Quillmoor/VMWindow/QtVMWindowManager.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "Quillmoor/VMWindow/VMKeyboardSettingsSection.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "QuillmoorKit/Archives/VMArchive.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/NewVM/WelcomeController.h"
#include "QuillmoorKit/Shell/OpenedURLs.h"
#include "QuillmoorKit/VMWindow/KeyComboRecorder.h"
#include "QuillmoorKit/VMWindow/KeyboardCapture.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    using ::testing::Contains;
    using ::testing::Not;

    // The application's stores live in a home of this process's own, set before anything reads them.
    const fs::path& home()
    {
        // Built on the first call and kept until the process ends, so the tests of one process
        // share this home. A bundle added to the library by a new test needs a name that no other
        // test uses.
        static qm::TemporaryFolder folder;
        // The lambda is the initialiser of a static, so the environment is changed once and later
        // calls just return the path. The value it yields means nothing; it gives the static
        // something to hold.
        static bool set = [] {
            auto& path = folder.path();
            ::setenv("HOME", path.c_str(), 1);
            ::setenv("XDG_DATA_HOME", (path / "data").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (path / "config").c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (path / "cache").c_str(), 1);
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            return true;
        }();
        (void)set;
        return folder.path();
    }

    // Tells whether the redirection took hold. If something opened the shared preferences earlier
    // in this process, they may still write to another folder; the file is then missing from the
    // expected place and the caller skips its test instead of touching a person's real settings.
    bool ownsItsHome()
    {
        // Must come before Preferences::standard(), so that the stores first look for their
        // folders with the new environment in place.
        home();
        auto& preferences = qm::Preferences::standard();
        // The write doubles as the probe, and its value stays behind for the session that the test
        // starts next.
        preferences.setValue(qm::WelcomeController::dismissedKey, true);
        // Writes don't reach the disk at once; without the flush the check for the file could run
        // too early and skip the test for no reason.
        preferences.flush();
        // Searching backwards from position 0 can match at the start alone, so the second half is
        // a prefix test: the configuration folder has to lie beneath home().
        return fs::exists(qm::AppFolders::quillmoorConfiguration() / "Preferences.json")
            && qm::AppFolders::quillmoorConfiguration().string().rfind(home().string(), 0) == 0;
    }

    // The path comes from the preferences, so this is called after ownsItsHome() has shown that
    // they are the private ones. Creating a folder that already exists is no error, and repeated
    // calls are fine.
    fs::path libraryFolder()
    {
        auto library = qm::AppPreferences::libraryPath(qm::Preferences::standard());
        fs::create_directories(library);
        return library;
    }

    // The VM takes its name from the file: "Pictured.quillmoor" gives "Pictured", which a test
    // later looks for among the shelf's rows. Each call draws a new random id, so bundles that
    // share a library aren't told apart by name alone. Folders are made down to the parent; the
    // bundle itself is left to VMBundle::create.
    qm::VMBundle makeBundle(const fs::path& at)
    {
        fs::create_directories(at.parent_path());
        qm::VMSpec spec { at.stem().string(), qm::GuestOS::linux, qm::CPUArch::x86_64, 2, 2048, 20 };
        return qm::VMBundle::create(qm::VMConfig(qm::UUID::random(), spec, qm::DisplaySettings { 1280, 800, 144 }), at);
    }

    // Every alert that shows, by its text and the window it went on; each is answered with its
    // first button so that a modal one gives the test back.
    struct AlertWatch {
        // The window and the modality are noted while the box is still up. The pointer is there to
        // be compared with a window the test knows; it doesn't keep that window alive.
        struct Seen {
            QString text;
            QWidget* over;
            Qt::WindowModality modality;
        };
        // In the order of appearance, which lets a test address its first alert as seen[0] and the
        // next as seen[1].
        std::vector<Seen> seen;
        // Declared after the list, so it is destroyed first and can't fire into a list that is
        // gone. It also ticks inside the nested event loop of a modal alert, which is how such an
        // alert gets answered while the code that raised it is still waiting.
        QTimer timer;

        AlertWatch()
        {
            timer.setInterval(20);
            QObject::connect(&timer, &QTimer::timeout, [this] {
                for (auto* widget : QApplication::topLevelWidgets())
                    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                        // Recorded before the click, because the click dismisses the box.
                        seen.push_back({ box->text(), SessionTesting::heldOver(*box), box->windowModality() });
                        box->buttons().front()->click();
                    }
            });
            timer.start();
        }
        // Compares the entire text, so a caller must include the invisible isolate characters that
        // surround a name in a message.
        bool saw(const QString& text) const
        {
            return std::any_of(seen.begin(), seen.end(), [&](const Seen& alert) { return alert.text == text; });
        }
    };

    struct OpeningSession : SessionTesting::RunningSession {
        // Shows the VM's window and waits for it; null when it doesn't come.
        QPointer<VMWindowController> openWindow(const std::shared_ptr<qm::VMItem>& item) const
        {
            model().windows().show(item);
            // The model hands out its window manager through a general interface, and the
            // controller can be looked up on the Qt one. With another manager the cast gives null,
            // and so does this method.
            auto* windows = dynamic_cast<QtVMWindowManager*>(&model().windows());
            QPointer<VMWindowController> window = windows ? windows->window(item->id()) : nullptr;
            if (!window || !tarnwell::runEventsUntil([&] { return window->isVisible(); }, 5s))
                return nullptr;
            // A guarded pointer, which turns null by itself if the window is destroyed while the
            // test still holds it.
            return window;
        }
        // Read from the stored preferences and not from the model, so a test can check separately
        // that a package is listed now and that it is remembered.
        std::vector<fs::path> externals() const
        {
            return qm::AppPreferences::externalBundles(qm::Preferences::standard());
        }
    };

    // Two SingleInstance objects on the same folders play the two processes. The first claims the
    // primary role and the session listens to it; the second finds the role taken and passes on
    // its three files, each of which should meet a different fate.
    TEST(AppSessionOpening, FilesHandedToTheRunningInstanceAreImportedOrAdmitted)
    {
        tarnwell::testApplication();
        if (!ownsItsHome())
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto scratch = home() / "handed";
        auto archive = scratch / "Lab.quillmoorarchive";
        // The archive is made from a bundle in a folder of its own, so a Lab.quillmoor in the
        // library can have come from the import alone.
        qm::VMArchive::write(makeBundle(scratch / "made" / "Lab.quillmoor"), archive, qm::ArchiveCodec::stored);
        auto clean = makeBundle(scratch / "Downloads" / "Clean.quillmoor").url();
        auto linked = makeBundle(scratch / "Downloads" / "Linked.quillmoor").url();
        // The link leads out of the package. It is the one thing added to this bundle and not to
        // its neighbour, so it accounts for the refusal.
        fs::create_symlink("/etc/passwd", linked / "passwd");

        OpeningSession app;
        AlertWatch alerts;
        auto folders = [&](const char* name) {
            return std::tuple(scratch / name / "run", scratch / name / "instance.lock", scratch / name / "private");
        };
        auto [run, lock, priv] = folders("instance");
        SingleInstance running(run, lock, priv);
        ASSERT_EQ(running.claim({}), SingleInstance::Role::primary);
        // The primary has to be listening before the second instance claims, as that claim is what
        // sends the files.
        app.delegate.receiveHandOvers(running);

        SingleInstance later(run, lock, priv);
        QStringList urls;
        for (auto& file : { archive, clean, linked })
            urls << QString::fromStdString(qm::argumentAsURL(file.string(), "/"));
        ASSERT_EQ(later.claim(urls), SingleInstance::Role::handedOver);

        auto imported = libraryFolder() / "Lab.quillmoor";
        // The three outcomes may arrive in any order, so one wait covers them all. It also waits
        // for the import to end, since the item could be listed while the import is still counted
        // as running.
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] {
                return app.itemAt(imported) && app.itemAt(clean) && !app.model().activity().importing()
                    && alerts.saw(QStringLiteral("Can't Open “\u2068Linked\u2069”"));
            },
            30s))
            << "the archive, the clean package and the refusal of the linked one";
        // An admitted package stays where it is and is remembered by its path, whereas the archive
        // was unpacked into the library.
        EXPECT_THAT(app.externals(), Contains(clean));
        EXPECT_THAT(app.externals(), Not(Contains(linked)));
        EXPECT_FALSE(app.itemAt(linked));
        // Exactly one alert means that neither the archive nor the other package raised a
        // complaint of its own.
        EXPECT_EQ(alerts.seen.size(), 1u);
        ASSERT_TRUE(app.delegate.libraryWindow());
        EXPECT_TRUE(app.delegate.libraryWindow()->isVisible());
    }

    // The argument is a bare file name, to be resolved against the given working directory; the
    // first argument is the program's own name. The folder's name contains a space, which has to
    // survive the way from path to URL and back.
    TEST(AppSessionOpening, APackageNamedOnTheCommandLineIsListedAndSelected)
    {
        tarnwell::testApplication();
        if (!ownsItsHome())
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto scratch = home() / "command line";
        auto bundle = makeBundle(scratch / "Named.quillmoor").url();

        OpeningSession app;
        AlertWatch alerts;
        // As main() opens what it was started with, once the library window is up.
        app.delegate.openURLs(AppDelegate::launchURLs(
            { QStringLiteral("Quillmoor"), QStringLiteral("Named.quillmoor") }, QString::fromStdString(scratch)));
        // The item is tested first because its id can't be read until it is listed.
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return app.itemAt(bundle) && app.model().selection() == app.itemAt(bundle)->id(); }, 30s));
        EXPECT_THAT(app.externals(), Contains(bundle));
        EXPECT_TRUE(alerts.seen.empty());
    }

    // A VM's Thumbnail.heic, as archives and imported packages bring it, is decoded as the library
    // loads at launch. One of a few hundred bytes whose grid claims a canvas of 26853 x 26979 is
    // refused before anything is allocated for it (it once took the application to 5.7 GB for
    // 18 s), and its VM keeps the placeholder; another VM's thumbnail still shows.
    TEST(AppSessionOpening, AThumbnailThatClaimsGigabytesIsRefusedAtLaunchAndItsVMShowsThePlaceholder)
    {
        tarnwell::testApplication();
        if (!ownsItsHome())
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto hostile = makeBundle(libraryFolder() / "Claims Gigabytes.quillmoor");
        fs::copy_file(qm::fixturesDir().parent_path() / "fuzz/corpus/HEIFDecode/grid-canvas-26853x26979.heic",
            hostile.thumbnail());
        auto plain = makeBundle(libraryFolder() / "Plain.quillmoor");
        // Four bytes a pixel: 64 x 40 x 4 = 10240 bytes, all of the same value.
        qm::RGBAImage picture { 64, 40, std::vector<uint8_t>(64 * 40 * 4, 200) };
        qm::FileIO::writeAtomically(plain.thumbnail(), qm::ImageCodec::encodePNG(picture));

        // The peak belongs to the whole process, so it is reset before the session starts;
        // otherwise memory used by an earlier test would count against this one.
        ASSERT_TRUE(qm::PeakMemory::reset()) << "this Linux keeps no peak resident size";
        uint64_t before = qm::PeakMemory::residentBytes();
        OpeningSession app;
        auto hostileItem = app.waitForItem(hostile.url()), plainItem = app.waitForItem(plain.url());
        ASSERT_TRUE(hostileItem && plainItem);
        // Once this picture has arrived, thumbnails are known to be decoded in this session, so a
        // null for the other VM doesn't just mean that no decoding took place.
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return plainItem->thumbnail() != nullptr; }, 60s));
        // The pictures are decoded side by side on the utility threads, and a refused one changes
        // nothing to wait for: the test watches for as long as the decoding took libheif's
        // allocations into gigabytes before.
        uint64_t bound = before + (uint64_t(512) << 20);
        // Either sign of failure ends the wait early. When all goes well neither comes and the
        // full 20 seconds pass, so the result is ignored and the expectations below decide.
        tarnwell::runEventsUntil(
            [&] { return hostileItem->thumbnail() != nullptr || qm::PeakMemory::peakBytes() > bound; }, 20s);
        EXPECT_EQ(hostileItem->thumbnail(), nullptr);
        uint64_t peak = qm::PeakMemory::peakBytes();
        std::printf("peak resident: %llu MB, %llu MB before the session\n", (unsigned long long)(peak >> 20),
            (unsigned long long)(before >> 20));
        EXPECT_LT(peak, bound);
        ASSERT_TRUE(app.delegate.libraryWindow());
        SessionTesting::keepGrab(*app.delegate.libraryWindow(), QStringLiteral("hostile-thumbnail"));
    }

    // Started in the background (as the tool starts it), the application reads the library, and
    // its VMs' pictures, with no window up: once the library shows, each card draws its picture,
    // not the placeholder.
    TEST(AppSessionOpening, PicturesReadInTheBackgroundShowOnceTheLibraryDoes)
    {
        tarnwell::testApplication();
        if (!ownsItsHome())
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto pictured = makeBundle(libraryFolder() / "Pictured.quillmoor");
        qm::RGBAImage picture { 64, 40, std::vector<uint8_t>(64 * 40 * 4, 200) };
        qm::FileIO::writeAtomically(pictured.thumbnail(), qm::ImageCodec::encodePNG(picture));

        // As main() builds it for --background: no library shown.
        AppDelegate delegate;
        // Built by hand because the session must start without its library window. The delegate is
        // declared first: the session refers to it and is destroyed before it.
        AppSession session(delegate, true);
        auto& model = session.model();
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return model.ready.isDone() && SessionTesting::itemAt(model, pictured.url()); }, 30s));
        auto item = SessionTesting::itemAt(model, pictured.url());
        // Checked before the library is shown. A picture that came in afterwards could reach its
        // card as an ordinary update, and the test would no longer cover a picture that was there
        // first.
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return item->thumbnail() != nullptr; }, 30s))
            << "the picture wasn't read while no window showed";

        session.showLibrary();
        auto* library = delegate.libraryWindow();
        ASSERT_TRUE(library && library->shelfModel());
        // Finds the card by name, since other tests' bundles may share the library and the row
        // isn't known. A row that hasn't appeared yet counts as not drawn, so the wait goes on.
        auto drawn = [&] {
            auto* shelf = library->shelfModel();
            for (int row = 0; row < shelf->rowCount(); ++row)
                if (shelf->rowAt(row).facts.name == "Pictured")
                    return shelf->rowAt(row).thumbnail != nullptr;
            return false;
        };
        EXPECT_TRUE(tarnwell::runEventsUntil(drawn, 30s)) << "the card draws the placeholder";
        SessionTesting::keepGrab(*library, QStringLiteral("pictures-after-background-start"));
        // Session and delegate go out of scope next, so background work is given time to finish
        // first.
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return model.runningTasks() == 0; }, 10s));
    }

    TEST(AppSessionOpening, AnAlertAboutAVMGoesOnItsOpenWindow)
    {
        tarnwell::testApplication();
        if (!ownsItsHome())
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto bundle = makeBundle(libraryFolder() / "Windowed.quillmoor").url();

        OpeningSession app;
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return app.itemAt(bundle) != nullptr; }, 30s));
        auto item = app.itemAt(bundle);
        QPointer<VMWindowController> window = app.openWindow(item);
        ASSERT_TRUE(window);
        // Another window is in front.
        app.session->showLibrary();

        // Started after the window is open, so the counts and indexes below begin with the first
        // problem presented here.
        AlertWatch alerts;
        // The id ties the problem to its VM, and through it to the window the alert should go on.
        app.session->prompter().presentProblem(qm::VMProblem("Couldn't Start", "It stopped."), item->id());
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return alerts.seen.size() == 1; }, 5s));
        EXPECT_EQ(alerts.seen[0].over, window.data());
        EXPECT_EQ(alerts.seen[0].modality, Qt::WindowModal);

        // Its window hidden, the alert is no sheet of the window in front but the whole
        // application's, held over the library window so that a desktop that places windows
        // itself keeps it there.
        window->hide();
        // The same problem for the same VM as before; the hidden window is what makes the alert go
        // elsewhere.
        app.session->prompter().presentProblem(qm::VMProblem("Couldn't Start", "It stopped."), item->id());
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return alerts.seen.size() == 2; }, 5s));
        EXPECT_EQ(alerts.seen[1].over, app.delegate.libraryWindow());
        EXPECT_EQ(alerts.seen[1].modality, Qt::ApplicationModal);
        window->close();
    }

    TEST(AppSessionOpening, KeyboardSettingsReachAnOpenVMWindowAndTheKeyRecorderHoldsTheSwitcherChord)
    {
        tarnwell::testApplication();
        if (!ownsItsHome())
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto bundle = makeBundle(libraryFolder() / "Keyboard.quillmoor").url();

        OpeningSession app;
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return app.itemAt(bundle) != nullptr; }, 30s));
        auto item = app.itemAt(bundle);
        QPointer<VMWindowController> window = app.openWindow(item);
        ASSERT_TRUE(window);
        // The settings come in front; the VM window is not activated again.
        app.delegate.showSettings();
        SettingsWindow* settings = nullptr;
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<SettingsWindow*>(widget); found && found->isVisible())
                settings = found;
        ASSERT_NE(settings, nullptr);
        settings->showTab(SettingsWindow::Tab::input);
        auto* input = settings->findChild<InputSettingsView*>();
        ASSERT_NE(input, nullptr);
        // Takes the first combo box found in the view. Putting another one ahead of the capture
        // choice would make this test drive the wrong control.
        auto* capture = input->findChild<QComboBox*>();
        ASSERT_NE(capture, nullptr);
        // Two modes are chosen in turn, so at least one is a real change whatever the window
        // started with. No events run between choice and check: the setting has to reach the open
        // window within the call.
        capture->setCurrentIndex(capture->findData(int(qm::KeyboardCaptureMode::fullScreenOnly)));
        EXPECT_EQ(window->keyboardCapture()->captureMode(), qm::KeyboardCaptureMode::fullScreenOnly);
        capture->setCurrentIndex(capture->findData(int(qm::KeyboardCaptureMode::onClick)));
        EXPECT_EQ(window->keyboardCapture()->captureMode(), qm::KeyboardCaptureMode::onClick);
        settings->close();

        // Recording a VM's own keys suspends the switcher's chord until the sheet goes.
        qm::KeyboardOptions options;
        // The section reads and writes the options through these callbacks, which hold a
        // reference, so the options are declared first and outlive it.
        VMKeyboardSettingsSection section(
            qm::GuestOS::linux, [&] { return options; },
            [&](const qm::KeyboardOptions& changed) { options = changed; });
        // One object shared by the whole process, hence the check that nothing has suspended it
        // before the sheet opens.
        auto& hotKey = SwitcherHotKey::shared();
        EXPECT_FALSE(hotKey.isSuspended());
        QPointer<KeyComboRecorderSheet> sheet = section.addKeys();
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(sheet->recorder().recording());
        EXPECT_TRUE(hotKey.isSuspended());
        // Cancelling has to give the chord back as well, and at once: the next line checks it
        // without running any events.
        sheet->reject();
        EXPECT_FALSE(hotKey.isSuspended());
        window->close();
    }

}
}
