#include "Platform/Testing/PeerProgram.h"
#include "Platform/Text/Text.h"
#include "Quillmoor/Library/InspectorView.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Library/SnapshotTimelineView.h"
#include "Quillmoor/Library/SnapshotsLibraryView.h"
#include "Quillmoor/Library/SnapshotsTab.h"
#include "Quillmoor/Samples/SampleLibrary.h"
#include "Quillmoor/Samples/SampleSnapshots.h"
#include "QuillmoorKit/AppModel/AppModelTestSupport.h"
#include "QuillmoorKit/Snapshots/SnapshotStore.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QAccessible>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <gtest/gtest.h>
#include <sstream>

using namespace quillmoor;
namespace fs = std::filesystem;

namespace {

struct SnapshotViewsTest : ::testing::Test {
    void SetUp() override { tarnwell::testApplication(); }

    // Runs the model's queue and Qt's events until the condition holds.
    bool wait(SampleLibrary& sample, const std::function<bool()>& condition)
    {
        return sample.settle([&] {
            QCoreApplication::processEvents();
            return condition();
        });
    }

    // Only the records: the disks are large sparse files.
    static void copySnapshotRecords(const qm::VMItem& from, const qm::VMItem& to)
    {
        for (const auto& entry : fs::directory_iterator(from.bundle().snapshots())) {
            if (!fs::exists(entry.path() / "Snapshot.json"))
                continue;
            auto folder = to.bundle().snapshots() / entry.path().filename();
            fs::create_directories(folder);
            fs::copy_file(entry.path() / "Snapshot.json", folder / "Snapshot.json");
        }
    }

    qm::Date now() { return std::chrono::time_point_cast<qm::Date::duration>(std::chrono::system_clock::now()); }

    static std::vector<std::string> names(const SnapshotTimelineList& list)
    {
        std::vector<std::string> result;
        for (const auto& row : list.rows())
            result.push_back(row.snapshot.name);
        return result;
    }

    static std::vector<QString> menuEntries(QMenu* menu)
    {
        std::vector<QString> result;
        for (auto* action : menu->actions())
            result.push_back(
                action->isSeparator() ? QStringLiteral("-") : action->text() + (action->isEnabled() ? "" : " (off)"));
        return result;
    }

    static QAction* action(QMenu* menu, const QString& title)
    {
        for (auto* entry : menu->actions())
            if (entry->text() == title)
                return entry;
        return nullptr;
    }

    // The bytes the files of a folder occupy, as find(1) reports their blocks.
    static int64_t allocatedByFind(const fs::path& folder)
    {
        int64_t total = 0;
        if (auto ran = qm::PeerProgram::output({ "find", folder.string(), "-type", "f", "-printf", "%b\\n" })) {
            std::istringstream lines(ran->text);
            for (long long blocks; lines >> blocks;)
                total += blocks * 512;
        }
        return total;
    }
};

TEST_F(SnapshotViewsTest, TimelineLaysOutRealSnapshotsWithABranch)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto item = sample.named("Windows 11");
    ASSERT_TRUE(item);
    auto taken = addSampleSnapshots(*item, now());
    SnapshotTimelineList list(sample.model(), item, true);
    list.resize(320, 300);
    list.show();
    ASSERT_TRUE(wait(sample, [&] { return list.sizes().size() == 4; }));

    EXPECT_EQ(names(list),
        (std::vector<std::string> { "Try KDE Plasma", "Before Start", "Before Upgrade", "Fresh Install" }));
    std::vector<int> lanes;
    for (const auto& row : list.rows())
        lanes.push_back(row.lane);
    EXPECT_EQ(lanes, (std::vector<int> { 0, 1, 1, 0 }));
    EXPECT_EQ(list.maxLane(), 1);
    EXPECT_TRUE(list.rows()[0].isCurrentParent);
    EXPECT_EQ(list.nowStatus(), "Current state");
    EXPECT_EQ(list.shownEmptyText(), "");
    EXPECT_TRUE(list.rows()[1].snapshot.isAutomatic);
    EXPECT_TRUE(list.rows()[1].snapshot.includesRunningState);
    EXPECT_TRUE(list.rowView(0)->accessibleName().endsWith(", current"));
    EXPECT_TRUE(list.rowView(1)->accessibleName().contains(", includes running state"));
    EXPECT_FALSE(list.rowView(1)->accessibleName().contains("current"));

    // Each snapshot's folder carries the id's upper-case text, and its size is what the files occupy.
    for (const auto& snapshot : taken) {
        auto folder = item->bundle().snapshots() / snapshot.id.text();
        ASSERT_TRUE(fs::is_directory(folder)) << folder;
        EXPECT_EQ(folder.filename().string(), qm::Text::uppercased(folder.filename().string()));
        EXPECT_EQ(list.sizes().at(snapshot.id), allocatedByFind(folder)) << snapshot.name;
    }
    // The first holds 3 MB of disk data.
    EXPECT_TRUE(list.rowView(3)->detailText().endsWith(" MB")) << list.rowView(3)->detailText().toStdString();

    // Hovering shows the actions button; the rest of the time it is hidden.
    auto* row = list.rowView(2);
    EXPECT_FALSE(row->actionsButton()->isVisible());
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(row, &enter);
    EXPECT_TRUE(row->actionsButton()->isVisible());
    EXPECT_EQ(row->actionsButton()->accessibleName(), "Actions for Before Upgrade");
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(row, &leave);
    EXPECT_FALSE(row->actionsButton()->isVisible());
}

TEST_F(SnapshotViewsTest, EmptyTextsOnlyOnceLoadedAndNowFollowsTheVM)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto suspended = sample.named("Build Server");
    SnapshotTimelineList tab(sample.model(), suspended, true);
    SnapshotTimelineList card(sample.model(), suspended, false);
    tab.show();
    card.show();
    // Nothing is read yet: no empty text.
    EXPECT_FALSE(tab.isLoaded());
    EXPECT_EQ(tab.shownEmptyText(), "");
    ASSERT_TRUE(wait(sample, [&] { return tab.isLoaded() && card.isLoaded(); }));
    // The sample library's volume can't clone files, so a snapshot there is a full copy.
    ASSERT_EQ(sample.model()->volume().supportsCloning, std::optional<bool>(false));
    EXPECT_EQ(tab.shownEmptyText(),
        "Take a snapshot before trying something risky. This disk can't share blocks, so it's a full copy of the VM.");
    EXPECT_EQ(card.shownEmptyText(), "No snapshots.");
    EXPECT_EQ(tab.nowStatus(), "Suspended");
    EXPECT_EQ(card.nowStatus(), "");

    tab.setItem(sample.named("Work Desktop"));
    EXPECT_FALSE(tab.isLoaded());
    ASSERT_TRUE(wait(sample, [&] { return tab.isLoaded(); }));
    EXPECT_EQ(tab.nowStatus(), "Running");
}

TEST_F(SnapshotViewsTest, RenameTrimsRefusesBlanksAndReportsFailures)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto item = sample.named("Windows 11");
    auto taken = addSampleSnapshots(*item, now());
    SnapshotTimelineList list(sample.model(), item, true);
    list.show();
    ASSERT_TRUE(wait(sample, [&] { return list.rows().size() == 4; }));
    qm::SnapshotStore store { item->bundle(), {} };
    auto revision = [&] {
        return sample.model()->activity().snapshotRevision().count(item->id())
            ? sample.model()->activity().snapshotRevision().at(item->id())
            : 0;
    };

    list.beginRename(taken[1]);
    auto* dialog = list.renameDialog();
    ASSERT_TRUE(dialog);
    auto* field = dialog->findChild<QLineEdit*>();
    QPushButton* rename = nullptr;
    for (auto* button : dialog->findChildren<QPushButton*>())
        if (button->text() == "Rename")
            rename = button;
    ASSERT_TRUE(field && rename);
    EXPECT_EQ(field->text(), "Before Upgrade");
    EXPECT_EQ(field->placeholderText(), "Name");
    for (auto blank : { "", "   ", " \t " }) {
        field->setText(blank);
        EXPECT_FALSE(rename->isEnabled()) << "'" << blank << "'";
    }
    field->setText("  Clean Base  ");
    ASSERT_TRUE(rename->isEnabled());
    auto before = revision();
    rename->click();
    EXPECT_FALSE(list.renameDialog());
    EXPECT_EQ(store.find(taken[1].id)->name, "Clean Base");
    EXPECT_EQ(revision(), before + 1);
    ASSERT_TRUE(wait(sample, [&] { return names(list)[2] == "Clean Base"; }));

    // The snapshot went away meanwhile: the failure is shown and the timelines still reload.
    list.beginRename(taken[2]);
    store.remove(taken[2].id);
    list.renameDialog()->findChild<QLineEdit*>()->setText("Gone");
    list.commitRename();
    ASSERT_EQ(sample.prompter().problems.size(), 1u);
    EXPECT_EQ(sample.prompter().problems[0].problem.title(), "Couldn't Rename");
    EXPECT_EQ(sample.prompter().problems[0].problem.message(), "That snapshot no longer exists.");
    EXPECT_EQ(revision(), before + 2);
    ASSERT_TRUE(wait(sample, [&] { return list.rows().size() == 3; }));

    // Cancel closes it without a change.
    list.beginRename(taken[0]);
    list.renameDialog()->reject();
    EXPECT_FALSE(list.renameDialog());
    EXPECT_EQ(store.find(taken[0].id)->name, "Fresh Install");
}

TEST_F(SnapshotViewsTest, RowActionsFollowTheVMAndDeleteThroughTheModel)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto item = sample.named("Windows 11");
    auto taken = addSampleSnapshots(*item, now());
    SnapshotTimelineList list(sample.model(), item, true);
    list.show();
    ASSERT_TRUE(wait(sample, [&] { return list.sizes().size() == 4; }));
    auto row = list.rows()[3];

    std::unique_ptr<QMenu> menu(list.makeActionsMenu(row, &list));
    EXPECT_EQ(menuEntries(menu.get()),
        (std::vector<QString> { "Restore\u2026", "New VM from Snapshot", "-", "Rename\u2026", "Delete\u2026" }));

    // Assistive technology gets the same actions, and runs them.
    auto* accessible = QAccessible::queryAccessibleInterface(list.rowView(3));
    ASSERT_TRUE(accessible && accessible->actionInterface());
    EXPECT_EQ(accessible->actionInterface()->actionNames(),
        (QStringList { "Restore\u2026", "New VM from Snapshot", "Rename\u2026", "Delete\u2026" }));
    accessible->actionInterface()->doAction("Rename\u2026");
    ASSERT_TRUE(list.renameDialog());
    list.renameDialog()->reject();

    // Busy with another operation: only Rename stays.
    auto& activity = sample.model()->activity();
    ASSERT_TRUE(activity.begin(item->id(), "Exporting\u2026", false));
    menu.reset(list.makeActionsMenu(row, &list));
    EXPECT_EQ(menuEntries(menu.get()),
        (std::vector<QString> {
            "Restore\u2026 (off)", "New VM from Snapshot (off)", "-", "Rename\u2026", "Delete\u2026 (off)" }));
    activity.end(item->id());

    // Delete asks first, naming the space it frees, then the list reloads without it.
    menu.reset(list.makeActionsMenu(row, &list));
    sample.prompter().answer("Delete \u201C\u2068Fresh Install\u2069\u201D?", 0);
    action(menu.get(), "Delete\u2026")->trigger();
    ASSERT_TRUE(wait(sample, [&] { return list.rows().size() == 3; }));
    ASSERT_FALSE(sample.prompter().asked.empty());
    EXPECT_NE(sample.prompter().asked.back().alert.informativeText.find("This frees about"), std::string::npos);
    EXPECT_FALSE(fs::exists(item->bundle().snapshots() / taken[0].id.text()));
}

TEST_F(SnapshotViewsTest, SnapshotsTabTakesSnapshotsAndKeepsThePolicy)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    SnapshotsTab tab(sample.model());
    tab.resize(300, 400);
    tab.show();
    EXPECT_FALSE(tab.takeButton()->isEnabled());

    // The sample's running VM can't be suspended, so the model refuses: the reason is the tooltip.
    auto running = sample.named("Work Desktop");
    tab.setItem(running);
    auto reason = sample.model()->snapshotUnavailableReason(*running);
    ASSERT_TRUE(reason);
    EXPECT_FALSE(tab.takeButton()->isEnabled());
    EXPECT_EQ(tab.takeButton()->toolTip().toStdString(), *reason);

    auto item = sample.named("Windows 11");
    tab.setItem(item);
    EXPECT_EQ(tab.takeButton()->toolTip(), "Take Snapshot (Ctrl+Shift+S)");
    ASSERT_TRUE(wait(sample, [&] { return tab.timeline()->isLoaded(); }));
    EXPECT_TRUE(tab.timeline()->rows().empty());
    // The sample's volume can't share blocks, so the model asks about a full copy first.
    sample.prompter().answer("A Snapshot Makes a Full Copy", 0);
    tab.takeButton()->click();
    ASSERT_TRUE(wait(sample, [&] { return tab.timeline()->rows().size() == 1; }));
    EXPECT_EQ(tab.timeline()->rows()[0].snapshot.name, "Snapshot 1");
    EXPECT_TRUE(tab.timeline()->rows()[0].isCurrentParent);

    // The policy row writes through the item and shows what it saved.
    auto* policy = tab.policyRow();
    EXPECT_FALSE(policy->checkBox()->isChecked());
    EXPECT_FALSE(policy->shown().showsStepper);
    policy->checkBox()->click();
    EXPECT_EQ(item->config()->snapshotPolicy, (qm::SnapshotPolicy { true, 3 }));
    EXPECT_TRUE(policy->shown().showsFullCopyNote);
    EXPECT_EQ(policy->shown().keepText, "Keep 3");
    policy->stepUp()->click();
    EXPECT_EQ(item->config()->snapshotPolicy, (qm::SnapshotPolicy { true, 4 }));
    for (int i = 0; i < 30; ++i)
        if (policy->stepUp()->isEnabled())
            policy->stepUp()->click();
    EXPECT_EQ(item->config()->snapshotPolicy.keep, 20);
    EXPECT_FALSE(policy->stepUp()->isEnabled());
    // Saved to the bundle, not only in memory.
    EXPECT_EQ(qm::VMBundle(item->bundle().url()).loadConfig().snapshotPolicy, (qm::SnapshotPolicy { true, 20 }));
    // Turning off hides the stepper and the note and keeps the count.
    policy->checkBox()->click();
    EXPECT_EQ(item->config()->snapshotPolicy, (qm::SnapshotPolicy { false, 20 }));
    EXPECT_FALSE(policy->shown().showsStepper);
    EXPECT_FALSE(policy->shown().showsFullCopyNote);

    // A VM whose configuration can't be read: off, no stepper, disabled; nothing to take.
    tab.setItem(sample.named("Old Lab"));
    EXPECT_FALSE(policy->shown().enabled);
    EXPECT_FALSE(policy->checkBox()->isChecked());
    EXPECT_FALSE(policy->checkBox()->isEnabled());
    EXPECT_FALSE(tab.takeButton()->isEnabled());
}

TEST_F(SnapshotViewsTest, LibraryViewHasACardPerVMWithSnapshots)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    SnapshotsLibraryView view(sample.model());
    view.resize(900, 700);
    view.show();
    // Before the first gathering: an empty scroll area, never "No Snapshots".
    EXPECT_FALSE(view.showsEmptyState());
    ASSERT_TRUE(wait(sample, [&] { return view.isLoaded(); }));
    EXPECT_TRUE(view.showsEmptyState());

    auto& activity = sample.model()->activity();
    auto windows = sample.named("Windows 11");
    auto work = sample.named("Work Desktop");
    addSampleSnapshots(*windows, now());
    // A damaged VM never gets a card, even with snapshots in its bundle.
    auto damaged = sample.named("Old Lab");
    copySnapshotRecords(*windows, *damaged);
    ASSERT_FALSE(qm::SnapshotStore({ damaged->bundle(), {} }).list().empty());
    activity.bumpSnapshotRevision(windows->id());
    ASSERT_TRUE(wait(sample, [&] { return view.cards().size() == 1; }));
    EXPECT_FALSE(view.showsEmptyState());

    qm::SnapshotStore workStore { work->bundle(), {} };
    auto first = workStore.take("Base", false, now()).first;
    activity.bumpSnapshotRevision(work->id());
    ASSERT_TRUE(wait(sample, [&] { return view.cards().size() == 2; }));
    // Library order, as the model lists the items.
    std::vector<qm::UUID> order;
    for (const auto& item : sample.model()->itemList())
        if (item == windows || item == work)
            order.push_back(item->id());
    EXPECT_EQ(view.withSnapshots(), order);
    auto cards = view.cards();
    auto* workCard = cards[0]->item() == work ? cards[0] : cards[1];
    ASSERT_TRUE(wait(sample, [&] { return workCard->timeline()->rows().size() == 1; }));
    EXPECT_EQ(workCard->timeline()->nowStatus(), "");

    // A click on the heading selects the VM; the card keeps its timeline across gatherings.
    sample.model()->setSelection(std::nullopt);
    auto* heading = workCard->heading();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(30, 5), heading->mapToGlobal(QPointF(30, 5)), Qt::LeftButton,
        Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(30, 5), heading->mapToGlobal(QPointF(30, 5)),
        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(heading, &press);
    QCoreApplication::sendEvent(heading, &release);
    EXPECT_EQ(sample.model()->selection(), work->id());

    // Deleting a VM's last snapshot removes its card.
    workStore.remove(first.id);
    activity.bumpSnapshotRevision(work->id());
    ASSERT_TRUE(wait(sample, [&] { return view.cards().size() == 1; }));
    EXPECT_EQ(view.cards()[0]->item(), windows);
}

// The page gathers only once shown, and again only when the list or a VM's snapshots changed: a
// selection or a size measured leaves it as it was; a VM added or removed gathers, and a removed
// one's card goes.
TEST_F(SnapshotViewsTest, LibraryViewGathersOnlyWhenTheListOrSnapshotsChange)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    SnapshotsLibraryView view(sample.model());
    int gatherings = 0;
    QObject::connect(&view, &SnapshotsLibraryView::gathered, [&] { ++gatherings; });
    sample.model()->spawn(sample.model()->reloadLibrary());
    sample.settle();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(gatherings, 0) << "a page not shown reads no package's snapshots";
    view.resize(900, 700);
    view.show();
    ASSERT_TRUE(wait(sample, [&] { return view.isLoaded(); }));
    auto windows = sample.named("Windows 11");
    addSampleSnapshots(*windows, now());
    sample.model()->activity().bumpSnapshotRevision(windows->id());
    ASSERT_TRUE(wait(sample, [&] { return view.cards().size() == 1; }));
    const int settled = gatherings;

    auto model = sample.model();
    model->setSelection(windows->id());
    model->setSelection(std::nullopt);
    model->spawn(model->reloadLibrary());
    sample.settle();
    EXPECT_EQ(gatherings, settled);

    model->forgetItem(windows, windows->bundle().url());
    EXPECT_TRUE(view.cards().empty()) << "the card of a VM gone goes at once";
    ASSERT_TRUE(wait(sample, [&] { return gatherings == settled + 1; }));
    // Its package is still in the library: a reload finds it again.
    model->spawn(model->reloadLibrary());
    ASSERT_TRUE(wait(sample, [&] { return view.cards().size() == 1; }));
    EXPECT_EQ(gatherings, settled + 2);
}

// Forty VMs with snapshots: the page makes the cards in view and a screen ahead, and the others
// as they scroll into view.
TEST_F(SnapshotViewsTest, LibraryViewMakesCardsAsTheyScrollIntoView)
{
    SampleLibrary sample(SampleLibrary::Contents::many, 40);
    auto source = sample.named("VM 1");
    ASSERT_TRUE(source);
    addSampleSnapshots(*source, now());
    for (const auto& item : sample.model()->itemList())
        if (item != source)
            copySnapshotRecords(*source, *item);
    SnapshotsLibraryView view(sample.model());
    view.resize(900, 700);
    view.show();
    ASSERT_TRUE(wait(sample, [&] { return view.isLoaded() && !view.cards().empty(); }));
    ASSERT_EQ(view.slotCount(), 40u);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    auto made = view.cards().size();
    EXPECT_GE(made, 2u);
    EXPECT_LT(made, 20u) << "two screens' worth, not all forty";
    EXPECT_EQ(view.cards().front()->item()->id(), view.withSnapshots().front());

    auto* scroll = view.findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    // Held at the end as a person dragging there would: each card made is taller than its slot
    // was, so the end moves down as they come. A loaded machine may take a while.
    auto last = view.withSnapshots().back();
    bool reached = false;
    for (int tries = 0; tries < 6 && !reached; ++tries)
        reached = wait(sample, [&] {
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            auto cards = view.cards();
            return !cards.empty() && cards.back()->item()->id() == last;
        });
    ASSERT_TRUE(reached);
    EXPECT_LT(view.cards().size(), 40u) << "the cards scrolled past are never made";
    ASSERT_TRUE(wait(sample, [&] { return view.cards().back()->timeline()->rows().size() == 4; }));
}

// The library window shows the snapshot pages: the sidebar's Snapshots page and the inspector's tab.
TEST_F(SnapshotViewsTest, LibraryWindowShowsTheSnapshotPages)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto item = sample.named("Windows 11");
    addSampleSnapshots(*item, now());
    sample.preferences().setValue(InspectorView::tabKey, qm::Json("snapshots"));
    LibraryWindow window(sample.model(), {});
    window.resize(1200, 760);
    window.show();
    sample.model()->setSelection(item->id());
    auto* tab = window.findChild<SnapshotsTab*>();
    ASSERT_TRUE(tab);
    ASSERT_TRUE(wait(sample, [&] { return tab->item() == item && tab->timeline()->rows().size() == 4; }));
    EXPECT_TRUE(tab->isVisibleTo(&window));

    window.setSidebarSelection(qm::SidebarItem::snapshots());
    EXPECT_EQ(window.detailPage(), "snapshots");
    auto* page = window.findChild<SnapshotsLibraryView*>();
    ASSERT_TRUE(page);
    ASSERT_TRUE(wait(sample, [&] { return page->cards().size() == 1; }));
}

}
