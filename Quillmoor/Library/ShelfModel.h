#pragma once

#include "Platform/Concurrency/SerialQueue.h"
#include "Quillmoor/Library/WatchInTurns.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Shelf/ShelfEntries.h"
#include "QuillmoorKit/Shelf/VMPresentation.h"

#include <QAbstractListModel>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quillmoor {

// One shelf row: the entry, and what was decided about it when the row was last read.
struct ShelfRowData {
    qm::ShelfEntry entry;
    qm::VMFacts facts;
    qm::VMPresentation shown;
    // Redraw when the picture or the icon changed too, which the facts don't carry.
    const void* thumbnail = nullptr;
    // The picture shown: none while the VM's screenshots are private.
    std::shared_ptr<const qm::VMThumbnail> picture;
    qm::SharedVMConfig config;
    // The decoded custom icon, which a new picture replaces; held so that its successor can't
    // take its address.
    std::shared_ptr<const void> icon;
};

// The shelf's entries for the grid and the list. Follows the library model: a change that keeps
// the order repaints only the rows whose facts changed; any other change resets the rows. A change
// of some VMs alone that leaves every row where it was reads only their rows. A row is read when it
// is first asked for: a view asks for the few it shows, not a library's worth.
class ShelfModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { StatusLineRole = Qt::UserRole + 1, IdentifierRole };

    ShelfModel(std::shared_ptr<qm::AppModel> model, QObject* parent = nullptr);
    ~ShelfModel() override;

    // True where the entries it selects may have changed, not only their order.
    bool setQuery(qm::ShelfFilter filter, std::optional<std::string> tag, std::string search, qm::ShelfSort sort);
    void setRemoteMachines(std::vector<qm::RemoteMachine> machines);
    const std::vector<qm::RemoteMachine>& remoteMachines() const { return m_machines; }
    qm::ShelfContent content() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const ShelfRowData& rowAt(int row) const;
    std::optional<int> rowOf(const std::optional<qm::UUID>& id) const;
    const std::shared_ptr<qm::AppModel>& model() const { return m_model; }

    // Rereads now instead of on the next turn of the event loop.
    void reload();
    // Whether the order of a change is still being worked out away from the main thread.
    bool isOrdering() const { return m_landing != nullptr; }
    // Libraries above this many VMs are ordered away from the main thread on a change; smaller
    // ones in the turn that sees it.
    static void setOrderedAwayAbove(size_t count);
    // How long the facts of a library being ordered are read in one turn, before the next turn.
    static void setFactsInOneTurn(std::chrono::nanoseconds time);
    // Rows repainted by the last reload, for the benchmark and tests.
    int lastRepaintedRows() const { return m_lastRepainted; }

signals:
    // The entries or the empty state may have changed.
    void contentChanged();

private:
    void scheduleReload();
    void itemChanged(const qm::VMItem* item);
    // Reads on the event loop's next turn what changed until then.
    void scheduleTurn();
    void watchItems();
    ShelfRowData readRow(const qm::ShelfEntry& entry) const;
    // Reads again the rows of the VMs changed since the last reload; false, having changed
    // nothing, when that could move, add or drop a row.
    bool reloadChangedItems();
    // Reads the row again where it was read; true when it shows differently, and then it is
    // repainted.
    bool refreshRow(size_t row);
    const qm::ShelfEntry& entryAt(size_t row) const { return m_entries[row]; }
    // What an order was worked out from: each item's order facts, and the ids more than one item
    // has where they are known.
    struct OrderedFrom {
        std::shared_ptr<const std::vector<qm::ShelfOrderFacts>> facts;
        std::optional<std::unordered_set<qm::UUID>> repeated;
    };
    // What a reload of changed items alone looks up.
    void indexRows(const std::vector<std::shared_ptr<qm::VMItem>>& items, bool sameOrder, const OrderedFrom& from);
    static std::unordered_set<qm::UUID> repeatedIDs(const std::vector<qm::ShelfOrderFacts>& facts);
    // Indexes the list of the last install where it was left for a later turn.
    void indexPending();
    // Reloads in this turn, or starts working out the order where the library is large.
    void reloadSoon();
    void startOrdering();
    struct Landing;
    // Reads the order facts of the items being ordered a slice at a time, then orders them.
    void readOrderFacts(const std::shared_ptr<Landing>& landing);
    // Shows the entries in `order` (as `ShelfEntries::order` gives it) of these items and machines.
    void install(const std::vector<size_t>& order, std::vector<std::shared_ptr<qm::VMItem>> items,
        const std::vector<qm::RemoteMachine>& machines, OrderedFrom from);
    // Installs the order worked out by `landing`, unless a later reload dropped it.
    void land(const std::shared_ptr<Landing>& landing);

    std::shared_ptr<qm::AppModel> m_model;
    qm::ShelfFilter m_filter = qm::ShelfFilter::all;
    std::optional<std::string> m_tag;
    std::string m_search;
    qm::ShelfSort m_sort = qm::ShelfSort::name;
    std::vector<qm::RemoteMachine> m_machines;
    std::vector<qm::ShelfEntry> m_entries;
    // Each entry's row as last read; none until it is asked for.
    mutable std::vector<std::unique_ptr<ShelfRowData>> m_rows;
    // The names' sort keys, for the next reload (one set for this thread, one for the queue's).
    qm::Text::LocalizedSortKeys m_sortKeys;
    std::shared_ptr<qm::Text::LocalizedSortKeys> m_queueSortKeys = std::make_shared<qm::Text::LocalizedSortKeys>();
    std::unique_ptr<qm::SerialQueue> m_orderQueue;
    // The order being worked out (a later reload drops it), and what it orders. The queue posts the order to `shelf`
    // while it is set: the shelf unsets it, under the mutex, before it goes and when it drops the order.
    struct Landing {
        std::mutex mutex;
        ShelfModel* shelf = nullptr;
        // Read on this thread, then ordered on the queue, which hands them back with the order.
        std::shared_ptr<std::vector<qm::ShelfOrderFacts>> facts;
        std::vector<size_t> order;
        std::unordered_set<qm::UUID> repeated;
    };
    std::shared_ptr<Landing> m_landing;
    void dropLanding();
    std::vector<std::shared_ptr<qm::VMItem>> m_orderedItems;
    std::vector<qm::RemoteMachine> m_orderedMachines;
    std::vector<qm::Subscription> m_subscriptions;
    WatchedItems<std::vector<qm::Subscription>> m_itemSubscriptions;
    bool m_reloadPending = false;
    bool m_watchPending = false;
    // Since the last reload: something beyond these items' own changes.
    bool m_everythingChanged = false;
    std::set<const qm::VMItem*> m_changedItems;
    // Since the last reload: any item, watched only after it was read, may have changed.
    bool m_everyItemMayHaveChanged = false;
    // Since the last reload: each listed item, with whether no other item has its id; the row of
    // each item shown; the rows that show a saved state's date.
    struct Listed {
        bool uniqueID = true;
        std::optional<size_t> row;
        // What of the VM placed it, as the order read it: the configuration (held, so that its
        // address stays its own), whether it ran, its size. A change that leaves them as they were
        // can't move the row, or show or hide it.
        qm::SharedVMConfig config;
        bool active = false;
        int64_t allocatedBytes = 0;
    };
    // Whether the VM's `facts` place it as `listed` says it was placed.
    bool placedAsListed(const Listed& listed, const qm::ShelfOrderFacts& facts) const;
    std::unordered_map<const qm::VMItem*, Listed> m_listed;
    // The list as last indexed: an install that keeps it and the order has nothing to index again.
    std::vector<const qm::VMItem*> m_indexedItems;
    // The list of an install in a new order, and what ordered it, until it is indexed.
    struct Unindexed {
        std::vector<std::shared_ptr<qm::VMItem>> items;
        OrderedFrom from;
    };
    std::optional<Unindexed> m_unindexed;
    mutable std::set<size_t> m_datedRows;
    int m_lastRepainted = 0;
};

}
