#include "Platform/Core/Preferences.h"
#include "Quillmoor/Shell/TextEditingGuard.h"
#include "Quillmoor/Shell/TroubleshootingWindow.h"
#include "QuillmoorKit/Shell/TroubleshootingGuide.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <functional>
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

// A row opens from anywhere on its header, by mouse or from the keyboard, not only from its chevron.
TEST(TroubleshootingWindow, TheWholeRowHeaderTogglesByMouseAndKeyboard)
{
    tarnwell::testApplication();
    qm::MemoryPreferences store;
    TroubleshootingWindow window(store, {});
    window.show();
    const auto id = QString::fromStdString(qm::TroubleshootingGuide::entries()[1].id);
    auto* header = window.findChildren<QAbstractButton*>(QStringLiteral("disclosure"))[1];
    auto* title = header->findChild<QLabel*>();
    ASSERT_TRUE(title) << "the title is part of the header";
    ASSERT_GT(header->width(), window.width() / 2) << "the header spans the row";

    auto click = [header](QPoint at) {
        // What a click there lands on: the header itself, not a child that would swallow it.
        EXPECT_EQ(header->childAt(at), nullptr);
        for (auto type : { QEvent::MouseButtonPress, QEvent::MouseButtonRelease }) {
            QMouseEvent event(type, QPointF(at), header->mapToGlobal(QPointF(at)), Qt::LeftButton,
                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(header, &event);
        }
    };
    auto key = [header](int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(header, &press);
        QCoreApplication::sendEvent(header, &release);
    };
    struct Step {
        const char* how;
        std::function<void()> act;
        bool open;
    };
    const QPoint onTitle = title->mapTo(header, title->rect().center());
    const Step steps[] = {
        { "click on the title", [&] { click(onTitle); }, true },
        { "click at the far end", [&] { click(QPoint(header->width() - 4, header->height() / 2)); }, false },
        { "space", [&] { key(Qt::Key_Space); }, true },
        { "return", [&] { key(Qt::Key_Return); }, false },
        { "right arrow", [&] { key(Qt::Key_Right); }, true },
        { "right arrow on an open row", [&] { key(Qt::Key_Right); }, true },
        { "left arrow", [&] { key(Qt::Key_Left); }, false },
    };
    EXPECT_NE(header->focusPolicy() & Qt::TabFocus, 0);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.how);
        step.act();
        EXPECT_EQ(window.expanded().contains(id), step.open);
        EXPECT_EQ(header->property("open").toBool(), step.open);
    }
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
