#include "Platform/Core/Preferences.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/BackgroundServices.h"
#include "Quillmoor/Shell/StatusMenuController.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QMenu>
#include <QWidget>
#include <chrono>
#include <gtest/gtest.h>

using namespace quillmoor;

namespace {

class BackgroundServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StatusMenuController::trayAvailable = [this] { return trayExists; };
    }
    void TearDown() override { StatusMenuController::trayAvailable = nullptr; }

    std::shared_ptr<qm::VMItem> add(const std::string& name, bool disposable)
    {
        auto factory = std::make_shared<qm::testing::SimulatedFactory>(time);
        auto config = qm::testing::makeConfig(qm::GuestOS::linux, name);
        auto bundle = qm::VMBundle::create(config, folder.path() / (name + ".quillmoor"));
        auto item = qm::VMItem::make(qm::UUID::random(), { bundle, config, std::nullopt },
            qm::VMRunner::make(factory, time.queue), time.queue, &background);
        (disposable ? library.disposable : library.library).push_back(item);
        factories.push_back(factory);
        library.changed();
        return item;
    }
    void run(const std::shared_ptr<qm::VMItem>& item)
    {
        item->runner()->start(item->bundle(), *item->config(), {}, true, [](std::exception_ptr) {});
        time.settle();
    }
    void settle()
    {
        for (int i = 0; i < 5; ++i) {
            time.settle();
            QCoreApplication::processEvents();
        }
    }

    // Widgets below need the application first.
    bool application = (tarnwell::testApplication(), true);
    bool trayExists = true;
    qm::testing::ManualTime time;
    qm::MainQueue background;
    qm::TemporaryFolder folder;
    std::vector<std::shared_ptr<qm::testing::SimulatedFactory>> factories;
    qm::testing::FakeLibrary library;
    qm::MemoryPreferences preferences;
    std::vector<std::optional<int64_t>> badges;
    StatusMenuController status { {} };
    BackgroundServices services { { library, preferences, status, {},
        [this](std::optional<int64_t> badge) { badges.push_back(badge); } } };
};

TEST_F(BackgroundServicesTest, BadgeAndTooltipFollowEveryRunThrowAwayCopiesToo)
{
    services.start();
    services.start();
    EXPECT_EQ(badges, std::vector<std::optional<int64_t>> { std::nullopt });
    EXPECT_TRUE(status.isVisible());
    EXPECT_EQ(status.toolTip(), "Quillmoor");

    auto kept = add("Work", false);
    auto copy = add("Scratch", true);
    run(kept);
    settle();
    EXPECT_EQ(status.toolTip(), "Quillmoor, 1 VM running");
    // A change that touches only the throw-away copy still reaches the badge.
    run(copy);
    settle();
    EXPECT_EQ(badges.back(), std::optional<int64_t>(2));
    EXPECT_EQ(status.toolTip(), "Quillmoor, 2 VMs running");

    kept->runner()->forceStop([](std::exception_ptr) {});
    copy->runner()->forceStop([](std::exception_ptr) {});
    settle();
    EXPECT_EQ(badges.back(), std::nullopt);
    EXPECT_EQ(badges.size(), 4u) << "the badge is written only when the count changes";
}

// The VMs are subscribed to as they come: notices that leave the lists as they were keep the
// subscriptions, and a VM that takes another's place is observed itself.
TEST_F(BackgroundServicesTest, ObservesTheVMsTheListsHoldAcrossChanges)
{
    auto first = add("First", false);
    add("Second", false);
    services.start();
    for (int i = 0; i < 3; ++i)
        library.changed();
    settle();
    run(first);
    settle();
    EXPECT_EQ(badges.back(), std::optional<int64_t>(1));

    // A replaced VM: the list's place holds a new item, the old one's changes no longer count.
    first->runner()->forceStop([](std::exception_ptr) {});
    settle();
    EXPECT_EQ(badges.back(), std::nullopt);
    library.library.erase(library.library.begin());
    auto replacement = add("Replacement", false);
    settle();
    run(first);
    settle();
    EXPECT_EQ(badges.back(), std::nullopt) << "a VM gone from the lists isn't counted";
    run(replacement);
    settle();
    EXPECT_EQ(badges.back(), std::optional<int64_t>(1));
    // Back to the list: the same item is observed again.
    library.library.push_back(first);
    library.changed();
    settle();
    EXPECT_EQ(badges.back(), std::optional<int64_t>(2));
    first->runner()->forceStop([](std::exception_ptr) {});
    settle();
    EXPECT_EQ(badges.back(), std::optional<int64_t>(1));
}

TEST_F(BackgroundServicesTest, DockHidesOnlyWithTheTrayShownNoWindowAndARunningVM)
{
    preferences.setValue(qm::AppPreferences::hideWhenHeadlessKey, true);
    services.start();
    EXPECT_EQ(services.policy(), qm::DockPresence::Policy::regular) << "nothing runs";
    run(add("Work", false));
    settle();
    EXPECT_EQ(services.policy(), qm::DockPresence::Policy::accessory);

    QWidget window;
    window.setWindowTitle("Any");
    window.showMinimized();
    settle();
    EXPECT_EQ(services.policy(), qm::DockPresence::Policy::regular) << "a minimised window counts";
    window.close();
    settle();
    EXPECT_EQ(services.policy(), qm::DockPresence::Policy::accessory);

    preferences.setValue(qm::AppPreferences::menuBarShownKey, false);
    status.setVisible(false);
    services.updateDockPolicy();
    EXPECT_EQ(services.policy(), qm::DockPresence::Policy::regular) << "no tray item, no hiding";
}

TEST_F(BackgroundServicesTest, WithoutATrayTheItemActsHiddenUntilOneComesUp)
{
    trayExists = false;
    preferences.setValue(qm::AppPreferences::hideWhenHeadlessKey, true);
    services.start();
    run(add("Work", false));
    settle();
    EXPECT_FALSE(status.isVisible());
    EXPECT_EQ(services.policy(), qm::DockPresence::Policy::regular);

    // The panel starts after the application: no restart is needed.
    trayExists = true;
    EXPECT_TRUE(tarnwell::runEventsUntil([&] { return status.isVisible(); }, std::chrono::seconds(10)));
    EXPECT_EQ(services.policy(), qm::DockPresence::Policy::accessory) << "the dock follows the item";
}

TEST_F(BackgroundServicesTest, TheTrayMenuShowsNoShortcutsItCantTake)
{
    StatusMenuController menu({ {}, {}, {}, {}, {} });
    menu.rebuildMenu();
    QStringList titles;
    for (auto* action : menu.menu()->actions()) {
        titles << action->text();
        EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
    }
    EXPECT_TRUE(titles.contains(QStringLiteral("Quit Quillmoor"))) << titles.join(", ").toStdString();
}

TEST_F(BackgroundServicesTest, TheMenuListsVMsWithTheirActions)
{
    auto work = add("Work", false);
    run(work);
    StatusMenuController menu(
        { [&] { return std::vector { qm::StatusMenu::facts(*work, std::nullopt) }; }, {}, {}, {}, {} });
    menu.rebuildMenu();
    auto actions = menu.menu()->actions();
    ASSERT_FALSE(actions.isEmpty());
    EXPECT_EQ(actions[0]->text(), "Work");
    ASSERT_NE(actions[0]->menu(), nullptr);
    QStringList titles;
    for (auto* action : actions[0]->menu()->actions())
        if (!action->isSeparator())
            titles << action->text();
    EXPECT_EQ(titles, (QStringList { "Open Window", "Pause", "Suspend", "Shut Down", "Keep Running When Closed" }));
}

}
