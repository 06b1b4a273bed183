#include "Platform/Core/Preferences.h"
#include "Quillmoor/Shell/MainMenu.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QMenu>
#include <QMenuBar>
#include <gtest/gtest.h>

using namespace quillmoor;

namespace {

QAction* item(QMenuBar& bar, const QString& menu, const QString& title)
{
    for (auto* top : bar.actions())
        if (top->menu() && top->text().remove('&') == menu)
            for (auto* action : top->menu()->actions())
                if (action->text() == title)
                    return action;
    return nullptr;
}

}

TEST(MainMenu, FindIsInEditAndNeedsItsHook)
{
    tarnwell::testApplication();
    qm::MemoryPreferences store;
    QMenuBar without;
    buildMainMenu(&without, store, {});
    auto* idle = item(without, "Edit", "Find…");
    ASSERT_TRUE(idle);
    EXPECT_FALSE(idle->isEnabled());

    int found = 0;
    QMenuBar bar;
    MainMenuActions actions;
    actions.find = [&] { ++found; };
    buildMainMenu(&bar, store, actions);
    auto* find = item(bar, "Edit", "Find…");
    ASSERT_TRUE(find);
    EXPECT_EQ(find->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
    find->trigger();
    EXPECT_EQ(found, 1);
    QStringList menus;
    for (auto* top : bar.actions())
        menus << top->text().remove('&');
    EXPECT_EQ(menus, (QStringList { "File", "Edit", "View", "Window", "Help" }));
}
