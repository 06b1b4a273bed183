#pragma once

#include "Platform/Core/Json.h"
#include "QuillmoorKit/Bundles/BundleStaging.h"
#include "QuillmoorKit/Bundles/SavedStateInfo.h"
#include "QuillmoorKit/Bundles/SparseFile.h"
#include "QuillmoorKit/Bundles/VMBundleError.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace qm {

struct VMConfig;

// One VM's package folder and the names of what it holds. Every part of the system that works on
// a VM's files asks this type for their paths.
class VMBundle {
public:
    enum class File {
        config,
        disk,
        auxiliaryStorage,
        hardwareModel,
        machineIdentifier,
        nvram,
        savedState,
        savedStateInfo,
        thumbnail,
        snapshots,
        qemuConfig,
        qemuDisk,
        uefiVariables,
        tpm,
        unattendDisc,
        engineLog,
    };
    static constexpr std::array<File, 16> allFiles { File::config, File::disk, File::auxiliaryStorage,
        File::hardwareModel, File::machineIdentifier, File::nvram, File::savedState, File::savedStateInfo,
        File::thumbnail, File::snapshots, File::qemuConfig, File::qemuDisk, File::uefiVariables, File::tpm,
        File::unattendDisc, File::engineLog };

    static constexpr std::string_view fileExtension = "quillmoor";
    static constexpr int64_t bytesPerGB = 1'000'000'000;
    static constexpr std::string_view typeIdentifier = "app.tarnwell.quillmoor.vm";

    // The name in the package ("Config.json").
    static std::string_view fileName(File file);
    // Exact, case-sensitive match of the name.
    static std::optional<File> file(std::string_view name);
    // `snapshots` and `tpm` are folders; everything else is a file.
    static bool isFolder(File file);

    // The path is made absolute and standardized ("." and ".." resolved lexically, no trailing
    // slash); symbolic links are kept.
    explicit VMBundle(const std::filesystem::path& url);

    // Copies share the path: a library holds its packages' paths in the scan cache, the items
    // and the runners. A moved-from bundle keeps its path too.
    VMBundle(const VMBundle&) = default;
    VMBundle& operator=(const VMBundle&) = default;

    const std::filesystem::path& url() const { return *m_url; }
    std::string id() const { return m_url->string(); }
    bool operator==(const VMBundle& other) const { return m_url == other.m_url || *m_url == *other.m_url; }

    std::filesystem::path fileURL(File file) const { return *m_url / fileName(file); }
    std::filesystem::path config() const { return fileURL(File::config); }
    std::filesystem::path disk() const { return fileURL(File::disk); }
    std::filesystem::path auxiliaryStorage() const { return fileURL(File::auxiliaryStorage); }
    std::filesystem::path hardwareModel() const { return fileURL(File::hardwareModel); }
    std::filesystem::path machineIdentifier() const { return fileURL(File::machineIdentifier); }
    std::filesystem::path nvram() const { return fileURL(File::nvram); }
    std::filesystem::path savedState() const { return fileURL(File::savedState); }
    std::filesystem::path savedStateInfo() const { return fileURL(File::savedStateInfo); }
    std::filesystem::path thumbnail() const { return fileURL(File::thumbnail); }
    std::filesystem::path snapshots() const { return fileURL(File::snapshots); }

    // The path standardized as a bundle's is.
    static std::filesystem::path standardized(const std::filesystem::path& path);
    // The same as text, as `url().native()` holds it; a path that is standard already is not
    // taken apart into components.
    static std::string standardizedText(const std::filesystem::path& path);
    // Whether the extension, in any letter case, is "quillmoor".
    static bool hasBundleExtension(const std::filesystem::path& url);
    // The same of a path or a name given as text, which needs no path made of it.
    static bool hasBundleExtensionText(std::string_view text);
    // Whether nothing is at `path` on a volume that is there: a package on a volume that isn't
    // mounted now (its folder missing, or the empty folder left where it is mounted) comes back
    // with the volume.
    static bool goneForGood(const std::filesystem::path& path);
    // The same for a package read before on the volume mounted at `volume` (see `volumeOf`): gone
    // also when that volume is mounted now and the package isn't on it, deleted with its folder.
    static bool goneForGood(const std::filesystem::path& path, const std::optional<std::filesystem::path>& volume);
    // Where the volume holding `path`, which is there, is mounted, symbolic links resolved; none
    // when that can't be told.
    static std::optional<std::filesystem::path> volumeOf(const std::filesystem::path& path);

    // Config.json decoded; VMConfigError "Config.json is missing" when it can't be read.
    VMConfig readConfig() const;
    // The same, writing the document back when the configuration model asks for it; a failed
    // write-back is ignored.
    VMConfig loadConfig() const;
    // The same, for a Config.json the caller has just looked at with stat (`looked`), by `name`
    // from the folder descriptor `folder` (a whole path from AT_FDCWD).
    VMConfig loadConfig(const struct stat& looked, int folder, const std::string& name) const;

    // Makes a new package with its settings, disk and snapshots folder; removes it again when a
    // step fails. Refuses an existing item with VMBundleError.alreadyExists.
    static VMBundle create(const VMConfig& config, const std::filesystem::path& url);
    // An empty sparse raw disk of sizeGB × 10^9 bytes. Never replaces an existing item
    // (VMBundleError.alreadyExists).
    static void createDiskImage(const std::filesystem::path& url, int64_t sizeGB);
    // Extends Disk.img; VMBundleError.cannotShrinkDisk for a smaller size.
    void growDisk(int64_t gb) const;

    std::optional<int64_t> fileSize(File file) const;
    std::optional<int64_t> diskSize() const { return fileSize(File::disk); }
    std::optional<int64_t> savedStateSize() const { return fileSize(File::savedState); }
    // Bytes Disk.img occupies on its volume.
    std::optional<int64_t> diskAllocatedSize() const;
    // Bytes all regular files in the package occupy; 0 when it can't be walked.
    int64_t allocatedSize() const;
    // Bytes in the data regions of the regular files below a folder.
    static int64_t dataSize(const std::filesystem::path& folder);

    bool hasSavedState() const;
    // None when missing or unreadable.
    std::optional<SavedStateInfo> readSavedStateInfo() const;
    void writeSavedStateInfo(const SavedStateInfo& info) const;
    // Removes the saved state, then its record; the first failure is thrown.
    void discardSavedState() const;

    // Encodes with the document encoder and replaces the file atomically.
    void writeDocument(const Json& document, File file) const;
    // Refuses (VMConfigError.newerSchema) to replace a document a newer version wrote.
    void writeConfig(const VMConfig& config) const;

    // Renames an item without replacing anything; FileClonerError "move" on failure.
    using MoveOperation = std::function<void(const std::filesystem::path&, const std::filesystem::path&)>;

    // Moves a package into another folder, across volumes by a staged copy. Fails with
    // VMMoveError, FileClonerError or FileError. `moveItem` does the renames after the copy.
    static VMBundle move(const VMBundle& bundle, const std::filesystem::path& destination,
        const CopyProgress& progress = {}, const MoveOperation& moveItem = BundleStaging::move);
    // Where a move puts the package, named before it starts so that a record of the move can say
    // what it made: the target, and the staging folder a copy to another volume is made in.
    struct MovePlan {
        std::filesystem::path target;
        std::filesystem::path staging;
        bool operator==(const MovePlan&) const = default;
    };
    // None when the package lies in that folder already; VMMoveError insideItself.
    static std::optional<MovePlan> planMove(const VMBundle& bundle, const std::filesystem::path& destination);
    // The move of a plan. `beforeCommit` is told the staging folder once the copy in it is whole,
    // before it takes the target's name.
    static VMBundle move(const VMBundle& bundle, const MovePlan& plan, const CopyProgress& progress,
        const MoveOperation& moveItem, const std::function<void(const std::filesystem::path&)>& beforeCommit);

private:
    std::shared_ptr<const std::filesystem::path> m_url;
};

}

template <> struct std::hash<qm::VMBundle> {
    size_t operator()(const qm::VMBundle& bundle) const noexcept
    {
        return std::hash<std::string>()(bundle.url().string());
    }
};
