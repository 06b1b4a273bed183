#pragma once

#include "Platform/Core/FileIO.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace qm {

// A run's private folder of Unix sockets: "qmp.sock", "vnc.sock", "tpm.sock" and the "tpm" link.
struct QEMURuntimePaths {
    std::filesystem::path directory;

    // A fresh folder name "qlm-" + 8 lower-case hexadecimal characters inside `base`; nothing is
    // created on disk.
    static QEMURuntimePaths in(const std::filesystem::path& base);

    std::string qmpSocketPath() const { return (directory / "qmp.sock").string(); }
    std::string vncSocketPath() const { return (directory / "vnc.sock").string(); }
    std::string tpmSocketPath() const { return (directory / "tpm.sock").string(); }
    std::string tpmStatePath() const { return (directory / "tpm").string(); }

    // Marks the folder as in use for as long as the descriptor it returns stays open anywhere: a
    // lock on the folder itself, which the run keeps and hands to every program it starts, so it
    // holds while the application or any of them lives. Made right after the folder; an invalid
    // descriptor where the file system has no such locks.
    FileDescriptor holdInUse() const;

    // Deletes the run folders in `base` that no run uses any more, which an application killed with
    // its VMs leaves behind: ours, named as `in` names them, unchanged for `settled` (a run that is
    // starting has not locked its folder yet), that nobody holds in use (`holdInUse`) and in which
    // no socket takes a connection (a run of a build without the lock). What can't be told for
    // certain stays. Returns the folders it deleted; never fails.
    static std::vector<std::filesystem::path> sweepStale(
        const std::filesystem::path& base, std::chrono::seconds settled = std::chrono::seconds(120));

    // Each socket path is shorter than 104 bytes, so it can be connected to.
    bool socketPathsFit() const;

    bool operator==(const QEMURuntimePaths&) const = default;
};

// The three disc positions of an engine VM. The command line names each disc's drive "cd" + index
// and its device "cdrom" + index; disc commands over QMP address the device.
enum class QEMUDiscSlot { installer = 0, drivers = 1, unattend = 2 };

namespace QEMUDiscSlots {
    inline constexpr QEMUDiscSlot allCases[]
        = { QEMUDiscSlot::installer, QEMUDiscSlot::drivers, QEMUDiscSlot::unattend };
    inline int index(QEMUDiscSlot slot)
    {
        return static_cast<int>(slot);
    }
    inline std::string driveID(QEMUDiscSlot slot)
    {
        return "cd" + std::to_string(index(slot));
    }
    inline std::string deviceID(QEMUDiscSlot slot)
    {
        return "cdrom" + std::to_string(index(slot));
    }
}

}
