#include "QuillmoorKit/VMEditors/PortForwardsEditor.h"

#include <algorithm>

namespace qm {

using Transport = QEMUPortForwardRule::TransportProtocol;

void PortForwardsEditor::load()
{
    if (m_loaded || !m_item->config())
        return;
    auto options = QEMUGuestOptions::forConfig(*m_item->config());
    m_rules = options.portForwards;
    m_card = options.networkCard;
    m_driversInstalled = options.guestDriversInstalled;
    m_loaded = true;
}

void PortForwardsEditor::save()
{
    if (!m_loaded || !m_item->config())
        return;
    QEMUGuestOptions options { m_rules, m_card, m_driversInstalled };
    if (QEMUGuestOptions::forConfig(*m_item->config()) == options)
        return;
    auto copy = *m_item->config();
    options.store(copy);
    m_item->saveConfig(copy);
}

std::vector<QEMUPortForwardRule>::iterator PortForwardsEditor::find(const UUID& id)
{
    return std::find_if(m_rules.begin(), m_rules.end(), [&](const QEMUPortForwardRule& rule) { return rule.id == id; });
}

void PortForwardsEditor::setCard(QEMUNetworkCard card)
{
    m_card = card;
    save();
}

void PortForwardsEditor::setDriversInstalled(bool installed)
{
    m_driversInstalled = installed;
    save();
}

void PortForwardsEditor::addPreset(const QEMUPortForwardRule::Service& service)
{
    m_rules.push_back(QEMUPortForwardRule::newRule(service.guestPort, service.transport, m_rules));
    save();
}

void PortForwardsEditor::addOtherPort()
{
    m_rules.push_back(QEMUPortForwardRule::newRule(8080, Transport::tcp, m_rules));
    save();
}

void PortForwardsEditor::remove(const UUID& id)
{
    std::erase_if(m_rules, [&](const QEMUPortForwardRule& rule) { return rule.id == id; });
    save();
}

void PortForwardsEditor::setTransport(const UUID& id, Transport transport)
{
    if (auto rule = find(id); rule != m_rules.end())
        rule->transport = transport;
    save();
}

void PortForwardsEditor::setHostPort(const UUID& id, int64_t port)
{
    if (auto rule = find(id); rule != m_rules.end())
        rule->hostPort = port;
    save();
}

void PortForwardsEditor::setGuestPort(const UUID& id, int64_t port)
{
    if (auto rule = find(id); rule != m_rules.end())
        rule->guestPort = port;
    save();
}

bool PortForwardsEditor::isWindows() const
{
    return m_item->config() && m_item->config()->guest() == GuestOS::windows;
}

bool PortForwardsEditor::isRunning() const
{
    auto state = m_item->runner()->state();
    return state != VMState::stopped && state != VMState::error;
}

std::string PortForwardsEditor::cardCaption() const
{
    switch (m_card) {
    case QEMUNetworkCard::e1000e:
    case QEMUNetworkCard::usbNet:
        return "Works without extra drivers.";
    case QEMUNetworkCard::virtio:
        return isWindows() ? "Needs the VirtIO drivers in Windows." : "Fastest.";
    case QEMUNetworkCard::automatic:
        break;
    }
    if (!isWindows())
        return "VirtIO.";
    return m_driversInstalled ? "VirtIO, now that the drivers are installed."
                              : "One Windows has drivers for, until the VirtIO drivers are installed.";
}

std::vector<std::optional<PortForwardsEditor::Warning>> PortForwardsEditor::warnings() const
{
    auto invalid = QEMUPortForwardRule::invalidIDs(m_rules);
    std::vector<std::optional<Warning>> warnings;
    auto inRange
        = [](int64_t port) { return port >= QEMUPortForwardRule::minPort && port <= QEMUPortForwardRule::maxPort; };
    for (const auto& rule : m_rules) {
        if (!invalid.contains(rule.id))
            warnings.emplace_back();
        else if (!inRange(rule.hostPort) || !inRange(rule.guestPort))
            warnings.push_back(Warning { "Ports go from 1 to 65535.", "Port out of range" });
        else
            warnings.push_back(Warning { "Another rule already uses this host port.", "Host port already used" });
    }
    return warnings;
}

std::string PortForwardsEditor::presetTitle(const QEMUPortForwardRule::Service& service)
{
    return service.name + " (" + std::to_string(service.guestPort) + ")";
}

std::string PortForwardsEditor::removeLabel(const QEMUPortForwardRule& rule)
{
    return "Remove forward to port " + std::to_string(rule.guestPort);
}

}
