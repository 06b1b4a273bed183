#include "Quillmoor/Library/ShelfModel.h"

#include "Platform/Core/Date.h"
#include "Quillmoor/Library/RemoteReachability.h"
#include "QuillmoorKit/AppModel/IconCache.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Shelf/ShelfFacts.h"
#include "QuillmoorKit/VMWindow/ThumbnailStore.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <unordered_set>

namespace quillmoor {

namespace {
    constexpr size_t manyChangedItems = 64;
    constexpr size_t watchedInOneTurn = 400;
    // Where a reload in the turn stays well under a frame.
    size_t orderedAwayAbove = 1000;
    std::chrono::nanoseconds factsInOneTurn = std::chrono::milliseconds(4);
    constexpr size_t factsBetweenClockReads = 128;
}

void ShelfModel::setOrderedAwayAbove(size_t count)
{
    orderedAwayAbove = count;
}

void ShelfModel::setFactsInOneTurn(std::chrono::nanoseconds time)
{
    factsInOneTurn = time;
}

ShelfModel::ShelfModel(std::shared_ptr<qm::AppModel> model, QObject* parent)
    : QAbstractListModel(parent)
    , m_model(std::move(model))
{
    auto changed = [this] { scheduleReload(); };
    m_subscriptions.push_back(m_model->observe(changed));
    m_subscriptions.push_back(m_model->installs()->pausedIDs.subscribe([changed](auto&) { changed(); }));
    m_subscriptions.push_back(m_model->activity().observe(changed));
    m_subscriptions.push_back(RemoteReachabilityMonitor::shared().observe(changed));
    // A new default can hide or show the pictures of VMs without a setting of their own.
    m_subscriptions.push_back(
        qm::ScreenshotPrivacy::shared(m_model->preferences()).observe([changed](bool) { changed(); }));
    reload();
}

ShelfModel::~ShelfModel()
{
    dropLanding();
}

void ShelfModel::dropLanding()
{
    if (auto landing = std::exchange(m_landing, nullptr)) {
        std::lock_guard lock(landing->mutex);
        landing->shelf = nullptr;
    }
}

bool ShelfModel::setQuery(
    qm::ShelfFilter filter, std::optional<std::string> tag, std::string search, qm::ShelfSort sort)
{
    bool narrowed = filter != m_filter || tag != m_tag || search != m_search;
    if (!narrowed && sort == m_sort)
        return false;
    m_filter = filter;
    m_tag = std::move(tag);
    m_search = std::move(search);
    m_sort = sort;
    reload();
    return narrowed;
}

void ShelfModel::setRemoteMachines(std::vector<qm::RemoteMachine> machines)
{
    m_machines = std::move(machines);
    reload();
}

qm::ShelfContent ShelfModel::content() const
{
    return qm::ShelfEntries::content(
        m_model->itemList().size(), m_machines.size(), m_entries.size(), m_filter, m_tag, m_search);
}

int ShelfModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

const ShelfRowData& ShelfModel::rowAt(int index) const
{
    auto& row = m_rows.at(size_t(index));
    if (!row) {
        row = std::make_unique<ShelfRowData>(readRow(m_entries[size_t(index)]));
        if (row->facts.savedStateDate)
            m_datedRows.insert(size_t(index));
    }
    return *row;
}

QVariant ShelfModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_entries.size()))
        return {};
    const auto& row = rowAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(row.entry.vm ? row.facts.name : row.entry.remote->name);
    case Qt::ToolTipRole:
        // A machine's name and address can both be cut short on the tile.
        if (row.entry.remote)
            return QString::fromStdString(row.entry.remote->name + "\n" + row.shown.statusLine);
        return QString::fromStdString(row.facts.name);
    case Qt::AccessibleTextRole: {
        if (!row.entry.vm)
            return QString::fromStdString(RemoteTexts::accessibilityLabel(
                *row.entry.remote, RemoteReachabilityMonitor::shared().reachability(*row.entry.remote)));
        auto status = qm::VMPresenter::status(row.facts);
        return QString::fromStdString(qm::VMFormat::statusLine(row.facts.name, row.shown.spokenGuest, status));
    }
    case Qt::AccessibleDescriptionRole:
    case StatusLineRole:
        return QString::fromStdString(row.shown.statusLine);
    case IdentifierRole:
        return QString::fromStdString(row.entry.id().text());
    default:
        return {};
    }
}

std::optional<int> ShelfModel::rowOf(const std::optional<qm::UUID>& id) const
{
    if (!id)
        return std::nullopt;
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].id() == *id)
            return int(i);
    return std::nullopt;
}

void ShelfModel::scheduleReload()
{
    m_everythingChanged = true;
    scheduleTurn();
}

void ShelfModel::itemChanged(const qm::VMItem* item)
{
    m_changedItems.insert(item);
    scheduleTurn();
}

void ShelfModel::scheduleTurn()
{
    if (m_reloadPending)
        return;
    m_reloadPending = true;
    runInTurn(this, [this] {
        // What changes while an order is worked out is read once it lands.
        if (m_landing)
            return;
        if (m_reloadPending && (m_everythingChanged || !reloadChangedItems()))
            reloadSoon();
    });
}

ShelfRowData ShelfModel::readRow(const qm::ShelfEntry& entry) const
{
    ShelfRowData row { entry, {}, {}, nullptr, nullptr, std::nullopt, nullptr };
    if (entry.vm) {
        row.facts = qm::ShelfFacts::of(*m_model, *entry.vm);
        row.shown = qm::VMPresenter::present(row.facts, m_model->now());
        row.picture = qm::ShelfFacts::thumbnail(*m_model, *entry.vm);
        row.thumbnail = row.picture.get();
        row.config = entry.vm->config();
        if (row.config && row.config->appearance.icon == qm::VMIcon::image())
            row.icon = qm::IconCache::shared().image(entry.vm->bundle().url());
    } else {
        // The pill and the second line speak the machine's reachability.
        row.facts.name = entry.remote->name;
        auto state = RemoteReachabilityMonitor::shared().reachability(*entry.remote);
        row.shown.pillLabel = state.label();
        row.shown.pillTone = state.tone();
        row.shown.statusLine = RemoteTexts::subtitle(*entry.remote, state);
    }
    return row;
}

void ShelfModel::watchItems()
{
    bool more = watchInTurns(m_model->itemList(), m_itemSubscriptions, watchedInOneTurn, [this](const auto& item) {
        std::vector<qm::Subscription> subscriptions;
        subscriptions.push_back(item->observe([this, raw = item.get()] { itemChanged(raw); }));
        subscriptions.push_back(item->runner()->observe([this, raw = item.get()] { itemChanged(raw); }));
        return subscriptions;
    });
    if (more)
        watchRestLater(
            this, m_watchPending, [this] { watchItems(); },
            [this] {
                // What changed before it was watched: each VM is read again, and a whole reload
                // follows only where one moved.
                m_everyItemMayHaveChanged = true;
                scheduleTurn();
            });
}

bool ShelfModel::reloadChangedItems()
{
    m_reloadPending = false;
    indexPending();
    std::vector<const qm::VMItem*> changed(m_changedItems.begin(), m_changedItems.end());
    m_changedItems.clear();
    if (std::exchange(m_everyItemMayHaveChanged, false)) {
        changed.clear();
        for (const auto& item : m_model->itemList())
            changed.push_back(item.get());
    }
    // The list is the one the last reload read: any other change of it takes a whole reload.
    if (m_model->itemList().size() != m_listed.size())
        return false;
    // The rows to read again, and of those the VMs whose place may have moved.
    std::vector<size_t> rows, placed;
    std::vector<std::pair<Listed*, qm::ShelfOrderFacts>> replaced;
    for (const auto* item : changed) {
        auto listed = m_listed.find(item);
        // Of two VMs with one id only the first is shown: which one that is needs every row.
        if (listed == m_listed.end() || !listed->second.uniqueID)
            return false;
        const auto& row = listed->second.row;
        auto facts = qm::ShelfEntries::orderFacts(*item);
        if (row)
            rows.push_back(*row);
        // Most changes of many VMs at once keep every place (sizes measured at a launch).
        if (placedAsListed(listed->second, facts))
            continue;
        // Many moved: their neighbours go through the collator pair by pair, where a reload makes
        // each name's key once.
        if (replaced.size() == manyChangedItems)
            return false;
        bool selected = qm::ShelfEntries::selects(*item, m_filter, m_tag, m_search);
        if (selected != row.has_value())
            return false;
        if (row)
            placed.push_back(*row);
        replaced.emplace_back(&listed->second, std::move(facts));
    }
    // Each moved row still sorts between its neighbours, so the whole order holds.
    auto key = [this](size_t row) {
        const auto& entry = m_entries[row];
        return entry.vm ? qm::ShelfEntries::shelfItem(*entry.vm) : qm::ShelfEntries::shelfItem(*entry.remote);
    };
    for (auto row : placed) {
        auto own = key(row);
        if (row > 0 && !qm::areInOrder(m_sort, key(row - 1), own))
            return false;
        if (row + 1 < m_entries.size() && !qm::areInOrder(m_sort, own, key(row + 1)))
            return false;
    }
    for (auto& [listed, facts] : replaced) {
        listed->config = std::move(facts.config);
        listed->active = facts.isActive;
        listed->allocatedBytes = facts.allocatedBytes;
    }
    m_lastRepainted = 0;
    std::set<size_t> reread(rows.begin(), rows.end());
    // A saved state's date is shown relative to now, as every reload reads it.
    reread.insert(m_datedRows.begin(), m_datedRows.end());
    for (auto row : reread)
        refreshRow(row);
    Q_EMIT contentChanged();
    return true;
}

bool ShelfModel::refreshRow(size_t index)
{
    if (!m_rows[index])
        return false;
    auto row = readRow(m_entries[index]);
    auto& old = *m_rows[index];
    bool same = row.facts.name == old.facts.name && row.shown == old.shown && row.thumbnail == old.thumbnail
        && row.config == old.config && row.icon == old.icon && row.facts.readable == old.facts.readable
        && row.entry == old.entry;
    if (same)
        return false;
    old = std::move(row);
    if (old.facts.savedStateDate)
        m_datedRows.insert(index);
    else
        m_datedRows.erase(index);
    auto at = this->index(int(index));
    ++m_lastRepainted;
    Q_EMIT dataChanged(at, at);
    return true;
}

std::unordered_set<qm::UUID> ShelfModel::repeatedIDs(const std::vector<qm::ShelfOrderFacts>& facts)
{
    std::vector<qm::UUID> ids;
    ids.reserve(facts.size());
    for (const auto& each : facts)
        ids.push_back(each.id);
    std::sort(ids.begin(), ids.end());
    std::unordered_set<qm::UUID> repeated;
    for (size_t i = 1; i < ids.size(); ++i)
        if (ids[i] == ids[i - 1])
            repeated.insert(ids[i]);
    return repeated;
}

bool ShelfModel::placedAsListed(const Listed& listed, const qm::ShelfOrderFacts& facts) const
{
    // A VM without a configuration is placed by its name, which isn't kept.
    return facts.config && facts.config.get() == listed.config.get() && facts.isActive == listed.active
        && (m_sort != qm::ShelfSort::size || facts.allocatedBytes == listed.allocatedBytes);
}

void ShelfModel::indexRows(
    const std::vector<std::shared_ptr<qm::VMItem>>& items, bool sameOrder, const OrderedFrom& from)
{
    // What placed each VM, as the order read it.
    const auto& facts = *from.facts;
    auto placeBy = [&](Listed& listed, size_t i) {
        listed.config = facts[i].config;
        listed.active = facts[i].isActive;
        listed.allocatedBytes = facts[i].allocatedBytes;
    };
    if (sameOrder && items.size() == m_indexedItems.size()
        && std::equal(items.begin(), items.end(), m_indexedItems.begin(),
            [](const auto& item, const qm::VMItem* indexed) { return item.get() == indexed; })) {
        for (size_t i = 0; i < items.size(); ++i)
            if (auto listed = m_listed.find(items[i].get()); listed != m_listed.end())
                placeBy(listed->second, i);
        return;
    }
    m_indexedItems.clear();
    m_indexedItems.reserve(items.size());
    for (const auto& item : items)
        m_indexedItems.push_back(item.get());
    const auto repeated = from.repeated ? *from.repeated : repeatedIDs(facts);
    m_listed.clear();
    m_listed.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        auto& listed = m_listed[items[i].get()];
        listed.uniqueID = !repeated.contains(items[i]->id());
        listed.row = std::nullopt;
        placeBy(listed, i);
    }
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].vm)
            m_listed[m_entries[i].vm.get()].row = i;
}

void ShelfModel::indexPending()
{
    if (auto unindexed = std::exchange(m_unindexed, std::nullopt))
        indexRows(unindexed->items, false, unindexed->from);
}

void ShelfModel::reloadSoon()
{
    if (m_model->itemList().size() > orderedAwayAbove)
        startOrdering();
    else
        reload();
}

void ShelfModel::startOrdering()
{
    m_reloadPending = false;
    m_everythingChanged = false;
    m_changedItems.clear();
    m_everyItemMayHaveChanged = false;
    watchItems();
    m_orderedItems = m_model->itemList();
    m_orderedMachines = m_machines;
    dropLanding();
    auto landing = std::make_shared<Landing>();
    landing->shelf = this;
    landing->facts = std::make_shared<std::vector<qm::ShelfOrderFacts>>();
    landing->facts->reserve(m_orderedItems.size());
    m_landing = landing;
    readOrderFacts(landing);
}

void ShelfModel::readOrderFacts(const std::shared_ptr<Landing>& landing)
{
    if (landing != m_landing)
        return;
    // A library's facts are read a slice at a time, each slice in a turn of its own: at 10,000
    // VMs, read in one go, they and the index that follows held the thread past a frame. A VM
    // that changes after its facts were read is read again once the order lands.
    const auto began = std::chrono::steady_clock::now();
    auto& facts = *landing->facts;
    while (facts.size() < m_orderedItems.size()) {
        facts.push_back(qm::ShelfEntries::orderFacts(*m_orderedItems[facts.size()]));
        if (facts.size() % factsBetweenClockReads == 0 && std::chrono::steady_clock::now() - began >= factsInOneTurn) {
            runInTurn(this, [this, landing] { readOrderFacts(landing); });
            return;
        }
    }
    if (!m_orderQueue)
        m_orderQueue = std::make_unique<qm::SerialQueue>("app.tarnwell.quillmoor.shelf");
    // Collating a library's names is most of a reload: done on the queue, from values alone. So is
    // finding the ids more than one VM has, for the index. The queue hands back nothing but those,
    // posted to this thread.
    m_orderQueue->async([landing, facts = std::exchange(landing->facts, nullptr), machines = m_orderedMachines,
                            filter = m_filter, tag = m_tag, search = m_search, sort = m_sort, keys = m_queueSortKeys] {
        auto order = qm::ShelfEntries::order(*facts, machines, filter, tag, search, sort, keys.get());
        auto repeated = repeatedIDs(*facts);
        std::lock_guard lock(landing->mutex);
        landing->facts = std::move(facts);
        landing->order = std::move(order);
        landing->repeated = std::move(repeated);
        if (landing->shelf)
            QMetaObject::invokeMethod(
                landing->shelf, [shelf = landing->shelf, landing] { shelf->land(landing); }, Qt::QueuedConnection);
    });
}

void ShelfModel::land(const std::shared_ptr<Landing>& landing)
{
    if (landing != m_landing)
        return;
    std::vector<size_t> order;
    OrderedFrom from;
    {
        std::lock_guard lock(landing->mutex);
        order = std::move(landing->order);
        from.facts = std::move(landing->facts);
        from.repeated = std::move(landing->repeated);
    }
    dropLanding();
    auto items = std::exchange(m_orderedItems, {});
    auto machines = std::exchange(m_orderedMachines, {});
    install(order, std::move(items), machines, std::move(from));
    // Changes seen meanwhile.
    if (m_reloadPending) {
        m_reloadPending = false;
        scheduleTurn();
    }
}

void ShelfModel::reload()
{
    m_reloadPending = false;
    m_everythingChanged = false;
    m_changedItems.clear();
    m_everyItemMayHaveChanged = false;
    // An order still being worked out is older than this one.
    dropLanding();
    m_orderedItems.clear();
    m_orderedMachines.clear();
    watchItems();
    const auto& items = m_model->itemList();
    auto facts = std::make_shared<std::vector<qm::ShelfOrderFacts>>();
    facts->reserve(items.size());
    for (const auto& item : items)
        facts->push_back(qm::ShelfEntries::orderFacts(*item));
    auto order = qm::ShelfEntries::order(*facts, m_machines, m_filter, m_tag, m_search, m_sort, &m_sortKeys);
    install(order, items, m_machines, { std::move(facts), std::nullopt });
}

void ShelfModel::install(const std::vector<size_t>& order, std::vector<std::shared_ptr<qm::VMItem>> items,
    const std::vector<qm::RemoteMachine>& machines, OrderedFrom from)
{
    indexPending();
    auto entryOf = [&](size_t index) {
        return index < items.size()
            ? qm::ShelfEntry { items[index], nullptr }
            : qm::ShelfEntry { nullptr, std::make_shared<const qm::RemoteMachine>(machines[index - items.size()]) };
    };
    bool sameOrder = order.size() == m_entries.size();
    for (size_t i = 0; sameOrder && i < order.size(); ++i) {
        const auto& entry = m_entries[i];
        sameOrder = order[i] < items.size() ? entry.vm == items[order[i]] && !entry.remote
                                            : entry.remote && *entry.remote == machines[order[i] - items.size()];
    }
    m_lastRepainted = 0;
    if (!sameOrder) {
        beginResetModel();
        // Exactly as many rows as there are entries: growing by doubling leaves a library's worth
        // of room that no row uses.
        m_entries = {};
        m_entries.reserve(order.size());
        for (auto index : order)
            m_entries.push_back(entryOf(index));
        m_rows = std::vector<std::unique_ptr<ShelfRowData>>(m_entries.size());
        m_datedRows.clear();
        endResetModel();
        m_lastRepainted = int(m_entries.size());
        // Indexed in a turn of its own, or first by whatever needs the index: at 10,000 VMs the
        // index and the new order together held the thread past a frame.
        m_unindexed = Unindexed { std::move(items), std::move(from) };
        runInTurn(this, [this] { indexPending(); });
    } else {
        for (size_t i = 0; i < m_entries.size(); ++i)
            refreshRow(i);
        indexRows(items, sameOrder, from);
    }
    Q_EMIT contentChanged();
}

}
