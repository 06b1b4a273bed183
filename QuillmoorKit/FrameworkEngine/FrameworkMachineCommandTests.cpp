/*
 * Checks how FrameworkMachineCommand turns a configuration, a run folder, host facts, a forwarded
 * port and a guest address into command lines for the emulator and the share daemon. Fixture
 * supplies one configuration that uses nearly every kind of device, and each test that takes it
 * changes its own copy. The plans are then picked apart with valuesOf and has, which compare whole
 * option values, so a changed order of fields within a value fails a test as surely as a changed
 * field. One test launches the real virtiofsd on its plan; the others look only at what is
 * returned.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Platform/Virtualization/VirtualizationError.h"
#include "QuillmoorKit/Engine/QEMUEngine.h"
#include "QuillmoorKit/FrameworkEngine/FrameworkMachineCommand.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace qm;

namespace {

// The value that follows `option` in the argument list, every time it appears.
std::vector<std::string> valuesOf(const std::vector<std::string>& arguments, const std::string& option)
{
    // Keeps the order of the arguments, which the checks by index rely on: for "-drive" the first
    // match lands at 0. Stopping one short of the end leaves out an option that comes last with no
    // value, and an empty list gives an empty result.
    std::vector<std::string> values;
    for (size_t k = 0; k + 1 < arguments.size(); ++k)
        if (arguments[k] == option)
            values.push_back(arguments[k + 1]);
    return values;
}

bool has(const std::vector<std::string>& values, const std::string& value)
{
    // Compares whole strings, never a part of one, so an expected value has to be spelled out with
    // all its fields in order.
    return std::find(values.begin(), values.end(), value) != values.end();
}

// Expected strings throughout the tests are worked out from these values, so a change here has to
// be carried into them. The folder must live as long as the configuration is used, because the
// disks, the NVRAM path and the shared folder all lie in it.
struct Fixture {
    TemporaryFolder folder;
    VirtualMachineConfiguration configuration;

    Fixture()
    {
        auto disk = folder.path() / "Disk.img";
        // The comma is deliberate: it also separates the fields of a -drive value, so this name
        // shows whether paths are escaped.
        auto seed = folder.path() / "Seed, 1.iso";
        for (auto& file : { disk, seed })
            FileIO::writeAtomically(file, std::string(4096, '\0'));
        configuration.cpuCount = 2;
        // 1024 MiB in bytes, 1073741824; the plan is expected to give it back in MiB, as 1024.
        configuration.memorySize = 1024ull << 20;
        configuration.platform = GenericPlatformConfiguration {};
        // Only a path: unlike the two images, no file is written for it.
        configuration.bootLoader = EFIBootLoader { { folder.path() / "NVRAM" } };
        // The order of the images gives their numbers: this one is expected as disk0 and the seed
        // image as disk1. Uncached with no synchronization is the pair that turns both cache
        // options on.
        configuration.storageDevices.push_back({ StorageDeviceKind::virtioBlock,
            DiskImageAttachment::make(disk, false, DiskImageCaching::uncached, DiskSynchronization::none), std::nullopt,
            "boot" });
        configuration.storageDevices.push_back(
            { StorageDeviceKind::virtioBlock, DiskImageAttachment::make(seed, true), std::nullopt, {} });
        // Two bytes have a leading zero in hex, so the expected 52:54:00:ab:cd:01 also checks that
        // each byte is written with two digits.
        configuration.networkDevices.push_back({ std::array<uint8_t, 6> { 0x52, 0x54, 0, 0xab, 0xcd, 1 } });
        configuration.graphicsDevices.push_back({ 1280, 800 });
        configuration.keyboards = 1;
        configuration.pointingDevices = 1;
        configuration.entropyDevices = 1;
        configuration.memoryBalloonDevices = 1;
        configuration.consoleDevices.push_back({ { { "com.redhat.spice.0", true } } });
        configuration.socketDevices = 1;
        configuration.serialPorts.push_back({ { 7, 8 } });
        // The two differ only in the second flag, and only the device that has it set is expected
        // to become hda-duplex; the other becomes hda-output.
        configuration.audioDevices.push_back({ true, false });
        configuration.audioDevices.push_back({ true, true });
        // Shares the temporary folder itself, which exists; a folder that is missing would be left
        // out of the share.
        configuration.directorySharingDevices.push_back({ "quillmoor", { { "Home", { folder.path(), false } } } });
    }
};

}

TEST(FrameworkMachineCommand, MapsEveryDeviceOfTheConfiguration)
{
    Fixture f;
    // Just text for the paths in the plan. The test doesn't make this folder, and nothing is
    // launched that would need it.
    FrameworkRunFolder run { "/run/user/0/qlm-0123abcd" };
    FrameworkMachineCommand command { f.configuration, run, {}, 40222, std::nullopt };
    auto plan = command.systemPlan();
    auto& a = plan.arguments;
    EXPECT_EQ(plan.executable, "/usr/bin/qemu-system-x86_64");
    EXPECT_TRUE(has(a, "-S"));
    EXPECT_EQ(valuesOf(a, "-accel"), std::vector<std::string> { "tcg" });
    EXPECT_EQ(valuesOf(a, "-cpu"), std::vector<std::string> { "max" });
    // The memory-backend part is there because the fixture shares a folder: a vhost-user device
    // needs guest memory that the daemon can map too, hence share=on below. Without a shared
    // folder the machine value has no such part.
    EXPECT_EQ(valuesOf(a, "-machine"), std::vector<std::string> { "q35,memory-backend=mem,pcspk-audiodev=sound0" });
    EXPECT_TRUE(has(valuesOf(a, "-object"), "memory-backend-memfd,id=mem,size=1024M,share=on"));
    EXPECT_EQ(valuesOf(a, "-m"), std::vector<std::string> { "1024" });
    EXPECT_EQ(
        valuesOf(a, "-vnc"), std::vector<std::string> { "unix:/run/user/0/qlm-0123abcd/vnc.sock,lock-key-sync=off" });

    auto drives = valuesOf(a, "-drive");
    // Two flash units for the firmware and one drive for each of the two images. It has to be an
    // ASSERT, since the lines below index up to 3.
    ASSERT_EQ(drives.size(), 4u);
    EXPECT_EQ(drives[0], "if=pflash,format=raw,unit=0,readonly=on,file=/usr/share/OVMF/OVMF_CODE_4M.fd");
    // Unit 1 has no readonly=on, unlike the firmware code in unit 0, because the firmware stores
    // its variables there.
    EXPECT_EQ(drives[1], "if=pflash,format=raw,unit=1,file=" + (f.folder.path() / "NVRAM").string());
    // Uncached gives cache.direct=on, and no synchronization gives cache.no-flush=on. The
    // read-only seed image below has neither, and no discard=unmap.
    EXPECT_EQ(drives[2],
        "file=" + (f.folder.path() / "Disk.img").string()
            + ",format=raw,if=none,id=disk0,cache.direct=on,cache.no-flush=on,readonly=off,discard=unmap");
    // A comma in a path stays part of the path.
    EXPECT_EQ(drives[3],
        "file=" + (f.folder.path() / "Seed,, 1.iso").string()
            + ",format=raw,if=none,id=disk1,cache.direct=off,cache.no-flush=off,readonly=on");

    auto devices = valuesOf(a, "-device");
    // Looks for each device anywhere in the list; only the last two places are checked for order,
    // further down.
    for (const char* device : { "qemu-xhci,id=xhci", "usb-kbd,bus=xhci.0", "usb-tablet,bus=xhci.0",
             "virtio-vga,xres=1280,yres=800", "virtio-blk-pci,drive=disk0,serial=boot", "virtio-blk-pci,drive=disk1",
             "virtio-net-pci,netdev=net0,mac=52:54:00:ab:cd:01", "virtio-rng-pci,rng=rng0",
             "virtio-balloon-pci,id=balloon0", "vhost-user-fs-pci,chardev=fs0,tag=quillmoor",
             "virtserialport,bus=vser0.0,chardev=con0-0,name=com.redhat.spice.0",
             "virtserialport,bus=vseragent.0,chardev=agent,name=app.tarnwell.quillmoor.agent" })
        EXPECT_TRUE(has(devices, device)) << device;
    // The keyboard and the pointer are virtio ones too, for kernels without USB, after every other
    // device so the slots the guest had before stay as they were.
    ASSERT_GE(devices.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(devices.end() - 2, devices.end()),
        (std::vector<std::string> { "virtio-keyboard-pci", "virtio-tablet-pci" }));
    // Port 40222 is the one passed to the command. It is bound on the host's loopback address
    // alone and leads to port 22 of the guest.
    EXPECT_EQ(valuesOf(a, "-netdev"), std::vector<std::string> { "user,id=net0,hostfwd=tcp:127.0.0.1:40222-:22" });
    auto chardevs = valuesOf(a, "-chardev");
    EXPECT_TRUE(has(chardevs, "socket,id=agent,path=/run/user/0/qlm-0123abcd/agent.sock,server=on,wait=off"));
    // The SPICE agent's port meets the emulator's clipboard; the serial port is the guest's hvc0 on
    // a socket of the run.
    EXPECT_TRUE(has(chardevs, "qemu-vdagent,id=con0-0,name=vdagent,clipboard=on,mouse=off"));
    EXPECT_TRUE(has(chardevs, "socket,id=serial0,path=/run/user/0/qlm-0123abcd/serial0.sock,server=on,wait=off"));
    EXPECT_TRUE(has(devices, "virtconsole,bus=vserconsole.0,chardev=serial0"));
    EXPECT_TRUE(valuesOf(a, "-serial").empty());
    // Sound: a line in only for the device that may listen.
    EXPECT_EQ(valuesOf(a, "-audiodev"), std::vector<std::string> { "none,id=sound0" });
    // Both codecs sit on this one controller and are told apart by cad, 0 and 1, in the order of
    // the configuration's audio devices.
    EXPECT_TRUE(has(devices, "ich9-intel-hda,id=hda0"));
    EXPECT_TRUE(has(devices, "hda-output,audiodev=sound0,bus=hda0.0,cad=0"));
    EXPECT_TRUE(has(devices, "hda-duplex,audiodev=sound0,bus=hda0.0,cad=1"));

    // One virtiofsd serves the device's root, where each folder is bound under its name.
    auto share = command.sharePlan(0);
    EXPECT_EQ(share.executable, "/usr/bin/unshare");
    auto& s = share.arguments;
    // Keeps the iterators below inside the list, which are taken at 7 and 9. The arguments at 7
    // and 8 are in neither comparison.
    ASSERT_GE(s.size(), 10u);
    EXPECT_TRUE(share.keepsGroups);
    EXPECT_EQ(std::vector<std::string>(s.begin(), s.begin() + 7),
        (std::vector<std::string> {
            "--user", "--map-root-user", "--mount", "--propagation", "private", "--", "/bin/sh" }));
    // Each shared folder is given as its name, its path and its access, here Home, the temporary
    // folder and rw. The "--" ends the folders, and what follows it is the daemon's own command
    // line.
    EXPECT_EQ(std::vector<std::string>(s.begin() + 9, s.end()),
        (std::vector<std::string> { "quillmoor-share", "/bin/mount", "/usr/bin/unshare", "/run/user/0/qlm-0123abcd",
            "/run/user/0/qlm-0123abcd/fs0", "", "Home", f.folder.path().string(), "rw", "--", "/usr/lib/qemu/virtiofsd",
            "--socket-path=/run/user/0/qlm-0123abcd/fs0.sock", "-o", "source=/run/user/0/qlm-0123abcd/fs0", "-o",
            "cache=auto", "-o", "sandbox=namespace" }));
}

// A signal port is a console port of its own after every other device, so that no slot the guest
// had moves; what the guest writes goes to a file of the run, so that a write never waits. Its
// device has an id, which the emulator's event names when the guest opens it.
TEST(FrameworkMachineCommand, ASignalPortComesLastOnAFileOfTheRun)
{
    Fixture f;
    FrameworkRunFolder run { "/run/user/0/qlm-0123abcd" };
    // Builds a new command for each configuration, so the two lists differ only by what the
    // configurations do. The command and its plan are temporaries that last until valuesOf has
    // copied the values out.
    auto devicesOf = [&](const VirtualMachineConfiguration& configuration) {
        return valuesOf(
            FrameworkMachineCommand { configuration, run, {}, 40222, std::nullopt }.systemPlan().arguments, "-device");
    };
    // The list without a signal port is the baseline that the list with one has to begin with.
    auto without = devicesOf(f.configuration);
    EXPECT_FALSE(has(without, "virtio-serial-pci,id=vsersignal"));
    auto configuration = f.configuration;
    configuration.signalPorts = { "app.tarnwell.quillmoor.seed" };
    auto devices = devicesOf(configuration);
    // One controller and one port are added. The exact count also makes the slice below valid, as
    // it takes without.size() elements from the front.
    ASSERT_EQ(devices.size(), without.size() + 2);
    EXPECT_EQ(std::vector<std::string>(devices.begin(), devices.begin() + without.size()), without);
    EXPECT_EQ(std::vector<std::string>(devices.end() - 2, devices.end()),
        (std::vector<std::string> { "virtio-serial-pci,id=vsersignal",
            "virtserialport,bus=vsersignal.0,chardev=signal0out,id=signal0,name=app.tarnwell.quillmoor.seed" }));
    auto chardevs = valuesOf(
        FrameworkMachineCommand { configuration, run, {}, 40222, std::nullopt }.systemPlan().arguments, "-chardev");
    // The id here has to be the chardev that the port names, signal0out; the port's own id is
    // signal0.
    EXPECT_TRUE(has(chardevs, "file,id=signal0out,path=/run/user/0/qlm-0123abcd/signal0.log"));
}

// The share's root is one option value to virtiofsd, whatever commas, equals signs, spaces or
// backslashes the run folder's path holds; folder paths and names are arguments of their own.
TEST(FrameworkMachineCommand, ShareRootNeverAddsOptions)
{
    struct Case {
        const char* run;
        // As the daemon receives it: the C++ literal doubles each backslash, so "\\," is one
        // backslash and a comma. A comma gets a backslash before it, a backslash is doubled, and
        // equals signs and spaces stay as they are.
        const char* option;
    };
    // In the second case an unescaped path would end at "Shared" and hand virtiofsd modcaps and
    // xattr as options of their own.
    for (auto [run, option] : std::initializer_list<Case> {
             { "/run/a/Projects, 2024", "source=/run/a/Projects\\, 2024/fs0" },
             { "/run/a/Shared,modcaps=+sys_admin,xattr", "source=/run/a/Shared\\,modcaps=+sys_admin\\,xattr/fs0" },
             { "/run/a/x=y z", "source=/run/a/x=y z/fs0" },
             { "/run/a/back\\slash\\101", "source=/run/a/back\\\\slash\\\\101/fs0" },
         }) {
        Fixture f;
        FrameworkMachineCommand command { f.configuration, { run }, {}, std::nullopt, std::nullopt };
        auto arguments = command.sharePlan(0).arguments;
        // Comparing the whole list shows both that the source is escaped and that exactly three -o
        // values are there.
        EXPECT_EQ(valuesOf(arguments, "-o"), (std::vector<std::string> { option, "cache=auto", "sandbox=namespace" }))
            << run;
    }
}

// A folder that is gone is left out and the others keep their names; a name that isn't one entry
// of a folder is refused.
TEST(FrameworkMachineCommand, ShareFoldersByName)
{
    // Covers what shares() makes of a configuration before any plan is built: which folders it
    // keeps, in what order and with what access, and which names it throws on.
    TemporaryFolder temporary;
    auto a = temporary.path() / "a";
    auto b = temporary.path() / "b";
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    VirtualMachineConfiguration configuration;
    // The middle folder is never created. The expected result has Projects and Reference with
    // their names and flags unchanged, so leaving one out doesn't rename or shift the others.
    configuration.directorySharingDevices = { { "quillmoor",
        { { "Projects", { a, false } }, { "Projects 2", { temporary.path() / "gone", false } },
            { "Reference", { b, true } } } } };
    auto shares = FrameworkMachineCommand::shares(configuration);
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_EQ(shares[0].tag, "quillmoor");
    EXPECT_EQ(shares[0].folders,
        (std::vector<FrameworkMachineCommand::Share::Folder> { { "Projects", a, false }, { "Reference", b, true } }));

    // Below the share's root, "." would be the root itself, ".." its parent and "a/b" an entry two
    // levels down. The shared folder exists in each case, so the name is the only reason left to
    // throw.
    for (const char* name : { "", ".", "..", "a/b" }) {
        configuration.directorySharingDevices = { { "quillmoor", { { name, { a, false } } } } };
        EXPECT_THROW(FrameworkMachineCommand::shares(configuration), VirtualizationError) << name;
    }
}

// What the share daemon's tmpfs over /var hides is found by whole names, through links.
TEST(FrameworkMachineCommand, ShareDaemonKnowsWhatItsVarHides)
{
    TemporaryFolder temporary("/var/tmp");
    auto link = temporary.path() / "link";
    // Points back at its own folder, so link/qlm-1 is really qlm-1 in the temporary folder. That
    // entry doesn't exist, which means the path must resolve even when its last part is missing.
    std::filesystem::create_directory_symlink(temporary.path(), link);
    struct Case {
        std::filesystem::path folder;
        std::string hidden;
    };
    // "/variable" shares only its first letters with "/var", so a comparison by characters would
    // wrongly match it. "/var/tmp/../../run/qlm-1" starts in /var but resolves to /run/qlm-1.
    for (auto& [folder, hidden] : std::initializer_list<Case> {
             { "/var/tmp/qlm-1", "/var/tmp/qlm-1" },
             { link / "qlm-1", (temporary.path() / "qlm-1").string() },
             { "/run/user/0/qlm-1", "" },
             { "/variable/qlm-1", "" },
             { "/var/tmp/../../run/qlm-1", "" },
         })
        EXPECT_EQ(FrameworkMachineCommand::hiddenByVar(folder), hidden) << folder;
}

// Debian's own virtiofsd, started on the plan through our launcher as the engine starts it, serves
// every folder of the device under its name once a client connects (its root is then the share's
// root), a read-only one refusing writes even from root, and from under /var as from anywhere; the
// host's own mounts are left as they were. It needs no privilege. In the daemon's own namespaces
// the read-only bind can't be made writable again.
TEST(FrameworkMachineCommand, RealVirtiofsdServesEachFolderByName)
{
    FrameworkMachineHost host;
    // Without one of these programs there is nothing to run, so the test is skipped rather than
    // failed.
    for (auto& program : { host.virtiofsd, host.unshare, host.mount })
        if (::access(program.c_str(), X_OK) != 0)
            GTEST_SKIP() << program << " is not installed";
    // The run folder and the shared folders where they usually are, and under /var.
    for (auto base : { std::filesystem::temp_directory_path(), std::filesystem::path("/var/tmp") }) {
        SCOPED_TRACE(base);
        TemporaryFolder temporary(base);
        // Holds a comma, an equals sign, a space, a backslash, letters outside ASCII and the text
        // of a daemon option, each of which must come through as part of the path.
        auto projects = temporary.path() / "Projets d’été, 2024=a b\\x,modcaps=+sys_admin";
        auto reference = temporary.path() / "Reference";
        for (auto& folder : { projects, reference }) {
            std::filesystem::create_directories(folder);
            // The marker holds its folder's own name, so reading it through the share tells which
            // folder was bound there.
            FileIO::writeAtomically(folder / "marker", folder.filename().string());
        }
        VirtualMachineConfiguration configuration;
        // The names in the share differ from the folders' names on disk. The second would run
        // touch if a shell ever expanded it, and the file x this would leave is looked for in the
        // run folder later.
        configuration.directorySharingDevices = { { "quillmoor",
            { { "Projets d’été, 2024", { projects, false } }, { "Reference \"$(touch x)\"", { reference, true } } } } };
        FrameworkRunFolder run { temporary.path() / "run, 1" };
        std::filesystem::create_directories(run.directory);
        FrameworkMachineCommand command { configuration, run, host, std::nullopt, std::nullopt };
        // Has to come before the launch, because the plan names this root as the daemon's source.
        command.makeShareRoot(0);
        auto log = run.directory / "share.log";
        FileDescriptor logFile(::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        auto daemon = QEMUEngine::launch(
            command.sharePlan(0), std::filesystem::path(QLM_LAUNCH_PATH), run.directory, logFile.get());

        // One deadline for both waits in this round: time spent waiting for the socket is taken
        // from the wait for the served folder.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto waitFor = [&](auto condition) {
            while (!condition() && daemon->isRunning() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Asked once more after the loop, so a condition that came true just as time ran out
            // or the daemon ended still counts.
            return condition();
        };
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(run.shareSocket(0)); }))
            << "virtiofsd refused the options; exit status " << daemon->exitStatus().value_or(-1) << ": "
            << FileIO::read(log);
        // The daemon moves into the share's root only once a client is connected, so this socket
        // stays open until the checks are done.
        int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(client, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // Writes at most the size of the field, terminator included; a longer path would be cut
        // instead of running past it.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", run.shareSocket(0).c_str());
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // This link shows the file system as the daemon sees it, with the mounts of its own
        // namespace. The same folders looked up by their host path don't show what is bound there.
        std::filesystem::path served = "/proc/" + std::to_string(daemon->pid()) + "/root";
        EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(served / "Projets d’été, 2024" / "marker"); }))
            << "virtiofsd didn't serve the folder; exit status " << daemon->exitStatus().value_or(-1) << ": "
            << FileIO::read(log);
        EXPECT_EQ(FileIO::read(served / "Reference \"$(touch x)\"" / "marker"), "Reference");

        // Written through the share and read back from the host's folder, so the bind is shown to
        // reach the real folder and not a copy.
        FileIO::writeAtomically(served / "Projets d’été, 2024" / "written", "from the share");
        EXPECT_EQ(FileIO::read(projects / "written"), "from the share");

        int refused
            = ::open((served / "Reference \"$(touch x)\"" / "written").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_LT(refused, 0);
        // EROFS means the mount itself is read-only. A refusal by file permissions would be
        // EACCES, and that one wouldn't hold against root.
        EXPECT_EQ(errno, EROFS);
        EXPECT_FALSE(std::filesystem::exists(reference / "written"));
        EXPECT_FALSE(std::filesystem::exists(run.directory / "x"));

        // The daemon's root remounting the read-only folder writable (nothing else changed), as
        // `mount -o remount,bind,rw` would: the kernel refuses it.
        auto ns = "/proc/" + std::to_string(daemon->pid()) + "/ns/";
        // Opened before the fork, so the child inherits both descriptors and needs no path lookup
        // of its own.
        FileDescriptor user(::open((ns + "user").c_str(), O_RDONLY | O_CLOEXEC));
        FileDescriptor mounts(::open((ns + "mnt").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(user.isOpen() && mounts.isOpen()) << std::strerror(errno);
        // A child of its own enters them: a process with threads can't join a user namespace.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The user namespace comes first, because joining it gives the child the capabilities
            // it needs to enter the mount namespace. Entering that one also moves the child's
            // root, so the mount path below starts at the share's root. _exit keeps the child from
            // running the test program's exit handlers.
            if (::setns(user.get(), CLONE_NEWUSER) != 0 || ::setns(mounts.get(), CLONE_NEWNS) != 0)
                ::_exit(255);
            // MS_RDONLY is left out, and that is what asks for a writable mount.
            int flags = MS_REMOUNT | MS_BIND | MS_NOSUID | MS_NODEV | MS_NOEXEC;
            ::_exit(::mount(nullptr, "/Reference \"$(touch x)\"", nullptr, flags, nullptr) == 0 ? 0 : errno);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // The child's exit status carries the result: 255 for namespaces it couldn't enter, 0 for
        // a remount that worked, otherwise the errno of mount. EPERM is the only one accepted
        // below.
        ASSERT_NE(WEXITSTATUS(status), 255) << "couldn't enter the daemon's namespaces";
        EXPECT_EQ(WEXITSTATUS(status), EPERM) << "the remount gave: " << std::strerror(WEXITSTATUS(status));
        // Tries the write again after the remount, from outside the child, so the test doesn't
        // rest on the error code alone.
        FileDescriptor written(
            ::open((served / "Reference \"$(touch x)\"" / "written").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        EXPECT_FALSE(written.isOpen());
        EXPECT_FALSE(std::filesystem::exists(reference / "written"));

        // On the host the folders to bind onto stay empty.
        EXPECT_TRUE(std::filesystem::is_empty(run.shareRoot(0) / "Projets d’été, 2024"));
        ::close(client);
        // Waiting after the kill makes sure the daemon is gone before the temporary folder with
        // its socket, log and shares is removed.
        daemon->kill();
        daemon->waitForExit();
    }
}

TEST(FrameworkMachineCommand, AcceleratorDecidesProcessorAndNesting)
{
    // Changes one input at a time on the same command and watches the -cpu value: KVM without
    // nesting, KVM with nesting, then TCG with nesting still asked for.
    Fixture f;
    f.configuration.directorySharingDevices.clear();
    FrameworkRunFolder run { "/tmp/qlm-1" };
    FrameworkMachineHost host;
    host.accelerator = "kvm";
    host.vhostVsock = true;
    FrameworkMachineCommand command { f.configuration, run, host, std::nullopt, 7 };
    auto a = command.systemPlan().arguments;
    EXPECT_EQ(valuesOf(a, "-machine"), std::vector<std::string> { "q35,pcspk-audiodev=sound0" });
    // "host" passes on the host's processor, so the Intel and AMD virtualization flags, vmx and
    // svm, are taken out by name while nesting is off.
    EXPECT_EQ(valuesOf(a, "-cpu"), std::vector<std::string> { "host,-vmx,-svm" });
    EXPECT_TRUE(has(valuesOf(a, "-device"), "vhost-vsock-pci,guest-cid=7"));
    // No port was given to the command, so there is no hostfwd part.
    EXPECT_EQ(valuesOf(a, "-netdev"), std::vector<std::string> { "user,id=net0" });

    // Set after the command was made and still expected in its next plan: a plan reads the
    // configuration as it is at that moment, so the configuration must outlive the command.
    f.configuration.platform->nestedVirtualizationEnabled = true;
    EXPECT_EQ(valuesOf(command.systemPlan().arguments, "-cpu"), std::vector<std::string> { "host" });
    // Nested virtualization needs KVM: under TCG it is never offered.
    command.host.accelerator = "tcg";
    EXPECT_EQ(valuesOf(command.systemPlan().arguments, "-cpu"), std::vector<std::string> { "max" });
}

TEST(FrameworkMachineCommand, KernelBootAndRefusals)
{
    Fixture f;
    // Replaces the fixture's EFI loader, so the kernel, the initial RAM disk and the kernel's
    // command line each become an option of their own.
    f.configuration.bootLoader = LinuxBootLoader { "/k/vmlinuz", std::filesystem::path("/k/initrd"), "console=hvc0" };
    f.configuration.directorySharingDevices.clear();
    FrameworkMachineCommand command { f.configuration, { "/tmp/qlm-1" }, {}, std::nullopt, std::nullopt };
    auto a = command.systemPlan().arguments;
    EXPECT_EQ(valuesOf(a, "-kernel"), std::vector<std::string> { "/k/vmlinuz" });
    EXPECT_EQ(valuesOf(a, "-initrd"), std::vector<std::string> { "/k/initrd" });
    EXPECT_EQ(valuesOf(a, "-append"), std::vector<std::string> { "console=hvc0" });
    // Only the two images are left: a kernel booted directly needs neither of the firmware's flash
    // units.
    EXPECT_TRUE(valuesOf(a, "-drive").size() == 2);
}

TEST(FrameworkMachineCommand, CacheModesAndAddresses)
{
    // The two settings act separately: cache.direct follows the caching mode and is on only for
    // uncached, and cache.no-flush follows synchronization and is on only for none.
    EXPECT_EQ(FrameworkMachineCommand::cacheOptions(DiskImageCaching::automatic, DiskSynchronization::full),
        "cache.direct=off,cache.no-flush=off");
    EXPECT_EQ(FrameworkMachineCommand::cacheOptions(DiskImageCaching::cached, DiskSynchronization::none),
        "cache.direct=off,cache.no-flush=on");
    EXPECT_EQ(FrameworkMachineCommand::cacheOptions(DiskImageCaching::uncached, DiskSynchronization::full),
        "cache.direct=on,cache.no-flush=off");
    VirtualMachineConfiguration configuration;
    configuration.platform = GenericPlatformConfiguration {};
    auto first = FrameworkMachineCommand::defaultMAC(configuration, 0);
    // The lowest bit of the first byte marks a multicast address and the next one a locally
    // administered address. The mask 0x03 keeps both, and 0x02 means local and not multicast; 0x52
    // would pass, 0x53 would not.
    EXPECT_EQ(first[0] & 0x03, 0x02) << "locally administered, unicast";
    // The same configuration and index must give the same address again, so it can't be drawn at
    // random on each call.
    EXPECT_EQ(first, FrameworkMachineCommand::defaultMAC(configuration, 0));
    EXPECT_NE(first, FrameworkMachineCommand::defaultMAC(configuration, 1));
}

TEST(FrameworkMachineCommand, HostDisksGetAPortOfTheirOwn)
{
    Fixture f;
    f.configuration.directorySharingDevices.clear();
    // Only a valid descriptor to put in the attachment; the test builds arguments and never reads
    // a disk from it.
    auto descriptor = std::make_shared<FileDescriptor>(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // Goes between the two images on purpose, so the seed image moves from index 1 to 2 and its
    // number can be seen not to follow.
    f.configuration.storageDevices.insert(f.configuration.storageDevices.begin() + 1,
        { StorageDeviceKind::virtioBlock, BlockDeviceAttachment { descriptor, true }, std::nullopt, "usb-ssd" });
    // These are indexes into storageDevices, not a count of host disks: the disk at index 1 is the
    // first host disk and gets hostport0.
    EXPECT_EQ(FrameworkMachineCommand::hostDisks(f.configuration), std::vector<size_t> { 1 });
    FrameworkMachineCommand command { f.configuration, { "/tmp/qlm-1" }, {}, std::nullopt, std::nullopt };
    auto a = command.systemPlan().arguments;
    // The disk itself comes over QMP as our descriptor; the image disks keep their numbers.
    EXPECT_TRUE(has(valuesOf(a, "-device"), "pcie-root-port,id=hostport0,chassis=1,slot=1"));
    auto drives = valuesOf(a, "-drive");
    // Still two flash units and two images, so the host disk adds no -drive. The last one is the
    // seed image, which keeps disk1 though it is now the third storage device.
    ASSERT_EQ(drives.size(), 4u);
    EXPECT_NE(drives[3].find(",id=disk1,"), std::string::npos) << drives[3];

    // The same command made a plan just above, so the changed kind is what makes it throw: a host
    // disk is accepted as virtio block but not as NVMe.
    f.configuration.storageDevices[1].kind = StorageDeviceKind::nvme;
    EXPECT_THROW(command.systemPlan(), VirtualizationError);
}
