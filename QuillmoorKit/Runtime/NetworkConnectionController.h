#pragma once

#include "QuillmoorKit/Runtime/VMRunner.h"

#include <map>
#include <memory>
#include <set>

namespace qm {

class VMItem;

// Pulls and puts back a running VM's virtual network cable as its stored choice says.
class NetworkConnectionController : public std::enable_shared_from_this<NetworkConnectionController> {
public:
    // What the controller needs of a VM's library entry.
    struct Item {
        UUID id;
        std::shared_ptr<VMRunner> runner;
        std::function<std::optional<VMConfig>()> config;
        // Writes the configuration and makes it the entry's; failures stay with the entry.
        std::function<void(const VMConfig&)> saveConfig;
    };
    // The entry of a library item, holding it weakly.
    static Item itemFor(const std::shared_ptr<VMItem>& item);

    static std::shared_ptr<NetworkConnectionController> make(MainQueue& queue = MainQueue::shared());
    static NetworkConnectionController& shared();

    void vmRunStateChanged(const Item& item, bool running);
    void setConnected(bool connected, const Item& item);
    void toggle(const std::optional<Item>& item);
    // Makes the running machine match the stored choice.
    void apply(const Item& item);
    bool isObserving(const UUID& id) const { return m_observed.count(id) != 0; }

private:
    explicit NetworkConnectionController(MainQueue& queue);
    void watch(const Item& item);
    void runnerStateChanged(const Item& item);

    MainQueue& m_queue;
    std::set<UUID> m_observed;
    std::map<UUID, Subscription> m_watches;
};

}
