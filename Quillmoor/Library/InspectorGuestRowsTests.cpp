#include "Platform/Testing/TemporaryFolder.h"
#include "Platform/Virtualization/SimulatedVirtualMachine.h"
#include "Quillmoor/Library/CopyButton.h"
#include "Quillmoor/Library/InspectorGuestRows.h"
#include "Quillmoor/Library/InspectorView.h"
#include "Quillmoor/Library/LibraryTestSupport.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Library/RemoteLaunch.h"
#include "Quillmoor/Library/SSHMenu.h"
#include "Quillmoor/Samples/SampleLibrary.h"
#include "Quillmoor/VMWindow/ToolbarIconTesting.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentReplies.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentServices.h"
#include "QuillmoorKit/Provisioning/GuestHostKeys.h"
#include "QuillmoorKit/Provisioning/LinuxToolsDisc.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"
#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <thread>

using namespace quillmoor;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The options that keep a running VM's host keys under its run's name in Quillmoor's own file, as
// ssh is given them.
std::string hostKeyOptions(const qm::VMItem& vm)
{
    return "-o HostKeyAlias=" + vm.runner()->runningConfig()->hostKeyAlias().value()
        + " -o UserKnownHostsFile=" + qm::GuestHostKeys::defaultURL().string() + " -o StrictHostKeyChecking=accept-new";
}

void settleEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A library window over the sample library, with the running "Work Desktop" selected.
struct GuestSectionTest : ::testing::Test {
    void SetUp() override
    {
        window = std::make_unique<LibraryWindow>(sample.model(), hooks);
        window->resize(1200, 900);
        window->show();
        select("Work Desktop");
    }
    void TearDown() override { qm::LinuxAgentServices::shared().removeStatus(sample.named("Work Desktop")->id()); }

    void select(const std::string& name)
    {
        sample.model()->setSelection(sample.named(name)->id());
        settleEvents();
        window->inspector()->refresh();
        settleEvents();
    }
    // Work Desktop selected, its agent answering from `address`, and Open SSH's terminal set up.
    std::shared_ptr<qm::VMItem> selectWorkDesktopAnsweringAt(const std::string& address)
    {
        RemoteLaunch::hooks().preferences = &sample.preferences();
        auto work = sample.named("Work Desktop");
        qm::LinuxAgentServices::shared().updateInfo(work->id(), qm::LinuxAgentInfo {});
        qm::LinuxAgentServices::shared().updateAddress(work->id(), address);
        select("Work Desktop");
        return work;
    }
    InspectorGuestRows* rows() const { return window->inspector()->guestRows(); }
    QStringList texts() const { return window->inspector()->shownTexts(); }
    void type(const QString& text)
    {
        auto* field = rows()->userField();
        field->selectAll();
        field->insert(text);
        settleEvents();
    }
    bool messageShown() const
    {
        return texts().contains(QStringLiteral("Use letters, digits, \u201C.\u201D, \u201C_\u201D or \u201C-\u201D."));
    }

    // The sample's pump, which moves the model's own work along, needs the application first.
    bool application = (tarnwell::testApplication(), true);
    SampleLibrary sample { SampleLibrary::Contents::sample };
    LibraryHooks hooks;
    std::unique_ptr<LibraryWindow> window;
};

// A terminal on PATH that writes the words it was started with, one a line, next to itself. No
// desktop entries are found, so the system's terminal is the one used.
struct FakeTerminal {
    qm::TemporaryFolder folder;
    std::map<std::string, std::optional<std::string>> saved;
    FakeTerminal()
    {
        for (const char* name : { "PATH", "XDG_DATA_HOME", "XDG_DATA_DIRS" })
            saved[name] = std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt;
        auto program = folder.path() / "x-terminal-emulator";
        std::ofstream(program) << "#!/bin/sh\nfor word in \"$@\"; do printf '%s\\n' \"$word\"; done > \"$0.words\"\n";
        fs::permissions(program, fs::perms::owner_all);
        fs::create_directories(folder.path() / "data");
        ::setenv("PATH", (folder.path().string() + ":" + saved["PATH"].value_or("/usr/bin:/bin")).c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (folder.path() / "data").c_str(), 1);
    }
    ~FakeTerminal()
    {
        for (const auto& [name, value] : saved)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
    // The words of the last launch, once it has written them.
    std::optional<std::vector<std::string>> takeWords()
    {
        auto file = folder.path() / "x-terminal-emulator.words";
        for (int i = 0; i < 200 && !fs::exists(file); ++i)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(20ms);
        std::ifstream in(file);
        if (!in)
            return std::nullopt;
        std::vector<std::string> words;
        for (std::string line; std::getline(in, line);)
            words.push_back(line);
        in.close();
        fs::remove(file);
        return words;
    }
};

}

// The section's parts come and go with the guest, whether the VM is live and whether its agent
// has answered.
TEST_F(GuestSectionTest, ShowsWhatReachesTheGuestForItsKindAndState)
{
    struct Case {
        std::string vm;
        bool agentAnswered;
        QStringList shown;
        QStringList absent;
    };
    const QString waiting = QStringLiteral("Waiting for an address\u2026");
    auto work = sample.named("Work Desktop");
    for (const Case& c : std::vector<Case> {
             { "Work Desktop", true,
                 { "Connect", "IP Address", waiting, "SSH User", "[Open SSH]", "[Console]", "Shared Folders", "Linux",
                     "Clipboard sharing", "[Set Up in Linux]" },
                 {} },
             // Installed without the agent, or its agent never runs: nothing will say the address.
             { "Work Desktop", false, { "Connect", "[Console]", "Shared Folders", "Linux", "Clipboard sharing" },
                 { "IP Address", waiting, "SSH User", "[Open SSH]" } },
             // At rest only the console reaches a Linux guest.
             { "Build Server", false, { "Connect", "[Console]", "Shared Folders", "Linux" },
                 { "IP Address", "SSH User", "[Open SSH]" } },
             // Windows runs in the QEMU-based engine: no guest section at all.
             { "Windows 11", false, {}, { "Connect", "[Console]", "Shared Folders", "Linux" } },
         }) {
        if (c.agentAnswered)
            qm::LinuxAgentServices::shared().updateInfo(work->id(), qm::LinuxAgentInfo {});
        else
            qm::LinuxAgentServices::shared().removeStatus(work->id());
        select(c.vm);
        auto shown = texts();
        for (const auto& text : c.shown)
            EXPECT_TRUE(shown.contains(text)) << c.vm << ": " << text.toStdString();
        for (const auto& text : c.absent)
            EXPECT_FALSE(shown.contains(text)) << c.vm << ": " << text.toStdString();
    }
    qm::LinuxAgentServices::shared().updateInfo(work->id(), qm::LinuxAgentInfo {});
    select("Work Desktop");
    ASSERT_TRUE(rows()->sshMenu());
    EXPECT_FALSE(rows()->sshMenu()->isEnabled());
    EXPECT_EQ(rows()->sshMenu()->toolTip(), "Needs the VM's IP address and a user name");
}

// "Open SSH" hands the terminal only the shell and the SSH script, whose ssh line quotes every
// word, so no user name can turn into shell syntax; the name is stored as typed, with a warning
// when it isn't a login name, and one that ssh refuses isn't offered.
TEST_F(GuestSectionTest, OpenSSHRunsTheScriptWithEveryWordQuoted)
{
    FakeTerminal terminal;
    auto work = selectWorkDesktopAnsweringAt("192.168.64.12");
    ASSERT_TRUE(texts().contains("192.168.64.12"));
    const auto keys = hostKeyOptions(*work);

    struct Case {
        QString typed;
        bool warns;
        // The script's ssh line, or none when the menu is unavailable.
        std::optional<std::string> command;
    };
    for (const Case& c : std::vector<Case> {
             { "alice", false, "exec /usr/bin/ssh " + keys + " -- alice@192.168.64.12" },
             { "x $HOME* pwned", true, "exec /usr/bin/ssh -l 'x $HOME* pwned' " + keys + " -- 192.168.64.12" },
             // ssh itself refuses it ("remote username contains invalid characters"): not offered.
             { "x; touch pwned", true, std::nullopt },
             { "-oProxyCommand=x", true, std::nullopt },
             { "", false, "exec /usr/bin/ssh " + keys + " -- 192.168.64.12" },
         }) {
        SCOPED_TRACE(c.typed.toStdString());
        type(c.typed);
        auto stored = qm::AppPreferences::sshUser(sample.preferences(), work->id(), "");
        EXPECT_EQ(stored.value_or(""), c.typed.toStdString());
        EXPECT_EQ(messageShown(), c.warns);
        auto* menu = rows()->sshMenu();
        EXPECT_EQ(menu->isEnabled(), c.command.has_value());
        if (!c.command) {
            // The reason is the user name, not a missing address.
            EXPECT_EQ(menu->toolTip(), QString::fromUtf8(qm::SSHTarget::refusedUserMessage.data()));
            continue;
        }
        menu->click();
        auto words = terminal.takeWords();
        ASSERT_TRUE(words);
        ASSERT_EQ(words->size(), 3u);
        EXPECT_EQ((*words)[0], "-e");
        EXPECT_EQ((*words)[1], "/bin/sh");
        // The fake terminal never runs the script, so it is still there to read.
        fs::path script = (*words)[2];
        std::ifstream in(script);
        std::string line, last;
        while (std::getline(in, line))
            last = line;
        EXPECT_EQ(last, *c.command);
        fs::remove(script);
    }
    EXPECT_EQ(qm::AppPreferences::terminalID(sample.preferences()), "x-terminal-emulator");
    RemoteLaunch::hooks() = {};

    // The field is loaded from the stored name when the VM is shown again.
    type(QStringLiteral("-x"));
    select("Build Server");
    select("Work Desktop");
    EXPECT_EQ(rows()->userField()->text(), "-x");
    EXPECT_TRUE(messageShown());
}

// On user-mode networking the guest's own address can't be reached; ssh goes through the
// loopback port forwarded to it, as `quillmoor ip` reports.
TEST_F(GuestSectionTest, UserModeNetworkingShowsAndUsesTheForwardedPort)
{
    auto work = sample.named("Work Desktop");
    auto machine = std::dynamic_pointer_cast<qm::SimulatedVirtualMachine>(work->runner()->displayMachine());
    ASSERT_TRUE(machine);
    machine->endpoint = qm::VirtualMachine::Endpoint { "127.0.0.1", 40222 };
    qm::LinuxAgentServices::shared().updateInfo(work->id(), qm::LinuxAgentInfo {});
    qm::LinuxAgentServices::shared().updateAddress(work->id(), "10.0.2.15");
    select("Work Desktop");
    type(QStringLiteral("alice"));
    // The address row names the guest's own address and copies that; the forward is its own row.
    EXPECT_TRUE(texts().contains("10.0.2.15"));
    EXPECT_TRUE(texts().contains("127.0.0.1:40222"));
    auto copied = [this](const char* row) {
        auto* cell = rows()->findChild<QWidget*>(QString::fromLatin1(row));
        auto* copy = cell ? cell->findChild<CopyButton*>() : nullptr;
        return copy ? QString::fromStdString(copy->model().text()) + " / " + copy->accessibleName() : QString();
    };
    EXPECT_EQ(copied("addressRow"), QStringLiteral("10.0.2.15 / Copy IP Address"));
    EXPECT_EQ(copied("forwardedSSHRow"), QStringLiteral("127.0.0.1:40222 / Copy Forwarded SSH Address"));
    ASSERT_TRUE(rows()->sshMenu()->target());
    EXPECT_EQ(
        rows()->sshMenu()->target()->displayCommand(), "ssh -p 40222 " + hostKeyOptions(*work) + " alice@127.0.0.1");
    machine->endpoint.reset();
}

// A guest whose agent never answered, an "Other" system or a Linux installed without the tools,
// has nothing to report its address: no row waits for one. What the host knows shows: on
// user-mode networking the forwarded port, through which ssh reaches the guest; with nothing known,
// only the console.
TEST_F(GuestSectionTest, AGuestWithoutAnAgentWaitsForNoAddress)
{
    auto work = sample.named("Work Desktop");
    auto machine = std::dynamic_pointer_cast<qm::SimulatedVirtualMachine>(work->runner()->displayMachine());
    ASSERT_TRUE(machine);
    const QString waiting = QStringLiteral("Waiting for an address\u2026");
    struct Case {
        const char* what;
        std::optional<qm::VirtualMachine::Endpoint> forwarded;
        QStringList shown;
        QStringList absent;
    };
    for (auto guest : { qm::GuestOS::linux, qm::GuestOS::other }) {
        auto config = *work->config();
        config.spec.guest = guest;
        work->saveConfig(config);
        const QString linuxRows = QStringLiteral("Linux");
        for (const Case& c : std::vector<Case> {
                 { "on user-mode networking", qm::VirtualMachine::Endpoint { "127.0.0.1", 40222 },
                     { "Connect", "Forwarded SSH", "127.0.0.1:40222", "SSH User", "[Open SSH]", "[Console]",
                         "Shared Folders" },
                     { "IP Address", waiting } },
                 { "with nothing known", std::nullopt, { "Connect", "[Console]", "Shared Folders" },
                     { "IP Address", waiting, "Forwarded SSH", "SSH User", "[Open SSH]" } },
             }) {
            SCOPED_TRACE(std::string(qm::toString(guest)) + ", " + c.what);
            machine->endpoint = c.forwarded;
            select("Work Desktop");
            auto shown = texts();
            for (const auto& text : c.shown)
                EXPECT_TRUE(shown.contains(text)) << text.toStdString() << " in " << shown.join(" | ").toStdString();
            for (const auto& text : c.absent)
                EXPECT_FALSE(shown.contains(text)) << text.toStdString() << " in " << shown.join(" | ").toStdString();
            EXPECT_EQ(shown.contains(linuxRows), guest == qm::GuestOS::linux) << shown.join(" | ").toStdString();
        }
    }
    machine->endpoint = qm::VirtualMachine::Endpoint { "127.0.0.1", 40222 };
    select("Work Desktop");
    type(QStringLiteral("beastie"));
    ASSERT_TRUE(rows()->sshMenu() && rows()->sshMenu()->target());
    EXPECT_EQ(
        rows()->sshMenu()->target()->displayCommand(), "ssh -p 40222 " + hostKeyOptions(*work) + " beastie@127.0.0.1");
    machine->endpoint.reset();
}

// The clipboard switch saves the VM's settings; a running VM keeps the value it started with.
TEST_F(GuestSectionTest, ClipboardSwitchSavesAndSaysWhenItTakesEffect)
{
    auto work = sample.named("Work Desktop");
    auto clipboardSwitch = [this] { return rows()->findChild<QCheckBox*>(QStringLiteral("clipboardSharing")); };
    ASSERT_TRUE(clipboardSwitch());
    EXPECT_TRUE(clipboardSwitch()->isChecked());
    EXPECT_FALSE(texts().contains("Takes effect the next time it starts."));

    clipboardSwitch()->click();
    settleEvents();
    window->inspector()->refresh();
    settleEvents();
    EXPECT_FALSE(work->config()->clipboardSharing);
    EXPECT_TRUE(texts().contains("Takes effect the next time it starts."));
    EXPECT_FALSE(texts().contains("[Set Up in Linux]"));

    clipboardSwitch()->click();
    settleEvents();
    window->inspector()->refresh();
    settleEvents();
    EXPECT_TRUE(work->config()->clipboardSharing);
    EXPECT_FALSE(texts().contains("Takes effect the next time it starts."));
    auto* setUp = [&]() -> QAbstractButton* {
        for (auto* button : rows()->findChildren<QAbstractButton*>())
            if (button->text() == "Set Up in Linux")
                return button;
        return nullptr;
    }();
    ASSERT_TRUE(setUp);
    setUp->click();
    settleEvents();
    EXPECT_TRUE(texts().contains("sudo apt install -y spice-vdagent")) << texts().join(" | ").toStdString();
    EXPECT_TRUE(texts().contains("Most desktop installs already include spice-vdagent."));
}

// The agent's install steps hold the one switch that asks for the tools disc; a suspended VM gets
// it at its next start.
TEST_F(GuestSectionTest, TheAgentRowsAskForTheToolsDiscForTheNextStart)
{
    if (!qm::appLinuxAgentPayload())
        GTEST_SKIP() << "this build has no agent payload";
    auto build = sample.named("Build Server");
    select("Build Server");
    QAbstractButton* install = nullptr;
    for (auto* button : rows()->findChildren<QAbstractButton*>())
        if (button->text() == "Install Quillmoor Agent")
            install = button;
    ASSERT_TRUE(install);
    install->click();
    settleEvents();
    EXPECT_FALSE(texts().contains("After it starts, in a terminal in Linux:"));
    QCheckBox* disc = nullptr;
    for (auto* box : rows()->findChildren<QCheckBox*>())
        if (box->text() == "Quillmoor Linux Tools disc")
            disc = box;
    ASSERT_TRUE(disc);
    disc->click();
    settleEvents();
    window->inspector()->refresh();
    settleEvents();
    EXPECT_TRUE(build->config()->linuxToolsDiscSetting());
    auto shown = texts();
    EXPECT_TRUE(shown.contains("Takes effect the next time it starts.")) << shown.join(" | ").toStdString();
    EXPECT_TRUE(shown.contains("After it starts, in a terminal in Linux:"));
}

// An agent older than the one the application carries offers the update, with the install steps
// but without the description; an agent as new or newer, or one whose version doesn't read as a
// version, offers none.
TEST_F(GuestSectionTest, AnOlderAgentIsOfferedTheCarriedVersion)
{
    const auto& payload = qm::appLinuxAgentPayload();
    if (!payload || !payload->version)
        GTEST_SKIP() << "this build has no agent payload with a version";
    auto work = sample.named("Work Desktop");
    const QString offer = QStringLiteral("Update to %1").arg(QString::fromStdString(*payload->version));
    struct Case {
        std::string agent;
        bool offered;
    };
    for (const auto& c : std::vector<Case> {
             { "0.0.1", true }, { *payload->version, false }, { "999.0", false }, { "nightly", false } }) {
        SCOPED_TRACE(c.agent);
        qm::LinuxAgentInfo info;
        info.agentVersion = c.agent;
        qm::LinuxAgentServices::shared().updateInfo(work->id(), info);
        select("Work Desktop");
        auto shown = texts();
        EXPECT_TRUE(shown.contains(QString::fromStdString(c.agent)));
        EXPECT_FALSE(shown.contains("[Install Quillmoor Agent]"));
        EXPECT_EQ(shown.contains("[" + offer + "]"), c.offered) << shown.join(" | ").toStdString();
        auto* version = rows()->findChild<QLabel*>(QStringLiteral("agentVersion"));
        ASSERT_TRUE(version);
        // Monospaced digits: a version takes the same room whatever its digits.
        QFontMetricsF metrics(version->font());
        EXPECT_EQ(
            metrics.horizontalAdvance(QStringLiteral("1.1.1")), metrics.horizontalAdvance(QStringLiteral("8.8.8")));
        if (!c.offered)
            continue;
        // Closed when first shown; opened, the steps without the description.
        EXPECT_FALSE(rows()->findChild<QWidget*>(QStringLiteral("agentUpdateSteps"))->isVisibleTo(rows()));
        for (auto* button : rows()->findChildren<QAbstractButton*>())
            if (button->text() == offer)
                button->click();
        settleEvents();
        shown = texts();
        EXPECT_TRUE(rows()->findChild<QWidget*>(QStringLiteral("agentUpdateSteps"))->isVisibleTo(rows()));
        EXPECT_TRUE(shown.contains("[Quillmoor Linux Tools disc]")) << shown.join(" | ").toStdString();
        EXPECT_FALSE(shown.contains("Shows the IP address, sets the clock after Resume and shuts Linux down cleanly."));
    }
}

// What the guest's agent says of itself shows as text: its markup is never drawn, its control
// characters never reach the window, under the application's own style.
TEST_F(GuestSectionTest, TheAgentsVersionShowsAsTextEvenWhenItHoldsMarkup)
{
    QApplication::setStyle(tarnwell::makeStyle());
    auto work = sample.named("Work Desktop");
    auto reply = qm::LinuxAgentResponse::decode(
        R"({"id":1,"ok":true,"agent":"<h1>9.9</h1><a href='file:///etc/passwd'>fix\u001b[2J\u0007</a>",)"
        R"("protocol":1,"os":"<img src='/usr/share/pixmaps/debian-logo.png'>Debian"})");
    auto info = qm::LinuxAgentInfo::fromHello(reply);
    ASSERT_TRUE(info);
    qm::LinuxAgentServices::shared().updateInfo(work->id(), *info);
    select("Work Desktop");
    auto* version = rows()->findChild<QLabel*>(QStringLiteral("agentVersion"));
    ASSERT_TRUE(version);
    version->ensurePolished();
    EXPECT_EQ(version->textFormat(), Qt::PlainText);
    EXPECT_EQ(version->text(), QStringLiteral("<h1>9.9</h1><a href='file:///etc/passwd'>fix[2J</a>"));
    EXPECT_TRUE(texts().contains(QStringLiteral("<img src='/usr/share/pixmaps/debian-logo.png'>Debian")))
        << texts().join(" | ").toStdString();
    for (auto* label : rows()->findChildren<QLabel*>()) {
        label->ensurePolished();
        EXPECT_NE(label->textFormat(), Qt::AutoText) << label->text().toStdString();
    }
    QApplication::setStyle(QStringLiteral("Fusion"));
}

// Someone typing the user name keeps the field, its focus and the cursor while the guest's address
// comes and changes and the VM pauses.
TEST_F(GuestSectionTest, TheUserFieldKeepsFocusAndCursorAcrossAddressAndStateChanges)
{
    auto work = sample.named("Work Desktop");
    window->activateWindow();
    ASSERT_TRUE(tarnwell::runEventsUntil([&] { return window->isActiveWindow(); }, 5s));
    auto* field = rows()->userField();
    ASSERT_TRUE(field);
    field->setFocus();
    type(QStringLiteral("alice"));
    field->setCursorPosition(2);
    ASSERT_TRUE(field->hasFocus());

    auto agents = [&](std::optional<std::string> address) {
        qm::LinuxAgentServices::shared().updateInfo(work->id(), qm::LinuxAgentInfo {});
        qm::LinuxAgentServices::shared().updateAddress(work->id(), address);
        settleEvents();
        window->inspector()->refresh();
        settleEvents();
    };
    agents("192.168.64.12");
    EXPECT_TRUE(texts().contains("192.168.64.12"));
    agents("192.168.64.20");
    EXPECT_TRUE(texts().contains("192.168.64.20"));
    EXPECT_FALSE(texts().contains("192.168.64.12"));
    sample.model()->perform(qm::VMAction::pause, work);
    ASSERT_TRUE(sample.settle([&] { return work->runner()->state() == qm::VMState::paused; }));
    window->inspector()->refresh();
    settleEvents();
    EXPECT_EQ(rows()->userField(), field);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->cursorPosition(), 2);
    EXPECT_EQ(field->text(), "alice");
    ASSERT_TRUE(rows()->sshMenu());
    EXPECT_EQ(rows()->sshMenu()->target()->displayCommand(), "ssh " + hostKeyOptions(*work) + " alice@192.168.64.20");
    sample.model()->perform(qm::VMAction::resume, work);
    sample.settle([&] { return work->runner()->state() == qm::VMState::running; });
}

// The drawn chevron is where a click opens Open SSH's menu, all of the part past the divider; a
// click on the text opens ssh.
TEST_F(GuestSectionTest, OpenSSHsChevronOpensTheMenuAndItsTextOpensSSH)
{
    FakeTerminal terminal;
    auto work = selectWorkDesktopAnsweringAt("192.168.64.12");
    type(QStringLiteral("alice"));
    auto* button = rows()->sshMenu();
    ASSERT_TRUE(button->isEnabled());
    // The chevron lies where the button's width puts it: read once the column is laid out for good.
    ASSERT_TRUE(
        tarnwell::runEventsUntil([&] { return librarytest::showsMeasuredDisk(window->inspector(), work); }, 30s))
        << texts().join(" | ").toStdString();
    ASSERT_TRUE(tarnwell::runEventsUntilLaidOut(window->inspector(), 10s));
    int menus = 0;
    QObject::connect(button->menu(), &QMenu::aboutToShow, button->menu(), [&] {
        ++menus;
        QTimer::singleShot(0, button->menu(), &QMenu::close);
    });
    QRectF chevron = button->chevronArea();
    for (QPointF at : { chevron.center(), QPointF(chevron.left() + 2, chevron.center().y()),
             QPointF(chevron.right() - 4, chevron.center().y()) }) {
        QTest::mouseClick(button, Qt::LeftButton, {}, at.toPoint());
        settleEvents();
    }
    EXPECT_EQ(menus, 3);
    EXPECT_FALSE(terminal.takeWords());

    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, button->height() / 2));
    settleEvents();
    EXPECT_EQ(menus, 3);
    auto words = terminal.takeWords();
    ASSERT_TRUE(words);
    fs::remove(words->back());
    RemoteLaunch::hooks() = {};
}

// The Console and Open SSH glyphs are drawn in the button text colour of the window they are in,
// and again when that changes, as a theme swap does.
TEST_F(GuestSectionTest, TheButtonGlyphsFollowTheWindowsTextColour)
{
    for (QColor ink : { QColor(Qt::white), QColor(0x20, 0x20, 0x20) }) {
        QPalette palette = window->palette();
        palette.setColor(QPalette::ButtonText, ink);
        window->setPalette(palette);
        settleEvents();
        for (QAbstractButton* button : { static_cast<QAbstractButton*>(rows()->consoleButton()),
                 static_cast<QAbstractButton*>(rows()->sshMenu()) }) {
            ASSERT_TRUE(button);
            EXPECT_EQ(glyphtest::glyphInk(button), ink) << button->text().toStdString();
        }
    }
}
