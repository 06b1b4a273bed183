#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Core/Error.h"
#include "Platform/Core/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qm {

// What crosses the stream between the application and the helper inside a macOS guest: a 4-byte
// big-endian length, then that many bytes of one message's compact JSON.
namespace GuestLink {
    inline constexpr uint32_t port = 18498;
    // Where the helper connects to; the host itself never uses it.
    inline constexpr uint32_t hostCID = 2;
    inline constexpr int64_t protocolVersion = 1;
    inline constexpr int64_t maxFrameLength = 0x4000000;
}

enum class GuestAppearance { light, dark };
std::string_view toString(GuestAppearance appearance);
std::optional<GuestAppearance> guestAppearance(std::string_view raw);

struct GuestHello {
    int64_t protocolVersion = 0;
    std::string helperVersion;
    std::string helperBuild;
    std::string osVersion;
    std::string hostname;

    bool operator==(const GuestHello&) const = default;
};

struct HostHello {
    int64_t protocolVersion = GuestLink::protocolVersion;
    std::string appVersion;
    // Absent when the application carries no helper.
    std::optional<std::string> bundledHelperBuild;
    bool clipboardSharing = false;
    GuestAppearance appearance = GuestAppearance::light;

    bool operator==(const HostHello&) const = default;
};

struct GuestInfo {
    std::string osVersion;
    std::string hostname;
    std::vector<std::string> ipAddresses;

    // The addresses worth reporting from (interface, address) pairs: no loopback or link-local,
    // IPv4 first, then en0, then interfaces by name; each text once.
    static std::vector<std::string> usableAddresses(const std::vector<std::pair<std::string, std::string>>& pairs);

    bool operator==(const GuestInfo&) const = default;
};

struct ClipboardItem {
    // A uniform type identifier such as "public.utf8-plain-text".
    std::string type;
    std::string data;

    bool operator==(const ClipboardItem&) const = default;
};

struct ClipboardFile {
    // The last path component only; a receiver makes it safe before use.
    std::string name;
    std::string data;

    bool operator==(const ClipboardFile&) const = default;
};

struct ClipboardPayload {
    std::vector<ClipboardItem> items;
    std::vector<ClipboardFile> files;

    bool isEmpty() const { return items.empty() && files.empty(); }
    int64_t byteCount() const;
    // 64-bit FNV-1a over the items sorted by type, then the files in order.
    uint64_t fingerprint() const;

    bool operator==(const ClipboardPayload&) const = default;
};

// One message of the link. The body's alternatives are in the order of `Kind`.
struct GuestMessage {
    enum class Kind { hello, hostHello, clipboard, clipboardSharing, appearance, timeSync, guestInfo };
    using Body = std::variant<GuestHello, HostHello, ClipboardPayload, bool, GuestAppearance, Date, GuestInfo>;
    Body body;

    static GuestMessage hello(GuestHello value) { return { Body(std::in_place_index<0>, std::move(value)) }; }
    static GuestMessage hostHello(HostHello value) { return { Body(std::in_place_index<1>, std::move(value)) }; }
    static GuestMessage clipboard(ClipboardPayload value) { return { Body(std::in_place_index<2>, std::move(value)) }; }
    static GuestMessage clipboardSharing(bool on) { return { Body(std::in_place_index<3>, on) }; }
    static GuestMessage appearance(GuestAppearance value) { return { Body(std::in_place_index<4>, value) }; }
    static GuestMessage timeSync(Date now) { return { Body(std::in_place_index<5>, now) }; }
    static GuestMessage guestInfo(GuestInfo value) { return { Body(std::in_place_index<6>, std::move(value)) }; }

    Kind kind() const { return Kind(body.index()); }
    // The "type" string.
    std::string_view typeName() const;

    Json toJson() const;
    // Fails with DecodingError for an unknown or missing "type", a missing "body", or a body that
    // doesn't fit its case. Unknown keys are ignored.
    static GuestMessage fromJson(const Json& object);

    bool operator==(const GuestMessage&) const = default;
};

enum class GuestFrameErrorKind { frameTooLarge };
class GuestFrameError : public KindedError<GuestFrameErrorKind> {
public:
    using Kind = GuestFrameErrorKind;
    explicit GuestFrameError(int64_t length)
        : KindedError(Kind::frameTooLarge, "frame of " + std::to_string(length) + " bytes")
        , m_length(length)
    {
    }
    int64_t length() const { return m_length; }

private:
    int64_t m_length;
};

namespace GuestFrame {
    // The frame's bytes. Fails with GuestFrameError when the JSON is longer than the frame limit.
    std::string encode(const GuestMessage& message);
    // The same for a message's JSON text.
    std::string framed(std::string json);
}

// Cuts a byte stream into messages. `buffer` always begins at a frame boundary.
struct GuestFrameDecoder {
    std::string buffer;
    // Complete frames consumed without yielding a message.
    int64_t skippedFrames = 0;

    // The messages these bytes complete, in stream order. A header announcing more than the frame
    // limit fails with GuestFrameError as soon as it is complete, and again on every later call;
    // the messages of that call are lost.
    std::vector<GuestMessage> append(std::string_view bytes);
};

}
