#pragma once

#include "Platform/Core/FileIO.h"
#include "Platform/Core/UUID.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qm {

// A generic machine's identity: our own versioned bytes ("QMID" 01 + 16 UUID bytes), so a file
// of any other shape is refused and replaced.
class GenericMachineIdentifier {
public:
    static GenericMachineIdentifier make();
    // None for bytes that aren't an identifier's data representation.
    static std::optional<GenericMachineIdentifier> fromData(std::string_view data);
    std::string dataRepresentation() const;
    const UUID& uuid() const { return m_uuid; }
    bool operator==(const GenericMachineIdentifier&) const = default;

private:
    explicit GenericMachineIdentifier(UUID uuid)
        : m_uuid(uuid)
    {
    }
    UUID m_uuid;
};

struct GenericPlatformConfiguration {
    GenericMachineIdentifier machineIdentifier = GenericMachineIdentifier::make();
    bool nestedVirtualizationEnabled = false;

    // Whether the host's KVM module allows guests to run guests of their own.
    static bool isNestedVirtualizationSupported();
    // The same from the module parameter's text ("Y", "1", ...).
    static bool nestedParameterAllows(std::string_view text);
};

// The UEFI variable store of a machine: a file in the VM's package.
struct EFIVariableStore {
    std::filesystem::path path;
    // Creates the store file; never replaces an existing one. Fails with VirtualizationError.
    static EFIVariableStore create(const std::filesystem::path& path);
};

struct EFIBootLoader {
    EFIVariableStore variableStore;
};

struct LinuxBootLoader {
    std::filesystem::path kernel;
    std::optional<std::filesystem::path> initialRamdisk;
    std::string commandLine;
};

using BootLoader = std::variant<EFIBootLoader, LinuxBootLoader>;

enum class DiskImageCaching { automatic, cached, uncached };
enum class DiskSynchronization { full, none };

// A disk image file. Made through `make`, which refuses a missing file as the framework does.
struct DiskImageAttachment {
    std::filesystem::path url;
    bool readOnly = false;
    DiskImageCaching caching = DiskImageCaching::automatic;
    DiskSynchronization synchronization = DiskSynchronization::full;

    static DiskImageAttachment make(const std::filesystem::path& url, bool readOnly,
        DiskImageCaching caching = DiskImageCaching::automatic,
        DiskSynchronization synchronization = DiskSynchronization::full);
};

// A whole disk of the host, handed over as an open descriptor that lives as long as the
// configuration and the machine made from it.
struct BlockDeviceAttachment {
    std::shared_ptr<FileDescriptor> descriptor;
    bool readOnly = false;
    DiskSynchronization synchronization = DiskSynchronization::full;
};

struct NetworkBlockDeviceAttachment {
    std::string url;
    double timeout = 15;
    bool forcedReadOnly = false;

    // Refuses anything but an nbd address ("nbd://", "nbds://", "nbd+unix://", ...).
    static NetworkBlockDeviceAttachment make(const std::string& url, double timeout, bool forcedReadOnly);
};

using StorageAttachment = std::variant<DiskImageAttachment, BlockDeviceAttachment, NetworkBlockDeviceAttachment>;

enum class StorageDeviceKind { virtioBlock, usbMassStorage, nvme };

struct StorageDeviceConfiguration {
    StorageDeviceKind kind = StorageDeviceKind::virtioBlock;
    StorageAttachment attachment;
    // USB mass-storage devices only: how runtime attach and detach find the device.
    std::optional<UUID> uuid;
    // Virtio block devices only.
    std::string blockDeviceIdentifier;

    const DiskImageAttachment* diskImage() const { return std::get_if<DiskImageAttachment>(&attachment); }
};

enum class NetworkAttachment { none, nat };

struct NetworkDeviceConfiguration {
    // Six bytes; the layer chooses a locally administered address when absent.
    std::optional<std::array<uint8_t, 6>> macAddress;
    NetworkAttachment attachment = NetworkAttachment::nat;
};

struct GraphicsDisplayConfiguration {
    int64_t widthPixels = 0;
    int64_t heightPixels = 0;
};

struct SoundDeviceConfiguration {
    bool output = false;
    bool input = false;
};

struct SharedDirectory {
    std::filesystem::path url;
    bool readOnly = false;
};

struct DirectorySharingDeviceConfiguration {
    std::string tag;
    // Each folder under its name in the share.
    std::map<std::string, SharedDirectory> directories;
};

struct ConsolePortConfiguration {
    std::string name;
    bool sharesClipboard = false;
};

struct ConsoleDeviceConfiguration {
    std::vector<ConsolePortConfiguration> ports;
    // The port name the guest's SPICE agent looks for.
    static constexpr const char* spiceAgentPortName = "com.redhat.spice.0";
};

// Where a serial port's bytes go: descriptors the caller owns for the life of the run.
struct SerialPortAttachment {
    int readDescriptor = -1;
    int writeDescriptor = -1;
    bool operator==(const SerialPortAttachment&) const = default;
};

struct SerialPortConfiguration {
    SerialPortAttachment attachment;
};

struct USBControllerConfiguration {
    // XHCI is the one kind offered.
};

// Everything a machine will have. Fill it in, then `validate`.
struct VirtualMachineConfiguration {
    int64_t cpuCount = 1;
    uint64_t memorySize = 0;
    std::optional<GenericPlatformConfiguration> platform;
    std::optional<BootLoader> bootLoader;
    std::vector<StorageDeviceConfiguration> storageDevices;
    std::vector<NetworkDeviceConfiguration> networkDevices;
    std::vector<GraphicsDisplayConfiguration> graphicsDevices;
    int keyboards = 0;
    int pointingDevices = 0;
    std::vector<SoundDeviceConfiguration> audioDevices;
    int entropyDevices = 0;
    int memoryBalloonDevices = 0;
    std::vector<DirectorySharingDeviceConfiguration> directorySharingDevices;
    std::vector<ConsoleDeviceConfiguration> consoleDevices;
    int socketDevices = 0;
    std::vector<SerialPortConfiguration> serialPorts;
    // Console ports that carry no data: the guest opening one is the sign it gives the host
    // (VirtualMachineDelegate::guestOpenedSignalPort).
    std::vector<std::string> signalPorts;
    std::vector<USBControllerConfiguration> usbControllers;

    static constexpr int64_t minimumAllowedCPUCount = 1;
    // The host's online processors (and never more than KVM's usual vCPU limit).
    static int64_t maximumAllowedCPUCount();
    // 128 MiB: below that no supported guest firmware comes up.
    static constexpr uint64_t minimumAllowedMemorySize = 128ull << 20;
    // The host's installed memory, rounded down to whole MiB.
    static uint64_t maximumAllowedMemorySize();

    // Fails with VirtualizationError (framework domain, invalidVirtualMachineConfiguration) on the
    // first rule broken: a boot loader and a platform, CPU and memory in range, memory a whole
    // number of MiB, the kernel files present, at most one USB controller.
    void validate() const;
};

}
