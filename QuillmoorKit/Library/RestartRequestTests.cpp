#include "QuillmoorKit/Library/PromptKeys.h"
#include "QuillmoorKit/Library/QuickLinuxPasswordCaption.h"
#include "QuillmoorKit/Library/RestartRequest.h"
#include "QuillmoorKit/Library/SnapshotResumePlan.h"

#include <gtest/gtest.h>
#include <string>

using namespace qm;

TEST(RestartRequest, Lifecycle)
{
    RestartRequest<std::string> request;
    EXPECT_FALSE(request.isPending());
    request.request("first");
    request.request("second");
    request.note(VMAction::restart);
    EXPECT_EQ(request.payload, "second");
    request.note(VMAction::shutDown);
    EXPECT_FALSE(request.isPending());

    request.request("again");
    EXPECT_EQ(request.take(false), std::nullopt);
    EXPECT_EQ(request.take(true), std::nullopt);
    request.request("go");
    EXPECT_EQ(request.take(true), "go");
    EXPECT_FALSE(request.isPending());
    request.request("x");
    request.cancel();
    EXPECT_FALSE(request.isPending());
}

TEST(SnapshotResumePlan, ByState)
{
    using P = SnapshotResumePlan;
    const std::vector<std::pair<VMState, P>> table { { VMState::stopped, P::leaveStopped },
        { VMState::starting, P::run }, { VMState::running, P::run }, { VMState::pausing, P::stayPaused },
        { VMState::paused, P::stayPaused }, { VMState::resuming, P::run }, { VMState::stopping, P::run },
        { VMState::saving, P::run }, { VMState::restoring, P::run }, { VMState::error, P::leaveStopped } };
    ASSERT_EQ(table.size(), allVMStates.size());
    for (auto [state, plan] : table)
        EXPECT_EQ(snapshotResumePlan(state), plan) << toString(state);
}

TEST(QuickLinuxPasswordCaption, Captions)
{
    EXPECT_EQ(quickLinuxPasswordCaption(true, false), QuickLinuxPasswordCaption::required);
    EXPECT_EQ(quickLinuxPasswordCaption(true, true), QuickLinuxPasswordCaption::sshOnly);
    EXPECT_EQ(quickLinuxPasswordCaption(false, false), QuickLinuxPasswordCaption::usage);
    EXPECT_EQ(text(QuickLinuxPasswordCaption::required), "Add a password so you can log in.");
    EXPECT_EQ(text(QuickLinuxPasswordCaption::sshOnly), "Without a password, log in over SSH.");
    EXPECT_EQ(text(QuickLinuxPasswordCaption::usage), "For the console and for sudo.");
    EXPECT_TRUE(isRequired(QuickLinuxPasswordCaption::required));
    EXPECT_FALSE(isRequired(QuickLinuxPasswordCaption::usage));
}

TEST(PromptKeys, Cancel)
{
    EXPECT_TRUE(PromptKeys::isCancel("\x1B", false));
    EXPECT_TRUE(PromptKeys::isCancel("\x1B", true));
    EXPECT_TRUE(PromptKeys::isCancel(".", true));
    EXPECT_FALSE(PromptKeys::isCancel(".", false));
    EXPECT_FALSE(PromptKeys::isCancel("q", true));
    EXPECT_FALSE(PromptKeys::isCancel(std::nullopt, true));
    EXPECT_FALSE(PromptKeys::isCancel("", true));
}
