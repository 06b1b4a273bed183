/*
 * Carries out a removal plan and words the outcome for the user. The checks that can refuse come
 * first, then the package goes to the Trash or is deleted, and only then are leftovers, installers
 * and the image cache index dealt with. A failure on the package throws before any of those are
 * touched, whereas a leftover or installer that can't be deleted is noted by file name and the
 * work goes on. The byte counts are added up from sizes in the plan, not measured afterwards.
 */
#include "QuillmoorKit/Storage/VMRemoval.h"

#include "QuillmoorKit/Bundles/BundleStaging.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Storage/LeftoverScan.h"

#include <set>

namespace qm {

namespace fs = std::filesystem;

std::string VMRemovalResult::headline(const std::string& name) const
{
    // Blocks shared with another file aren't freed by deleting one of the two, so the figure is
    // then an upper bound.
    std::string upTo = mayShareBlocks ? "up to " : "";
    if (mode == VMRemovalMode::trash)
        return "Moved \u201C" + name + "\u201D to the Trash \u2014 " + upTo + VMFormat::bytes(inTrashBytes)
            + " will be freed when you empty the Trash.";
    return "Deleted \u201C" + name + "\u201D \u2014 freed " + upTo + VMFormat::bytes(freedNowBytes) + ".";
}

std::string VMRemovalResult::summary(const std::optional<std::string>& name) const
{
    std::string upTo = mayShareBlocks ? "up to " : "";
    std::string named = name ? " \u201C" + VMFormat::isolated(*name) + "\u201D" : "";
    if (mode == VMRemovalMode::permanent)
        return "Deleted" + named + " \u2014 freed " + upTo + VMFormat::bytes(freedNowBytes);
    auto text = "Moved" + (name ? named + " to the Trash" : " to Trash") + " \u2014 " + upTo
        + VMFormat::bytes(inTrashBytes) + " will be freed when you empty the Trash";
    // In trash mode this sum comes from leftovers and installers, which are deleted at once. Below
    // 1,000,000 bytes it isn't mentioned.
    if (freedNowBytes >= 1'000'000)
        text += " (" + VMFormat::bytes(freedNowBytes) + " freed now)";
    return text;
}

VMRemovalError VMRemovalError::notABundle(const std::string& fileName)
{
    return { Kind::notABundle, "\u201C" + fileName + "\u201D isn't a Quillmoor VM." };
}

VMRemovalError VMRemovalError::inUse(const std::string& message)
{
    return { Kind::inUse, message };
}

namespace {

    // Every path below a folder, to tell an untouched folder from one a delete got into.
    std::set<std::string> contents(const fs::path& folder)
    {
        std::set<std::string> paths;
        std::error_code error;
        // The error code keeps the walk from throwing; an error ends it with the paths gathered so
        // far.
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            paths.insert(it->path().string());
        return paths;
    }

    // Installers that another VM took up since the plan was made stay.
    bool usedByOthers(const InstallerCandidate& installer, const std::vector<VMNeighbor>& others,
        const ImageCache& cache, const ImageCacheIndex& index)
    {
        std::vector<VMConfig> configs;
        std::set<std::string> pointedAt;
        for (auto& other : others) {
            if (other.config)
                configs.push_back(*other.config);
            // A neighbor without a config is left out of the index check below, but its bundle is
            // still asked for paths.
            for (auto& path : VMRemovalPlan::referencedPaths(other.bundle, other.config))
                pointedAt.insert(RemovalPaths::resolved(path));
        }
        return !index.references(installer.image.url, cache, configs).empty()
            || pointedAt.count(RemovalPaths::resolved(installer.image.url));
    }

}

// When `others` is given, dependents are worked out anew from it and installers in use are spared;
// without it the plan's own dependents stand. Both callbacks must throw on failure, as nothing
// else reports it here.
VMRemovalResult VMRemoval::perform(const VMRemovalPlan& plan, VMRemovalMode mode, bool deleteInstallers,
    const MoveToTrash& moveToTrash, const RemoveItem& removeItem, const std::optional<std::vector<VMNeighbor>>& others)
{
    auto package = plan.bundle.url();
    if (!VMBundle::hasBundleExtension(package))
        throw VMRemovalError::notABundle(package.filename().string());
    auto current = plan;
    if (others)
        current.dependents = VMRemovalPlan::findDependents(plan.bundle, *others);
    if (auto message = current.dependentsMessage())
        throw VMRemovalError::inUse(*message);

    VMRemovalResult result;
    result.mode = mode;
    result.mayShareBlocks = plan.usage.mayShareBlocks;

    if (mode == VMRemovalMode::trash) {
        result.trashedURL = moveToTrash(package);
        result.inTrashBytes = plan.bundleBytes();
    } else {
        // Deleting under a staging name means that an interrupted delete leaves no half-empty
        // package under the VM's own name. If the move fails, the package is deleted where it is.
        auto staging = BundleStaging::stagingURL(package, "deleting-");
        auto removing = package;
        try {
            BundleStaging::move(package, staging);
            removing = staging;
        } catch (const std::exception&) {
        }
        // Taken after the move, because the paths include the folder's own name and are later
        // compared with those under the staging name.
        auto before = contents(removing);
        try {
            removeItem(removing);
        } catch (...) {
            // Put it back only when the delete touched nothing; a half-deleted VM stays under its
            // staging name, where the launch sweep finds it, rather than posing as an intact one.
            std::error_code error;
            if (removing == staging && fs::exists(fs::symlink_status(staging, error)) && contents(staging) == before) {
                // A failed move back is swallowed so that the caller gets the error of the delete
                // itself.
                try {
                    BundleStaging::move(staging, package);
                } catch (const std::exception&) {
                }
            }
            throw;
        }
        result.freedNowBytes = plan.bundleBytes();
    }
    result.removedPaths.push_back(package.string());

    auto libraryFolder = RemovalPaths::standardized(package.parent_path());
    auto& locations = plan.locations;
    // Limits what a plan can have deleted: items inside one of three known folders, or a working
    // folder right beside the package. For /lib/A.quillmoor, a working folder /lib/w passes and
    // /lib/sub/w doesn't.
    auto allowed = [&](const fs::path& url, VMLeftover::Kind kind) {
        auto path = RemovalPaths::standardized(url);
        for (auto& folder : { locations.disposableRoot, locations.engineRuns, locations.imageCache })
            if (RemovalPaths::isInside(path, folder.string()))
                return true;
        return kind == VMLeftover::Kind::workingFolder
            && RemovalPaths::standardized(fs::path(path).parent_path()) == libraryFolder;
    };
    for (auto& leftover : plan.leftovers) {
        // The size is known only for the leftover as a whole, so it counts only if every path
        // went: with one of three left behind, nothing is added. A path that isn't allowed is
        // skipped without being listed as a failure.
        bool inFull = true;
        for (auto& url : leftover.urls) {
            if (!allowed(url, leftover.kind)) {
                inFull = false;
                continue;
            }
            try {
                removeItem(url);
            } catch (...) {
                result.failures.push_back(url.filename().string());
                inFull = false;
            }
        }
        if (inFull)
            result.freedNowBytes += leftover.bytes;
    }

    ImageCache cache { locations.imageCache };
    if (deleteInstallers) {
        auto index = ImageCacheIndex::load(cache);
        for (auto& installer : plan.installers) {
            auto path = RemovalPaths::standardized(installer.image.url);
            if (!RemovalPaths::isInside(path, locations.imageCache.string()))
                continue;
            // The plan may be older than `others`, so use is checked again just before deleting.
            if (others && usedByOthers(installer, *others, cache, index))
                continue;
            try {
                removeItem(installer.image.url);
            } catch (...) {
                result.failures.push_back(installer.image.url.filename().string());
                continue;
            }
            result.freedNowBytes += installer.image.sizeBytes;
            result.removedPaths.push_back(installer.image.url.string());
        }
    }

    std::error_code error;
    // Without an index file there is nothing to tidy, and the update is skipped.
    if ((plan.vmID || deleteInstallers) && fs::exists(ImageCacheIndex::url(cache.root), error)) {
        try {
            ImageCacheIndex::update(cache, [&](ImageCacheIndex& index) {
                bool changed = plan.vmID && removeReferences(index, *plan.vmID);
                if (deleteInstallers) {
                    std::set<std::string> present;
                    // Listed after the deletions above, so pruning sees the installers just
                    // removed as absent.
                    for (auto& image : cache.images())
                        present.insert(image.url.filename().string());
                    // The prune call stands first because || would skip it once `changed` is true.
                    changed = index.prune(present) || changed;
                }
                return changed;
            });
        } catch (const std::exception&) {
        }
    }

    // Comes last, since folders may become empty only through the deletions above.
    LeftoverScan::removeEmptyFolders(locations.cleanupFolders());
    return result;
}

}
