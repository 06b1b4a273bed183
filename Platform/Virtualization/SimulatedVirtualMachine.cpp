/*
 * Plays the life of a virtual machine without running a guest. Start, stop, pause and resume check
 * the state with refuseUnless, move to a transitional state at once and finish in a step queued by
 * later, which sets the final state and reports to the completion. State changes pass through
 * simulateRawState, which wakes the observers, while the simulate functions for guest events also
 * tell the delegate. Failures come from the script and are used up by take. Nothing here locks, so
 * calls belong on the thread that runs the queue.
 */
#include "Platform/Virtualization/SimulatedVirtualMachine.h"

#include <algorithm>

namespace qm {

namespace {

    VirtualizationError stateError(const char* operation)
    {
        return VirtualizationError::framework(VirtualizationError::Code::invalidVirtualMachineStateTransition,
            std::string("Invalid virtual machine state transition: can't ") + operation + " in the current state.");
    }

    // Empties the script's slot as it hands the failure out, so the next operation of that kind
    // succeeds unless the slot is set again. Gives null when nothing is set, which the callers
    // test as "no failure".
    std::exception_ptr take(std::optional<VirtualizationError>& failure)
    {
        if (!failure)
            return nullptr;
        auto error = std::make_exception_ptr(*failure);
        failure.reset();
        return error;
    }

}

// The constructor is private, so std::make_shared can't reach it. The machine must be owned by a
// shared_ptr because later calls shared_from_this.
std::shared_ptr<SimulatedVirtualMachine> SimulatedVirtualMachine::make(
    VirtualMachineConfiguration configuration, MainQueue& queue)
{
    return std::shared_ptr<SimulatedVirtualMachine>(new SimulatedVirtualMachine(std::move(configuration), queue));
}

SimulatedVirtualMachine::SimulatedVirtualMachine(VirtualMachineConfiguration configuration, MainQueue& queue)
    : m_configuration(std::move(configuration))
    , m_queue(queue)
    , m_network(m_configuration.networkDevices.size())
{
    // The attachments are copied so that later changes to them leave the configuration as it was
    // given.
    for (size_t i = 0; i < m_network.size(); ++i)
        m_network[i] = m_configuration.networkDevices[i].attachment;
    // The balloon starts at the full memory size, which is also its upper limit.
    m_balloonTarget = m_configuration.memorySize;
    // USB mass-storage devices of the configuration sit on the controller from the start.
    if (!m_configuration.usbControllers.empty())
        for (auto& device : m_configuration.storageDevices)
            if (device.kind == StorageDeviceKind::usbMassStorage)
                m_usbDevices.push_back(device);
}

Subscription SimulatedVirtualMachine::observeState(std::function<void()> changed)
{
    // The observed value is only a change counter, so it is dropped here; observers read the state
    // from the machine.
    return m_stateChanges.subscribe([changed = std::move(changed)](const uint64_t&) { changed(); });
}

void SimulatedVirtualMachine::setState(VirtualMachineState state)
{
    simulateRawState(int(state));
}

void SimulatedVirtualMachine::simulateRawState(int raw)
{
    // The state is stored before the counter moves, so an observer woken by the change reads the
    // new state. The counter differs each time, which makes a move to the same state a change too.
    m_state = raw;
    m_stateChanges.set(m_stateChanges.get() + 1);
}

void SimulatedVirtualMachine::later(std::function<void(SimulatedVirtualMachine&)> step)
{
    // The queued step holds the machine weakly. If the last owner lets go before the delay ends,
    // the step is skipped and the completion inside it is never called.
    std::weak_ptr<SimulatedVirtualMachine> weak = shared_from_this();
    m_queue.asyncAfter(stepDelay, [weak, step = std::move(step)] {
        if (auto self = weak.lock())
            step(*self);
    });
}

void SimulatedVirtualMachine::complete(Completion completion, std::exception_ptr error)
{
    if (completion)
        completion(error);
}

bool SimulatedVirtualMachine::refuseUnless(
    std::initializer_list<VirtualMachineState> allowed, const Completion& completion)
{
    // A raw state outside the allowed list, even one with no enumerator, matches nothing and is
    // refused.
    if (std::find(allowed.begin(), allowed.end(), VirtualMachineState(m_state)) != allowed.end())
        return false;
    auto error = std::make_exception_ptr(stateError("do this"));
    // The refusal is posted to the queue, so the completion doesn't run inside the caller's own
    // call. The state stays as it was.
    m_queue.async([completion, error] { completion(error); });
    return true;
}

void SimulatedVirtualMachine::start(Completion completion)
{
    // The count goes up before the state check, so refused calls are counted too.
    ++calls.start;
    if (refuseUnless({ VirtualMachineState::stopped }, completion))
        return;
    // Leaving `stopped` right away makes a second start, issued before the step runs, fail the
    // state check.
    setState(VirtualMachineState::starting);
    later([completion](SimulatedVirtualMachine& self) {
        // The failure is taken when the step runs and not when start is called, so one scripted
        // during the delay still applies.
        if (auto error = take(self.script.startFailure)) {
            self.setState(
                self.script.startFailureLeavesError ? VirtualMachineState::error : VirtualMachineState::stopped);
            self.complete(completion, error);
            return;
        }
        self.setState(VirtualMachineState::running);
        self.complete(completion, nullptr);
    });
}

void SimulatedVirtualMachine::requestStop()
{
    ++calls.requestStop;
    // Failures of a stop request are thrown to the caller, as there is no completion. The scripted
    // one comes before the state check and is used up even when the machine isn't running.
    if (auto error = take(script.requestStopFailure))
        std::rethrow_exception(error);
    if (VirtualMachineState(m_state) != VirtualMachineState::running)
        throw stateError("request a stop");
    if (!script.guestHonorsStopRequest)
        return;
    // With a value of 2 the first two requests only count down and the third powers the guest off.
    // A missed request still returns normally.
    if (script.stopRequestsMissed > 0) {
        --script.stopRequestsMissed;
        return;
    }
    later([](SimulatedVirtualMachine& self) {
        // The state may have changed during the delay, for example through a pause or a stop, and
        // then the request has no effect.
        if (VirtualMachineState(self.m_state) == VirtualMachineState::running)
            self.simulateGuestPowerOff();
    });
}

void SimulatedVirtualMachine::simulateHeldForRoom(std::optional<std::filesystem::path> folder)
{
    // The state changes before the delegate hears of it. A folder means paused; none means running
    // again, and the delegate gets the empty value too.
    setState(folder ? VirtualMachineState::paused : VirtualMachineState::running);
    if (m_delegate.heldForRoom)
        m_delegate.heldForRoom(std::move(folder));
}

void SimulatedVirtualMachine::simulateGuestPowerOff()
{
    // By the time the delegate is called the machine is stopped and its USB list is empty, so a
    // handler sees the final situation.
    setState(VirtualMachineState::stopped);
    m_usbDevices.clear();
    if (m_delegate.guestDidStop)
        m_delegate.guestDidStop();
}

void SimulatedVirtualMachine::simulateSignalPortOpened(const std::string& name)
{
    const auto& ports = m_configuration.signalPorts;
    // An unknown port name is ignored without an error.
    if (std::find(ports.begin(), ports.end(), name) != ports.end() && m_delegate.guestOpenedSignalPort)
        m_delegate.guestOpenedSignalPort(name);
}

void SimulatedVirtualMachine::simulateFailure(VirtualizationError error)
{
    // Follows the same order as a guest power-off, but ends in `error` and passes the failure to
    // the other delegate callback.
    setState(VirtualMachineState::error);
    m_usbDevices.clear();
    if (m_delegate.didStopWithError)
        m_delegate.didStopWithError(std::make_exception_ptr(std::move(error)));
}

void SimulatedVirtualMachine::stop(Completion completion)
{
    ++calls.stop;
    // Only raw states outside this list are refused, such as `stopped` or a stop already under
    // way; `error` is allowed, so a failed machine can be brought back to `stopped`.
    if (refuseUnless({ VirtualMachineState::running, VirtualMachineState::paused, VirtualMachineState::starting,
                         VirtualMachineState::pausing, VirtualMachineState::resuming, VirtualMachineState::error },
            completion))
        return;
    // Unlike the failures of start, pause and resume, this one is taken during the call, before
    // any transition, so the machine keeps its state.
    if (auto error = take(script.stopFailure)) {
        m_queue.async([completion, error] { completion(error); });
        return;
    }
    setState(VirtualMachineState::stopping);
    // A requested stop reports through its completion alone; the delegate's guestDidStop is left
    // for the guest's own power-off.
    later([completion](SimulatedVirtualMachine& self) {
        self.setState(VirtualMachineState::stopped);
        self.m_usbDevices.clear();
        self.complete(completion, nullptr);
    });
}

void SimulatedVirtualMachine::pause(Completion completion)
{
    ++calls.pause;
    if (refuseUnless({ VirtualMachineState::running }, completion))
        return;
    setState(VirtualMachineState::pausing);
    later([completion](SimulatedVirtualMachine& self) {
        // A guest power-off, a failure or a stop may have come in during the delay. The step then
        // reports an error and leaves the newer state alone, and a scripted pause failure stays
        // unused.
        if (VirtualMachineState(self.m_state) != VirtualMachineState::pausing) {
            self.complete(completion, std::make_exception_ptr(stateError("pause")));
            return;
        }
        if (auto error = take(self.script.pauseFailure)) {
            // A failed pause goes back to `running`, the state it came from.
            self.setState(VirtualMachineState::running);
            self.complete(completion, error);
            return;
        }
        self.setState(VirtualMachineState::paused);
        self.complete(completion, nullptr);
    });
}

void SimulatedVirtualMachine::resume(Completion completion)
{
    ++calls.resume;
    if (refuseUnless({ VirtualMachineState::paused }, completion))
        return;
    setState(VirtualMachineState::resuming);
    later([completion](SimulatedVirtualMachine& self) {
        // Guards against a state changed in the meantime, as in pause; overwriting it with
        // `running` would revive a machine that had stopped.
        if (VirtualMachineState(self.m_state) != VirtualMachineState::resuming) {
            self.complete(completion, std::make_exception_ptr(stateError("resume")));
            return;
        }
        if (auto error = take(self.script.resumeFailure)) {
            // The way back from a failed resume is `paused`, so it can be tried again.
            self.setState(VirtualMachineState::paused);
            self.complete(completion, error);
            return;
        }
        self.setState(VirtualMachineState::running);
        self.complete(completion, nullptr);
    });
}

void SimulatedVirtualMachine::saveMachineState(const std::filesystem::path&, Completion completion)
{
    // Saving is refused in every state, through the queue like other errors, and the path is
    // ignored.
    auto error = std::make_exception_ptr(VirtualizationError::featureUnsupported());
    m_queue.async([completion, error] { completion(error); });
}

void SimulatedVirtualMachine::restoreMachineState(const std::filesystem::path&, Completion completion)
{
    auto error = std::make_exception_ptr(VirtualizationError::featureUnsupported());
    m_queue.async([completion, error] { completion(error); });
}

void SimulatedVirtualMachine::attachUSBMassStorage(StorageDeviceConfiguration device, Completion completion)
{
    // The first failing check decides the error: no controller, then the wrong kind of device,
    // then the state.
    std::exception_ptr error;
    if (m_configuration.usbControllers.empty())
        error = std::make_exception_ptr(VirtualizationError::framework(
            VirtualizationError::Code::invalidVirtualMachineConfiguration, "The machine has no USB controller."));
    else if (device.kind != StorageDeviceKind::usbMassStorage)
        error = std::make_exception_ptr(VirtualizationError::framework(
            VirtualizationError::Code::invalidVirtualMachineConfiguration, "Only USB mass-storage devices attach."));
    else if (VirtualMachineState(m_state) != VirtualMachineState::running
        && VirtualMachineState(m_state) != VirtualMachineState::paused)
        error = std::make_exception_ptr(stateError("attach a device"));
    // The device is in the list before the completion is queued, so attachedUSBDevices shows it as
    // soon as this call returns.
    if (!error)
        m_usbDevices.push_back(std::move(device));
    m_queue.async([completion, error] { completion(error); });
}

void SimulatedVirtualMachine::detachUSBMassStorage(const UUID& uuid, Completion completion)
{
    // Detaching goes by UUID alone and doesn't look at the machine's state. At most one entry is
    // removed, the first that matches.
    auto found = std::find_if(m_usbDevices.begin(), m_usbDevices.end(), [&](auto& d) { return d.uuid == uuid; });
    std::exception_ptr error;
    if (found == m_usbDevices.end())
        error = std::make_exception_ptr(VirtualizationError::framework(
            VirtualizationError::Code::invalidVirtualMachineConfiguration, "No such USB device is attached."));
    else
        m_usbDevices.erase(found);
    m_queue.async([completion, error] { completion(error); });
}

void SimulatedVirtualMachine::setBalloonTargetMemorySize(uint64_t bytes)
{
    // A target above the configured memory is cut to it: asking for 8 GiB of a 4 GiB machine
    // stores 4 GiB. Without a balloon device the call changes nothing.
    if (m_configuration.memoryBalloonDevices > 0)
        m_balloonTarget = std::min(bytes, m_configuration.memorySize);
}

void SimulatedVirtualMachine::setNetworkAttachment(size_t index, NetworkAttachment attachment)
{
    // The index follows the configuration's network devices; one past the end is ignored here and
    // read back as `none` below.
    if (index < m_network.size())
        m_network[index] = attachment;
}

NetworkAttachment SimulatedVirtualMachine::networkAttachment(size_t index) const
{
    return index < m_network.size() ? m_network[index] : NetworkAttachment::none;
}

}
