#include "QuillmoorKit/Updates/TarnwellUpdateFeed.h"
#include "QuillmoorKit/Updates/TarnwellUpdater.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

const std::string feedURL = "https://updates.example.org/updates/quillmoor/appcast.xml";

Json validInfo()
{
    return { { TarnwellUpdateFeed::publicKeyKey, "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=" } };
}

// Stands in for the update engine: records what it was asked and lets the test play its part.
class ScriptedEngine final : public UpdateEngine {
public:
    explicit ScriptedEngine(UserDriverDelegate& delegate, std::optional<std::string> failure = {})
        : delegate(delegate)
        , m_failure(std::move(failure))
    {
    }
    void start() override
    {
        if (m_failure)
            throw Error(*m_failure);
        canCheckForUpdates.set(true);
    }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool on) override { automatic = on; }
    void checkForUpdates() override { ++checks; }

    // A scheduled check found `version`.
    void scheduledCheckFound(const std::string& version, bool immediateFocus = false)
    {
        AppcastItem update;
        update.shortVersionString = version;
        bool show = delegate.shouldHandleShowingScheduledUpdate(update, immediateFocus);
        delegate.willHandleShowingUpdate(show, update);
    }

    UserDriverDelegate& delegate;
    bool automatic = true;
    int checks = 0;

private:
    std::optional<std::string> m_failure;
};

struct Started {
    std::shared_ptr<TarnwellUpdater> updater = TarnwellUpdater::make();
    ScriptedEngine* engine = nullptr;
    int made = 0;

    TarnwellUpdater::EngineMaker maker(std::optional<std::string> failure = {})
    {
        return [this, failure](const std::string&, UpdateEngine::UserDriverDelegate& delegate) {
            ++made;
            auto made = std::make_unique<ScriptedEngine>(delegate, failure);
            engine = made.get();
            return made;
        };
    }
};

}

TEST(TarnwellUpdater, BeforeStartNothingActsAndTheReasonIsThatItHasNotStarted)
{
    auto updater = TarnwellUpdater::make();
    EXPECT_EQ(updater->disabledReason.get(), "Updater not started.");
    EXPECT_FALSE(updater->isRunning.get());
    updater->checkForUpdates();
    updater->setAutomaticallyChecksForUpdates(true);
    EXPECT_FALSE(updater->automaticallyChecksForUpdates());
    EXPECT_EQ(updater->willChange.get(), 0u);
}

TEST(TarnwellUpdater, ADisabledStartRunsTheChecksAgainAndARunningOneIsNeverLeft)
{
    Started run;
    run.updater->start(std::nullopt, validInfo(), run.maker());
    EXPECT_EQ(
        run.updater->disabledReason.get(), "No SUFeedURL in Info.plist and no feed URL passed to start(feedURL:).");
    EXPECT_EQ(run.made, 0);

    run.updater->start(feedURL, validInfo(), run.maker());
    EXPECT_TRUE(run.updater->isRunning.get());
    EXPECT_EQ(run.updater->disabledReason.get(), std::nullopt);
    EXPECT_TRUE(run.updater->canCheckForUpdates.get());
    run.updater->start("http://nowhere.example.org/", Json::object(), run.maker());
    EXPECT_EQ(run.made, 1);
    EXPECT_TRUE(run.updater->isRunning.get());

    // The engine's values follow through.
    run.engine->canCheckForUpdates.set(false);
    EXPECT_FALSE(run.updater->canCheckForUpdates.get());
    Date when { std::chrono::seconds(1'800'000'000) };
    run.engine->lastUpdateCheckDate.set(when);
    EXPECT_EQ(run.updater->lastUpdateCheckDate.get(), when);
}

TEST(TarnwellUpdater, AnEngineThatFailsToStartLeavesItsTextAndIsNotStartedAgain)
{
    Started run;
    run.updater->start(feedURL, validInfo(), run.maker("the feed can't be read"));
    EXPECT_EQ(run.updater->disabledReason.get(), "Update engine failed to start: the feed can't be read");
    EXPECT_FALSE(run.updater->isRunning.get());
    run.updater->start(feedURL, validInfo(), run.maker());
    EXPECT_EQ(run.made, 1);
    // Its own setting still reads through.
    EXPECT_TRUE(run.updater->automaticallyChecksForUpdates());
}

TEST(TarnwellUpdater, APendingUpdateIsReachedEvenWhileNoNewCheckCanStart)
{
    Started run;
    run.updater->start(feedURL, validInfo(), run.maker());
    int activations = 0;
    run.updater->activateApplication = [&] { ++activations; };
    run.engine->canCheckForUpdates.set(false);
    run.updater->checkForUpdates();
    EXPECT_EQ(run.engine->checks, 0);

    run.engine->scheduledCheckFound("2.4");
    run.updater->checkForUpdates();
    EXPECT_EQ(run.engine->checks, 1);
    EXPECT_EQ(activations, 1);
}

TEST(TarnwellUpdater, GentleRemindersLeaveAnUpdateToTheApplicationOnlyWhenItRunsWithoutADockIcon)
{
    Started run;
    run.updater->start(feedURL, validInfo(), run.maker());
    bool regular = true;
    run.updater->isRegularApplication = [&] { return regular; };
    EXPECT_TRUE(run.engine->delegate.supportsGentleScheduledUpdateReminders());

    run.engine->scheduledCheckFound("2.4");
    EXPECT_EQ(run.updater->pendingUpdateVersion.get(), std::nullopt);

    regular = false;
    run.engine->scheduledCheckFound("2.4", true);
    EXPECT_EQ(run.updater->pendingUpdateVersion.get(), std::nullopt);
    run.engine->scheduledCheckFound("2.4");
    EXPECT_EQ(run.updater->pendingUpdateVersion.get(), "2.4");
    EXPECT_EQ(run.updater->pendingUpdateMenuTitle(), "Update Available (2.4)\u2026");
    run.engine->delegate.didReceiveUserAttention({});
    EXPECT_EQ(run.updater->pendingUpdateVersion.get(), std::nullopt);

    run.engine->scheduledCheckFound("2.5");
    run.engine->delegate.willFinishUpdateSession();
    EXPECT_EQ(run.updater->pendingUpdateVersion.get(), std::nullopt);
    EXPECT_EQ(run.updater->pendingUpdateMenuTitle(), std::nullopt);
}

TEST(TarnwellUpdater, TurningAutomaticChecksToTheirValueSendsNoNotice)
{
    Started run;
    run.updater->start(feedURL, validInfo(), run.maker());
    run.updater->setAutomaticallyChecksForUpdates(true);
    EXPECT_EQ(run.updater->willChange.get(), 0u);
    run.updater->setAutomaticallyChecksForUpdates(false);
    EXPECT_EQ(run.updater->willChange.get(), 1u);
    EXPECT_FALSE(run.engine->automatic);
}

TEST(TarnwellUpdater, TheMenuTitleTrimsTheVersion)
{
    EXPECT_EQ(TarnwellUpdater::updateAvailableTitle(" 2.1 "), "Update Available (2.1)\u2026");
    EXPECT_EQ(TarnwellUpdater::updateAvailableTitle(""), "Update Available\u2026");
    EXPECT_EQ(TarnwellUpdater::updateAvailableTitle(" \n\t"), "Update Available\u2026");
}
