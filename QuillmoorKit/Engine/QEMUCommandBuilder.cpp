#include "QuillmoorKit/Engine/QEMUCommandBuilder.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Core/Json.h"
#include "Platform/Host/KVMProbe.h"
#include "Platform/Text/UnicodeText.h"
#include "QuillmoorKit/Engine/UnixSocketConnection.h"

#include <cstdlib>

namespace qm {

static bool soundServerAnswers()
{
    std::string path;
    if (const char* server = std::getenv("PULSE_SERVER"); server && std::string_view(server).starts_with("unix:"))
        path = server + 5;
    else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        path = std::string(runtime) + "/pulse/native";
    if (path.empty())
        return false;
    try {
        UnixSocketConnection::connect(path);
        return true;
    } catch (const UnixSocketError&) {
        return false;
    }
}

QEMUHostProfile QEMUHostProfile::detect()
{
    // A /dev/kvm that answers is not enough: the probe sees whether guests really run on it.
    return { KVMProbe::kvmUsable() ? "kvm" : "", soundServerAnswers() ? "pa" : "none" };
}

QEMUCommandBuilder::QEMUCommandBuilder(QEMUMachineConfig config, std::filesystem::path bundle,
    std::filesystem::path engineRoot, QEMURuntimePaths runtime, CPUArch host, bool useTPM, QEMUHostProfile profile)
    : config(std::move(config))
    , bundle(std::move(bundle))
    , engineRoot(std::move(engineRoot))
    , runtime(std::move(runtime))
    , host(host)
    , useTPM(useTPM)
    , profile(std::move(profile))
{
    std::error_code ignored;
    x86SecureBoot = std::filesystem::exists(this->engineRoot / "share/qemu/edk2-x86_64-secure-code.fd", ignored);
}

bool QEMUCommandBuilder::isAccelerated() const
{
    return config.isAccelerated(host, !profile.hardwareAccelerator.empty());
}

std::string QEMUCommandBuilder::escapeOptionValue(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == ',')
            out += ',';
    }
    return out;
}

std::string QEMUCommandBuilder::resolveMediaPath(const std::string& path) const
{
    return path.starts_with("/") ? path : (bundle / path).string();
}

QEMULaunchPlan QEMUCommandBuilder::systemPlan() const
{
    bool x86 = config.arch == CPUArch::x86_64;
    bool windows = config.guest == GuestOS::windows;
    bool secure = x86 && x86SecureBoot;
    std::string share = (engineRoot / "share/qemu").string() + "/";
    std::vector<std::string> a;
    auto add = [&a](std::initializer_list<std::string> items) { a.insert(a.end(), items); };

    add({ "-name", escapeOptionValue(config.name) });
    add({ "-nodefaults", "-no-user-config" });
    add({ "-machine", x86 ? (secure ? "q35,smm=on" : "q35") : "virt,gic-version=max" });
    if (isAccelerated())
        add({ "-accel", profile.hardwareAccelerator, "-cpu", "host" });
    else
        add({ "-accel", "tcg,thread=multi,tb-size=512", "-cpu", "max" });
    add({ "-smp", std::to_string(std::max<int64_t>(config.cpuCount, 1)), "-m",
        std::to_string(std::max<int64_t>(config.memoryMB, 512)) });
    if (secure)
        add({ "-global", "driver=cfi.pflash01,property=secure,value=on" });
    std::string code
        = share + (x86 ? (secure ? "edk2-x86_64-secure-code.fd" : "edk2-x86_64-code.fd") : "edk2-aarch64-code.fd");
    add({ "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + escapeOptionValue(code) });
    add({ "-drive",
        "if=pflash,format=raw,unit=1,file=" + escapeOptionValue((bundle / QEMUBundleFile::nvram).string()) });

    bool virtioDisplay = config.effectiveDisplay() == QEMUDisplayModel::virtioGPU;
    add({ "-device",
        virtioDisplay ? (x86 ? "virtio-vga,id=video0" : "virtio-gpu-pci,id=video0")
                      : (x86 ? "VGA,vgamem_mb=64,id=video0" : "ramfb") });
    add({ "-device", "qemu-xhci,id=usb", "-device", "usb-kbd,bus=usb.0", "-device", "usb-tablet,bus=usb.0" });

    bool installerFirst = config.effectiveBootInstallerFirst();
    int diskBoot = installerFirst ? 1 : 0;
    int installerBoot = installerFirst ? 0 : 1;
    // Every image gets its format, so QEMU never guesses one from bytes a guest or an archive wrote.
    // The disk goes as JSON, the only form in which QEMU can be told to open no backing file
    // (start refuses a disk whose header names one; this holds even if that check is ever missed).
    std::string disk = (bundle / QEMUBundleFile::disk).string();
    if (UnicodeText::isValidUTF8(disk)) {
        Json node { { "driver", "qcow2" }, { "node-name", "disk0" }, { "backing", nullptr }, { "discard", "unmap" },
            { "detect-zeroes", "unmap" },
            { "file", { { "driver", "file" }, { "filename", disk }, { "discard", "unmap" } } } };
        add({ "-blockdev", node.dump() });
    } else {
        add({ "-drive",
            "if=none,id=disk0,format=qcow2,discard=unmap,detect-zeroes=unmap,file=" + escapeOptionValue(disk) });
    }
    std::string diskDevice = !windows ? "virtio-blk-pci,drive=disk0,id=disk0dev,bootindex="
        : x86                         ? "ide-hd,drive=disk0,bus=ide.0,id=disk0dev,bootindex="
                                      : "nvme,drive=disk0,serial=QLM0,id=disk0dev,bootindex=";
    add({ "-device", diskDevice + std::to_string(diskBoot) });
    for (QEMUDiscSlot slot : QEMUDiscSlots::allCases) {
        const auto& path = config.media(slot);
        if (!path)
            continue;
        int n = QEMUDiscSlots::index(slot);
        std::string drive = QEMUDiscSlots::driveID(slot);
        std::string device = QEMUDiscSlots::deviceID(slot);
        std::string boot = slot == QEMUDiscSlot::installer ? ",bootindex=" + std::to_string(installerBoot) : "";
        add({ "-drive",
            "if=none,id=" + drive
                + ",media=cdrom,readonly=on,format=raw,file=" + escapeOptionValue(resolveMediaPath(*path)) });
        if (x86) {
            add({ "-device", "ide-cd,drive=" + drive + ",bus=ide." + std::to_string(n + 1) + ",id=" + device + boot });
        } else {
            add({ "-device", "usb-bot,id=" + drive + "bus,bus=usb.0" });
            add({ "-device", "scsi-cd,drive=" + drive + ",bus=" + drive + "bus.0,id=" + device + boot });
        }
    }

    // Forwards listen on the host's loopback address only.
    std::string network = "user,id=net0";
    for (const auto& forward : config.effectivePortForwards())
        network += ",hostfwd=" + std::string(toString(forward.transport))
            + ":127.0.0.1:" + std::to_string(forward.hostPort) + "-:" + std::to_string(forward.guestPort);
    std::string card;
    switch (config.effectiveNetworkCard()) {
    case QEMUNetworkCard::e1000e:
        card = "e1000e,netdev=net0";
        break;
    case QEMUNetworkCard::usbNet:
        card = "usb-net,netdev=net0,bus=usb.0";
        break;
    default:
        card = "virtio-net-pci,netdev=net0";
        break;
    }
    if (QEMUMachineConfig::isValidMACAddress(config.macAddress))
        card += ",mac=" + config.macAddress;
    add({ "-netdev", network, "-device", card });

    if (config.guestAgent)
        add({ "-device", "virtio-serial-pci,id=vser0", "-chardev",
            "qemu-vdagent,id=vdagent,name=vdagent,clipboard=on,mouse=off", "-device",
            "virtserialport,bus=vser0.0,chardev=vdagent,name=com.redhat.spice.0" });
    if (config.audio != QEMUAudioMode::off)
        add({ "-audiodev", profile.audioDriver + ",id=audio0", "-device", "intel-hda,id=sound0", "-device",
            std::string(config.audio == QEMUAudioMode::output ? "hda-output" : "hda-duplex")
                + ",bus=sound0.0,audiodev=audio0" });
    if (!windows)
        add({ "-device", "virtio-rng-pci" });
    add({ "-rtc", windows ? "base=localtime" : "base=utc" });
    if (useTPM)
        add({ "-chardev", "socket,id=chrtpm,path=" + escapeOptionValue(runtime.tpmSocketPath()), "-tpmdev",
            "emulator,id=tpm0,chardev=chrtpm", "-device", x86 ? "tpm-tis,tpmdev=tpm0" : "tpm-tis-device,tpmdev=tpm0" });
    // Kernels built without USB (cloud kernels) drive a virtio keyboard and tablet, which take the
    // input from USB once their driver starts and give it back when the guest resets them. Windows
    // has no driver of its own for them and has USB at every stage. Last, so no slot moves.
    if (!windows)
        add({ "-device", "virtio-keyboard-pci", "-device", "virtio-tablet-pci" });
    add({ "-boot", "menu=off" });
    // The display's keys carry scancodes and unshifted keysyms; the emulator's lock-key sync would
    // read Shift with a lower-case keysym as Caps Lock out of step and toggle it.
    add({ "-display", "none", "-vnc", "unix:" + escapeOptionValue(runtime.vncSocketPath()) + ",lock-key-sync=off" });
    add({ "-qmp", "unix:" + escapeOptionValue(runtime.qmpSocketPath()) + ",server=on,wait=off" });
    add({ "-S" });
    return { engineRoot / (x86 ? "bin/qemu-system-x86_64" : "bin/qemu-system-aarch64"), std::move(a) };
}

QEMULaunchPlan QEMUCommandBuilder::tpmPlan() const
{
    return { engineRoot / "bin/swtpm",
        { "socket", "--tpm2", "--tpmstate", "dir=" + runtime.tpmStatePath(), "--ctrl",
            "type=unixio,path=" + runtime.tpmSocketPath(), "--terminate" } };
}

// Bytes rather than "G", which the disk tool reads as 2^30: a disk of N GB is N x 10^9 bytes in
// both engines.
static std::string diskSize(int64_t sizeGB)
{
    return std::to_string(std::max<int64_t>(sizeGB, 1) * 1000000000);
}

QEMULaunchPlan QEMUCommandBuilder::diskCreatePlan(
    const std::filesystem::path& engineRoot, const std::filesystem::path& disk, int64_t sizeGB)
{
    return { engineRoot / "bin/qemu-img",
        { "create", "-q", "-f", "qcow2", "-o", "lazy_refcounts=on", disk.string(), diskSize(sizeGB) } };
}

QEMULaunchPlan QEMUCommandBuilder::diskResizePlan(
    const std::filesystem::path& engineRoot, const std::filesystem::path& disk, int64_t sizeGB)
{
    return { engineRoot / "bin/qemu-img", { "resize", "-q", "-f", "qcow2", disk.string(), diskSize(sizeGB) } };
}

}
