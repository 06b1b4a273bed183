#pragma once

#include "QuillmoorKit/Rules/VMState.h"

#include <QWidget>
#include <memory>

namespace qm {
class VMItem;
class VMProblem;
struct VMConfig;
}

namespace quillmoor {

class VMWindowHost;

// What went wrong with a VM's start, with the means to get going again. The full form stands
// centred in the VM window; the compact one left-aligned in the inspector.
class StartProblemView : public QWidget {
    Q_OBJECT
public:
    StartProblemView(std::shared_ptr<qm::VMItem> item, qm::VMProblem problem, bool compact, VMWindowHost& host,
        QWidget* parent = nullptr);
    // Whether a problem shows a details section.
    static bool showsDetails(const qm::VMProblem& problem);
    // Whether the discard button is offered.
    static bool offersDiscard(const qm::VMProblem& problem, bool hasSavedState, qm::VMState state);
};

// One line on where an installation in the VM stands; empty (and hidden) when there is none.
class InstallerStageNote : public QWidget {
    Q_OBJECT
public:
    InstallerStageNote(std::shared_ptr<qm::VMItem> item, bool compact, VMWindowHost& host, QWidget* parent = nullptr);
    bool isEmpty() const { return m_empty; }

private:
    bool m_empty = true;
};

}
