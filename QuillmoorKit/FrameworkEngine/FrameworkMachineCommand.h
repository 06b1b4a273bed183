#pragma once

#include "Platform/Virtualization/VirtualMachineConfiguration.h"
#include "QuillmoorKit/Engine/QEMULaunchPlan.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// The private folder of one run of a framework machine: its sockets and its log.
struct FrameworkRunFolder {
    std::filesystem::path directory;

    std::string qmpSocket() const { return (directory / "qmp.sock").string(); }
    std::string vncSocket() const { return (directory / "vnc.sock").string(); }
    std::string agentSocket() const { return (directory / "agent.sock").string(); }
    std::string serialSocket(size_t index) const
    {
        return (directory / ("serial" + std::to_string(index) + ".sock")).string();
    }
    std::string consoleSocket(size_t device, size_t port) const
    {
        return (directory / ("console" + std::to_string(device) + "-" + std::to_string(port) + ".sock")).string();
    }
    std::string shareSocket(size_t index) const
    {
        return (directory / ("fs" + std::to_string(index) + ".sock")).string();
    }
    // What a share's virtiofsd serves: a folder per shared folder, each a bind mount of it that
    // only the daemon's own mount namespace holds.
    std::filesystem::path shareRoot(size_t index) const { return directory / ("fs" + std::to_string(index)); }
    std::filesystem::path log() const { return directory / "machine.log"; }
    // What the guest wrote to a signal port, kept only for a look at the run.
    std::string signalFile(size_t index) const
    {
        return (directory / ("signal" + std::to_string(index) + ".log")).string();
    }
    // The emulator's id of a signal port, which its open and close events name.
    static std::string signalPortID(size_t index) { return "signal" + std::to_string(index); }
};

// How this host runs framework machines.
struct FrameworkMachineHost {
    // "x86_64" or "arm64".
    std::string architecture = "x86_64";
    std::filesystem::path emulator = "/usr/bin/qemu-system-x86_64";
    // UEFI code; the variable store is the machine's own.
    std::filesystem::path firmwareCode = "/usr/share/OVMF/OVMF_CODE_4M.fd";
    // What a new (blank) variable store starts from.
    std::filesystem::path firmwareVariables = "/usr/share/OVMF/OVMF_VARS_4M.fd";
    std::filesystem::path virtiofsd = "/usr/lib/qemu/virtiofsd";
    // What puts a share's folders under its root in a mount namespace of the daemon's own.
    std::filesystem::path unshare = "/usr/bin/unshare";
    std::filesystem::path shell = "/bin/sh";
    std::filesystem::path mount = "/bin/mount";
    // "kvm" or "tcg".
    std::string accelerator = "tcg";
    // /dev/vhost-vsock can be used, so the socket device is a real vsock device.
    bool vhostVsock = false;
    // The emulator's sound back end: "pa" where it can reach the desktop's sound server, else
    // "none" (the guest has its sound card and nothing is heard).
    std::string audioBackend = "none";
};

// The command lines of a framework machine's run: the emulator, and a virtiofsd per shared-folder device.
struct FrameworkMachineCommand {
    // The guest side of the agent's channel when there is no vsock: a virtio console port by this name.
    static constexpr const char* agentPortName = "app.tarnwell.quillmoor.agent";
    static constexpr uint32_t agentPort = 18499;

    // One virtio file-system device, served by its own virtiofsd under its tag: the guest finds
    // each folder under its name.
    struct Share {
        struct Folder {
            std::string name;
            std::filesystem::path path;
            bool readOnly = false;
            bool operator==(const Folder&) const = default;
        };
        std::string tag;
        std::vector<Folder> folders;
    };

    const VirtualMachineConfiguration& configuration;
    FrameworkRunFolder run;
    FrameworkMachineHost host;
    // A host port on 127.0.0.1 forwarded to the first NAT device's guest port 22.
    std::optional<uint16_t> sshForwardPort;
    // The guest's vsock address, when the socket device is a real vsock device.
    std::optional<uint32_t> guestCID;

    // The shares in device order, each with the folders that are there now (a folder that is gone
    // is left out; the others keep their names). Fails with VirtualizationError for a folder name
    // that can't be one entry of a folder.
    static std::vector<Share> shares(const VirtualMachineConfiguration& configuration);

    // Starts with the processors stopped (-S) so that links can be set before the guest runs.
    QEMULaunchPlan systemPlan() const;
    // Runs virtiofsd on the share's root after binding each folder there, read-only ones read-only.
    // The root must have been made with `makeShareRoot` first.
    QEMULaunchPlan sharePlan(size_t index) const;
    // `folder`'s own path where the share daemon's tmpfs over /var would hide it, else empty.
    static std::string hiddenByVar(const std::filesystem::path& folder);
    // Makes the share's root and an empty folder for each of its folders to be bound onto.
    void makeShareRoot(size_t index) const;

    // The storage devices that are whole host disks, in storage order. They are handed to the
    // emulator as descriptors over QMP before the guest runs, each on a PCIe port of its own.
    static std::vector<size_t> hostDisks(const VirtualMachineConfiguration& configuration);
    static std::string hostDiskPortID(size_t index) { return "hostport" + std::to_string(index); }
    static std::string hostDiskNodeID(size_t index) { return "hostdisk" + std::to_string(index); }

    static std::string networkID(size_t index) { return "net" + std::to_string(index); }
    static std::string usbDeviceID(const UUID& uuid);
    static std::string usbDriveID(const UUID& uuid);
    // QEMU's cache options for a disk image's caching and synchronization modes.
    static std::string cacheOptions(DiskImageCaching caching, DiskSynchronization synchronization);
    // "52:54:00:12:34:56" form.
    static std::string macText(const std::array<uint8_t, 6>& bytes);
    // A locally administered address from the machine's identity, stable across runs.
    static std::array<uint8_t, 6> defaultMAC(const VirtualMachineConfiguration& configuration, size_t index);
    // The drive option of a storage attachment, for -drive or blockdev-add.
    static std::string driveOptions(const StorageDeviceConfiguration& device, const std::string& id);
};

}
