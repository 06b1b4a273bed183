#include "QuillmoorKit/Updates/AppcastUpdateEngine.h"

#include "Platform/Core/Logger.h"
#include "Platform/Crypto/Ed25519.h"
#include "Platform/Network/URL.h"
#include "QuillmoorKit/Downloads/DataRequest.h"

#include <algorithm>

namespace qm {

namespace {

    const Logger engineLogger("app.tarnwell.updates", "engine");

}

AppcastUpdateEngine::AppcastUpdateEngine(Dependencies dependencies)
    : m_dependencies(std::move(dependencies))
{
    auto stored = m_dependencies.preferences.stringValue(lastCheckKey, "");
    lastUpdateCheckDate.set(ISO8601::parse(stored));
}

AppcastUpdateEngine::~AppcastUpdateEngine()
{
    m_alive.reset();
    m_timeout.cancel();
    m_scheduled.cancel();
    if (m_transfer)
        m_dependencies.transport.cancel(*m_transfer);
}

void AppcastUpdateEngine::start()
{
    if (m_dependencies.publicKey.size() != Ed25519::publicKeyLength)
        throw Error("the public key is not an Ed25519 key.");
    auto feed = URL::parse(m_dependencies.feedURL);
    if (!feed || !feed->isHTTP())
        throw Error("the feed URL is not a web address.");
    m_started = true;
    canCheckForUpdates.set(true);
    scheduleNext();
}

bool AppcastUpdateEngine::automaticallyChecksForUpdates() const
{
    return m_dependencies.preferences.boolValue(automaticChecksKey, true);
}

void AppcastUpdateEngine::setAutomaticallyChecksForUpdates(bool on)
{
    m_dependencies.preferences.setValue(automaticChecksKey, on);
    if (on)
        scheduleNext();
    else
        m_scheduled.cancel();
}

void AppcastUpdateEngine::checkForUpdates()
{
    check(true);
}

void AppcastUpdateEngine::checkInBackground()
{
    check(false);
}

void AppcastUpdateEngine::scheduleNext()
{
    m_scheduled.cancel();
    if (!m_started || !automaticallyChecksForUpdates())
        return;
    auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(m_dependencies.interval);
    auto delay = interval;
    if (auto last = lastUpdateCheckDate.get())
        delay = std::chrono::duration_cast<std::chrono::milliseconds>(*last + interval - m_dependencies.now());
    // Not in the middle of the launch, and never more than an interval away.
    delay = std::clamp(delay, std::chrono::milliseconds(std::chrono::minutes(1)), interval);
    std::weak_ptr<bool> alive = m_alive;
    m_scheduled = m_dependencies.queue.asyncAfter(delay, [this, alive] {
        if (alive.lock())
            checkInBackground();
    });
}

void AppcastUpdateEngine::check(bool userInitiated)
{
    if (!m_started || m_checking)
        return;
    m_checking = true;
    m_userInitiated = userInitiated;
    auto generation = ++m_generation;
    canCheckForUpdates.set(false);
    std::weak_ptr<bool> alive = m_alive;
    if (userInitiated && m_dependencies.windows.showChecking)
        m_dependencies.windows.showChecking([this, alive, generation] {
            if (!alive.lock() || generation != m_generation || !m_checking)
                return;
            stopChecking();
            scheduleNext();
        });
    fetch(m_dependencies.feedURL, feedLimit, [this](std::string body) {
        auto now = m_dependencies.now();
        lastUpdateCheckDate.set(now);
        m_dependencies.preferences.setValue(lastCheckKey, ISO8601::format(now));
        // The feed's signature covers every version, link and address it names; an enclosure's
        // signature would vouch only for its bytes, and this build never installs them.
        auto signedFeed = Appcast::signedContent(body);
        if (!signedFeed) {
            fail("The update feed is not signed, so no update is offered.");
            return;
        }
        if (!Ed25519::verify(m_dependencies.publicKey, signedFeed->signature, signedFeed->content)) {
            fail("The update feed is improperly signed: it may have been tampered with, so no update is offered.");
            return;
        }
        std::vector<AppcastItem> items;
        try {
            items = Appcast::parse(signedFeed->content);
        } catch (const AppcastError& error) {
            fail(error.text());
            return;
        }
        auto update = Appcast::newest(items, m_dependencies.currentVersion);
        if (!update) {
            finish({ UpdateCheckOutcome::Kind::upToDate, std::nullopt, {} });
            return;
        }
        auto url = URL::parse(update->url);
        if (!url || !url->isHTTP()) {
            fail("The update's download link is not a web address.");
            return;
        }
        finish({ UpdateCheckOutcome::Kind::updateFound, update, {} });
    });
}

void AppcastUpdateEngine::fetch(const std::string& url, int64_t limit, std::function<void(std::string body)> then)
{
    auto generation = m_generation;
    std::weak_ptr<bool> alive = m_alive;
    m_transfer = DataRequest::start(
        m_dependencies.transport, url, m_dependencies.queue,
        [this, alive, generation, then = std::move(then)](const DataResponse& result) {
            if (!alive.lock() || generation != m_generation)
                return;
            m_transfer.reset();
            m_timeout.cancel();
            const std::string what = "The update feed";
            if (result.error) {
                try {
                    std::rethrow_exception(result.error);
                } catch (const DataTooLargeError&) {
                    fail(what + " is larger than it should be.");
                } catch (const std::exception& error) {
                    fail(what + " could not be read: " + error.what());
                }
                return;
            }
            if (result.response.status != 200) {
                fail(what + " could not be read: the server answered with status "
                    + std::to_string(result.response.status) + ".");
                return;
            }
            then(result.body);
        },
        limit);
    // The feed is small and must come soon.
    m_timeout.cancel();
    m_timeout = m_dependencies.queue.asyncAfter(m_dependencies.timeout, [this, alive, generation] {
        if (!alive.lock() || generation != m_generation)
            return;
        auto seconds = std::chrono::ceil<std::chrono::seconds>(m_dependencies.timeout).count();
        fail("The update server did not answer within " + std::to_string(seconds)
            + (seconds == 1 ? " second." : " seconds."));
    });
}

void AppcastUpdateEngine::stopChecking()
{
    ++m_generation;
    m_timeout.cancel();
    if (auto transfer = std::exchange(m_transfer, std::nullopt))
        m_dependencies.transport.cancel(*transfer);
    m_checking = false;
    canCheckForUpdates.set(true);
}

void AppcastUpdateEngine::finish(UpdateCheckOutcome outcome)
{
    stopChecking();
    bool user = m_userInitiated;
    auto& delegate = m_dependencies.delegate;
    std::weak_ptr<bool> alive = m_alive;
    auto done = [this, alive] {
        if (alive.lock())
            m_dependencies.delegate.willFinishUpdateSession();
    };
    if (outcome.kind == UpdateCheckOutcome::Kind::failed)
        engineLogger.info("update check failed: %s", outcome.failure.c_str());
    if (outcome.kind == UpdateCheckOutcome::Kind::updateFound) {
        bool show = user;
        if (!user && delegate.supportsGentleScheduledUpdateReminders())
            show = delegate.shouldHandleShowingScheduledUpdate(*outcome.update, false);
        else if (!user)
            show = true;
        delegate.willHandleShowingUpdate(show, *outcome.update);
        if (show) {
            delegate.didReceiveUserAttention(*outcome.update);
            if (m_dependencies.windows.showOutcome)
                m_dependencies.windows.showOutcome(outcome, done);
        }
    } else if (user && m_dependencies.windows.showOutcome) {
        m_dependencies.windows.showOutcome(outcome, {});
    }
    scheduleNext();
}

}
