// A VM keeps one identity through whatever its disk goes through: a throwaway run before its first
// boot, an import restored to before its first boot, a first start that failed, a card changed by
// hand, a new card and a restore to a disk that never booted its seed. Each is tried as a person
// and a script meet it: through the application as main() puts it together, on the Debian guest
// image, with `quillmoor ssh NAME -- hostname` given no host-key option of the test's own. Each test
// makes its own VM by the quick Linux path, so that CTest runs them side by side; the guests boot
// under TCG where KVM can't run them, so each test boots as few times as its case needs.
#include "Platform/Core/FileIO.h"
#include "Platform/Host/KVMProbe.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Platform/Text/Text.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/ControlStartup.h"
#include "Quillmoor/Shell/RealGuestTestSupport.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/AppModel/DisposableRuns.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentServices.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "QuillmoorKit/VMEditors/DrivesEditor.h"
#include "QuillmoorKit/VMEditors/SharedFoldersEditing.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    using GuestTesting::Answering;
    using GuestTesting::throughTool;

    std::string problemOf(const qm::VMItem& item)
    {
        auto problem = item.runner()->problem();
        return problem ? problem->message() : std::string("(no problem)");
    }

    // A disk image held open by another program (here qemu-nbd serving it) for as long as the
    // holder lives.
    class HeldDisk {
    public:
        explicit HeldDisk(const fs::path& image)
            : m_image(image)
        {
            m_holder = qm::ChildProcess::spawn({ "/usr/bin/qemu-nbd", "--format=raw",
                "--socket=" + (image.parent_path() / "held.sock").string(), image.string() });
        }
        ~HeldDisk() { release(); }
        HeldDisk(const HeldDisk&) = delete;
        HeldDisk& operator=(const HeldDisk&) = delete;

        // Whether the holder has the image open: QEMU's own locks on it are there.
        bool holds() const
        {
            auto locked = [&] {
                struct stat file { };
                if (::stat(m_image.c_str(), &file) != 0)
                    return false;
                return qm::FileIO::read("/proc/locks", 1 << 20).find(":" + std::to_string(file.st_ino) + " ")
                    != std::string::npos;
            };
            tarnwell::runEventsUntil([&] { return locked() || !m_holder->isRunning(); }, 30s);
            return m_holder->isRunning() && locked();
        }
        void release()
        {
            if (!m_holder)
                return;
            m_holder->terminate();
            m_holder->waitForExit();
            m_holder.reset();
        }

    private:
        fs::path m_image;
        std::shared_ptr<qm::ChildProcess> m_holder;
    };

    // The whole session as the guest tests build it, with the command-line tool's control socket,
    // in a home of the test's own, and the key anna logs in with.
    class RealGuestIdentity : public ::testing::Test {
    protected:
        void SetUp() override
        {
            auto image = GuestTesting::builtGuestImage();
            if (!image.skipped.empty())
                GTEST_SKIP() << image.skipped;
            ASSERT_TRUE(image.failed.empty()) << image.failed;
            m_served = std::make_unique<GuestTesting::ServedGuestImage>(image.path);
            // The tool and everything else the test starts share this home and its runtime folder,
            // with no desktop of whoever runs the test.
            SessionTesting::startProgramsIn(m_folder.path() / "home");
            if (!SessionTesting::usePrivateHome(m_folder.path() / "home"))
                GTEST_SKIP() << "the preferences were opened outside this test's home";
            auto publicKey = GuestTesting::loginKey(key());
            ASSERT_TRUE(publicKey);
            m_publicKey = *publicKey;

            registerEngines();
            m_delegate = std::make_unique<AppDelegate>();
            m_session = std::make_unique<AppSession>(*m_delegate, true);
            m_session->startServices();
            startControl(*m_delegate);
            m_session->showLibrary();
            ASSERT_TRUE(tarnwell::runEventsUntil([&] { return model().ready.isDone(); }, 30s));
            if (!qm::KVMProbe::kvmUsable()) {
                std::printf("KVM can't run guests here; the guests are emulated (TCG)\n");
                std::fflush(stdout);
            }
            m_began = GuestTesting::Clock::now();
        }

        void TearDown() override
        {
            if (m_session)
                std::printf("the test's guests took %.0f s\n",
                    std::chrono::duration<double>(GuestTesting::Clock::now() - m_began).count());
            m_session.reset();
            m_delegate.reset();
        }

        qm::AppModel& model() const { return m_session->model(); }
        fs::path folder() const { return m_folder.path(); }
        fs::path key() const { return m_folder.path() / "id_ed25519"; }

        // A VM made by the quick Linux path for anna's key alone, in `timeZone`; `meanwhile` runs
        // while it downloads. Its first start is the one it makes by itself once it is ready.
        std::shared_ptr<qm::VMItem> made(const std::string& name, const std::string& timeZone = "Etc/UTC",
            const std::function<void(const std::shared_ptr<qm::VMItem>&)>& meanwhile = {})
        {
            auto item = GuestTesting::makeQuickLinux(
                model(), GuestTesting::quickLinuxEnvironment(*m_served, m_publicKey, timeZone), name);
            if (item && meanwhile)
                meanwhile(item);
            return item;
        }

        // Waits for the first start a VM made by the quick path makes by itself; true once it runs.
        bool runsAfterItsDownload(const std::shared_ptr<qm::VMItem>& item)
        {
            auto& runner = *item->runner();
            tarnwell::runEventsUntil([&] { return runner.state() == qm::VMState::running || runner.problem(); }, 420s);
            return runner.state() == qm::VMState::running;
        }

        std::shared_ptr<qm::VMItem> named(const std::string& name) const
        {
            for (auto& item : model().itemList())
                if (item->name() == name)
                    return item;
            return nullptr;
        }

        // Each VM answers `quillmoor ssh` with its host name (once cloud-init is done with the
        // boot), with the host key its disk has: ssh refuses none of them. The ports they answered
        // on are kept for the look at the account's own known_hosts.
        void expectEachAnswers(std::vector<Answering> vms, const std::string& round)
        {
            GuestTesting::eachAnswers(vms, key(), round);
            for (auto& vm : vms) {
                EXPECT_TRUE(vm.seconds) << round << ": " << vm.name << " didn't answer as " << vm.hostname << " (exit "
                                        << vm.last.status << "): " << vm.last.output;
                EXPECT_FALSE(GuestTesting::refusedHostKey(vm.last)) << round << ": " << vm.name;
                if (auto port = portOf(vm.name))
                    m_ports.push_back(port);
            }
        }

        // The forwarded port of the VM `name`, or of the run without saving changes it has.
        uint16_t portOf(const std::string& name) const
        {
            if (auto runs = qm::DisposableRuns::shared())
                for (auto& run : runs->items())
                    if (run->name() == name)
                        return GuestTesting::forwardedPort(*run);
            auto item = named(name);
            return item ? GuestTesting::forwardedPort(*item) : 0;
        }

        // What the guest says to `command` over plain ssh on its forwarded port, whatever its host
        // key: the test's own look at the guest, beside the tool's checks.
        std::string inGuest(const std::string& name, const std::string& command) const
        {
            auto answer = GuestTesting::sshAt(key(), portOf(name), command);
            return answer ? answer->output : std::string("(ssh didn't run)");
        }

        void started(const std::string& name, const std::vector<std::string>& how = { "--headless" })
        {
            std::vector<std::string> words { "start", name };
            words.insert(words.end(), how.begin(), how.end());
            auto start = throughTool(words);
            EXPECT_EQ(start.status, 0) << name << ": " << start.output;
        }

        // Started through the tool, it answers as `hostname` (see expectEachAnswers).
        void answersOnceStarted(const std::string& name, const std::string& hostname, const std::string& round)
        {
            started(name);
            expectEachAnswers({ { name, hostname } }, round);
        }

        // Restored to the snapshot `snapshot` through the tool, then started, it answers as `hostname`.
        void answersOnceRestored(
            const std::string& name, const std::string& snapshot, const std::string& hostname, const std::string& round)
        {
            expectTool({ "snapshot", "restore", name, snapshot });
            answersOnceStarted(name, hostname, round);
        }

        // Shut down through the tool, which waits until the guest is off.
        void stopped(const std::string& name)
        {
            auto stop = throughTool({ "stop", name });
            EXPECT_EQ(stop.status, 0) << name << ": " << stop.output;
            if (stop.status != 0)
                throughTool({ "stop", name, "--force" });
        }

        void expectTool(const std::vector<std::string>& words)
        {
            auto done = throughTool(words);
            EXPECT_EQ(done.status, 0) << words.front() << " " << words.at(1) << ": " << done.output;
        }

        // None of what the tool learnt went to the account's own known_hosts under a loopback port.
        void expectAccountLearntNothing() const
        {
            EXPECT_FALSE(m_ports.empty());
            for (auto port : m_ports)
                EXPECT_FALSE(
                    GuestTesting::knowsHost(GuestTesting::accountKnownHosts(), "[127.0.0.1]:" + std::to_string(port)))
                    << port;
        }

        // A VM made by the quick path whose first start fails after the application began it, as a
        // person can meet it: a drive added to it while it downloads is open in another program
        // when the engine launches it. Its person then closes that program. It shares one folder,
        // "Shared", which holds from-host.txt. None when it didn't go so.
        std::shared_ptr<qm::VMItem> madeToFailItsFirstStart(const std::string& name, const std::string& timeZone)
        {
            if (!qm::PeerProgram::exists("qemu-nbd")) {
                ADD_FAILURE() << "qemu-nbd is not installed";
                return nullptr;
            }
            auto drive = folder() / "Held.img";
            qm::FileIO::writeAtomically(drive, "");
            fs::resize_file(drive, 64 << 20);
            HeldDisk holder(drive);
            if (!holder.holds()) {
                ADD_FAILURE() << "qemu-nbd didn't open " << drive;
                return nullptr;
            }
            auto shared = folder() / "Shared";
            fs::create_directories(shared);
            qm::FileIO::writeAtomically(shared / "from-host.txt", "written on the host\n");
            // While it downloads: the shared folder, and the drive used where it is, through the
            // operations of the VM's settings.
            std::shared_ptr<qm::DrivesEditor> drives;
            auto item = made(name, timeZone, [&](const std::shared_ptr<qm::VMItem>& vm) {
                qm::SharedFoldersEditing::addSharedFolders(*vm, { shared });
                drives = qm::DrivesEditor::make(vm, model().prompter());
                drives->startImport(drive, false);
            });
            if (!item)
                return nullptr;
            tarnwell::runEventsUntil([&] { return !drives->importing().get(); }, 30s);
            if (item->config()->drives().size() != 1 || item->config()->sharedFolders.size() != 1) {
                ADD_FAILURE() << "the drive or the shared folder wasn't added";
                return nullptr;
            }
            if (runsAfterItsDownload(item)) {
                ADD_FAILURE() << name << " started with its drive held by another program";
                return nullptr;
            }
            // The engine's own words for the lock another program holds, or ours for them.
            auto problem = problemOf(*item);
            std::printf("%s: the first start failed: %s\n", name.c_str(), problem.c_str());
            EXPECT_TRUE(problem.find("lock") != std::string::npos || problem.find("in use") != std::string::npos)
                << problem;
            holder.release();
            return item;
        }

        // Such a VM, with a snapshot `snapshot` taken once its first start failed, then booted once,
        // answering as `hostname`; `meanwhile` runs before it shuts down.
        std::shared_ptr<qm::VMItem> bootedOnceAfterAFailedFirstStart(const std::string& name,
            const std::string& hostname, const std::string& timeZone, const std::string& snapshot,
            const std::function<void(const qm::VMItem&)>& meanwhile = {})
        {
            auto item = madeToFailItsFirstStart(name, timeZone);
            if (!item)
                return nullptr;
            expectTool({ "snapshot", "create", name, snapshot });
            answersOnceStarted(name, hostname, "the boot after the failed start");
            if (meanwhile)
                meanwhile(*item);
            stopped(name);
            return item;
        }

        // A VM made by the quick path, force-stopped through the tool as soon as the first start it
        // makes by itself runs, long before its guest can have read its seed. None when it didn't go so.
        std::shared_ptr<qm::VMItem> forceStoppedAtItsFirstLaunch(const std::string& name)
        {
            auto item = made(name);
            if (!item) {
                ADD_FAILURE() << name << " wasn't made";
                return nullptr;
            }
            if (!runsAfterItsDownload(item)) {
                ADD_FAILURE() << name << " didn't start: " << problemOf(*item);
                return nullptr;
            }
            expectTool({ "stop", name, "--force" });
            if (!tarnwell::runEventsUntil([&] { return item->runner()->state() == qm::VMState::stopped; }, 60s)) {
                ADD_FAILURE() << name << " didn't stop";
                return nullptr;
            }
            // Nothing of that launch says its disk has booted its seed.
            EXPECT_FALSE(item->bundle().readConfig().hasBootedSeed()) << qm::FileIO::read(item->bundle().config());
            return item;
        }

        // Given a new card as a person gives it, then restored to the snapshot `snapshot` and started,
        // it answers as `hostname`, and `expect` looks at that boot; then it shuts down.
        void answersAfterANewCardAndARestore(const std::shared_ptr<qm::VMItem>& item, const std::string& snapshot,
            const std::string& hostname, const std::function<void(const qm::VMItem&, const std::string&)>& expect)
        {
            auto card = GuestTesting::regenerateCard(item);
            ASSERT_TRUE(card);
            answersOnceRestored(item->name(), snapshot, hostname, "the boot after a new card and a restore");
            expect(*item, "the boot after the new card " + *card + " and a restore");
            stopped(item->name());
            expectAccountLearntNothing();
        }

        // The guest's agent is active and has reported the guest's address, which `quillmoor ip` knows.
        void expectTheAgentAndTheAddress(const qm::VMItem& vm, const std::string& round)
        {
            auto& agents = qm::LinuxAgentServices::shared();
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return agents.address(vm.id()).has_value(); }, 180s))
                << round << ": the guest agent never reported";
            auto active = GuestTesting::onceAnswered(vm.name(), key(), "systemctl is-active quillmoor-agent");
            EXPECT_EQ(active.status, 0) << round << ": " << active.output;
            EXPECT_EQ(active.output, "active\n") << round;
            auto ip = throughTool({ "ip", vm.name() });
            EXPECT_EQ(ip.status, 0) << round << ": " << ip.output;
            EXPECT_NE(ip.output.find("10.0.2.15 is the VM's address"), std::string::npos) << round << ": " << ip.output;
        }

        // The host key the guest's ssh shows on its forwarded port, as ssh-keyscan reads it while
        // the main thread serves the application; none while nothing answers there.
        std::optional<std::string> hostKeyOf(const std::string& name) const
        {
            auto port = portOf(name);
            if (port == 0)
                return std::nullopt;
            auto scanning = std::async(std::launch::async, [port] {
                return qm::PeerProgram::run(
                    { "ssh-keyscan", "-T", "10", "-t", "ed25519", "-p", std::to_string(port), "127.0.0.1" });
            });
            tarnwell::runEventsUntil(
                [&] { return scanning.wait_for(0s) == std::future_status::ready; }, std::chrono::seconds(60));
            auto scan = scanning.get();
            if (!scan || scan->status != 0)
                return std::nullopt;
            auto at = scan->output.find(" ssh-ed25519 ");
            if (at == std::string::npos)
                return std::nullopt;
            return GuestTesting::trimmed(scan->output.substr(at + 1, scan->output.find('\n', at) - at - 1));
        }

    private:
        qm::TemporaryFolder m_folder;
        std::unique_ptr<GuestTesting::ServedGuestImage> m_served;
        std::string m_publicKey;
        std::unique_ptr<AppDelegate> m_delegate;
        std::unique_ptr<AppSession> m_session;
        std::vector<uint16_t> m_ports;
        GuestTesting::Clock::time_point m_began;
    };

    // A clone that has never run goes through a run without saving changes first, then its own
    // first boot; an archive of a VM that has run, imported beside its original, is restored to a
    // snapshot from before its first boot and boots again. Meanwhile the original, its card
    // changed by hand in its Config.json while it is stopped (as a kill between a new card's two
    // writes also leaves it), starts: that start mends the seed for the card, and the guest comes
    // up as its person left it: the same host key, the host name they gave it, and a file its first
    // boot wrote, since edited, as they edited it. The VMs of a round boot side by side.
    TEST_F(RealGuestIdentity, CopiesAndACardChangedByHandKeepTheirGuestsHostKeys)
    {
        auto original = made("Tarn Box");
        ASSERT_TRUE(original);
        ASSERT_TRUE(runsAfterItsDownload(original)) << problemOf(*original);
        expectEachAnswers({ { "Tarn Box", "tarn-box" } }, "the original's first boot");
        const std::string rule = "/etc/udev/rules.d/90-quillmoor-share.rules";
        auto changed = GuestTesting::onceAnswered("Tarn Box", key(),
            "sudo -n hostnamectl set-hostname named-by-its-person && echo '# kept by its person' | sudo -n tee -a "
                + rule + " >/dev/null");
        EXPECT_EQ(changed.status, 0) << changed.output;
        const std::string facts = "hostname; ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub; tail -n 1 " + rule;
        auto before = GuestTesting::onceAnswered("Tarn Box", key(), facts);
        ASSERT_EQ(before.status, 0) << before.output;
        EXPECT_NE(before.output.find("named-by-its-person\n256 SHA256:"), std::string::npos) << before.output;
        EXPECT_NE(before.output.find("\n# kept by its person\n"), std::string::npos) << before.output;
        stopped("Tarn Box");

        expectTool({ "clone", "Tarn Box" });
        auto archive = folder() / "Tarn Box.quillmoorarchive";
        expectTool({ "export", "Tarn Box", archive.string() });
        expectTool({ "import", archive.string() });
        ASSERT_TRUE(named("Tarn Box copy") && named("Tarn Box 2"));
        expectTool({ "snapshot", "create", "Tarn Box 2", "pre" });

        // The last two digits of the original's card told apart, in the file as its person edits it.
        auto old = original->config()->network.macAddress;
        auto edited = old;
        edited.replace(old.size() - 2, 2, old.substr(old.size() - 2) == "42" ? "43" : "42");
        auto text = qm::FileIO::read(original->bundle().config());
        ASSERT_NE(text.find(old), std::string::npos) << text;
        for (auto at = text.find(old); at != std::string::npos; at = text.find(old, at + edited.size()))
            text.replace(at, old.size(), edited);
        qm::FileIO::writeAtomically(original->bundle().config(), text);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return original->config()->network.macAddress == edited; }, 60s))
            << "the library didn't read the edited card " << edited;

        started("Tarn Box copy", { "--disposable" });
        started("Tarn Box 2");
        started("Tarn Box");
        expectEachAnswers({ { "Tarn Box copy", "tarn-box-copy" }, { "Tarn Box 2", "tarn-box-2" },
                              { "Tarn Box", "named-by-its-person" } },
            "the clone run without saving changes, the import's first boot, the original on its card changed by hand");
        auto after = inGuest("Tarn Box", "cloud-init status --wait >/dev/null; " + facts);
        EXPECT_EQ(after, before.output) << "after the card changed by hand to " << edited;
        auto cards = inGuest("Tarn Box", "cat /sys/class/net/*/address");
        EXPECT_NE(cards.find(qm::Text::lowercased(edited)), std::string::npos)
            << qm::Text::lowercased(edited) << " isn't among " << cards;
        stopped("Tarn Box copy");
        stopped("Tarn Box 2");
        stopped("Tarn Box");
        auto runs = qm::DisposableRuns::shared();
        ASSERT_TRUE(runs);
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return runs->items().empty(); }, 180s));

        started("Tarn Box copy");
        expectTool({ "snapshot", "restore", "Tarn Box 2", "pre" });
        started("Tarn Box 2");
        expectEachAnswers({ { "Tarn Box copy", "tarn-box-copy" }, { "Tarn Box 2", "tarn-box-2" } },
            "the clone's own first boot, and the import's boot after the restore");
        stopped("Tarn Box copy");
        stopped("Tarn Box 2");
        expectAccountLearntNothing();
    }

    // A snapshot taken after a first start that failed holds a disk that never booted: a boot, a
    // restore of it and a boot answer ssh each time.
    TEST_F(RealGuestIdentity, ARestoreToAfterAFailedFirstStart)
    {
        ASSERT_TRUE(bootedOnceAfterAFailedFirstStart("Fern Box", "fern-box", "Etc/UTC", "after the failed start"));
        answersOnceRestored("Fern Box", "after the failed start", "fern-box", "the boot after the restore");
        stopped("Fern Box");
        expectAccountLearntNothing();
    }

    // A new card once the VM has run, then a restore of a snapshot from before its first boot (taken
    // after a first start that failed, the one way to have such a disk with the quick path, which
    // starts the VM by itself): the boot gets the whole of the first instance's provisioning (the
    // guest agent, the seed's host name, the shared folders' mount rule, the time zone) and the
    // network on the VM's card.
    TEST_F(RealGuestIdentity, ANewCardThenARestoreToBeforeTheFirstBoot)
    {
        // The guest agent reports the guest's address, and in the guest once cloud-init is done: its
        // name, the shared folder under the mount the seed's rule brings, the time zone, and the card
        // its network is on.
        auto expectTheWholeFirstInstance = [&](const qm::VMItem& vm, const std::string& round) {
            auto& agents = qm::LinuxAgentServices::shared();
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return agents.address(vm.id()).has_value(); }, 180s))
                << round << ": the guest agent never reported";
            EXPECT_EQ(agents.address(vm.id()).value_or("(none)"), "10.0.2.15") << round;
            auto facts = inGuest(vm.name(),
                "cloud-init status --wait >/dev/null; hostname; cat /mnt/host/Shared/from-host.txt; date +%z;"
                " cat /sys/class/net/$(ip -o -4 route show default | cut -d' ' -f5)/address");
            EXPECT_EQ(facts,
                "sorrel-box\nwritten on the host\n+0545\n" + qm::Text::lowercased(vm.config()->network.macAddress)
                    + "\n")
                << round;
        };
        auto item = bootedOnceAfterAFailedFirstStart("Sorrel Box", "sorrel-box", "Asia/Kathmandu", "never booted",
            [&](const qm::VMItem& vm) { expectTheWholeFirstInstance(vm, "the first boot"); });
        ASSERT_TRUE(item);
        answersAfterANewCardAndARestore(item, "never booted", "sorrel-box", expectTheWholeFirstInstance);
    }

    // The first start the assistant makes by itself, stopped at once by force: a snapshot of that
    // disk, a boot, a new card, then a restore of the snapshot. The restored disk hasn't booted its
    // seed: it boots it whole (the agent, the address) under a name of its own, and plain
    // `quillmoor ssh` accepts its new key.
    TEST_F(RealGuestIdentity, AFirstStartStoppedAtOnceThenASnapshotANewCardAndARestore)
    {
        auto item = forceStoppedAtItsFirstLaunch("Heath Box");
        ASSERT_TRUE(item);
        expectTool({ "snapshot", "create", "Heath Box", "pre" });
        answersOnceStarted("Heath Box", "heath-box", "the first boot after the stop");
        stopped("Heath Box");
        // That boot's guest showed it booted its seed: its disk says so from then on.
        EXPECT_TRUE(item->bundle().readConfig().hasBootedSeed()) << qm::FileIO::read(item->bundle().config());
        answersAfterANewCardAndARestore(item, "pre", "heath-box",
            [&](const qm::VMItem& vm, const std::string& round) { expectTheAgentAndTheAddress(vm, round); });
    }

    // The first start the assistant makes by itself, shut down as a person does it seconds after its
    // launch (no force), then a new card from its settings: the guest gets whatever of its first
    // boot it hadn't done (the agent, which reports its address to `quillmoor ip`), and answers
    // plain `quillmoor ssh`.
    TEST_F(RealGuestIdentity, APlainStopSecondsIntoTheFirstRunThenANewCard)
    {
        auto item = made("Wren Box");
        ASSERT_TRUE(item);
        ASSERT_TRUE(runsAfterItsDownload(item)) << problemOf(*item);
        auto stop = throughTool({ "stop", "Wren Box" });
        std::printf("the plain stop: exit %d: %s", stop.status, stop.output.c_str());
        if (stop.status != 0)
            expectTool({ "stop", "Wren Box", "--force" });
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return item->runner()->state() == qm::VMState::stopped; }, 60s));
        std::printf("after the stop its disk %s its seed\n",
            item->bundle().readConfig().hasBootedSeed() ? "has used" : "hasn't used");
        std::fflush(stdout);
        auto card = GuestTesting::regenerateCard(item);
        ASSERT_TRUE(card);
        answersOnceStarted("Wren Box", "wren-box", "the boot after the new card " + *card);
        expectTheAgentAndTheAddress(*item, "the boot after the new card " + *card);
        stopped("Wren Box");
        EXPECT_TRUE(item->bundle().readConfig().hasBootedSeed()) << qm::FileIO::read(item->bundle().config());
        expectAccountLearntNothing();
    }

    // A first boot stopped by force once the guest has made its host keys (its ssh shows one) and
    // before anything of Quillmoor's has learnt them, then a new card: the disk counts as having used
    // its seed from its first stage on, so the guest keeps its keys; plain `quillmoor ssh` answers
    // with no host-key complaint, and the agent and the address come.
    TEST_F(RealGuestIdentity, AGuestStoppedAfterMakingItsKeysKeepsThemAfterANewCard)
    {
        auto item = made("Yarrow Box");
        ASSERT_TRUE(item);
        ASSERT_TRUE(runsAfterItsDownload(item)) << problemOf(*item);
        auto pause = [] {
            auto tried = GuestTesting::Clock::now();
            tarnwell::runEventsUntil([&] { return GuestTesting::Clock::now() >= tried + 2s; }, 2s);
        };
        std::optional<std::string> hostKey;
        for (auto deadline = GuestTesting::Clock::now() + 600s; GuestTesting::Clock::now() < deadline
             && item->runner()->state() == qm::VMState::running && !(hostKey = hostKeyOf("Yarrow Box"));)
            pause();
        ASSERT_TRUE(hostKey) << "the guest's ssh never showed a key";
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return item->bundle().readConfig().hasBootedSeed(); }, 10s))
            << "its keys are made, and its disk doesn't count as having used its seed: "
            << qm::FileIO::read(item->bundle().config());
        // On its disk, as they are a moment later: a power cut right after they were made leaves
        // them empty, and they are made again.
        std::optional<qm::PeerProgram::Result> synced;
        for (auto deadline = GuestTesting::Clock::now() + 120s; GuestTesting::Clock::now() < deadline; pause()) {
            auto port = portOf("Yarrow Box");
            auto syncing = std::async(std::launch::async, [&] { return GuestTesting::sshAt(key(), port, "sync"); });
            tarnwell::runEventsUntil([&] { return syncing.wait_for(0s) == std::future_status::ready; }, 60s);
            synced = syncing.get();
            if (synced && synced->status == 0)
                break;
        }
        ASSERT_TRUE(synced && synced->status == 0) << (synced ? synced->output : "ssh didn't run");
        expectTool({ "stop", "Yarrow Box", "--force" });
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return item->runner()->state() == qm::VMState::stopped; }, 60s));
        auto card = GuestTesting::regenerateCard(item);
        ASSERT_TRUE(card);
        const std::string round = "the boot after the new card " + *card;
        answersOnceStarted("Yarrow Box", "yarrow-box", round);
        EXPECT_EQ(hostKeyOf("Yarrow Box"), hostKey) << round;
        expectTheAgentAndTheAddress(*item, round);
        stopped("Yarrow Box");
        expectAccountLearntNothing();
    }

    // The first start stopped at once by force, then a run without saving changes, then the VM's
    // own boot: each guest makes keys of its own under a name of its own, and neither is refused.
    TEST_F(RealGuestIdentity, AFirstStartStoppedAtOnceThenAThrowawayRunThenItsOwnBoot)
    {
        auto item = forceStoppedAtItsFirstLaunch("Moss Box");
        ASSERT_TRUE(item);
        started("Moss Box", { "--disposable" });
        expectEachAnswers({ { "Moss Box", "moss-box" } }, "the run without saving changes");
        stopped("Moss Box");
        auto runs = qm::DisposableRuns::shared();
        ASSERT_TRUE(runs);
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return runs->items().empty(); }, 180s));
        EXPECT_FALSE(item->bundle().readConfig().hasBootedSeed()) << qm::FileIO::read(item->bundle().config());
        answersOnceStarted("Moss Box", "moss-box", "its own boot after the run without saving changes");
        expectTheAgentAndTheAddress(*item, "its own boot");
        stopped("Moss Box");
        expectAccountLearntNothing();
    }

}
}
