#pragma once

#include "Quillmoor/Library/WatchInTurns.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Shelf/LibrarySidebar.h"

#include <QListView>
#include <QStandardItemModel>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>

namespace quillmoor {

// The library window's sidebar: the shelf filters with their counts, the tags in use, and the
// Snapshots, Downloads and Storage pages. Rebuilt from the model whenever it changes.
class LibrarySidebarView : public QListView {
    Q_OBJECT
public:
    LibrarySidebarView(std::shared_ptr<qm::AppModel> model, QWidget* parent = nullptr);

    // The library's tags (the tags model sets it once it exists) and remote machines.
    void setTagSource(std::function<std::vector<qm::TagSummary>()> source);
    void setRemoteMachines(std::vector<qm::RemoteMachine> machines);
    const std::optional<qm::SidebarItem>& selection() const { return m_selection; }
    void setSidebarSelection(std::optional<qm::SidebarItem> selection);
    void rebuild();
    // Titles of the rows as shown, with their badges ("All 3"), for tests.
    QStringList shownRows() const;

signals:
    void sidebarSelectionChanged(std::optional<qm::SidebarItem> selection);

protected:
    void changeEvent(QEvent* event) override;

private:
    void addHeader(const QString& title);
    void addRow(const QString& title, const QString& symbol, const qm::SidebarItem& item, int64_t count,
        std::optional<QColor> dot = std::nullopt);
    void scheduleRebuild();
    // Each VM's run state and tags count too: a VM that stops by itself or gets a tag changes the
    // counts without the library changing. Only VMs new to the list are watched and counted
    // afresh.
    void watchItems();
    void itemChanged(std::weak_ptr<qm::VMItem> item);
    std::map<qm::ShelfFilter, int64_t> currentCounts() const;
    std::vector<qm::TagSummary> currentTags() const;
    // What one VM adds to the counts and the tags the sidebar shows.
    struct CountedFacts {
        bool active = false;
        std::optional<qm::GuestOS> guest;
        std::vector<std::string> tags;
        std::map<std::string, qm::TagColor> tagColors;
        bool operator==(const CountedFacts&) const = default;
    };
    static CountedFacts countedFacts(const qm::VMItem& item);

    std::shared_ptr<qm::AppModel> m_model;
    QStandardItemModel m_rows;
    std::optional<qm::SidebarItem> m_selection;
    std::function<std::vector<qm::TagSummary>()> m_tags;
    std::vector<qm::RemoteMachine> m_machines;
    std::vector<qm::SidebarItem> m_items;
    std::vector<qm::Subscription> m_subscriptions;
    struct Watched {
        std::vector<qm::Subscription> subscriptions;
        // As last counted; a VM whose facts are still these changes nothing shown.
        CountedFacts facts;
    };
    WatchedItems<Watched> m_watched;
    // Changed since the turn that counts them again.
    std::vector<std::weak_ptr<qm::VMItem>> m_changedItems;
    // The tags are summed from the VMs' own, so the facts above tell every change of them.
    bool m_tagsFromItems = true;
    std::map<qm::ShelfFilter, int64_t> m_shownCounts;
    std::vector<qm::TagSummary> m_shownTags;
    bool m_rebuilding = false;
    bool m_rebuildPending = false;
    bool m_watchPending = false;
};

}
