#include "QuillmoorKit/Updates/TarnwellUpdater.h"

#include "Platform/Core/Logger.h"
#include "QuillmoorKit/Updates/TarnwellUpdateFeed.h"

namespace qm {

namespace {

    const Logger updaterLogger("app.tarnwell.updates", "updater");

}

class TarnwellUpdater::GentleReminderDelegate final : public UpdateEngine::UserDriverDelegate {
public:
    explicit GentleReminderDelegate(std::weak_ptr<TarnwellUpdater> owner)
        : m_owner(std::move(owner))
    {
    }
    bool supportsGentleScheduledUpdateReminders() const override { return true; }
    bool shouldHandleShowingScheduledUpdate(const AppcastItem&, bool immediateFocus) override
    {
        auto owner = m_owner.lock();
        bool regular = owner && owner->isRegularApplication && owner->isRegularApplication();
        return regular || immediateFocus;
    }
    void willHandleShowingUpdate(bool handleShowingUpdate, const AppcastItem& update) override
    {
        if (auto owner = m_owner.lock(); owner && !handleShowingUpdate)
            owner->pendingUpdateVersion.set(update.displayVersion());
    }
    void didReceiveUserAttention(const AppcastItem&) override
    {
        if (auto owner = m_owner.lock())
            owner->pendingUpdateVersion.set(std::nullopt);
    }
    void willFinishUpdateSession() override
    {
        if (auto owner = m_owner.lock())
            owner->pendingUpdateVersion.set(std::nullopt);
    }

private:
    std::weak_ptr<TarnwellUpdater> m_owner;
};

std::shared_ptr<TarnwellUpdater> TarnwellUpdater::make()
{
    return std::shared_ptr<TarnwellUpdater>(new TarnwellUpdater());
}

std::shared_ptr<TarnwellUpdater> TarnwellUpdater::shared()
{
    static const std::shared_ptr<TarnwellUpdater> updater = make();
    return updater;
}

TarnwellUpdater& TarnwellUpdater::start(
    const std::optional<std::string>& feedURL, const Json& info, const EngineMaker& makeEngine)
{
    if (m_controller)
        return *this;
    auto setup = TarnwellUpdateFeed::setup(info, feedURL);
    if (auto* disabled = std::get_if<UpdaterSetup::Disabled>(&setup.value)) {
        disabledReason.set(disabled->reason);
        updaterLogger.info("Auto-updates disabled: %s", disabled->reason.c_str());
        return *this;
    }
    m_feedURLString = std::get<UpdaterSetup::Ready>(setup.value).feedURL;
    m_reminderDelegate = std::make_unique<GentleReminderDelegate>(weak_from_this());
    m_controller = makeEngine ? makeEngine(m_feedURLString, *m_reminderDelegate) : nullptr;
    try {
        if (!m_controller)
            throw Error("no update engine in this build");
        m_controller->start();
    } catch (const std::exception& error) {
        auto reason = std::string(frameworkName) + " failed to start: " + error.what();
        disabledReason.set(reason);
        updaterLogger.error("%s failed to start: %s", frameworkName, error.what());
        if (!m_controller)
            m_reminderDelegate.reset();
        return *this;
    }
    isRunning.set(true);
    disabledReason.set(std::nullopt);
    canCheckForUpdates.set(m_controller->canCheckForUpdates.get());
    lastUpdateCheckDate.set(m_controller->lastUpdateCheckDate.get());
    m_canCheckSubscription
        = m_controller->canCheckForUpdates.subscribe([this](bool can) { canCheckForUpdates.set(can); });
    m_lastCheckSubscription = m_controller->lastUpdateCheckDate.subscribe(
        [this](const std::optional<Date>& date) { lastUpdateCheckDate.set(date); });
    return *this;
}

void TarnwellUpdater::checkForUpdates()
{
    if (!m_controller)
        return;
    if (!m_controller->canCheckForUpdates.get() && !pendingUpdateVersion.get())
        return;
    if (activateApplication)
        activateApplication();
    m_controller->checkForUpdates();
}

bool TarnwellUpdater::automaticallyChecksForUpdates() const
{
    return m_controller && m_controller->automaticallyChecksForUpdates();
}

void TarnwellUpdater::setAutomaticallyChecksForUpdates(bool on)
{
    if (!m_controller || on == m_controller->automaticallyChecksForUpdates())
        return;
    willChange.set(willChange.get() + 1);
    m_controller->setAutomaticallyChecksForUpdates(on);
}

std::optional<std::string> TarnwellUpdater::pendingUpdateMenuTitle() const
{
    if (!pendingUpdateVersion.get())
        return std::nullopt;
    return updateAvailableTitle(*pendingUpdateVersion.get());
}

std::string TarnwellUpdater::updateAvailableTitle(std::string_view version)
{
    auto text = Appcast::trimmed(version);
    if (text.empty())
        return "Update Available\u2026";
    return "Update Available (" + text + ")\u2026";
}

}
