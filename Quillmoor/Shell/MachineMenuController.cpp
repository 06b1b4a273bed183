#include "Quillmoor/Shell/MachineMenuController.h"

#include "Quillmoor/Shell/ManageCommands.h"
#include "Quillmoor/Shell/RevealInFiles.h"
#include "Quillmoor/Shell/TextEditingGuard.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Runtime/NetworkConnectionController.h"
#include "QuillmoorKit/VMWindow/SendKeys.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QUrl>

namespace quillmoor {

namespace {

    using Command = qm::MachineMenu::Command;

    constexpr Command order[] = { Command::resume, Command::start, Command::startInRecovery, Command::pause,
        Command::suspend, Command::discardSavedState, Command::shutDown, Command::restart, Command::forceStop,
        Command::sendCtrlAltDelete, Command::sendKeys, Command::openWindow, Command::settings, Command::showConsole,
        Command::network, Command::quickLook, Command::rename, Command::showInFiles, Command::remove };

}

MachineMenuController::MachineMenuController(QMenu* menu, qm::AppModel& model, MachineMenuHooks hooks)
    : QObject(menu)
    , m_menu(menu)
    , m_model(model)
    , m_hooks(std::move(hooks))
{
    auto entries = qm::MachineMenu::entries({});
    for (auto command : order) {
        if (command == Command::openWindow) {
            m_menu->addSeparator();
            m_manage = new ManageCommands(
                m_menu, m_model, [this] { return m_model.focusedItem(); }, true);
        }
        if (command == Command::shutDown || command == Command::openWindow || command == Command::remove)
            m_menu->addSeparator();
        if (command == Command::sendKeys) {
            auto* keys = m_menu->addMenu(QString::fromUtf8(qm::SendKeysMenuModel::sendKeysTitle));
            keys->setObjectName(QStringLiteral("sendKeys"));
            connect(keys, &QMenu::aboutToShow, this, [this, keys] { fillSendKeys(keys); });
            m_actions[command] = keys->menuAction();
            continue;
        }
        auto* action = m_menu->addAction(QString());
        for (auto& entry : entries)
            if (entry.command == command && !entry.shortcut.empty())
                action->setShortcut(QKeySequence(QString::fromStdString(entry.shortcut)));
        if (command == Command::resume)
            action->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
        connect(action, &QAction::triggered, this, [this, command] { choose(command); });
        m_actions[command] = action;
    }
    connect(m_menu, &QMenu::aboutToShow, this, &MachineMenuController::refresh);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget*) { scheduleRefresh(); });
    m_modelChanges = m_model.observeModel([this] { scheduleRefresh(); });
    refresh();
}

MachineMenuController::~MachineMenuController() = default;

QMenu* MachineMenuController::addTo(QMenuBar* bar, qm::AppModel& model, MachineMenuHooks hooks)
{
    auto* menu = bar->addMenu(QStringLiteral("&Machine"));
    new MachineMenuController(menu, model, std::move(hooks));
    return menu;
}

QAction* MachineMenuController::action(Command command) const
{
    auto found = m_actions.find(command);
    return found == m_actions.end() ? nullptr : found->second;
}

std::vector<qm::MachineMenu::Entry> MachineMenuController::currentEntries() const
{
    auto item = m_model.focusedItem();
    bool busy = item && m_model.activity().isBusy(item->id());
    auto facts = qm::MachineMenu::facts(item.get(), busy, item && m_model.isDisposable(item->id()),
        item && m_model.canStartInRecovery(item), m_hooks.hasShelfActions && m_hooks.hasShelfActions(),
        isEditingText());
    facts.canSendKeys = item && m_hooks.canSendKeys && m_hooks.sendCombo && m_hooks.canSendKeys(item);
    facts.canRename = bool(m_hooks.rename);
    return qm::MachineMenu::entries(facts);
}

void MachineMenuController::fillSendKeys(QMenu* menu)
{
    menu->clear();
    auto item = m_model.focusedItem();
    if (!item)
        return;
    auto& config = item->config();
    auto guest = config ? config->guest() : qm::GuestOS::linux;
    auto keys = qm::SendKeysMenuModel::make(
        guest, config ? config->keyboardOptions().customCombos : std::vector<qm::KeyCombo> {});
    std::weak_ptr<qm::VMItem> weak = item;
    auto add = [&](QMenu* target, const qm::KeyCombo& combo) {
        auto* action = target->addAction(QString::fromStdString(qm::SendKeysMenuModel::itemTitle(combo, guest)));
        action->setToolTip(QString::fromStdString(combo.spokenText(guest)));
        connect(action, &QAction::triggered, this, [this, weak, combo] {
            if (auto target = weak.lock(); target && m_hooks.sendCombo)
                m_hooks.sendCombo(target, combo);
        });
    };
    for (auto& combo : keys.builtIn)
        add(menu, combo);
    if (!keys.consoles.empty()) {
        auto* consoles = menu->addMenu(QString::fromUtf8(qm::SendKeysMenuModel::consoleTitle));
        for (auto& combo : keys.consoles)
            add(consoles, combo);
    }
    if (!keys.custom.empty()) {
        menu->addSeparator();
        for (auto& combo : keys.custom)
            add(menu, combo);
    }
    menu->addSeparator();
    auto* edit = menu->addAction(QString::fromUtf8(qm::SendKeysMenuModel::editTitle));
    edit->setEnabled(bool(m_hooks.editCustomKeys));
    connect(edit, &QAction::triggered, this, [this, weak] {
        if (auto target = weak.lock(); target && m_hooks.editCustomKeys)
            m_hooks.editCustomKeys(target);
    });
}

bool MachineMenuController::hookIsSet(Command command) const
{
    switch (command) {
    case Command::settings:
        return bool(m_hooks.showSettings);
    case Command::showConsole:
        return bool(m_hooks.showConsole);
    case Command::quickLook:
        return bool(m_hooks.quickLook);
    case Command::rename:
        return bool(m_hooks.rename);
    case Command::remove:
        return bool(m_hooks.requestDelete);
    default:
        return true;
    }
}

void MachineMenuController::scheduleRefresh()
{
    if (std::exchange(m_refreshQueued, true))
        return;
    QTimer::singleShot(0, this, [this] {
        m_refreshQueued = false;
        refresh();
    });
}

void MachineMenuController::refresh()
{
    // Follow the focused VM's own changes too: its runner's state changes the run actions.
    m_itemChanges.clear();
    if (auto item = m_model.focusedItem()) {
        m_itemChanges.push_back(item->observe([this] { scheduleRefresh(); }));
        if (item->runner())
            m_itemChanges.push_back(item->runner()->observe([this] { scheduleRefresh(); }));
    }
    for (auto& [command, action] : m_actions)
        action->setVisible(false);
    for (auto& entry : currentEntries()) {
        auto* action = m_actions.at(entry.command);
        action->setText(QString::fromStdString(entry.title));
        action->setEnabled(entry.enabled && hookIsSet(entry.command));
        action->setVisible(true);
    }
    for (auto& [command, action] : m_actions)
        if (!action->isVisible())
            action->setEnabled(false);
    if (m_manage)
        m_manage->refresh();
}

void MachineMenuController::choose(Command command)
{
    // The states are decided again now: the shortcut may come before any refresh did.
    refresh();
    auto* chosen = m_actions.at(command);
    if (!chosen->isEnabled() || !chosen->isVisible())
        return;
    auto item = m_model.focusedItem();
    if (!item)
        return;
    if (auto action = qm::MachineMenu::action(command)) {
        m_model.perform(*action, item);
        return;
    }
    switch (command) {
    case Command::startInRecovery:
        m_model.startInRecovery(item);
        break;
    case Command::discardSavedState:
        m_model.askToDiscardSavedState(item);
        break;
    case Command::openWindow:
        m_model.windows().show(item);
        break;
    case Command::settings:
        m_hooks.showSettings(item);
        break;
    case Command::showConsole:
        m_hooks.showConsole(item);
        break;
    case Command::quickLook:
        m_hooks.quickLook(item);
        break;
    case Command::rename:
        m_hooks.rename(item);
        break;
    case Command::showInFiles:
        revealInFileManager(item->bundle().url());
        break;
    case Command::remove:
        m_hooks.requestDelete(item);
        break;
    case Command::sendCtrlAltDelete:
        m_hooks.sendCombo(item, qm::KeyCombo::ctrlAltDelete());
        break;
    case Command::network:
        qm::NetworkConnectionController::shared().toggle(qm::NetworkConnectionController::itemFor(item));
        refresh();
        break;
    default:
        break;
    }
}

}
