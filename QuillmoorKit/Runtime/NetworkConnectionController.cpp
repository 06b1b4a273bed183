/*
 * Follows VMs reported as running through a chain of one-shot watches on their runners, and
 * unplugs the network devices when a runner reaches running with an unplug stored. A watch's
 * callback only queues a task; that task reads the state afresh, applies the choice and arms the
 * next watch or forgets the VM. A switch by hand saves the choice first, then uses the same apply
 * step.
 */
#include "QuillmoorKit/Runtime/NetworkConnectionController.h"

#include "Platform/Virtualization/VirtualMachine.h"
#include "QuillmoorKit/Runtime/VMItem.h"

namespace qm {

std::shared_ptr<NetworkConnectionController> NetworkConnectionController::make(MainQueue& queue)
{
    // The private constructor is out of make_shared's reach. The object has to be shared-owned
    // because watch calls shared_from_this.
    return std::shared_ptr<NetworkConnectionController>(new NetworkConnectionController(queue));
}

NetworkConnectionController& NetworkConnectionController::shared()
{
    static auto controller = make();
    return *controller;
}

NetworkConnectionController::NetworkConnectionController(MainQueue& queue)
    : m_queue(queue)
{
}

void NetworkConnectionController::vmRunStateChanged(const Item& item, bool running)
{
    if (!running) {
        m_observed.erase(item.id);
        m_watches.erase(item.id);
        return;
    }
    if (m_observed.count(item.id))
        return;
    m_observed.insert(item.id);
    watch(item);
}

void NetworkConnectionController::watch(const Item& item)
{
    // One-shot: the first change of the runner's state, then watched again if still needed.
    std::weak_ptr<NetworkConnectionController> weak = shared_from_this();
    // Taken when the watch is armed, so the callback can tell a real change from a notice that
    // leaves the state as it was.
    auto state = item.runner->state();
    m_watches[item.id] = item.runner->observe([weak, item, state, &queue = m_queue] {
        auto self = weak.lock();
        if (!self || item.runner->state() == state || !self->m_watches.count(item.id))
            return;
        // Disarm now; the task below arms a new watch when the VM still runs.
        queue.async([weak, item] {
            if (auto self = weak.lock())
                self->runnerStateChanged(item);
        });
        self->m_watches[item.id] = Subscription();
    });
}

void NetworkConnectionController::runnerStateChanged(const Item& item)
{
    // A report that the VM stopped can come between queueing and this task; without the test the
    // VM would be watched again.
    if (!m_observed.count(item.id))
        return;
    auto state = item.runner->state();
    if (state == VMState::running) {
        // Only a stored unplug is acted on here; a VM stored as connected keeps the attachments it
        // started with.
        auto config = item.config ? item.config() : std::nullopt;
        if (config && config->networkDisconnected())
            apply(item);
    }
    if (isActive(state))
        watch(item);
    else {
        m_observed.erase(item.id);
        m_watches.erase(item.id);
    }
}

void NetworkConnectionController::apply(const Item& item)
{
    auto machine = item.runner->displayMachine();
    auto config = item.config ? item.config() : std::nullopt;
    if (!machine || !isActive(item.runner->state()) || !config)
        return;
    bool unplugged = config->networkDisconnected();
    // Unplugging clears each device, but plugging in fills only the empty ones: a pair of none and
    // some other attachment becomes nat and that same attachment.
    for (size_t i = 0; i < machine->configuration().networkDevices.size(); ++i) {
        if (unplugged)
            machine->setNetworkAttachment(i, NetworkAttachment::none);
        else if (machine->networkAttachment(i) == NetworkAttachment::none)
            machine->setNetworkAttachment(i, NetworkAttachment::nat);
    }
}

NetworkConnectionController::Item NetworkConnectionController::itemFor(const std::shared_ptr<VMItem>& item)
{
    std::weak_ptr<VMItem> weak = item;
    return { item->id(), item->runner(),
        [weak] {
            auto alive = weak.lock();
            return alive ? alive->config() : std::nullopt;
        },
        [weak](const VMConfig& config) {
            if (auto alive = weak.lock())
                alive->saveConfig(config);
        } };
}

void NetworkConnectionController::setConnected(bool connected, const Item& item)
{
    auto config = item.config ? item.config() : std::nullopt;
    // Asking for disconnected when that is already stored compares true with true and returns,
    // with no save.
    if (!config || config->networkDisconnected() == !connected)
        return;
    config->setNetworkDisconnected(!connected);
    if (item.saveConfig)
        item.saveConfig(*config);
    // Comes after the save because apply reads the configuration again through the entry.
    apply(item);
}

void NetworkConnectionController::toggle(const std::optional<Item>& item)
{
    if (!item)
        return;
    auto config = item->config ? item->config() : std::nullopt;
    if (!config)
        return;
    // A VM stored as disconnected is to be connected, so the stored flag is passed unchanged.
    setConnected(config->networkDisconnected(), *item);
}

}
