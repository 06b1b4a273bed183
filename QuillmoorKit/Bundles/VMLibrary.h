#pragma once

#include "Platform/Text/LocalizedSort.h"
#include "QuillmoorKit/Bundles/FileCloner.h"
#include "QuillmoorKit/Bundles/VMBundle.h"
#include "QuillmoorKit/Configuration/SharedVMConfig.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qm {

// One package found by a scan: its configuration, or why it couldn't be loaded.
struct LibraryEntry {
    VMBundle bundle;
    SharedVMConfig config;
    std::optional<std::string> problem;

    // The package's path: the identity in lists and selections.
    std::string id() const { return bundle.id(); }
    bool operator==(const LibraryEntry&) const = default;
};

// What scans read, kept for the next scan of the same library: a package whose folder and
// Config.json still carry the stamps they had when read is taken from here instead of read again.
// A stamp counts only when it had settled `settling` before that read (file times come from a
// coarse clock, and on a network volume from another machine's), so a write right after the read,
// within the same tick, never passes for no change. For one thread at a time.
class LibraryScanCache {
public:
    explicit LibraryScanCache(std::chrono::nanoseconds settling = std::chrono::seconds(3))
        : m_settling(settling)
    {
    }

    // The packages read anew, not taken from here, since the last call.
    std::set<std::string> takeReread() { return std::exchange(m_reread, {}); }

private:
    friend struct VMLibrary;
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        int64_t modified = 0, changed = 0; // nanoseconds since the epoch
        bool operator==(const Stamp&) const = default;
    };
    struct Read {
        Stamp folder, config;
        bool settled = false; // the stamps had settled when the package was read
        LibraryEntry entry;
        uint64_t scan = 0; // the last scan that took it from here
    };
    std::chrono::nanoseconds m_settling;
    std::unordered_map<std::string, Read> m_reads;
    std::set<std::string> m_reread;
    Text::LocalizedSortKeys m_sortKeys;
    // The root folder as last listed: its names are the first `count` found then.
    struct Listing {
        std::string root;
        Stamp stamp;
        bool settled = false;
        size_t count = 0;
    };
    // Now less the settling time, in nanoseconds since the epoch.
    int64_t settledBefore() const;
    uint64_t m_scans = 0;
    Listing m_listing;
    // The last scan's packages in Finder order, and for each one it found, in the order found, its
    // place there: a scan that finds the same ones in the same order has its order already.
    std::vector<VMBundle> m_sorted;
    std::vector<uint32_t> m_placeOfFound;
};

// The library folder: its scan and the naming of the packages in it. Every operation reads the
// folder anew.
struct VMLibrary {
    std::filesystem::path root;

    // Offered every package before it is read, so that an engine VM without Config.json gets one.
    using AdoptBundle = std::function<void(const VMBundle&)>;

    // The packages in `root`, then the outside ones not already found, in Finder order. Never fails.
    std::vector<LibraryEntry> scan(
        const std::vector<std::filesystem::path>& outside, const AdoptBundle& adoptBundle = {}) const;
    // The same, reading again only the packages that changed since `cache` last saw them.
    std::vector<LibraryEntry> scan(const std::vector<std::filesystem::path>& outside, const AdoptBundle& adoptBundle,
        LibraryScanCache& cache) const;
    // The given packages alone, in the given order, each read as a scan reads it; the cache
    // learns what was read and forgets nothing else. With `trustingStamps`, a package whose stamps
    // the cache holds as they are is taken from it; without, every one is read anew.
    static std::vector<LibraryEntry> read(const std::vector<VMBundle>& bundles, const AdoptBundle& adoptBundle,
        LibraryScanCache& cache, bool trustingStamps);

    // A name fit for a file name: no "/" or ":", no control characters, no leading dots, at most
    // 120 characters, never empty.
    static std::string sanitizedName(std::string_view name);
    // The name, else the name with " 2", " 3" ... appended, whichever is first not taken (in any case).
    static std::string uniqueName(std::string_view name, const std::set<std::string>& taken);
    // A package name (without extension) not used in `root`; `leavingOut` may be reused.
    std::string uniqueBundleName(
        std::string_view name, const std::optional<std::string>& leavingOut = std::nullopt) const;

    // Creates `root` when missing, then the package, named after the VM.
    VMBundle createBundle(const VMConfig& config) const;
    // Stores the trimmed name in Config.json, then renames the folder when it lies in `root`.
    VMBundle rename(const VMBundle& bundle, std::string_view newName) const;
    // Moves an item to the user's Trash; gives where it went.
    static std::optional<std::filesystem::path> moveToTrash(const std::filesystem::path& item);

    // The entries that must give up their identifier to another entry with the same one.
    static std::vector<LibraryEntry> duplicateIdentities(
        const std::vector<LibraryEntry>& entries, const std::set<std::string>& preferredPaths);

    // "<name> copy", made unique among the packages of `root`.
    std::string uniqueCopyName(std::string_view name) const;

    struct Duplicate {
        VMBundle bundle;
        CloneMethod method;
    };
    // Copies a package into `root` as a new VM with its own identity and no history.
    Duplicate duplicate(const VMBundle& source, const std::optional<std::string>& name, const FileCloner& cloner,
        const CopyProgress& progress = {}) const;
    // What `duplicate` copies of the package, as FileCloner::copyBytes measures it.
    static int64_t duplicateBytes(const VMBundle& source);
    // The same files in the unit the copy's progress counts (FileCloner::dataBytes).
    static int64_t duplicateDataBytes(const VMBundle& source);

private:
    // One package as scans read it; what may be taken from the cache next time goes into `reads`
    // when read anew. It looks the package up in the cache without changing which packages that
    // holds, so several threads may read distinct packages at once; the package's id goes into
    // `reread` when read anew.
    // A package in `listed` is looked up from its descriptor.
    struct ListedFolder {
        int descriptor;
        std::string_view prefix; // the folder's path with a final "/"
    };
    static LibraryScanCache::Stamp stampOf(const struct stat& info);
    struct Package {
        LibraryEntry entry;
        bool cached = false; // taken from the cache, which marked it as seen by scan number `scan`
    };
    static Package readPackage(const VMBundle& bundle, const AdoptBundle& adoptBundle, LibraryScanCache& cache,
        bool trustingStamps, uint64_t scan, std::unordered_map<std::string, LibraryScanCache::Read>& reads,
        std::set<std::string>& reread, const ListedFolder* listed = nullptr);
};

// A copy of the configuration with a new id and new MAC addresses; nothing else changes.
VMConfig withFreshIdentity(const VMConfig& config);

// The one writer of a VM's new identity, for a copy (see `withFreshIdentity`) or a new primary card
// from the VM's settings: renews its seed disc for the identity `config` names, then writes
// `config`, so that no interruption between the two leaves the new card with the old seed. Throws
// SeedRenewalError, the settings untouched, when the seed can't be renewed; when the settings
// can't be written, the old disc is put back and that failure thrown. A copy's settings are written
// with a disk that hasn't booted its seed (see VMConfig::hostKeyAlias): its guest makes new host
// keys, kept under a name of their own.
void writeIdentity(const VMBundle& bundle, const VMConfig& config, IdentityChange change);
inline void writeCopyIdentity(const VMBundle& bundle, const VMConfig& config)
{
    writeIdentity(bundle, config, IdentityChange::copy);
}

}
