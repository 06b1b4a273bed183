#include "Quillmoor/Shell/ManageCommands.h"

#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/AppModel/DisposableRuns.h"

#include <QMenu>

namespace quillmoor {

ManageCommands::ManageCommands(QMenu* menu, qm::AppModel& model, ItemSource item, bool inMenuBar, RunsSource runs)
    : QObject(menu)
    , m_model(model)
    , m_item(std::move(item))
    , m_runs(runs ? std::move(runs) : RunsSource([] { return qm::DisposableRuns::shared(); }))
    , m_inMenuBar(inMenuBar)
{
    for (const auto& entry : qm::ManageMenu::entries({}, inMenuBar)) {
        if (entry.separatorBefore)
            menu->addSeparator();
        auto* action = menu->addAction(QString::fromStdString(entry.title));
        action->setCheckable(entry.checkable);
        if (!entry.shortcut.empty())
            action->setShortcut(QKeySequence(QString::fromStdString(entry.shortcut)));
        auto command = entry.command;
        connect(action, &QAction::triggered, this, [this, command] { choose(command); });
        m_actions[command] = action;
    }
    connect(menu, &QMenu::aboutToShow, this, &ManageCommands::refresh);
    refresh();
}

void ManageCommands::refresh()
{
    auto runs = m_runs();
    for (const auto& entry :
        qm::ManageMenu::entries(qm::ManageMenu::facts(m_model, m_item(), runs.get()), m_inMenuBar)) {
        auto* action = m_actions.at(entry.command);
        action->setEnabled(entry.enabled);
        action->setChecked(entry.checked);
    }
}

QAction* ManageCommands::action(qm::ManageMenu::Command command) const
{
    auto found = m_actions.find(command);
    return found == m_actions.end() ? nullptr : found->second;
}

void ManageCommands::choose(qm::ManageMenu::Command command)
{
    // A toggle flips its check mark before it gets here: the model's state decides.
    if (auto item = m_item())
        qm::ManageMenu::perform(m_model, m_runs(), command, item);
    refresh();
}

}
