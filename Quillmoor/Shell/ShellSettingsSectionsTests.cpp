/*
 * Drives the settings sections and the shortcut recorder with real widgets, synthetic clicks and
 * key events, then checks the visible text, the stored preferences and the file system.
 * Preferences live in memory and files in a temporary folder, so a run leaves the user's own
 * settings and home alone. Callbacks handed to the widgets mostly just count their calls, which
 * shows both that a change was applied and that it wasn't applied twice. The command-line tests
 * share a fixture whose installer and tool flag are read again at every use, so a test can change
 * them under a living section. The application object must exist before the first widget, hence
 * the testApplication() call that precedes them.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/ShellSettingsSections.h"
#include "Quillmoor/Shell/ShortcutRecorder.h"
#include "Quillmoor/Shell/SwitcherHotKey.h"
#include "QuillmoorKit/EngineInstallation/DebianPackageDatabase.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace quillmoor;
namespace fs = std::filesystem;

namespace {

void type(QWidget& target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Qt asks with ShortcutOverride before it delivers a KeyPress, so both are sent in that order.
    // sendEvent() runs the application's event filters synchronously, which means the recorder has
    // dealt with the chord by the time this returns.
    QKeyEvent override(QEvent::ShortcutOverride, key, modifiers);
    QCoreApplication::sendEvent(&target, &override);
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(&target, &event);
}

}

// Walks one recorder through its states: idle, recording, refused, taken, cancelled, cleared and
// hidden. The steps build on each other, since the edits and beeps counted early are compared
// again later.
TEST(ShortcutRecorder, TakesTheFirstAllowedChordAndSaysWhyOthersWont)
{
    tarnwell::testApplication();
    SwitcherHotKey hotKey;
    int fired = 0;
    hotKey.onFire = [&] { ++fired; };
    hotKey.setSpec(qm::HotKeySpec::defaultSwitcher());
    // The hot key watches the application's own key events from here on, so a chord the recorder
    // let through could raise the fired count.
    hotKey.installLocalMonitor();
    QWidget window;
    ShortcutRecorder recorder(hotKey, &window);
    int beeps = 0;
    recorder.beep = [&] { ++beeps; };
    std::vector<std::optional<qm::HotKeySpec>> edits;
    QObject::connect(&recorder, &ShortcutRecorder::specEdited, [&](const auto& spec) { edits.push_back(spec); });
    recorder.setSpec(qm::HotKeySpec::defaultSwitcher());
    window.show();
    // The expected text goes through QKeySequence as well, so the comparison follows the
    // platform's spelling of the modifiers.
    auto native = [](QKeyCombination chord) { return QKeySequence(chord).toString(QKeySequence::NativeText); };
    EXPECT_EQ(recorder.buttonText(), native(Qt::META | Qt::ALT | Qt::Key_V));
    EXPECT_FALSE(recorder.clearButton()->isHidden());

    recorder.button()->click();
    ASSERT_TRUE(recorder.isRecording());
    EXPECT_TRUE(hotKey.isSuspended());
    EXPECT_EQ(recorder.buttonText(), "Type Shortcut…");
    EXPECT_TRUE(recorder.clearButton()->isHidden());

    // One chord for each kind of refusal: no modifier, Ctrl alone, a chord one of the
    // application's commands has, and a key without a name.
    const std::tuple<Qt::Key, Qt::KeyboardModifiers, const char*> refused[] = {
        { Qt::Key_V, Qt::NoModifier, "Include Super or Alt." },
        { Qt::Key_K, Qt::ControlModifier, "Add Super or Alt: Ctrl shortcuts belong to menus." },
        { Qt::Key_S, Qt::AltModifier | Qt::ControlModifier, "Quillmoor uses that for Take Screenshot." },
        // Escape with a modifier is a chord like any other, and Escape has no name.
        { Qt::Key_Escape, Qt::MetaModifier, "That key can't be used." },
    };
    for (auto& [key, modifiers, message] : refused) {
        type(window, key, modifiers);
        EXPECT_EQ(recorder.problem(), QString::fromUtf8(message));
        // A refusal doesn't end the recording, so the next chord can be tried without another
        // click.
        EXPECT_TRUE(recorder.isRecording());
    }
    // One beep for each of the four refused chords.
    EXPECT_EQ(beeps, 4);
    EXPECT_TRUE(edits.empty());

    // The switcher's own chord is the recorder's while it records.
    type(window, Qt::Key_V, Qt::MetaModifier | Qt::AltModifier);
    // The hot key holds this very chord, so a count of 1 would mean it reached the switcher as
    // well as the recorder.
    EXPECT_EQ(fired, 0);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(hotKey.isSuspended());
    ASSERT_EQ(edits.size(), 1u);
    // Recording the shortcut that was already set still counts as an edit; the recorder doesn't
    // compare old and new.
    EXPECT_EQ(edits[0], qm::HotKeySpec::defaultSwitcher());
    EXPECT_EQ(recorder.buttonText(), native(Qt::META | Qt::ALT | Qt::Key_V));
    EXPECT_TRUE(recorder.problem().isEmpty());

    // Escape alone cancels and keeps the shortcut.
    recorder.button()->click();
    type(window, Qt::Key_Escape);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.spec(), qm::HotKeySpec::defaultSwitcher());
    // Still the one edit from before: cancelling emits nothing.
    EXPECT_EQ(edits.size(), 1u);

    // The clear button removes it.
    recorder.clearButton()->click();
    EXPECT_EQ(recorder.buttonText(), "None");
    EXPECT_TRUE(recorder.clearButton()->isHidden());
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[1], std::nullopt);

    // Closing the window while recording ends the recording and gives the hot key back.
    recorder.button()->click();
    window.hide();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(hotKey.isSuspended());
    QCoreApplication::instance()->removeEventFilter(&hotKey);
}

// Follows a change from the section to its three destinations: the preference store, the hot key
// and the line under the title.
TEST(SwitcherSettingsSection, StoresTheShortcutAndSaysWhenTheDesktopRefusesIt)
{
    tarnwell::testApplication();
    qm::MemoryPreferences store;
    SwitcherHotKey hotKey;
    int panels = 0;
    SwitcherSettingsSection section(store, hotKey, [&] { ++panels; });
    EXPECT_EQ(section.recorder()->spec(), qm::HotKeySpec::defaultSwitcher());

    section.setHotKey(std::nullopt);
    // The fallback "x" would come back if the key had never been written, so this tells a stored
    // removal from a missing setting.
    EXPECT_EQ(store.stringValue(qm::AppPreferences::switcherHotKeyKey, "x"), "");
    EXPECT_EQ(qm::AppPreferences::switcherHotKey(store), std::nullopt);
    EXPECT_EQ(hotKey.spec(), std::nullopt);
    EXPECT_EQ(section.label()->detail()->text(), "Shows running and suspended VMs, even while a VM has the keyboard.");
    // One call after one change, so building the section didn't ask for a panel.
    EXPECT_EQ(panels, 1);

    section.setHotKey(qm::HotKeySpec { 122, { 2 } });
    // The stored form is the modifiers, a colon and the key code: key code 122 with modifiers 2
    // becomes "2:122".
    EXPECT_EQ(store.stringValue(qm::AppPreferences::switcherHotKeyKey, ""), "2:122");
    EXPECT_EQ(hotKey.spec(), (qm::HotKeySpec { 122, { 2 } }));
    // Whether a desktop grants shortcuts depends on the session the tests run in, so the refusal
    // text is checked only where there is a refusal.
    if (!SwitcherHotKey::desktopTakesShortcuts()) {
        EXPECT_FALSE(hotKey.isRegistered());
        EXPECT_EQ(section.label()->detail()->text(),
            "This desktop doesn't let apps take a shortcut. It still works inside Quillmoor.");
    }
    QCoreApplication::instance()->removeEventFilter(&hotKey);
}

TEST(MenuBarSettingsSection, TheTrayToggleSavesAndAppliesAtOnce)
{
    tarnwell::testApplication();
    qm::MemoryPreferences store;
    int applied = 0;
    MenuBarSettingsSection section(store, [&] { ++applied; });
    // With nothing stored the item counts as shown, and setting up the check box to match must not
    // run the callback.
    EXPECT_TRUE(section.showsItem()->isChecked());
    EXPECT_EQ(applied, 0);
    section.showsItem()->click();
    EXPECT_FALSE(qm::AppPreferences::showsMenuBarItem(store));
    EXPECT_EQ(applied, 1);
    // Nothing offers to hide a dock icon a Linux desktop doesn't have.
    EXPECT_TRUE(section.findChildren<QCheckBox*>().size() == 1);
}

namespace {

// A home and an application folder under a temporary folder, with an installer pointing at them.
// Tests adjust the installer or toolPresent, and the section sees it the next time it calls the
// maker.
struct CLIFixture : ::testing::Test {
    qm::TemporaryFolder temp;
    fs::path base;
    qm::CLIInstaller installer;
    qm::MemoryPreferences store;
    bool toolPresent = true;

    CLIFixture()
    {
        tarnwell::testApplication();
        // Folder names a shell would read as commands, quotes and globs.
        base = temp.path() / "it's $(touch pwned) `id` *";
        // Only the home itself is made. Its .local/bin is left out so that installing has to
        // create it, and the system folder below stays missing too.
        fs::create_directories(base / "home");
        fs::create_directories(base / "app");
        qm::FileIO::writeAtomically(base / "app/quillmoor", "#!/bin/sh\n", 0755);
        installer.tool = base / "app/quillmoor";
        installer.home = base / "home";
        installer.systemFolder = base / "system bin";
    }
    CommandLineSettingsSection::InstallerMaker maker()
    {
        // The lambda keeps a pointer to the fixture and returns a copy of the installer as it is
        // at that moment, so a section must not outlive the fixture.
        return [this]() -> std::optional<qm::CLIInstaller> {
            if (!toolPresent)
                return std::nullopt;
            return installer;
        };
    }
};

}

TEST_F(CLIFixture, InstallsRemovesAndReplacesOnlyLinks)
{
    CommandLineSettingsSection section(store, maker());
    fs::path link = base / "home/.local/bin/quillmoor";
    EXPECT_EQ(section.statusLine(), "Control VMs from a terminal: quillmoor list, start, stop, ssh…");
    EXPECT_EQ(section.installButton()->text(), "Install");

    // The folder doesn't exist yet: installing makes it.
    section.installButton()->click();
    // read_symlink() gives the link's own target without following it, so this proves which copy
    // the link names.
    EXPECT_EQ(fs::read_symlink(link), installer.tool);
    EXPECT_EQ(section.statusLine(), "Installed. Make sure ~/.local/bin is in your PATH.");
    EXPECT_EQ(section.installButton()->text(), "Remove");
    section.installButton()->click();
    // symlink_status() looks at the link itself. A plain exists() follows links and would also
    // report false for a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));

    // Another copy's link is replaced.
    fs::create_symlink("/opt/elsewhere/quillmoor", link);
    // The link was changed behind the section's back, so it has to be told to look again.
    section.refreshStatus();
    EXPECT_EQ(section.statusLine(), "Points to another copy of Quillmoor. Install to use this one.");
    section.installButton()->click();
    EXPECT_EQ(fs::read_symlink(link), installer.tool);

    // A real folder named like the link is never written into.
    fs::remove(link);
    fs::create_directory(link);
    section.refreshStatus();
    EXPECT_EQ(section.statusLine(), "Another file named quillmoor is already there.");
    EXPECT_FALSE(section.installButton()->isEnabled());
    // A disabled button ignores clicks, so the method is called directly to show that it refuses
    // on its own as well.
    section.toggleInstall();
    EXPECT_EQ(section.statusLine().toStdString(),
        "“" + link.string() + "” already exists and isn't a link, so it was left alone.");
    // A link command given a folder as its destination may put the link inside it; an empty folder
    // rules that out.
    EXPECT_TRUE(fs::is_empty(link));
    EXPECT_FALSE(fs::exists(temp.path() / "pwned"));

    // The error stays until the next action or location change.
    toolPresent = false;
    // The picker already stands at this location and would signal no change, so the slot is called
    // directly.
    section.locationChanged(qm::CLIInstaller::Location::userLocal);
    EXPECT_EQ(section.statusLine(), "This copy of Quillmoor doesn't include the tool.");
    EXPECT_FALSE(section.installButton()->isEnabled());
}

// Nothing may be created by the section itself here: the click only produces a command, which the
// test then runs to see what it does.
TEST_F(CLIFixture, AFolderThatNeedsAnAdministratorShowsTheCommandUntilTheLocationChanges)
{
    CommandLineSettingsSection section(store, maker());
    // The system folder is missing, so only an administrator can make it.
    section.locationPicker()->setCurrentIndex(1);
    EXPECT_EQ(store.stringValue(qm::AppPreferences::cliLocationKey, ""), "usrLocal");
    section.installButton()->click();
    ASSERT_TRUE(section.adminCommand());
    // The section must show the installer's command unaltered, because its quoting is what keeps
    // the odd folder names intact.
    EXPECT_EQ(
        section.adminCommand()->toStdString(), installer.administratorCommand(qm::CLIInstaller::Location::usrLocal));
    EXPECT_EQ(section.statusLine(), "Control VMs from a terminal: quillmoor list, start, stop, ssh…");
    EXPECT_FALSE(fs::exists(installer.systemFolder));
    section.copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), *section.adminCommand());

    // The copied command, run by a shell (without sudo), makes exactly the link.
    std::string command = section.adminCommand()->toStdString();
    // Removes every "sudo " by its five characters, searching from the start each time, so "sudo
    // mkdir x" becomes "mkdir x". The temporary folder is writable without it.
    for (size_t at; (at = command.find("sudo ")) != std::string::npos;)
        command.erase(at, 5);
    qm::SpawnOptions options;
    // If the shell ran the $(touch pwned) in the path, the file would land in this folder, where
    // the check below looks for it.
    options.workingFolder = temp.path();
    EXPECT_EQ(qm::ChildProcess::spawn({ "/bin/sh", "-c", command }, options)->waitForExit(), 0);
    EXPECT_EQ(fs::read_symlink(installer.systemFolder / "quillmoor"), installer.tool);
    EXPECT_FALSE(fs::exists(temp.path() / "pwned"));

    section.locationPicker()->setCurrentIndex(0);
    EXPECT_FALSE(section.adminCommand());
    EXPECT_EQ(store.stringValue(qm::AppPreferences::cliLocationKey, ""), "userLocal");
}

// The layout is that of a build tree: the application's folder and a "cli" folder side by side.
// The tool is found only once it exists and can be executed.
TEST(CommandLineSettingsSection, FindsTheToolBesideTheApplication)
{
    qm::TemporaryFolder temp;
    fs::create_directories(temp.path() / "Quillmoor");
    fs::create_directories(temp.path() / "cli");
    EXPECT_EQ(CommandLineSettingsSection::toolURL(temp.path() / "Quillmoor"), std::nullopt);
    qm::FileIO::writeAtomically(temp.path() / "cli/quillmoor", "#!/bin/sh\n", 0644);
    EXPECT_EQ(CommandLineSettingsSection::toolURL(temp.path() / "Quillmoor"), std::nullopt); // not executable
    fs::permissions(temp.path() / "cli/quillmoor", fs::perms(0755));
    EXPECT_EQ(CommandLineSettingsSection::toolURL(temp.path() / "Quillmoor"), temp.path() / "cli/quillmoor");
}

TEST_F(CLIFixture, AToolThePackagePutOnThePathOffersNoLink)
{
    // Set before the section is built, so that its first status already sees it.
    installer.installedBySystem = true;
    CommandLineSettingsSection section(store, maker());
    section.show();
    EXPECT_EQ(section.statusLine().toStdString(),
        "Installed with the Quillmoor package as " + installer.tool.string() + ". Try “quillmoor list”.");
    EXPECT_TRUE(section.locationPicker()->isHidden());
    EXPECT_TRUE(section.installButton()->isHidden());
    // Hiding the button isn't enough; the action behind it must leave the home without a link too.
    section.toggleInstall();
    EXPECT_FALSE(fs::exists(fs::symlink_status(base / "home/.local/bin/quillmoor")));
}

TEST(CommandLineSettingsSection, KnowsWhenTheSystemsPackageInstalledTheTool)
{
    qm::TemporaryFolder temp;
    fs::create_directories(temp.path() / "info");
    std::string sum = "30d041a0b888e3be1b0aab0af8b4bb7c";
    // Lines have dpkg's md5sums form: a digest, two spaces and a path without its leading slash,
    // so "usr/bin/quillmoor" stands for /usr/bin/quillmoor.
    qm::FileIO::writeAtomically(temp.path() / "info/quillmoor.md5sums",
        sum + "  usr/bin/quillmoor\n" + sum + "  usr/local/bin/quillmoor\n" + sum + "  opt/q/bin/quillmoor\n", 0644);
    qm::DebianPackageDatabase packages(temp.path());
    // Both conditions are tested apart: a listed path outside the accepted part of /usr fails, and
    // so does an unlisted one inside it. The path with ".." must match its plain form.
    struct Case {
        const char* tool;
        bool bySystem;
    } cases[] = {
        { "/usr/bin/quillmoor", true }, { "/usr/bin/../bin/quillmoor", true },
        { "/usr/local/bin/quillmoor", false }, // listed, but /usr/local is never a package's
        { "/opt/q/bin/quillmoor", false }, // a build installed by hand under another prefix
        { "/usr/libexec/quillmoor/quillmoor", false }, // unlisted
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandLineSettingsSection::installedBySystem(c.tool, packages), c.bySystem) << c.tool;
}
