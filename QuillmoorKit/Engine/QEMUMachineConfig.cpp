#include "QuillmoorKit/Engine/QEMUMachineConfig.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Configuration/VMConfigError.h"

#include <algorithm>
#include <array>
#include <cerrno>

namespace qm {

namespace {

    template <typename E, size_t N>
    std::optional<E> lookup(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view text)
    {
        for (const auto& [value, name] : table)
            if (name == text)
                return value;
        return std::nullopt;
    }

    template <typename E, size_t N>
    std::string_view nameOf(const std::array<std::pair<E, std::string_view>, N>& table, E value)
    {
        for (const auto& [candidate, name] : table)
            if (candidate == value)
                return name;
        return {};
    }

    constexpr std::array<std::pair<QEMUDisplayModel, std::string_view>, 3> displayNames { {
        { QEMUDisplayModel::automatic, "automatic" },
        { QEMUDisplayModel::virtioGPU, "virtioGPU" },
        { QEMUDisplayModel::basic, "basic" },
    } };
    constexpr std::array<std::pair<QEMUNetworkCard, std::string_view>, 4> cardNames { {
        { QEMUNetworkCard::automatic, "automatic" },
        { QEMUNetworkCard::virtio, "virtio" },
        { QEMUNetworkCard::e1000e, "e1000e" },
        { QEMUNetworkCard::usbNet, "usbNet" },
    } };
    constexpr std::array<std::pair<QEMUAudioMode, std::string_view>, 3> audioNames { {
        { QEMUAudioMode::off, "off" },
        { QEMUAudioMode::output, "output" },
        { QEMUAudioMode::outputAndInput, "outputAndInput" },
    } };
    constexpr std::array<std::pair<QEMUPortTransport, std::string_view>, 2> transportNames { {
        { QEMUPortTransport::tcp, "tcp" },
        { QEMUPortTransport::udp, "udp" },
    } };

    constexpr std::string_view modelledKeys[] = { "schemaVersion", "name", "guest", "arch", "cpuCount", "memoryMB",
        "macAddress", "installMedia", "driversMedia", "unattendMedia", "wantsTPM", "portForwards", "display",
        "networkCard", "audio", "guestAgent", "guestDriversInstalled", "bootInstallerFirst" };

    bool isModelled(std::string_view key)
    {
        for (auto known : modelledKeys)
            if (known == key)
                return true;
        return false;
    }

    template <typename E> E optionalEnumeration(const Json& object, std::string_view key, E fallback)
    {
        const Json* value = JsonRead::member(object, key);
        return value ? JsonRead::enumeration<E>(*value, key) : fallback;
    }

    bool optionalBoolean(const Json& object, std::string_view key, bool fallback)
    {
        const Json* value = JsonRead::member(object, key);
        return value ? JsonRead::boolean(*value, key) : fallback;
    }

    std::optional<std::string> optionalText(const Json& object, std::string_view key)
    {
        const Json* value = JsonRead::member(object, key);
        return value ? std::optional(JsonRead::string(*value, key)) : std::nullopt;
    }

}

std::string_view toString(QEMUDisplayModel value)
{
    return nameOf(displayNames, value);
}
std::string_view toString(QEMUNetworkCard value)
{
    return nameOf(cardNames, value);
}
std::string_view toString(QEMUAudioMode value)
{
    return nameOf(audioNames, value);
}
std::string_view toString(QEMUPortTransport value)
{
    return nameOf(transportNames, value);
}
template <> std::optional<QEMUDisplayModel> fromString<QEMUDisplayModel>(std::string_view text)
{
    return lookup(displayNames, text);
}
template <> std::optional<QEMUNetworkCard> fromString<QEMUNetworkCard>(std::string_view text)
{
    return lookup(cardNames, text);
}
template <> std::optional<QEMUAudioMode> fromString<QEMUAudioMode>(std::string_view text)
{
    return lookup(audioNames, text);
}
template <> std::optional<QEMUPortTransport> fromString<QEMUPortTransport>(std::string_view text)
{
    return lookup(transportNames, text);
}

std::string_view title(QEMUNetworkCard card)
{
    switch (card) {
    case QEMUNetworkCard::automatic:
        return "Automatic";
    case QEMUNetworkCard::virtio:
        return "VirtIO";
    case QEMUNetworkCard::e1000e:
        return "Intel Gigabit (e1000e)";
    case QEMUNetworkCard::usbNet:
        return "USB Ethernet";
    }
    return {};
}

QEMUMachineConfig QEMUMachineConfig::forSpec(const VMSpec& spec)
{
    QEMUMachineConfig config;
    config.name = spec.name;
    config.guest = spec.guest;
    config.arch = spec.arch;
    config.cpuCount = spec.cpuCount;
    config.memoryMB = spec.memoryMB;
    config.macAddress = randomMACAddress();
    return config;
}

QEMUMachineConfig QEMUMachineConfig::fromJson(const Json& json)
{
    if (!json.is_object())
        throw DecodingError("The engine settings aren't a JSON object.");
    QEMUMachineConfig config;
    if (const Json* version = JsonRead::member(json, "schemaVersion"))
        config.schemaVersion = JsonRead::integer(*version, "schemaVersion");
    config.name = JsonRead::string(JsonRead::required(json, "name"), "name");
    config.guest = JsonRead::enumeration<GuestOS>(JsonRead::required(json, "guest"), "guest");
    config.arch = JsonRead::enumeration<CPUArch>(JsonRead::required(json, "arch"), "arch");
    config.cpuCount = JsonRead::integer(JsonRead::required(json, "cpuCount"), "cpuCount");
    config.memoryMB = JsonRead::integer(JsonRead::required(json, "memoryMB"), "memoryMB");
    // Until the document is saved, every read makes up a new address.
    config.macAddress = optionalText(json, "macAddress").value_or(randomMACAddress());
    config.installMedia = optionalText(json, "installMedia");
    config.driversMedia = optionalText(json, "driversMedia");
    config.unattendMedia = optionalText(json, "unattendMedia");
    config.wantsTPM = optionalBoolean(json, "wantsTPM", true);
    if (const Json* forwards = JsonRead::member(json, "portForwards")) {
        if (!forwards->is_array())
            throw DecodingError("Expected an array for portForwards.");
        for (const Json& element : *forwards) {
            if (!element.is_object())
                throw DecodingError("Expected an object for a port forward.");
            PortForward forward;
            forward.hostPort = JsonRead::integer(JsonRead::required(element, "hostPort"), "hostPort");
            forward.guestPort = JsonRead::integer(JsonRead::required(element, "guestPort"), "guestPort");
            forward.transport = optionalEnumeration(element, "transport", QEMUPortTransport::tcp);
            config.portForwards.push_back(forward);
        }
    }
    config.display = optionalEnumeration(json, "display", QEMUDisplayModel::automatic);
    config.networkCard = optionalEnumeration(json, "networkCard", QEMUNetworkCard::automatic);
    config.audio = optionalEnumeration(json, "audio", QEMUAudioMode::output);
    config.guestAgent = optionalBoolean(json, "guestAgent", true);
    config.guestDriversInstalled = optionalBoolean(json, "guestDriversInstalled", false);
    if (const Json* boot = JsonRead::member(json, "bootInstallerFirst"))
        config.bootInstallerFirst = JsonRead::boolean(*boot, "bootInstallerFirst");
    for (const auto& [key, value] : json.items())
        if (!isModelled(key))
            config.unknownKeys.emplace(key, value);
    return config;
}

Json QEMUMachineConfig::toJson() const
{
    Json json = Json::object();
    for (const auto& [key, value] : unknownKeys)
        json[key] = value;
    json["schemaVersion"] = schemaVersion;
    json["name"] = name;
    json["guest"] = std::string(qm::toString(guest));
    json["arch"] = std::string(qm::toString(arch));
    json["cpuCount"] = cpuCount;
    json["memoryMB"] = memoryMB;
    json["macAddress"] = macAddress;
    if (installMedia)
        json["installMedia"] = *installMedia;
    if (driversMedia)
        json["driversMedia"] = *driversMedia;
    if (unattendMedia)
        json["unattendMedia"] = *unattendMedia;
    json["wantsTPM"] = wantsTPM;
    Json forwards = Json::array();
    for (const auto& forward : portForwards)
        forwards.push_back({ { "hostPort", forward.hostPort }, { "guestPort", forward.guestPort },
            { "transport", std::string(qm::toString(forward.transport)) } });
    json["portForwards"] = forwards;
    json["display"] = std::string(qm::toString(display));
    json["networkCard"] = std::string(qm::toString(networkCard));
    json["audio"] = std::string(qm::toString(audio));
    json["guestAgent"] = guestAgent;
    json["guestDriversInstalled"] = guestDriversInstalled;
    if (bootInstallerFirst)
        json["bootInstallerFirst"] = *bootInstallerFirst;
    return json;
}

std::string QEMUMachineConfig::encoded() const
{
    std::string text = JsonCoding::pretty(toJson());
    // This document escapes forward slashes, unlike Config.json. A "/" only occurs inside strings.
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '/')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

static int64_t storedVersion(const std::filesystem::path& file)
{
    std::string existing;
    try {
        existing = FileIO::read(file, size_t(16) << 20);
    } catch (const FileError& error) {
        if (error.code() == ENOENT)
            return 0;
        throw;
    }
    try {
        Json json = JsonCoding::parse(existing);
        if (const Json* version = JsonRead::member(json, "schemaVersion"))
            return JsonRead::integer(*version, "schemaVersion");
    } catch (const Error&) {
    }
    return 0;
}

QEMUMachineConfig QEMUMachineConfig::load(const std::filesystem::path& bundle)
{
    std::string text = FileIO::read(bundle / QEMUBundleFile::settings, size_t(16) << 20);
    QEMUMachineConfig config;
    try {
        config = fromJson(JsonCoding::parse(text));
    } catch (const JsonError& error) {
        throw DecodingError(error.text());
    }
    if (config.schemaVersion > currentSchemaVersion)
        throw VMConfigError::newerSchema(config.schemaVersion);
    return config;
}

void QEMUMachineConfig::save(const std::filesystem::path& bundle) const
{
    auto file = bundle / QEMUBundleFile::settings;
    // A newer version may have written the file since it was read: its document is never overwritten.
    int64_t version = std::max(schemaVersion, storedVersion(file));
    if (version > currentSchemaVersion)
        throw VMConfigError::newerSchema(version);
    FileIO::writeAtomically(file, encoded());
}

std::string QEMUMachineConfig::randomMACAddress()
{
    return randomMACAddress([] {
        uint8_t byte;
        secureRandomBytes(&byte, 1);
        return byte;
    });
}

std::string QEMUMachineConfig::randomMACAddress(const std::function<uint8_t()>& randomByte)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text = "52:54:00";
    for (int i = 0; i < 3; ++i) {
        uint8_t byte = randomByte();
        text += ':';
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

bool QEMUMachineConfig::isValidMACAddress(std::string_view text)
{
    if (text.size() != 17)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool separator = i % 3 == 2;
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (separator ? c != ':' : !hex)
            return false;
    }
    return true;
}

std::vector<QEMUMachineConfig::PortForward> QEMUMachineConfig::effectivePortForwards() const
{
    std::vector<PortForward> result;
    std::vector<std::pair<QEMUPortTransport, int64_t>> seen;
    for (const auto& forward : portForwards) {
        if (!forward.isValid())
            continue;
        std::pair key { forward.transport, forward.hostPort };
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            continue;
        seen.push_back(key);
        result.push_back(forward);
    }
    return result;
}

bool QEMUMachineConfig::effectiveBootInstallerFirst() const
{
    return installMedia && bootInstallerFirst.value_or(true);
}

QEMUDisplayModel QEMUMachineConfig::effectiveDisplay() const
{
    if (display != QEMUDisplayModel::automatic)
        return display;
    return guest == GuestOS::windows && !guestDriversInstalled ? QEMUDisplayModel::basic : QEMUDisplayModel::virtioGPU;
}

QEMUNetworkCard QEMUMachineConfig::effectiveNetworkCard() const
{
    if (networkCard != QEMUNetworkCard::automatic)
        return networkCard;
    if (guest == GuestOS::windows && !guestDriversInstalled)
        return arch == CPUArch::x86_64 ? QEMUNetworkCard::e1000e : QEMUNetworkCard::usbNet;
    return QEMUNetworkCard::virtio;
}

const std::optional<std::string>& QEMUMachineConfig::media(QEMUDiscSlot slot) const
{
    switch (slot) {
    case QEMUDiscSlot::installer:
        return installMedia;
    case QEMUDiscSlot::drivers:
        return driversMedia;
    case QEMUDiscSlot::unattend:
        return unattendMedia;
    }
    return installMedia;
}

}
