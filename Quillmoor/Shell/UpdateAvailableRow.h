#pragma once

#include "Platform/Concurrency/Observable.h"
#include "QuillmoorKit/Updates/TarnwellUpdater.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;

namespace quillmoor {

// "Version V is available" and "Update…" while the updater holds a waiting update; nothing
// otherwise. "Update…" runs `onOpen` first, then asks the updater to check.
class UpdateAvailableRow : public QWidget {
    Q_OBJECT
public:
    UpdateAvailableRow(
        std::shared_ptr<qm::TarnwellUpdater> updater, std::function<void()> onOpen = {}, QWidget* parent = nullptr);
    QLabel* text() const { return m_text; }
    QPushButton* button() const { return m_button; }

private:
    void refresh();

    std::shared_ptr<qm::TarnwellUpdater> m_updater;
    std::function<void()> m_onOpen;
    QWidget* m_icon;
    QLabel* m_text;
    QPushButton* m_button;
    std::vector<qm::Subscription> m_subscriptions;
};

}
