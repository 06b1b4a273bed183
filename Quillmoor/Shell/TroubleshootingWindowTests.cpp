#include "Platform/Core/Preferences.h"
#include "Quillmoor/Shell/TextEditingGuard.h"
#include "Quillmoor/Shell/TroubleshootingWindow.h"
#include "QuillmoorKit/Shell/TroubleshootingGuide.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

using namespace quillmoor;

TEST(TroubleshootingWindow, RowsOpenTogetherAndStayOpenAcrossClosing)
{
    tarnwell::testApplication();
    qm::MemoryPreferences store;
    TroubleshootingWindow window(store, {});
    EXPECT_EQ(window.minimumSize(), TroubleshootingWindow::smallestSize);
    EXPECT_EQ(window.size(), TroubleshootingWindow::defaultSize);
    auto buttons = window.findChildren<QAbstractButton*>(QStringLiteral("disclosure"));
    ASSERT_EQ(size_t(buttons.size()), qm::TroubleshootingGuide::entries().size());

    window.show();
    buttons[0]->click();
    buttons[2]->click();
    auto& entries = qm::TroubleshootingGuide::entries();
    EXPECT_EQ(window.expanded(),
        (QSet<QString> { QString::fromStdString(entries[0].id), QString::fromStdString(entries[2].id) }));
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(store.stringValue(TroubleshootingWindow::frameKey, "").empty());
    window.show();
    EXPECT_EQ(window.expanded().size(), 2);
    EXPECT_TRUE(buttons[2]->property("open").toBool());

    // Rows without a guide anchor have no link.
    int links = 0;
    for (auto* label : window.findChildren<QLabel*>())
        links += label->text().contains(QStringLiteral("More in the Guide"));
    int anchored = 0;
    for (auto& entry : entries)
        anchored += entry.guideURL().has_value();
    EXPECT_EQ(links, anchored);
}

TEST(TextEditingGuard, OnlyEditableTextCounts)
{
    tarnwell::testApplication();
    QLineEdit line;
    QPlainTextEdit plain;
    QLabel label;
    EXPECT_TRUE(isEditingText(&line));
    EXPECT_TRUE(isEditingText(&plain));
    EXPECT_FALSE(isEditingText(&label));
    EXPECT_FALSE(isEditingText(nullptr));
    line.setReadOnly(true);
    plain.setReadOnly(true);
    EXPECT_FALSE(isEditingText(&line));
    EXPECT_FALSE(isEditingText(&plain));
}
