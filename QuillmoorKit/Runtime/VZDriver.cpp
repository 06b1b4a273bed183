/*
 * Runs a VM through a VirtualMachine in this process, turning its raw states and delegate calls
 * into the driver interface. make() builds the configuration, with a console session where one
 * applies, and hands the machine to wrap(), which hooks up the observers before returning the
 * driver. From then on commands go straight to the machine, while its events travel back through
 * the main queue to the callbacks set on the driver. Saving and restoring end in a failure, posted
 * through fail(). The console sessions and the machine maker are process-wide and shared by all
 * drivers.
 */
#include "QuillmoorKit/Runtime/VZDriver.h"

#include "Platform/Virtualization/SimulatedVirtualMachine.h"
#include "Platform/Virtualization/VirtualizationError.h"
#include "QuillmoorKit/Rules/VMProblem.h"

namespace qm {

namespace {

    constexpr const char* savedStateTitle = "Couldn't Resume Saved State";

}

VZDriver::SerialConsoleSessions& VZDriver::serialConsoleSessions()
{
    // Built on first use and handed out by reference, so an assignment made through it applies to
    // later calls of make() anywhere in the process.
    static SerialConsoleSessions sessions;
    return sessions;
}

VZDriver::MachineMaker& VZDriver::machineMaker()
{
    // This default ignores the package path; a replacement has to be assigned before make() runs,
    // because make() looks the maker up at that moment.
    static MachineMaker maker = [](VirtualMachineConfiguration configuration,
                                    const std::filesystem::path&) -> std::shared_ptr<VirtualMachine> {
        return SimulatedVirtualMachine::make(std::move(configuration));
    };
    return maker;
}

// Raw 3 and unknown values both come out as `error`: 9 is `restoring`, while 10 or -1 falls
// through to the default.
VMState VZDriver::mapState(int raw)
{
    switch (raw) {
    case 0:
        return VMState::stopped;
    case 1:
        return VMState::running;
    case 2:
        return VMState::paused;
    case 3:
        return VMState::error;
    case 4:
        return VMState::starting;
    case 5:
        return VMState::pausing;
    case 6:
        return VMState::resuming;
    case 7:
        return VMState::stopping;
    case 8:
        return VMState::saving;
    case 9:
        return VMState::restoring;
    default:
        return VMState::error;
    }
}

std::shared_ptr<VZDriver> VZDriver::make(
    const VMBundle& bundle, const VMConfig& config, std::optional<VMConfigurationBuilder::Environment> environment)
{
    VMConfigurationBuilder builder { bundle, config, std::nullopt,
        environment ? *environment : VMConfigurationBuilder::Environment::current() };
    bool attached = false;
    auto& sessions = serialConsoleSessions();
    // Other guests get no session even with the setting on. Testing `attach` matters because
    // calling an empty std::function throws.
    if (config.serialConsole() && (config.guest() == GuestOS::linux || config.guest() == GuestOS::other)
        && sessions.attach) {
        builder.serialAttachment = sessions.attach(config.id);
        // Stays false when attach() declined, so a failing build doesn't detach a session that was
        // never opened.
        attached = builder.serialAttachment.has_value();
    }
    VirtualMachineConfiguration configuration;
    try {
        configuration = builder.build();
    } catch (...) {
        // The builder's own exception goes on to the caller unchanged once the session is closed.
        if (attached && sessions.detach)
            sessions.detach(config.id);
        throw;
    }
    return wrap(machineMaker()(std::move(configuration), bundle.url()), config.guest(),
        builder.environment.hostMajorVersion, MainQueue::shared());
}

std::shared_ptr<VZDriver> VZDriver::wrap(
    std::shared_ptr<VirtualMachine> machine, GuestOS guest, int64_t hostMajorVersion, MainQueue& queue)
{
    // Two steps, because observe() calls shared_from_this(), which throws until a shared_ptr owns
    // the object; the constructor can't do it. The private constructor also rules out
    // std::make_shared.
    auto driver = std::shared_ptr<VZDriver>(new VZDriver(std::move(machine), guest, hostMajorVersion, queue));
    driver->observe();
    return driver;
}

VZDriver::VZDriver(std::shared_ptr<VirtualMachine> machine, GuestOS guest, int64_t hostMajorVersion, MainQueue& queue)
    : m_machine(std::move(machine))
    , m_guest(guest)
    , m_hostMajorVersion(hostMajorVersion)
    , m_queue(queue)
{
}

void VZDriver::observe()
{
    // Callbacks go through a fresh main-queue task and read the state then; a dropped driver
    // reports nothing.
    std::weak_ptr<VZDriver> weak = shared_from_this();
    // The closures hold the driver weakly, since the driver owns the machine that keeps them and a
    // strong pointer would form a cycle. They hold the queue by reference, so it must outlive the
    // machine's notifications. Each callback is looked up when the task runs, so one set after the
    // event but before the task still gets it.
    VirtualMachineDelegate delegate;
    delegate.guestDidStop = [weak, &queue = m_queue] {
        queue.async([weak] {
            if (auto self = weak.lock(); self && self->m_onStop)
                self->m_onStop(VMStopReason::guest());
        });
    };
    delegate.didStopWithError = [weak, &queue = m_queue](std::exception_ptr error) {
        queue.async([weak, error] {
            if (auto self = weak.lock(); self && self->m_onStop)
                self->m_onStop(VMStopReason::failure(error));
        });
    };
    delegate.heldForRoom = [weak, &queue = m_queue](std::optional<std::filesystem::path> folder) {
        queue.async([weak, folder] {
            if (auto self = weak.lock(); self && self->m_onHeldForRoom)
                self->m_onHeldForRoom(folder);
        });
    };
    delegate.guestOpenedSignalPort = [weak, &queue = m_queue](const std::string& port) {
        queue.async([weak, port] {
            if (auto self = weak.lock(); self && self->m_onGuestSignal)
                self->m_onGuestSignal(port);
        });
    };
    m_machine->setDelegate(std::move(delegate));
    m_stateObservation = m_machine->observeState([weak, &queue = m_queue] {
        queue.async([weak] {
            if (auto self = weak.lock(); self && self->m_onStateChange)
                self->m_onStateChange(self->state());
        });
    });
}

std::optional<std::string> VZDriver::saveRestoreUnavailableReason()
{
    // Whatever the devices: the machine here never saves or restores a running guest's state.
    return std::string(cannotSaveMessage);
}

std::optional<bool> VZDriver::hotPlugDiscSupport() const
{
    // Both answers are definite; this driver never reports "unknown".
    if (m_hostMajorVersion < 15)
        return false;
    return !m_machine->configuration().usbControllers.empty();
}

void VZDriver::fail(Completion completion, std::exception_ptr error)
{
    // Posted rather than called, so the completion doesn't run inside the operation that failed.
    m_queue.async([completion = std::move(completion), error] { completion(error); });
}

void VZDriver::start(VMStartOptions, Completion completion)
{
    m_machine->start(std::move(completion));
}

void VZDriver::requestStop(Completion completion)
{
    // The machine reports a refusal by throwing, which becomes the completion's error here. Unlike
    // fail(), both outcomes call the completion before this method returns.
    try {
        m_machine->requestStop();
    } catch (...) {
        completion(std::current_exception());
        return;
    }
    completion(nullptr);
}

void VZDriver::forceStop(Completion completion)
{
    m_machine->stop(std::move(completion));
}

void VZDriver::pause(Completion completion)
{
    m_machine->pause(std::move(completion));
}

void VZDriver::resume(Completion completion)
{
    m_machine->resume(std::move(completion));
}

void VZDriver::saveState(const std::filesystem::path&, Completion completion)
{
    fail(std::move(completion), std::make_exception_ptr(VirtualizationError::featureUnsupported()));
}

void VZDriver::restoreState(const std::filesystem::path& url, Completion completion)
{
    // Read once, so the check and the number in the message agree. The state is tested before the
    // file: a running machine gets the "wasn't stopped" problem even when the file is missing too.
    int raw = m_machine->rawState();
    // With an error code, exists() answers false instead of throwing when the path can't be
    // examined, so that case is reported as a missing file.
    std::error_code error;
    if (raw != 0)
        fail(std::move(completion),
            std::make_exception_ptr(
                VMProblem(savedStateTitle, notStoppedMessage, VMProblem::Recovery::discardSavedState(),
                    "VZVirtualMachine.state = " + std::to_string(raw) + " before restore")));
    else if (!std::filesystem::exists(url, error))
        fail(std::move(completion),
            std::make_exception_ptr(VMProblem(
                savedStateTitle, missingFileMessage, VMProblem::Recovery::discardSavedState(), url.string())));
    else
        fail(std::move(completion), std::make_exception_ptr(VirtualizationError::featureUnsupported()));
}

}
