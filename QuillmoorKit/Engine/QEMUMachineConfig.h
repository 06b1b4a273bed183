#pragma once

#include "Platform/Core/Json.h"
#include "QuillmoorKit/Configuration/CPUArch.h"
#include "QuillmoorKit/Configuration/DecodingError.h"
#include "QuillmoorKit/Configuration/GuestOS.h"
#include "QuillmoorKit/Configuration/VMEngine.h"
#include "QuillmoorKit/Configuration/VMSpec.h"
#include "QuillmoorKit/Engine/QEMURuntimePaths.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

enum class QEMUDisplayModel { automatic, virtioGPU, basic };
enum class QEMUNetworkCard { automatic, virtio, e1000e, usbNet };
enum class QEMUAudioMode { off, output, outputAndInput };
enum class QEMUPortTransport { tcp, udp };

std::string_view toString(QEMUDisplayModel value);
std::string_view toString(QEMUNetworkCard value);
std::string_view toString(QEMUAudioMode value);
std::string_view toString(QEMUPortTransport value);
template <> std::optional<QEMUDisplayModel> fromString<QEMUDisplayModel>(std::string_view text);
template <> std::optional<QEMUNetworkCard> fromString<QEMUNetworkCard>(std::string_view text);
template <> std::optional<QEMUAudioMode> fromString<QEMUAudioMode>(std::string_view text);
template <> std::optional<QEMUPortTransport> fromString<QEMUPortTransport>(std::string_view text);

// The card's name in the settings.
std::string_view title(QEMUNetworkCard card);

// The fixed file names inside an engine VM's bundle folder.
namespace QEMUBundleFile {
    inline constexpr std::string_view settings = "QEMU.json";
    inline constexpr std::string_view disk = "Disk.qcow2";
    inline constexpr std::string_view nvram = "NVRAM.fd";
    inline constexpr std::string_view tpm = "TPM";
    inline constexpr std::string_view unattendDisc = "Unattend.iso";
    inline constexpr std::string_view log = "Engine.log";
    inline constexpr std::string_view previousLog = "Engine.previous.log";
}

// An engine VM's own settings document, QEMU.json in its bundle.
struct QEMUMachineConfig {
    static constexpr int64_t currentSchemaVersion = 1;

    // A forward from the host's loopback address into the guest.
    struct PortForward {
        int64_t hostPort = 0;
        int64_t guestPort = 0;
        QEMUPortTransport transport = QEMUPortTransport::tcp;

        bool isValid() const { return hostPort >= 1 && hostPort <= 65535 && guestPort >= 1 && guestPort <= 65535; }
        static PortForward rdp() { return { 3389, 3389, QEMUPortTransport::tcp }; }
        static PortForward ssh() { return { 2222, 22, QEMUPortTransport::tcp }; }
        bool operator==(const PortForward&) const = default;
    };

    int64_t schemaVersion = currentSchemaVersion;
    std::string name;
    GuestOS guest = GuestOS::linux;
    CPUArch arch = CPUArch::arm64;
    int64_t cpuCount = 0;
    int64_t memoryMB = 0;
    std::string macAddress;
    // Disc paths: absolute when they begin with "/", else inside the bundle folder.
    std::optional<std::string> installMedia;
    std::optional<std::string> driversMedia;
    std::optional<std::string> unattendMedia;
    bool wantsTPM = true;
    std::vector<PortForward> portForwards;
    QEMUDisplayModel display = QEMUDisplayModel::automatic;
    QEMUNetworkCard networkCard = QEMUNetworkCard::automatic;
    QEMUAudioMode audio = QEMUAudioMode::output;
    bool guestAgent = true;
    bool guestDriversInstalled = false;
    // Nothing set counts as yes.
    std::optional<bool> bootInstallerFirst;
    // Keys this version does not model, written back unchanged.
    std::map<std::string, Json> unknownKeys;

    bool operator==(const QEMUMachineConfig&) const = default;

    // A new document for a VM: a random address, no discs, the defaults.
    static QEMUMachineConfig forSpec(const VMSpec& spec);

    // Fails with FileError, DecodingError, or VMConfigError (newerSchema) for a document of a
    // newer layout, which this version must not rewrite.
    static QEMUMachineConfig load(const std::filesystem::path& bundle);
    // Writes QEMU.json atomically; refuses to overwrite a document of a newer layout.
    void save(const std::filesystem::path& bundle) const;

    static QEMUMachineConfig fromJson(const Json& json);
    Json toJson() const;
    // The document's text: pretty-printed, keys sorted, forward slashes escaped.
    std::string encoded() const;

    // "52:54:00" and three random bytes, lower-case hexadecimal.
    static std::string randomMACAddress();
    static std::string randomMACAddress(const std::function<uint8_t()>& randomByte);
    // Six groups of exactly two hexadecimal digits (either case) joined by ":".
    static bool isValidMACAddress(std::string_view text);

    // The valid forwards, the first of each transport and host port.
    std::vector<PortForward> effectivePortForwards() const;
    bool effectiveBootInstallerFirst() const;
    QEMUDisplayModel effectiveDisplay() const;
    QEMUNetworkCard effectiveNetworkCard() const;
    const std::optional<std::string>& media(QEMUDiscSlot slot) const;

    // The guest runs with hardware acceleration: the host's architecture, and the host can
    // accelerate (on Linux: /dev/kvm is usable). Otherwise it is emulated.
    bool isAccelerated(CPUArch host, bool hostCanAccelerate) const { return arch == host && hostCanAccelerate; }
    VMEngine engineKind(CPUArch host, bool hostCanAccelerate) const
    {
        return isAccelerated(host, hostCanAccelerate) ? VMEngine::qemuAccelerated : VMEngine::qemuEmulated;
    }
};

}
