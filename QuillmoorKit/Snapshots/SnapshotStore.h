#pragma once

#include "QuillmoorKit/Bundles/BundleStaging.h"
#include "QuillmoorKit/Bundles/FileCloner.h"
#include "QuillmoorKit/Bundles/VMBundle.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Snapshots/SnapshotError.h"
#include "QuillmoorKit/Snapshots/SnapshotTimeline.h"
#include "QuillmoorKit/Snapshots/VMSnapshot.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace qm {

// Every operation on the snapshots of one bundle. Synchronous, lock-free: callers run at most one
// operation per bundle at a time, and never restore into a running VM.
struct SnapshotStore {
    VMBundle bundle;
    FileCloner cloner;

    struct Head {
        std::optional<UUID> parentID;
    };

    // The bundle files a snapshot keeps, in the order they are handled. "TPM" is a folder.
    static constexpr std::array<VMBundle::File, 13> snapshotFiles { VMBundle::File::config, VMBundle::File::disk,
        VMBundle::File::auxiliaryStorage, VMBundle::File::hardwareModel, VMBundle::File::machineIdentifier,
        VMBundle::File::nvram, VMBundle::File::savedState, VMBundle::File::savedStateInfo, VMBundle::File::thumbnail,
        VMBundle::File::qemuConfig, VMBundle::File::qemuDisk, VMBundle::File::uefiVariables, VMBundle::File::tpm };

    // Newest first; folders that aren't readable snapshots are left out. Never throws.
    std::vector<VMSnapshot> list() const;
    std::optional<VMSnapshot> find(const UUID& id) const;
    std::optional<UUID> readHead() const;
    void writeHead(const std::optional<UUID>& id) const;
    void ensureFolder() const;
    std::vector<SnapshotTimelineRow> timeline() const;
    // SnapshotError notFound / damaged.
    VMConfig readConfig(const UUID& id) const;

    std::pair<VMSnapshot, CloneMethod> take(const std::string& name, bool isAutomatic, Date createdAt) const;
    // What `take` and `makeVM` copy, as FileCloner::copyBytes measures it.
    int64_t takeBytes() const;
    int64_t makeVMBytes(const UUID& id) const;
    void rename(const UUID& id, const std::string& name) const;
    void remove(const UUID& id) const;
    // Deletes the automatic snapshots beyond the newest `keep`; never throws.
    void pruneAutomatic(int64_t keep) const;
    std::vector<VMSnapshot> pruneCandidates(int64_t keep) const;
    bool canClone() const;
    int64_t allocatedSize(const UUID& id) const;
    std::filesystem::path folderURL(const UUID& id) const;
    CloneMethod cloneEntry(const std::filesystem::path& source, const std::filesystem::path& destination) const;

    // Turns the bundle back to the snapshot's state; the swap is FileCloner::swapItems outside tests.
    void restore(const UUID& id, const BundleStaging::SwapOperation& swap = FileCloner::swapItems) const;
    // A separate new VM from a snapshot, at `destination`.
    std::pair<VMBundle, CloneMethod> makeVM(
        const UUID& id, const std::string& name, const std::filesystem::path& destination) const;
    // The snapshot's settings, keeping the present VM's identity and organisation.
    static VMConfig restoredConfig(const VMConfig& snapshot, const VMConfig& present);

private:
    std::optional<VMConfig> presentConfig() const;
    // The package's files that `take` copies.
    std::vector<VMBundle::File> takenFiles() const;
    // The snapshot's files a new VM leaves out: it gets settings, an identity and no saved state of its own.
    static bool leftOutOfNewVMs(VMBundle::File file);
    void writeRecord(const VMSnapshot& snapshot, const std::filesystem::path& folder) const;
};

}
