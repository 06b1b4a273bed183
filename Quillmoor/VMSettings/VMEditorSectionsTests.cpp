/*
 * Drives the VM settings widgets the way a user would, with clicks, key presses, menu actions and
 * drops, then checks what they show and what they wrote. Most cases build a VM package in a
 * temporary folder, put one section on its item and read the configuration back from disk. Updates
 * may arrive through the event loop, so a case lets the loop run before it looks at rebuilt rows
 * or changed footers. Starting the VM midway shows which controls lock and which stay usable.
 */
#include "Platform/Core/Preferences.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Samples/VMWindowSamples.h"
#include "Quillmoor/VMSettings/DriveSheetDialog.h"
#include "Quillmoor/VMSettings/DrivesSection.h"
#include "Quillmoor/VMSettings/EditorWidgets.h"
#include "Quillmoor/VMSettings/NetworkCardsSection.h"
#include "Quillmoor/VMSettings/PortForwardsSection.h"
#include "Quillmoor/VMSettings/RecoveryBadge.h"
#include "Quillmoor/VMSettings/SharedFoldersEditor.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "Quillmoor/VMWindow/VMWindowDeviceItems.h"
#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/VMEditors/DriveSheetInput.h"
#include "QuillmoorKit/VMEditors/DrivesEditor.h"
#include "QuillmoorKit/VMEditors/PortForwardsEditor.h"
#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Widgets/SoftMotion.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;

    // Flattens a menu into its texts, with "-" for a separator, so one comparison covers the
    // wording, order and grouping of the entries.
    QStringList titles(QMenu* menu)
    {
        QStringList list;
        for (auto* action : menu->actions())
            list << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return list;
    }

    // Delivers the key straight to the widget and returns once it is handled, so neither keyboard
    // focus nor a pass of the event loop is needed. No release event follows.
    void press(QWidget* widget, int key)
    {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &down);
    }

    // Work handled in one pass may queue more for the next, so a single pass could stop halfway
    // through a chain of updates. The fixed count also keeps the wait bounded.
    void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // A VM package on disk and its item; its runner never finishes starting once started.
    struct DiskVM {
        // The application object comes first because Qt widgets can't be created without one. The
        // sample lends its configuration and runner, while the guest, disk size and engine are set
        // before the package is created, so the file on disk and the item start out equal.
        explicit DiskVM(qm::GuestOS guest = qm::GuestOS::linux, bool engine = false)
        {
            tarnwell::testApplication();
            auto sample = sampleVMItem(QStringLiteral("Alpha"));
            auto config = *sample->config();
            config.spec.guest = guest;
            config.spec.diskGB = 64;
            if (engine)
                qm::VMRunEngines::store(qm::VMRunEngine::qemu, config);
            bundle = qm::VMBundle::create(config, folder.path() / "Alpha.quillmoor");
            item = qm::VMItem::make(config.id, { bundle, config, std::nullopt }, sample->runner());
        }
        // Reads the package again on each call, so an expectation on it holds only if the editor
        // really saved, not if it merely changed the item in memory.
        qm::VMConfig stored() const { return bundle.readConfig(); }

        // Must stay above the bundle: members are built in declaration order and the bundle's
        // initializer uses this path. It is also destroyed last, after the item and bundle that
        // refer to it.
        qm::TemporaryFolder folder;
        // Only a starting value, since the constructor replaces it with the package it creates.
        qm::VMBundle bundle { folder.path() };
        std::shared_ptr<qm::VMItem> item;
    };

    TEST(DrivesSectionTest, RowsFooterAndLockingFollowTheVM)
    {
        DiskVM vm;
        FixedWindowHost host;
        qm::MemoryPreferences preferences;
        DrivesSection section(vm.item, host, preferences);
        EXPECT_EQ(section.startupDetail(), QStringLiteral("Startup disk · 64 GB · Virtio"));
        EXPECT_TRUE(section.rows().isEmpty());
        EXPECT_TRUE(section.footerText().isEmpty());
        EXPECT_EQ(titles(section.addDriveMenu()), (QStringList { "New Blank Disk…", "Existing Image…" }));

        auto* sheet = section.showSheet(qm::DriveSheet::blank);
        EXPECT_EQ(sheet->sizeField()->value(), 32);
        // A size of 1 becomes a file of 1,000,000,000 bytes, as checked below: the sizes are
        // decimal gigabytes, not 1024-based ones.
        sheet->sizeField()->setValue(1);
        sheet->primaryButton()->click();
        EXPECT_FALSE(section.sheet());
        ASSERT_EQ(vm.stored().drives().size(), 1u);
        auto bundleDrive = vm.stored().drives()[0];
        EXPECT_EQ(fs::file_size(vm.bundle.url() / "Drives" / bundleDrive.reference), 1'000'000'000u);

        // A physical disk starts out read-only, and its sheet can't be confirmed while the text
        // field is empty.
        sheet = section.showSheet(qm::DriveSheet::physical);
        EXPECT_TRUE(sheet->readOnlyToggle()->isChecked());
        EXPECT_FALSE(sheet->primaryButton()->isEnabled());
        // This text is abandoned with Escape. The network sheet opened next must start empty,
        // which shows that nothing carries over from a cancelled sheet.
        sheet->textField()->setText(QStringLiteral("nbd://server/export"));
        press(sheet, Qt::Key_Escape);
        EXPECT_FALSE(section.sheet());
        sheet = section.showSheet(qm::DriveSheet::network);
        EXPECT_TRUE(sheet->textField()->text().isEmpty());
        // The surrounding spaces must be gone from the row's title below, so the input is trimmed
        // before it becomes a drive.
        sheet->textField()->setText(QStringLiteral(" nbd://server/export "));
        sheet->readOnlyToggle()->setChecked(false);
        sheet->primaryButton()->click();
        settle();

        auto rows = section.rows();
        ASSERT_EQ(rows.size(), 2);
        EXPECT_EQ(rows[1]->titleText(), QStringLiteral("nbd://server/export"));
        EXPECT_EQ(rows[1]->detailText(), QStringLiteral("Virtio · Network"));
        // The first drive is a file inside the package, so it can be shown in Files and its
        // "Remove…" leads to a further step. The network drive has no file to show and its
        // "Remove" carries no ellipsis.
        EXPECT_EQ(titles(rows[0]->actionsMenu()),
            (QStringList { "Interface", "Read-Only", "-", "Show in Files", "-", "Remove…" }));
        EXPECT_EQ(titles(rows[1]->actionsMenu()), (QStringList { "Interface", "Read-Only", "-", "Remove" }));
        auto* interfaces = rows[1]->actionsMenu()->actions()[0]->menu();
        EXPECT_EQ(titles(interfaces), (QStringList { "Virtio", "USB Drive", "NVMe" }));
        interfaces->actions()[1]->trigger();
        settle();
        EXPECT_EQ(vm.stored().drives()[1].interface, qm::DriveInterface::usb);
        EXPECT_EQ(section.footerText(), QStringLiteral("VMs with USB drives can't be suspended."));

        // The runner stays in its starting state, so the locked footer and disabled buttons can't
        // change back before they are checked.
        startForever(vm.item);
        settle();
        EXPECT_EQ(section.footerText(), QStringLiteral("Shut down “Alpha” to change its drives."));
        EXPECT_FALSE(section.addDriveButton()->isEnabled());
        EXPECT_FALSE(section.addPhysicalButton()->isEnabled());
        for (auto* row : section.rows())
            EXPECT_FALSE(row->actionsButton()->isEnabled());
        // Nothing above, neither adding the drives nor changing the interface, may have put a
        // question to the user.
        EXPECT_TRUE(host.prompts.asked.empty());
    }

    TEST(DrivesSectionTest, MissingImagesShowTheirProblemInRed)
    {
        DiskVM vm;
        auto config = *vm.item->config();
        // The disc points at a path that doesn't exist and is saved before the section is built,
        // so the problem has to show on the first listing.
        config.setDrives({ qm::DriveConfig(qm::UUID::random(), qm::DriveKind::cdrom, qm::DriveSource::external,
            "/nowhere/disc.iso", true, qm::DriveInterface::usb) });
        vm.item->saveConfig(config);
        FixedWindowHost host;
        qm::MemoryPreferences preferences;
        DrivesSection section(vm.item, host, preferences);
        ASSERT_EQ(section.rows().size(), 1);
        EXPECT_EQ(section.rows()[0]->detailText(), QStringLiteral("Can't be found."));
        // Separators count as entries: 0 is Interface, 1 Read-Only, 2 the separator and 3 Show in
        // Files.
        auto entries = section.rows()[0]->actionsMenu()->actions();
        EXPECT_FALSE(entries[1]->isEnabled()) << "a disc is always read-only";
        EXPECT_FALSE(entries[3]->isEnabled()) << "nothing to show";
    }

    TEST(DriveSheetDialogTest, CaptionsAndTheDefaultButton)
    {
        tarnwell::testApplication();
        // The 120 is the free space in GB that the caption quotes. The physical sheet further down
        // gets none and starts with an empty caption.
        DriveSheetDialog blank(qm::DriveSheet::blank, 120, qm::defaultDriveChecks());
        blank.show();
        EXPECT_EQ(blank.caption(), QStringLiteral("Takes space only as the VM writes to it. 120 GB free."));
        // The field accepts a number beyond its range so that the caption can explain the limit.
        // The button is disabled meanwhile.
        blank.sizeField()->setValue(5000);
        EXPECT_EQ(blank.caption(), QStringLiteral("Choose a size from 1 to 4096 GB."));
        EXPECT_FALSE(blank.primaryButton()->isEnabled());
        // One step down from 5000 lands on 4096, not 4999, because stepping pulls the value back
        // into range.
        blank.sizeField()->stepDown();
        EXPECT_EQ(blank.sizeField()->value(), 4096) << "the arrows stay in range";
        EXPECT_TRUE(blank.primaryButton()->isEnabled());
        // Stays empty unless the sheet calls back, so the comparison with 4096 also proves that
        // Return pressed the default button.
        std::optional<int64_t> created;
        blank.create = [&](int64_t size) { created = size; };
        press(&blank, Qt::Key_Return);
        EXPECT_EQ(created, 4096);

        DriveSheetDialog physical(qm::DriveSheet::physical, std::nullopt, qm::defaultDriveChecks());
        physical.show();
        EXPECT_TRUE(physical.caption().isEmpty());
        // Spaces alone count as no input, but they do bring up the caption, which the untouched
        // field left empty.
        physical.textField()->setText(QStringLiteral("  "));
        EXPECT_EQ(physical.caption(), QStringLiteral("Enter a disk."));
        bool cancelled = false;
        // The sheet reports a cancel by calling back without a drive.
        physical.done = [&](std::optional<qm::DriveConfig> drive) { cancelled = !drive; };
        press(&physical, Qt::Key_Return);
        EXPECT_FALSE(cancelled) << "Return does nothing while the input is invalid";
        press(&physical, Qt::Key_Escape);
        EXPECT_TRUE(cancelled);
    }

    TEST(NetworkCardsSectionTest, CardsUpToFourAndTheCableWhileRunning)
    {
        DiskVM vm;
        FixedWindowHost host;
        NetworkCardsSection section(vm.item, host.prompter());
        NetworkModeRow mode(vm.item, host.prompter());
        // Asks whether the picker would appear if its row were shown, so the row itself can stay
        // off screen. The fixed text is what this VM displays instead.
        EXPECT_FALSE(mode.picker()->isVisibleTo(&mode));
        EXPECT_EQ(mode.value()->text(), QStringLiteral("Shared with this computer (NAT)"));
        EXPECT_EQ(section.footerText(), QStringLiteral("Each card gets its own MAC address and IP address."));
        for (int i = 0; i < 3; ++i) {
            section.addButton()->click();
            settle();
        }
        // The rows hold only the extra cards. The first card isn't among them, so three additions
        // reach the limit of four and the last row is "Card 4".
        ASSERT_EQ(section.cardRows().size(), 3);
        EXPECT_EQ(section.cardRows()[2]->objectName(), QStringLiteral("Card 4"));
        EXPECT_FALSE(section.addButton()->isEnabled());
        EXPECT_TRUE(section.footerText().isEmpty());
        startForever(vm.item);
        settle();
        EXPECT_EQ(section.footerText(), QStringLiteral("Shut down “Alpha” to add or remove cards."));
        auto* remove = section.cardRows()[0]->findChild<GlyphButton*>();
        ASSERT_TRUE(remove);
        EXPECT_FALSE(remove->isEnabled());
        // Adding and removing cards needs a shutdown, but the cable can be unplugged while the VM
        // runs, and the click is saved at once.
        EXPECT_TRUE(section.connectedToggle()->isEnabled());
        section.connectedToggle()->click();
        EXPECT_TRUE(vm.stored().networkDisconnected());
    }

    TEST(PortForwardsSectionTest, PresetsRowsAndTheEmptyText)
    {
        DiskVM vm(qm::GuestOS::windows, true);
        PortForwardsSection section(vm.item);
        EXPECT_EQ(section.cardCaption()->text(),
            QStringLiteral("One Windows has drivers for, until the VirtIO drivers are installed."));
        EXPECT_FALSE(section.driversToggle()->isHidden());
        EXPECT_TRUE(section.ruleRows().isEmpty());
        auto actions = section.addButton()->menu()->actions();
        EXPECT_EQ(titles(section.addButton()->menu()),
            (QStringList { "Remote Desktop (3389)", "SSH (22)", "-", "Other Port" }));
        // Adding SSH twice must not give both rules the same host port. The first takes 10022 and
        // the second moves on to 10023.
        actions[1]->trigger();
        actions[1]->trigger();
        settle();
        ASSERT_EQ(section.ruleRows().size(), 2);
        auto fields = section.ruleRows()[1]->findChildren<QLineEdit*>();
        ASSERT_EQ(fields.size(), 2);
        EXPECT_EQ(fields[0]->text(), QStringLiteral("10023"));
        EXPECT_EQ(fields[1]->accessibleName(), QStringLiteral("Windows port"));
        fields[0]->setText(QStringLiteral("10022"));
        // Setting text from code clears the modified flag that typing would set, so it is raised
        // by hand before the field reports that editing has finished.
        fields[0]->setModified(true);
        Q_EMIT fields[0]->editingFinished();
        settle();
        EXPECT_EQ(section.ruleRows()[1]->findChild<EditorGlyph*>()->toolTip(),
            QStringLiteral("Another rule already uses this host port."));
        section.driversToggle()->click();
        EXPECT_EQ(section.cardCaption()->text(), QStringLiteral("VirtIO, now that the drivers are installed."));
        EXPECT_TRUE(qm::QEMUGuestOptions::forConfig(vm.stored()).guestDriversInstalled);
    }

    TEST(SharedFoldersEditorTest, DropsRowsAndTheNextStartNote)
    {
        DiskVM vm;
        fs::create_directories(vm.folder.path() / "Work");
        fs::create_directories(vm.folder.path() / "Photos");
        SharedFoldersEditor editor(vm.item);
        editor.show();
        EXPECT_FALSE(editor.emptyText()->isHidden());
        EXPECT_TRUE(editor.nextStartNote()->isHidden());
        // Two folders with a plain file between them: the drop is accepted as a whole, yet only
        // the folders become rows.
        QMimeData data;
        data.setUrls({ QUrl::fromLocalFile(QString::fromStdString((vm.folder.path() / "Work").string())),
            QUrl::fromLocalFile(QString::fromStdString((vm.bundle.url() / "Config.json").string())),
            QUrl::fromLocalFile(QString::fromStdString((vm.folder.path() / "Photos").string())) });
        auto* box = editor.findChild<QWidget*>(QStringLiteral("folderBox"));
        // The events go to the inner box, not the editor, because that is where a real drag would
        // land. Entering turns the highlight on and dropping turns it off.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &enter);
        EXPECT_TRUE(editor.isDropTargeted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &drop);
        EXPECT_FALSE(editor.isDropTargeted());
        EXPECT_TRUE(drop.isAccepted());
        settle();
        ASSERT_EQ(editor.rows().size(), 2);
        EXPECT_TRUE(editor.emptyText()->isHidden());
        auto* row = editor.rows()[0];
        EXPECT_EQ(row->accessibleName(), QStringLiteral("Work, read and write"));
        EXPECT_EQ(row->stopButton()->restingOpacity(), 0.5);
        // The kit's hover fill behind the row, radius 8.
        auto* hover = row->findChild<tarnwell::SoftHover*>();
        ASSERT_TRUE(hover);
        EXPECT_EQ(hover->effect(), tarnwell::SoftHoverEffect::fill(8));
        QEnterEvent inside(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(row, &inside);
        EXPECT_TRUE(hover->isActive());
        QEvent outside(QEvent::Leave);
        QCoreApplication::sendEvent(row, &outside);
        EXPECT_FALSE(hover->isActive());
        row->readOnlyToggle()->click();
        EXPECT_TRUE(vm.stored().sharedFolders[0].readOnly);
        // The folder vanishes while its row exists. The row must report that after the start, and
        // it can still be removed although the VM is running.
        fs::remove(vm.folder.path() / "Photos");
        startForever(vm.item);
        settle();
        EXPECT_FALSE(editor.nextStartNote()->isHidden());
        EXPECT_EQ(editor.rows()[1]->detailText(), QStringLiteral("Not found. It may have been moved or renamed."));
        editor.rows()[1]->stopButton()->click();
        EXPECT_EQ(vm.stored().sharedFolders.size(), 1u);

        // A Linux guest gets mount commands, collapsed at first. A Windows guest gets no
        // disclosure button at all, so the accessor returns null.
        SharedFoldersGuestHint linux(vm.item);
        ASSERT_TRUE(linux.disclosure());
        EXPECT_TRUE(linux.commands()->isHidden());
        DiskVM windows(qm::GuestOS::windows);
        SharedFoldersGuestHint none(windows.item);
        EXPECT_FALSE(none.disclosure());
    }

    TEST(RecoveryBadgeTest, ShowsWhileARecoveryStartRuns)
    {
        DiskVM vm(qm::GuestOS::macOS);
        qm::Observable<std::set<qm::UUID>> boots;
        QWidget holder;
        // The holder owns the badge and deletes it. Being declared last, it goes before the
        // observable and the VM that the badge was given.
        auto& badge = *new RecoveryBadge(
            vm.item, boots, [] { return nullptr; }, &holder);
        settle();
        EXPECT_TRUE(badge.isHidden());
        // The badge needs this VM's id in the set and a start under way. The holder is never
        // shown, so the check reads the badge's own hidden flag; isVisible would stay false.
        boots.set({ vm.item->id() });
        startForever(vm.item);
        settle();
        EXPECT_FALSE(badge.isHidden());
        badge.click();
        ASSERT_TRUE(badge.help());
        EXPECT_FALSE(badge.help()->typeButton()->isEnabled()) << "no window and the engine takes no keys";
        badge.help()->typeCommand(); // nothing to type into: the help stays
        EXPECT_TRUE(badge.help());
        // The same click that opened the help closes it again.
        badge.click();
        EXPECT_FALSE(badge.help());
    }

}
}

namespace quillmoor {
namespace {

    // Checks only that the popover holds both the editor and the guest hint, so a sample item
    // without a package on disk is enough.
    TEST(SharedFoldersEditorTest, TheVMWindowsSharingPopoverEditsTheFolders)
    {
        tarnwell::testApplication();
        qm::MemoryPreferences preferences;
        FixedWindowHost host;
        VMWindowController window(sampleVMItem(QStringLiteral("Popover")), host, preferences);
        window.deviceItems()->toggleSharingPopover();
        auto* popover = window.deviceItems()->sharingPopover();
        ASSERT_TRUE(popover);
        EXPECT_TRUE(popover->findChild<SharedFoldersEditor*>());
        EXPECT_TRUE(popover->findChild<SharedFoldersGuestHint*>());
        popover->close();
    }

}
}
