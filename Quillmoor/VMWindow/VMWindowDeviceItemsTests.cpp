/*
 * Checks a VM window's device entries, its sharing popover, its throw-away chrome and its activity
 * panel against in-memory preferences and a host that records prompts. Most tests build a real
 * VMWindowController around a sample VM and read the widgets it made; the placement of the popover
 * is tested as plain arithmetic. Handlers are run by emitting the menu's signal, triggering
 * actions or sending clicks and keys. Where a result comes through animation, layout or window
 * events, the test runs the event loop until a condition holds or time is up.
 */
#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Samples/ConsoleSamples.h"
#include "Quillmoor/Samples/VMWindowSamples.h"
#include "Quillmoor/VMSettings/SharedFoldersEditor.h"
#include "Quillmoor/VMWindow/CaptureService.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "Quillmoor/VMWindow/SharingPopover.h"
#include "Quillmoor/VMWindow/VMWindowChromeViews.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "Quillmoor/VMWindow/VMWindowDeviceItems.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/Runtime/VMActivity.h"
#include "QuillmoorKit/Runtime/VMItem.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Theme/AccessibilityPrefs.h"
#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Widgets/SoftMotion.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    // Copies the sample's configuration, edits the copy and puts it back through update(), since
    // the item's own one isn't changed in place. The shared folders are called /srv/0, /srv/1 and
    // so on, each with an id of its own. With `engine` set the configuration is stored as a QEMU
    // one, which takes the CD/DVD entry away.
    std::shared_ptr<qm::VMItem> itemWith(qm::GuestOS guest, size_t folders, bool engine = false)
    {
        auto item = sampleVMItem(QStringLiteral("Devices"));
        auto config = *item->config();
        config.spec.guest = guest;
        for (size_t k = 0; k < folders; ++k)
            config.sharedFolders.push_back({ qm::UUID::random(), "/srv/" + std::to_string(k), false, std::nullopt });
        if (engine)
            qm::VMRunEngines::store(qm::VMRunEngine::qemu, config);
        item->update(qm::LibraryEntry { item->bundle(), config, std::nullopt });
        return item;
    }

    // Turns a menu into a list that can be compared in one go, order included. A plain separator
    // becomes "-", while a section, which is a separator with a title, keeps its text.
    QStringList entryTitles(QMenu* menu)
    {
        QStringList list;
        for (auto* action : menu->actions())
            list << (action->isSeparator() && action->text().isEmpty() ? QStringLiteral("-") : action->text());
        return list;
    }

    TEST(VMWindowDeviceItems, EntriesFollowTheEngineTheRunAndTheGuest)
    {
        tarnwell::testApplication();
        qm::MemoryPreferences preferences;
        FixedWindowHost host;
        // One row per VM: what it is made from, and the Sharing tooltip it should give. `engine`
        // doubles as the expectation that the CD/DVD button is missing.
        struct Case {
            qm::GuestOS guest;
            size_t folders;
            bool engine;
            QString sharing;
        };
        // The rows cover no folder, one folder and several, because the tooltip leaves the count
        // out, writes "1 folder" or uses the plural.
        const Case cases[] = {
            { qm::GuestOS::linux, 2, false, QStringLiteral("Network, Clipboard and Shared Folders · 2 folders") },
            { qm::GuestOS::windows, 0, true, QStringLiteral("Shared Folders") },
            { qm::GuestOS::windows, 1, true, QStringLiteral("Shared Folders · 1 folder") },
            { qm::GuestOS::other, 0, false, QStringLiteral("Network and Shared Folders") },
        };
        for (auto& c : cases) {
            auto item = itemWith(c.guest, c.folders, c.engine);
            VMWindowController window(item, host, preferences);
            auto* items = window.deviceItems();
            // Stops the test here if it fails, as the lines below would follow a null pointer.
            ASSERT_NE(items, nullptr);
            EXPECT_EQ(items->sharing()->toolTip(), c.sharing);
            // The engine changes discs itself: its VMs have no CD/DVD entry.
            EXPECT_EQ(items->installer() == nullptr, c.engine);
            EXPECT_FALSE(items->capture()->isEnabled()) << "nothing to capture while stopped";
            EXPECT_EQ(items->capture()->toolTip(), QStringLiteral("Take Screenshot (Ctrl+Alt+S)"));
        }

        // A Linux VM without the QEMU engine, so the CD/DVD button and its menu exist for the rest
        // of the test.
        auto item = itemWith(qm::GuestOS::linux, 0);
        VMWindowController window(item, host, preferences);
        auto* installer = window.deviceItems()->installer();
        EXPECT_EQ(installer->toolTip(), QStringLiteral("CD/DVD · Empty"));
        auto* media = installer->menu();
        // Sends the signal that opening the menu would send, which rebuilds it without showing a
        // popup.
        Q_EMIT media->aboutToShow();
        EXPECT_EQ(entryTitles(media), (QStringList { "Empty", "-", "Choose ISO…", "-", "Eject" }));
        // Eject is the last entry and stays in the menu when the drive is empty, but disabled.
        EXPECT_FALSE(media->actions().last()->isEnabled());

        // Inserting into a VM whose package can't be written shows why and keeps the drive empty.
        static_cast<RemovableMediaMenu*>(media)->insert(QStringLiteral("/srv/discs/debian.iso"));
        // The failure has to reach the host's prompter exactly once. It is asserted because the
        // next line reads the first problem.
        ASSERT_EQ(host.prompts.problems.size(), 1u);
        EXPECT_EQ(host.prompts.problems[0].problem.title(), "Couldn't Change the Disc");
        // A failed change must not leave the disc in the configuration.
        EXPECT_FALSE(item->config()->installerMedia);

        // Screenshots go to the desktop's pictures folder and recordings to its videos folder,
        // until a person chooses one folder for both.
        QMenu capture;
        // Filled by a direct call into a menu of the test's own; the method works on whatever menu
        // it is given.
        window.deviceItems()->fillCaptureMenu(&capture);
        auto saveTo = QStringLiteral("Save To “%1” and “%2”…")
                          .arg(QString::fromStdString(qm::AppFolders::pictures().filename().string()),
                              QString::fromStdString(qm::AppFolders::videos().filename().string()));
        // Start Recording is expected because nothing is being recorded; during a recording a Stop
        // entry with the time would stand in its place.
        EXPECT_EQ(
            entryTitles(&capture), (QStringList { "Take Screenshot", "Start Recording", "-", "Record Sound", saveTo }));
        EXPECT_EQ(CaptureService::captureFolder(preferences, qm::CaptureKind::screenshot), qm::AppFolders::pictures());
        EXPECT_EQ(CaptureService::captureFolder(preferences, qm::CaptureKind::recording), qm::AppFolders::videos());
        {
            qm::TemporaryFolder chosen;
            // Separate preferences, so that the chosen folder doesn't change what the window's own
            // menu shows further down.
            qm::MemoryPreferences picked;
            picked.setValue(CaptureService::folderKey, (chosen.path()).string());
            // One stored folder serves both kinds of capture, and the title then holds a single
            // name.
            EXPECT_EQ(CaptureService::captureFolder(picked, qm::CaptureKind::recording), chosen.path());
            EXPECT_EQ(CaptureService::captureFolderTitle(picked), chosen.path().filename().string());
        }
        // Index 3 is Record Sound, since the separator counts as an entry. It starts ticked
        // although nothing has been stored yet, so sound is on by default.
        EXPECT_TRUE(capture.actions()[3]->isChecked());
        capture.actions()[3]->trigger();
        // Filling again deletes the old actions and makes new ones, so the tick read next comes
        // from the preferences and not from the action that was triggered. The action is fetched
        // from the menu anew for the same reason.
        window.deviceItems()->fillCaptureMenu(&capture);
        EXPECT_FALSE(capture.actions()[3]->isChecked()) << "Record Sound follows the stored value";

        QMenu usb;
        // The name lookup has nothing to answer here. The expectation rests on the shared monitor
        // having no devices in the test process.
        fillUSBMenu(&usb, item, [](const qm::UUID&) { return std::nullopt; });
        EXPECT_EQ(entryTitles(&usb), QStringList { "No USB Devices" });
        EXPECT_FALSE(usb.actions()[0]->isEnabled());
    }

    // Collects labels at any depth, because findChildren() searches the whole tree below the
    // widget.
    QStringList labelTexts(QWidget* widget)
    {
        QStringList texts;
        for (auto* label : widget->findChildren<QLabel*>())
            texts << label->text();
        return texts;
    }

    // The popover's rows follow the engine and the guest; its switches write the package's
    // configuration; the settings' folder views take the folders' place once they are given.
    TEST(VMWindowDeviceItems, TheSharingPopoverHoldsTheRowsOfItsEngineAndGuest)
    {
        tarnwell::testApplication();
        qm::TemporaryFolder folder;
        // Makes a VM whose package is a real directory, so that a switch can write its
        // configuration; the plain sample's package can't be written. Each call uses a new random
        // name, which keeps the cases apart. The configuration's id and the sample's runner are
        // carried over.
        auto writable = [&](qm::GuestOS guest, bool engine) {
            auto sample = itemWith(guest, 1, engine);
            auto config = *sample->config();
            auto bundle = folder.path() / (qm::UUID::random().text() + ".quillmoor");
            std::filesystem::create_directories(bundle);
            return qm::VMItem::make(
                config.id, qm::LibraryEntry { qm::VMBundle(bundle), config, std::nullopt }, sample->runner());
        };
        // Whether the network and clipboard rows should exist for a given guest and engine.
        struct Case {
            qm::GuestOS guest;
            bool engine;
            bool network;
            bool clipboard;
        };
        // Read together, the rows say that the network row goes away with the QEMU engine, and
        // that the clipboard row is there for Linux and macOS guests whichever engine the table
        // pairs them with.
        const Case cases[] = {
            { qm::GuestOS::linux, false, true, true },
            { qm::GuestOS::linux, true, false, true },
            { qm::GuestOS::macOS, false, true, true },
            { qm::GuestOS::other, false, true, false },
            { qm::GuestOS::windows, true, false, false },
        };
        for (auto& c : cases) {
            SharedFoldersPopoverContent content(writable(c.guest, c.engine));
            // Adds the guest's number and the engine to a failure message, since the checks below
            // look the same for every row.
            SCOPED_TRACE(::testing::Message() << int(c.guest) << (c.engine ? " engine" : ""));
            EXPECT_EQ(content.networkRow() != nullptr, c.network);
            EXPECT_EQ(content.clipboardRow() != nullptr, c.clipboard);
            EXPECT_TRUE(labelTexts(&content).contains(QStringLiteral("Shared Folders")));
            ASSERT_NE(content.editor(), nullptr);
            // One row in the editor, for the one folder that itemWith() was asked for.
            EXPECT_EQ(content.editor()->rows().size(), 1);
            EXPECT_EQ(content.width(), 360);
        }

        // Pulling the cable stores the choice and says so; plugging it back removes it again.
        auto item = writable(qm::GuestOS::linux, false);
        // The test keeps its own pointer to the VM, so it can see in the configuration what a
        // click in the popover changed.
        SharedFoldersPopoverContent content(item);
        auto* network = content.networkRow();
        // On means plugged in, while the configuration stores the opposite, networkDisconnected().
        // A click that turns the switch off therefore makes that value true.
        EXPECT_TRUE(network->toggle()->isChecked());
        EXPECT_EQ(network->detail()->text(), QString::fromStdString(item->config()->networkSummary()));
        network->toggle()->click();
        EXPECT_TRUE(item->config()->networkDisconnected());
        EXPECT_EQ(network->detail()->text(), QStringLiteral("Unplugged. The VM keeps running."));
        // Reads the file back from disk, which shows that the choice was written to the package
        // and not just kept in memory.
        auto stored = qm::VMConfig::decode(qm::FileIO::read(item->bundle().url() / "Config.json")).config;
        EXPECT_TRUE(stored.networkDisconnected());
        network->toggle()->click();
        EXPECT_FALSE(item->config()->networkDisconnected());
        EXPECT_EQ(network->detail()->text(), QString::fromStdString(item->config()->networkSummary()));

        // Takes the starting value as it is instead of assuming one, then checks that the click
        // reverses it.
        bool sharing = item->config()->clipboardSharing;
        EXPECT_EQ(content.clipboardRow()->toggle()->isChecked(), sharing);
        content.clipboardRow()->toggle()->click();
        EXPECT_EQ(item->config()->clipboardSharing, !sharing);

        // The Sharing item opens the popover, and closes it when it is shown.
        qm::MemoryPreferences preferences;
        FixedWindowHost host;
        // Uses the same VM as the switches above, now behind a full window.
        VMWindowController window(item, host, preferences);
        window.show();
        auto* items = window.deviceItems();
        items->toggleSharingPopover();
        ASSERT_NE(items->sharingPopover(), nullptr);
        EXPECT_TRUE(items->sharingPopover()->isVisible());
        items->toggleSharingPopover();
        // Both outcomes count as closed: the popover is hidden at once but deleted later, so the
        // pointer may or may not be null here.
        EXPECT_TRUE(!items->sharingPopover() || !items->sharingPopover()->isVisible());
    }

    // Escape closes the popover the way a click outside does, and the next click on Sharing opens it.
    TEST(VMWindowDeviceItems, SharingOpensAgainOnTheFirstClickAfterEscape)
    {
        tarnwell::testApplication();
        qm::MemoryPreferences preferences;
        FixedWindowHost host;
        VMWindowController window(itemWith(qm::GuestOS::linux, 1), host, preferences);
        window.show();
        // Clicks sent through the native window need it to be on the screen first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        auto* items = window.deviceItems();
        auto* button = items->sharing();
        // The second round is the point of the test: it clicks again after Escape has closed the
        // first popover, and that one click must open a new one.
        for (int round = 0; round < 2; ++round) {
            // Through the window, where Qt decides what a click does while a popup is up or just gone.
            QTest::mouseClick(
                window.windowHandle(), Qt::LeftButton, {}, button->mapTo(&window, button->rect().center()));
            // Polls instead of checking at once, because the click travels through window events.
            ASSERT_TRUE(QTest::qWaitFor([&] {
                return items->sharingPopover() && items->sharingPopover()->isVisible();
            })) << "round "
                << round;
            // Asks Qt which popup is active, so the key goes to the one that would get it from a
            // real keyboard.
            auto* popup = QApplication::activePopupWidget();
            ASSERT_NE(popup, nullptr);
            // Escape goes to the focused widget inside the popover when there is one, as typing
            // would, and otherwise to the popover itself.
            QTest::keyClick(popup->focusWidget() ? popup->focusWidget() : popup, Qt::Key_Escape);
            // Waits for the close, so that the next round doesn't click while the popover is still
            // up.
            ASSERT_TRUE(QTest::qWaitFor([&] {
                return !items->sharingPopover() || !items->sharingPopover()->isVisible();
            })) << "round "
                << round;
        }
    }

    // The popover stays on the screen whichever edge its button is near.
    TEST(VMWindowDeviceItems, TheSharingPopoverStaysOnTheScreen)
    {
        // Neither a window nor an application is needed, as popoverFrame() works from its
        // arguments alone. The edges are at 1600 and 1000, though QRect's right() and bottom()
        // give 1599 and 999.
        const QRect screen(0, 0, 1600, 1000);
        const QSize size(360, 300);
        struct Case {
            const char* where;
            QRect button;
            QPoint at;
        };
        // At the right edge the centre is 1575, so the popover would start at 1395; it is held at
        // 1600 - 8 - 360 = 1232. At the left edge 19 - 180 = -161 is raised to 8. For the low
        // button the popover would start at 928 and end at 1228, beyond 1000, so it goes above, at
        // 900 - 300 = 600.
        const Case cases[] = {
            { "middle", { 780, 40, 32, 28 }, { 615, 68 } },
            { "right edge", { 1560, 40, 32, 28 }, { 1600 - 8 - 360, 68 } },
            { "left edge", { 4, 40, 32, 28 }, { 8, 68 } },
            { "no room below", { 780, 900, 32, 28 }, { 615, 600 } },
        };
        // The name of the place is added to a failure, as the rectangles alone don't tell which
        // edge went wrong.
        for (const auto& test : cases)
            EXPECT_EQ(VMWindowDeviceItems::popoverFrame(test.button, size, screen), QRect(test.at, size)) << test.where;
        // On a second screen to the right of the first.
        EXPECT_EQ(VMWindowDeviceItems::popoverFrame({ 3180, 40, 32, 28 }, size, { 1600, 0, 1600, 1000 }).right(),
            3200 - 1 - 8);
    }

    TEST(VMWindowDeviceItems, AThrowAwayRunHasAnOrangeBorderABadgeAndNoSnapshots)
    {
        tarnwell::testApplication();
        qm::MemoryPreferences preferences;
        FixedWindowHost host;
        // Set before the window is made, because the badge and the hidden snapshot entry are
        // decided in the constructor and aren't looked at again by refresh().
        host.disposable = true;
        VMWindowController window(sampleVMItem(QStringLiteral("Scratch")), host, preferences);
        auto* border = window.deviceItems()->border();
        ASSERT_NE(border, nullptr);
        // The colour is an optional, and comparing it with a plain colour also fails when none is
        // set.
        EXPECT_EQ(border->color(), QColor(0xFF, 0x9F, 0x0A));
        EXPECT_NE(window.findChild<DisposableBadge*>(), nullptr);
        for (auto* action : window.findChild<QToolBar*>()->actions())
            if (action->objectName() == QLatin1String("snapshot")) {
                // The entry is hidden and not removed, so it is still found among the bar's
                // actions.
                EXPECT_FALSE(action->isVisible());
            }

        // Changes the same host for a second window. The first one keeps the badge it was built
        // with.
        host.disposable = false;
        VMWindowController plain(sampleVMItem(QStringLiteral("Plain")), host, preferences);
        // An ordinary VM has the border object too, but without a colour, so nothing is tinted.
        EXPECT_FALSE(plain.deviceItems()->border()->color());
        EXPECT_EQ(plain.findChild<DisposableBadge*>(), nullptr);
    }

    // A VM's window over an activity registry of its own.
    class ActivityPanel : public ::testing::Test {
    protected:
        // Returns a value only so that it can initialise a member. That makes it run at a fixed
        // point: after the host and the registry exist, and before the window is built.
        bool watchActivity()
        {
            tarnwell::testApplication();
            host.activityRegistry = &activity;
            return true;
        }
        // Members are made in the order they are declared and destroyed in reverse. The queue
        // comes before the registry that uses it, and the window comes last, so it is destroyed
        // while the host, the registry and the preferences still exist.
        qm::MemoryPreferences preferences;
        qm::MainQueue queue;
        qm::VMActivity activity { queue };
        FixedWindowHost host;
        // Before the window, which makes its panel only over a registry.
        bool watching = watchActivity();
        std::shared_ptr<qm::VMItem> item = sampleVMItem(QStringLiteral("Work Desktop"));
        VMWindowController window { item, host, preferences };
    };

    // The panel fades in with the operation and out after it, updates in place as the operation
    // moves (its bar easing to each new value), and cancels it; under reduce motion every change
    // is at once.
    TEST_F(ActivityPanel, FollowsTheOperationAndCancelsIt)
    {
        using namespace std::chrono_literals;
        // The window is never shown in this test, so isVisibleTo(&window) is used: it tells
        // whether the panel would be visible if the window were.
        auto* hud = window.deviceItems()->activityHUD();
        ASSERT_NE(hud, nullptr);
        EXPECT_FALSE(hud->isVisibleTo(&window));
        // Reads the opacity from the effect on the panel's holder, which is where the fade can be
        // seen.
        auto opacity = [hud] { return qobject_cast<tarnwell::SoftMotionEffect*>(hud->graphicsEffect())->opacity(); };

        // The same steps run with motion and without it. What differs is whether a change can be
        // caught halfway.
        for (bool reduce : { false, true }) {
            SCOPED_TRACE(reduce ? "reduce motion" : "motion");
            // Copies the current settings and changes one of them, so the others stay as they are.
            auto prefs = tarnwell::AccessibilityPrefs::current();
            prefs.reduceMotion = reduce;
            tarnwell::AccessibilityPrefs::setCurrent(prefs);
            // The last argument makes the operation cancellable; the returned flag is how it
            // learns of a cancel.
            auto flag = activity.begin(item->id(), "Cloning…", true);
            ASSERT_TRUE(flag);
            EXPECT_TRUE(hud->isVisibleTo(&window));
            EXPECT_TRUE(hud->isShowing());
            if (reduce) {
                EXPECT_EQ(opacity(), 1);
            } else {
                // Right after the start the fade is running and the opacity is still below 1. With
                // reduced motion it is 1 at once.
                EXPECT_EQ(hud->fade().state(), QAbstractAnimation::Running);
                EXPECT_EQ(hud->fade().duration(), ActivityHUD::changeMs);
                EXPECT_LT(opacity(), 1);
            }
            auto* panel = hud->panel();
            ASSERT_NE(panel, nullptr);
            EXPECT_NE(panel->findChild<tarnwell::SoftAppear*>(), nullptr) << "the panel plays the kit's appear";
            auto* bar = panel->findChild<QProgressBar*>();
            ASSERT_NE(bar, nullptr);
            EXPECT_FALSE(bar->isVisibleTo(hud)) << "a spinner while the progress isn't known";
            // The bar counts in thousandths: 0.25 is 250. Its first value is set directly, with no
            // easing up from zero.
            activity.update(item->id(), std::nullopt, 0.25);
            EXPECT_TRUE(bar->isVisibleTo(hud));
            EXPECT_EQ(bar->value(), 250) << "a bar that just came starts where the operation is";
            // From a bar that is already showing, the value eases, so just after this call it is
            // still short of 500 unless motion is reduced.
            activity.update(item->id(), std::nullopt, 0.5);
            EXPECT_EQ(hud->panel(), panel) << "a change updates the panel in place";
            if (!reduce) {
                EXPECT_LT(bar->value(), 500);
            }
            // Lets the animation run for up to two seconds until the bar arrives at 0.5.
            ASSERT_TRUE(tarnwell::runEventsUntil([&] { return bar->value() == 500; }, 2s));
            auto* cancel = panel->findChild<QAbstractButton*>(QStringLiteral("activityCancel"));
            ASSERT_NE(cancel, nullptr);
            // Cancelling just raises the flag. The panel stays until the operation itself ends,
            // which the test does by hand below.
            cancel->click();
            EXPECT_TRUE(flag->isCancelled());
            EXPECT_TRUE(hud->isVisibleTo(&window)) << "until the operation ends";
            activity.end(item->id());
            // isShowing() turns false as soon as the operation ends, while the widget stays
            // visible until the fade is over. With reduced motion both happen together.
            EXPECT_FALSE(hud->isShowing());
            EXPECT_EQ(hud->isVisibleTo(&window), !reduce) << "it fades out";
            ASSERT_TRUE(tarnwell::runEventsUntil([&] { return !hud->isVisibleTo(&window); }, 2s));
            // After the fade the panel is gone and not kept for the next operation.
            EXPECT_EQ(hud->panel(), nullptr);

            // This operation can't be cancelled, so its Cancel button has to be missing or hidden;
            // the check below accepts either.
            auto other = activity.begin(item->id(), "Restoring…", false);
            ASSERT_NE(hud->panel(), nullptr);
            EXPECT_NE(hud->panel(), panel) << "a new operation gets a panel of its own";
            auto* noCancel = hud->panel()->findChild<QAbstractButton*>(QStringLiteral("activityCancel"));
            EXPECT_FALSE(noCancel && noCancel->isVisibleTo(hud));
            activity.end(item->id());
            // Waits for the panel to go, so that the second pass starts from a hidden one as the
            // first did.
            ASSERT_TRUE(tarnwell::runEventsUntil([&] { return !hud->isVisibleTo(&window); }, 2s));
        }
        // The setting belongs to the whole process, so it is put back for the tests that follow.
        auto prefs = tarnwell::AccessibilityPrefs::current();
        prefs.reduceMotion = false;
        tarnwell::AccessibilityPrefs::setCurrent(prefs);
    }

    // Over a stopped VM the panel leaves the page's name and start button readable, below them;
    // short of room it keeps to the window's foot, still clear of the name.
    TEST_F(ActivityPanel, KeepsTheStoppedPageReadable)
    {
        using namespace std::chrono_literals;
        window.resize(960, 640);
        // Here the window is really shown, because the test compares positions and these are
        // settled by layout.
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The VM stays stopped, so its page with the name and Start is what lies under the panel.
        auto flag = activity.begin(item->id(), "Cloning “Work Desktop”…", true);
        auto* hud = window.deviceItems()->activityHUD();
        auto* name = window.findChild<QLabel*>(QStringLiteral("vmName"));
        auto* start = window.findChild<QAbstractButton*>(QStringLiteral("start"));
        ASSERT_TRUE(hud && name && start);
        // Maps a widget's rectangle to the coordinates of the window, so that widgets with
        // different parents can be compared.
        auto inWindow
            = [hud](QWidget* widget) { return QRect(widget->mapTo(hud->window(), QPoint()), widget->size()); };
        // Written as a function because it is asked repeatedly while the layout settles, and the
        // panel's place has to be read anew each time.
        auto clear = [&] {
            QRect panel = inWindow(hud->panel());
            return !panel.intersects(inWindow(name)) && !panel.intersects(inWindow(start));
        };
        EXPECT_TRUE(tarnwell::runEventsUntil(clear, 2s)) << "the panel clears the name and Start";
        // Not overlapping would also be true above or beside the button; this asks for the panel
        // to start below it.
        EXPECT_GT(inWindow(hud->panel()).top(), inWindow(start).bottom());

        // At 340 high there is less room under Start. The panel's bottom must then stay more than
        // 8 pixels above the bottom of its holder.
        window.resize(960, 340);
        EXPECT_TRUE(
            tarnwell::runEventsUntil([&] { return inWindow(hud->panel()).bottom() < inWindow(hud).bottom() - 8; }, 2s))
            << "it stays in the window";
        // In the short window just the name has to stay clear; Start isn't checked here.
        EXPECT_FALSE(inWindow(hud->panel()).intersects(inWindow(name)));
        activity.end(item->id());
    }

}
}
