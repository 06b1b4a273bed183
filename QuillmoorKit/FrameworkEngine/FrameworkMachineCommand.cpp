#include "QuillmoorKit/FrameworkEngine/FrameworkMachineCommand.h"

#include "Platform/Text/Text.h"
#include "Platform/Virtualization/VirtualizationError.h"
#include "QuillmoorKit/Engine/QEMUCommandBuilder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace qm {

namespace {

    std::string escaped(const std::string& text)
    {
        return QEMUCommandBuilder::escapeOptionValue(text);
    }

    // virtiofsd splits `-o` on commas and takes a backslash as the escape (libfuse's rule, not
    // QEMU's doubled comma), so a folder's name can never add options of its own.
    std::string fuseOptionValue(const std::string& text)
    {
        std::string result;
        for (char c : text) {
            if (c == ',' || c == '\\')
                result += '\\';
            result += c;
        }
        return result;
    }

    VirtualizationError unsupported(const std::string& text)
    {
        return VirtualizationError::framework(VirtualizationError::Code::invalidVirtualMachineConfiguration, text);
    }

    bool needsUSBController(const VirtualMachineConfiguration& configuration)
    {
        if (!configuration.usbControllers.empty() || configuration.keyboards > 0 || configuration.pointingDevices > 0)
            return true;
        for (auto& device : configuration.storageDevices)
            if (device.kind == StorageDeviceKind::usbMassStorage)
                return true;
        return false;
    }

}

std::string FrameworkMachineCommand::usbDeviceID(const UUID& uuid)
{
    return "usb-" + Text::lowercased(uuid.text());
}

std::string FrameworkMachineCommand::usbDriveID(const UUID& uuid)
{
    // Node names are at most 31 characters.
    std::string hex;
    for (char c : Text::lowercased(uuid.text()))
        if (c != '-')
            hex += c;
    return "usbdrive-" + hex.substr(0, 20);
}

std::string FrameworkMachineCommand::cacheOptions(DiskImageCaching caching, DiskSynchronization synchronization)
{
    // Uncached images bypass the host's page cache; without synchronization the guest's flushes
    // are not passed on to the host's storage.
    std::string direct = caching == DiskImageCaching::uncached ? "on" : "off";
    std::string noFlush = synchronization == DiskSynchronization::none ? "on" : "off";
    return "cache.direct=" + direct + ",cache.no-flush=" + noFlush;
}

std::string FrameworkMachineCommand::macText(const std::array<uint8_t, 6>& bytes)
{
    char text[18];
    std::snprintf(
        text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
    return text;
}

std::array<uint8_t, 6> FrameworkMachineCommand::defaultMAC(
    const VirtualMachineConfiguration& configuration, size_t index)
{
    std::array<uint8_t, 16> seed {};
    if (configuration.platform)
        seed = configuration.platform->machineIdentifier.uuid().bytes;
    std::array<uint8_t, 6> mac { uint8_t((seed[0] & 0xFC) | 0x02), seed[1], seed[2], seed[3], seed[4],
        uint8_t(seed[5] + index) };
    return mac;
}

std::string FrameworkMachineCommand::driveOptions(const StorageDeviceConfiguration& device, const std::string& id)
{
    std::string common = ",format=raw,if=none,id=" + id;
    if (auto image = device.diskImage()) {
        return "file=" + escaped(image->url.string()) + common + ","
            + cacheOptions(image->caching, image->synchronization)
            + (image->readOnly ? ",readonly=on" : ",readonly=off,discard=unmap");
    }
    if (auto network = std::get_if<NetworkBlockDeviceAttachment>(&device.attachment)) {
        return "file=" + escaped(network->url) + common + (network->forcedReadOnly ? ",readonly=on" : ",readonly=off");
    }
    throw unsupported("Host disks can't be attached to this machine.");
}

std::vector<size_t> FrameworkMachineCommand::hostDisks(const VirtualMachineConfiguration& configuration)
{
    std::vector<size_t> indexes;
    for (size_t k = 0; k < configuration.storageDevices.size(); ++k)
        if (std::holds_alternative<BlockDeviceAttachment>(configuration.storageDevices[k].attachment))
            indexes.push_back(k);
    return indexes;
}

std::vector<FrameworkMachineCommand::Share> FrameworkMachineCommand::shares(
    const VirtualMachineConfiguration& configuration)
{
    std::vector<Share> shares;
    for (auto& device : configuration.directorySharingDevices) {
        Share share { device.tag, {} };
        for (auto& [name, directory] : device.directories) {
            // The name becomes one entry of the share's root.
            if (name.empty() || name == "." || name == ".."
                || name.find_first_of(std::string("/\0", 2)) != std::string::npos)
                throw unsupported("The shared folder name \"" + name + "\" can't be used with this machine.");
            std::error_code error;
            if (!std::filesystem::is_directory(directory.url, error))
                continue;
            share.folders.push_back({ name, directory.url, directory.readOnly });
        }
        shares.push_back(std::move(share));
    }
    return shares;
}

void FrameworkMachineCommand::makeShareRoot(size_t index) const
{
    auto all = shares(configuration);
    auto root = run.shareRoot(index);
    // Fresh and ours, like the run folder it is in; the guest may read it as any user.
    if (::mkdir(root.c_str(), 0755) != 0 || ::chmod(root.c_str(), 0755) != 0)
        throw VirtualizationError::posix(errno, "Couldn't make the shared folders' root " + root.string());
    for (auto& folder : all.at(index).folders)
        if (::mkdir((root / folder.name).c_str(), 0755) != 0)
            throw VirtualizationError::posix(errno, "Couldn't make the shared folders' root " + root.string());
}

std::string FrameworkMachineCommand::hiddenByVar(const std::filesystem::path& folder)
{
    // Compared as the kernel sees them: the mount over /var follows a link there, and a run
    // folder may be reached through one.
    std::error_code error;
    auto var = std::filesystem::weakly_canonical("/var", error);
    if (error)
        var = "/var";
    auto path = std::filesystem::weakly_canonical(folder, error);
    if (error)
        path = folder.lexically_normal();
    if (std::mismatch(var.begin(), var.end(), path.begin(), path.end()).first != var.end())
        return {};
    return path.string();
}

QEMULaunchPlan FrameworkMachineCommand::sharePlan(size_t index) const
{
    auto all = shares(configuration);
    const Share& share = all.at(index);
    auto root = run.shareRoot(index);
    // Debian 12's virtiofsd serves one folder and has no read-only mode: the folders are bound
    // under one root in a mount namespace of the daemon's own (the host's mounts stay as they
    // were), a read-only folder by a read-only bind, which holds even for the guest's root.
    // An ordinary user may make that namespace only inside a user namespace of their own, where
    // they are root and nobody else is mapped: the daemon has the user's access and no more, and
    // what the guest's root creates belongs to the user. The remount names nosuid, nodev and
    // noexec because a user namespace may not clear them where the folder's mount has them.
    // virtiofsd itself runs in a user and mount namespace nested in that one, where the kernel
    // locks every flag the binds have: not even the daemon's root can make a read-only one
    // writable again.
    // virtiofsd writes its pid file under /var/run, which isn't the user's: a tmpfs of the
    // namespace's own takes /var's place. A run folder under /var comes back at its path, bound
    // from the working folder the script entered before; the shared folders were bound in it by
    // then, and the daemon needs nothing else from /var.
    // Every path is an argument of the script, never text in it.
    static const char* script = "set -eu\n"
                                "mount=$1\n"
                                "unshare=$2\n"
                                "run=$3\n"
                                "root=$4\n"
                                "hidden=$5\n"
                                "shift 5\n"
                                "while [ \"$1\" != -- ]; do\n"
                                "    \"$mount\" --bind -- \"$2\" \"$root/$1\"\n"
                                "    if [ \"$3\" = ro ]; then\n"
                                "        \"$mount\" -o remount,bind,ro,nosuid,nodev,noexec -- \"$root/$1\"\n"
                                "    fi\n"
                                "    shift 3\n"
                                "done\n"
                                "shift\n"
                                "cd -- \"$run\"\n"
                                "\"$mount\" -t tmpfs -o mode=0700 quillmoor-share /var\n"
                                "if [ -n \"$hidden\" ]; then\n"
                                "    \"$mount\" --no-canonicalize --rbind -o X-mount.mkdir -- . \"$hidden\"\n"
                                "fi\n"
                                "exec \"$unshare\" --user --map-root-user --mount --propagation private -- \"$@\"\n";
    std::vector<std::string> arguments { "--user", "--map-root-user", "--mount", "--propagation", "private", "--",
        host.shell.string(), "-c", script, "quillmoor-share", host.mount.string(), host.unshare.string(),
        run.directory.string(), root.string(), hiddenByVar(run.directory) };
    for (auto& folder : share.folders)
        arguments.insert(arguments.end(), { folder.name, folder.path.string(), folder.readOnly ? "ro" : "rw" });
    arguments.insert(arguments.end(),
        { "--", host.virtiofsd.string(), "--socket-path=" + run.shareSocket(index), "-o",
            "source=" + fuseOptionValue(root.string()), "-o", "cache=auto", "-o", "sandbox=namespace" });
    // virtiofsd quits when it can't drop its supplementary groups, which a user namespace forbids.
    QEMULaunchPlan plan { host.unshare, std::move(arguments) };
    plan.keepsGroups = true;
    return plan;
}

QEMULaunchPlan FrameworkMachineCommand::systemPlan() const
{
    const auto& c = configuration;
    std::vector<std::string> a;
    auto add = [&](std::initializer_list<std::string> words) { a.insert(a.end(), words); };
    bool arm = host.architecture == "arm64";
    bool kvm = host.accelerator == "kvm";
    auto memoryMiB = std::to_string(c.memorySize >> 20);
    auto allShares = shares(c);

    add({ "-nodefaults", "-no-user-config", "-S" });
    std::string machine = arm ? "virt,gic-version=max" : "q35";
    if (!allShares.empty()) {
        // vhost-user devices read the guest's memory, so it must be shared with their daemons.
        add({ "-object", "memory-backend-memfd,id=mem,size=" + memoryMiB + "M,share=on" });
        machine += ",memory-backend=mem";
    }
    // The PC speaker's beeps are the guest's sound too.
    bool plays = std::any_of(c.audioDevices.begin(), c.audioDevices.end(), [](auto& sound) { return sound.output; });
    if (!arm && plays)
        machine += ",pcspk-audiodev=sound0";
    add({ "-machine", machine, "-accel", kvm ? "kvm" : "tcg" });
    bool nested = c.platform && c.platform->nestedVirtualizationEnabled;
    // Nested virtualization is offered only where the guest runs on KVM itself.
    if (kvm)
        add({ "-cpu", nested || arm ? "host" : "host,-vmx,-svm" });
    else
        add({ "-cpu", "max" });
    add({ "-smp", std::to_string(c.cpuCount), "-m", memoryMiB });
    add({ "-qmp", "unix:" + escaped(run.qmpSocket()) + ",server=on,wait=off" });
    // The display's keys carry scancodes and unshifted keysyms; the emulator's lock-key sync would
    // read Shift with a lower-case keysym as Caps Lock out of step and toggle it.
    add({ "-display", "none", "-vnc", "unix:" + escaped(run.vncSocket()) + ",lock-key-sync=off" });

    if (c.bootLoader) {
        if (auto efi = std::get_if<EFIBootLoader>(&*c.bootLoader)) {
            add({ "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + escaped(host.firmwareCode.string()) });
            add({ "-drive", "if=pflash,format=raw,unit=1,file=" + escaped(efi->variableStore.path.string()) });
        } else if (auto kernelBoot = std::get_if<LinuxBootLoader>(&*c.bootLoader)) {
            add({ "-kernel", kernelBoot->kernel.string() });
            if (kernelBoot->initialRamdisk)
                add({ "-initrd", kernelBoot->initialRamdisk->string() });
            if (!kernelBoot->commandLine.empty())
                add({ "-append", kernelBoot->commandLine });
        }
    }

    if (needsUSBController(c))
        add({ "-device", "qemu-xhci,id=xhci" });
    for (int k = 0; k < c.keyboards; ++k)
        add({ "-device", "usb-kbd,bus=xhci.0" });
    for (int k = 0; k < c.pointingDevices; ++k)
        add({ "-device", "usb-tablet,bus=xhci.0" });
    for (auto& display : c.graphicsDevices) {
        std::string device = arm ? "virtio-gpu-pci" : "virtio-vga";
        if (display.widthPixels > 0 && display.heightPixels > 0)
            device += ",xres=" + std::to_string(display.widthPixels) + ",yres=" + std::to_string(display.heightPixels);
        add({ "-device", device });
        break;
    }

    size_t diskIndex = 0;
    size_t hostDiskIndex = 0;
    for (auto& device : c.storageDevices) {
        if (std::holds_alternative<BlockDeviceAttachment>(device.attachment)) {
            if (device.kind != StorageDeviceKind::virtioBlock)
                throw unsupported("Host disks attach to this machine only as virtio disks.");
            // The disk itself comes over QMP; a port ready for it is all the command line has.
            auto index = hostDiskIndex++;
            add({ "-device",
                "pcie-root-port,id=" + hostDiskPortID(index) + ",chassis=" + std::to_string(index + 1)
                    + ",slot=" + std::to_string(index + 1) });
            continue;
        }
        if (device.kind == StorageDeviceKind::usbMassStorage) {
            UUID uuid = device.uuid.value_or(UUID::random());
            add({ "-drive", driveOptions(device, usbDriveID(uuid)) });
            add({ "-device",
                "usb-storage,bus=xhci.0,removable=on,drive=" + usbDriveID(uuid) + ",id=" + usbDeviceID(uuid) });
            continue;
        }
        std::string id = "disk" + std::to_string(diskIndex++);
        add({ "-drive", driveOptions(device, id) });
        if (device.kind == StorageDeviceKind::nvme) {
            add({ "-device", "nvme,drive=" + id + ",serial=" + id });
        } else {
            std::string blk = "virtio-blk-pci,drive=" + id;
            if (!device.blockDeviceIdentifier.empty())
                blk += ",serial=" + escaped(device.blockDeviceIdentifier);
            add({ "-device", blk });
        }
    }

    for (size_t k = 0; k < c.networkDevices.size(); ++k) {
        std::string netdev = "user,id=" + networkID(k);
        if (k == 0 && sshForwardPort)
            netdev += ",hostfwd=tcp:127.0.0.1:" + std::to_string(*sshForwardPort) + "-:22";
        auto mac = c.networkDevices[k].macAddress.value_or(defaultMAC(c, k));
        add({ "-netdev", netdev, "-device", "virtio-net-pci,netdev=" + networkID(k) + ",mac=" + macText(mac) });
    }

    for (int k = 0; k < c.entropyDevices; ++k) {
        auto id = "rng" + std::to_string(k);
        add({ "-object", "rng-random,id=" + id + ",filename=/dev/urandom", "-device", "virtio-rng-pci,rng=" + id });
    }
    if (c.memoryBalloonDevices > 0)
        add({ "-device", "virtio-balloon-pci,id=balloon0" });

    for (size_t k = 0; k < allShares.size(); ++k) {
        auto id = "fs" + std::to_string(k);
        add({ "-chardev", "socket,id=" + id + ",path=" + escaped(run.shareSocket(k)), "-device",
            "vhost-user-fs-pci,chardev=" + id + ",tag=" + escaped(allShares[k].tag) });
    }

    for (size_t d = 0; d < c.consoleDevices.size(); ++d) {
        auto bus = "vser" + std::to_string(d);
        add({ "-device", "virtio-serial-pci,id=" + bus });
        for (size_t p = 0; p < c.consoleDevices[d].ports.size(); ++p) {
            auto id = "con" + std::to_string(d) + "-" + std::to_string(p);
            // The guest's SPICE agent shares its clipboard with the emulator's, which the VNC
            // screen carries to the host.
            if (c.consoleDevices[d].ports[p].sharesClipboard)
                add({ "-chardev", "qemu-vdagent,id=" + id + ",name=vdagent,clipboard=on,mouse=off" });
            else
                add({ "-chardev",
                    "socket,id=" + id + ",path=" + escaped(run.consoleSocket(d, p)) + ",server=on,wait=off" });
            add({ "-device",
                "virtserialport,bus=" + bus + ".0,chardev=" + id
                    + ",name=" + escaped(c.consoleDevices[d].ports[p].name) });
        }
    }

    if (c.socketDevices > 0) {
        if (host.vhostVsock && guestCID) {
            add({ "-device", "vhost-vsock-pci,guest-cid=" + std::to_string(*guestCID) });
        } else {
            // No usable vsock here: the agent's line protocol travels over a console port instead.
            add({ "-device", "virtio-serial-pci,id=vseragent", "-chardev",
                "socket,id=agent,path=" + escaped(run.agentSocket()) + ",server=on,wait=off", "-device",
                std::string("virtserialport,bus=vseragent.0,chardev=agent,name=") + agentPortName });
        }
    }

    // A serial port is a virtio console (the guest's hvc0), its bytes pumped between the socket
    // and the port's attachment.
    if (!c.serialPorts.empty())
        add({ "-device", "virtio-serial-pci,id=vserconsole" });
    for (size_t k = 0; k < c.serialPorts.size(); ++k) {
        auto id = "serial" + std::to_string(k);
        add({ "-chardev", "socket,id=" + id + ",path=" + escaped(run.serialSocket(k)) + ",server=on,wait=off",
            "-device", "virtconsole,bus=vserconsole.0,chardev=" + id });
    }

    if (!c.audioDevices.empty()) {
        add({ "-audiodev", host.audioBackend + ",id=sound0", "-device", "ich9-intel-hda,id=hda0" });
        for (size_t k = 0; k < c.audioDevices.size(); ++k) {
            auto& sound = c.audioDevices[k];
            // A codec with a line in only where the guest may listen to the host.
            std::string codec = sound.input ? "hda-duplex" : "hda-output";
            add({ "-device", codec + ",audiodev=sound0,bus=hda0.0,cad=" + std::to_string(k) });
        }
    }

    // Cloud kernels have no USB: each keyboard and pointer is a virtio one too. The emulator hands
    // input to a virtio device once the guest's driver takes it up and back to USB when the guest
    // resets it, so the firmware and kernels with USB keep theirs. Last, so no slot moves.
    for (int k = 0; k < c.keyboards; ++k)
        add({ "-device", "virtio-keyboard-pci" });
    for (int k = 0; k < c.pointingDevices; ++k)
        add({ "-device", "virtio-tablet-pci" });

    // After them, so that no slot moves. A file takes what the guest writes, so that a write never
    // waits for a reader.
    if (!c.signalPorts.empty())
        add({ "-device", "virtio-serial-pci,id=vsersignal" });
    for (size_t k = 0; k < c.signalPorts.size(); ++k) {
        auto id = FrameworkRunFolder::signalPortID(k);
        add({ "-chardev", "file,id=" + id + "out,path=" + escaped(run.signalFile(k)), "-device",
            "virtserialport,bus=vsersignal.0,chardev=" + id + "out,id=" + id + ",name=" + escaped(c.signalPorts[k]) });
    }

    return { host.emulator, std::move(a) };
}

}
