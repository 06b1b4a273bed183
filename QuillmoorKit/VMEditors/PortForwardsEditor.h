#pragma once

#include "QuillmoorKit/Engine/QEMUGuestOptions.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// The engine's network options of one VM as its settings edit them: the card model, the Windows
// drivers flag and the port forwards. Taken from the stored options once, then every edit is
// written at once (invalid rules too; the engine leaves those out when it starts).
class PortForwardsEditor {
public:
    explicit PortForwardsEditor(std::shared_ptr<VMItem> item)
        : m_item(std::move(item))
    {
    }

    // Takes the stored values the first time there is a configuration; writes nothing.
    void load();
    bool isLoaded() const { return m_loaded; }

    const std::vector<QEMUPortForwardRule>& rules() const { return m_rules; }
    QEMUNetworkCard card() const { return m_card; }
    bool driversInstalled() const { return m_driversInstalled; }

    void setCard(QEMUNetworkCard card);
    void setDriversInstalled(bool installed);
    void addPreset(const QEMUPortForwardRule::Service& service);
    // TCP to guest port 8080.
    void addOtherPort();
    void remove(const UUID& id);
    void setTransport(const UUID& id, QEMUPortForwardRule::TransportProtocol transport);
    void setHostPort(const UUID& id, int64_t port);
    void setGuestPort(const UUID& id, int64_t port);

    bool isWindows() const;
    bool isRunning() const;
    std::string cardCaption() const;
    // The "Windows" or "Guest" column, and the guest port field's label.
    std::string guestColumnTitle() const { return isWindows() ? "Windows" : "Guest"; }
    std::string guestPortLabel() const { return isWindows() ? "Windows port" : "Guest port"; }

    // The red warning of an invalid rule: its tooltip and its accessibility label.
    struct Warning {
        std::string help;
        std::string accessibilityLabel;
        bool operator==(const Warning&) const = default;
    };
    // One entry per rule, in order.
    std::vector<std::optional<Warning>> warnings() const;

    // "Remote Desktop (3389)".
    static std::string presetTitle(const QEMUPortForwardRule::Service& service);
    static std::string removeLabel(const QEMUPortForwardRule& rule);
    // Digits only, never grouped.
    static std::string portText(int64_t port) { return std::to_string(port); }

    static constexpr const char* driversNote
        = "Faster network and a screen that follows the window. Set after Setup with the driver disc.";
    static constexpr const char* nextStartNote = "Changes take effect the next time it starts.";
    static constexpr const char* forwardingNote
        = "Connect to localhost and the host port. Only this computer can reach them.";
    static constexpr const char* emptyText = "No ports forwarded";

private:
    void save();
    std::vector<QEMUPortForwardRule>::iterator find(const UUID& id);

    std::shared_ptr<VMItem> m_item;
    std::vector<QEMUPortForwardRule> m_rules;
    QEMUNetworkCard m_card = QEMUNetworkCard::automatic;
    bool m_driversInstalled = false;
    bool m_loaded = false;
};

}
