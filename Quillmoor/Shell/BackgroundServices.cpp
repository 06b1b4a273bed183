#include "Quillmoor/Shell/BackgroundServices.h"

#include "Platform/Core/Logger.h"
#include "Platform/Core/Preferences.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/StatusMenuController.h"
#include "QuillmoorKit/Runtime/LibraryModel.h"
#include "QuillmoorKit/Shell/QuitFlow.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <unordered_set>

namespace quillmoor {

namespace {

    const qm::Logger servicesLogger = qm::appLogger("services");
    constexpr size_t observedInOneTurn = 250;

    // The launcher-entry count that docks and panels of the desktop show on the application's icon.
    void sendLauncherCount(std::optional<int64_t> count)
    {
        auto bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        auto signal = QDBusMessage::createSignal(QStringLiteral("/app/tarnwell/quillmoor"),
            QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
        QVariantMap properties;
        properties.insert(QStringLiteral("count"), qint64(count.value_or(0)));
        properties.insert(QStringLiteral("count-visible"), count.has_value());
        signal << QStringLiteral("application://quillmoor.desktop") << properties;
        bus.send(signal);
    }

}

BackgroundServices::BackgroundServices(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{
}

BackgroundServices::~BackgroundServices()
{
    if (m_started)
        m_deps.status.visibilityChanged = nullptr;
    if (m_started && qApp)
        qApp->removeEventFilter(this);
}

void BackgroundServices::start()
{
    if (std::exchange(m_started, true))
        return;
    // A tray that comes up later shows the item, and the dock follows.
    m_deps.status.visibilityChanged = [this] { updateDockPolicy(); };
    m_deps.status.setVisible(qm::AppPreferences::showsMenuBarItem(m_deps.preferences));
    observe();
    qApp->installEventFilter(this);
    refresh();
}

int BackgroundServices::runningCount() const
{
    return int(qm::QuitFlow::runningVMs(m_deps.library).size());
}

void BackgroundServices::observe()
{
    m_libraryChanges = m_deps.library.observe([this] {
        m_listsChanged = true;
        scheduleRefresh();
    });
    m_listsChanged = true;
    observeItems();
}

void BackgroundServices::observeItems()
{
    // The VMs the lists hold now, throw-away runs included, so a change that touches only those
    // reaches the badge and the dock too. Only VMs new to the lists are subscribed to, a few
    // hundred a turn: most changes leave the lists as they were, and a library's worth of
    // subscriptions held the main thread for several milliseconds. The library's list changes
    // only with a notice; the throw-away runs are looked at each time.
    auto same = [](const std::weak_ptr<qm::VMItem>& a, const std::shared_ptr<qm::VMItem>& b) {
        return !a.owner_before(b) && !b.owner_before(a);
    };
    auto disposable = m_deps.library.disposableItems();
    if (!std::exchange(m_listsChanged, false)
        && std::equal(
            m_observedDisposable.begin(), m_observedDisposable.end(), disposable.begin(), disposable.end(), same))
        return;
    m_observedDisposable.assign(disposable.begin(), disposable.end());
    auto items = m_deps.library.items();
    if (!disposable.empty()) {
        std::unordered_set<const qm::VMItem*> listed;
        for (auto& item : items)
            listed.insert(item.get());
        for (auto& item : disposable)
            if (listed.insert(item.get()).second)
                items.push_back(item);
    }
    bool more = watchInTurns(items, m_itemObservers, observedInOneTurn, [this](const auto& item) {
        ItemObservers observers { item->observe([this] { scheduleRefresh(); }), {} };
        if (item->runner())
            observers.runner = item->runner()->observe([this] { scheduleRefresh(); });
        return observers;
    });
    if (more)
        watchRestLater(
            this, m_observePending,
            [this] {
                m_listsChanged = true;
                observeItems();
            },
            // The VMs unwatched meanwhile may have changed.
            [this] { refresh(); });
}

void BackgroundServices::scheduleRefresh()
{
    if (std::exchange(m_refreshQueued, true))
        return;
    runInTurn(this, [this] {
        m_refreshQueued = false;
        observeItems();
        refresh();
    });
}

void BackgroundServices::refresh()
{
    int count = runningCount();
    if (count != m_lastActiveCount) {
        m_lastActiveCount = count;
        auto badge = count > 0 ? std::optional<int64_t>(count) : std::nullopt;
        if (m_deps.setBadge)
            m_deps.setBadge(badge);
        else
            sendLauncherCount(badge);
    }
    m_deps.status.refreshIcon(count);
    if (m_deps.refreshSwitcher)
        m_deps.refreshSwitcher();
    updateDockPolicy(count);
}

void BackgroundServices::updateDockPolicy()
{
    updateDockPolicy(runningCount());
}

void BackgroundServices::updateDockPolicy(int running)
{
    // The running VMs are counted once per refresh: each count reads a library's worth of them.
    auto policy = qm::DockPresence::policy(m_deps.preferences.boolValue(qm::AppPreferences::hideWhenHeadlessKey, false),
        qm::AppPreferences::showsMenuBarItem(m_deps.preferences) && m_deps.status.isVisible(), running,
        AppDelegate::hasVisibleWindows());
    if (policy == m_policy)
        return;
    m_policy = policy;
    // The desktop has no dock policy to set: the decision stays for the status item and the tests.
    servicesLogger.info("dock policy %s", policy == qm::DockPresence::Policy::accessory ? "accessory" : "regular");
}

void BackgroundServices::showDockIcon(bool activate)
{
    m_policy = qm::DockPresence::Policy::regular;
    if (activate) {
        if (auto* window = QApplication::activeWindow())
            window->activateWindow();
    }
}

void BackgroundServices::stop()
{
    m_libraryChanges.reset();
    m_itemObservers = {};
    m_deps.status.setVisible(false);
}

bool BackgroundServices::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Close:
    case QEvent::Hide:
    case QEvent::Show:
    case QEvent::WindowStateChange:
    case QEvent::WindowActivate:
        // Decided after the change took effect: a closing window is gone by then.
        if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()
            && !std::exchange(m_policyQueued, true))
            QTimer::singleShot(0, this, [this] {
                m_policyQueued = false;
                updateDockPolicy();
            });
        break;
    default:
        break;
    }
    return false;
}

}
