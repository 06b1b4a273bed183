#include "Platform/Host/KVMProbe.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Library/InspectorGuestRows.h"
#include "Quillmoor/Library/InspectorView.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Library/SSHMenu.h"
#include "Quillmoor/Library/ShelfView.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/VMSettings/VMSettingsView.h"
#include "Quillmoor/VMSettings/VMSettingsWindow.h"
#include "Quillmoor/VMWindow/ConsoleWindow.h"
#include "Quillmoor/VMWindow/QEMUVMView.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "Quillmoor/VMWindow/VMWindowContent.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "Quillmoor/VMWindow/VMWindowDeviceItems.h"
#include "QuillmoorKit/AppModel/WindowsInstaller.h"
#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/Engine/QEMUVMFactory.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentServices.h"
#include "QuillmoorKit/Provisioning/LinuxToolsDisc.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"
#include "QuillmoorKit/Storage/StorageMeasure.h"
#include "QuillmoorKit/Storage/StorageViewText.h"
#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Widgets/TarnwellFocusRing.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    qm::VMBundle makeBundle(const std::string& name, qm::GuestOS guest)
    {
        qm::VMSpec spec { name, guest, qm::CPUArch::x86_64, 1, 1024, 16 };
        return qm::VMBundle::create(qm::VMConfig(qm::UUID::random(), spec, qm::DisplaySettings { 1024, 768, 100 }),
            SessionTesting::libraryFolder() / (name + ".quillmoor"));
    }

    QLabel* labelNamed(QWidget* root, const QString& text)
    {
        for (auto* label : root->findChildren<QLabel*>())
            if (label->text() == text && label->isVisibleTo(root))
                return label;
        return nullptr;
    }

    QAbstractButton* buttonNamed(QWidget* root, const QString& name)
    {
        for (auto* button : root->findChildren<QAbstractButton*>(name))
            if (button->isVisibleTo(root))
                return button;
        return nullptr;
    }

    QAbstractButton* buttonTitled(QWidget* root, const QString& title)
    {
        for (auto* button : root->findChildren<QAbstractButton*>())
            if (button->text() == title && button->isVisibleTo(root))
                return button;
        return nullptr;
    }

    // The value beside a facts row's label: the first label in its cell.
    QLabel* factValue(QLabel* rowLabel)
    {
        auto* grid = rowLabel ? qobject_cast<QGridLayout*>(rowLabel->parentWidget()->layout()) : nullptr;
        if (!grid)
            return nullptr;
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(rowLabel), &row, &column, &rows, &columns);
        auto* cell = grid->itemAtPosition(row, 1);
        return cell && cell->widget() ? cell->widget()->findChild<QLabel*>() : nullptr;
    }

    bool showsText(QWidget* root, const QString& text)
    {
        return labelNamed(root, text) || buttonTitled(root, text);
    }

    // User-mode networking: the loopback port forwarded to the guest's ssh, as the guest rows show
    // it; empty while they don't.
    QString shownForwardedSSH(QWidget* rows)
    {
        auto* row = rows->findChild<QWidget*>(QStringLiteral("forwardedSSHRow"));
        auto* text = row && row->isVisibleTo(rows) ? row->findChild<QLabel*>() : nullptr;
        return text ? text->text() : QString();
    }

    // The application as main() builds it, with a Linux VM that the framework engine runs in QEMU:
    // stopped, its guest section offers the console (which opens its window) and the Linux rows,
    // where the clipboard switch saves and the agent's install steps hold the one box that asks for
    // the tools disc; running, the address is the loopback forward (its firmware runs no agent, so
    // no row waits for the guest's own address), and the SSH user field stores a name ssh can't
    // take while saying why.
    TEST(RealQEMUAppSessionGuestSection, ConnectAndLinuxRowsOfALinuxVM)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto bundle = SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());
        registerEngines();
        AppDelegate delegate;
        AppSession session(delegate, true);
        ASSERT_TRUE(SessionTesting::showsLibraryOf(session, 1));
        auto& model = session.model();
        auto item = SessionTesting::itemAt(model, bundle);
        ASSERT_TRUE(item);
        model.setSelection(item->id());
        auto* inspector = delegate.libraryWindow()->inspector();
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return inspector->item() == item; }, 5s));
        auto* rows = inspector->guestRows();
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return rows->consoleButton() && rows->consoleButton()->isVisibleTo(inspector); }, 5s));
        for (const auto* text : { "Connect", "Shared Folders", "Linux", "Clipboard sharing" })
            EXPECT_TRUE(showsText(rows, QString::fromUtf8(text))) << text;
        EXPECT_FALSE(showsText(rows, QStringLiteral("IP Address"))) << "a stopped VM has no address row";
        EXPECT_EQ(rows->sshMenu(), nullptr);

        // The console opens while the VM is stopped.
        rows->consoleButton()->click();
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] {
                auto* console = ConsoleWindowManager::shared().window(item->id());
                return console && console->isVisible();
            },
            5s));
        ConsoleWindowManager::shared().window(item->id())->close();

        // The clipboard switch saves the VM's settings.
        auto* clipboard = rows->findChild<QCheckBox*>(QStringLiteral("clipboardSharing"));
        ASSERT_TRUE(clipboard);
        bool sharing = item->config()->clipboardSharing;
        EXPECT_EQ(clipboard->isChecked(), sharing);
        clipboard->click();
        EXPECT_TRUE(tarnwell::runEventsUntil(
            [&] { return qm::VMBundle(bundle).loadConfig().clipboardSharing == !sharing; }, 5s));
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return item->config()->clipboardSharing == !sharing; }, 5s));

        // Nothing else in the application asks for the tools disc: the VM's settings hold no box.
        ASSERT_TRUE(model.itemList().front()->config());
        EXPECT_FALSE(item->config()->linuxToolsDiscSetting());
        auto* settings = VMSettingsWindowManager::shared().show(item);
        ASSERT_TRUE(settings);
        for (auto* button : settings->view()->findChildren<QAbstractButton*>())
            EXPECT_FALSE(button->text().contains(QStringLiteral("Linux Tools"))) << button->text().toStdString();
        VMSettingsWindowManager::shared().closeWithoutAsking(item->id());

        const bool payload = qm::appLinuxAgentPayload().has_value();
        if (payload) {
            auto* install = buttonTitled(rows, QStringLiteral("Install Quillmoor Agent"));
            ASSERT_TRUE(install);
            install->click();
            auto* disc = rows->findChild<QCheckBox*>(QStringLiteral("toolsDisc"));
            ASSERT_TRUE(disc && disc->isVisibleTo(rows));
            EXPECT_FALSE(disc->isChecked());
            disc->click();
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return item->config()->linuxToolsDiscSetting(); }, 5s));
            EXPECT_TRUE(qm::VMBundle(bundle).loadConfig().linuxToolsDiscSetting());
            EXPECT_TRUE(tarnwell::runEventsUntil(
                [&] { return showsText(rows, QStringLiteral("After it starts, in a terminal in Linux:")); }, 5s));
            EXPECT_FALSE(showsText(rows, QStringLiteral("Takes effect the next time it starts.")))
                << "a stopped VM without a saved state takes it at its next start";
        }

        ASSERT_TRUE(SessionTesting::startsAndRuns(model, item, 120s));
        // User-mode networking: the loopback port forwarded to the guest's ssh shows as what it is,
        // not as the guest's address.
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return !shownForwardedSSH(rows).isEmpty(); }, 10s))
            << inspector->shownTexts().join(" | ").toStdString();
        EXPECT_TRUE(shownForwardedSSH(rows).startsWith(QStringLiteral("127.0.0.1:")))
            << shownForwardedSSH(rows).toStdString();
        // Its firmware runs no agent: nothing will say its address, so no row waits for one.
        for (const auto* text : { "IP Address", "Waiting for an address\u2026" })
            EXPECT_FALSE(showsText(rows, QString::fromUtf8(text))) << text;
        EXPECT_FALSE(qm::LinuxAgentServices::shared().status(*item));
        if (payload) {
            EXPECT_TRUE(showsText(rows, QStringLiteral("In a terminal in Linux:")))
                << "it started with the disc: " << inspector->shownTexts().join(" | ").toStdString();
            EXPECT_FALSE(rows->findChild<QCheckBox*>(QStringLiteral("toolsDisc")));
        }

        auto* field = rows->userField();
        ASSERT_TRUE(field && field->isVisibleTo(rows));
        field->selectAll();
        field->insert(QStringLiteral("-oProxyCommand=x"));
        EXPECT_EQ(
            qm::AppPreferences::sshUser(qm::Preferences::standard(), item->id()).value_or(""), "-oProxyCommand=x");
        EXPECT_TRUE(
            showsText(rows, QStringLiteral("Use letters, digits, \u201C.\u201D, \u201C_\u201D or \u201C-\u201D.")));
        ASSERT_TRUE(rows->sshMenu());
        EXPECT_FALSE(rows->sshMenu()->isEnabled()) << "ssh would read the name as an option";
        field->selectAll();
        field->insert(QStringLiteral("alice"));
        EXPECT_FALSE(
            showsText(rows, QStringLiteral("Use letters, digits, \u201C.\u201D, \u201C_\u201D or \u201C-\u201D.")));
        EXPECT_TRUE(rows->sshMenu()->isEnabled());

        model.perform(qm::VMAction::forceStop, item);
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return item->runner()->state() == qm::VMState::stopped; }, 60s));
    }

    // The application as main() builds it, with an "Other" system in QEMU: no agent will ever report
    // its address, so while it runs no row waits for one; ssh reaches it through the loopback port
    // forwarded to it, which shows with the SSH user.
    TEST(RealQEMUAppSessionGuestSection, AnOtherSystemWaitsForNoAddress)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto spec = qm::VMSpec::defaults(qm::GuestOS::other, qm::CPUArch::x86_64);
        spec.name = "Beastie";
        spec.cpuCount = 1;
        spec.memoryMB = 1024;
        spec.diskGB = 16;
        auto bundle = SessionTesting::libraryFolder() / "Beastie.quillmoor";
        qm::VMBundle::create(
            qm::VMConfig(qm::UUID::random(), spec, qm::DisplaySettings { 1024, 768, 100, true }), bundle);
        registerEngines();
        AppDelegate delegate;
        AppSession session(delegate, true);
        ASSERT_TRUE(SessionTesting::showsLibraryOf(session, 1));
        auto& model = session.model();
        auto item = SessionTesting::itemAt(model, bundle);
        ASSERT_TRUE(item);
        model.setSelection(item->id());
        auto* inspector = delegate.libraryWindow()->inspector();
        auto* rows = inspector->guestRows();
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] {
                return inspector->item() == item && rows->consoleButton()
                    && rows->consoleButton()->isVisibleTo(inspector);
            },
            5s));

        ASSERT_TRUE(SessionTesting::startsAndRuns(model, item, 120s));
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return !shownForwardedSSH(rows).isEmpty(); }, 10s))
            << inspector->shownTexts().join(" | ").toStdString();
        EXPECT_TRUE(shownForwardedSSH(rows).startsWith(QStringLiteral("127.0.0.1:")))
            << shownForwardedSSH(rows).toStdString();
        for (const auto* text : { "Forwarded SSH", "SSH User", "Console" })
            EXPECT_TRUE(showsText(rows, QString::fromUtf8(text))) << text;
        for (const auto* text : { "IP Address", "Waiting for an address\u2026", "Linux" })
            EXPECT_FALSE(showsText(rows, QString::fromUtf8(text))) << text;
        ASSERT_TRUE(rows->sshMenu());
        EXPECT_TRUE(rows->sshMenu()->isVisibleTo(rows));

        model.perform(qm::VMAction::forceStop, item);
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return item->runner()->state() == qm::VMState::stopped; }, 60s));
    }

    // The application as main() builds it: the inspector of a framework VM has its CD/DVD row
    // (above the saved state's), its saved-state button and, after a failed start, the problem's
    // panel with its recovery buttons; an engine VM has no CD/DVD row.
    TEST(AppSessionInspector, DiscRowSavedStateAndStartProblem)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto penguin = makeBundle("Penguin", qm::GuestOS::linux);
        makeBundle("Panes", qm::GuestOS::windows);
        std::ofstream(penguin.savedState()) << std::string(4096, 'x');
        auto disc = folder.path() / "installer.iso";
        std::ofstream(disc) << std::string(2048, 'd');

        AppDelegate delegate;
        AppSession session(delegate, true);
        ASSERT_TRUE(SessionTesting::showsLibraryOf(session, 2));
        auto& model = session.model();
        auto* inspector = delegate.libraryWindow()->inspector();
        auto item = SessionTesting::itemAt(model, penguin.url());
        ASSERT_TRUE(item);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return item->hasSavedState(); }, 10s));

        model.setSelection(item->id());
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return inspector->item() == item; }, 5s));
        // Rows added to a shown grid show, and take their places, once events run.
        tarnwell::runEventsUntil([&] { return labelNamed(inspector, QStringLiteral("Saved State")); }, 5s);
        EXPECT_TRUE(tarnwell::runEventsUntilLaidOut(inspector, 10s));
        auto* discLabel = labelNamed(inspector, QStringLiteral("CD/DVD"));
        auto* savedLabel = labelNamed(inspector, QStringLiteral("Saved State"));
        ASSERT_TRUE(discLabel && savedLabel) << inspector->shownTexts().join(" | ").toStdString();
        EXPECT_LT(discLabel->mapTo(inspector, QPoint()).y(), savedLabel->mapTo(inspector, QPoint()).y());
        auto* discButton = qobject_cast<QToolButton*>(buttonNamed(inspector, QStringLiteral("discMenu")));
        ASSERT_TRUE(discButton);
        EXPECT_EQ(discButton->text(), QStringLiteral("Empty"));
        EXPECT_EQ(discButton->toolTip(), QStringLiteral("No disc"));
        auto* menu = qobject_cast<RemovableMediaMenu*>(discButton->menu());
        ASSERT_TRUE(menu);
        menu->insert(QString::fromStdString(disc.string()));
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] {
                auto* button = qobject_cast<QToolButton*>(buttonNamed(inspector, QStringLiteral("discMenu")));
                return button && button->text() == QStringLiteral("installer.iso");
            },
            5s));

        // A start that failed over the saved state: the panel offers Try Again and the discard.
        EXPECT_FALSE(buttonNamed(inspector, QStringLiteral("tryAgain")));
        item->runner()->setProblem(qm::VMProblem(
            "Couldn't Resume", "The saved state doesn't fit this VM.", qm::VMProblem::Recovery::discardSavedState()));
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return buttonNamed(inspector, QStringLiteral("tryAgain")); }, 5s));
        EXPECT_TRUE(buttonNamed(inspector, QStringLiteral("discard")));
        EXPECT_TRUE(labelNamed(inspector, QStringLiteral("Couldn't Resume")));

        // While a long operation uses the VM the saved state can't be discarded.
        ASSERT_TRUE(buttonNamed(inspector, QStringLiteral("discardSavedState")));
        ASSERT_TRUE(model.activity().begin(item->id(), "Cloning\u2026", true));
        EXPECT_TRUE(
            tarnwell::runEventsUntil([&] { return !buttonNamed(inspector, QStringLiteral("discardSavedState")); }, 5s));
        model.activity().end(item->id());
        EXPECT_TRUE(
            tarnwell::runEventsUntil([&] { return buttonNamed(inspector, QStringLiteral("discardSavedState")); }, 5s));

        // The saved-state button asks, then throws the state away; the button and the row go.
        auto* discard = buttonNamed(inspector, QStringLiteral("discardSavedState"));
        ASSERT_TRUE(discard);
        SessionTesting::AlertAnswers answers(QStringLiteral("Discard"));
        discard->click();
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return !item->hasSavedState(); }, 10s));
        EXPECT_EQ(answers.seen.size(), 1);
        EXPECT_FALSE(fs::exists(penguin.savedState()));
        EXPECT_TRUE(
            tarnwell::runEventsUntil([&] { return !buttonNamed(inspector, QStringLiteral("discardSavedState")); }, 5s));
        EXPECT_FALSE(labelNamed(inspector, QStringLiteral("Saved State")));

        // The engine runs Windows VMs, whose discs its own settings hold.
        model.setSelection(SessionTesting::itemAt(model, SessionTesting::libraryFolder() / "Panes.quillmoor")->id());
        ASSERT_TRUE(
            tarnwell::runEventsUntil([&] { return inspector->item() && inspector->item()->name() == "Panes"; }, 5s));
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return labelNamed(inspector, QStringLiteral("Disk")); }, 5s));
        EXPECT_FALSE(labelNamed(inspector, QStringLiteral("CD/DVD")));
        EXPECT_FALSE(buttonNamed(inspector, QStringLiteral("discMenu")));
    }

    // An Other VM's installer note names no category as a system, and asks to start the VM only
    // while it is stopped.
    TEST(AppSessionInspector, TheInstallerNoteNamesTheSystemAndFollowsTheRun)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto disc = folder.path() / "haiku.iso";
        std::ofstream(disc) << std::string(2048, 'd');
        qm::VMSpec spec { "Beos", qm::GuestOS::other, qm::CPUArch::x86_64, 1, 1024, 16 };
        qm::VMConfig config(qm::UUID::random(), spec, qm::DisplaySettings { 1024, 768, 100 });
        config.installerMedia = qm::AttachedMedia { disc.string(), true };
        auto bundle = qm::VMBundle::create(config, SessionTesting::libraryFolder() / "Beos.quillmoor");

        AppDelegate delegate;
        AppSession session(delegate, true);
        ASSERT_TRUE(SessionTesting::showsLibraryOf(session, 1));
        auto& model = session.model();
        auto* inspector = delegate.libraryWindow()->inspector();
        auto item = SessionTesting::itemAt(model, bundle.url());
        ASSERT_TRUE(item);
        model.setSelection(item->id());
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return inspector->item() == item; }, 5s));
        const auto stopped = QStringLiteral("The system isn't installed on this VM's disk yet. Start it to run the "
                                            "installer, then choose Install in the installer.");
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return labelNamed(inspector, stopped); }, 5s))
            << inspector->shownTexts().join(" | ").toStdString();
        EXPECT_FALSE(inspector->shownTexts().join(" | ").contains(QStringLiteral("Other isn't")));
    }

    // The inspector's Disk row and the storage page measure the same thing: the disk's own files,
    // not the firmware, logs and settings beside it.
    TEST(AppSessionInspector, TheDiskRowMeasuresWhatTheStoragePageCallsTheDisk)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto bundle = makeBundle("Fresh", qm::GuestOS::linux);
        // Beside an untouched sparse disk, files the disk isn't made of.
        std::ofstream(bundle.url() / "console.log") << std::string(600'000, 'l');

        AppDelegate delegate;
        AppSession session(delegate, true);
        ASSERT_TRUE(SessionTesting::showsLibraryOf(session, 1));
        auto& model = session.model();
        auto* inspector = delegate.libraryWindow()->inspector();
        auto item = SessionTesting::itemAt(model, bundle.url());
        ASSERT_TRUE(item);
        model.setSelection(item->id());
        auto usage = qm::StorageMeasure::bundleUsage(bundle);
        ASSERT_GT(usage.other, 500'000);
        auto expected = QString::fromStdString(
            qm::VMFormat::bytes(usage.diskAllocated) + " used of " + qm::VMFormat::bytes(usage.diskConfigured));
        EXPECT_TRUE(tarnwell::runEventsUntil(
            [&] { return item->allocatedBytes() > 0 && inspector->shownTexts().contains(expected); }, 10s))
            << expected.toStdString() << " in " << inspector->shownTexts().join(" | ").toStdString();
        EXPECT_TRUE(qm::StorageViewText::breakdown(usage).starts_with(
            "Disk " + qm::VMFormat::bytes(usage.diskAllocated) + " of " + qm::VMFormat::bytes(usage.diskConfigured)));
    }

    // A VM's name is the user's text: where it becomes a tooltip (its tile on the shelf, the
    // inspector's heading) it shows its characters, not a bold word and a picture.
    TEST(AppSessionInspector, AVMsNameShowsAsTextInItsTooltips)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        const std::string name = "<b>x</b><img src='/usr/share/pixmaps/debian-logo.png'>";
        qm::VMSpec spec { name, qm::GuestOS::linux, qm::CPUArch::x86_64, 1, 1024, 16 };
        auto bundle
            = qm::VMBundle::create(qm::VMConfig(qm::UUID::random(), spec, qm::DisplaySettings { 1024, 768, 100 }),
                SessionTesting::libraryFolder() / "Markup.quillmoor");
        // The application's look, as main() sets it at launch.
        AppDelegate delegate;
        AppSession session(delegate, true);
        delegate.launch();
        ASSERT_TRUE(SessionTesting::showsLibraryOf(session, 1));
        auto* library = delegate.libraryWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(library));
        auto* shelf = library->shelf();
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return shelf->model() && shelf->model()->rowCount() == 1; }, 5s));
        auto shownTip = []() -> QLabel* {
            for (auto* widget : QApplication::topLevelWidgets())
                if (widget->objectName() == QLatin1String("qtooltip_label") && widget->isVisible())
                    return qobject_cast<QLabel*>(widget);
            return nullptr;
        };
        auto at = shelf->visualRect(shelf->model()->index(0, 0)).center();
        QHelpEvent help(QEvent::ToolTip, at, shelf->viewport()->mapToGlobal(at));
        QApplication::sendEvent(shelf->viewport(), &help);
        auto* tip = shownTip();
        ASSERT_NE(tip, nullptr);
        EXPECT_EQ(tip->text(), QString::fromStdString(name));
        EXPECT_EQ(tip->textFormat(), Qt::PlainText);
        QToolTip::hideText();
    }

    // The application as main() builds it: the inspector scrolled down on one VM shows the next VM
    // chosen from its top, with its name and state.
    TEST(AppSessionInspector, ANewSelectionStartsAtTheTop)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto first = makeBundle("First", qm::GuestOS::linux);
        auto second = makeBundle("Second", qm::GuestOS::linux);
        AppDelegate delegate;
        AppSession session(delegate, true);
        ASSERT_TRUE(SessionTesting::showsLibraryOf(session, 2));
        auto& model = session.model();
        auto* library = delegate.libraryWindow();
        // Short enough that the details scroll.
        library->resize(1000, 480);
        auto* inspector = library->inspector();
        model.setSelection(SessionTesting::itemAt(model, first.url())->id());
        ASSERT_TRUE(
            tarnwell::runEventsUntil([&] { return inspector->item() && inspector->item()->name() == "First"; }, 5s));
        QScrollBar* bar = nullptr;
        for (auto* scroll : inspector->findChildren<QScrollArea*>())
            if (scroll->isVisible() && scroll->verticalScrollBar()->maximum() > 0)
                bar = scroll->verticalScrollBar();
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] {
                for (auto* scroll : inspector->findChildren<QScrollArea*>())
                    if (scroll->isVisible() && scroll->verticalScrollBar()->maximum() > 0)
                        bar = scroll->verticalScrollBar();
                return bar != nullptr;
            },
            5s))
            << "the details fit, so nothing scrolls";
        bar->setValue(bar->maximum());
        ASSERT_GT(bar->value(), 0);
        model.setSelection(SessionTesting::itemAt(model, second.url())->id());
        ASSERT_TRUE(
            tarnwell::runEventsUntil([&] { return inspector->item() && inspector->item()->name() == "Second"; }, 5s));
        QCoreApplication::processEvents();
        EXPECT_EQ(bar->value(), 0);
    }

    // A search typed in the library window that leaves the selected VM out leaves the inspector
    // with nothing selected, not showing the VM the shelf no longer shows.
    TEST(AppSessionInspector, ASearchThatLeavesTheSelectedVMOutLeavesNothingSelected)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        SessionTesting::useGrabAppearance();
        auto debian = makeBundle("Debian Desk", qm::GuestOS::linux);
        auto build = makeBundle("Build Box", qm::GuestOS::linux);
        SessionTesting::RunningSession running;
        auto& model = running.model();
        auto selected = running.waitForItem(build.url());
        ASSERT_TRUE(selected && running.waitForItem(debian.url()));
        auto* library = running.delegate.libraryWindow();
        auto* inspector = library->inspector();
        model.setSelection(selected->id());
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return inspector->item() == selected; }, 5s));

        auto* search = library->searchField();
        search->setFocus();
        QTest::keyClicks(search, QStringLiteral("debian"));
        EXPECT_TRUE(tarnwell::runEventsUntil(
            [&] {
                return !model.selection() && !inspector->item()
                    && inspector->shownTexts().contains(QStringLiteral("No Selection"));
            },
            5s))
            << inspector->shownTexts().join(" | ").toStdString();
        EXPECT_EQ(search->text(), QStringLiteral("debian"));
        SessionTesting::keepGrab(*library, QStringLiteral("inspector-after-search"));
    }

    // A disc with a long file name: at the widths a library window is commonly given, every row
    // and warning of the inspector stays inside its column; the name is cut in the middle with
    // the whole of it in the tooltip, and the warnings wrap. The disc's name starts where the other
    // values do and stands on its row label's baseline.
    TEST(AppSessionInspector, ALongDiscNameKeepsTheInspectorInItsColumn)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        const std::string name = "debian-13.2.0-amd64-DVD-1-with-nonfree-firmware-and-the-desktop-tasks.iso";
        auto disc = folder.path() / name;
        std::ofstream(disc) << std::string(2048, 'd');
        qm::VMSpec spec { "Long Disc", qm::GuestOS::linux, qm::CPUArch::x86_64, 1, 1024, 16 };
        qm::VMConfig config(qm::UUID::random(), spec, qm::DisplaySettings { 1024, 768, 100 });
        config.installerMedia = qm::AttachedMedia { disc.string(), true };
        auto bundle = qm::VMBundle::create(config, SessionTesting::libraryFolder() / "Long Disc.quillmoor");

        AppDelegate delegate;
        AppSession session(delegate, true);
        delegate.launch();
        ASSERT_TRUE(SessionTesting::showsLibraryOf(session, 1));
        auto& model = session.model();
        auto* library = delegate.libraryWindow();
        auto* inspector = library->inspector();
        model.setSelection(SessionTesting::itemAt(model, bundle.url())->id());
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return buttonNamed(inspector, QStringLiteral("discMenu")); }, 5s));
        auto* scroll = inspector->findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        const auto full = QString::fromStdString(name);
        auto* viewport = scroll->viewport();
        auto* content = scroll->widget();
        // What is checked below, in one: every row inside the column, the name cut to its room and
        // the disc's words where the other values start.
        auto laidOut = [&] {
            if (content->width() > viewport->width())
                return false;
            for (auto* child : content->findChildren<QWidget*>())
                if (child->isVisibleTo(content) && child->width() > 0
                    && child->mapTo(viewport, QPoint(child->width(), 0)).x() > viewport->width())
                    return false;
            auto* button = qobject_cast<QToolButton*>(buttonNamed(inspector, QStringLiteral("discMenu")));
            auto* memory = factValue(labelNamed(inspector, QStringLiteral("Memory")));
            if (!button || !memory || !labelNamed(inspector, QStringLiteral("CD/DVD")) || button->text() == full
                || !button->text().contains(QChar(0x2026)))
                return false;
            auto valueLeft = memory->mapTo(inspector, memory->contentsRect().topLeft()).x();
            return std::abs(inspector->discTextRect().left() - valueLeft) <= 1;
        };
        for (int width : { 1100, 1400 }) {
            library->resize(width, 900);
            // The new width's layout first, then the rows it places.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            EXPECT_TRUE(tarnwell::runEventsUntil(laidOut, 10s))
                << width << " wide: " << inspector->shownTexts().join(" | ").toStdString();
            EXPECT_LE(content->width(), viewport->width()) << width << " wide";
            for (auto* child : content->findChildren<QWidget*>()) {
                if (!child->isVisibleTo(content) || child->width() == 0)
                    continue;
                auto right = child->mapTo(viewport, QPoint(child->width(), 0)).x();
                EXPECT_LE(right, viewport->width()) << width << " wide: " << child->metaObject()->className() << " "
                                                    << child->objectName().toStdString();
            }
            auto* button = qobject_cast<QToolButton*>(buttonNamed(inspector, QStringLiteral("discMenu")));
            ASSERT_TRUE(button);
            EXPECT_NE(button->text(), full) << width << " wide";
            EXPECT_TRUE(button->text().contains(QChar(0x2026))) << button->text().toStdString();
            EXPECT_TRUE(button->text().endsWith(QStringLiteral(".iso"))) << button->text().toStdString();
            EXPECT_EQ(button->toolTip(), QString::fromStdString(disc.string()));
            EXPECT_EQ(button->accessibleDescription(), full);
            auto words = inspector->discTextRect();
            auto* memory = factValue(labelNamed(inspector, QStringLiteral("Memory")));
            auto* discLabel = labelNamed(inspector, QStringLiteral("CD/DVD"));
            ASSERT_TRUE(memory && discLabel);
            auto valueLeft = memory->mapTo(inspector, memory->contentsRect().topLeft()).x();
            EXPECT_NEAR(words.left(), valueLeft, 1) << width << " wide";
            // Label and button both draw the same face from their tops.
            EXPECT_EQ(QFontInfo(button->font()).pixelSize(), QFontInfo(discLabel->font()).pixelSize());
            auto labelTop = discLabel->mapTo(inspector, discLabel->contentsRect().topLeft()).y();
            EXPECT_NEAR(words.top(), labelTop, 1) << width << " wide";
            // Without a usable /dev/kvm its warning is among the rows checked above.
            if (auto problem = qm::KVMProbe::accessProblem()) {
                EXPECT_TRUE(labelNamed(inspector, QString::fromStdString(*problem)))
                    << inspector->shownTexts().join(" | ").toStdString();
            }
        }
        // Reached by keyboard, the button shows the kit's ring, whole: its cell leaves the room.
        library->activateWindow();
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return library->isActiveWindow(); }, 5s));
        auto* button = buttonNamed(inspector, QStringLiteral("discMenu"));
        for (int i = 0; i < 100 && QApplication::focusWidget() != button; ++i) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : library, Qt::Key_Tab);
            QCoreApplication::processEvents();
        }
        ASSERT_EQ(QApplication::focusWidget(), button);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return tarnwell::focusRingAround(button); }, 2s));
        auto* ring = tarnwell::focusRingAround(button);
        EXPECT_TRUE(ring->parentWidget()->rect().contains(ring->geometry()))
            << ring->geometry().x() << "," << ring->geometry().y() << " in " << ring->parentWidget()->width();
    }

    // The application as main() builds it, with a framework VM in QEMU: while the VM starts, runs
    // and stops, the inspector's facts keep their rows, so a keyboard focus on the disc button and a
    // selection in a value stay where the person put them.
    TEST(RealQEMUAppSessionInspector, AFocusAndASelectionInTheFactsOutliveTheVMsStateChanges)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto bundle = SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());
        registerEngines();
        AppDelegate delegate;
        AppSession session(delegate, true);
        delegate.launch();
        ASSERT_TRUE(SessionTesting::showsLibraryOf(session, 1));
        auto& model = session.model();
        auto item = SessionTesting::itemAt(model, bundle);
        ASSERT_TRUE(item);
        model.setSelection(item->id());
        auto* library = delegate.libraryWindow();
        auto* inspector = library->inspector();
        QAbstractButton* disc = nullptr;
        QLabel* memory = nullptr;
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] {
                disc = buttonNamed(inspector, QStringLiteral("discMenu"));
                memory = factValue(labelNamed(inspector, QStringLiteral("Memory")));
                return inspector->item() == item && disc && memory;
            },
            5s));
        library->activateWindow();
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return library->isActiveWindow(); }, 5s));
        disc->setFocus(Qt::TabFocusReason);
        memory->setSelection(0, 3);
        ASSERT_EQ(library->focusWidget(), disc);
        const auto selected = memory->selectedText();
        ASSERT_EQ(selected.size(), 3);
        // The window's own focus: the VM's window may take the keyboard while it shows.
        auto holds = [&](const char* when) {
            EXPECT_EQ(library->focusWidget(), disc) << when;
            EXPECT_EQ(memory->selectedText(), selected) << when;
            EXPECT_EQ(factValue(labelNamed(inspector, QStringLiteral("Memory"))), memory) << when;
        };

        ASSERT_TRUE(SessionTesting::startsAndRuns(model, item, 120s));
        EXPECT_TRUE(tarnwell::runEventsUntil(
            [&] { return inspector->shownTexts().contains(QStringLiteral("(Running)")); }, 10s))
            << inspector->shownTexts().join(" | ").toStdString();
        holds("running");
        model.perform(qm::VMAction::forceStop, item);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return item->runner()->state() == qm::VMState::stopped; }, 60s));
        EXPECT_TRUE(tarnwell::runEventsUntil(
            [&] { return !inspector->shownTexts().contains(QStringLiteral("(Running)")); }, 10s));
        holds("stopped");
    }

    // A Windows VM's stopped page offers to take Setup's discs out; the eject drops them from the
    // engine's settings, deletes the answer file, and the button goes.
    TEST(AppSessionStoppedPage, EjectInstallerTakesOutWindowsSetupDiscs)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        qm::VMSpec spec { "Panes", qm::GuestOS::windows, qm::CPUArch::x86_64, 2, 4096, 64 };
        qm::VMConfig config(qm::UUID::random(), spec, qm::DisplaySettings { 1024, 768, 100 });
        qm::VMRunEngines::store(qm::VMRunEngine::qemu, config);
        auto bundle = qm::VMBundle::create(config, SessionTesting::libraryFolder() / "Panes.quillmoor");
        auto installer = folder.path() / "Win11.iso";
        std::ofstream(installer) << "installer";
        std::ofstream(bundle.url() / "Unattend.iso") << "answers";
        auto settings = qm::QEMUVMFactory::linuxMachineConfig("Panes", std::nullopt, 2, 4096);
        settings.guest = qm::GuestOS::windows;
        settings.installMedia = installer.string();
        settings.unattendMedia = "Unattend.iso";
        settings.save(bundle.url());

        AppDelegate delegate;
        AppSession session(delegate, true);
        session.showLibrary();
        auto& model = session.model();
        ASSERT_TRUE(
            tarnwell::runEventsUntil([&] { return model.ready.isDone() && model.itemList().size() == 1; }, 30s));
        auto item = model.itemList().front();
        auto* window = SessionTesting::shownWindow(model, item);
        ASSERT_NE(window, nullptr);
        auto* content = window->content();
        EXPECT_TRUE(buttonNamed(content, QStringLiteral("start")));
        EXPECT_TRUE(content->findChild<QWidget*>(QStringLiteral("osGlyph")));
        auto* eject = buttonNamed(content, QStringLiteral("ejectSetupDiscs"));
        ASSERT_TRUE(eject);
        EXPECT_EQ(eject->text(), QStringLiteral("Eject Installer"));
        EXPECT_TRUE(eject->toolTip().contains(QStringLiteral("answer file")));
        eject->click();
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return !qm::WindowsInstaller::isAttached(*item); }, 5s));
        EXPECT_FALSE(fs::exists(bundle.url() / "Unattend.iso")) << "the answer file holds the password";
        EXPECT_TRUE(fs::exists(installer)) << "the installer image is the person's own file";
        EXPECT_TRUE(tarnwell::runEventsUntil(
            [&] { return !buttonNamed(window->content(), QStringLiteral("ejectSetupDiscs")); }, 5s));
        model.windows().close(item, true);
    }

}
}
