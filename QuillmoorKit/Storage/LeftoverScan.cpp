/*
 * Finds files and saved settings that belong to no existing VM, and deletes the files on request.
 * `scan` deletes nothing: it collects items, orphaned preferences and stale index IDs into a
 * report. `cleanup` takes such a report, removes its files through a callback, then updates the
 * image cache index and removes folders left empty, in that order, since each step looks at what
 * the one before left on disk. The preference changes are only worked out here; `cleanup` doesn't
 * apply them.
 */
#include "QuillmoorKit/Storage/LeftoverScan.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/Downloads/DownloadsScan.h"
#include "QuillmoorKit/Engine/QEMUOrphanReaper.h"
#include "QuillmoorKit/Engine/QEMURunRecord.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

std::string_view toString(LeftoverItem::Kind kind)
{
    switch (kind) {
    case LeftoverItem::Kind::installer:
        return "installer";
    case LeftoverItem::Kind::unfinishedDownload:
        return "unfinishedDownload";
    case LeftoverItem::Kind::disposableCopy:
        return "disposableCopy";
    case LeftoverItem::Kind::shareArchive:
        return "shareArchive";
    case LeftoverItem::Kind::engineRunRecord:
        return "engineRunRecord";
    }
    return "installer";
}

// Searches by way of `toString`, so the two directions can't disagree. The match is exact,
// including case, and unknown text gives none.
template <> std::optional<LeftoverItem::Kind> fromString<LeftoverItem::Kind>(std::string_view text)
{
    for (auto kind : LeftoverItem::allKinds)
        if (toString(kind) == text)
            return kind;
    return std::nullopt;
}

// The first path identifies an item, so the main file has to come first in `urls`. The title
// stands in when there are no paths.
std::string LeftoverItem::id() const
{
    return urls.empty() ? title : urls.front().string();
}

std::string LeftoverItem::kindTitle(Kind kind)
{
    switch (kind) {
    case Kind::installer:
        return "Downloaded installers";
    case Kind::unfinishedDownload:
        return "Unfinished downloads";
    case Kind::disposableCopy:
        return "Copies from runs without saving changes";
    case Kind::shareArchive:
        return "Shared archives";
    case Kind::engineRunRecord:
        return "Engine run records";
    }
    return {};
}

// Groups follow the order of `allKinds`, not that of the items, and kinds without items are left
// out. Within a group the items keep their order in the report.
std::vector<LeftoverReport::Group> LeftoverReport::groups() const
{
    std::vector<Group> result;
    for (auto kind : LeftoverItem::allKinds) {
        Group group { kind, {}, 0 };
        for (auto& item : items)
            if (item.kind == kind) {
                group.items.push_back(item);
                group.bytes += item.bytes;
            }
        if (!group.items.empty())
            result.push_back(std::move(group));
    }
    return result;
}

int64_t LeftoverReport::totalBytes() const
{
    int64_t total = 0;
    for (auto& item : items)
        total += item.bytes;
    return total;
}

bool LeftoverReport::isEmpty() const
{
    return items.empty() && preferences.removedKeys.empty() && preferences.rewrittenLists.empty()
        && staleIndexIDs.empty();
}

// A rewritten list counts once, however many elements it loses. Two removed keys, one list and one
// stale ID make 4.
int LeftoverReport::settingsCount() const
{
    return int(preferences.removedKeys.size() + preferences.rewrittenLists.size() + staleIndexIDs.size());
}

// Joins one part per group and one for the settings, as in "2 downloaded installers, 1 saved
// setting", after the total size. With settings alone, that total is zero bytes.
std::string LeftoverReport::summary() const
{
    if (isEmpty())
        return "Nothing to clean up.";
    std::vector<std::string> parts;
    for (auto& group : groups())
        parts.push_back(
            std::to_string(group.items.size()) + " " + Text::lowercased(LeftoverItem::kindTitle(group.kind)));
    if (auto count = settingsCount(); count > 0)
        parts.push_back(std::to_string(count) + " saved " + (count == 1 ? "setting" : "settings"));
    std::string joined;
    for (auto& part : parts)
        joined += (joined.empty() ? "" : ", ") + part;
    return "Frees " + VMFormat::bytes(totalBytes()) + ": " + joined + ".";
}

std::string LeftoverCleanupResult::summary() const
{
    return "Cleaned up \u2014 freed " + VMFormat::bytes(freedBytes);
}

namespace {

    using RemovalPaths::listing;
    using StorageMeasure::fileBytes;

    // Drops the dot as well, so "Work.QUILLMOOR" gives "quillmoor". A name without an extension
    // gives an empty string.
    std::string lowercasedExtension(const fs::path& path)
    {
        auto extension = path.extension().string();
        return Text::lowercased(extension.empty() ? extension : extension.substr(1));
    }

    // Any failure to read or decode becomes an empty result, so one damaged copy doesn't stop a
    // scan; the caller then titles it from its file name.
    std::optional<VMConfig> readConfig(const VMBundle& bundle)
    {
        try {
            return VMConfig::decode(FileIO::read(bundle.config(), 16 << 20)).config;
        } catch (...) {
            return std::nullopt;
        }
    }

    std::optional<Date> modificationDate(const fs::path& path)
    {
        // `lstat` gives the date of a link itself, not of what it points to.
        struct stat info { };
        if (::lstat(path.c_str(), &info) != 0)
            return std::nullopt;
        return Date(std::chrono::duration_cast<Date::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    }

    // An index that can't be read or decoded has no records.
    ImageCacheIndex readIndex(const fs::path& folder)
    {
        return ImageCacheIndex::load(ImageCache { folder });
    }

    // Tells an index that really is empty from one the loader couldn't decode, by comparing the
    // raw record count with the loaded one. Three raw records but none loaded gives false; none in
    // both gives true.
    bool indexDecodes(const fs::path& folder)
    {
        size_t records = 0;
        try {
            auto json = JsonCoding::parse(FileIO::read(ImageCacheIndex::url(folder), 64 << 20));
            // The order of these tests matters: `json["records"]` is looked up only once the
            // document is known to be an object that has that key.
            if (!json.is_object() || !json.contains("schemaVersion") || !json.contains("records")
                || !json["records"].is_object())
                return false;
            records = json["records"].size();
        } catch (...) {
            return false;
        }
        // The loader reads a document it can't decode as empty.
        return readIndex(folder).records.size() == records;
    }

    bool contains(const std::vector<std::string>& list, const std::string& key)
    {
        return std::find(list.begin(), list.end(), key) != list.end();
    }

    // The package a path lies in (or is), found by going up; none for a path in no package.
    std::optional<std::string> enclosingPackage(const std::string& path)
    {
        auto url = VMBundle::standardized(fs::path(path));
        // For "/vms/A.quillmoor/disk.img" the first pass finds no match and goes up, and the
        // second returns "/vms/A.quillmoor". The walk ends at the root, at an empty path, or where
        // a path is its own parent.
        for (;;) {
            auto text = url.string();
            if (text.empty() || text == "/")
                return std::nullopt;
            if (lowercasedExtension(url) == "quillmoor")
                return text;
            auto parent = url.parent_path();
            if (parent == url)
                return std::nullopt;
            url = parent;
        }
    }

}

// Sorts each key by the first rule it matches: ID in the key, ID in the value, list of IDs, list
// of paths. Keys that match no rule are left alone. Nothing is written; the result says which keys
// to remove and which lists to replace.
VMDefaultsCleanup LeftoverScan::orphanedPreferences(
    const std::set<UUID>& existingIDs, const Json& defaults, const VMDefaultsRules& rules, const PathExists& pathExists)
{
    VMDefaultsCleanup result;
    if (!defaults.is_object())
        return result;
    // Text that isn't a UUID doesn't count as gone, so such entries are kept.
    auto gone = [&](std::string_view text) {
        auto id = UUID::parse(text);
        return id && !existingIDs.count(*id);
    };
    // The first match in list order wins, not the longest. With "a." listed before "a.b.", the key
    // "a.b.<ID>" is cut after "a.", the rest is no UUID and the key stays, so a longer prefix has
    // to come first.
    auto firstPrefix = [](const std::vector<std::string>& prefixes, const std::string& key) {
        return std::find_if(
            prefixes.begin(), prefixes.end(), [&](const std::string& prefix) { return key.starts_with(prefix); });
    };
    for (auto& [key, value] : defaults.items()) {
        if (auto prefix = firstPrefix(rules.idSuffixedPrefixes, key); prefix != rules.idSuffixedPrefixes.end()) {
            if (gone(std::string_view(key).substr(prefix->size())))
                result.removedKeys.push_back(key);
            // The key has had its rule, even when it is kept, and isn't tried against the later
            // ones.
            continue;
        }
        if (firstPrefix(rules.idValuedPrefixes, key) != rules.idValuedPrefixes.end()) {
            if (value.is_string() && gone(value.get<std::string>()))
                result.removedKeys.push_back(key);
            continue;
        }
        auto list = VMDefaultsRules::stringList(value);
        if (contains(rules.idListKeys, key) && list) {
            auto before = list->size();
            std::erase_if(*list, [&](const std::string& element) { return gone(element); });
            // Only a list that lost something is recorded, so unchanged ones aren't rewritten. A
            // list that loses all its elements is recorded as empty, not as a removed key.
            if (list->size() < before)
                result.rewrittenLists[key] = *list;
            continue;
        }
        if (contains(rules.pathListKeys, key) && list) {
            auto before = list->size();
            // An element goes only when it lies in a package and that package no longer exists. A
            // path outside any package stays, whether or not its file is there.
            std::erase_if(*list, [&](const std::string& element) {
                auto package = enclosingPackage(element);
                return package && !pathExists(*package);
            });
            if (list->size() < before)
                result.rewrittenLists[key] = *list;
        }
    }
    // Sorting makes the result independent of the order in which `defaults` lists its keys.
    std::sort(result.removedKeys.begin(), result.removedKeys.end());
    return result;
}

// Gathers what existing VMs use or wait for first, then checks each storage folder against it.
// `neighbors` decides what counts as existing, so it has to cover the VMs whose files and settings
// are to be kept.
LeftoverReport LeftoverScan::scan(const std::vector<VMNeighbor>& neighbors,
    const std::set<fs::path>& runningCopyFolders, const std::set<std::string>& inUseSources, const Json& defaults,
    const VMDefaultsRules& rules, const VMRemovalLocations& locations, const QEMUProcessProbe& probe, Date now,
    const PathExists& pathExists)
{
    LeftoverReport report;
    std::vector<VMConfig> configs;
    std::set<UUID> knownIDs;
    for (auto& neighbor : neighbors)
        if (neighbor.config) {
            configs.push_back(*neighbor.config);
            knownIDs.insert(neighbor.config->id);
        }

    ImageCache cache { locations.imageCache };
    // Loaded once and used three times: to find an installer's users, to describe it, and to
    // collect stale IDs at the end.
    auto index = readIndex(locations.imageCache);

    // Paths are resolved here and again when an installer is looked up; both sides need the same
    // form for the lookup to match. Neighbors without a config are asked as well.
    std::set<std::string> referenced;
    for (auto& neighbor : neighbors)
        for (auto& path : VMRemovalPlan::referencedPaths(neighbor.bundle, neighbor.config))
            referenced.insert(RemovalPaths::resolved(path));

    // Sources in use now, plus those that pending installs will need. The set protects both
    // finished installers and partial downloads.
    std::set<std::string> waitedFor = inUseSources;
    for (auto& config : configs)
        if (config.pendingInstall && config.pendingInstall->source.remoteURL)
            waitedFor.insert(*config.pendingInstall->source.remoteURL);

    // Installers no VM uses or waits for.
    for (auto& image : cache.images()) {
        // An installer is listed only if it passes three tests: the index shows no current user,
        // no VM refers to its path, and no awaited URL maps to its file name.
        if (!index.references(image.url, cache, configs).empty())
            continue;
        if (referenced.count(RemovalPaths::resolved(image.url)))
            continue;
        auto imagePath = RemovalPaths::standardized(image.url);
        if (std::any_of(waitedFor.begin(), waitedFor.end(), [&](const std::string& url) {
                return RemovalPaths::standardized(cache.root / ImageCache::fileName(url)) == imagePath;
            }))
            continue;
        auto record = index.records.find(image.url.filename().string());
        bool hasRecord = record != index.records.end();
        // The `usedBy` entries left at this point belong to no current VM, as `references` came
        // back empty above. Two of them give "Installed 2 VMs that no longer exist"; no record or
        // no entries gives "Not used by any VM".
        auto users = hasRecord ? record->second.usedBy.size() : 0;
        std::string detail = users == 0 ? "Not used by any VM"
            : users == 1                ? "Installed a VM that no longer exists"
                                        : "Installed " + std::to_string(users) + " VMs that no longer exist";
        // The measured size on disk is preferred, with the size from the cache listing as
        // fallback.
        auto usage = StorageMeasure::fileUsage(image.url);
        report.items.push_back({ LeftoverItem::Kind::installer,
            hasRecord && record->second.title ? *record->second.title : image.url.filename().string(), detail,
            { image.url }, usage ? usage->bytes : image.sizeBytes });
    }

    // Unfinished downloads nobody waits for.
    for (auto& partial : partialDownloads(cache)) {
        if (partial.remoteURL && waitedFor.count(*partial.remoteURL))
            continue;
        LeftoverItem item { LeftoverItem::Kind::unfinishedDownload, partial.url.stem().string(),
            "No VM is waiting for it", { partial.url }, partial.allocatedBytes };
        // The sidecar's name is the partial file's full name plus ".json". It is added second, so
        // the item's ID stays the partial file's path, and its size isn't added to the item's
        // bytes.
        auto sidecar = fs::path(partial.url.string() + ".json");
        std::error_code error;
        if (fs::exists(fs::symlink_status(sidecar, error)))
            item.urls.push_back(sidecar);
        report.items.push_back(std::move(item));
    }

    // Copies of runs without saving changes that no running copy uses.
    std::set<std::string> running;
    // Both sides are standardized, so a running copy is recognized even if its folder was written
    // differently.
    for (auto& folder : runningCopyFolders)
        running.insert(RemovalPaths::standardized(folder));
    for (auto& entry : listing(locations.disposableRoot)) {
        if (running.count(RemovalPaths::standardized(entry)))
            continue;
        std::optional<fs::path> package;
        // The first package in the run's folder supplies the name, but the item removes the whole
        // folder.
        for (auto& inner : listing(entry))
            if (lowercasedExtension(inner) == "quillmoor") {
                package = inner;
                break;
            }
        auto config = package ? readConfig(VMBundle(*package)) : std::nullopt;
        // Falls back from the name in the config to the package's file name, then to the folder's
        // name.
        auto title = config ? config->spec.name : package ? package->stem().string() : entry.filename().string();
        // The copy's ID is compared with those of existing VMs. A copy whose config can't be read
        // can't be tied to a missing VM, so it gets the first text.
        auto detail
            = !config || knownIDs.count(config->id) ? "Left by a run that didn't finish" : "Its VM no longer exists";
        report.items.push_back(
            { LeftoverItem::Kind::disposableCopy, title, detail, { entry }, StorageMeasure::directoryBytes(entry) });
    }

    // Folders left from sharing a VM, once they are old enough not to be in use.
    for (auto& entry : listing(locations.shareRoot)) {
        if (auto date = modificationDate(entry)) {
            // An entry exactly at the minimum age is already listed. A date in the future gives a
            // negative age, so that entry is skipped.
            auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *date).count();
            if (age < shareArchiveMinimumAge)
                continue;
        }
        auto inside = listing(entry);
        auto title = inside.empty() ? entry.filename().string() : inside.front().filename().string();
        report.items.push_back({ LeftoverItem::Kind::shareArchive, title, "Left from sharing a VM", { entry },
            StorageMeasure::directoryBytes(entry) });
    }

    // Records of engine runs whose processes are all gone.
    QEMUOrphanReaper reaper { locations.engineRuns,
        std::shared_ptr<const QEMUProcessProbe>(std::shared_ptr<void>(), &probe), int32_t(::getpid()) };
    // The reaper holds `probe` through a shared_ptr without an owner, so it won't delete it.
    // `probe` has to outlive the reaper, which it does, as the reaper is local to this call.
    for (auto& record : QEMURunRecord::loadAll(locations.engineRuns)) {
        // Records with a verdict other than stale are left alone, since their processes may still
        // matter.
        if (reaper.verdict(record).kind != QEMUOrphanReaper::Verdict::Kind::stale)
            continue;
        auto file = locations.engineRuns / (record.id + ".json");
        report.items.push_back({ LeftoverItem::Kind::engineRunRecord, fs::path(record.bundlePath).stem().string(),
            "From an engine run that has ended", { file }, fileBytes(file) });
    }

    report.preferences = orphanedPreferences(knownIDs, defaults, rules, pathExists);
    // The IDs go into a set, so a missing VM named in several records counts once in
    // `settingsCount`.
    for (auto& [name, record] : index.records)
        for (auto& id : record.usedBy)
            if (!knownIDs.count(id))
                report.staleIndexIDs.insert(id);
    return report;
}

// Works from the report as given and doesn't scan again, so the report should be recent. `remove`
// has to throw on failure: a plain return counts as removed.
LeftoverCleanupResult LeftoverScan::cleanup(
    const LeftoverReport& report, const VMRemovalLocations& locations, const Remove& remove)
{
    std::vector<std::string> roots;
    for (auto& root : { locations.imageCache, locations.disposableRoot, locations.shareRoot, locations.engineRuns })
        roots.push_back(RemovalPaths::standardized(root));
    LeftoverCleanupResult result;
    for (auto& item : report.items) {
        // The bytes are counted only when all of an item's paths are gone. If a partial file goes
        // but its sidecar fails, the first is in `removedPaths`, the second in `failures`, and
        // nothing is added to `freedBytes`.
        bool whole = true;
        for (auto& url : item.urls) {
            auto path = RemovalPaths::standardized(url);
            // Only below one of the four folders, never a folder itself.
            if (!std::any_of(roots.begin(), roots.end(),
                    [&](const std::string& root) { return RemovalPaths::isInside(path, root); })) {
                whole = false;
                continue;
            }
            // A failure is noted and the loop goes on, so one stuck file doesn't keep the others.
            try {
                remove(url);
                result.removedPaths.push_back(url.string());
            } catch (...) {
                result.failures.push_back(url.filename().string());
                whole = false;
            }
        }
        if (whole)
            result.freedBytes += item.bytes;
    }

    ImageCache cache { locations.imageCache };
    std::error_code error;
    // Comes after the deletions, so the listing below no longer shows the removed installers.
    // Without an index file there is nothing to update, and none is created.
    if (fs::is_regular_file(ImageCacheIndex::url(locations.imageCache), error)) {
        auto index = readIndex(locations.imageCache);
        bool changed = false;
        // The call stands left of `||` so that it runs for every ID. The other way round, the
        // first change would skip the remaining IDs.
        for (auto& id : report.staleIndexIDs)
            changed = removeReferences(index, id) || changed;
        std::set<std::string> present;
        for (auto& image : cache.images())
            present.insert(image.url.filename().string());
        auto before = index.records.size();
        // Drops records whose file is no longer in the cache, whether removed above or missing
        // before.
        std::erase_if(index.records, [&](const auto& record) { return !present.count(record.first); });
        if (changed || index.records.size() < before) {
            // The files are already gone by now, so a failed save is ignored and the result still
            // reports what was freed.
            try {
                index.save(cache);
            } catch (...) {
            }
        }
    }
    // Last, because the steps above may have emptied these folders.
    removeEmptyFolders(locations.cleanupFolders());
    return result;
}

// Removes a folder that holds nothing, or nothing but .DS_Store and an index that is no longer
// needed. Returns the folders actually removed.
std::vector<fs::path> LeftoverScan::removeEmptyFolders(const std::vector<fs::path>& folders)
{
    std::vector<fs::path> removed;
    for (auto& folder : folders) {
        std::error_code error;
        // The status isn't followed through links, so a link to a folder is skipped, as is a
        // folder that doesn't exist.
        if (!fs::is_directory(fs::symlink_status(folder, error)))
            continue;
        std::vector<fs::path> names;
        bool listed = true;
        fs::directory_iterator it(folder, error), end;
        if (error)
            continue;
        for (; it != end; it.increment(error)) {
            if (error) {
                listed = false;
                break;
            }
            // Finder leaves this file behind on its own, so it doesn't count as content.
            if (it->path().filename() != ".DS_Store")
                names.push_back(it->path());
        }
        if (!listed)
            continue;
        if (names.size() == 1 && names.front().filename() == ImageCacheIndex::fileName) {
            // An index naming no file beside it keeps nothing worth the folder. One that can't be
            // decoded may be a newer version's, so its folder stays.
            if (!indexDecodes(folder))
                continue;
            auto index = readIndex(folder);
            bool namesAFile = std::any_of(index.records.begin(), index.records.end(),
                [&](const auto& record) { return fs::exists(fs::symlink_status(folder / record.first, error)); });
            // One record whose file still exists is enough to keep the folder. The index must also
            // be a regular file, so a link with its name isn't removed.
            if (namesAFile || !fs::is_regular_file(fs::symlink_status(names.front(), error)))
                continue;
            fs::remove(names.front(), error);
            if (error)
                continue;
        } else if (!names.empty()) {
            continue;
        }
        // `rmdir` refuses a folder that isn't empty, so the ignored .DS_Store has to go first.
        for (auto& name : fs::directory_iterator(folder, error))
            if (name.path().filename() == ".DS_Store")
                fs::remove(name.path(), error);
        // `rmdir` rather than a recursive removal: if a file has appeared since the listing, the
        // call fails and the folder stays with its content.
        if (::rmdir(folder.c_str()) == 0)
            removed.push_back(folder);
    }
    return removed;
}

}
