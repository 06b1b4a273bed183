#pragma once

#include "Platform/Core/Error.h"
#include "Platform/Virtualization/VirtualMachineConfiguration.h"
#include "QuillmoorKit/Bundles/VMBundle.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <functional>
#include <optional>

namespace qm {

// Turns one VM's package and settings into the machine configuration the virtualization layer
// runs. Creates MachineIdentifier and NVRAM in the package when they are missing.
struct VMConfigurationBuilder {
    // Texts about the extra drives.
    class DriveBuildError : public Error {
    public:
        enum class Kind { problem, missingFile, cannotOpenDevice };
        static DriveBuildError problem(const std::string& name, const std::string& message);
        static DriveBuildError missingFile(const std::string& name);
        static DriveBuildError cannotOpenDevice(const std::string& name, int32_t code);
        Kind kind() const { return m_kind; }

    private:
        DriveBuildError(Kind kind, std::string text)
            : Error(std::move(text))
            , m_kind(kind)
        {
        }
        Kind m_kind;
    };

    class ExtrasError : public Error {
    public:
        enum class Kind { kernelBoot };
        static ExtrasError kernelBoot(std::string message) { return ExtrasError(std::move(message)); }
        Kind kind() const { return Kind::kernelBoot; }

    private:
        explicit ExtrasError(std::string text)
            : Error(std::move(text))
        {
        }
    };

    class BuildError : public Error {
    public:
        enum class Kind { missingPlatformFiles, unsupportedHardwareModel, appleSiliconRequired, runsInEngine };
        explicit BuildError(Kind kind);
        Kind kind() const { return m_kind; }
        bool operator==(const BuildError& other) const { return m_kind == other.m_kind; }

    private:
        Kind m_kind;
    };

    // What the build asks of the host and of other parts of the system.
    struct Environment {
        // The host's feature level (15 on every Linux host).
        int64_t hostMajorVersion;
        bool nestedVirtualizationSupported;
        std::filesystem::path disposableFolder;
        // The Linux tools disc, made when missing; none when it can't be had.
        std::function<std::optional<std::filesystem::path>()> linuxToolsDiscImageURL;
        // Whether the package's VM runs in the engine rather than in this layer.
        std::function<bool(const VMConfig&)> runsInEngine;

        static Environment current();
    };

    VMBundle bundle;
    VMConfig config;
    std::optional<SerialPortAttachment> serialAttachment;
    Environment environment = Environment::current();

    // Fails with BuildError, ExtrasError, DriveBuildError, VirtualizationError or FileError.
    VirtualMachineConfiguration build() const;

    // The devices of the extra drives, in list order.
    std::vector<StorageDeviceConfiguration> driveDevices() const;
    StorageAttachment driveAttachment(const DriveConfig& drive) const;
    static BlockDeviceAttachment openBlockDevice(std::shared_ptr<FileDescriptor> descriptor, bool readOnly);
    // Opens a whole disk of the host; refuses one that is in use (EBUSY) and anything that isn't
    // a block device.
    static std::shared_ptr<FileDescriptor> openWholeDisk(const std::string& path, bool readOnly);

private:
    void applyGenericPlatform(VirtualMachineConfiguration& configuration) const;
    StorageDeviceConfiguration bootDiskDevice() const;
    std::vector<StorageDeviceConfiguration> extraDiscDevices() const;
    void applyNetworkCardsAndLinuxTools(VirtualMachineConfiguration& configuration) const;
    void applyKernelBoot(VirtualMachineConfiguration& configuration) const;
    void applyBootDiskPolicy(VirtualMachineConfiguration& configuration) const;
};

// The Linux agent's socket honours a restored device layout.
bool wantsLinuxAgentSocket(const VMConfig& config);
// The folders of a share: existing directories only, each under a name no other folder has.
DirectorySharingDeviceConfiguration makeMultipleDirectoryShare(
    const std::string& tag, const std::vector<SharedFolder>& folders);

}
