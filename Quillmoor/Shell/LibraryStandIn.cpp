#include "Quillmoor/Shell/LibraryStandIn.h"

#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Rules/VMStatus.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"
#include "TarnwellUI/Widgets/TarnwellCard.h"

#include <QListWidget>
#include <QMenu>
#include <QStackedLayout>
#include <QTimer>

namespace quillmoor {

namespace {

    QString statusText(const qm::VMItem& item)
    {
        auto status = qm::VMStatus::forState(
            item.runner()->state(), item.hasSavedState(), item.hasConfig(), std::nullopt, false);
        return QString::fromStdString(status.label().value_or("Stopped"));
    }

}

LibraryStandIn::LibraryStandIn(qm::AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_list(new QListWidget(this))
    , m_stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("libraryContent"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setSpacing(2);
    auto* empty = new tarnwell::TarnwellEmptyState(QStringLiteral("shippingbox"), QStringLiteral("No VMs Yet"),
        QStringLiteral("Create a VM from an installer or import one you already have. It shows up here."), this);
    m_stack->addWidget(m_list);
    m_stack->addWidget(empty);

    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        auto& items = m_model.itemList();
        m_model.setSelection(row >= 0 && size_t(row) < items.size() ? std::optional(items[row]->id()) : std::nullopt);
    });
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* entry) {
        auto& items = m_model.itemList();
        int row = m_list->row(entry);
        if (row < 0 || size_t(row) >= items.size())
            return;
        auto item = items[row];
        auto state = item->runner()->state();
        if (state == qm::VMState::stopped || state == qm::VMState::error)
            m_model.perform(qm::VMAction::start, item);
        else
            m_model.windows().show(item);
    });
    connect(m_list, &QListWidget::customContextMenuRequested, this, &LibraryStandIn::showActions);
    m_modelChanges = m_model.observeModel([this] {
        // Changes come in bursts during a reload; one pass of the event loop folds them.
        if (std::exchange(m_reloadQueued, true))
            return;
        QTimer::singleShot(0, this, [this] {
            m_reloadQueued = false;
            reload();
        });
    });
    reload();
}

void LibraryStandIn::reload()
{
    auto& items = m_model.itemList();
    m_itemChanges.clear();
    QSignalBlocker blocker(m_list);
    m_list->clear();
    int selected = -1;
    for (size_t i = 0; i < items.size(); ++i) {
        auto& item = items[i];
        auto* entry = new QListWidgetItem(
            QString::fromStdString(item->name()) + QStringLiteral("  \u00B7  ") + statusText(*item), m_list);
        entry->setSizeHint(QSize(0, 32));
        if (m_model.selection() == item->id())
            selected = int(i);
        auto changed = [this] {
            if (!std::exchange(m_reloadQueued, true))
                QTimer::singleShot(0, this, [this] {
                    m_reloadQueued = false;
                    reload();
                });
        };
        m_itemChanges.push_back(item->observe(changed));
        m_itemChanges.push_back(item->runner()->observe(changed));
    }
    m_list->setCurrentRow(selected);
    m_stack->setCurrentIndex(items.empty() ? 1 : 0);
}

void LibraryStandIn::showActions(const QPoint& at)
{
    auto* entry = m_list->itemAt(at);
    if (!entry)
        return;
    auto item = m_model.itemList()[m_list->row(entry)];
    auto rules = item->runner()->controlRules(m_model.activity().isBusy(item->id()));
    QMenu menu(this);
    for (auto action : qm::allVMActions) {
        auto* choice = menu.addAction(QString::fromUtf8(qm::title(action).data(), qsizetype(qm::title(action).size())));
        choice->setEnabled(rules.allows(action));
        connect(choice, &QAction::triggered, this, [this, action, id = item->id()] {
            // The list may have changed while the menu was open.
            if (auto current = m_model.itemWithID(id))
                m_model.perform(action, current);
        });
    }
    menu.exec(m_list->viewport()->mapToGlobal(at));
}

}
