#pragma once

#include "Platform/Core/Date.h"
#include "QuillmoorKit/Downloads/DownloadsModel.h"
#include "QuillmoorKit/Downloads/DownloadsScan.h"
#include "QuillmoorKit/Storage/StorageMeasure.h"
#include "QuillmoorKit/Storage/TrashLedger.h"

#include <optional>
#include <string>
#include <vector>

// The words of the storage page: its headers, its rows and its notes.
namespace qm::StorageViewText {

constexpr const char* measuring = "Measuring";
constexpr const char* vmsTitle = "VMs";
constexpr const char* imagesTitle = "Downloaded Images";
constexpr const char* trashTitle = "In the Trash";
constexpr const char* removeUnused = "Remove Unused\u2026";
constexpr const char* sharingNote
    = "\u201cUp to\u201d: clones and snapshots share unchanged blocks, so they take less space together.";
constexpr const char* noInstallers = "No installers are kept. New VMs download what they need.";
constexpr const char* leftoversTitle = "Leftovers from deleted VMs";
constexpr const char* review = "Review\u2026";

// "Library Disk" without a name.
std::string volumeName(const std::optional<std::string>& name);
// "<available> free of <total>", "<available> free", or none without the free space.
std::optional<std::string> freeText(const VolumeCapacity& volume);
// "VMs 30 GB, Downloads 2 GB, …": the bar for assistive technologies.
std::string segmentsDescription(const std::vector<StorageOverview::Segment>& segments);
// The VMs header's size, "Up to " in front when blocks may be shared.
std::string vmsSize(const StorageOverview& overview);
// "Disk 4 GB of 64 GB · Snapshots 1 GB · Saved State 2 GB".
std::string breakdown(const BundleUsage& usage);
// A part's name in the breakdown and the bars' legend.
std::string partTitle(BundleUsage::Part part);
// The parts the bars of these VMs show, in the bars' order.
std::vector<BundleUsage::Part> legendParts(const std::vector<StorageOverview::Entry>& entries);
// The largest VM total as the usage bars' common scale: at least 1.
int64_t barScale(const StorageOverview& overview);

// One file row of the Downloaded Images and In the Trash sections.
struct FileRow {
    std::string symbol;
    std::string title;
    std::string detail;
    std::string deleteHelp;
    std::string revealTitle;
    bool operator==(const FileRow&) const = default;
};
FileRow imageRow(const DownloadsModel::ImageRow& row);
FileRow partialRow(const PartialDownload& partial);
// The row as it reads at `now`, with how long ago the VM was moved in words ("2 days ago").
FileRow trashRow(const TrashRow& row, Date now);
std::string removeUnusedHelp(const CacheCleanupPlan& plan);
// The note of the Downloaded Images section: with no file rows, noInstallers, followed by what the
// cloud images kept take; with rows, only the cloud images' part, none without cloud images.
std::optional<std::string> imagesNote(bool listsFiles, int64_t cloudImageBytes);
int64_t trashBytes(const std::vector<TrashRow>& rows);
std::string trashNote(bool canListTrash);

}
