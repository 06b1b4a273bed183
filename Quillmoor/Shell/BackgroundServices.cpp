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

namespace quillmoor {

namespace {

    const qm::Logger servicesLogger = qm::appLogger("services");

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
    // Every change re-arms the observation of the VMs the lists hold now, throw-away runs
    // included, so a change that touches only those reaches the badge and the dock too.
    m_libraryChanges = m_deps.library.observe([this] {
        m_listsChanged = true;
        scheduleRefresh();
    });
    m_itemChanges.clear();
    m_listsChanged = false;
    m_observed = observedItems();
    for (auto& list : { m_deps.library.items(), m_deps.library.disposableItems() })
        for (auto& item : list) {
            m_itemChanges.push_back(item->observe([this] { scheduleRefresh(); }));
            if (item->runner())
                m_itemChanges.push_back(item->runner()->observe([this] { scheduleRefresh(); }));
        }
}

std::vector<const qm::VMItem*> BackgroundServices::observedItems() const
{
    std::vector<const qm::VMItem*> items;
    for (auto& list : { m_deps.library.items(), m_deps.library.disposableItems() })
        for (auto& item : list)
            items.push_back(item.get());
    return items;
}

void BackgroundServices::scheduleRefresh()
{
    if (std::exchange(m_refreshQueued, true))
        return;
    QTimer::singleShot(0, this, [this] {
        m_refreshQueued = false;
        // A change of a VM alone leaves the VMs to observe as they were.
        if (m_listsChanged || observedItems() != m_observed)
            observe();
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
    updateDockPolicy();
}

void BackgroundServices::updateDockPolicy()
{
    auto policy = qm::DockPresence::policy(m_deps.preferences.boolValue(qm::AppPreferences::hideWhenHeadlessKey, false),
        qm::AppPreferences::showsMenuBarItem(m_deps.preferences) && m_deps.status.isVisible(), runningCount(),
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
    m_itemChanges.clear();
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
