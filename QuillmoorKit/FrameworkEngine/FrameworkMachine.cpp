#include "QuillmoorKit/FrameworkEngine/FrameworkMachine.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Core/Logger.h"
#include "Platform/Host/Host.h"
#include "Platform/Host/KVMProbe.h"
#include "Platform/Sockets/LoopbackPort.h"
#include "Platform/Virtualization/VirtualizationError.h"
#include "QuillmoorKit/Bundles/NoRoomError.h"
#include "QuillmoorKit/Engine/GuestSoundCapture.h"
#include "QuillmoorKit/Engine/QEMUEngine.h"
#include "QuillmoorKit/Engine/QEMUEngineLog.h"
#include "QuillmoorKit/Engine/QEMURuntimePaths.h"
#include "QuillmoorKit/Engine/QMPClient.h"
#include "QuillmoorKit/Engine/UnixSocketConnection.h"
#include "QuillmoorKit/EngineInstallation/EngineStore.h"
#include "QuillmoorKit/EngineInstallation/LinuxEngineCodeVerifier.h"
#include "QuillmoorKit/FrameworkEngine/GuestCIDs.h"
#include "QuillmoorKit/FrameworkEngine/SerialPortPump.h"
#include "QuillmoorKit/Runtime/VZDriver.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/vm_sockets.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

    VirtualizationError stateError(const char* operation)
    {
        return VirtualizationError::framework(VirtualizationError::Code::invalidVirtualMachineStateTransition,
            std::string("Invalid virtual machine state transition: can't ") + operation + " in the current state.");
    }

    VirtualizationError internalError(std::string text)
    {
        return VirtualizationError::framework(VirtualizationError::Code::internalError, std::move(text));
    }

    // The emulator refused the guest's vsock address: a guest of another process holds it.
    struct GuestCIDRefused {
        std::string line;
    };

    // Runs of other programs hold few addresses among four billion: a few refusals in a row mean
    // something else is wrong.
    constexpr int guestCIDAttempts = 8;

    std::string readLog(const fs::path& path)
    {
        try {
            std::string text = FileIO::read(path, 1 << 20);
            return text.size() > 16384 ? text.substr(text.size() - 16384) : text;
        } catch (const std::exception&) {
            return {};
        }
    }

    // The log's end, where the next program's words start.
    size_t logEnd(const FileDescriptor& log)
    {
        struct stat info { };
        return log.isOpen() && ::fstat(log.get(), &info) == 0 ? size_t(info.st_size) : 0;
    }

    // The last line a program wrote, from where its words start in the log.
    std::optional<std::string> lastLine(const fs::path& log, size_t from)
    {
        std::string text;
        try {
            text = FileIO::read(log, 1 << 20);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        text.erase(0, std::min(from, text.size()));
        while (!text.empty() && (std::isspace(static_cast<unsigned char>(text.back())) != 0))
            text.pop_back();
        if (text.empty())
            return std::nullopt;
        auto start = text.rfind('\n');
        std::string line = start == std::string::npos ? text : text.substr(start + 1);
        return line.size() > 400 ? line.substr(0, 400) + "…" : line;
    }

    // The log of a run that failed goes where the VM's engine log is kept, for Troubleshooting and
    // problem reports; the previous one is set aside. The run folder goes with the run.
    void keepFailedLog(const std::string& text, const fs::path& bundle)
    {
        if (bundle.empty())
            return;
        try {
            auto kept = bundle / QEMUBundleFile::log;
            QEMUEngineLog::rotate(kept);
            FileIO::writeAtomically(kept, text, 0600);
        } catch (const std::exception& e) {
            appLogger("framework-machine").info("the failed start's log wasn't kept: %s", e.what());
        }
    }

    // A stream connection to one of the emulator's sockets in the run folder. Fails with
    // VirtualizationError.
    FileDescriptor connectUnixSocket(const std::string& path)
    {
        FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (!fd.isOpen() || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw VirtualizationError::posix(errno, "Couldn't connect to the guest");
        return fd;
    }

    // Hands a whole host disk to the emulator as our open descriptor (the person's access to it
    // went into opening it), then plugs it into its port before the guest runs.
    void attachHostDisk(QMPClient& qmp, size_t index, const StorageDeviceConfiguration& device)
    {
        const auto& disk = std::get<BlockDeviceAttachment>(device.attachment);
        if (!disk.descriptor || !disk.descriptor->isOpen())
            throw internalError("The virtual machine couldn't start: a host disk isn't open.");
        auto node = FrameworkMachineCommand::hostDiskNodeID(index);
        int64_t set = int64_t(index) + 1;
        qmp.execute(
            "add-fd", QMPValue::object({ { "fdset-id", set }, { "opaque", node } }), 5s, disk.descriptor->get());
        auto file = QMPValue::object({ { "driver", "host_device" }, { "filename", "/dev/fdset/" + std::to_string(set) },
            { "read-only", disk.readOnly },
            { "cache",
                QMPValue::object(
                    { { "direct", false }, { "no-flush", disk.synchronization == DiskSynchronization::none } }) } });
        qmp.execute("blockdev-add",
            QMPValue::object(
                { { "driver", "raw" }, { "node-name", node }, { "read-only", disk.readOnly }, { "file", file } }),
            10s);
        QMPValue::Object blk { { "driver", "virtio-blk-pci" }, { "drive", node },
            { "bus", FrameworkMachineCommand::hostDiskPortID(index) }, { "id", node + "-device" } };
        if (!device.blockDeviceIdentifier.empty())
            blk.emplace("serial", device.blockDeviceIdentifier);
        qmp.execute("device_add", QMPValue(std::move(blk)), 10s);
    }

    // A blank (never written) variable store gets the firmware's template, which the firmware
    // needs to find its variables at all.
    void prepareVariableStore(const fs::path& store, const fs::path& templateFile)
    {
        std::string bytes = FileIO::read(store, 64 << 20);
        if (bytes.find_first_not_of('\0') != std::string::npos)
            return;
        std::string initial = FileIO::read(templateFile, 64 << 20);
        NoRoomError::writeAtomically(store, initial);
    }

    // The emulator plays through the desktop's sound server (PulseAudio, or PipeWire's stand-in for
    // it) when its module for that is installed; otherwise the guest's card plays to nothing.
    std::string audioBackend(const std::string& architecture)
    {
        std::string triplet = architecture == "arm64" ? "aarch64-linux-gnu" : "x86_64-linux-gnu";
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime && *runtime && ::access(("/usr/lib/" + triplet + "/qemu/audio-pa.so").c_str(), R_OK) == 0
            && ::access((std::string(runtime) + "/pulse/native").c_str(), F_OK) == 0)
            return "pa";
        return "none";
    }

}

// One run of the emulator: its folder, its processes and its QMP client. Shared by the main queue
// (which decides) and the worker (which talks to the emulator).
struct FrameworkMachine::Run {
    FrameworkRunFolder folder;
    // Keeps the folder from the stale-folder sweep; the run's programs hold it too.
    FileDescriptor folderInUse;
    FileDescriptor log;
    std::shared_ptr<QEMUEngine::ChildProcess> emulator;
    std::vector<std::shared_ptr<QEMUEngine::ChildProcess>> shareDaemons;
    std::shared_ptr<QMPClient> qmp;
    std::vector<std::unique_ptr<SerialPortPump>> serialPumps;
    std::optional<uint16_t> sshPort;
    std::optional<uint32_t> guestCID;
    GuestCIDs::Lease guestCIDLease;
    // Which processes this run started, for a later application should this one crash.
    std::optional<QEMURunRecord> record;
    std::filesystem::path recordFolder;
    // Main queue only.
    bool guestShutdown = false;
    std::optional<std::string> internalError;
    bool ended = false;
    // The emulator paused the guest on a write the host's full disk refused; it goes on once the
    // folder has room again.
    std::optional<std::filesystem::path> heldForRoom;
};

FrameworkMachine::Environment FrameworkMachine::Environment::current()
{
    Environment environment;
    auto& host = environment.host;
    host.architecture = Host::architecture();
    if (host.architecture == "arm64") {
        host.emulator = "/usr/bin/qemu-system-aarch64";
        host.firmwareCode = "/usr/share/AAVMF/AAVMF_CODE.fd";
        host.firmwareVariables = "/usr/share/AAVMF/AAVMF_VARS.fd";
    }
    host.accelerator = KVMProbe::kvmUsable() ? "kvm" : "tcg";
    if (auto problem = KVMProbe::accessProblem())
        appLogger("framework-machine").info("%s", problem->c_str());
    host.vhostVsock = ::access("/dev/vhost-vsock", R_OK | W_OK) == 0;
    host.audioBackend = audioBackend(host.architecture);
    if (auto registration = QEMUEngineVerification::registered()) {
        environment.verifier = registration->verifier;
        environment.team = registration->team;
    } else {
        environment.verifier = LinuxEngineCodeVerifier::standard();
        environment.team = QEMUEngineVerification::defaultTeamIdentifier();
    }
    environment.launcher = EngineStore::defaultLauncher();
    environment.reaper = QEMUOrphanReaper::standard();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    environment.runBase
        = runtime && *runtime && fs::is_directory(runtime, error) ? fs::path(runtime) : fs::path("/tmp");
    return environment;
}

std::shared_ptr<FrameworkMachine> FrameworkMachine::make(
    VirtualMachineConfiguration configuration, Environment environment, MainQueue& queue)
{
    return std::shared_ptr<FrameworkMachine>(
        new FrameworkMachine(std::move(configuration), std::move(environment), queue));
}

void FrameworkMachine::registerAsMachineMaker()
{
    VZDriver::machineMaker()
        = [](VirtualMachineConfiguration configuration, const fs::path& bundle) -> std::shared_ptr<VirtualMachine> {
        auto environment = Environment::current();
        environment.bundle = bundle;
        return make(std::move(configuration), std::move(environment));
    };
}

FrameworkMachine::FrameworkMachine(VirtualMachineConfiguration configuration, Environment environment, MainQueue& queue)
    : m_configuration(std::move(configuration))
    , m_environment(std::move(environment))
    , m_queue(queue)
    , m_worker(std::make_shared<SerialQueue>("app.tarnwell.quillmoor.framework-machine"))
{
    for (auto& device : m_configuration.networkDevices)
        m_network.push_back(device.attachment);
    m_balloonTarget = m_configuration.memorySize;
}

FrameworkMachine::~FrameworkMachine()
{
    // Dropping the machine ends it.
    if (auto run = std::exchange(m_run, nullptr)) {
        run->ended = true;
        auto worker = m_worker;
        worker->async([run] { finish(run); });
    }
}

Subscription FrameworkMachine::observeState(std::function<void()> changed)
{
    return m_stateChanges.subscribe([changed = std::move(changed)](const uint64_t&) { changed(); });
}

void FrameworkMachine::setState(VirtualMachineState state)
{
    if (m_state == state)
        return;
    m_state = state;
    m_stateChanges.set(m_stateChanges.get() + 1);
}

void FrameworkMachine::later(std::function<void(FrameworkMachine&)> step)
{
    std::weak_ptr<FrameworkMachine> weak = weak_from_this();
    m_queue.async([weak, step = std::move(step)] {
        if (auto self = weak.lock())
            step(*self);
    });
}

void FrameworkMachine::refuse(const Completion& completion, const char* operation)
{
    auto error = std::make_exception_ptr(stateError(operation));
    m_queue.async([completion, error] {
        if (completion)
            completion(error);
    });
}

// MARK: Start

void FrameworkMachine::start(Completion completion)
{
    if (m_state != VirtualMachineState::stopped && m_state != VirtualMachineState::error)
        return refuse(completion, "start");
    setState(VirtualMachineState::starting);
    std::weak_ptr<FrameworkMachine> weak = weak_from_this();
    m_worker->async([this, weak, completion] {
        auto self = weak.lock();
        if (!self)
            return;
        std::shared_ptr<Run> run;
        std::exception_ptr failure;
        try {
            run = launch();
        } catch (...) {
            failure = std::current_exception();
        }
        later([run, failure, completion](FrameworkMachine& machine) {
            if (failure) {
                machine.setState(VirtualMachineState::stopped);
                if (completion)
                    completion(failure);
                return;
            }
            machine.m_run = run;
            // The configuration's tagged USB discs are there from the start, under their own tags.
            machine.m_usbDevices.clear();
            machine.m_usbNames.clear();
            for (auto& device : machine.m_configuration.storageDevices)
                if (device.kind == StorageDeviceKind::usbMassStorage && device.uuid) {
                    machine.m_usbDevices.push_back(device);
                    machine.m_usbNames[*device.uuid] = { *device.uuid, true };
                }
            if (run->emulator->exitStatus()) {
                // It ended between its start and now; its exit is handled as it arrives.
            }
            machine.setState(VirtualMachineState::running);
            machine.followEvents(run);
            if (completion)
                completion(nullptr);
        });
    });
}

std::shared_ptr<FrameworkMachine::Run> FrameworkMachine::launch()
{
    // An emulator a crashed application left would still hold this VM's disks.
    if (m_environment.reaper)
        m_environment.reaper->reap(3s);
    // Run folders that runs of a killed application left, once their emulators are gone.
    for (auto& folder : QEMURuntimePaths::sweepStale(m_environment.runBase))
        appLogger("framework-machine").info("deleted the stale run folder %s", folder.c_str());
    for (int attempt = 1;; ++attempt) {
        try {
            return launchOnce();
        } catch (const GuestCIDRefused& refused) {
            if (attempt == guestCIDAttempts)
                throw internalError("The virtual machine couldn't start: " + refused.line);
            appLogger("framework-machine").info("guest address taken, trying another: %s", refused.line.c_str());
        }
    }
}

std::shared_ptr<FrameworkMachine::Run> FrameworkMachine::launchOnce()
{
    const auto& host = m_environment.host;
    auto shares = FrameworkMachineCommand::shares(m_configuration);

    // Every program the run starts must be trusted code first.
    std::vector<fs::path> programs;
    if (m_environment.launcher && m_environment.verifyLauncher)
        programs.push_back(*m_environment.launcher);
    programs.push_back(host.emulator);
    if (!shares.empty())
        programs.insert(programs.end(), { host.virtiofsd, host.unshare, host.shell, host.mount });
    for (auto& program : programs) {
        if (::access(program.c_str(), X_OK) != 0)
            throw internalError("The virtual machine couldn't start: " + program.string() + " is missing.");
        if (!m_environment.verifier)
            throw QEMUEngineVerificationError::noVerifier();
        m_environment.verifier->verifyCode(program, m_environment.team);
    }

    if (m_configuration.bootLoader)
        if (auto efi = std::get_if<EFIBootLoader>(&*m_configuration.bootLoader))
            prepareVariableStore(efi->variableStore.path, host.firmwareVariables);

    auto run = std::make_shared<Run>();
    run->folder.directory = QEMURuntimePaths::in(m_environment.runBase).directory;
    if (run->folder.qmpSocket().size() > UnixSocketConnection::maxPathLength - 16)
        throw internalError("The virtual machine couldn't start: its folder's path is too long.");
    std::error_code error;
    fs::create_directories(m_environment.runBase, error);
    // Made here and now, private: a folder that already exists is someone else's.
    if (::mkdir(run->folder.directory.c_str(), 0700) != 0)
        throw VirtualizationError::posix(errno, "Couldn't make the machine's folder " + run->folder.directory.string());
    run->folderInUse = QEMURuntimePaths { run->folder.directory }.holdInUse();
    if (m_environment.reaper) {
        QEMURunRecord record;
        record.id = UUID::random().text();
        record.bundlePath = m_environment.bundle.string();
        record.hostPID = static_cast<int32_t>(::getpid());
        std::error_code ignored;
        if (auto self = fs::read_symlink("/proc/self/exe", ignored); !ignored)
            record.hostExecutable = self.string();
        record.hostToken = QEMURunRecord::currentHostToken();
        record.startedAt = std::chrono::system_clock::now();
        run->record = record;
        run->recordFolder = m_environment.reaper->directory;
    }
    // The record names the program itself: the launcher execs it under the same process id.
    auto recordChild = [&run](const QEMUEngine::ChildProcess& process, const fs::path& program) {
        if (!run->record)
            return;
        run->record->children.push_back(
            { process.pid(), program.string(), SystemProcessProbe().startTime(process.pid()) });
        QEMURunRecord::write(*run->record, run->recordFolder);
    };
    // The program being started, and where its words start in the log: a helper that quits while
    // starting says why only there.
    struct Starting {
        std::string what;
        size_t from = 0;
        std::shared_ptr<QEMUEngine::ChildProcess> process;
    };
    std::optional<Starting> starting;
    try {
        run->log = FileDescriptor(::open(run->folder.log().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        if (!run->log.isOpen())
            throw VirtualizationError::posix(errno, "Couldn't make the machine's log");

        bool hasNAT = false;
        for (auto& device : m_configuration.networkDevices)
            hasNAT = hasNAT || device.attachment == NetworkAttachment::nat;
        if (!m_configuration.networkDevices.empty())
            run->sshPort = freeLoopbackPort();
        if (m_configuration.socketDevices > 0 && host.vhostVsock) {
            run->guestCIDLease = GuestCIDs::shared().acquire();
            run->guestCID = run->guestCIDLease.value();
        }
        (void)hasNAT;

        FrameworkMachineCommand command { m_configuration, run->folder, host, run->sshPort, run->guestCID };
        for (size_t k = 0; k < shares.size(); ++k) {
            command.makeShareRoot(k);
            starting = Starting { "the shared folders couldn't be served: ", logEnd(run->log), nullptr };
            auto plan = command.sharePlan(k);
            auto daemon = QEMUEngine::launch(
                plan, m_environment.launcher, run->folder.directory, run->log.get(), nullptr, run->folderInUse.get());
            starting->process = daemon;
            run->shareDaemons.push_back(daemon);
            // The plan ends by becoming virtiofsd under the same process id.
            recordChild(*daemon, host.virtiofsd);
            QEMUEngine::waitForSocket(run->folder.shareSocket(k), *daemon, 10s);
        }

        std::weak_ptr<FrameworkMachine> weak = weak_from_this();
        std::weak_ptr<Run> weakRun = run;
        auto systemPlan = command.systemPlan();
        starting = Starting { "", logEnd(run->log), nullptr };
        run->emulator = QEMUEngine::launch(
            systemPlan, m_environment.launcher, run->folder.directory, run->log.get(),
            [weak, weakRun](int32_t status) {
                auto self = weak.lock();
                auto ended = weakRun.lock();
                if (self && ended)
                    self->later([ended, status](FrameworkMachine& machine) { machine.handleExit(ended, status); });
            },
            run->folderInUse.get());
        starting->process = run->emulator;
        recordChild(*run->emulator, systemPlan.executable);
        auto connection = UnixSocketConnection::connect(run->folder.qmpSocket(), 20s, QEMUEngine::socketPollInterval,
            [process = run->emulator] { return process->isRunning(); });
        run->qmp = std::make_shared<QMPClient>(connection);
        run->qmp->connect(10s);
        auto hostDisks = FrameworkMachineCommand::hostDisks(m_configuration);
        for (size_t k = 0; k < hostDisks.size(); ++k)
            attachHostDisk(*run->qmp, k, m_configuration.storageDevices[hostDisks[k]]);
        // Connected before the guest runs, so its first output isn't lost.
        for (size_t k = 0; k < m_configuration.serialPorts.size(); ++k)
            run->serialPumps.push_back(std::make_unique<SerialPortPump>(
                connectUnixSocket(run->folder.serialSocket(k)), m_configuration.serialPorts[k].attachment));
        for (size_t k = 0; k < m_network.size(); ++k)
            if (m_network[k] == NetworkAttachment::none)
                run->qmp->execute("set_link",
                    QMPValue::object({ { "name", FrameworkMachineCommand::networkID(k) }, { "up", false } }), 5s);
        run->qmp->execute("cont", std::nullopt, 10s);
    } catch (...) {
        std::string log = readLog(run->folder.log());
        auto error = std::current_exception();
        auto line = failureLine(log);
        if (line && run->guestCID && line->find("unable to set guest cid") != std::string::npos) {
            finish(run);
            throw GuestCIDRefused { *line };
        }
        // Without the emulator's own complaint, the last words of the program that quit while
        // starting (unshare, mount, virtiofsd, our launcher) are the reason.
        if (!line && starting && (!starting->process || !starting->process->isRunning()))
            if (auto last = lastLine(run->folder.log(), starting->from))
                line = starting->what + *last;
        try {
            keepFailedLog(FileIO::read(run->folder.log(), 1 << 20), m_environment.bundle);
        } catch (const std::exception&) {
        }
        finish(run);
        if (line)
            throw internalError("The virtual machine couldn't start: " + *line);
        std::rethrow_exception(error);
    }
    return run;
}

void FrameworkMachine::followEvents(const std::shared_ptr<Run>& run)
{
    std::weak_ptr<FrameworkMachine> weak = weak_from_this();
    std::weak_ptr<Run> weakRun = run;
    std::thread([weak, weakRun, events = run->qmp->events()]() mutable {
        while (auto event = events.next()) {
            bool guest = false;
            std::string device;
            if (event->data) {
                // A SHUTDOWN the guest made; a port the guest opened (VSERPORT_CHANGE).
                for (const char* flag : { "guest", "open" })
                    if (auto member = event->data->member(flag); member && member->boolValue())
                        guest = guest || *member->boolValue();
                if (auto member = event->data->member("id"); member && member->string())
                    device = *member->string();
            }
            auto self = weak.lock();
            auto run = weakRun.lock();
            if (!self || !run)
                return;
            self->later([run, name = event->name, guest, device](
                            FrameworkMachine& machine) { machine.handleEvent(run, name, guest, device); });
        }
    }).detach();
}

void FrameworkMachine::handleEvent(
    const std::shared_ptr<Run>& run, const std::string& name, bool guestInitiated, const std::string& device)
{
    if (run != m_run)
        return;
    if (name == "SHUTDOWN" && guestInitiated) {
        run->guestShutdown = true;
        return;
    }
    if (name == "VSERPORT_CHANGE") {
        const auto& ports = m_configuration.signalPorts;
        for (size_t k = 0; k < ports.size(); ++k)
            if (guestInitiated && device == FrameworkRunFolder::signalPortID(k) && m_delegate.guestOpenedSignalPort)
                m_delegate.guestOpenedSignalPort(ports[k]);
        return;
    }
    if (name != "STOP" || m_state == VirtualMachineState::pausing || m_state == VirtualMachineState::paused)
        return;
    // The guest stopped without being asked: KVM can't run its code ("KVM internal error"), or it
    // panicked. Such a machine never comes back; end it with the emulator's reason.
    m_worker->async([weak = weak_from_this(), run] {
        std::string status;
        try {
            status = run->qmp->queryStatus();
        } catch (const std::exception&) {
            return;
        }
        // A write the host's full disk refused: the emulator holds the guest where it was, and
        // it goes on once there is room, as if nothing had happened.
        if (status == "io-error") {
            if (auto self = weak.lock())
                self->later([run](FrameworkMachine& machine) { machine.holdForRoom(run); });
            return;
        }
        if (status != "internal-error" && status != "guest-panicked")
            return;
        std::string log = readLog(run->folder.log());
        std::string message = KVMProbe::internalErrorLine(log).value_or(status == "guest-panicked"
                ? "The guest's system panicked."
                : "The virtual machine stopped (" + status + ").");
        if (auto self = weak.lock())
            self->later([run, message](FrameworkMachine& machine) {
                if (run == machine.m_run)
                    run->internalError = message;
            });
        try {
            run->qmp->execute("quit", std::nullopt, 3s);
        } catch (const std::exception&) {
        }
        if (run->emulator && !QEMUEngine::waitForExit(*run->emulator, 3s))
            run->emulator->kill();
    });
}

fs::path FrameworkMachine::fullestFolder() const
{
    std::optional<fs::path> fullest;
    uintmax_t least = 0;
    for (auto& device : m_configuration.storageDevices) {
        auto image = device.diskImage();
        if (!image || image->readOnly)
            continue;
        auto folder = image->url.parent_path();
        std::error_code unknown;
        auto room = fs::space(folder, unknown);
        if (!unknown && (!fullest || room.available < least)) {
            fullest = folder;
            least = room.available;
        }
    }
    return fullest.value_or(m_environment.bundle);
}

void FrameworkMachine::holdForRoom(const std::shared_ptr<Run>& run)
{
    if (run != m_run || run->ended || m_state != VirtualMachineState::running)
        return;
    bool told = run->heldForRoom.has_value();
    run->heldForRoom = fullestFolder();
    setState(VirtualMachineState::paused);
    appLogger("framework-machine").info("guest held: the disk holding %s is full", run->heldForRoom->c_str());
    // One look at the room at a time, however often the emulator stops again meanwhile.
    if (told)
        return;
    if (m_delegate.heldForRoom)
        m_delegate.heldForRoom(run->heldForRoom);
    awaitRoom(run);
}

void FrameworkMachine::awaitRoom(const std::shared_ptr<Run>& run)
{
    std::weak_ptr<FrameworkMachine> weak = weak_from_this();
    m_queue.asyncAfter(roomCheckInterval, [weak, run] {
        auto self = weak.lock();
        if (!self || run != self->m_run || !run->heldForRoom)
            return;
        // Resumed or stopped from here meanwhile: a write that fails again holds it again.
        if (self->m_state != VirtualMachineState::paused) {
            self->goOnAfterRoom(run);
            return;
        }
        std::error_code unknown;
        auto room = fs::space(*run->heldForRoom, unknown);
        if (unknown || room.available < roomToGoOn)
            return self->awaitRoom(run);
        self->resume([weak, run](std::exception_ptr failure) {
            auto self = weak.lock();
            if (!self || run != self->m_run)
                return;
            if (failure)
                return self->awaitRoom(run);
            self->goOnAfterRoom(run);
        });
    });
}

void FrameworkMachine::goOnAfterRoom(const std::shared_ptr<Run>& run)
{
    if (!run->heldForRoom)
        return;
    run->heldForRoom.reset();
    if (m_delegate.heldForRoom)
        m_delegate.heldForRoom(std::nullopt);
}

void FrameworkMachine::handleExit(const std::shared_ptr<Run>& run, int32_t status)
{
    if (run != m_run || run->ended)
        return;
    run->ended = true;
    goOnAfterRoom(run);
    m_run.reset();
    std::string log = readLog(run->folder.log());
    if (!m_stopCompletion && (run->internalError || !run->guestShutdown))
        keepFailedLog(log, m_environment.bundle);
    m_usbDevices.clear();
    m_usbNames.clear();
    m_worker->async([run] { finish(run); });

    if (auto completion = std::exchange(m_stopCompletion, nullptr)) {
        setState(VirtualMachineState::stopped);
        completion(nullptr);
        return;
    }
    if (run->internalError) {
        setState(VirtualMachineState::error);
        if (m_delegate.didStopWithError)
            m_delegate.didStopWithError(std::make_exception_ptr(internalError(*run->internalError)));
        return;
    }
    if (run->guestShutdown) {
        setState(VirtualMachineState::stopped);
        if (m_delegate.guestDidStop)
            m_delegate.guestDidStop();
        return;
    }
    // The emulator exits 0 when a signal or another program tells it to quit: the guest never
    // powered off.
    std::string message = failureLine(log).value_or(status == 0
            ? (log.find("terminating on signal") != std::string::npos
                    ? std::string("The virtual machine's emulator was ended by a signal from outside Quillmoor.")
                    : std::string("The virtual machine's emulator quit without its guest powering off."))
            : "The virtual machine stopped unexpectedly: its emulator " + exitInWords(status) + ".");
    appLogger("framework-machine").info("machine ended: %s", message.c_str());
    setState(VirtualMachineState::error);
    if (m_delegate.didStopWithError)
        m_delegate.didStopWithError(std::make_exception_ptr(internalError(message)));
}

void FrameworkMachine::finish(const std::shared_ptr<Run>& run)
{
    if (run->qmp)
        run->qmp->close();
    if (run->emulator && run->emulator->isRunning()) {
        run->emulator->terminate();
        if (!QEMUEngine::waitForExit(*run->emulator, 3s))
            run->emulator->kill();
    }
    run->serialPumps.clear();
    for (auto& daemon : run->shareDaemons) {
        if (daemon->isRunning()) {
            daemon->terminate();
            if (!QEMUEngine::waitForExit(*daemon, 2s))
                daemon->kill();
        }
    }
    std::error_code error;
    fs::remove_all(run->folder.directory, error);
    run->guestCIDLease.release();
    if (run->record)
        QEMURunRecord::remove(*run->record, run->recordFolder);
}

std::optional<std::string> FrameworkMachine::failureLine(const std::string& log)
{
    if (auto line = KVMProbe::internalErrorLine(log))
        return line;
    std::optional<std::string> found;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? log.size() : end + 1;
        // The emulator's own complaints start with its program name.
        auto colon = line.find(": ");
        if (colon != std::string::npos && line.starts_with("qemu-system-")) {
            std::string text = line.substr(colon + 2);
            if (text.starts_with("terminating on signal"))
                continue;
            found = text;
        }
    }
    return found;
}

// MARK: Operations

void FrameworkMachine::command(
    const std::string& name, std::optional<QMPValue> arguments, std::function<void(std::exception_ptr)> done)
{
    auto run = m_run;
    std::weak_ptr<FrameworkMachine> weak = weak_from_this();
    m_worker->async([weak, run, name, arguments, done] {
        std::exception_ptr failure;
        try {
            if (!run || !run->qmp)
                throw stateError("do this");
            run->qmp->execute(name, arguments, 10s);
        } catch (const QMPError& e) {
            failure = std::make_exception_ptr(internalError(e.text()));
        } catch (...) {
            failure = std::current_exception();
        }
        if (auto self = weak.lock())
            self->later([done, failure](FrameworkMachine&) {
                if (done)
                    done(failure);
            });
    });
}

void FrameworkMachine::requestStop()
{
    if (m_state != VirtualMachineState::running)
        throw stateError("request a stop");
    command("system_powerdown", std::nullopt, nullptr);
}

void FrameworkMachine::stop(Completion completion)
{
    if (!m_run || m_state == VirtualMachineState::stopping || m_state == VirtualMachineState::starting)
        return refuse(completion, "stop");
    setState(VirtualMachineState::stopping);
    m_stopCompletion = completion;
    auto run = m_run;
    m_worker->async([run] {
        try {
            run->qmp->execute("quit", std::nullopt, 3s);
        } catch (const std::exception&) {
        }
        if (run->emulator && !QEMUEngine::waitForExit(*run->emulator, 3s)) {
            run->emulator->terminate();
            if (!QEMUEngine::waitForExit(*run->emulator, 2s))
                run->emulator->kill();
        }
    });
}

void FrameworkMachine::pause(Completion completion)
{
    if (m_state != VirtualMachineState::running)
        return refuse(completion, "pause");
    setState(VirtualMachineState::pausing);
    command("stop", std::nullopt, [this, completion](std::exception_ptr failure) {
        if (m_state == VirtualMachineState::pausing)
            setState(failure ? VirtualMachineState::running : VirtualMachineState::paused);
        if (completion)
            completion(failure);
    });
}

void FrameworkMachine::resume(Completion completion)
{
    if (m_state != VirtualMachineState::paused)
        return refuse(completion, "resume");
    setState(VirtualMachineState::resuming);
    command("cont", std::nullopt, [this, completion](std::exception_ptr failure) {
        if (m_state == VirtualMachineState::resuming)
            setState(failure ? VirtualMachineState::paused : VirtualMachineState::running);
        if (completion)
            completion(failure);
    });
}

void FrameworkMachine::saveMachineState(const fs::path&, Completion completion)
{
    auto error = std::make_exception_ptr(VirtualizationError::featureUnsupported());
    m_queue.async([completion, error] { completion(error); });
}

void FrameworkMachine::restoreMachineState(const fs::path&, Completion completion)
{
    auto error = std::make_exception_ptr(VirtualizationError::featureUnsupported());
    m_queue.async([completion, error] { completion(error); });
}

// MARK: Devices

void FrameworkMachine::attachUSBMassStorage(StorageDeviceConfiguration device, Completion completion)
{
    std::exception_ptr error;
    auto image = device.diskImage();
    if (m_configuration.usbControllers.empty())
        error = std::make_exception_ptr(VirtualizationError::framework(
            VirtualizationError::Code::invalidVirtualMachineConfiguration, "The machine has no USB controller."));
    else if (device.kind != StorageDeviceKind::usbMassStorage || !image)
        error = std::make_exception_ptr(VirtualizationError::framework(
            VirtualizationError::Code::invalidVirtualMachineConfiguration, "Only USB mass-storage devices attach."));
    else if (!m_run || (m_state != VirtualMachineState::running && m_state != VirtualMachineState::paused))
        error = std::make_exception_ptr(stateError("attach a device"));
    if (error) {
        m_queue.async([completion, error] { completion(error); });
        return;
    }
    if (!device.uuid)
        device.uuid = UUID::random();
    // Names of their own for each attach: the emulator may still hold a detached device's names,
    // and a disc put back under the same tag must not clash with them.
    auto name = UUID::random();
    auto node = FrameworkMachineCommand::usbDriveID(name);
    auto id = FrameworkMachineCommand::usbDeviceID(name);
    auto file = QMPValue::object({ { "driver", "file" }, { "filename", image->url.string() },
        { "cache",
            QMPValue::object({ { "direct", image->caching == DiskImageCaching::uncached },
                { "no-flush", image->synchronization == DiskSynchronization::none } }) } });
    auto blockdev = QMPValue::object(
        { { "driver", "raw" }, { "node-name", node }, { "read-only", image->readOnly }, { "file", file } });
    auto run = m_run;
    std::weak_ptr<FrameworkMachine> weak = weak_from_this();
    m_worker->async([weak, run, blockdev, node, id, device, name, completion] {
        std::exception_ptr failure;
        try {
            run->qmp->execute("blockdev-add", blockdev, 10s);
            try {
                run->qmp->execute("device_add",
                    QMPValue::object({ { "driver", "usb-storage" }, { "bus", "xhci.0" }, { "drive", node },
                        { "id", id }, { "removable", true } }),
                    10s);
            } catch (...) {
                run->qmp->execute("blockdev-del", QMPValue::object({ { "node-name", node } }), 5s);
                throw;
            }
        } catch (const QMPError& e) {
            failure = std::make_exception_ptr(internalError(e.text()));
        } catch (...) {
            failure = std::current_exception();
        }
        if (auto self = weak.lock())
            self->later([device, name, failure, completion](FrameworkMachine& machine) {
                if (!failure) {
                    machine.m_usbDevices.push_back(device);
                    machine.m_usbNames[*device.uuid] = { name, false };
                }
                completion(failure);
            });
    });
}

void FrameworkMachine::detachUSBMassStorage(const UUID& uuid, Completion completion)
{
    auto found = std::find_if(m_usbDevices.begin(), m_usbDevices.end(), [&](auto& d) { return d.uuid == uuid; });
    if (found == m_usbDevices.end() || !m_run) {
        auto error = std::make_exception_ptr(VirtualizationError::framework(
            VirtualizationError::Code::invalidVirtualMachineConfiguration, "No such USB device is attached."));
        m_queue.async([completion, error] { completion(error); });
        return;
    }
    auto run = m_run;
    auto named = m_usbNames.find(uuid);
    auto name = named != m_usbNames.end() ? named->second : USBName { uuid, false };
    std::weak_ptr<FrameworkMachine> weak = weak_from_this();
    m_worker->async([weak, run, uuid, name = name.name, drive = !name.fromCommandLine, completion] {
        std::exception_ptr failure;
        try {
            run->qmp->execute(
                "device_del", QMPValue::object({ { "id", FrameworkMachineCommand::usbDeviceID(name) } }), 10s);
            // The drive can go once the guest let the device go; a command-line drive goes with it.
            auto deadline = std::chrono::steady_clock::now() + 10s;
            while (drive) {
                try {
                    run->qmp->execute("blockdev-del",
                        QMPValue::object({ { "node-name", FrameworkMachineCommand::usbDriveID(name) } }), 5s);
                    break;
                } catch (const QMPError& e) {
                    if (e.kind() != QMPErrorKind::commandFailed || std::chrono::steady_clock::now() > deadline)
                        throw;
                    std::this_thread::sleep_for(100ms);
                }
            }
        } catch (const QMPError& e) {
            failure = std::make_exception_ptr(internalError(e.text()));
        } catch (...) {
            failure = std::current_exception();
        }
        if (auto self = weak.lock())
            self->later([uuid, failure, completion](FrameworkMachine& machine) {
                if (!failure) {
                    std::erase_if(machine.m_usbDevices, [&](auto& d) { return d.uuid == uuid; });
                    machine.m_usbNames.erase(uuid);
                }
                completion(failure);
            });
    });
}

void FrameworkMachine::setBalloonTargetMemorySize(uint64_t bytes)
{
    if (m_configuration.memoryBalloonDevices == 0)
        return;
    m_balloonTarget = std::min(bytes, m_configuration.memorySize);
    if (m_run)
        command("balloon", QMPValue::object({ { "value", int64_t(m_balloonTarget) } }), nullptr);
}

void FrameworkMachine::setNetworkAttachment(size_t index, NetworkAttachment attachment)
{
    if (index >= m_network.size())
        return;
    m_network[index] = attachment;
    if (m_run)
        command("set_link",
            QMPValue::object({ { "name", FrameworkMachineCommand::networkID(index) },
                { "up", attachment == NetworkAttachment::nat } }),
            nullptr);
}

NetworkAttachment FrameworkMachine::networkAttachment(size_t index) const
{
    return index < m_network.size() ? m_network[index] : NetworkAttachment::none;
}

void FrameworkMachine::connectToSocketPort(uint32_t port, SocketCompletion completion)
{
    auto run = m_run;
    if (!run || m_configuration.socketDevices == 0) {
        auto error = std::make_exception_ptr(stateError("connect"));
        m_queue.async([completion, error] { completion(nullptr, error); });
        return;
    }
    std::weak_ptr<FrameworkMachine> weak = weak_from_this();
    m_worker->async([weak, run, port, completion] {
        std::shared_ptr<FileDescriptor> fd;
        std::exception_ptr failure;
        if (run->guestCID) {
            fd = std::make_shared<FileDescriptor>(::socket(AF_VSOCK, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_vm address {};
            address.svm_family = AF_VSOCK;
            address.svm_cid = *run->guestCID;
            address.svm_port = port;
            if (!fd->isOpen() || ::connect(fd->get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                failure = std::make_exception_ptr(VirtualizationError::posix(errno, "Couldn't connect to the guest"));
                fd.reset();
            }
        } else if (port != FrameworkMachineCommand::agentPort) {
            failure
                = std::make_exception_ptr(VirtualizationError::posix(ECONNREFUSED, "Couldn't connect to the guest"));
        } else {
            // The console port carries the agent's one port.
            try {
                fd = std::make_shared<FileDescriptor>(connectUnixSocket(run->folder.agentSocket()));
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (auto self = weak.lock())
            self->later([fd, failure, completion](FrameworkMachine&) { completion(fd, failure); });
    });
}

std::optional<VirtualMachine::Endpoint> FrameworkMachine::sshEndpoint() const
{
    if (!m_run || !m_run->sshPort)
        return std::nullopt;
    return Endpoint { "127.0.0.1", *m_run->sshPort };
}

std::optional<std::string> FrameworkMachine::displaySocket() const
{
    if (!m_run || m_configuration.graphicsDevices.empty())
        return std::nullopt;
    return m_run->folder.vncSocket();
}

// MARK: Sound

std::unique_ptr<FrameworkMachine::SoundTap> FrameworkMachine::tapSound(SoundSamples samples)
{
    auto run = m_run;
    if (!run || !run->qmp || m_configuration.audioDevices.empty())
        return nullptr;
    auto qmp = run->qmp;
    return GuestSoundCapture::start(
        run->folder.directory / ("sound" + std::to_string(++m_soundTaps) + ".wav"), "sound0", std::move(samples),
        [qmp](const std::string& line) {
            auto reply = qmp->execute("human-monitor-command", QMPValue::object({ { "command-line", line } }), 5s);
            return reply.string() ? *reply.string() : std::string();
        },
        m_worker);
}

}
