#pragma once

#include "Platform/Concurrency/Observable.h"

#include <QWidget>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QAbstractButton;
class QVBoxLayout;

namespace qm {
class Prompter;
class VMItem;
}

namespace quillmoor {

class ProblemNote;

// The first card's mode: a plain "NAT" line, or a picker while the card is on the VM network.
class NetworkModeRow : public QWidget {
    Q_OBJECT
public:
    NetworkModeRow(std::shared_ptr<qm::VMItem> item, qm::Prompter& prompter, QWidget* parent = nullptr);
    QComboBox* picker() const { return m_picker; }
    QLabel* value() const { return m_value; }
    void refresh();

private:
    std::shared_ptr<qm::VMItem> m_item;
    qm::Prompter& m_prompter;
    std::vector<qm::Subscription> m_subscriptions;
    QLabel* m_note;
    QLabel* m_value;
    QComboBox* m_picker;
};

// A framework VM's cable and its further network cards, each change written at once.
class NetworkCardsSection : public QWidget {
    Q_OBJECT
public:
    NetworkCardsSection(std::shared_ptr<qm::VMItem> item, qm::Prompter& prompter, QWidget* parent = nullptr);
    QCheckBox* connectedToggle() const { return m_connected; }
    QAbstractButton* addButton() const { return m_add; }
    QString footerText() const;
    // The extra cards' rows, in order.
    QList<QWidget*> cardRows() const;
    void refresh();

private:
    std::shared_ptr<qm::VMItem> m_item;
    qm::Prompter& m_prompter;
    std::vector<qm::Subscription> m_subscriptions;
    QCheckBox* m_connected;
    QVBoxLayout* m_rows;
    QAbstractButton* m_add;
    ProblemNote* m_footer;
};

}
