#pragma once

#include "Quillmoor/Library/LibraryHooks.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Shelf/VMDetails.h"
#include "QuillmoorKit/Storage/StorageMeasure.h"

#include <QScrollArea>
#include <QStackedWidget>

class QHBoxLayout;
class QVBoxLayout;
class QLabel;
class QProgressBar;
class QAbstractButton;
class QToolButton;
class QMimeData;

namespace tarnwell {
class SoftSegmented;
}

namespace quillmoor {

class ScreenWidget;
class PillWidget;
class InspectorNoticeLabel;
class FactsGrid;
class KitLabel;
class StorageLabel;
class OrganizeSection;
class MachineOptionsSection;
class InspectorGuestRows;
class AppModelWindowHost;
class RemovableMediaMenu;

// The inspector column: everything about the selected VM, or "No Selection".
class InspectorView : public QStackedWidget {
    Q_OBJECT
public:
    static constexpr const char* tabKey = "library.inspectorTab";

    InspectorView(std::shared_ptr<qm::AppModel> model, const LibraryHooks& hooks, QWidget* parent = nullptr);
    ~InspectorView() override;
    void setItem(std::shared_ptr<qm::VMItem> item);
    const std::shared_ptr<qm::VMItem>& item() const { return m_item; }
    // Rereads the item now.
    void refresh();
    OrganizeSection* organize() const { return m_organize; }
    MachineOptionsSection* machineOptions() const { return m_machineOptions; }
    InspectorGuestRows* guestRows() const { return m_guestRows; }
    // The texts shown, top to bottom, for tests.
    QStringList shownTexts() const;
    // Where the CD/DVD menu paints its words, in the inspector's coordinates; empty without the row.
    QRect discTextRect() const;
    // Runs the primary action as the round button does.
    void runPrimaryAction();
    void setSnapshotsPage(QWidget* page);
    // A drop on the header's icon: the first file becomes the VM's icon; false when none did.
    bool dropOnIcon(const QMimeData* data);

signals:
    // The VM shown is another one (the Snapshots page follows it).
    void itemChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placePill();
    void layOutNow();
    void scheduleRefresh();
    void watch();
    void buildDetails();
    void measureDisk();
    QWidget* makeDiscCell();
    void updateDiscCell();
    void showStartProblem();
    void selectTab(bool snapshots);

    std::shared_ptr<qm::AppModel> m_model;
    const LibraryHooks& m_hooks;
    std::shared_ptr<qm::VMItem> m_item;
    std::vector<qm::Subscription> m_subscriptions;
    std::vector<qm::Subscription> m_itemSubscriptions;
    bool m_refreshPending = false;
    // The package as the storage page measures it, for the VM shown; measured again when the
    // package's size changes.
    struct DiskMeasure {
        std::optional<qm::UUID> id;
        int64_t packageBytes = -1;
        bool pending = false;
        std::optional<qm::BundleUsage> usage;
    };
    DiskMeasure m_disk;

    QWidget* m_content;
    QScrollArea* m_scroll;
    ScreenWidget* m_screen;
    QToolButton* m_icon;
    StorageLabel* m_name;
    QWidget* m_lock;
    PillWidget* m_pill;
    QHBoxLayout* m_nameRow;
    QHBoxLayout* m_pillRow;
    KitLabel* m_summary;
    QWidget* m_install;
    QProgressBar* m_installProgress;
    KitLabel* m_installTitle;
    KitLabel* m_installMessage;
    KitLabel* m_installDetail;
    QAbstractButton* m_pause;
    QAbstractButton* m_resume;
    QAbstractButton* m_cancelInstall;
    QAbstractButton* m_tryAgain;
    QLabel* m_link;
    // The start problem's panel, made again only when the problem or its offers change.
    QWidget* m_startProblem;
    QString m_startProblemShown;
    std::unique_ptr<AppModelWindowHost> m_host;
    KitLabel* m_installerNote;
    InspectorNoticeLabel* m_saveError;
    QWidget* m_activity;
    KitLabel* m_activityTitle;
    KitLabel* m_activityPercent;
    QToolButton* m_activityCancel;
    QProgressBar* m_activityProgress;
    QWidget* m_tabs;
    tarnwell::SoftSegmented* m_tabPicker;
    QWidget* m_details;
    FactsGrid* m_facts;
    // The facts' rows as shown, top to bottom, updated in place while the same rows show: a focus
    // or a text selection in them outlives the model's ticks.
    struct FactRow {
        std::string label;
        bool monospaced = false;
        // The CD/DVD row, whose cell is the disc's button.
        bool disc = false;
        StorageLabel* value = nullptr;
        QVBoxLayout* cell = nullptr;
        std::vector<qm::VMDetailRow::Issue> issues;
        std::vector<QLabel*> issueLines;
    };
    std::vector<FactRow> m_factRows;
    QToolButton* m_discButton = nullptr;
    KitLabel* m_discNote = nullptr;
    QAbstractButton* m_settings;
    QAbstractButton* m_discardSavedState;
    // Kept while the same VM shows, so that a file chooser it opened outlives the grid's refreshes.
    RemovableMediaMenu* m_discMenu = nullptr;
    InspectorNoticeLabel* m_storage;
    InspectorNoticeLabel* m_acceleration;
    OrganizeSection* m_organize;
    MachineOptionsSection* m_machineOptions;
    InspectorGuestRows* m_guestRows;
    QWidget* m_snapshots;
    QWidget* m_snapshotsPage = nullptr;
};

}
