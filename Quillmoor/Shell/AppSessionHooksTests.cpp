/*
 * Starts the application in the order its start-up uses, inside a private home, and checks that
 * its parts are connected: that callbacks are set, that a package lacking its configuration is
 * adopted, and that a guest's stop leads to the right question. Packages are written to the
 * library folder before the application is built, so that it comes upon them as existing machines.
 * The tests then wait on the model and look at both the items in memory and the files on disk.
 */
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/ControlStartup.h"
#include "QuillmoorKit/AppModel/DeletionToast.h"
#include "QuillmoorKit/AppModel/VMDeletion.h"
#include "QuillmoorKit/AppModel/WindowsInstaller.h"
#include "QuillmoorKit/Engine/QEMUVMFactory.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    using Hooks = std::vector<std::pair<std::string_view, bool>>;

    // Hooks whose unset value is the sound one, each with the reason.
    const std::map<std::string, std::string>& reviewedUnset()
    {
        // Keys are the prefix given to collect followed by the hook's own name, so a renamed hook
        // or prefix needs a change here too. The list is checked in both directions: an unset hook
        // must be in it, and a set hook must not.
        static const std::map<std::string, std::string> reviewed {
            { "services.guestServicesRunStateChanged",
                "its listeners are macOS guests' helpers; macOS guests don't run here" },
            { "services.engineNeededProblem", "unset asks the installed engine, which is what the application wants" },
            { "services.liveDiscPath", "unset reads the runner's own record of the disc in the machine" },
            { "library.makeStoragePage", "unset, the window makes its own storage page; samples set it" },
            { "delegate.menuActions.showSettings", "the delegate fills it in for each menu it builds" },
            { "delegate.menuActions.quit", "the delegate fills it in for each menu it builds" },
        };
        return reviewed;
    }

    // Sorts the hooks into the two lists by whether they are set, adding the owner's prefix so
    // that equal names from different owners stay apart.
    void collect(
        std::vector<std::string>& unset, std::vector<std::string>& set, const std::string& prefix, const Hooks& hooks)
    {
        for (auto& [name, isSet] : hooks)
            (isSet ? set : unset).push_back(prefix + std::string(name));
    }

    // An engine VM's package as another copy of the application leaves it: QEMU.json, no Config.json.
    fs::path engineOnlyPackage(const fs::path& at, qm::GuestOS guest, const std::optional<fs::path>& installer)
    {
        fs::create_directories(at);
        // The machine is named after the package without its extension, so "Brought
        // Along.quillmoor" gives "Brought Along", which a test below expects as the item's name.
        auto settings = qm::QEMUVMFactory::linuxMachineConfig(at.stem().string(), std::nullopt, 1, 1024);
        settings.guest = guest;
        if (installer) {
            // Each stream is a temporary that closes at the end of its statement, so both files
            // are complete before the settings that refer to them are saved.
            std::ofstream(*installer) << "installer";
            std::ofstream(at / "Unattend.iso") << "answers";
            // The installer is recorded by its full path, as it lies outside the package, while
            // the answers disc is recorded by its bare name within it. The Windows test relies on
            // this difference.
            settings.installMedia = installer->string();
            settings.unattendMedia = "Unattend.iso";
        }
        settings.save(at);
        return at;
    }

    // The application as main() puts it together, in a home of its own.
    struct Application {
        // Declared before the session, which is built on it, and so destroyed after it.
        AppDelegate delegate;
        std::unique_ptr<AppSession> session;

        // The order counts: engines are registered before the session is made, the session exists
        // before launch and its services, and the library is shown last. The wait uses EXPECT
        // because ASSERT returns from the function, which a constructor doesn't allow; a timeout
        // is recorded and the test carries on.
        Application()
        {
            registerEngines();
            delegate.watchTerminationSignals();
            session = std::make_unique<AppSession>(delegate, true);
            delegate.launch();
            session->startServices();
            startControl(delegate);
            session->showLibrary();
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return model().ready.isDone(); }, 30s));
        }
        // Lets running tasks finish, for at most 10 seconds, before termination is announced, and
        // drops the session while the delegate is still alive.
        ~Application()
        {
            tarnwell::runEventsUntil([&] { return model().runningTasks() == 0; }, 10s);
            Q_EMIT delegate.willTerminate();
            session.reset();
        }
        qm::AppModel& model() const { return session->model(); }
        std::shared_ptr<qm::VMItem> itemAt(const fs::path& bundle) const
        {
            return SessionTesting::itemAt(model(), bundle);
        }
    };

    TEST(AppSessionHooks, NoHookIsLeftUnsetButTheReviewedOnes)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        Application app;
        auto* library = app.delegate.libraryWindow();
        ASSERT_NE(library, nullptr);

        // Each list names every member that holds a hook, so a new hook can't pass unseen.
        auto functionSize = sizeof(std::function<void()>);
        // Compares sizes to show that the list is complete. If a std::function takes 32 bytes,
        // three listed hooks make 96; a fourth member left off the list makes the struct 128 and
        // the check fails. It holds only while the struct contains nothing but hooks of this size.
        EXPECT_EQ(app.model().services.hooks().size() * functionSize, sizeof(qm::AppServices));
        EXPECT_EQ(library->hooks().hooks().size() * functionSize, sizeof(LibraryHooks));
        auto& toast = app.model().deletion().toast;
        // The toast also stores its latest value, which is no hook, so that member's size is added
        // to the sum.
        EXPECT_EQ(toast.hooks().size() * functionSize + sizeof(toast.latest), sizeof(qm::DeletionToast));
        auto delegateHooks = app.delegate.hooks();
        // The delegate's list mixes its own hooks with those of the menu, so only names with the
        // menu's prefix are counted against MainMenuActions.
        auto menuHooks = std::count_if(delegateHooks.begin(), delegateHooks.end(),
            [](auto& hook) { return hook.first.starts_with("menuActions."); });
        EXPECT_EQ(size_t(menuHooks) * functionSize, sizeof(MainMenuActions));

        std::vector<std::string> unset, set;
        collect(unset, set, "services.", app.model().services.hooks());
        collect(unset, set, "library.", library->hooks().hooks());
        collect(unset, set, "delegate.", delegateHooks);
        collect(unset, set, "deletionToast.", toast.hooks());
        for (auto& name : unset)
            EXPECT_TRUE(reviewedUnset().contains(name)) << name << " is never set by the application's start-up";
        // The reverse check keeps the reviewed list from going stale: once start-up sets a hook,
        // its entry there has to go.
        for (auto& name : set)
            EXPECT_FALSE(reviewedUnset().contains(name)) << name << " is set now: take it off the reviewed list";
    }

    TEST(AppSessionHooks, AnEngineVMWithoutItsConfigurationIsAdoptedAndListed)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto bundle = engineOnlyPackage(
            SessionTesting::libraryFolder() / "Brought Along.quillmoor", qm::GuestOS::linux, std::nullopt);

        Application app;
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return app.itemAt(bundle) != nullptr; }, 30s));
        auto item = app.itemAt(bundle);
        // On failure the message carries the item's own problem text, or nothing if it has none.
        ASSERT_TRUE(item->config()) << item->problem().value_or("");
        EXPECT_EQ(item->name(), "Brought Along");
        // Adoption has to complete the package on disk too, with the configuration file and the
        // snapshots folder that engineOnlyPackage did not create.
        EXPECT_TRUE(fs::exists(bundle / "Config.json"));
        EXPECT_TRUE(fs::is_directory(bundle / "Snapshots"));
    }

    TEST(AppSessionHooks, AWindowsVMThatStopsByItselfWithItsInstallerIsAskedAndLosesTheDiscs)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto installer = folder.path() / "Win11.iso";
        auto bundle
            = engineOnlyPackage(SessionTesting::libraryFolder() / "Windows.quillmoor", qm::GuestOS::windows, installer);

        Application app;
        // Waits for the configuration as well as the item, since an item can be listed without
        // one.
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return app.itemAt(bundle) && app.itemAt(bundle)->config(); }, 30s));
        auto item = app.itemAt(bundle);
        ASSERT_TRUE(qm::WindowsInstaller::isAttached(*item));

        // Has to exist before the stop is reported, so that the question is answered and recorded
        // when it comes.
        SessionTesting::AlertAnswers alerts(QStringLiteral("Eject and Start"));
        // As the engine reports a guest that powered itself off.
        ASSERT_TRUE(item->runner()->onGuestStopped);
        // The callback is called by hand, so no guest has to run. It is checked first because
        // calling an empty std::function throws.
        item->runner()->onGuestStopped();
        tarnwell::runEventsUntil([&] { return app.model().runningTasks() == 0; }, 30s);

        ASSERT_FALSE(alerts.seen.isEmpty());
        EXPECT_EQ(alerts.seen.front(), QString::fromUtf8(qm::WindowsInstaller::finishedTitle));
        // Read back from the package and not from the item, which proves that the change was
        // saved.
        auto settings = qm::QEMUMachineConfig::load(bundle);
        EXPECT_FALSE(settings.installMedia);
        EXPECT_FALSE(settings.unattendMedia);
        // The answers disc inside the package is deleted, but the installer is a file of the
        // user's outside it: it is only detached and must still exist.
        EXPECT_FALSE(fs::exists(bundle / "Unattend.iso"));
        EXPECT_TRUE(fs::exists(installer));
    }

}
}
