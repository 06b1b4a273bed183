#pragma once

#include "Platform/Concurrency/Observable.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QToolButton;

namespace qm {
class VMActivity;
}

namespace quillmoor {

// The capsule at the bottom of the shelf column while another manager's VM is imported: its title,
// a bar, the percentage and a button that cancels. It floats over its parent, centred at its foot,
// and shows only while such an import runs; archive imports keep their sheet.
class ImportActivityCapsule : public QWidget {
    Q_OBJECT
public:
    ImportActivityCapsule(qm::VMActivity& activity, QWidget* parent);
    QString titleText() const;
    QString percentText() const;
    bool isIndeterminate() const;
    QToolButton* cancelButton() const { return m_cancel; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void place();

    qm::VMActivity& m_activity;
    QLabel* m_title;
    QProgressBar* m_bar;
    QLabel* m_percent;
    QToolButton* m_cancel;
    QString m_fullTitle;
    qm::Subscription m_watching;
};

}
