/*
 * Checks which guests are asked about their Setup discs and what each answer changes. The fixture
 * writes real bundles and QEMU.json files, then the model is made over them and a scripted
 * prompter answers the question. One test goes through the cases with "Not Now", the other follows
 * "Eject and Start" to the files and the runner.
 */
#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "QuillmoorKit/AppModel/WindowsInstaller.h"
#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/Engine/QEMUVMFactory.h"

#include <fstream>

using namespace qm;
using namespace qm::testing;

namespace {

namespace fs = std::filesystem;

struct WindowsInstallerTest : AppModelFixture {
    fs::path installer = folder.path() / "Win11.iso";

    // An engine VM, with Windows Setup's installer and answer-file discs in QEMU.json when asked.
    VMBundle engineVM(GuestOS guest, const std::string& name, bool setupDiscs)
    {
        auto made = config(guest, name);
        made.spec.memoryMB = 4096;
        made.spec.diskGB = 64;
        // The engine choice goes into the configuration before addBundle receives it; otherwise
        // the VM would not count as an engine VM.
        VMRunEngines::store(VMRunEngine::qemu, made);
        auto bundle = addBundle(made);
        auto settings = QEMUVMFactory::linuxMachineConfig(name, std::nullopt, 2, 4096);
        settings.guest = guest;
        if (setupDiscs) {
            std::ofstream(installer) << "installer";
            std::ofstream(bundle.url() / "Unattend.iso") << "answers";
            // The installer is named by its absolute path outside the bundle, the answer file by a
            // name inside it. Ejecting has to treat the two files differently.
            settings.installMedia = installer.string();
            settings.unattendMedia = "Unattend.iso";
        }
        settings.save(bundle.url());
        return bundle;
    }
};

TEST_F(WindowsInstallerTest, OnlyAWindowsGuestWithItsSetupDiscsIsAskedAndEngineVMsTakeTheStop)
{
    struct Case {
        std::string name;
        GuestOS guest;
        bool engine;
        bool setupDiscs;
        bool asked;
        bool taken;
    };
    // Columns after the guest: engine, setupDiscs, asked, taken. "Engine Linux" has discs but
    // isn't asked, which shows that the guest matters and not only the discs.
    std::vector<Case> cases {
        { "Windows", GuestOS::windows, true, true, true, true },
        { "Installed Windows", GuestOS::windows, true, false, false, true },
        { "Engine Linux", GuestOS::linux, true, true, false, true },
        { "Framework Linux", GuestOS::linux, false, false, false, false },
    };
    for (auto& entry : cases)
        entry.engine ? engineVM(entry.guest, entry.name, entry.setupDiscs) : addBundle(config(entry.guest, entry.name));
    addBundle(config(GuestOS::windows, "Unreadable"));
    // The document is removed before the model is made, so that the item is there without a
    // configuration.
    fs::remove(libraryFolder() / "Unreadable.quillmoor" / "Config.json");
    makeModel();
    // Answer 1 is "Not Now", so no case in the loop ejects or starts anything.
    prompter.answer(WindowsInstaller::finishedTitle, 1);

    for (auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Questions from earlier cases are dropped, so askedTitles holds this case's alone.
        prompter.asked.clear();
        auto vm = item(entry.name);
        ASSERT_TRUE(vm);
        EXPECT_EQ(WindowsInstaller::isAttached(*vm), entry.engine && entry.setupDiscs);
        EXPECT_EQ(WindowsInstaller::promptToEject(*model, vm), entry.taken);
        EXPECT_EQ(prompter.askedTitles(),
            entry.asked ? std::vector<std::string> { WindowsInstaller::finishedTitle } : std::vector<std::string> {});
    }
    auto unreadable = item("Unreadable");
    ASSERT_TRUE(unreadable && !unreadable->config());
    // Without a configuration the engine isn't known, so the stop isn't taken.
    EXPECT_FALSE(WindowsInstaller::promptToEject(*model, unreadable));

    // "Not Now" leaves the discs and the VM as they were.
    auto settings = QEMUMachineConfig::load(item("Windows")->bundle().url());
    EXPECT_EQ(settings.installMedia, installer.string());
    EXPECT_EQ(item("Windows")->runner()->state(), VMState::stopped);
    EXPECT_TRUE(prompter.problems.empty());
}

TEST_F(WindowsInstallerTest, EjectAndStartDropsTheSetupDiscsAndStartsFromTheDisk)
{
    auto bundle = engineVM(GuestOS::windows, "Windows", true);
    makeModel({ 8, 16384, CPUArch::x86_64, OSVersion {} });
    prompter.answer(WindowsInstaller::finishedTitle, 0);
    auto vm = item("Windows");
    ASSERT_TRUE(vm);

    EXPECT_TRUE(WindowsInstaller::promptToEject(*model, vm));
    // An assertion that ends the test, since the next check indexes the first question.
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].alert.buttons,
        (std::vector<Alert::Button> { { "Eject and Start", false }, { "Not Now", false } }));
    // Loaded from the bundle again, so this checks what eject saved.
    auto settings = QEMUMachineConfig::load(bundle.url());
    EXPECT_FALSE(settings.installMedia);
    EXPECT_FALSE(settings.unattendMedia);
    EXPECT_FALSE(fs::exists(bundle.url() / "Unattend.iso")) << "the answer file holds the password";
    EXPECT_TRUE(fs::exists(installer)) << "the installer image is the person's own file";
    EXPECT_FALSE(WindowsInstaller::isAttached(*vm));
    settle();
    // Compared with stopped alone, so the check doesn't depend on how far the start has come.
    EXPECT_NE(vm->runner()->state(), VMState::stopped);
    // The streamed title is evaluated only on failure, when problems has a first element.
    EXPECT_TRUE(prompter.problems.empty()) << prompter.problemTitles().front();
}

}
