#include "QuillmoorKit/GuestIntegration/GuestMessage.h"

#include "Platform/Core/Base64.h"
#include "QuillmoorKit/Configuration/DecodingError.h"

#include <array>
#include <cmath>

namespace qm {

namespace {

    constexpr std::string_view typeNames[]
        = { "hello", "hostHello", "clipboard", "clipboardSharing", "appearance", "timeSync", "guestInfo" };

    std::string bytesMember(const Json& object, std::string_view key)
    {
        auto bytes = Base64::decode(JsonRead::string(JsonRead::required(object, key), key));
        if (!bytes)
            throw DecodingError(std::string(key) + " is not Base64");
        return std::move(*bytes);
    }

    std::string stringMember(const Json& object, std::string_view key)
    {
        return JsonRead::string(JsonRead::required(object, key), key);
    }

    const Json& arrayMember(const Json& object, std::string_view key)
    {
        const Json& value = JsonRead::required(object, key);
        if (!value.is_array())
            throw DecodingError(std::string(key) + " is not an array");
        return value;
    }

    void requireObject(const Json& value, std::string_view what)
    {
        if (!value.is_object())
            throw DecodingError(std::string(what) + " is not an object");
    }

    GuestAppearance appearanceValue(const Json& value)
    {
        auto appearance = guestAppearance(JsonRead::string(value, "appearance"));
        if (!appearance)
            throw DecodingError("appearance is not light or dark");
        return *appearance;
    }

    Json payloadJson(const ClipboardPayload& payload)
    {
        Json items = Json::array(), files = Json::array();
        for (const ClipboardItem& item : payload.items)
            items.push_back({ { "type", item.type }, { "data", Base64::encode(item.data) } });
        for (const ClipboardFile& file : payload.files)
            files.push_back({ { "name", file.name }, { "data", Base64::encode(file.data) } });
        return { { "items", std::move(items) }, { "files", std::move(files) } };
    }

    ClipboardPayload payloadValue(const Json& body)
    {
        requireObject(body, "clipboard");
        ClipboardPayload payload;
        for (const Json& item : arrayMember(body, "items")) {
            requireObject(item, "item");
            payload.items.push_back({ stringMember(item, "type"), bytesMember(item, "data") });
        }
        for (const Json& file : arrayMember(body, "files")) {
            requireObject(file, "file");
            payload.files.push_back({ stringMember(file, "name"), bytesMember(file, "data") });
        }
        return payload;
    }

    // Beyond this a date no longer fits the clock's nanosecond count.
    constexpr double maxSeconds = 9.0e9;

    Date dateValue(const Json& value)
    {
        double seconds = JsonRead::number(value, "timeSync");
        if (!std::isfinite(seconds) || std::fabs(seconds) > maxSeconds)
            throw DecodingError("timeSync is out of range");
        return Date(std::chrono::round<Date::duration>(std::chrono::duration<double>(seconds)));
    }

}

std::string_view toString(GuestAppearance appearance)
{
    return appearance == GuestAppearance::dark ? "dark" : "light";
}

std::optional<GuestAppearance> guestAppearance(std::string_view raw)
{
    if (raw == "light")
        return GuestAppearance::light;
    if (raw == "dark")
        return GuestAppearance::dark;
    return std::nullopt;
}

std::string_view GuestMessage::typeName() const
{
    return typeNames[body.index()];
}

Json GuestMessage::toJson() const
{
    Json value;
    switch (kind()) {
    case Kind::hello: {
        const auto& hello = std::get<0>(body);
        value = { { "protocolVersion", hello.protocolVersion }, { "helperVersion", hello.helperVersion },
            { "helperBuild", hello.helperBuild }, { "osVersion", hello.osVersion }, { "hostname", hello.hostname } };
        break;
    }
    case Kind::hostHello: {
        const auto& hello = std::get<1>(body);
        value = { { "protocolVersion", hello.protocolVersion }, { "appVersion", hello.appVersion },
            { "clipboardSharing", hello.clipboardSharing }, { "appearance", toString(hello.appearance) } };
        if (hello.bundledHelperBuild)
            value["bundledHelperBuild"] = *hello.bundledHelperBuild;
        break;
    }
    case Kind::clipboard:
        value = payloadJson(std::get<2>(body));
        break;
    case Kind::clipboardSharing:
        value = std::get<3>(body);
        break;
    case Kind::appearance:
        value = toString(std::get<4>(body));
        break;
    case Kind::timeSync:
        value = std::chrono::duration<double>(std::get<5>(body).time_since_epoch()).count();
        break;
    case Kind::guestInfo: {
        const auto& info = std::get<6>(body);
        value = { { "osVersion", info.osVersion }, { "hostname", info.hostname }, { "ipAddresses", info.ipAddresses } };
        break;
    }
    }
    return { { "type", typeName() }, { "body", std::move(value) } };
}

GuestMessage GuestMessage::fromJson(const Json& object)
{
    requireObject(object, "message");
    std::string type = JsonRead::string(JsonRead::required(object, "type"), "type");
    const Json& body = JsonRead::required(object, "body");
    if (type == "hello") {
        requireObject(body, type);
        return hello({ JsonRead::integer(JsonRead::required(body, "protocolVersion"), "protocolVersion"),
            stringMember(body, "helperVersion"), stringMember(body, "helperBuild"), stringMember(body, "osVersion"),
            stringMember(body, "hostname") });
    }
    if (type == "hostHello") {
        requireObject(body, type);
        return hostHello({ JsonRead::integer(JsonRead::required(body, "protocolVersion"), "protocolVersion"),
            stringMember(body, "appVersion"), JsonRead::optionalString(body, "bundledHelperBuild"),
            JsonRead::boolean(JsonRead::required(body, "clipboardSharing"), "clipboardSharing"),
            appearanceValue(JsonRead::required(body, "appearance")) });
    }
    if (type == "clipboard")
        return clipboard(payloadValue(body));
    if (type == "clipboardSharing")
        return clipboardSharing(JsonRead::boolean(body, type));
    if (type == "appearance")
        return appearance(appearanceValue(body));
    if (type == "timeSync")
        return timeSync(dateValue(body));
    if (type == "guestInfo") {
        requireObject(body, type);
        GuestInfo info { stringMember(body, "osVersion"), stringMember(body, "hostname"), {} };
        for (const Json& address : arrayMember(body, "ipAddresses"))
            info.ipAddresses.push_back(JsonRead::string(address, "ipAddresses"));
        return guestInfo(std::move(info));
    }
    throw DecodingError("Unknown message type " + type);
}

std::string GuestFrame::encode(const GuestMessage& message)
{
    return framed(JsonCoding::compact(message.toJson()));
}

std::string GuestFrame::framed(std::string json)
{
    if (int64_t(json.size()) > GuestLink::maxFrameLength)
        throw GuestFrameError(int64_t(json.size()));
    uint32_t length = uint32_t(json.size());
    std::string frame { char(length >> 24), char((length >> 16) & 0xFF), char((length >> 8) & 0xFF),
        char(length & 0xFF) };
    return frame + std::move(json);
}

std::vector<GuestMessage> GuestFrameDecoder::append(std::string_view bytes)
{
    buffer.append(bytes);
    std::vector<GuestMessage> messages;
    // Frames are consumed by moving a start forward; the buffer is cut once, at the end.
    size_t start = 0;
    for (;;) {
        if (buffer.size() - start < 4)
            break;
        const auto* header = reinterpret_cast<const uint8_t*>(buffer.data() + start);
        uint64_t length = uint64_t(header[0]) << 24 | uint64_t(header[1]) << 16 | uint64_t(header[2]) << 8 | header[3];
        if (length > uint64_t(GuestLink::maxFrameLength)) {
            buffer.erase(0, start);
            throw GuestFrameError(int64_t(length));
        }
        if (buffer.size() - start - 4 < length)
            break;
        std::string_view json(buffer.data() + start + 4, size_t(length));
        start += 4 + size_t(length);
        try {
            messages.push_back(GuestMessage::fromJson(JsonCoding::parse(json)));
        } catch (const Error&) {
            ++skippedFrames;
        } catch (const Json::exception&) {
            ++skippedFrames;
        }
    }
    buffer.erase(0, start);
    return messages;
}

}
