#pragma once

#include "Quillmoor/NewVM/NewVMWidgets.h"
// moc reads the GNU predefines, where `linux` is a macro; the kit's GuestOS has it as a case.
#ifndef Q_MOC_RUN
#include "QuillmoorKit/NewVM/NewVMModel.h"
#endif

namespace quillmoor {

// The macOS installer step. No host of ours runs macOS guests (the guest step never offers
// macOS here), so it says why instead of listing restore images.
class MacSourceStep : public NewVMStepView {
    Q_OBJECT
public:
    explicit MacSourceStep(qm::NewVMModel& model, QWidget* parent = nullptr);
    void refresh() override;

private:
    qm::NewVMModel& m_model;
    ToneLabel* m_latest;
};

}
