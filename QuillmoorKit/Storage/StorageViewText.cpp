#include "QuillmoorKit/Storage/StorageViewText.h"

#include "Platform/Text/RelativeDate.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/Downloads/ImageCacheIndex.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <algorithm>

namespace qm::StorageViewText {

std::string volumeName(const std::optional<std::string>& name)
{
    return name && !name->empty() ? *name : "Library Disk";
}

std::optional<std::string> freeText(const VolumeCapacity& volume)
{
    if (!volume.availableBytes)
        return std::nullopt;
    auto text = VMFormat::bytes(*volume.availableBytes) + " free";
    if (volume.totalBytes)
        text += " of " + VMFormat::bytes(*volume.totalBytes);
    return text;
}

std::string segmentsDescription(const std::vector<StorageOverview::Segment>& segments)
{
    std::string text;
    for (auto& segment : segments)
        text += (text.empty() ? "" : ", ") + StorageOverview::Segment::title(segment.kind) + " "
            + VMFormat::bytes(segment.bytes);
    return text;
}

std::string vmsSize(const StorageOverview& overview)
{
    return (overview.mayShareBlocks() ? "Up to " : "") + VMFormat::bytes(overview.vmBytes());
}

std::string partTitle(BundleUsage::Part part)
{
    switch (part) {
    case BundleUsage::Part::disk:
        return "Disk";
    case BundleUsage::Part::snapshots:
        return "Snapshots";
    case BundleUsage::Part::savedState:
        return "Saved State";
    case BundleUsage::Part::other:
        break;
    }
    return "Other";
}

std::string breakdown(const BundleUsage& usage)
{
    using Part = BundleUsage::Part;
    auto text = partTitle(Part::disk) + " " + usage.diskText();
    auto add = [&](Part part, int64_t bytes) { text += " \u00b7 " + partTitle(part) + " " + VMFormat::bytes(bytes); };
    if (usage.snapshots > 0)
        add(Part::snapshots, usage.snapshots);
    if (usage.savedState > 0)
        add(Part::savedState, usage.savedState);
    // The rest of the bundle (firmware variables, logs, settings) is named once it shows in the bar,
    // so that the parts account for the bar and the total.
    if (usage.other > 0 && usage.other * 100 >= usage.total())
        add(Part::other, usage.other);
    return text;
}

std::vector<BundleUsage::Part> legendParts(const std::vector<StorageOverview::Entry>& entries)
{
    using Part = BundleUsage::Part;
    std::vector<Part> parts;
    for (auto part : { Part::disk, Part::snapshots, Part::savedState, Part::other }) {
        bool shown = std::any_of(entries.begin(), entries.end(), [&](const StorageOverview::Entry& entry) {
            const auto& usage = entry.usage;
            switch (part) {
            case Part::disk:
                return usage.diskAllocated > 0;
            case Part::snapshots:
                return usage.snapshots > 0;
            case Part::savedState:
                return usage.savedState > 0;
            case Part::other:
                break;
            }
            return usage.other > 0;
        });
        if (shown)
            parts.push_back(part);
    }
    return parts;
}

int64_t barScale(const StorageOverview& overview)
{
    auto largest = overview.largestVMBytes();
    return largest < 2 ? 1 : largest;
}

FileRow imageRow(const DownloadsModel::ImageRow& row)
{
    auto extension = row.image.url.extension().string();
    bool restoreImage = Text::lowercased(extension) == ".ipsw";
    auto usedBy = ImageUsage::usedByText(row.references);
    return { restoreImage ? "apple.logo" : "opticaldisc", row.title,
        VMFormat::bytes(row.image.sizeBytes) + " \u00b7 " + usedBy.value_or("Not used by any VM"),
        "Delete this installer", "Show in Files" };
}

FileRow partialRow(const PartialDownload& partial)
{
    // "<name>.iso.download" shows as "<name>.iso".
    return { "arrow.down.circle.dotted", partial.url.stem().string(),
        VMFormat::bytes(partial.allocatedBytes) + " \u00b7 Unfinished download no VM is waiting for",
        "Delete this unfinished download", "Show in Files" };
}

FileRow trashRow(const TrashRow& row, Date now)
{
    auto detail = VMFormat::bytes(row.entry.bytes);
    // A package found in the Trash without a readable date has the earliest date there is. One
    // moved a moment after `now` was read (or by a clock a little ahead) was moved now, not "in 0
    // seconds".
    if (row.entry.trashedAt > Date::min())
        detail += " \u00b7 Moved "
            + relativeDateText(std::min(row.entry.trashedAt, now), now, RelativeDatePresentation::named);
    if (row.presence == TrashPresence::unknown)
        detail += " \u00b7 May already be emptied";
    return { "trash", row.entry.name, detail, "Delete it from the Trash now", "Show in Trash" };
}

std::string removeUnusedHelp(const CacheCleanupPlan& plan)
{
    return plan.isEmpty() ? "Every image is used by a VM" : plan.summary();
}

std::optional<std::string> imagesNote(bool listsFiles, int64_t cloudImageBytes)
{
    if (cloudImageBytes <= 0)
        return listsFiles ? std::nullopt : std::optional<std::string>(noInstallers);
    auto cloud = "Cloud images kept for new VMs take " + VMFormat::bytes(cloudImageBytes) + ".";
    return listsFiles ? cloud : "No installers are kept. " + cloud;
}

int64_t trashBytes(const std::vector<TrashRow>& rows)
{
    int64_t total = 0;
    for (auto& row : rows)
        total += row.entry.bytes;
    return total;
}

std::string trashNote(bool canListTrash)
{
    if (canListTrash)
        return "The space comes back when you empty the Trash.";
    return "The space comes back when you empty the Trash. Quillmoor isn't allowed to look inside the Trash, so "
           "only VMs Quillmoor moved there are listed, and one may already be gone if the Trash was emptied.";
}

}
