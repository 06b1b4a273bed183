/*
 * Gathers from the disk what removing one VM would take with it, and puts the findings into
 * user-facing sentences. VMRemovalPlan::build drives the work: it sets the VM apart from its
 * neighbors, runs one finder per kind of leftover, picks the installers no other VM needs and
 * lists the VMs that use files in the package. The finders match by configuration id, by file name
 * or by path, and the RemovalPaths helpers bring paths into one form first, since they are
 * compared as plain strings. The text and size methods work from the finished plan and don't look
 * at the disk again, so their figures are those of the moment it was built.
 */
#include "QuillmoorKit/Storage/VMRemovalPlan.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Core/Json.h"
#include "QuillmoorKit/Bundles/BundleStaging.h"
#include "QuillmoorKit/Bundles/QuillmoorPaths.h"
#include "QuillmoorKit/Downloads/InstallPolicies.h"
#include "QuillmoorKit/Engine/QEMUOrphanReaper.h"
#include "QuillmoorKit/Engine/QEMURunRecord.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <algorithm>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

std::string RemovalPaths::standardized(const fs::path& path)
{
    return VMBundle::standardized(path).string();
}

// The error_code forms keep a missing folder from throwing, and a failure part-way ends the loop
// with the entries read so far. The order is whatever the file system gives, so callers that need
// a stable one sort.
std::vector<fs::path> RemovalPaths::listing(const fs::path& folder)
{
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    return entries;
}

// weakly_canonical follows links in the part of the path that exists and appends the rest, so a
// file that is already gone still gets a comparable path. On an error the result falls back to the
// lexical form.
std::string RemovalPaths::resolved(const fs::path& path)
{
    std::error_code error;
    auto canonical = fs::weakly_canonical(fs::absolute(path), error);
    return standardized(error ? path : canonical);
}

// The "/" added to the folder keeps "/v/A.vm2/x" from counting as inside "/v/A.vm". The folder
// itself isn't inside itself. The test is textual, so both arguments must have been through the
// same helper.
bool RemovalPaths::isInside(const std::string& item, const std::string& folder)
{
    auto prefix = folder.ends_with('/') ? folder : folder + "/";
    return item.size() > prefix.size() && item.starts_with(prefix);
}

// The default share folder is taken from the member imageCache, which `this->` tells apart from
// the parameter. That needs imageCache to stay declared before shareRoot, as members are
// initialized in declaration order. The standardized member matters too: the parent of
// "/c/Images/" would be "/c/Images", while that of "/c/Images" is "/c", giving "/c/Share".
VMRemovalLocations::VMRemovalLocations(const fs::path& disposableRoot, const fs::path& engineRuns,
    const fs::path& imageCache, std::optional<fs::path> shareRoot)
    : disposableRoot(VMBundle::standardized(disposableRoot))
    , engineRuns(VMBundle::standardized(engineRuns))
    , imageCache(VMBundle::standardized(imageCache))
    , shareRoot(VMBundle::standardized(shareRoot ? *shareRoot : this->imageCache.parent_path() / "Share"))
{
}

VMRemovalLocations VMRemovalLocations::standard()
{
    return { QuillmoorPaths::disposable(), QEMURunRecord::defaultDirectory(), QuillmoorPaths::images() };
}

// The cache root comes last because it is the parent of the image cache and, by default, of the
// share folder: it can't be empty while they are still there.
std::vector<fs::path> VMRemovalLocations::cleanupFolders() const
{
    return { imageCache, disposableRoot, shareRoot, engineRuns, cacheRoot() };
}

std::string_view toString(VMLeftover::Kind kind)
{
    switch (kind) {
    case VMLeftover::Kind::disposableCopy:
        return "disposableCopy";
    case VMLeftover::Kind::workingFolder:
        return "workingFolder";
    case VMLeftover::Kind::engineRunRecord:
        return "engineRunRecord";
    case VMLeftover::Kind::unfinishedDownload:
        return "unfinishedDownload";
    }
    return {};
}

// Compares against toString, so the two directions can't drift apart. A new kind must also be
// added to this list, or its text reads back as none.
template <> std::optional<VMLeftover::Kind> fromString<VMLeftover::Kind>(std::string_view text)
{
    for (auto kind : { VMLeftover::Kind::disposableCopy, VMLeftover::Kind::workingFolder,
             VMLeftover::Kind::engineRunRecord, VMLeftover::Kind::unfinishedDownload })
        if (toString(kind) == text)
            return kind;
    return std::nullopt;
}

std::string VMLeftover::id() const
{
    return urls.empty() ? std::string(toString(kind)) : urls.front().string();
}

std::string VMLeftover::title(Kind kind)
{
    switch (kind) {
    case Kind::disposableCopy:
        return "Copy from a run without saving changes";
    case Kind::workingFolder:
        return "Unfinished restore or move";
    case Kind::engineRunRecord:
        return "Engine run record";
    case Kind::unfinishedDownload:
        return "Unfinished download";
    }
    return {};
}

std::string VMNeighbor::name() const
{
    return config ? config->spec.name : bundle.url().stem().string();
}

std::string_view toString(VMDependency::Kind kind)
{
    switch (kind) {
    case VMDependency::Kind::drive:
        return "drive";
    case VMDependency::Kind::disc:
        return "disc";
    case VMDependency::Kind::engineDisc:
        return "engineDisc";
    case VMDependency::Kind::installSource:
        return "installSource";
    }
    return {};
}

// Picks the wording by where the file lies: anything under "Snapshots/" is a snapshot's disk, the
// two main disk names are "its disk", and other files are quoted by their path inside the package.
std::string VMDependency::sentence() const
{
    std::string file;
    if (relativePath.starts_with("Snapshots/"))
        file = "a snapshot's disk";
    else if (relativePath == "Disk.img" || relativePath == "Disk.qcow2")
        file = "its disk";
    else
        file = "\u201C" + relativePath + "\u201D";
    auto vm = "\u201C" + vmName + "\u201D";
    switch (kind) {
    case Kind::drive:
        return vm + " uses " + file + " as a drive.";
    case Kind::disc:
        return vm + " uses " + file + " as its CD/DVD.";
    case Kind::engineDisc:
        return vm + " uses " + file + " as an install disc.";
    case Kind::installSource:
        return vm + " is waiting to install from " + file + ".";
    }
    return {};
}

std::optional<std::string> VMRemovalPlan::dependentsMessage() const
{
    if (dependents.empty())
        return std::nullopt;
    auto message = "Other VMs use files inside \u201C" + name + "\u201D, so it can't be deleted yet. ";
    for (size_t i = 0; i < dependents.size(); ++i)
        message += (i ? " " : "") + dependents[i].sentence();
    bool one = dependents.size() == 1;
    return message + " Remove " + (one ? "it" : "them") + " from " + (one ? "that VM" : "those VMs") + " first.";
}

std::optional<std::string> VMRemovalPlan::sharingNote() const
{
    if (!mayShareBlocks())
        return std::nullopt;
    return "Clones and VMs made from its snapshots are separate copies and are kept; space it shares with them "
           "comes back when they're deleted too.";
}

int64_t VMRemovalPlan::leftoverBytes() const
{
    int64_t total = 0;
    for (auto& leftover : leftovers)
        total += leftover.bytes;
    return total;
}

int64_t VMRemovalPlan::installerBytes() const
{
    int64_t total = 0;
    for (auto& installer : installers)
        total += installer.image.sizeBytes;
    return total;
}

// Leftovers count whether or not installers are included, so this can exceed the parts that
// breakdownText names.
int64_t VMRemovalPlan::freedBytes(bool includingInstallers) const
{
    return bundleBytes() + leftoverBytes() + (includingInstallers ? installerBytes() : 0);
}

// "up to" is added when blocks may be shared, since shared blocks stay in use until the other
// copies go too.
std::string VMRemovalPlan::freedSizeText(bool includingInstallers) const
{
    return (mayShareBlocks() ? "up to " : "") + VMFormat::bytes(freedBytes(includingInstallers));
}

// Gives the total, then its parts when there is more than the VM itself. With 8 GB of VM, two
// installers of 3 GB each and 400 KB of leftovers, it names the VM and "installers" with 6 GB. The
// leftovers are under the 1,000,000-byte limit, so they go unnamed but are still in the total.
std::string VMRemovalPlan::breakdownText(bool includingInstallers) const
{
    std::vector<std::string> parts { "VM " + VMFormat::bytes(bundleBytes()) };
    if (includingInstallers && !installers.empty())
        parts.push_back((installers.size() == 1 ? "installer " : "installers ") + VMFormat::bytes(installerBytes()));
    if (leftoverBytes() >= 1'000'000)
        parts.push_back("leftovers " + VMFormat::bytes(leftoverBytes()));
    auto total = freedSizeText(includingInstallers);
    if (parts.size() == 1)
        return total;
    total += ": ";
    for (size_t i = 0; i < parts.size(); ++i)
        total += (i ? " + " : "") + parts[i];
    return total;
}

// Counts leftovers, not files: an unfinished download with two files is one item. The size is
// dropped below the same limit as in breakdownText.
std::optional<std::string> VMRemovalPlan::leftoversSentence() const
{
    if (leftovers.empty())
        return std::nullopt;
    auto count
        = leftovers.size() == 1 ? std::string("1 leftover item") : std::to_string(leftovers.size()) + " leftover items";
    auto size = leftoverBytes() < 1'000'000 ? std::string() : " (" + VMFormat::bytes(leftoverBytes()) + ")";
    return "Also deletes " + count + " Quillmoor kept outside the VM for it" + size + ".";
}

// std::remove moves the ids to keep to the front and returns the new end; erase then cuts the
// tail. Repeated ids all go: removing A from [A, B, A] leaves [B]. Records left without users stay
// in the index, and the change is made in memory, so saving it is up to the caller.
bool removeReferences(ImageCacheIndex& index, const UUID& id)
{
    bool changed = false;
    for (auto& [name, record] : index.records) {
        auto end = std::remove(record.usedBy.begin(), record.usedBy.end(), id);
        if (end != record.usedBy.end()) {
            record.usedBy.erase(end, record.usedBy.end());
            changed = true;
        }
    }
    return changed;
}

namespace {

    // The install and driver discs that an engine VM names in its own settings document.
    std::vector<std::string> engineMedia(const VMBundle& bundle)
    {
        std::vector<std::string> media;
        // A package without this document, or with one that doesn't parse, simply names no discs.
        // The exception must stop here, because plans are built for VMs without an engine document
        // too.
        try {
            auto json = JsonCoding::parse(FileIO::read(bundle.url() / "QEMU.json", 16 << 20));
            // Each key is checked for itself, so a missing or wrongly typed one doesn't hide the
            // other.
            for (auto key : { "installMedia", "driversMedia" })
                if (json.is_object() && json.contains(key) && json[key].is_string())
                    media.push_back(json[key].get<std::string>());
        } catch (const std::exception&) {
        }
        return media;
    }

    using RemovalPaths::listing;
    using StorageMeasure::fileBytes;

}

// Drives with other sources are left out, as are engine discs given by a relative path. The
// configuration's installer disc and pending install source aren't in this set either;
// findDependents reads those itself.
std::set<std::string> VMRemovalPlan::referencedPaths(const VMBundle& bundle, const std::optional<VMConfig>& config)
{
    std::set<std::string> paths;
    if (config)
        for (auto& drive : config->drives())
            if (drive.source == DriveSource::external || drive.source == DriveSource::blockDevice)
                paths.insert(RemovalPaths::standardized(drive.reference));
    for (auto& media : engineMedia(bundle))
        if (media.starts_with('/'))
            paths.insert(RemovalPaths::standardized(media));
    return paths;
}

// Looks two levels down: each item under the disposable root is searched for a package whose
// configuration carries this VM's id. The outer item is returned, so removing it takes the package
// and whatever lies beside it.
std::vector<fs::path> VMRemovalPlan::disposableCopies(const UUID& id, const VMRemovalLocations& locations)
{
    std::vector<fs::path> copies;
    for (auto& item : listing(locations.disposableRoot)) {
        for (auto& entry : listing(item)) {
            if (!VMBundle::hasBundleExtension(entry))
                continue;
            // A copy whose configuration can't be read or decoded can't be tied to this VM, so it
            // is passed over and the search goes on.
            try {
                if (VMConfig::decode(FileIO::read(entry / "Config.json", 16 << 20)).config.id == id) {
                    copies.push_back(VMBundle::standardized(item));
                    // One match is enough; without the break, an item holding two matching
                    // packages would be listed and counted twice.
                    break;
                }
            } catch (const std::exception&) {
            }
        }
    }
    // Directory order isn't defined, so sorting gives equal plans for an unchanged disk.
    std::sort(copies.begin(), copies.end(), [](auto& a, auto& b) { return a.string() < b.string(); });
    return copies;
}

// Working folders lie beside the package as hidden siblings named after it. For "Work.vm" the
// marker is ".Work.vm.", so ".Work.vm.restore-1" can match, while the closing dot shuts out names
// that begin with ".Work.vm2". BundleStaging must accept the name as well, and what follows the
// marker must start with one of three known prefixes.
std::vector<fs::path> VMRemovalPlan::workingFolders(const VMBundle& bundle)
{
    auto folder = bundle.url().parent_path();
    auto marker = "." + bundle.url().filename().string() + ".";
    std::vector<std::string> names;
    for (auto& entry : listing(folder)) {
        auto name = entry.filename().string();
        if (!name.starts_with(marker) || !BundleStaging::isStagingName(name))
            continue;
        auto rest = std::string_view(name).substr(marker.size());
        if (rest.starts_with("restore-") || rest.starts_with("moving-") || rest.starts_with("deleting-"))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<fs::path> folders;
    for (auto& name : names)
        folders.push_back(folder / name);
    return folders;
}

std::vector<fs::path> VMRemovalPlan::engineRunRecords(
    const VMBundle& bundle, const fs::path& runRecords, const QEMUProcessProbe& probe)
{
    // The shared_ptr is built with an empty owner: it points at the caller's probe without owning
    // it, so the probe isn't deleted with the reaper. This holds because the reaper doesn't
    // outlive this call.
    QEMUOrphanReaper reaper { runRecords, std::shared_ptr<const QEMUProcessProbe>(std::shared_ptr<void>(), &probe),
        int32_t(::getpid()) };
    auto package = RemovalPaths::standardized(bundle.url());
    std::vector<fs::path> records;
    // A record is taken when it names this package and the reaper judges it stale; with any other
    // verdict it stays. The path is compared first, so verdicts are asked for this package's
    // records alone.
    for (auto& record : QEMURunRecord::loadAll(runRecords))
        if (RemovalPaths::standardized(record.bundlePath) == package
            && reaper.verdict(record).kind == QEMUOrphanReaper::Verdict::Kind::stale)
            records.push_back(runRecords / (record.id + ".json"));
    return records;
}

// Gives one leftover for the VM's pending download, or none when nothing is pending, when the
// download isn't discardable given the other VMs' pending installs, or when no file of it exists.
std::optional<VMLeftover> VMRemovalPlan::unfinishedDownload(
    const VMConfig& config, const std::vector<VMConfig>& others, const fs::path& imageCache)
{
    if (!config.pendingInstall)
        return std::nullopt;
    std::vector<PendingInstall> pending;
    for (auto& other : others)
        if (other.pendingInstall)
            pending.push_back(*other.pendingInstall);
    auto url = InstallCancellation::discardableDownload(*config.pendingInstall, pending);
    if (!url)
        return std::nullopt;
    auto name = ImageCache::fileName(*url);
    VMLeftover leftover { VMLeftover::Kind::unfinishedDownload, {}, 0 };
    // For an image named "a.iso" these are "a.iso.download" and "a.iso.download.json". Either may
    // be missing, and one that can't be examined counts as missing.
    for (auto file : { imageCache / (name + ".download"), imageCache / (name + ".download.json") }) {
        std::error_code error;
        if (fs::exists(file, error)) {
            leftover.urls.push_back(file);
            leftover.bytes += fileBytes(file);
        }
    }
    if (leftover.urls.empty())
        return std::nullopt;
    return leftover;
}

// An image is offered after three tests: this VM references it, no other configuration does, and
// it isn't a file that another VM points at directly.
std::vector<InstallerCandidate> VMRemovalPlan::installerCandidates(const VMConfig& config,
    const std::vector<VMConfig>& others, const std::set<std::string>& protectedPaths, const fs::path& imageCache)
{
    ImageCache cache { imageCache };
    auto index = ImageCacheIndex::load(cache);
    // Links are resolved on both sides, so a drive that reaches a cached image through a symbolic
    // link still protects it.
    std::set<std::string> resolvedSet;
    for (auto& path : protectedPaths)
        resolvedSet.insert(RemovalPaths::resolved(path));
    std::vector<InstallerCandidate> candidates;
    for (auto& image : cache.images()) {
        if (index.references(image.url, cache, { config }).empty())
            continue;
        if (!index.references(image.url, cache, others).empty())
            continue;
        if (resolvedSet.count(RemovalPaths::resolved(image.url)))
            continue;
        auto record = index.records.find(image.url.filename().string());
        auto title = record != index.records.end() && record->second.title ? *record->second.title
                                                                           : image.url.filename().string();
        candidates.push_back({ image, title });
    }
    return candidates;
}

// Compares where files really lie: both the package and each used path are resolved, so a link
// from elsewhere into the package counts as a use. A neighbor without a readable configuration is
// still checked for its engine discs.
std::vector<VMDependency> VMRemovalPlan::findDependents(
    const VMBundle& bundle, const std::vector<VMNeighbor>& neighbors)
{
    auto root = RemovalPaths::resolved(bundle.url());
    auto own = RemovalPaths::standardized(bundle.url());
    std::vector<VMDependency> dependents;
    for (auto& neighbor : neighbors) {
        // The list may hold the VM itself, whose own files would otherwise block its removal.
        if (RemovalPaths::standardized(neighbor.bundle.url()) == own)
            continue;
        std::vector<std::pair<VMDependency::Kind, std::string>> uses;
        if (neighbor.config) {
            if (neighbor.config->installerMedia)
                uses.push_back({ VMDependency::Kind::disc, neighbor.config->installerMedia->path });
            if (neighbor.config->pendingInstall && neighbor.config->pendingInstall->source.localPath)
                uses.push_back(
                    { VMDependency::Kind::installSource, *neighbor.config->pendingInstall->source.localPath });
            for (auto& drive : neighbor.config->drives())
                if (drive.source == DriveSource::external || drive.source == DriveSource::blockDevice)
                    uses.push_back({ VMDependency::Kind::drive, drive.reference });
        }
        for (auto& media : engineMedia(neighbor.bundle))
            if (media.starts_with('/'))
                uses.push_back({ VMDependency::Kind::engineDisc, media });
        for (auto& [kind, path] : uses) {
            auto resolved = RemovalPaths::resolved(path);
            if (!RemovalPaths::isInside(resolved, root))
                continue;
            // isInside has shown that the path is longer than the root plus its "/", so the cut is
            // in range: "/v/A.vm/Disk.img" with root "/v/A.vm" gives "Disk.img".
            VMDependency dependency { neighbor.name(), kind, resolved.substr(root.size() + 1) };
            // Two drives on the same file give one entry; the same file used as a drive and as a
            // disc gives two, as the kinds differ.
            if (std::find(dependents.begin(), dependents.end(), dependency) == dependents.end())
                dependents.push_back(dependency);
        }
    }
    return dependents;
}

VMRemovalPlan VMRemovalPlan::build(const VMBundle& bundle, const std::optional<VMConfig>& config,
    const std::vector<VMNeighbor>& neighbors, const VMRemovalLocations& locations, const QEMUProcessProbe& probe)
{
    std::vector<VMNeighbor> others;
    for (auto& neighbor : neighbors)
        if (neighbor.bundle.url() != bundle.url())
            others.push_back(neighbor);
    // Collected from every other VM, even one without a configuration, whose engine discs can
    // still be known. otherConfigs holds just those that have one.
    std::set<std::string> protectedPaths;
    std::vector<VMConfig> otherConfigs;
    for (auto& other : others) {
        protectedPaths.merge(referencedPaths(other.bundle, other.config));
        if (other.config)
            otherConfigs.push_back(*other.config);
    }

    // Without a configuration there is no id and no pending install, so copies, downloads and
    // installers aren't looked for. Working folders and run records are found by the package's
    // path and are listed either way.
    std::vector<VMLeftover> leftovers;
    if (config)
        for (auto& copy : disposableCopies(config->id, locations))
            leftovers.push_back({ VMLeftover::Kind::disposableCopy, { copy }, StorageMeasure::directoryBytes(copy) });
    for (auto& folder : workingFolders(bundle))
        leftovers.push_back({ VMLeftover::Kind::workingFolder, { folder }, StorageMeasure::directoryBytes(folder) });
    for (auto& record : engineRunRecords(bundle, locations.engineRuns, probe))
        leftovers.push_back({ VMLeftover::Kind::engineRunRecord, { record }, fileBytes(record) });
    if (config)
        if (auto download = unfinishedDownload(*config, otherConfigs, locations.imageCache))
            leftovers.push_back(*download);

    std::vector<InstallerCandidate> installers;
    if (config)
        installers = installerCandidates(*config, otherConfigs, protectedPaths, locations.imageCache);

    // Wrapped as a neighbor so the VM gets its name by the same rule as the others, folder name
    // included when there is no configuration.
    VMNeighbor self { bundle, config };
    // The values fill the plan's fields by position, so a field added or moved in VMRemovalPlan
    // needs the same change here.
    return { bundle, config ? std::optional(config->id) : std::nullopt, self.name(),
        StorageMeasure::bundleUsage(bundle), leftovers, installers, locations, findDependents(bundle, others) };
}

}
