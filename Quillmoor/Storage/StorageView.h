#pragma once

#include "Platform/Concurrency/Observable.h"
#include "QuillmoorKit/AppModel/LibraryDownloads.h"
#include "QuillmoorKit/Storage/StorageViewText.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QScrollArea;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace qm {
class AppModel;
class LeftoverCleanupModel;
class StorageModel;
class VMItem;
}

namespace quillmoor {

class StorageLabel;

// One VM of the overview: its icon, name, total, breakdown and usage bar. A click selects the VM
// while it is still in the library.
class VMUsageRow : public QWidget {
    Q_OBJECT
public:
    VMUsageRow(const qm::StorageOverview::Entry& entry, std::shared_ptr<qm::VMItem> item, int64_t largest,
        std::shared_ptr<qm::AppModel> model, QWidget* parent = nullptr);
    const qm::StorageOverview::Entry& entry() const { return m_entry; }
    bool hasItem() const { return m_item != nullptr; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    qm::StorageOverview::Entry m_entry;
    std::shared_ptr<qm::VMItem> m_item;
    std::weak_ptr<qm::AppModel> m_model;
};

// A file of the Downloaded Images and In the Trash sections, with its reveal button (shown while
// the pointer is over the row) and its delete button.
class StorageFileRow : public QWidget {
    Q_OBJECT
public:
    StorageFileRow(const qm::StorageViewText::FileRow& text, std::function<void()> onReveal,
        std::function<void()> onDelete, QWidget* parent = nullptr);
    const qm::StorageViewText::FileRow& text() const { return m_text; }
    // Sets the line under the title in place, as the time it tells moves on.
    void setDetail(const std::string& detail);
    bool isHovered() const { return m_hovered; }
    void reveal() const { m_onReveal(); }
    void remove() const { m_onDelete(); }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void setHovered(bool hovered);

    qm::StorageViewText::FileRow m_text;
    StorageLabel* m_detail;
    std::function<void()> m_onReveal;
    std::function<void()> m_onDelete;
    QWidget* m_revealButton;
    bool m_hovered = false;
};

// Where the library's disk space goes and the clean-ups that free it: the volume, each VM, the
// downloaded images, the leftovers of deleted VMs and the VMs in the Trash. Owns no data: it shows
// the shared models and hands every action to them. Measuring runs in the models' background work.
class StorageView : public QWidget {
    Q_OBJECT
public:
    // Over the application's shared models.
    explicit StorageView(QWidget* parent = nullptr);
    // Over the shared models when `model` is the shared library model, else over models of its own.
    explicit StorageView(std::shared_ptr<qm::AppModel> model, QWidget* parent = nullptr);
    StorageView(std::shared_ptr<qm::AppModel> model, std::shared_ptr<qm::StorageModel> storage,
        std::shared_ptr<qm::LeftoverCleanupModel> leftovers, QWidget* parent = nullptr);
    ~StorageView() override;

    // Opens the Settings window on its leftovers; the application sets it.
    static std::function<void()>& openLeftoverSettings();

    // Whether showing the page asks the models to measure again (samples turn it off).
    bool scansWhenShown = true;
    qm::LibraryDownloads* downloads() const { return m_downloads.get(); }
    bool showsProgress() const;
    // The section widgets by name, for tests: "VMs", "Downloaded Images", "Leftovers", "In the Trash".
    QWidget* section(const QString& name) const;
    // Rebuilds the page from the models now.
    void rebuild();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void scheduleRebuild();
    void watch();
    QWidget* makeVMs(const qm::StorageOverview& overview);
    QWidget* makeImages(const qm::StorageOverview& overview);
    QWidget* makeLeftovers();
    QWidget* makeTrash();
    // The Trash's rows say how long ago each VM was moved, as of now.
    void refreshTrashAges();
    size_t activeCount() const;

    std::shared_ptr<qm::AppModel> m_model;
    std::shared_ptr<qm::StorageModel> m_storage;
    std::shared_ptr<qm::LeftoverCleanupModel> m_leftovers;
    std::shared_ptr<qm::LibraryDownloads> m_downloads;
    QStackedWidget* m_stack;
    QScrollArea* m_scroll;
    QWidget* m_content = nullptr;
    std::vector<qm::Subscription> m_subscriptions;
    // Watched only while the page is shown.
    std::vector<qm::Subscription> m_watching;
    std::vector<qm::Subscription> m_itemWatching;
    size_t m_itemCount = 0;
    size_t m_activeCount = 0;
    bool m_rebuildPending = false;
    std::vector<std::pair<QPointer<StorageFileRow>, qm::TrashRow>> m_trashRows;
    // Moves the Trash's ages on while the page is shown.
    QTimer* m_clock;
};

}
