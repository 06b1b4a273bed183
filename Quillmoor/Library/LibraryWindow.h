#pragma once

#include "Quillmoor/Library/LibraryHooks.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/AppModel/DiskReclaimModel.h"
#include "QuillmoorKit/Shelf/LibrarySidebar.h"

#include <QMainWindow>
#include <memory>
#include <optional>

class QLineEdit;
class QStackedWidget;
class QSplitter;
class QToolButton;
class QActionGroup;
class QLabel;

namespace quillmoor {

class LibrarySidebarView;
class ShelfModel;
class ShelfView;
class InspectorView;
class RemoteMachineInspector;
class DownloadsPane;
class TarnwellEmptyStateHolder;
class ArchiveImportSheetView;
class ImportActivityCapsule;
class ReclaimDiskSpaceView;
class DeletionNoticeView;

// The actions the library window offers to the main menu while it is the active window.
struct ShelfActions {
    std::function<void(const std::shared_ptr<qm::VMItem>&)> rename;
    std::function<void(const std::shared_ptr<qm::VMItem>&)> preview;
};

// The one library window ("library"): sidebar, shelf or library page, and the inspector. Without
// a library model it carries only the menus and the themed background.
class LibraryWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize defaultSize { 1100, 700 };
    static constexpr QSize minimumContentSize { 980, 460 };

    explicit LibraryWindow(QWidget* parent = nullptr);
    LibraryWindow(std::shared_ptr<qm::AppModel> model, LibraryHooks hooks, QWidget* parent = nullptr);
    ~LibraryWindow() override;

    const std::shared_ptr<qm::AppModel>& model() const { return m_model; }
    ShelfActions shelfActions();
    LibrarySidebarView* sidebar() const { return m_sidebar; }
    ShelfModel* shelfModel() const { return m_shelfModel; }
    ShelfView* shelf() const { return m_shelf; }
    InspectorView* inspector() const { return m_inspector; }
    QLineEdit* searchField() const { return m_search; }
    // Up on the window while archives import.
    ArchiveImportSheetView* importSheet() const { return m_importSheet; }
    ImportActivityCapsule* importCapsule() const { return m_importCapsule; }
    // Up on the window while a VM's disk space is being reclaimed.
    ReclaimDiskSpaceView* reclaimSheet() const { return m_reclaimSheet; }
    const std::shared_ptr<qm::DiskReclaimModel>& reclaimModel() const { return m_reclaim; }
    // What the window hands to other parts, its own defaults filled in.
    const LibraryHooks& hooks() const { return m_hooks; }
    // Floats over the middle column after a deletion.
    DeletionNoticeView* deletionNotice() const { return m_deletionNotice; }
    // What the detail column shows now: "shelf", "empty", "emptyShelf", "downloads", "snapshots", "storage".
    QString detailPage() const;
    QString emptyStateTitle() const;

    void setSidebarSelection(std::optional<qm::SidebarItem> selection);
    void setLayout(qm::ShelfLayout layout);
    void setSort(qm::ShelfSort sort);
    void setShowsInspector(bool shows);
    bool showsInspector() const;
    QString inspectorToggleHelp() const;

    // The shelf's actions.
    void open(const std::shared_ptr<qm::VMItem>& item);
    // Asks for the new name in a small dialog over `over` (a VM's own window), else over this window.
    void beginRename(const std::shared_ptr<qm::VMItem>& item, QWidget* over = nullptr);
    void beginPreview(const std::shared_ptr<qm::VMItem>& item);
    void requestNewVM(std::optional<qm::GuestOS> guest = std::nullopt);
    // Reloads when the last reload is a minute old or more.
    void reloadIfStale();
    // Takes the bundles of other applications among dropped files; false when there were none.
    bool importDropped(const std::vector<std::filesystem::path>& files);
    // The context menu of a VM, built from the shared rules.
    QMenu* makeContextMenu(const std::shared_ptr<qm::VMItem>& item, QWidget* parent);
    // Rereads the remote machines from their hook, after they changed.
    void reloadRemoteMachines();
    // Stands in for the inspector while a remote machine is selected.
    RemoteMachineInspector* remoteInspector() const { return m_remoteInspector; }
    // Runs a reveal in the file manager; replaced in tests.
    std::function<void(const std::filesystem::path&)> reveal;
    // The reveal that follows an export or share, which nobody clicked for.
    std::function<void(const std::filesystem::path&)> revealAfterExport;

protected:
    bool focusNextPrevChild(bool next) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void bindModelHooks();
    void buildToolbar();
    void buildContent();
    void showLayout(qm::ShelfLayout layout);
    void showSort(qm::ShelfSort sort);
    void showInspector(bool shows);
    void updateDetail();
    void updateTitle();
    void selectionChanged();
    void runTileAction(int row);
    std::shared_ptr<qm::VMItem> itemAt(int row) const;
    std::optional<qm::RemoteMachine> remoteAt(int row) const;

    std::shared_ptr<qm::AppModel> m_model;
    LibraryHooks m_hooks;
    std::optional<qm::SidebarItem> m_sidebarSelection;
    std::vector<qm::Subscription> m_subscriptions;
    QSplitter* m_splitter = nullptr;
    LibrarySidebarView* m_sidebar = nullptr;
    QStackedWidget* m_detail = nullptr;
    ShelfModel* m_shelfModel = nullptr;
    ShelfView* m_shelf = nullptr;
    QWidget* m_emptyShelf = nullptr;
    QWidget* m_emptyState = nullptr;
    QWidget* m_downloads = nullptr;
    QWidget* m_snapshots = nullptr;
    QWidget* m_storage = nullptr;
    InspectorView* m_inspector = nullptr;
    RemoteMachineInspector* m_remoteInspector = nullptr;
    QLineEdit* m_search = nullptr;
    QToolButton* m_gridButton = nullptr;
    QToolButton* m_listButton = nullptr;
    QToolButton* m_inspectorButton = nullptr;
    QActionGroup* m_sortGroup = nullptr;
    bool m_syncingSelection = false;
    ArchiveImportSheetView* m_importSheet = nullptr;
    ImportActivityCapsule* m_importCapsule = nullptr;
    std::shared_ptr<qm::DiskReclaimModel> m_reclaim;
    ReclaimDiskSpaceView* m_reclaimSheet = nullptr;
    DeletionNoticeView* m_deletionNotice = nullptr;
};

}
