/*
 * Pins down the command lines that the builder makes: the whole argument list for one arm64
 * Windows guest and for the TPM and disk plans, single options elsewhere. Each test turns a
 * machine configuration into a plan and looks only at the resulting strings; no emulator is
 * started. Small helpers pull out the values of one option, a whole argument, or the devices in
 * their order. One test makes a real folder, because the builder looks on disk for its secure-boot
 * firmware; the other paths are just text.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Engine/QEMUCommandBuilder.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

using Args = std::vector<std::string>;

// The worked example: an arm64 Windows guest on an arm64 host whose accelerator is "hvf".
QEMUMachineConfig win11()
{
    // The 4 and the 8192 come back as the values of -smp and -m; the disk size has no argument of
    // its own here, since it matters only to the disk plans.
    QEMUMachineConfig config = QEMUMachineConfig::forSpec({ "Win11", GuestOS::windows, CPUArch::arm64, 4, 8192, 64 });
    config.macAddress = "52:54:00:aa:bb:cc";
    // An absolute path reaches the command line unchanged, while the relative one below is
    // resolved to /B/W.quillmoor/Unattend.iso.
    config.installMedia = "/Volumes/Media/win.iso";
    config.unattendMedia = "Unattend.iso";
    config.portForwards = { QEMUMachineConfig::PortForward::rdp() };
    return config;
}

// With these defaults an arm64 guest is accelerated and an x86-64 guest is emulated, because the
// accelerator serves only guests of the host's architecture.
QEMUCommandBuilder builder(QEMUMachineConfig config, QEMUHostProfile profile = { "hvf", "coreaudio" },
    CPUArch host = CPUArch::arm64, bool useTPM = true, std::filesystem::path root = "/E")
{
    // The sockets of the run are expected below this runtime folder, and the NVRAM and disk below
    // the bundle.
    return QEMUCommandBuilder(std::move(config), "/B/W.quillmoor", root, { "/T/qlm-0a1b2c3d" }, host, useTPM, profile);
}

// The arguments after the first occurrence of `option`, up to the next argument starting with "-".
Args valuesOf(const Args& args, const std::string& option)
{
    Args values;
    // A missing option and an option without values both give an empty list, so a test that must
    // tell them apart uses contains().
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != option)
            continue;
        for (size_t j = i + 1; j < args.size() && !args[j].starts_with("-"); ++j)
            values.push_back(args[j]);
        // A repeated option such as -drive or -device yields only its first value; devicesOf() and
        // contains() are for the later ones.
        break;
    }
    return values;
}

// Matches a whole argument, never a part of one: "virtio-net-pci,netdev=net0" is not found when
// ",mac=..." follows it.
bool contains(const Args& args, const std::string& value)
{
    return std::find(args.begin(), args.end(), value) != args.end();
}

// Every device of the command line, in its order.
Args devicesOf(const Args& args)
{
    Args devices;
    // Comparing i + 1 keeps the read below in range when "-device" comes last, and also ends the
    // loop at once for an empty list.
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-device")
            devices.push_back(args[i + 1]);
    return devices;
}

}

TEST(QEMUCommandBuilder, WorkedExample)
{
    QEMULaunchPlan plan = builder(win11()).systemPlan();
    EXPECT_EQ(plan.executable, "/E/bin/qemu-system-aarch64");
    // The installer disc has bootindex 0 and the disk 1, so the installer is tried first; the
    // unattended-setup disc has no bootindex. The closing -S makes QEMU hold the guest's
    // processors until it is told "cont" over QMP.
    Args expected { "-name", "Win11", "-nodefaults", "-no-user-config", "-machine", "virt,gic-version=max", "-accel",
        "hvf", "-cpu", "host", "-smp", "4", "-m", "8192", "-drive",
        "if=pflash,format=raw,unit=0,readonly=on,file=/E/share/qemu/edk2-aarch64-code.fd", "-drive",
        "if=pflash,format=raw,unit=1,file=/B/W.quillmoor/NVRAM.fd", "-device", "ramfb", "-device", "qemu-xhci,id=usb",
        "-device", "usb-kbd,bus=usb.0", "-device", "usb-tablet,bus=usb.0", "-blockdev",
        R"({"backing":null,"detect-zeroes":"unmap","discard":"unmap","driver":"qcow2",)"
        R"("file":{"discard":"unmap","driver":"file","filename":"/B/W.quillmoor/Disk.qcow2"},"node-name":"disk0"})",
        "-device", "nvme,drive=disk0,serial=QLM0,id=disk0dev,bootindex=1", "-drive",
        "if=none,id=cd0,media=cdrom,readonly=on,format=raw,file=/Volumes/Media/win.iso", "-device",
        "usb-bot,id=cd0bus,bus=usb.0", "-device", "scsi-cd,drive=cd0,bus=cd0bus.0,id=cdrom0,bootindex=0", "-drive",
        "if=none,id=cd2,media=cdrom,readonly=on,format=raw,file=/B/W.quillmoor/Unattend.iso", "-device",
        "usb-bot,id=cd2bus,bus=usb.0", "-device", "scsi-cd,drive=cd2,bus=cd2bus.0,id=cdrom2", "-netdev",
        "user,id=net0,hostfwd=tcp:127.0.0.1:3389-:3389", "-device",
        "usb-net,netdev=net0,bus=usb.0,mac=52:54:00:aa:bb:cc", "-device", "virtio-serial-pci,id=vser0", "-chardev",
        "qemu-vdagent,id=vdagent,name=vdagent,clipboard=on,mouse=off", "-device",
        "virtserialport,bus=vser0.0,chardev=vdagent,name=com.redhat.spice.0", "-audiodev", "coreaudio,id=audio0",
        "-device", "intel-hda,id=sound0", "-device", "hda-output,bus=sound0.0,audiodev=audio0", "-rtc",
        "base=localtime", "-chardev", "socket,id=chrtpm,path=/T/qlm-0a1b2c3d/tpm.sock", "-tpmdev",
        "emulator,id=tpm0,chardev=chrtpm", "-device", "tpm-tis-device,tpmdev=tpm0", "-boot", "menu=off", "-display",
        "none", "-vnc", "unix:/T/qlm-0a1b2c3d/vnc.sock,lock-key-sync=off", "-qmp",
        "unix:/T/qlm-0a1b2c3d/qmp.sock,server=on,wait=off", "-S" };
    // Vectors compare element by element, so an argument that is added, lost or moved fails the
    // test.
    EXPECT_EQ(plan.arguments, expected);

    auto config = win11();
    // Installed guest drivers move the display from ramfb to virtio-gpu-pci and the network from
    // usb-net to virtio-net-pci, while the disk stays the same nvme device.
    config.guestDriversInstalled = true;
    Args args = builder(config).systemPlan().arguments;
    EXPECT_TRUE(contains(args, "virtio-gpu-pci,id=video0"));
    EXPECT_TRUE(contains(args, "virtio-net-pci,netdev=net0,mac=52:54:00:aa:bb:cc"));
    EXPECT_TRUE(contains(args, "nvme,drive=disk0,serial=QLM0,id=disk0dev,bootindex=1"));
    // Windows drives the USB pair at every stage; a virtio one would only be a device without a driver.
    EXPECT_FALSE(contains(args, "virtio-keyboard-pci"));
}

TEST(QEMUCommandBuilder, EmulatedIntelLinuxGuestWithSecureBootFirmware)
{
    // The folder and file must exist before the builder is made, because x86SecureBoot is set at
    // that moment.
    TemporaryFolder root;
    std::filesystem::create_directories(root.path() / "share/qemu");
    FileIO::writeAtomically(root.path() / "share/qemu/edk2-x86_64-secure-code.fd", "x");
    QEMUMachineConfig config = QEMUMachineConfig::forSpec({ "Deb", GuestOS::linux, CPUArch::x86_64, 2, 2048, 32 });
    config.installMedia = "/isos/debian.iso";
    // An x86-64 guest on an arm64 host can't use "hvf", so the expectations below are those of
    // emulation. The TPM is off, which the last check confirms.
    auto b = builder(config, { "hvf", "coreaudio" }, CPUArch::arm64, false, root.path());
    EXPECT_TRUE(b.x86SecureBoot);
    Args args = b.systemPlan().arguments;
    std::string share = (root.path() / "share/qemu").string();
    EXPECT_EQ(valuesOf(args, "-machine"), Args { "q35,smm=on" });
    EXPECT_EQ(valuesOf(args, "-accel"), Args { "tcg,thread=multi,tb-size=512" });
    EXPECT_EQ(valuesOf(args, "-cpu"), Args { "max" });
    // Secure flash works together with smm=on above: the firmware's variables can then be written
    // only from system-management mode.
    EXPECT_EQ(valuesOf(args, "-global"), Args { "driver=cfi.pflash01,property=secure,value=on" });
    EXPECT_TRUE(
        contains(args, "if=pflash,format=raw,unit=0,readonly=on,file=" + share + "/edk2-x86_64-secure-code.fd"));
    EXPECT_TRUE(contains(args, "virtio-vga,id=video0"));
    EXPECT_TRUE(contains(args, "virtio-blk-pci,drive=disk0,id=disk0dev,bootindex=1"));
    EXPECT_TRUE(contains(args, "ide-cd,drive=cd0,bus=ide.1,id=cdrom0,bootindex=0"));
    EXPECT_TRUE(contains(args, "virtio-rng-pci"));
    // Beside the USB pair, a virtio keyboard and tablet for kernels without USB, after every other
    // device so the slots of the guest's disk and network card stay as they were.
    auto devices = devicesOf(args);
    EXPECT_TRUE(contains(devices, "usb-kbd,bus=usb.0") && contains(devices, "usb-tablet,bus=usb.0"));
    // Stops the test here when there are fewer than two devices; end() - 2 would otherwise point
    // before the beginning.
    ASSERT_GE(devices.size(), 2u);
    EXPECT_EQ(Args(devices.end() - 2, devices.end()), (Args { "virtio-keyboard-pci", "virtio-tablet-pci" }));
    // Linux expects the hardware clock in UTC, whereas the Windows example above gets local time.
    EXPECT_EQ(valuesOf(args, "-rtc"), Args { "base=utc" });
    EXPECT_FALSE(contains(args, "-tpmdev"));
}

TEST(QEMUCommandBuilder, HostProfileChoosesAcceleratorAndSound)
{
    QEMUMachineConfig config = QEMUMachineConfig::forSpec({ "L", GuestOS::linux, CPUArch::x86_64, 2, 2048, 32 });
    // The last of the cases shows that having an accelerator isn't enough: "kvm" on an arm64 host
    // still leaves this x86-64 guest to tcg.
    struct Case {
        QEMUHostProfile profile;
        CPUArch host;
        Args accel;
        std::string audio;
    } cases[] = {
        { { "kvm", "pa" }, CPUArch::x86_64, { "kvm" }, "pa,id=audio0" },
        { { "", "none" }, CPUArch::x86_64, { "tcg,thread=multi,tb-size=512" }, "none,id=audio0" },
        { { "kvm", "none" }, CPUArch::arm64, { "tcg,thread=multi,tb-size=512" }, "none,id=audio0" },
    };
    for (const auto& c : cases) {
        auto b = builder(config, c.profile, c.host, false);
        Args args = b.systemPlan().arguments;
        EXPECT_EQ(valuesOf(args, "-accel"), c.accel);
        // The "host" processor model needs hardware acceleration; an emulated guest gets "max"
        // instead.
        EXPECT_EQ(valuesOf(args, "-cpu"), Args { c.accel[0] == "kvm" ? "host" : "max" });
        EXPECT_EQ(valuesOf(args, "-audiodev"), Args { c.audio });
        EXPECT_EQ(b.isAccelerated(), c.accel[0] == "kvm");
    }
    // With audio off no back end is named at all, unlike the "none" driver above, which still
    // appears as an -audiodev.
    config.audio = QEMUAudioMode::off;
    EXPECT_FALSE(contains(builder(config).systemPlan().arguments, "-audiodev"));
    config.audio = QEMUAudioMode::outputAndInput;
    EXPECT_TRUE(contains(builder(config).systemPlan().arguments, "hda-duplex,bus=sound0.0,audiodev=audio0"));
}

TEST(QEMUCommandBuilder, EscapingMinimumsAddressesAndBootOrder)
{
    // The 0 processors and 256 MB are below the minimums and come out as 1 and 512.
    QEMUMachineConfig config = QEMUMachineConfig::forSpec({ "a,b", GuestOS::linux, CPUArch::x86_64, 0, 256, 32 });
    config.macAddress = "52:54:00:AA:BB:CC";
    // Both the bundle path and the runtime folder hold a comma, to show which arguments double it
    // and which don't.
    auto b = QEMUCommandBuilder(config, "/B/x,y.quillmoor", "/E", { "/T/q,1" }, CPUArch::x86_64, true, { "kvm", "pa" });
    Args args = b.systemPlan().arguments;
    EXPECT_EQ(valuesOf(args, "-name"), Args { "a,,b" });
    EXPECT_EQ(valuesOf(args, "-smp"), Args { "1" });
    EXPECT_EQ(valuesOf(args, "-m"), Args { "512" });
    EXPECT_TRUE(contains(args, "if=pflash,format=raw,unit=1,file=/B/x,,y.quillmoor/NVRAM.fd"));
    // The disk goes as JSON, where a comma is just a comma and QEMU is told to open no backing file.
    EXPECT_EQ(valuesOf(args, "-blockdev"),
        Args { R"({"backing":null,"detect-zeroes":"unmap","discard":"unmap","driver":"qcow2",)"
               R"("file":{"discard":"unmap","driver":"file","filename":"/B/x,y.quillmoor/Disk.qcow2"},)"
               R"("node-name":"disk0"})" });
    // JSON carries only UTF-8: another path goes as an option string, still with its format.
    auto foreign = QEMUCommandBuilder(config, "/B/\xff,.quillmoor", "/E", { "/T/q" }, CPUArch::x86_64, false, {});
    // The byte 0xff never occurs in valid UTF-8, so this path can't be written as JSON. In the
    // option string the comma beside it is doubled again.
    Args foreignArgs = foreign.systemPlan().arguments;
    EXPECT_TRUE(valuesOf(foreignArgs, "-blockdev").empty());
    EXPECT_TRUE(contains(foreignArgs,
        "if=none,id=disk0,format=qcow2,discard=unmap,detect-zeroes=unmap,file=/B/\xff,,.quillmoor/Disk.qcow2"));
    EXPECT_TRUE(contains(args, "virtio-net-pci,netdev=net0,mac=52:54:00:AA:BB:CC"));
    EXPECT_TRUE(contains(args, "socket,id=chrtpm,path=/T/q,,1/tpm.sock"));
    EXPECT_TRUE(contains(args, "tpm-tis,tpmdev=tpm0"));
    EXPECT_EQ(valuesOf(args, "-qmp"), Args { "unix:/T/q,,1/qmp.sock,server=on,wait=off" });
    // The TPM emulator's arguments are not escaped.
    EXPECT_EQ(b.tpmPlan(),
        (QEMULaunchPlan { "/E/bin/swtpm",
            { "socket", "--tpm2", "--tpmstate", "dir=/T/q,1/tpm", "--ctrl", "type=unixio,path=/T/q,1/tpm.sock",
                "--terminate" } }));

    // An address with five groups and an empty one are both left out, and the network card stays
    // without a mac= part.
    for (auto address : { "52:54:00:aa:bb", "" }) {
        config.macAddress = address;
        EXPECT_TRUE(contains(builder(config).systemPlan().arguments, "virtio-net-pci,netdev=net0")) << address;
    }

    // No installer disc is set at this point, so the disk gets bootindex 0 even though the
    // installer is asked to go first.
    config.bootInstallerFirst = true;
    EXPECT_TRUE(contains(builder(config).systemPlan().arguments, "virtio-blk-pci,drive=disk0,id=disk0dev,bootindex=0"));
    config.installMedia = "i.iso";
    // Now the disk comes first with 0 and the installer disc second with 1; the drivers disc is
    // attached on the next IDE bus without a boot position.
    config.bootInstallerFirst = false;
    config.driversMedia = "/d.iso";
    args = builder(config).systemPlan().arguments;
    EXPECT_TRUE(contains(args, "virtio-blk-pci,drive=disk0,id=disk0dev,bootindex=0"));
    EXPECT_TRUE(contains(args, "ide-cd,drive=cd0,bus=ide.1,id=cdrom0,bootindex=1"));
    EXPECT_TRUE(contains(args, "if=none,id=cd0,media=cdrom,readonly=on,format=raw,file=/B/W.quillmoor/i.iso"));
    EXPECT_TRUE(contains(args, "ide-cd,drive=cd1,bus=ide.2,id=cdrom1"));
}

TEST(QEMUCommandBuilder, DiskPlansUseDecimalGigabytes)
{
    // 64 GB becomes 64 * 10^9 = 64000000000 bytes. The path is an argument of its own, not part of
    // an option string, so its comma stays single.
    EXPECT_EQ(QEMUCommandBuilder::diskCreatePlan("/E", "/B/a,b/Disk.qcow2", 64),
        (QEMULaunchPlan { "/E/bin/qemu-img",
            { "create", "-q", "-f", "qcow2", "-o", "lazy_refcounts=on", "/B/a,b/Disk.qcow2", "64000000000" } }));
    // A size of 0 is raised to the minimum of 1 GB, giving 1000000000 bytes.
    EXPECT_EQ(QEMUCommandBuilder::diskResizePlan("/E", "/B/Disk.qcow2", 0),
        (QEMULaunchPlan { "/E/bin/qemu-img", { "resize", "-q", "-f", "qcow2", "/B/Disk.qcow2", "1000000000" } }));
    // Commas at the ends and side by side are each doubled on their own, so the four here become
    // eight.
    EXPECT_EQ(QEMUCommandBuilder::escapeOptionValue(",a,,b,"), ",,a,,,,b,,");
}
