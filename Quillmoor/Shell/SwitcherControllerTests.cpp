#include "Quillmoor/Shell/SwitcherController.h"
#include "Quillmoor/Shell/SwitcherView.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QKeyEvent>
#include <gtest/gtest.h>

using namespace quillmoor;

namespace {

qm::UUID uuid(int n)
{
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
    return *qm::UUID::parse(text);
}

qm::SwitcherCandidate running(int n, int minutes)
{
    qm::SwitcherCandidate candidate;
    candidate.id = uuid(n);
    candidate.name = "VM " + std::to_string(n);
    candidate.state = qm::VMState::running;
    candidate.isInstalled = true;
    candidate.startedAt = qm::Date {} + std::chrono::minutes(minutes);
    return candidate;
}

void press(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(widget, &event);
}

struct Harness {
    std::vector<qm::SwitcherCandidate> candidates;
    std::optional<qm::UUID> front;
    std::vector<qm::UUID> gone;
    std::vector<qm::SwitcherEntry> chosen;
    int libraryShown = 0, thumbnailRestarts = 0;
    SwitcherController controller { {
        .candidates = [this] { return candidates; },
        .keyWindowVM = [this] { return front; },
        .exists = [this](const qm::UUID& id) { return std::find(gone.begin(), gone.end(), id) == gone.end(); },
        .choose = [this](const qm::SwitcherEntry& entry) { chosen.push_back(entry); },
        .showLibrary = [this] { ++libraryShown; },
        .restartThumbnails = [this] { ++thumbnailRestarts; },
        .well = {},
    } };
};

}

TEST(SwitcherController, OpensOnTheVMAfterTheOneInFrontAndTheHotKeyMovesOn)
{
    tarnwell::testApplication();
    Harness h;
    // Newest first: VM 1, VM 2, VM 3.
    h.candidates = { running(3, 1), running(1, 3), running(2, 2) };
    h.front = uuid(2);
    h.controller.show();
    ASSERT_TRUE(h.controller.isShown());
    ASSERT_EQ(h.controller.entries().size(), 3u);
    EXPECT_EQ(h.controller.entries()[1].id, uuid(2));
    EXPECT_EQ(h.controller.selection(), 2u);
    EXPECT_EQ(h.controller.panel()->size(), QSize(616, 248));
    EXPECT_EQ(h.thumbnailRestarts, 1);

    h.controller.hotKeyPressed();
    EXPECT_EQ(h.controller.selection(), 0u);
    auto* view = h.controller.panel()->view();
    EXPECT_EQ(view->selection(), 0u);
    press(view, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(h.controller.selection(), 2u);
    press(view, Qt::Key_Right);
    EXPECT_EQ(h.controller.selection(), 0u);

    // A VM that vanished: nothing happens and the panel stays.
    h.gone.push_back(uuid(1));
    h.controller.activate(0);
    EXPECT_TRUE(h.controller.isShown());
    EXPECT_TRUE(h.chosen.empty());
    h.controller.activate(7);
    EXPECT_TRUE(h.chosen.empty());

    press(view, Qt::Key_Right);
    press(view, Qt::Key_Return);
    EXPECT_FALSE(h.controller.isShown());
    ASSERT_EQ(h.chosen.size(), 1u);
    EXPECT_EQ(h.chosen[0].id, uuid(2));
}

TEST(SwitcherController, RefreshFollowsTheSelectedVMAndShrinksAboutTheCentre)
{
    tarnwell::testApplication();
    Harness h;
    h.candidates = { running(1, 5), running(2, 4), running(3, 3), running(4, 2) };
    h.controller.show();
    h.controller.setSelection(2); // VM 3
    QPoint centre = h.controller.panel()->geometry().center();

    h.candidates.erase(h.candidates.begin()); // VM 1 shut down
    h.controller.refresh();
    EXPECT_EQ(h.controller.entries().size(), 3u);
    EXPECT_EQ(h.controller.selection(), 1u);
    EXPECT_EQ(h.controller.entries()[1].id, uuid(3));
    EXPECT_EQ(h.controller.panel()->size(), QSize(616, 248));
    EXPECT_LE((h.controller.panel()->geometry().center() - centre).manhattanLength(), 1);

    // The selected VM itself left while last: the selection moves to the new last entry.
    h.controller.setSelection(2);
    h.candidates.pop_back();
    h.controller.refresh();
    EXPECT_EQ(h.controller.selection(), 1u);

    // Hidden: refreshing changes nothing until it shows again.
    h.controller.hide();
    h.candidates.clear();
    h.controller.refresh();
    EXPECT_EQ(h.controller.entries().size(), 2u);
}

TEST(SwitcherController, WithNothingListedReturnBringsTheLibrary)
{
    tarnwell::testApplication();
    Harness h;
    h.controller.show();
    EXPECT_EQ(h.controller.panel()->size(), QSize(376, 188));
    EXPECT_EQ(h.controller.selection(), std::nullopt);
    press(h.controller.panel()->view(), Qt::Key_Return);
    EXPECT_FALSE(h.controller.isShown());
    EXPECT_EQ(h.libraryShown, 1);

    h.controller.show();
    press(h.controller.panel()->view(), Qt::Key_Escape);
    EXPECT_FALSE(h.controller.isShown());
    EXPECT_EQ(h.libraryShown, 1);
}
