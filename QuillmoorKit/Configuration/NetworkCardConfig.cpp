/*
 * Reads and writes the text that says how a network card is attached, and the JSON of an extra
 * card. Two levels of strictness meet here: a mode read by itself fails on unknown text, while a
 * card falls back to nat and to a derived id, so that one odd field doesn't lose the card. Its
 * address is the one field it can't do without.
 */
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
    // The cast matters: isalnum() is undefined for a negative char, which a byte outside ASCII can
    // be.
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
        return "Shared with this computer (NAT)";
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
    // The hashed name is the 16 namespace bytes, then text such as "0|02:00:00:00:00:02". A change
    // to any part of it gives cards stored without an id new ones.
    std::string name(reinterpret_cast<const char*>(nameSpace), sizeof nameSpace);
    name += std::to_string(position) + "|" + std::string(macAddress);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(name.data(), name.size(), digest, &length, EVP_sha1(), nullptr);
    UUID id;
    // SHA-1 gives 20 bytes, of which the first 16 are used.
    std::copy(digest, digest + 16, id.bytes.begin());
    // Puts the version in the high half of byte 6 and the variant in the top two bits of byte 8:
    // 0xAB becomes 0x5B, and 0xFF becomes 0xBF.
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
    // The address goes in as it was stored, so the same address in another case gives another id.
    // toJson() writes the id out, and from then on it no longer depends on the position.
    card.id = id ? *id : derivedID(position, card.macAddress);
    // Text that isn't a known mode becomes nat here, and toJson() would then store "nat" in its
    // place.
    if (const Json* mode = JsonRead::member(json, "mode"); mode && mode->is_string())
        card.mode = NetworkCardMode::parse(mode->get<std::string>()).value_or(NetworkCardMode::nat());
    return card;
}

Json NetworkCardConfig::toJson() const
{
    return Json { { "id", id.text() }, { "macAddress", macAddress }, { "mode", mode.storedText() } };
}

}
