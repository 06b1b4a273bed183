#pragma once

#include "Platform/Concurrency/Observable.h"
#include "QuillmoorKit/AppModel/DiskReclaimModel.h"

#include <QDialog>
#include <memory>
#include <vector>

class QLabel;
class QProgressBar;
class QToolButton;
class QVBoxLayout;

namespace qm {
class AppModel;
}

namespace tarnwell {
class TarnwellButton;
}

namespace quillmoor {

// The Reclaim Disk Space sheet on the library window. It follows the reclaim model: up while the
// model has a request, showing its phase; only its own buttons close it.
class ReclaimDiskSpaceView : public QDialog {
public:
    ReclaimDiskSpaceView(
        std::shared_ptr<qm::AppModel> model, std::shared_ptr<qm::DiskReclaimModel> reclaim, QWidget* window);
    ~ReclaimDiskSpaceView() override;

    void refresh();
    QString messageText() const;
    QStringList noteTexts() const;
    QString cancelButtonText() const;
    QString defaultButtonText() const;
    bool defaultButtonEnabled() const;
    bool isIndeterminate() const;

protected:
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void watchItem();
    void restyle();

    std::shared_ptr<qm::AppModel> m_model;
    std::shared_ptr<qm::DiskReclaimModel> m_reclaim;
    QLabel* m_message;
    QWidget* m_notesBox;
    QVBoxLayout* m_notes;
    QProgressBar* m_bar;
    QToolButton* m_disclosure;
    QWidget* m_freeMore;
    std::vector<QLabel*> m_secondary;
    tarnwell::TarnwellButton* m_cancel;
    tarnwell::TarnwellButton* m_default;
    std::shared_ptr<qm::VMItem> m_watchedItem;
    std::vector<qm::Subscription> m_watching;
    qm::Subscription m_itemWatch;
};

}
