#pragma once

#include <filesystem>
#include <string>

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
