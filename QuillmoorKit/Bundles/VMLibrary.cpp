#include "QuillmoorKit/Bundles/VMLibrary.h"

#include "Platform/Concurrency/Runs.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/FileSystem.h"
#include "Platform/Text/LocalizedSort.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/Bundles/BundleStaging.h"
#include "QuillmoorKit/Bundles/FreedesktopTrash.h"
#include "QuillmoorKit/Bundles/QuillmoorPaths.h"
#include "QuillmoorKit/Configuration/MACAddress.h"
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unordered_set>

namespace qm {

namespace fs = std::filesystem;

namespace {

    constexpr std::string_view packageSuffix = ".quillmoor";
    constexpr size_t maximumNameLength = 120;

    bool isDirectoryFollowingLinks(const fs::path& path)
    {
        struct stat info { };
        return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    bool isCandidate(const fs::path& path)
    {
        return VMBundle::hasBundleExtension(path) && isDirectoryFollowingLinks(path);
    }

    // Every name in a folder, hidden ones included; none when it can't be listed.
    std::vector<std::string> listing(const fs::path& folder)
    {
        std::vector<std::string> names;
        DIR* directory = ::opendir(folder.c_str());
        if (!directory)
            return names;
        while (dirent* entry = ::readdir(directory)) {
            std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
        }
        ::closedir(directory);
        return names;
    }

    std::set<std::string> takenPackageNames(const fs::path& folder)
    {
        std::set<std::string> taken;
        for (const auto& name : listing(folder)) {
            auto lower = Text::lowercased(name);
            if (lower.size() >= packageSuffix.size() && lower.ends_with(packageSuffix))
                taken.insert(lower.substr(0, lower.size() - packageSuffix.size()));
        }
        return taken;
    }

    std::string problemText(const std::exception& error)
    {
        return error.what();
    }

}

std::vector<LibraryEntry> VMLibrary::scan(const std::vector<fs::path>& outside, const AdoptBundle& adoptBundle) const
{
    LibraryScanCache cache;
    return scan(outside, adoptBundle, cache);
}

namespace {

    int64_t nanoseconds(const timespec& time)
    {
        return int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    }

}

LibraryScanCache::Stamp VMLibrary::stampOf(const struct stat& info)
{
    return { info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim) };
}

int64_t LibraryScanCache::settledBefore() const
{
    timespec clock {};
    ::clock_gettime(CLOCK_REALTIME, &clock);
    return nanoseconds(clock) - m_settling.count();
}

VMLibrary::Package VMLibrary::readPackage(const VMBundle& bundle, const AdoptBundle& adoptBundle,
    LibraryScanCache& cache, bool trustingStamps, uint64_t scan,
    std::unordered_map<std::string, LibraryScanCache::Read>& reads, std::set<std::string>& reread,
    const ListedFolder* listed)
{
    using Stamp = LibraryScanCache::Stamp;
    const int64_t settledBefore = cache.settledBefore();
    const std::string& id = bundle.url().native();
    // Stamped before reading: a change during the read leaves an older stamp, read again next time.
    std::optional<Stamp> folder, config;
    // Looked up and read by name from the folder it was listed in: each component of a whole path
    // costs a look.
    int from = AT_FDCWD;
    std::string_view name = id;
    if (listed && id.starts_with(listed->prefix) && id.find('/', listed->prefix.size()) == std::string::npos) {
        from = listed->descriptor;
        name.remove_prefix(listed->prefix.size());
    }
    const std::string folderName(name);
    std::string configName = folderName + '/';
    configName += VMBundle::fileName(VMBundle::File::config);
    struct stat folderInfo { };
    struct stat configInfo { };
    if (::fstatat(from, folderName.c_str(), &folderInfo, 0) == 0)
        folder = stampOf(folderInfo);
    if (::fstatat(from, configName.c_str(), &configInfo, 0) == 0)
        config = stampOf(configInfo);
    if (trustingStamps && folder && config) {
        auto known = cache.m_reads.find(id);
        if (known != cache.m_reads.end() && known->second.settled && known->second.folder == *folder
            && known->second.config == *config) {
            known->second.scan = scan;
            return { known->second.entry, true };
        }
    }
    if (adoptBundle) {
        try {
            adoptBundle(bundle);
        } catch (const std::exception&) {
        }
    }
    LibraryEntry entry { bundle, std::nullopt, std::nullopt };
    try {
        // The look that stamped Config.json serves its read; one made before an offer to adopt
        // found nothing there, so it is looked at again.
        entry.config = config ? bundle.loadConfig(configInfo, from, configName) : bundle.loadConfig();
    } catch (const std::exception& error) {
        entry.problem = problemText(error);
    }
    reread.insert(id);
    // Only a package read whole is kept; a damaged or adopted one is read again each time.
    if (folder && config && entry.config)
        reads.insert_or_assign(id,
            LibraryScanCache::Read {
                *folder, *config, std::max(folder->changed, config->changed) < settledBefore, entry, scan });
    return { std::move(entry), false };
}

std::vector<LibraryEntry> VMLibrary::read(
    const std::vector<VMBundle>& bundles, const AdoptBundle& adoptBundle, LibraryScanCache& cache, bool trustingStamps)
{
    std::vector<LibraryEntry> entries;
    entries.reserve(bundles.size());
    for (const auto& bundle : bundles) {
        // A package read anew replaces what the cache held, or leaves it holding nothing.
        std::unordered_map<std::string, LibraryScanCache::Read> reads;
        auto package = readPackage(bundle, adoptBundle, cache, trustingStamps, cache.m_scans, reads, cache.m_reread);
        entries.push_back(std::move(package.entry));
        if (package.cached)
            continue;
        cache.m_reads.erase(bundle.id());
        cache.m_reads.merge(reads);
    }
    return entries;
}

std::vector<LibraryEntry> VMLibrary::scan(
    const std::vector<fs::path>& outside, const AdoptBundle& adoptBundle, LibraryScanCache& cache) const
{
    // Found as the last scan found them, the packages need no new paths and no new sort: only
    // from the first difference on are the paths found kept.
    std::vector<std::string> found;
    size_t foundCount = 0;
    bool asBefore = true;
    auto foundPath = [&](size_t i) -> const std::string& {
        return asBefore ? cache.m_sorted[cache.m_placeOfFound[i]].url().native() : found[i];
    };
    auto differ = [&] {
        found.reserve(foundCount + 1);
        for (size_t i = 0; i < foundCount; ++i)
            found.push_back(foundPath(i));
        asBefore = false;
    };
    auto add = [&](std::string_view path) {
        if (asBefore) {
            if (foundCount < cache.m_placeOfFound.size() && foundPath(foundCount) == path) {
                ++foundCount;
                return;
            }
            differ();
        }
        found.emplace_back(path);
        ++foundCount;
    };
    // A listed name is a single plain component, so the standard form of the root with the name
    // appended is the entry's own standard form.
    const auto base = VMBundle::standardized(root);
    std::string prefix = base.native();
    if (!prefix.ends_with('/'))
        prefix += '/';
    // The folder's stamp as at the last listing, settled then, says its names are the same; a link
    // or a name of unknown type may lead elsewhere now, so such a listing is made again.
    const int64_t settledBefore = cache.settledBefore();
    std::optional<LibraryScanCache::Stamp> rootStamp;
    if (struct stat info {}; ::stat(prefix.c_str(), &info) == 0)
        rootStamp = stampOf(info);
    auto& last = cache.m_listing;
    if (rootStamp && last.settled && last.root == prefix && last.stamp == *rootStamp
        && last.count <= cache.m_placeOfFound.size()) {
        foundCount = last.count;
    } else if (DIR* directory = ::opendir(root.c_str())) {
        last = {};
        bool plain = true;
        std::string path = prefix;
        while (const dirent* entry = ::readdir(directory)) {
            const std::string_view name = entry->d_name;
            if (name.starts_with('.'))
                continue;
            if (!VMBundle::hasBundleExtensionText(name))
                continue;
            path.resize(prefix.size());
            path += name;
            // The listing's own file type answers for folders; links and unknown types are looked
            // up, following links.
            plain = plain && entry->d_type == DT_DIR;
            if (entry->d_type == DT_DIR
                || ((entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) && isDirectoryFollowingLinks(path)))
                add(path);
        }
        ::closedir(directory);
        if (rootStamp)
            last = { prefix, *rootStamp, plain && std::max(rootStamp->modified, rootStamp->changed) < settledBefore,
                foundCount };
    } else {
        last = {};
    }
    for (const auto& url : outside) {
        if (!isCandidate(url))
            continue;
        auto standard = VMBundle::standardized(url);
        bool listed = false;
        for (size_t i = 0; i < foundCount && !listed; ++i)
            listed = foundPath(i) == standard.native();
        if (!listed)
            add(standard.native());
    }
    // Fewer found than before, the last ones gone.
    if (asBefore && foundCount != cache.m_placeOfFound.size())
        differ();

    std::vector<VMBundle> bundles;
    if (asBefore) {
        bundles = cache.m_sorted;
    } else {
        bundles.reserve(found.size());
        // A package the cache knows keeps its bundle, path and all.
        for (const auto& path : found) {
            auto known = cache.m_reads.find(path);
            if (known != cache.m_reads.end())
                bundles.push_back(known->second.entry.bundle);
            else
                bundles.emplace_back(path);
        }
        Text::sortLocalizedStandard(
            bundles, [](const VMBundle& bundle) { return bundle.url().stem().string(); }, cache.m_sortKeys);
        std::unordered_map<std::string_view, uint32_t> places;
        places.reserve(bundles.size());
        for (size_t i = 0; i < bundles.size(); ++i)
            places.emplace(bundles[i].url().native(), uint32_t(i));
        cache.m_placeOfFound.clear();
        cache.m_placeOfFound.reserve(found.size());
        for (const auto& path : found)
            cache.m_placeOfFound.push_back(places.at(path));
        cache.m_sorted = bundles;
    }

    // A large library is read by a few threads, each a run of packages in order. Each takes from
    // the cache only the reads of its own packages; offers to adopt go one at a time.
    const size_t threads = Runs::countFor(bundles.size());
    struct Part {
        std::vector<LibraryEntry> entries;
        std::unordered_map<std::string, LibraryScanCache::Read> reads;
        std::set<std::string> reread;
    };
    std::vector<Part> parts(threads);
    // Opened by the path the packages' own paths start with, so a name resolves as its path does.
    FileDescriptor rootFolder(::open(prefix.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const ListedFolder listed { rootFolder.get(), prefix };
    std::mutex adopting;
    AdoptBundle adopt;
    if (adoptBundle)
        adopt = [&](const VMBundle& bundle) {
            std::lock_guard lock(adopting);
            adoptBundle(bundle);
        };
    const uint64_t scan = ++cache.m_scans;
    Runs::each(bundles.size(), threads, [&](size_t index, size_t begin, size_t end) {
        auto& part = parts[index];
        part.entries.reserve(end - begin);
        for (size_t i = begin; i < end; ++i)
            part.entries.push_back(readPackage(
                bundles[i], adopt, cache, true, scan, part.reads, part.reread, rootFolder.isOpen() ? &listed : nullptr)
                                       .entry);
    });
    std::vector<LibraryEntry> entries;
    entries.reserve(bundles.size());
    // What this scan didn't take from the cache is gone or was read anew.
    std::erase_if(cache.m_reads, [scan](const auto& known) { return known.second.scan != scan; });
    for (auto& part : parts) {
        std::move(part.entries.begin(), part.entries.end(), std::back_inserter(entries));
        cache.m_reads.merge(part.reads);
        cache.m_reread.merge(part.reread);
    }
    return entries;
}

std::string VMLibrary::sanitizedName(std::string_view name)
{
    std::string replaced;
    replaced.reserve(name.size());
    int32_t offset = 0, length = int32_t(name.size());
    while (offset < length) {
        int32_t start = offset;
        UChar32 scalar;
        U8_NEXT(name.data(), offset, length, scalar);
        if (scalar < 0) {
            replaced += "\uFFFD";
            continue;
        }
        if (scalar == '/' || scalar == ':') {
            replaced += '-';
            continue;
        }
        auto category = u_charType(scalar);
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) {
            replaced += ' ';
            continue;
        }
        replaced.append(name.substr(size_t(start), size_t(offset - start)));
    }
    auto result = Text::trimmed(replaced);
    size_t dots = 0;
    while (dots < result.size() && result[dots] == '.')
        ++dots;
    result.erase(0, dots);
    if (Text::graphemeCount(result) > maximumNameLength)
        result = Text::truncatedToGraphemes(result, maximumNameLength);
    if (result.empty())
        return "Virtual Machine";
    return result;
}

std::string VMLibrary::uniqueName(std::string_view name, const std::set<std::string>& taken)
{
    std::unordered_set<std::string> lowered;
    for (const auto& item : taken)
        lowered.insert(Text::lowercased(item));
    if (!lowered.contains(Text::lowercased(name)))
        return std::string(name);
    for (int64_t n = 2;; ++n) {
        auto candidate = std::string(name) + " " + std::to_string(n);
        if (!lowered.contains(Text::lowercased(candidate)))
            return candidate;
    }
}

std::string VMLibrary::uniqueBundleName(std::string_view name, const std::optional<std::string>& leavingOut) const
{
    auto sanitized = sanitizedName(name);
    auto taken = takenPackageNames(root);
    if (leavingOut)
        taken.erase(Text::lowercased(*leavingOut));
    return uniqueName(sanitized, taken);
}

VMBundle VMLibrary::createBundle(const VMConfig& config) const
{
    QuillmoorPaths::createDirectory(root);
    auto name = uniqueBundleName(config.spec.name);
    return VMBundle::create(config, root / (name + std::string(packageSuffix)));
}

VMBundle VMLibrary::rename(const VMBundle& bundle, std::string_view newName) const
{
    auto trimmed = Text::trimmed(newName);
    if (trimmed.empty())
        throw VMBundleError::invalidName();
    auto config = bundle.readConfig();
    config.spec.name = trimmed;
    bundle.writeConfig(config);

    if (bundle.url().parent_path() != VMBundle::standardized(root))
        return bundle;
    auto currentName = bundle.url().stem().string();
    if (sanitizedName(trimmed) == currentName)
        return bundle;
    auto name = uniqueBundleName(trimmed, currentName);
    // "Lab 2" renamed to "Lab" beside another "Lab" finds its own folder name again.
    if (name == currentName)
        return bundle;
    auto target = VMBundle::standardized(root) / (name + std::string(packageSuffix));
    FileSystem::renameNoReplace(bundle.url(), target);
    return VMBundle(target);
}

std::optional<fs::path> VMLibrary::moveToTrash(const fs::path& item)
{
    return FreedesktopTrash::moveToTrash(item);
}

std::vector<LibraryEntry> VMLibrary::duplicateIdentities(
    const std::vector<LibraryEntry>& entries, const KnownIdentities& known)
{
    struct Key {
        const LibraryEntry* entry;
        bool preferred;
        std::optional<Date> lastRun;
        Date created;
        size_t pathLength;
    };
    // Only entries whose identifier another one shares can give it up; the order among them is
    // the one a sort of every entry would give. Mostly there are none, found by a sort of the
    // identifiers alone.
    std::vector<UUID> ids;
    ids.reserve(entries.size());
    for (const auto& entry : entries)
        if (entry.config)
            ids.push_back(entry.config->id);
    std::sort(ids.begin(), ids.end());
    std::unordered_set<UUID> shared;
    for (size_t i = 1; i < ids.size(); ++i)
        if (ids[i] == ids[i - 1])
            shared.insert(ids[i]);
    if (shared.empty())
        return {};
    std::vector<Key> keys;
    for (const auto& entry : entries) {
        if (!entry.config || !shared.contains(entry.config->id))
            continue;
        auto path = entry.bundle.id();
        // Known at this path under another identifier (a copy listed before it could be read, or
        // under one of its own while it shared this one) is no claim to this one.
        auto knownAs = known.find(path);
        bool preferred = knownAs != known.end() && knownAs->second == entry.config->id;
        keys.push_back(
            { &entry, preferred, entry.config->lastRunAt, entry.config->createdAt, Text::graphemeCount(path) });
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.preferred != b.preferred)
            return a.preferred;
        // Both known (a record from before one superseded the other): the one used last.
        if (a.preferred && a.lastRun != b.lastRun)
            return a.lastRun > b.lastRun;
        if (a.created != b.created)
            return a.created < b.created;
        return a.pathLength < b.pathLength;
    });
    std::vector<LibraryEntry> duplicates;
    std::unordered_set<UUID> seen;
    for (const auto& key : keys) {
        if (!key.entry->config)
            continue;
        if (!seen.insert(key.entry->config->id).second)
            duplicates.push_back(*key.entry);
    }
    return duplicates;
}

VMConfig withFreshIdentity(const VMConfig& config)
{
    VMConfig fresh = config;
    fresh.id = UUID::random();
    fresh.network.macAddress = MACAddress::random().description();
    fresh.renewExtraCardMACs();
    return fresh;
}

void writeIdentity(const VMBundle& bundle, const VMConfig& given, IdentityChange change)
{
    VMConfig config = given;
    // A copy's disk boots its new seed as a guest of its own, whatever its original had been through.
    if (change == IdentityChange::copy)
        config.setHostKeyAlias("");
    auto renewal = CloudInitSeed::renewal(bundle.url(), config, change);
    auto disc = CloudInitSeed::discURL(bundle.url());
    if (renewal) {
        try {
            FileIO::writeAtomically(disc, renewal->after);
        } catch (const Error& error) {
            throw SeedRenewalError("Its cloud-init disc couldn't be written: " + error.text());
        }
    }
    try {
        bundle.writeConfig(config);
    } catch (const std::exception& failure) {
        if (renewal) {
            try {
                FileIO::writeAtomically(disc, renewal->before);
            } catch (const Error& error) {
                // The disc names a card the settings don't: the next start renews it again.
                throw SeedRenewalError(std::string(failure.what())
                    + " Its cloud-init disc couldn't be put back as it was: " + error.text());
            }
        }
        throw;
    }
}

std::string VMLibrary::uniqueCopyName(std::string_view name) const
{
    std::string candidate(name);
    if (!candidate.ends_with(" copy"))
        candidate += " copy";
    return uniqueName(sanitizedName(candidate), takenPackageNames(root));
}

namespace {

    // A copy starts with no history, no saved state and an identity of its own.
    const FileCloner::SkipSet leftOutOfDuplicates { "Snapshots", "SavedState.vzvmsave", "SavedState.json",
        "MachineIdentifier", "Unattend.iso", "Engine.log" };

}

int64_t VMLibrary::duplicateBytes(const VMBundle& source)
{
    return FileCloner::copyBytes(source.url(), leftOutOfDuplicates);
}

int64_t VMLibrary::duplicateDataBytes(const VMBundle& source)
{
    return FileCloner::dataBytes(source.url(), leftOutOfDuplicates);
}

VMLibrary::Duplicate VMLibrary::duplicate(const VMBundle& source, const std::optional<std::string>& name,
    const FileCloner& cloner, const CopyProgress& progress) const
{
    QuillmoorPaths::createDirectory(root);
    auto original = source.readConfig();
    auto config = withFreshIdentity(original);
    config.spec.name = name ? *name : uniqueCopyName(original.spec.name);
    config.isTemplate = false;
    config.snapshotPolicy = SnapshotPolicy {};
    config.createdAt = wholeSeconds(std::chrono::system_clock::now());
    config.lastRunAt.reset();
    // A seed the copy couldn't have renewed fails the copy before anything is copied.
    CloudInitSeed::renewal(source.url(), config, IdentityChange::copy);

    auto target = VMBundle::standardized(root) / (uniqueBundleName(config.spec.name) + std::string(packageSuffix));
    auto staging = BundleStaging::stagingURL(target, "new-");
    if (::mkdir(staging.c_str(), 0755) != 0)
        throw FileError("mkdir", staging, errno);
    CloneMethod method = CloneMethod::clone;
    try {
        int64_t total = 0;
        bool copied = false;
        cloner.copyTree(source.url(), staging, "", leftOutOfDuplicates, total, progress, copied);
        method = copied ? CloneMethod::copy : CloneMethod::clone;
        QuillmoorPaths::createDirectory(staging / "Snapshots");
        writeCopyIdentity(VMBundle(staging), config);
        BundleStaging::move(staging, target);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw;
    }
    return { VMBundle(target), method };
}

}
