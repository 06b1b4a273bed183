#include "Quillmoor/Library/RunInTurn.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

void postEvent(QObject* context, std::vector<std::string>& order, std::string name)
{
    QMetaObject::invokeMethod(
        context, [&order, name] { order.push_back(name); }, Qt::QueuedConnection);
}

}

// Reactions asked for at once, as every view asks on one change of the list, run one a turn in the
// order asked: an event posted after all of them goes between the first and the second, where
// zero timers ran all of them ahead of it.
TEST(RunInTurn, RunsOnePieceATurnInTheOrderAsked)
{
    tarnwell::testApplication();
    QObject first, second;
    std::vector<std::string> order;
    quillmoor::runInTurn(&first, [&] { order.push_back("1"); });
    quillmoor::runInTurn(&second, [&] {
        order.push_back("2");
        // Asked for while a piece runs: after what came meanwhile.
        quillmoor::runInTurn(&first, [&] { order.push_back("4"); });
        postEvent(&second, order, "event during 2");
    });
    quillmoor::runInTurn(&first, [&] { order.push_back("3"); });
    postEvent(&first, order, "event");
    for (int turn = 0; turn < 10; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<std::string> { "1", "event", "2", "event during 2", "3", "4" }));
}

// A piece whose context is gone doesn't run, and those after it still do.
TEST(RunInTurn, SkipsThePiecesOfAContextThatIsGone)
{
    tarnwell::testApplication();
    QObject kept;
    auto gone = std::make_unique<QObject>();
    std::vector<std::string> order;
    quillmoor::runInTurn(&kept, [&] { order.push_back("before"); });
    quillmoor::runInTurn(gone.get(), [&] { order.push_back("gone"); });
    quillmoor::runInTurn(&kept, [&] { order.push_back("after"); });
    gone.reset();
    for (int turn = 0; turn < 10; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<std::string> { "before", "after" }));
}
