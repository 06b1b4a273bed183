#pragma once

#include "Quillmoor/NewVM/NewVMWidgets.h"
// moc reads the GNU predefines, where `linux` is a macro; the kit's GuestOS has it as a case.
#ifndef Q_MOC_RUN
#include "QuillmoorKit/NewVM/NewVMModel.h"
#endif

#include <map>

namespace quillmoor {

// The first step: a card per guest system, of which one is highlighted: the one the arrows moved
// to, or the one clicked or pressed with Space. Tab only moves the focus, so a person can tab on
// to Continue with the choice made.
class GuestStep : public NewVMStepView {
    Q_OBJECT
public:
    explicit GuestStep(qm::NewVMModel& model, QWidget* parent = nullptr);
    void refresh() override;
    // The arrow keys: the next choosable guest, clamped; false when nothing can be chosen.
    bool moveHighlight(int delta);
    // None for a guest that isn't offered here.
    ChoiceCard* card(qm::GuestOS guest) const
    {
        auto found = m_cards.find(guest);
        return found == m_cards.end() ? nullptr : found->second.card;
    }
    QString subtitle(qm::GuestOS guest) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Card {
        ChoiceCard* card;
        AssistantLabel* subtitle;
    };
    qm::NewVMModel& m_model;
    std::map<qm::GuestOS, Card> m_cards;
};

}
