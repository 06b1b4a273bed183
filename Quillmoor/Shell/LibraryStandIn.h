#pragma once

#include "Platform/Concurrency/Observable.h"

#include <QWidget>
#include <vector>

class QListWidget;
class QStackedLayout;

namespace qm {
class AppModel;
}

namespace quillmoor {

// The library window's content while the library view hasn't landed: the model's VMs by name and
// state, the selection shared with the model, and the run actions their rules allow.
class LibraryStandIn : public QWidget {
    Q_OBJECT
public:
    explicit LibraryStandIn(qm::AppModel& model, QWidget* parent = nullptr);
    QListWidget* list() const { return m_list; }

private:
    void reload();
    void showActions(const QPoint& at);

    qm::AppModel& m_model;
    QListWidget* m_list;
    QStackedLayout* m_stack;
    qm::Subscription m_modelChanges;
    std::vector<qm::Subscription> m_itemChanges;
    bool m_reloadQueued = false;
};

}
