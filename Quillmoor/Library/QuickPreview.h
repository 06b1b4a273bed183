#pragma once

#include "QuillmoorKit/AppModel/AppModel.h"

#include <QDialog>
#include <QLabel>

namespace quillmoor {

class ScreenWidget;

// One VM's screen large, with its name and Close; Space and Escape close it.
class QuickPreview : public QDialog {
    Q_OBJECT
public:
    QuickPreview(std::shared_ptr<qm::AppModel> model, std::shared_ptr<qm::VMItem> item, QWidget* parent = nullptr);
    QString title() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();

    std::shared_ptr<qm::AppModel> m_model;
    std::shared_ptr<qm::VMItem> m_item;
    ScreenWidget* m_screen;
    QLabel* m_name;
    std::vector<qm::Subscription> m_subscriptions;
};

}
