#include "Platform/Core/Preferences.h"
#include "Quillmoor/Shell/SettingsWindow.h"
#include "Quillmoor/Shell/SwitcherView.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"
#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellThemeStore.h"
#include "TarnwellUI/Widgets/SoftMotion.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QTabWidget>
#include <gtest/gtest.h>

using namespace quillmoor;
using K = qm::SwitcherEntry::Kind;

namespace {

void pressKey(QWidget* widget, int key)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

qm::SwitcherEntry entry(const char* id, const char* name, K kind)
{
    return { *qm::UUID::parse(id), name, kind, std::nullopt, false };
}

}

TEST(SwitcherView, KeysWrapChooseAndDismiss)
{
    tarnwell::testApplication();
    SwitcherView view;
    EXPECT_EQ(SwitcherView::panelSize(0), QSize(376, 188));
    EXPECT_EQ(SwitcherView::panelSize(3), QSize(168 * 3 + 24 + 88, 248));
    EXPECT_EQ(SwitcherView::panelSize(9), SwitcherView::panelSize(5));
    view.setEntries({ entry("00000000-0000-4000-8000-000000000001", "A", K::running),
                        entry("00000000-0000-4000-8000-000000000002", "B", K::paused),
                        entry("00000000-0000-4000-8000-000000000003", "C", K::suspended) },
        std::nullopt);
    std::vector<int> chosen;
    int dismissed = 0;
    QObject::connect(&view, &SwitcherView::chosen, [&](int i) { chosen.push_back(i); });
    QObject::connect(&view, &SwitcherView::dismissed, [&] { ++dismissed; });
    pressKey(&view, Qt::Key_Left);
    EXPECT_EQ(view.selection(), 2u);
    pressKey(&view, Qt::Key_Right);
    EXPECT_EQ(view.selection(), 0u);
    pressKey(&view, Qt::Key_Return);
    pressKey(&view, Qt::Key_Escape);
    EXPECT_EQ(chosen, std::vector<int> { 0 });
    EXPECT_EQ(dismissed, 1);
    // The switcher draws dark whatever the desktop does.
    EXPECT_TRUE(tarnwell::isDark(&view));
    // Each card lifts under the pointer with the kit's hover.
    auto hovers = view.findChildren<tarnwell::SoftHover*>();
    EXPECT_EQ(hovers.size(), 3);
    for (auto* hover : hovers) {
        EXPECT_EQ(hover->effect(), tarnwell::SoftHoverEffect::lift(1.02));
        EXPECT_TRUE(hover->isEnabled());
    }
}

TEST(SettingsWindow, OpensOnGeneralAndStoresAtOnce)
{
    tarnwell::testApplication();
    qm::MemoryPreferences store;
    tarnwell::TarnwellThemeStore themes(store);
    SettingsWindow window(store, themes);
    EXPECT_EQ(window.tabs()->tabText(window.tabs()->currentIndex()), "General");
    EXPECT_EQ(window.width(), 520);
    QComboBox* close = nullptr;
    for (auto* combo : window.findChildren<QComboBox*>())
        if (combo->findText("Keep Running in Background") >= 0)
            close = combo;
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->currentText(), "Ask");
    close->setCurrentIndex(3);
    EXPECT_EQ(qm::AppPreferences::windowCloseAction(store), qm::WindowCloseAction::keepRunning);
}
