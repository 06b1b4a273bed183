#include "QuillmoorKit/Configuration/NetworkCardConfig.h"

#include "QuillmoorKit/Configuration/MACAddress.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <algorithm>
#include <cctype>
#include <openssl/evp.h>

namespace qm {

std::optional<NetworkCardMode> NetworkCardMode::parse(std::string_view text)
{
    if (text == "nat")
        return nat();
    if (text == "vmNetwork")
        return vmNetwork();
    constexpr std::string_view prefix = "bridged:";
    if (!text.starts_with(prefix))
        return std::nullopt;
    std::string_view name = text.substr(prefix.size());
    if (name.empty() || name.size() > 15)
        return std::nullopt;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.')
            return std::nullopt;
    return bridged(std::string(name));
}

std::string NetworkCardMode::storedText() const
{
    switch (kind) {
    case Kind::bridged:
        return "bridged:" + interfaceName;
    case Kind::nat:
        return "nat";
    case Kind::vmNetwork:
        break;
    }
    return "vmNetwork";
}

std::string NetworkCardMode::label() const
{
    switch (kind) {
    case Kind::bridged:
        return "Bridged (" + interfaceName + ")";
    case Kind::nat:
        return "Shared with this Mac (NAT)";
    case Kind::vmNetwork:
        break;
    }
    return "Shared with Other VMs";
}

std::string NetworkCardMode::shortLabel() const
{
    switch (kind) {
    case Kind::bridged:
        return "Bridged";
    case Kind::nat:
        return "NAT";
    case Kind::vmNetwork:
        break;
    }
    return "VM network";
}

NetworkCardMode NetworkCardMode::fromJson(const Json& json)
{
    std::string text = JsonRead::string(json, "mode");
    auto mode = parse(text);
    if (!mode)
        throw DecodingError("Unknown network mode " + text);
    return *mode;
}

UUID NetworkCardConfig::derivedID(size_t position, std::string_view macAddress)
{
    // A name-based (version 5) UUID in a namespace of our own.
    static constexpr uint8_t nameSpace[16]
        = { 0x17, 0x4C, 0xA3, 0xDC, 0x3F, 0xE6, 0x42, 0x2F, 0x91, 0xE9, 0xB5, 0x92, 0x98, 0x3C, 0x5B, 0xFC };
    std::string name(reinterpret_cast<const char*>(nameSpace), sizeof nameSpace);
    name += std::to_string(position) + "|" + std::string(macAddress);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(name.data(), name.size(), digest, &length, EVP_sha1(), nullptr);
    UUID id;
    std::copy(digest, digest + 16, id.bytes.begin());
    id.bytes[6] = uint8_t((id.bytes[6] & 0x0F) | 0x50);
    id.bytes[8] = uint8_t((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

NetworkCardConfig NetworkCardConfig::fromJson(const Json& json, size_t position)
{
    NetworkCardConfig card;
    card.macAddress = JsonRead::string(JsonRead::required(json, "macAddress"), "macAddress");
    std::optional<UUID> id;
    if (const Json* stored = JsonRead::member(json, "id"); stored && stored->is_string())
        id = UUID::parse(stored->get<std::string>());
    card.id = id ? *id : derivedID(position, card.macAddress);
    if (const Json* mode = JsonRead::member(json, "mode"); mode && mode->is_string())
        card.mode = NetworkCardMode::parse(mode->get<std::string>()).value_or(NetworkCardMode::nat());
    return card;
}

Json NetworkCardConfig::toJson() const
{
    return Json { { "id", id.text() }, { "macAddress", macAddress }, { "mode", mode.storedText() } };
}

// MARK: Accessors

namespace {

    std::optional<NetworkCardConfig> readCard(const JSONValue& element, size_t position)
    {
        try {
            return NetworkCardConfig::fromJson(element.toJson(), position);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    bool cardReads(const JSONValue& element)
    {
        return readCard(element, 0).has_value();
    }

    // A card stored without an id gets one from its place in the stored list, unreadable cards
    // counted, so the id holds from read to read.
    std::optional<std::optional<std::vector<NetworkCardConfig>>> readCards(const JSONValue& stored)
    {
        const JSONValue::Array* elements = stored.asArray();
        if (!elements)
            return std::nullopt;
        std::vector<NetworkCardConfig> cards;
        for (size_t position = 0; position < elements->size(); ++position)
            if (auto card = readCard((*elements)[position], position))
                cards.push_back(std::move(*card));
        if (cards.empty())
            return std::nullopt;
        return std::optional(std::move(cards));
    }

    constexpr ExtraSetting<std::optional<std::vector<NetworkCardConfig>>> cardsSetting {
        "networkCards",
        [] { return std::optional<std::vector<NetworkCardConfig>>(); },
        readCards,
        [](const std::optional<std::vector<NetworkCardConfig>>& cards, const JSONValue* stored) {
            JSONValue::Array written;
            for (const NetworkCardConfig& card : cards.value_or(std::vector<NetworkCardConfig>()))
                written.push_back(ExtraSettings::writeRecord(card));
            return ExtraSettings::listKeepingUnreadable(std::move(written), stored, cardReads);
        },
    };

    constexpr ExtraSetting<NetworkCardMode> modeSetting {
        "networkMode",
        [] { return NetworkCardMode::nat(); },
        [](const JSONValue& stored) -> std::optional<NetworkCardMode> {
            auto text = stored.stringValue();
            return text ? NetworkCardMode::parse(*text) : std::nullopt;
        },
        [](const NetworkCardMode& mode, const JSONValue*) -> std::optional<JSONValue> {
            if (mode.kind == NetworkCardMode::Kind::nat)
                return std::nullopt;
            return JSONValue(mode.storedText());
        },
    };

    constexpr ExtraSetting<bool> disconnectedSetting = ExtraSettings::flag<false>("networkDisconnected");

    std::string lowercased(std::string text)
    {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return text;
    }

}

NetworkCardMode VMConfig::networkMode() const
{
    return extraSetting(modeSetting);
}

void VMConfig::setNetworkMode(const NetworkCardMode& mode)
{
    setExtraSetting(modeSetting, mode);
}

std::optional<std::vector<NetworkCardConfig>> VMConfig::networkCards() const
{
    return extraSetting(cardsSetting);
}

void VMConfig::setNetworkCards(const std::optional<std::vector<NetworkCardConfig>>& cards)
{
    setExtraSetting(cardsSetting, cards);
}

void VMConfig::removeAllNetworkCards()
{
    unknownKeys.erase(cardsSetting.key);
}

bool VMConfig::networkDisconnected() const
{
    return extraSetting(disconnectedSetting);
}

void VMConfig::setNetworkDisconnected(bool disconnected)
{
    setExtraSetting(disconnectedSetting, disconnected);
}

std::vector<NetworkCardSummary> VMConfig::allNetworkCards() const
{
    std::vector<NetworkCardSummary> cards { { network.macAddress, networkMode() } };
    for (const NetworkCardConfig& card : networkCards().value_or(std::vector<NetworkCardConfig>()))
        cards.push_back({ card.macAddress, card.mode });
    return cards;
}

std::optional<NetworkCardConfig> VMConfig::addNetworkCard(const NetworkCardMode& mode)
{
    auto cards = networkCards().value_or(std::vector<NetworkCardConfig>());
    auto stored = unknownKeys.find(cardsSetting.key);
    size_t unreadable
        = ExtraSettings::unreadableElements(stored == unknownKeys.end() ? nullptr : &stored->second, cardReads).size();
    if (cards.size() + unreadable >= 3)
        return std::nullopt;
    std::vector<MACAddress> taken;
    for (const NetworkCardSummary& card : allNetworkCards())
        if (auto address = MACAddress::parse(card.macAddress))
            taken.push_back(*address);
    MACAddress address = MACAddress::random();
    while (std::find(taken.begin(), taken.end(), address) != taken.end())
        address = MACAddress::random();
    NetworkCardConfig card { UUID::random(), address.description(), mode };
    cards.push_back(card);
    setNetworkCards(cards);
    return card;
}

void VMConfig::removeNetworkCard(const UUID& id)
{
    auto cards = networkCards();
    if (!cards)
        return;
    auto remaining = *cards;
    std::erase_if(remaining, [&id](const NetworkCardConfig& card) { return card.id == id; });
    if (remaining.size() == cards->size())
        return;
    setNetworkCards(remaining);
}

void VMConfig::setNetworkCardMode(const NetworkCardMode& mode, const UUID& id)
{
    auto cards = networkCards();
    if (!cards)
        return;
    bool found = false;
    for (NetworkCardConfig& card : *cards)
        if (card.id == id)
            card.mode = mode, found = true;
    if (found)
        setNetworkCards(cards);
}

void VMConfig::renewExtraCardMACs()
{
    auto cards = networkCards();
    if (!cards)
        return;
    for (NetworkCardConfig& card : *cards)
        card.macAddress = MACAddress::random().description();
    setNetworkCards(cards);
}

std::vector<std::pair<int, std::string>> VMConfig::bridgedCardInterfaces() const
{
    std::vector<std::pair<int, std::string>> bridged;
    int number = 1;
    for (const NetworkCardSummary& card : allNetworkCards()) {
        if (card.mode.kind == NetworkCardMode::Kind::bridged)
            bridged.emplace_back(number, card.mode.interfaceName);
        ++number;
    }
    return bridged;
}

std::vector<std::string> VMConfig::networkCardProblems() const
{
    std::vector<std::string> problems;
    std::vector<MACAddress> earlier;
    int number = 0;
    for (const NetworkCardSummary& card : allNetworkCards()) {
        std::string prefix = "Card " + std::to_string(++number);
        auto address = MACAddress::parse(card.macAddress);
        if (!address) {
            problems.push_back(prefix + " has an invalid MAC address.");
            continue;
        }
        if (!address->isUnicast())
            problems.push_back(prefix + " needs a unicast MAC address.");
        if (std::find(earlier.begin(), earlier.end(), *address) != earlier.end())
            problems.push_back(prefix + " repeats another card's MAC address.");
        earlier.push_back(*address);
    }
    return problems;
}

std::string VMConfig::networkSummary(std::optional<bool> disconnected) const
{
    if (disconnected.value_or(networkDisconnected()))
        return "Disconnected";
    auto cards = allNetworkCards();
    if (cards.size() == 1)
        return cards.front().mode.label();
    std::string text;
    for (const NetworkCardSummary& card : cards)
        text += (text.empty() ? "" : " + ") + card.mode.shortLabel();
    return text;
}

std::string VMConfig::networkFingerprint() const
{
    NetworkCardMode primary = networkMode();
    auto cards = networkCards();
    if (primary.kind == NetworkCardMode::Kind::nat && !cards)
        return "";
    std::string text = "|net:" + primary.storedText();
    for (const NetworkCardConfig& card : cards.value_or(std::vector<NetworkCardConfig>()))
        text += "," + card.mode.storedText() + "/" + lowercased(card.macAddress);
    return text;
}

}
