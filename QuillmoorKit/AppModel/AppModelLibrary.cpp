// Loading the library, its folder and the bundles kept outside it.
#include "Platform/Concurrency/QueueRelay.h"
#include "Platform/Concurrency/Runs.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Core/HeapMemory.h"
#include "Platform/Core/Logger.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/AppModel/VMFileOperations.h"
#include "QuillmoorKit/Bundles/ListedIdentities.h"
#include "QuillmoorKit/Bundles/QuillmoorPaths.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

namespace qm {

namespace fs = std::filesystem;

namespace {
    bool itemIsLive(const VMItem& item)
    {
        auto state = item.runner()->state();
        return state != VMState::stopped && state != VMState::error;
    }

    // What a reload learns away from the main queue.
    struct Scan {
        std::vector<LibraryEntry> entries;
        LibraryVolumeInfo volume;
        std::vector<fs::path> keptExternals;
        size_t storedExternals = 0;
        // Held as `applyScan` takes them: a library's worth of each is costly to copy there.
        std::optional<std::set<std::string>> reread;
        std::vector<std::optional<VMItem::DiskFacts>> facts;
        // The items listed when the scan began, and whether it found a VM outside them.
        std::optional<std::unordered_set<UUID>> listed;
        bool foundNew = false;
        // Copies that couldn't be given an identity of their own, by bundle path, with why.
        std::map<std::string, std::string> identityFailures;
        std::vector<AppModel::GivenIdentity> givenIdentities;
        bool unsettledCopies = false;
        // The packages that still share an identity with another and give it up (copies left as
        // they were for now): each is listed under an identity of the list's own.
        std::unordered_set<std::string> yielding;
        // What was known when some packages shared an identity; none otherwise.
        KnownIdentities known;
    };

    // The disk facts of the packages the list doesn't show as they are now: those read anew and
    // those new to it. A large library is looked at by a few threads, each a run of packages.
    std::vector<std::optional<VMItem::DiskFacts>> diskFacts(const std::vector<LibraryEntry>& entries,
        const std::set<std::string>& reread, const std::unordered_set<std::string_view>& listed)
    {
        std::vector<std::optional<VMItem::DiskFacts>> facts(entries.size());
        Runs::each(entries.size(), Runs::countFor(entries.size()), [&](size_t, size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                const auto& path = entries[i].bundle.url().native();
                if (reread.count(path) || !listed.count(path))
                    facts[i] = VMItem::readDiskFacts(entries[i].bundle);
            }
        });
        return facts;
    }

    // What a reload found: each package it lists under its own identity, each whose identity no
    // other shares, and of those that share one (a copy left as it was for now), the one that was
    // known by it; the others that share one under none. One whose settings couldn't be read is
    // left out: what was known of it stays until it can be read.
    ReadIdentities listedIdentities(const std::vector<LibraryEntry>& entries, const KnownIdentities& known)
    {
        std::unordered_map<UUID, size_t> counts;
        counts.reserve(entries.size());
        for (auto& entry : entries)
            if (entry.config)
                ++counts[entry.config->id];
        ReadIdentities listed;
        listed.reserve(entries.size());
        for (auto& entry : entries) {
            if (!entry.config)
                continue;
            const auto& path = entry.bundle.url().native();
            std::optional<UUID> id = entry.config->id;
            if (counts[entry.config->id] > 1) {
                auto knownAs = known.find(path);
                if (knownAs == known.end() || knownAs->second != entry.config->id)
                    id.reset();
            }
            listed.emplace(path, id);
        }
        return listed;
    }

    // When anything in the package last changed, by its change times: a copy being made changes
    // them still, a copy made earlier keeps them as they were when it was done.
    Date lastChangeIn(const fs::path& bundle)
    {
        auto newest = Date::min();
        auto look = [&newest](const fs::path& path) {
            struct stat info { };
            if (::lstat(path.c_str(), &info) != 0)
                return;
            auto changed = Date(std::chrono::duration_cast<Date::duration>(
                std::chrono::seconds(info.st_ctim.tv_sec) + std::chrono::nanoseconds(info.st_ctim.tv_nsec)));
            newest = std::max(newest, changed);
        };
        look(bundle);
        std::error_code error;
        for (fs::recursive_directory_iterator it(bundle, fs::directory_options::skip_permission_denied, error), end;
             !error && it != end; it.increment(error))
            look(it->path());
        return newest;
    }

    bool sharesAnIdentity(const std::vector<LibraryEntry>& entries)
    {
        std::unordered_set<UUID> ids;
        ids.reserve(entries.size());
        for (auto& entry : entries)
            if (entry.config && !ids.insert(entry.config->id).second)
                return true;
        return false;
    }

    // Identities in one flat table: a library's worth of nodes in a hash set, made and freed in
    // one step, held the main thread past a frame at 10,000 VMs.
    class IDSet {
    public:
        explicit IDSet(size_t expected) { resize(expected * 2 + 2); }
        // False when `id` was already in.
        bool insert(const UUID& id)
        {
            if ((m_size + 1) * 2 > m_slots.size())
                resize(m_slots.size() * 2);
            auto& slot = m_slots[slotOf(id)];
            if (slot)
                return false;
            slot = id;
            ++m_size;
            return true;
        }
        bool contains(const UUID& id) const { return bool(m_slots[slotOf(id)]); }

    private:
        // Where `id` is, or the free slot where it would go.
        size_t slotOf(const UUID& id) const
        {
            // The hash's high bits spread sequential identities too.
            size_t i = (std::hash<UUID>()(id) * 0x9E3779B97F4A7C15ull) >> m_shift;
            while (m_slots[i] && *m_slots[i] != id)
                i = (i + 1) & (m_slots.size() - 1);
            return i;
        }
        void resize(size_t wanted)
        {
            size_t capacity = 16;
            for (m_shift = 60; capacity < wanted; --m_shift)
                capacity *= 2;
            auto old = std::exchange(m_slots, std::vector<std::optional<UUID>>(capacity));
            for (auto& id : old)
                if (id)
                    m_slots[slotOf(*id)] = id;
        }

        std::vector<std::optional<UUID>> m_slots;
        size_t m_size = 0;
        int m_shift = 60;
    };

}

std::vector<fs::path> AppModel::prunedExternalBundles(const std::vector<fs::path>& bundles)
{
    std::vector<fs::path> kept;
    std::set<fs::path> seen;
    for (auto& bundle : bundles) {
        auto path = VMBundle::standardized(bundle);
        if (!seen.insert(path).second)
            continue;
        if (!VMBundle::goneForGood(path))
            kept.push_back(path);
    }
    return kept;
}

AppModel::IdentityRepair AppModel::repairDuplicateIDs(const std::vector<LibraryEntry>& entries,
    const KnownIdentities& known, const std::set<std::string>& protectedPaths, std::chrono::nanoseconds settling,
    const std::set<std::string>& placed)
{
    IdentityRepair repair;
    auto duplicates = VMLibrary::duplicateIdentities(entries, known);
    repair.repeated = !duplicates.empty();
    // The VM that keeps each identity given up: the one package with it that gives nothing up.
    std::set<std::string> givingUp;
    std::unordered_map<UUID, std::string> keptBy;
    for (auto& entry : duplicates) {
        givingUp.insert(entry.bundle.id());
        keptBy.emplace(entry.config->id, std::string());
    }
    for (auto& entry : entries)
        if (entry.config && keptBy.count(entry.config->id) && !givingUp.count(entry.bundle.id()))
            keptBy[entry.config->id] = entry.config->name();
    // The VMs' names, the copies' as they are changed.
    std::multiset<std::string> names;
    if (!duplicates.empty())
        for (auto& entry : entries)
            if (entry.config)
                names.insert(entry.config->name());
    const auto now = std::chrono::system_clock::now();
    for (auto& entry : duplicates) {
        if (protectedPaths.count(entry.bundle.id()))
            continue;
        if (settling > settling.zero() && !placed.count(entry.bundle.id())) {
            // A change dated far ahead is another machine's clock, not a copy under way.
            auto changed = lastChangeIn(entry.bundle.url());
            if (changed > now - settling && changed < now + settling) {
                repair.unsettled = true;
                continue;
            }
        }
        // A copy is named as the notice names it: after its folder, or the name the application
        // gave a package it placed; made unique among the other VMs' names as an import's is.
        auto fresh = withFreshIdentity(*entry.config);
        const auto& own = entry.config->name();
        names.erase(names.find(own));
        // A folder's name may be anything a file name may be: cleaned as a name a person types is.
        auto name
            = placed.count(entry.bundle.id()) ? own : VMLibrary::sanitizedName(entry.bundle.url().stem().string());
        fresh.spec.name = VMLibrary::uniqueName(name, std::set<std::string>(names.begin(), names.end()));
        try {
            writeCopyIdentity(entry.bundle, fresh);
        } catch (const std::exception& error) {
            // Without its new identity the copy is still the same VM: its machine identifier and
            // saved state stay, and the next reload tries again.
            appLogger("library").error("%s keeps the identity it shares: %s", entry.bundle.url().c_str(), error.what());
            repair.failures.emplace(entry.bundle.id(), error.what());
            names.insert(own);
            continue;
        }
        names.insert(fresh.spec.name);
        std::error_code ignored;
        fs::remove(entry.bundle.machineIdentifier(), ignored);
        try {
            entry.bundle.discardSavedState();
        } catch (const std::exception&) {
        }
        repair.given.push_back({ entry.bundle.id(), keptBy[entry.config->id], fresh.spec.name });
    }
    return repair;
}

void AppModel::placedCopy(const fs::path& bundle)
{
    m_placedCopies[VMBundle(bundle).id()] = m_fullReloadsBegun;
}

void AppModel::tellGivenIdentities(const std::vector<GivenIdentity>& all)
{
    std::vector<GivenIdentity> given;
    for (auto& copy : all)
        if (!m_placedCopies.count(copy.bundle))
            given.push_back(copy);
    if (given.empty())
        return;
    auto quoted = [](const std::string& text) { return "\u201C" + VMFormat::isolated(text) + "\u201D"; };
    if (given.size() == 1) {
        auto& copy = given.front();
        auto original = quoted(copy.originalName);
        m_prompter.presentLibraryProblem(VMProblem(quoted(copy.name) + " Is a Copy",
            "The VM in " + quoted(copy.bundle) + " is a copy of " + original
                + " made outside Quillmoor. It was given a name and an identity of its own, so that it and " + original
                + " can be told apart and run side by side; " + original + " itself is unchanged."));
        return;
    }
    std::string list;
    for (auto& copy : given)
        list += "\n" + quoted(copy.name) + " in " + quoted(copy.bundle) + ", a copy of " + quoted(copy.originalName);
    m_prompter.presentLibraryProblem(VMProblem(std::to_string(given.size()) + " VMs Are Copies",
        "These VMs are copies made outside Quillmoor. Each was given a name and an identity of its own, so that it "
        "and the VM it was copied from can be told apart and run side by side:"
            + list));
}

void AppModel::tellIdentityFailures(const std::map<std::string, std::string>& failures)
{
    for (auto& [path, reason] : failures) {
        if (!m_toldIdentityFailures.insert(path).second)
            continue;
        m_prompter.presentLibraryProblem(VMProblem("Couldn't Give a Copy an Identity of Its Own",
            "The VM in \u201C" + VMFormat::isolated(path)
                + "\u201D is a copy of another VM in the library and keeps that VM's identity for now. " + reason
                + " Quillmoor tries again whenever it reads the library."));
    }
}

void AppModel::ReloadScope::merge(const ReloadScope& other)
{
    everything = everything || other.everything;
    if (everything) {
        changed.clear();
        check.clear();
        return;
    }
    changed.insert(other.changed.begin(), other.changed.end());
    check.insert(other.check.begin(), other.check.end());
}

Task<> AppModel::reloadLibrary()
{
    return reload({ true, {}, {} });
}

Task<> AppModel::reloadLibrary(LibraryChanges changes)
{
    return reload({ changes.everything, std::move(changes.bundles), {} });
}

Task<> AppModel::reload(ReloadScope scope)
{
    // One reload at a time: a reload asked for while one runs follows it, taking in every request
    // made meanwhile, and every caller meanwhile shares that one.
    if (!m_reload.isValid() || m_reload.isDone()) {
        m_reload = reloadOnce(std::move(scope));
    } else {
        m_nextReload.merge(scope);
        if (!m_reloadAgain) {
            m_reloadAgain = true;
            m_reload = reloadAfter(m_reload);
        }
    }
    auto reload = m_reload;
    co_await reload;
}

Task<> AppModel::reloadAfter(Task<> previous)
{
    co_await previous;
    m_reloadAgain = false;
    co_await reloadOnce(std::exchange(m_nextReload, {}));
}

Task<> AppModel::reloadOnce(ReloadScope scope)
{
    if (!scope.everything) {
        scope.check.insert(m_unwatchedBundles.begin(), m_unwatchedBundles.end());
        for (auto& bundle : scope.changed)
            scope.check.erase(bundle);
        if (scope.changed.empty() && scope.check.empty())
            co_return;
        auto reading = reloadBundles(std::move(scope));
        if (co_await reading)
            co_return;
    }
    co_await reloadEverything();
}

namespace {

    // Bundles often share their path: compared as objects first, as text only when they don't.
    bool sameBundlePath(const VMBundle& a, const VMBundle& b)
    {
        return &a.url() == &b.url() || a.url().native() == b.url().native();
    }

    // What a person sees of the volume: its name, whether it clones, whole gigabytes free (every
    // warning's threshold is a whole number of them).
    bool showsTheSame(const LibraryVolumeInfo& a, const LibraryVolumeInfo& b)
    {
        return a.name == b.name && a.supportsCloning == b.supportsCloning
            && a.availableGigabytes() == b.availableGigabytes();
    }

    // What a scan, the items it replaced and the windows' redraw from them freed stays resident
    // until given back: at 10,000 VMs a third of the process. Given back on a thread of its own a
    // second after the reload, once the windows have caught up, once for a burst of reloads.
    void releaseFreedMemory(MainQueue& queue)
    {
        queue.async([] {
            static SerialQueue heap("app.tarnwell.quillmoor.heap");
            static std::atomic<bool> pending = false;
            if (pending.exchange(true))
                return;
            // Delayed on the queue rather than slept there, so quitting meanwhile doesn't wait for it.
            heap.asyncAfter(std::chrono::seconds(1), [] {
                pending = false;
                HeapMemory::releaseFreed();
            });
        });
    }

}

Task<bool> AppModel::reloadBundles(ReloadScope scope)
{
    // The one item of each bundle; a bundle that has none, or more than one (a package replaced
    // while its VM ran), takes the whole reload. The bundles are matched here by their paths as
    // text, which the reading thread makes and indexes, as it makes, reads and lets go of the
    // bundles: the check of the bundles newly watched after a launch is a library's worth of them.
    struct Wanted {
        std::vector<std::string> paths;
        std::unordered_map<std::string_view, size_t> index;
    };
    const size_t changedCount = scope.changed.size();
    auto shared = std::make_shared<ReloadScope>(std::move(scope));
    auto listing = background(*m_userInitiated, [shared] {
        auto wanted = std::make_shared<Wanted>();
        wanted->paths.reserve(shared->changed.size() + shared->check.size());
        for (auto* set : { &shared->changed, &shared->check })
            for (auto& path : *set)
                wanted->paths.push_back(VMBundle::standardizedText(path));
        wanted->index.reserve(wanted->paths.size());
        for (size_t i = 0; i < wanted->paths.size(); ++i)
            wanted->index.emplace(wanted->paths[i], i);
        return std::shared_ptr<const Wanted>(std::move(wanted));
    });
    auto wanted = co_await listing;
    const auto& paths = wanted->paths;
    auto itemsOf = [this, &wanted] {
        std::vector<std::shared_ptr<VMItem>> found(wanted->paths.size());
        for (auto& item : m_items) {
            auto match = wanted->index.find(item->bundle().url().native());
            if (match == wanted->index.end())
                continue;
            if (found[match->second])
                return std::vector<std::shared_ptr<VMItem>> {};
            found[match->second] = item;
        }
        if (std::find(found.begin(), found.end(), nullptr) != found.end())
            return std::vector<std::shared_ptr<VMItem>> {};
        return found;
    };
    if (itemsOf().size() != paths.size())
        co_return false;

    // What the items take in: each bundle's identity as read, and the entries of those to update
    // (every changed one, and those of the rest read anew).
    struct Read {
        std::vector<std::optional<UUID>> ids;
        std::vector<std::pair<size_t, LibraryEntry>> updates;
        LibraryVolumeInfo volume;
    };
    auto adopt = services.adoptBundle;
    auto cache = m_scanCache;
    auto root = m_library.root;
    const auto readBegan = VMItem::ownChangeClock();
    auto reading = background(*m_userInitiated, [shared, changedCount, adopt, cache, root]() mutable {
        auto scope = std::move(*shared);
        shared.reset();
        std::vector<VMBundle> changed, checked;
        for (auto& path : scope.changed)
            changed.emplace_back(path);
        for (auto& path : scope.check)
            checked.emplace_back(path);
        auto entries = VMLibrary::read(changed, adopt, *cache, false);
        auto more = VMLibrary::read(checked, adopt, *cache, true);
        entries.insert(entries.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        auto reread = cache->takeReread();
        Read read;
        read.ids.reserve(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            read.ids.push_back(entries[i].config ? std::optional(entries[i].config->id) : std::nullopt);
            if (i < changedCount || reread.count(entries[i].bundle.id()))
                read.updates.emplace_back(i, std::move(entries[i]));
        }
        read.volume = LibraryVolumeInfo::read(root);
        return read;
    });
    auto read = co_await reading;

    // The items may have changed meanwhile; each must still keep its identity with what was read,
    // as a full reload would keep it.
    auto items = itemsOf();
    if (items.size() != paths.size() || read.ids.size() != paths.size())
        co_return false;
    for (size_t i = 0; i < items.size(); ++i) {
        bool sameIdentity;
        if (read.ids[i]) {
            sameIdentity = *read.ids[i] == items[i]->id();
        } else {
            auto damaged = m_damagedIDs.find(paths[i]);
            sameIdentity = damaged != m_damagedIDs.end() && damaged->second == items[i]->id();
        }
        if (!sameIdentity)
            co_return false;
    }
    // A bundle the watcher named changed somewhere inside: its saved state, disk and picture are
    // looked at again even where its configuration reads the same.
    std::vector<std::shared_ptr<VMItem>> changedMeanwhile;
    for (auto& [i, entry] : read.updates) {
        if (items[i]->lastOwnChange() > readBegan) {
            changedMeanwhile.push_back(items[i]);
            continue;
        }
        items[i]->update(entry);
        measure(items[i]);
    }
    rereadChangedMeanwhile(changedMeanwhile);
    if (!showsTheSame(read.volume, m_volume.get()))
        m_volume.set(read.volume);
    co_return true;
}

Task<> AppModel::reloadEverything()
{
    auto externals = AppPreferences::externalBundles(m_preferences);
    // A library's worth of sets is built on the worker: here the items' bundles and identities are
    // only copied, a bundle sharing its path.
    std::vector<VMBundle> bundles;
    std::vector<UUID> ids;
    std::set<std::string> protectedPaths;
    bundles.reserve(m_items.size());
    ids.reserve(m_items.size());
    for (auto& item : m_items) {
        ids.push_back(item->id());
        bundles.push_back(item->bundle());
        if (itemIsLive(*item) || m_activity.isBusy(item->id()))
            protectedPaths.insert(item->bundle().url().native());
    }
    auto record = m_listedRecord;
    auto settling = copySettling;
    const auto begun = ++m_fullReloadsBegun;
    std::set<std::string> placed;
    for (auto& [path, mark] : m_placedCopies)
        placed.insert(path);
    // The two bundles of a move under way, or of one a kill interrupted, are one VM, not a copy
    // for a fresh identity: the launch sweep keeps one of them.
    std::unordered_set<UUID> moving;
    for (auto& work : VMFileOperations::unfinishedWork(m_preferences))
        if (work.vm)
            moving.insert(*work.vm);
    auto library = m_library;
    auto adopt = services.adoptBundle;
    auto cache = m_scanCache;
    const auto readBegan = VMItem::ownChangeClock();
    // A library's worth of paths goes to the worker whole, not copied, and is freed there.
    auto scanning = background(*m_userInitiated, [=, bundles = std::move(bundles), ids = std::move(ids)]() mutable {
        Scan scan;
        scan.listed.emplace(ids.begin(), ids.end());
        scan.entries = library.scan(externals, adopt, *cache);
        for (auto& entry : scan.entries)
            if (entry.config && moving.count(entry.config->id))
                protectedPaths.insert(entry.bundle.id());
        // What was known, for the copies of a shared identity alone: mostly there are none. A path
        // listed under another identity (a copy listed before its settings could be read, or
        // under one of the list's own while its new one couldn't be written) is no original.
        // The items say what is listed now; the record, what was listed before and no item is
        // (at the launch, everything; later, another library's or one on a volume that was away).
        if (sharesAnIdentity(scan.entries)) {
            KnownIdentities known;
            if (record) {
                known = ListedIdentities::load(record->url());
                std::erase_if(known, [&](const auto& entry) { return scan.listed->count(entry.second) > 0; });
            }
            for (size_t i = 0; i < bundles.size(); ++i)
                known.insert_or_assign(bundles[i].url().native(), ids[i]);
            auto repair = repairDuplicateIDs(scan.entries, known, protectedPaths, settling, placed);
            if (repair.repeated)
                scan.entries = library.scan(externals, adopt, *cache);
            for (auto& entry : VMLibrary::duplicateIdentities(scan.entries, known))
                scan.yielding.insert(entry.bundle.id());
            scan.identityFailures = std::move(repair.failures);
            scan.givenIdentities = std::move(repair.given);
            scan.unsettledCopies = repair.unsettled;
            scan.known = std::move(known);
        }
        ids = {};
        scan.reread = cache->takeReread();
        std::unordered_set<std::string_view> listedPaths;
        listedPaths.reserve(bundles.size());
        for (auto& bundle : bundles)
            listedPaths.insert(bundle.url().native());
        scan.facts = diskFacts(scan.entries, *scan.reread, listedPaths);
        listedPaths = {};
        bundles = {};
        scan.volume = LibraryVolumeInfo::read(library.root);
        scan.keptExternals = prunedExternalBundles(externals);
        std::set<fs::path> distinct;
        for (auto& bundle : externals)
            distinct.insert(VMBundle::standardized(bundle));
        scan.storedExternals = distinct.size();
        scan.foundNew = std::any_of(scan.entries.begin(), scan.entries.end(),
            [&](const LibraryEntry& entry) { return entry.config && !scan.listed->count(entry.config->id); });
        return scan;
    });
    auto scan = co_await scanning;

    PreparedItems prepared { std::move(scan.facts), {}, std::move(scan.yielding) };
    if (scan.foundNew) {
        auto making = makeItemsAhead(scan.entries, prepared);
        co_await making;
    }
    // The list, the selection and the volume change in one step, and observers hear of it once
    // (nothing below waits).
    ChangeHold hold(*this);
    applyScan(scan.entries, scan.reread, scan.listed, &prepared, readBegan);
    if (auto selected = selection();
        selected && !itemWithID(selected) && !(services.isRemoteMachine && services.isRemoteMachine(*selected)))
        setSelection(std::nullopt);
    m_volume.set(scan.volume);
    if (scan.keptExternals.size() != scan.storedExternals)
        AppPreferences::setExternalBundles(m_preferences, scan.keptExternals);
    m_lastReload = now();
    tellIdentityFailures(scan.identityFailures);
    tellGivenIdentities(scan.givenIdentities);
    std::erase_if(
        m_placedCopies, [&](const auto& mark) { return mark.second < begun && !prepared.yielding.count(mark.first); });
    if (scan.unsettledCopies && !m_settlingReload) {
        m_settlingReload = true;
        spawn(reloadOnceSettled());
    }
    updateWatchedFolders();
    // A library's worth of entries, read again, is freed on the worker, not in this step, once
    // the record of what it listed is kept. The items made ahead are let go here: one the list
    // didn't take ends on the main queue.
    prepared.made = {};
    m_userInitiated->async([scan = std::make_shared<Scan>(std::move(scan)),
                               facts = std::make_shared<decltype(prepared.facts)>(std::move(prepared.facts)),
                               record = m_listedRecord, generation = ++m_listedGeneration] {
        if (record)
            record->save(generation, listedIdentities(scan->entries, scan->known));
    });
    releaseFreedMemory(m_queue);
}

Task<> AppModel::reloadOnceSettled()
{
    // The watcher sees a copy's folder come, but not every write into it.
    co_await sleepFor(std::chrono::duration_cast<MainQueue::Clock::duration>(copySettling));
    m_settlingReload = false;
    co_await reloadLibrary();
}

Task<> AppModel::makeItemsAhead(const std::vector<LibraryEntry>& entries, PreparedItems& prepared)
{
    // Items for packages new to the list are made a slice at a time, each in a turn of the main
    // queue of its own, so the window answers meanwhile. The list itself changes in one step,
    // after: until then nobody sees these items, and what changed the list meanwhile is met there.
    prepared.made.assign(entries.size(), nullptr);
    IDSet listed(entries.size() + m_items.size());
    for (auto& item : m_items)
        listed.insert(item->id());
    using Clock = std::chrono::steady_clock;
    auto turnStarted = Clock::now();
    for (size_t i = 0; i < entries.size(); ++i) {
        auto& entry = entries[i];
        if (!entry.config || listed.contains(entry.config->id) || prepared.yielding.count(entry.bundle.id()))
            continue;
        if (Clock::now() - turnStarted >= itemMakingTurn) {
            // The main queue runs what is due in one go: a wait, however short, ends the turn.
            co_await sleepFor(std::chrono::milliseconds(1));
            turnStarted = Clock::now();
            for (auto& item : m_items)
                listed.insert(item->id());
        }
        auto facts = i < prepared.facts.size() && prepared.facts[i] ? &*prepared.facts[i] : nullptr;
        prepared.made[i] = makeItem(entry.config->id, entry, facts);
        listed.insert(entry.config->id);
    }
    // The list's one step, next, starts a turn of its own: after the last slice, in its turn, the
    // two held the main thread past a frame at 10,000 VMs.
    m_queue.endTurn();
}

void AppModel::applyScan(const std::vector<LibraryEntry>& entries, const std::optional<std::set<std::string>>& reread,
    const std::optional<std::unordered_set<UUID>>& listedWhenRead)
{
    applyScan(entries, reread, listedWhenRead, nullptr, std::numeric_limits<uint64_t>::max());
}

void AppModel::applyScan(const std::vector<LibraryEntry>& entries, const std::optional<std::set<std::string>>& reread,
    const std::optional<std::unordered_set<UUID>>& listedWhenRead, const PreparedItems* prepared, uint64_t readBegan)
{
    auto factsOf = [prepared](size_t i) -> const VMItem::DiskFacts* {
        if (!prepared || i >= prepared->facts.size() || !prepared->facts[i])
            return nullptr;
        return &*prepared->facts[i];
    };
    auto yields = [prepared](const LibraryEntry& entry) {
        return prepared && !prepared->yielding.empty() && prepared->yielding.count(entry.bundle.id());
    };
    auto madeAhead = [prepared](size_t i, const UUID& id) -> std::shared_ptr<VMItem> {
        if (!prepared || i >= prepared->made.size() || !prepared->made[i] || prepared->made[i]->id() != id)
            return nullptr;
        return prepared->made[i];
    };
    // A package read as before, shown as before: nothing to update or measure again.
    auto unchanged = [&](const VMItem& item, const LibraryEntry& entry) {
        return reread && !reread->count(entry.bundle.url().native()) && item.bundle() == entry.bundle
            && item.config() == entry.config && item.problem() == entry.problem;
    };
    std::vector<std::shared_ptr<VMItem>> touched, changedMeanwhile;
    touched.reserve(entries.size());
    auto keep = [&](const std::shared_ptr<VMItem>& item, size_t i) {
        if (item->lastOwnChange() > readBegan) {
            changedMeanwhile.push_back(item);
        } else if (!unchanged(*item, entries[i])) {
            // A live VM's files change under it: they are looked at now.
            item->update(entries[i], itemIsLive(*item) ? nullptr : factsOf(i));
            touched.push_back(item);
        } else if (itemIsLive(*item)) {
            touched.push_back(item); // its disks grow in place, unseen by the stamps
        }
    };
    // Each package found where its item stands, under its item's identity (a full reload of a
    // library that didn't move): the list stays, its items are looked at in place.
    if (entries.size() == m_items.size()
        && std::equal(entries.begin(), entries.end(), m_items.begin(), [](auto& entry, auto& item) {
               return entry.config && entry.config->id == item->id() && sameBundlePath(entry.bundle, item->bundle());
           })) {
        for (size_t i = 0; i < entries.size(); ++i)
            keep(m_items[i], i);
        changed();
        measure(std::move(touched));
        rereadChangedMeanwhile(changedMeanwhile);
        return;
    }

    // Paths as text, looked up in place: a library's worth of copies is costly in this one step.
    std::unordered_map<UUID, std::shared_ptr<VMItem>> byID;
    std::unordered_map<std::string_view, UUID> byPath;
    byID.reserve(m_items.size());
    byPath.reserve(m_items.size());
    for (auto& item : m_items) {
        byID[item->id()] = item;
        // Two items may share a path (a bundle replaced while its VM ran): the first one wins.
        byPath.emplace(item->bundle().url().native(), item->id());
    }

    IDSet taken(entries.size() + m_items.size());
    std::vector<std::optional<UUID>> reserved(entries.size());
    for (size_t i = 0; i < entries.size() && !byPath.empty(); ++i) {
        auto& entry = entries[i];
        if (!entry.config || yields(entry))
            continue;
        auto found = byPath.find(entry.bundle.url().native());
        if (found != byPath.end() && found->second == entry.config->id && taken.insert(found->second))
            reserved[i] = found->second;
    }

    auto damagedID = [this](const std::string& path) {
        auto found = m_damagedIDs.find(path);
        if (found == m_damagedIDs.end())
            found = m_damagedIDs.emplace(path, UUID::random()).first;
        return found->second;
    };

    std::vector<std::shared_ptr<VMItem>> list;
    list.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        auto& entry = entries[i];
        UUID id;
        if (reserved[i]) {
            id = *reserved[i];
        } else {
            id = entry.config && !yields(entry) ? entry.config->id : damagedID(entry.bundle.id());
            if (!taken.insert(id)) {
                id = damagedID(entry.bundle.id());
                taken.insert(id);
            }
        }
        if (auto found = byID.find(id); found != byID.end()) {
            auto item = found->second;
            byID.erase(found);
            keep(item, i);
            list.push_back(item);
        } else if (auto made = madeAhead(i, id)) {
            list.push_back(std::move(made));
            touched.push_back(list.back());
        } else {
            list.push_back(makeItem(id, entry, factsOf(i)));
            touched.push_back(list.back());
        }
    }
    for (auto& [id, item] : byID)
        if (taken.contains(id)) {
            continue;
        } else if (item->lastOwnChange() > readBegan) {
            // Moved since the scan listed the folder, which found it in neither place.
            list.push_back(item);
            changedMeanwhile.push_back(item);
        } else if (itemIsLive(*item) || (listedWhenRead && !listedWhenRead->count(id))) {
            list.push_back(item);
            touched.push_back(item);
        }

    setItems(std::move(list));
    measure(std::move(touched));
    rereadChangedMeanwhile(changedMeanwhile);
}

void AppModel::rereadChangedMeanwhile(const std::vector<std::shared_ptr<VMItem>>& items)
{
    if (items.empty())
        return;
    ReloadScope scope;
    for (auto& item : items)
        scope.changed.insert(item->bundle().url());
    spawn(reload(std::move(scope)));
}

void AppModel::libraryDidChange(const LibraryChanges& changes)
{
    spawn(reloadLibrary(changes));
}

void AppModel::setLibraryRoot(const fs::path& folder)
{
    auto standardized = VMBundle::standardized(folder);
    auto externals = LibraryRelocation::externalBundles(
        AppPreferences::externalBundles(m_preferences), m_library.root, standardized);
    AppPreferences::setExternalBundles(m_preferences, externals);
    AppPreferences::setLibraryPath(m_preferences, folder);
    m_libraryRoot.set(standardized);
    m_library.root = standardized;
    try {
        QuillmoorPaths::createDirectory(standardized);
    } catch (const std::exception&) {
    }
    spawn(reloadLibrary());
}

void AppModel::updateWatchedFolders()
{
    if (!m_watcher)
        return;
    std::vector<fs::path> folders { m_library.root };
    for (auto& bundle : AppPreferences::externalBundles(m_preferences))
        folders.push_back(VMBundle::standardized(bundle));
    // Here the items' bundles are only copied, each sharing its path; their paths as text, a
    // library's worth, are gathered and compared with those watched on the watcher's queue.
    std::vector<VMBundle> bundles;
    bundles.reserve(m_items.size());
    for (auto& item : m_items)
        bundles.push_back(item->bundle());
    if (folders == m_watchedFolders && m_watchedBundles
        && std::equal(
            bundles.begin(), bundles.end(), m_watchedBundles->begin(), m_watchedBundles->end(), sameBundlePath))
        return;
    m_watchedBundles = bundles;
    m_watchedFolders = std::move(folders);
    // Bundles of outside folders are watched as bundles: what comes and goes there is themselves.
    // The watches are set up on the watcher's queue, without waiting for them here.
    std::vector<fs::path> listings { m_library.root };
    ++m_pendingWatches;
    auto answer = relayTo(m_queue, weak_from_this(),
        [generation = m_watcherGeneration](
            AppModel& self, const std::vector<fs::path>& unwatched, const std::shared_ptr<ReloadScope>& newlyWatched) {
            self.watchedFoldersSet(generation, unwatched, std::move(*newlyWatched));
        });
    auto newlyWatched = std::make_shared<ReloadScope>();
    m_watcher->watch(
        std::move(listings),
        [watched = m_watchedBundlePaths, bundles = std::move(bundles), newlyWatched]() mutable {
            std::unordered_set<std::string> paths;
            paths.reserve(bundles.size());
            for (auto& bundle : bundles)
                paths.insert(bundle.url().native());
            bundles = {};
            for (auto& path : paths)
                if (!watched->count(path))
                    newlyWatched->check.insert(path);
            *watched = std::move(paths);
            return std::vector<std::string>(watched->begin(), watched->end());
        },
        [newlyWatched, answer](std::vector<fs::path> unwatched) { answer(std::move(unwatched), newlyWatched); });
}

void AppModel::watchedFoldersSet(uint64_t generation, const std::vector<fs::path>& unwatched, ReloadScope newlyWatched)
{
    if (generation != m_watcherGeneration)
        return;
    --m_pendingWatches;
    m_unwatchedBundles = { unwatched.begin(), unwatched.end() };
    // A change made between a bundle's reading and the start of its watch is caught by its stamps.
    if (!newlyWatched.check.empty())
        spawn(reload(std::move(newlyWatched)));
}

void AppModel::forgetItem(const std::shared_ptr<VMItem>& item, const fs::path& bundle)
{
    auto target = VMBundle::standardized(bundle);
    std::vector<fs::path> externals;
    for (auto& entry : AppPreferences::externalBundles(m_preferences))
        if (VMBundle::standardized(entry) != target)
            externals.push_back(entry);
    AppPreferences::setExternalBundles(m_preferences, externals);

    auto id = item->id();
    std::vector<std::shared_ptr<VMItem>> list;
    for (auto& existing : m_items)
        if (existing->id() != id)
            list.push_back(existing);
    setItems(std::move(list));
    for (auto* observable : { &m_selection, &m_keyWindowVM, &m_keySettingsVM })
        if (observable->get() == id)
            observable->set(std::nullopt);
    m_volume.set(LibraryVolumeInfo::read(m_library.root));
}

void AppModel::rename(const std::shared_ptr<VMItem>& item, std::string_view newName)
{
    auto state = item->runner()->state();
    if (state != VMState::stopped && state != VMState::error)
        return;
    try {
        item->reload(m_library.rename(item->bundle(), newName));
    } catch (const std::exception& error) {
        m_prompter.presentProblem(VMProblem("Couldn't Rename", error.what()), item->id());
        return;
    }
    if (m_windows.hasWindow(item->id()))
        m_windows.refresh(item->id());
}

}
