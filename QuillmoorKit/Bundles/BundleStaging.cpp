/*
 * Names the hidden siblings a bundle is staged under, puts a staged bundle in place of the live
 * one, and later clears up what an interrupted run left behind. The names are the only record:
 * stagingURL builds them, the name tests recognise them again, and the sweep decides from name and
 * age alone whether an entry is a leftover. A sweep tries to bring back a set-aside bundle, or at
 * least its snapshots, before it removes the staging folder. Moves refuse to replace an existing
 * item, and the recovery paths rely on that refusal.
 */
#include "QuillmoorKit/Bundles/BundleStaging.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Core/FileSystem.h"
#include "Platform/Core/UUID.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/Bundles/FileClonerError.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::BundleStaging {

namespace fs = std::filesystem;

namespace {

    constexpr size_t uuidLength = 36;

    // Looks at the link itself, so a dangling link still counts as taking the name. Any lstat
    // failure reads as absent.
    bool itemExists(const fs::path& path)
    {
        struct stat info { };
        return ::lstat(path.c_str(), &info) == 0;
    }

    // The bundle name inside a "restore-" staging name: after the leading "." and before the last
    // ".restore-". It becomes a path inside the library, so it must be one plain file name.
    std::optional<std::string> restoredBundleName(std::string_view name)
    {
        // The last marker counts, since a bundle's own name may contain ".restore-". In
        // ".VM.quillmoor.restore-" plus a UUID it is found at 13, and the 12 characters from index
        // 1 give "VM.quillmoor". At 0 there would be no name, and at - 1 would wrap around.
        auto at = name.rfind(".restore-");
        if (at == std::string_view::npos || at == 0)
            return std::nullopt;
        std::string bundle(name.substr(1, at - 1));
        if (bundle.empty() || bundle == "." || bundle == ".." || bundle.find('/') != std::string::npos)
            return std::nullopt;
        return bundle;
    }

    std::optional<Date> creationOrModificationDate(const fs::path& path)
    {
        struct statx info { };
        if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0)
            return std::nullopt;
        auto date = [](const statx_timestamp& stamp) {
            return Date(std::chrono::duration_cast<Date::duration>(
                std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
        };
        // The mask tells which stamps the file system filled in. A birth time of zero is taken as
        // unknown, or the item would look decades old and pass for stale.
        if ((info.stx_mask & STATX_BTIME) && (info.stx_btime.tv_sec != 0 || info.stx_btime.tv_nsec != 0))
            return date(info.stx_btime);
        if (info.stx_mask & STATX_MTIME)
            return date(info.stx_mtime);
        return std::nullopt;
    }

    // True also when nothing was there, because remove_all doesn't treat a missing path as an
    // error. After a failure, part of the tree may already be gone.
    bool removeAll(const fs::path& path)
    {
        std::error_code error;
        fs::remove_all(path, error);
        return !error;
    }

    // The names come in directory order. When reading breaks off midway, ok is false and the names
    // read until then are still returned.
    std::vector<std::string> listNames(const fs::path& folder, bool& ok)
    {
        std::vector<std::string> names;
        std::error_code error;
        fs::directory_iterator it(folder, error);
        ok = !error;
        for (; !error && it != fs::directory_iterator(); it.increment(error))
            names.push_back(it->path().filename().string());
        ok = ok && !error;
        return names;
    }

}

// The role brings its own hyphen: "/lib/VM.quillmoor" with "restore-" gives
// "/lib/.VM.quillmoor.restore-" and a UUID. Staying in the same folder lets a plain rename put the
// item in place.
fs::path stagingURL(const fs::path& bundle, std::string_view role)
{
    // A path ending in a slash has an empty filename, so the name and folder are then taken one
    // level further up.
    auto name = bundle.filename().empty() ? bundle.parent_path().filename() : bundle.filename();
    auto folder = bundle.filename().empty() ? bundle.parent_path().parent_path() : bundle.parent_path();
    return folder / ("." + name.string() + "." + std::string(role) + UUID::random().text());
}

bool isStagingName(std::string_view name)
{
    if (!name.starts_with("."))
        return false;
    for (auto role : roles) {
        std::string marker = "." + std::string(role);
        // Tries each place the marker occurs, because the bundle's name may hold it too: in
        // ".a.restore-b.restore-" plus a UUID, the first match fails to parse and the second is
        // accepted.
        for (auto at = name.find(marker); at != std::string_view::npos; at = name.find(marker, at + 1)) {
            auto rest = name.substr(at + marker.size());
            if (rest.size() < uuidLength || !UUID::parse(rest.substr(0, uuidLength)))
                continue;
            auto tail = rest.substr(uuidLength);
            if (tail.empty() || tail == ".quillmoor")
                return true;
        }
    }
    return false;
}

namespace {

    // "." + a non-empty name + "." + UUID + suffix.
    bool isHiddenTemporaryName(std::string_view name, std::string_view suffix)
    {
        if (!name.starts_with(".") || !name.ends_with(suffix))
            return false;
        // For a name that is only the suffix, such as ".tmp", the length wraps to the largest
        // size_t. substr then yields "tmp", which the next test turns down as too short.
        auto rest = name.substr(1, name.size() - 1 - suffix.size());
        // The shortest fit is 38 characters: one of the name, the dot and the UUID. Testing the
        // length first keeps the index in range.
        if (rest.size() < uuidLength + 2 || rest[rest.size() - uuidLength - 1] != '.')
            return false;
        return UUID::parse(rest.substr(rest.size() - uuidLength)).has_value();
    }

}

// Matches the hidden partial that the archive writer creates next to its destination.
bool isExportLeftoverName(std::string_view name)
{
    return isHiddenTemporaryName(name, ".partial");
}

bool isSnapshotsLeftoverName(std::string_view name)
{
    // The exact length, 11 + 36 + 4 = 51, leaves no room for anything between "Head.json." and the
    // UUID.
    return isHiddenTemporaryName(name, ".tmp") && name.substr(1).starts_with("Head.json.")
        && name.size() == std::string_view(".Head.json.").size() + uuidLength + std::string_view(".tmp").size();
}

bool isInterruptedWriteName(std::string_view name)
{
    if (isHiddenTemporaryName(name, ".tmp"))
        return true;
    // at > 1 demands a character between the leading dot and the marker. ".VM.creating-" plus a
    // UUID has the marker at 3 and must be 3 + 10 + 36 = 49 long.
    constexpr std::string_view marker = ".creating-";
    auto at = name.rfind(marker);
    return name.starts_with(".") && at != std::string_view::npos && at > 1
        && name.size() == at + marker.size() + uuidLength && UUID::parse(name.substr(at + marker.size())).has_value();
}

// Never replaces an existing item. The error names the destination when that is taken, and the
// source for any other failure.
void move(const fs::path& source, const fs::path& destination)
{
    try {
        FileSystem::renameNoReplace(source, destination);
    } catch (const FileError& error) {
        if (error.code() == EEXIST)
            throw FileClonerError::posix("move", destination.string(), EEXIST);
        throw FileClonerError::posix("move", source.string(), error.code());
    }
}

// Returns where the previous bundle now lies: the staged path after a swap, or the name it was set
// aside under. Deleting it is left to the caller.
fs::path exchange(const fs::path& live, const fs::path& staged, const SwapOperation& swap)
{
    try {
        swap(staged, live);
        return staged;
    } catch (const FileClonerError& error) {
        // These two codes are taken to mean that swapping isn't available here, and only they lead
        // to the two moves below.
        if (error.kind() != FileClonerError::Kind::posix || (error.code() != ENOTSUP && error.code() != EINVAL))
            throw;
    }
    // Between the two moves nothing bears the live name. If the process ends there, the "restore-"
    // name lets a later sweep move the bundle back.
    auto aside = stagingURL(live, "restore-");
    move(live, aside);
    try {
        move(staged, live);
    } catch (...) {
        // A failed return must not hide the first error, which the throw below passes on. The
        // previous bundle then stays under its hidden name.
        try {
            move(aside, live);
        } catch (...) {
        }
        throw;
    }
    return aside;
}

// For "VM.quillmoor" this tries "VM Snapshots (Recovered)", then the same with " 2", " 3" and so
// on. Getting the given path back means the move failed, which recoverSnapshots tests for.
fs::path moveSnapshotsAside(const fs::path& snapshots, const fs::path& bundle)
{
    auto base = bundle.stem().string() + " Snapshots (Recovered)";
    auto candidate = bundle.parent_path() / base;
    for (int counter = 2; itemExists(candidate); ++counter)
        candidate = bundle.parent_path() / (base + " " + std::to_string(counter));
    try {
        move(snapshots, candidate);
        return candidate;
    } catch (const std::exception&) {
        return snapshots;
    }
}

std::optional<fs::path> originalBundleURL(std::string_view name, const fs::path& folder)
{
    auto bundle = restoredBundleName(name);
    if (!bundle)
        return std::nullopt;
    return folder / *bundle;
}

// Prefers the original bundle when it has a configuration and no snapshots of its own, and
// otherwise moves them to a folder beside it. An empty result means they are still in the staging
// folder, which must then be kept.
std::optional<fs::path> recoverSnapshots(const fs::path& snapshots, std::string_view name, const fs::path& folder)
{
    auto original = originalBundleURL(name, folder);
    if (original && itemExists(*original / "Config.json")) {
        auto target = *original / "Snapshots";
        if (!hasEntries(target)) {
            // The move doesn't replace a folder, so one already at the target has to go first.
            removeAll(target);
            try {
                move(snapshots, target);
                return target;
            } catch (const std::exception&) {
            }
        }
    }
    auto bundle = original ? *original : folder / "VM";
    auto result = moveSnapshotsAside(snapshots, bundle);
    if (result == snapshots)
        return std::nullopt;
    return result;
}

// Adds the process's start, counted in clock ticks since boot, to the boot time. With a boot time
// of 1000 s, 250 ticks and 100 ticks per second, the result is 1002.5 s.
std::optional<Date> processStartDate()
{
    std::string stat, systemStat;
    try {
        stat = FileIO::read("/proc/self/stat", 1 << 16);
        systemStat = FileIO::read("/proc/stat", 1 << 24);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The command name in parentheses may hold spaces; fields count from after its ")".
    auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // Skipping ")" and the space makes the state the first field read. It is field 3, hence the
    // loop's start, and field 22 is the start time.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long startTicks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 22) {
            startTicks = std::stoull(field);
            break;
        }
    }
    auto at = systemStat.find("\nbtime ");
    long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (startTicks == 0 || at == std::string::npos || ticksPerSecond <= 0)
        return std::nullopt;
    long long bootSeconds = std::stoll(systemStat.substr(at + 7));
    auto start = std::chrono::seconds(bootSeconds)
        + std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::duration<double>(double(startTicks) / double(ticksPerSecond)));
    return Date(std::chrono::duration_cast<Date::duration>(start));
}

// An item whose date can't be read is never stale, and neither is one dated exactly at the cutoff.
bool isStale(const fs::path& item, Date cutoff)
{
    auto date = creationOrModificationDate(item);
    return date && *date < cutoff;
}

bool hasEntries(const fs::path& folder)
{
    bool ok = false;
    auto names = listNames(folder, ok);
    return ok && !names.empty();
}

namespace {

    // Atomic writes' temporaries anywhere in a bundle (its settings, its firmware variables, a
    // snapshot's files), without following links out of it.
    void sweepInsideBundle(const fs::path& bundle, Date cutoff, SweepResult& result)
    {
        // The bundle's direct entries have depth 0. Entries at depth 4 are still checked by name
        // but not entered.
        constexpr int deepest = 4;
        // Collected first and removed after the walk, so that deletions don't disturb the
        // iterator.
        std::vector<fs::path> found;
        std::error_code error;
        fs::recursive_directory_iterator it(bundle, fs::directory_options::skip_permission_denied, error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            auto name = it->path().filename().string();
            if (isHiddenTemporaryName(name, ".tmp")) {
                found.push_back(it->path());
                it.disable_recursion_pending();
            } else if (it.depth() >= deepest) {
                it.disable_recursion_pending();
            }
        }
        for (auto& path : found)
            if (isStale(path, cutoff) && removeAll(path))
                result.removed.push_back(path);
    }

    void sweepFolder(const fs::path& given, Date cutoff, std::set<fs::path>& visited, SweepResult& result)
    {
        std::error_code resolveError;
        auto folder = fs::weakly_canonical(given, resolveError).lexically_normal();
        if (resolveError)
            return;
        // "/lib/" and "/lib" would otherwise be two different entries in visited, and the folder
        // would be swept twice.
        if (folder.filename().empty())
            folder = folder.parent_path();
        if (!visited.insert(folder).second)
            return;
        bool listed = false;
        auto names = listNames(folder, listed);
        if (!listed)
            return;

        // Each entry's Snapshots folder is listed once, for the order and for the sweep of a
        // package's leftovers, unless a recovery has since put something into the folder.
        struct Entry {
            std::string name;
            bool holdsSnapshots;
            std::string key;
            std::vector<std::string> snapshots;
        };
        std::vector<Entry> entries;
        for (auto& name : names) {
            bool ok = false;
            auto snapshots = listNames(folder / name / "Snapshots", ok);
            const bool holds = ok && !snapshots.empty();
            entries.push_back({ name, holds, Text::nfc(name), std::move(snapshots) });
        }
        // When several leftovers belong to one missing bundle, only the first can take its name
        // back, so those with snapshots go first. The normalised key makes the order independent
        // of how the directory lists them.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (a.holdsSnapshots != b.holdsSnapshots)
                return a.holdsSnapshots;
            return a.key < b.key;
        });

        const size_t recoveredBefore = result.recoveredBundles.size() + result.recoveredSnapshots.size();
        for (const auto& [name, holdsSnapshots, key, snapshots] : entries) {
            auto entry = folder / name;
            if (isStagingName(name)) {
                // A younger staging folder may belong to an operation still running.
                if (!isStale(entry, cutoff))
                    continue;
                if (name.find(".restore-") != std::string::npos) {
                    auto bundle = restoredBundleName(name);
                    // This is the state an exchange leaves when it stops between its two moves:
                    // the live name is free and the hidden folder holds a whole bundle.
                    if (bundle && !itemExists(folder / *bundle) && itemExists(entry / "Config.json")) {
                        try {
                            move(entry, folder / *bundle);
                            result.recoveredBundles.push_back(folder / *bundle);
                        } catch (const std::exception&) {
                        }
                        // Also taken when the move failed: the folder may be the only copy of the
                        // bundle, so it must not reach the removal below.
                        continue;
                    }
                    if (hasEntries(entry / "Snapshots")) {
                        auto recovered = recoverSnapshots(entry / "Snapshots", name, folder);
                        // The snapshots are still inside, and removing the entry would delete
                        // them.
                        if (!recovered)
                            continue;
                        result.recoveredSnapshots.push_back(*recovered);
                    }
                }
                if (removeAll(entry))
                    result.removed.push_back(entry);
                continue;
            }
            if (isExportLeftoverName(name) || isInterruptedWriteName(name)) {
                if (isStale(entry, cutoff) && removeAll(entry))
                    result.removed.push_back(entry);
                continue;
            }
            if (Text::lowercased(entry.extension().string()) != ".quillmoor")
                continue;
            bool ok = false;
            const bool recovered = result.recoveredBundles.size() + result.recoveredSnapshots.size() != recoveredBefore;
            for (auto& inner : recovered ? listNames(entry / "Snapshots", ok) : snapshots) {
                auto staged = entry / "Snapshots" / inner;
                // Staged items inside a package are only removed, with no attempt at recovery.
                if ((isStagingName(inner) || isSnapshotsLeftoverName(inner)) && isStale(staged, cutoff)
                    && removeAll(staged))
                    result.removed.push_back(staged);
            }
            sweepInsideBundle(entry, cutoff, result);
        }
    }

}

SweepResult sweep(const std::vector<fs::path>& folders, Date cutoff)
{
    SweepResult result;
    // Shared by all the given folders, so one reached by two paths is swept once.
    std::set<fs::path> visited;
    for (const auto& given : folders) {
        // A folder that can't be resolved (a link loop, a name too long) is skipped; so is one
        // whose sweep fails in a way no single step reports.
        try {
            // Fills result as it goes, so what was done before an exception is still reported.
            sweepFolder(given, cutoff, visited, result);
        } catch (const std::exception&) {
        }
    }
    return result;
}
}
