#include "QuillmoorKit/Snapshots/SnapshotStore.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Core/Logger.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/Bundles/VMLibrary.h"
#include "QuillmoorKit/Configuration/MACAddress.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

    bool itemExists(const fs::path& path)
    {
        struct stat info { };
        return ::lstat(path.c_str(), &info) == 0;
    }

    void removeQuietly(const fs::path& path)
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }

    void makeFolder(const fs::path& path)
    {
        if (!fs::create_directory(path))
            throw FileError("mkdir", path, EEXIST);
    }

    // What a new VM from a snapshot takes from the package as it is now: the icon, and the seed it renews.
    constexpr const char* carriedIcon = "Icon.png";
    constexpr const char* carriedSeed = "CloudInit.iso";

    std::string fileName(VMBundle::File file)
    {
        return std::string(VMBundle::fileName(file));
    }

    std::optional<VMConfig> decodeConfig(const fs::path& file)
    {
        try {
            return VMConfig::decode(FileIO::read(file, 64 << 20)).config;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

}

std::optional<VMConfig> SnapshotStore::presentConfig() const
{
    return decodeConfig(bundle.config());
}

fs::path SnapshotStore::folderURL(const UUID& id) const
{
    return bundle.snapshots() / id.text();
}

void SnapshotStore::writeRecord(const VMSnapshot& snapshot, const fs::path& folder) const
{
    FileIO::writeAtomically(folder / "Snapshot.json", VMConfig::makeEncoder().encode(snapshot.toJSON()));
}

CloneMethod SnapshotStore::cloneEntry(const fs::path& source, const fs::path& destination) const
{
    if (!fs::is_directory(fs::symlink_status(source)))
        return cloner.cloneItem(source, destination);
    makeFolder(destination);
    int64_t total = 0;
    bool copied = false;
    try {
        cloner.copyTree(source, destination, "", {}, total, {}, copied);
    } catch (...) {
        removeQuietly(destination);
        throw;
    }
    return copied ? CloneMethod::copy : CloneMethod::clone;
}

std::vector<VMSnapshot> SnapshotStore::list() const
{
    std::vector<VMSnapshot> snapshots;
    std::error_code error;
    fs::directory_iterator it(bundle.snapshots(), error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        auto name = it->path().filename().string();
        auto folderID = name.starts_with(".") ? std::nullopt : UUID::parse(name);
        if (!folderID)
            continue;
        try {
            auto snapshot
                = VMSnapshot::fromJSON(JsonCoding::parse(FileIO::read(it->path() / "Snapshot.json", 1 << 20)));
            // A folder whose record names another snapshot (a copied folder, say) is damaged: listing
            // it would let a delete of that id remove the wrong folder.
            if (snapshot.id == *folderID)
                snapshots.push_back(std::move(snapshot));
        } catch (const std::exception&) {
        }
    }
    std::stable_sort(snapshots.begin(), snapshots.end(),
        [](const VMSnapshot& a, const VMSnapshot& b) { return a.createdAt > b.createdAt; });
    return snapshots;
}

std::optional<VMSnapshot> SnapshotStore::find(const UUID& id) const
{
    for (auto& snapshot : list())
        if (snapshot.id == id)
            return snapshot;
    return std::nullopt;
}

std::optional<UUID> SnapshotStore::readHead() const
{
    try {
        auto head = JsonCoding::parse(FileIO::read(bundle.snapshots() / "Head.json", 1 << 20));
        if (!head.is_object())
            return std::nullopt;
        auto parent = head.find("parentID");
        if (parent == head.end() || !parent->is_string())
            return std::nullopt;
        return UUID::parse(parent->get<std::string>());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void SnapshotStore::writeHead(const std::optional<UUID>& id) const
{
    ensureFolder();
    Json head = Json::object();
    if (id)
        head["parentID"] = id->text();
    FileIO::writeAtomically(bundle.snapshots() / "Head.json", VMConfig::makeEncoder().encode(head));
}

void SnapshotStore::ensureFolder() const
{
    fs::create_directories(bundle.snapshots());
}

std::vector<SnapshotTimelineRow> SnapshotStore::timeline() const
{
    return SnapshotTimeline::rows(list(), readHead());
}

VMConfig SnapshotStore::readConfig(const UUID& id) const
{
    if (!fs::is_directory(folderURL(id)))
        throw SnapshotError::notFound();
    auto config = decodeConfig(folderURL(id) / fileName(VMBundle::File::config));
    if (!config)
        throw SnapshotError::damaged(SnapshotError::unreadableSettings);
    return *config;
}

std::vector<VMBundle::File> SnapshotStore::takenFiles() const
{
    auto present = presentConfig();
    std::vector<VMBundle::File> files;
    for (auto file : snapshotFiles) {
        if (file == VMBundle::File::thumbnail && present && present->privateScreenshots().value_or(false))
            continue;
        if (itemExists(bundle.fileURL(file)))
            files.push_back(file);
    }
    return files;
}

int64_t SnapshotStore::takeBytes() const
{
    int64_t bytes = FileCloner::copyBytes(bundle.url() / "Drives");
    for (auto file : takenFiles())
        bytes += FileCloner::copyBytes(bundle.fileURL(file));
    return bytes;
}

bool SnapshotStore::leftOutOfNewVMs(VMBundle::File file)
{
    return file == VMBundle::File::config || file == VMBundle::File::machineIdentifier
        || file == VMBundle::File::savedState || file == VMBundle::File::savedStateInfo;
}

int64_t SnapshotStore::makeVMBytes(const UUID& id) const
{
    auto folder = folderURL(id);
    int64_t bytes = FileCloner::copyBytes(folder / "Drives");
    for (auto file : snapshotFiles)
        if (!leftOutOfNewVMs(file))
            bytes += FileCloner::copyBytes(folder / fileName(file));
    for (auto name : { carriedIcon, carriedSeed })
        bytes += FileCloner::copyBytes(bundle.url() / name);
    return bytes;
}

std::pair<VMSnapshot, CloneMethod> SnapshotStore::take(const std::string& name, bool isAutomatic, Date createdAt) const
{
    ensureFolder();
    auto id = UUID::random();
    auto staging = bundle.snapshots() / (".new-" + id.text());
    makeFolder(staging);
    try {
        auto method = CloneMethod::clone;
        for (auto file : takenFiles())
            method = combined(method, cloneEntry(bundle.fileURL(file), staging / fileName(file)));
        auto drives = bundle.url() / "Drives";
        if (fs::is_directory(drives)) {
            makeFolder(staging / "Drives");
            int64_t total = 0;
            bool copied = false;
            try {
                cloner.copyTree(drives, staging / "Drives", "", {}, total, {}, copied);
            } catch (...) {
                removeQuietly(staging / "Drives");
                throw;
            }
            method = combined(method, copied ? CloneMethod::copy : CloneMethod::clone);
        }
        VMSnapshot snapshot;
        snapshot.id = id;
        snapshot.name = Text::trimmed(name);
        if (snapshot.name.empty())
            snapshot.name = VMSnapshot::defaultName(list(), isAutomatic);
        snapshot.createdAt = createdAt;
        snapshot.parentID = readHead();
        snapshot.includesRunningState = itemExists(bundle.savedState());
        snapshot.isAutomatic = isAutomatic;
        writeRecord(snapshot, staging);
        BundleStaging::move(staging, folderURL(id));
        writeHead(id);
        return { snapshot, method };
    } catch (...) {
        removeQuietly(staging);
        throw;
    }
}

void SnapshotStore::rename(const UUID& id, const std::string& name) const
{
    auto trimmed = Text::trimmed(name);
    if (trimmed.empty())
        throw VMBundleError::invalidName();
    auto snapshot = find(id);
    if (!snapshot)
        throw SnapshotError::notFound();
    snapshot->name = trimmed;
    writeRecord(*snapshot, folderURL(id));
}

void SnapshotStore::remove(const UUID& id) const
{
    auto snapshots = list();
    auto doomed = std::find_if(snapshots.begin(), snapshots.end(), [&](const auto& s) { return s.id == id; });
    if (doomed == snapshots.end())
        throw SnapshotError::notFound();
    auto parent = doomed->parentID;
    for (auto snapshot : snapshots) {
        if (snapshot.parentID != id)
            continue;
        snapshot.parentID = parent;
        writeRecord(snapshot, folderURL(snapshot.id));
    }
    if (readHead() == id)
        writeHead(parent);
    fs::remove_all(folderURL(id));
}

std::vector<VMSnapshot> SnapshotStore::pruneCandidates(int64_t keep) const
{
    std::vector<VMSnapshot> automatic;
    for (auto& snapshot : list())
        if (snapshot.isAutomatic)
            automatic.push_back(snapshot);
    size_t kept = keep < 1 ? 0 : std::min(size_t(keep), automatic.size());
    return { automatic.begin() + ptrdiff_t(kept), automatic.end() };
}

void SnapshotStore::pruneAutomatic(int64_t keep) const
{
    for (const auto& snapshot : pruneCandidates(keep)) {
        try {
            remove(snapshot.id);
        } catch (const std::exception&) {
        }
    }
}

bool SnapshotStore::canClone() const
{
    if (!cloner.allowsCloning)
        return false;
    auto probe = bundle.snapshots() / (".new-" + UUID::random().text());
    try {
        ensureFolder();
        bool cloned = FileCloner { .allowsCloning = true }.cloneItem(bundle.config(), probe) == CloneMethod::clone;
        removeQuietly(probe);
        return cloned;
    } catch (const std::exception&) {
        removeQuietly(probe);
        return false;
    }
}

int64_t SnapshotStore::allocatedSize(const UUID& id) const
{
    return SparseFile::allocatedSize(folderURL(id));
}

VMConfig SnapshotStore::restoredConfig(const VMConfig& snapshot, const VMConfig& present)
{
    VMConfig config = snapshot;
    config.id = present.id;
    config.spec.name = present.spec.name;
    config.notes = present.notes;
    config.tags = present.tags;
    config.appearance = present.appearance;
    config.isTemplate = present.isTemplate;
    config.snapshotPolicy = present.snapshotPolicy;
    config.setPrivateScreenshots(present.privateScreenshots());
    // Whether the disk has booted its seed is the snapshot's, as its disk is. One taken under
    // another id (a copy's, its snapshots carried along) holds a disk that hasn't booted this VM's,
    // and names the cards of the VM it was copied from: the VM keeps its own, which its seed disc,
    // kept by a restore, names.
    if (snapshot.id != present.id) {
        config.setHostKeyAlias("");
        config.network.macAddress = present.network.macAddress;
        if (auto cards = config.networkCards()) {
            auto own = present.networkCards().value_or(std::vector<NetworkCardConfig> {});
            for (auto& card : *cards) {
                auto same = std::find_if(own.begin(), own.end(), [&](auto& other) { return other.id == card.id; });
                card.macAddress = same != own.end() ? same->macAddress : MACAddress::random().description();
            }
            config.setNetworkCards(cards);
        }
    }
    return config;
}

void SnapshotStore::restore(const UUID& id, const BundleStaging::SwapOperation& swap) const
{
    if (!itemExists(folderURL(id) / "Snapshot.json"))
        throw SnapshotError::notFound();
    auto snapshotConfig = readConfig(id);
    auto present = presentConfig();
    auto settings = present ? restoredConfig(snapshotConfig, *present) : snapshotConfig;
    ensureFolder();

    auto staging = BundleStaging::stagingURL(bundle.url(), "restore-");
    makeFolder(staging);
    auto snapshotFolder = folderURL(id);
    try {
        std::vector<std::string> kept { "Snapshots", "Drives" };
        for (auto file : snapshotFiles)
            kept.push_back(fileName(file));
        for (const auto& entry : fs::directory_iterator(bundle.url())) {
            auto name = entry.path().filename().string();
            if (std::find(kept.begin(), kept.end(), name) != kept.end())
                continue;
            if (fs::is_directory(fs::symlink_status(entry.path()))) {
                makeFolder(staging / name);
                int64_t total = 0;
                bool copied = false;
                try {
                    cloner.copyTree(entry.path(), staging / name, "", {}, total, {}, copied);
                } catch (...) {
                    removeQuietly(staging / name);
                    throw;
                }
            } else {
                cloner.cloneItem(entry.path(), staging / name);
            }
        }
        for (auto file : snapshotFiles) {
            if (file == VMBundle::File::config)
                continue;
            if (file == VMBundle::File::thumbnail && settings.privateScreenshots().value_or(false))
                continue;
            auto source = snapshotFolder / fileName(file);
            if (itemExists(source))
                cloneEntry(source, staging / fileName(file));
        }
        cloner.copyItem(snapshotFolder / "Drives", bundle.url() / "Drives", staging / "Drives");
        FileIO::writeAtomically(staging / fileName(VMBundle::File::config), settings.jsonData());
        BundleStaging::move(bundle.snapshots(), staging / "Snapshots");
    } catch (...) {
        removeQuietly(staging);
        throw;
    }

    try {
        auto old = BundleStaging::exchange(bundle.url(), staging, swap);
        removeQuietly(old);
    } catch (...) {
        // The swap failed: put the snapshots back before reporting, or at least keep them safe.
        auto failure = std::current_exception();
        try {
            BundleStaging::move(staging / "Snapshots", bundle.snapshots());
            removeQuietly(staging);
        } catch (const std::exception&) {
            auto kept = BundleStaging::moveSnapshotsAside(staging / "Snapshots", bundle.url());
            if (kept != staging / "Snapshots")
                removeQuietly(staging);
            else
                kept = staging;
            throw SnapshotError::snapshotsKept(kept.string());
        }
        std::rethrow_exception(failure);
    }
    writeHead(id);
}

std::pair<VMBundle, CloneMethod> SnapshotStore::makeVM(
    const UUID& id, const std::string& name, const fs::path& destination) const
{
    auto config = withFreshIdentity(readConfig(id));
    config.spec.name = name;
    config.isTemplate = false;
    config.snapshotPolicy = SnapshotPolicy {};
    config.createdAt = wholeSeconds(std::chrono::system_clock::now());
    config.lastRunAt.reset();
    if (auto present = presentConfig()) {
        config.notes = present->notes;
        config.tags = present->tags;
        config.appearance = present->appearance;
    }
    if (itemExists(destination))
        throw VMBundleError::alreadyExists(destination.stem().string());

    auto staging = BundleStaging::stagingURL(destination, "new-");
    makeFolder(staging);
    auto snapshotFolder = folderURL(id);
    try {
        auto method = CloneMethod::clone;
        for (auto file : snapshotFiles) {
            if (leftOutOfNewVMs(file))
                continue;
            auto source = snapshotFolder / fileName(file);
            if (itemExists(source))
                method = combined(method, cloneEntry(source, staging / fileName(file)));
        }
        if (fs::is_directory(snapshotFolder / "Drives"))
            method = combined(method, cloneEntry(snapshotFolder / "Drives", staging / "Drives"));
        auto copyQuietly = [&](const char* name) {
            if (!itemExists(bundle.url() / name))
                return false;
            try {
                cloner.cloneItem(bundle.url() / name, staging / name);
                return true;
            } catch (const std::exception&) {
                return false;
            }
        };
        copyQuietly(carriedIcon);
        bool seeded = copyQuietly(carriedSeed);
        try {
            writeCopyIdentity(VMBundle(staging), config);
        } catch (const SeedRenewalError& error) {
            // A seed that can't name the new VM would bring it up as the original: it is left out.
            appLogger("snapshots").error("the new VM \"%s\" is made without its seed: %s", name.c_str(), error.what());
            if (seeded)
                removeQuietly(staging / "CloudInit.iso");
            config.setHostKeyAlias("");
            VMBundle(staging).writeConfig(config);
        }
        makeFolder(staging / "Snapshots");
        BundleStaging::move(staging, destination);
        return { VMBundle(destination), method };
    } catch (...) {
        removeQuietly(staging);
        throw;
    }
}

}
