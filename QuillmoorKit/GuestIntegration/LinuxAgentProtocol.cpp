/*
 * Writes requests as JSON lines, cuts the incoming byte stream into lines and decodes each into a
 * typed reply. Decoding goes through small typed readers that return nothing for an absent member
 * and throw for a wrong type, so a fault at any depth unwinds the whole reply. The line buffer
 * keeps its state between chunks and knows nothing of JSON; emptiness and length are its sole
 * tests. Both directions share the table of operation names.
 */
#include "QuillmoorKit/GuestIntegration/LinuxAgentProtocol.h"

#include "QuillmoorKit/GuestIntegration/GuestAddress.h"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>

namespace qm {

namespace {

    // Indexed by the enumerator's value, so the order must match `LinuxAgentOperation`: `setTime`
    // is 6 and gives "set-time". A new operation needs the same position in both.
    constexpr std::array<std::string_view, 7> wireValues
        = { "hello", "addresses", "ping", "remount", "shutdown", "reboot", "set-time" };

    using JSON = nlohmann::json;

    [[noreturn]] void invalid(const std::string& why)
    {
        throw LinuxAgentDecodeError(LinuxAgentDecodeError::Kind::invalid, why);
    }

    // Missing and null both read as absent; any other value must have the wanted type.
    const JSON* member(const JSON& object, const char* key)
    {
        auto found = object.find(key);
        if (found == object.end() || found->is_null())
            return nullptr;
        return &*found;
    }

    // The JSON library holds non-negative integers as unsigned and negative ones as signed, so the
    // two are read separately. 1.5 is a float and is refused.
    std::optional<int64_t> optionalInteger(const JSON& object, const char* key)
    {
        auto* value = member(object, key);
        if (!value)
            return std::nullopt;
        if (value->is_number_unsigned()) {
            // Checked before the cast, which would turn 18446744073709551615 into -1.
            if (value->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
                invalid(std::string("\"") + key + "\" is out of range");
            return int64_t(value->get<uint64_t>());
        }
        if (!value->is_number_integer())
            invalid(std::string("\"") + key + "\" is not an integer");
        return value->get<int64_t>();
    }

    std::optional<bool> optionalBool(const JSON& object, const char* key)
    {
        auto* value = member(object, key);
        if (!value)
            return std::nullopt;
        if (!value->is_boolean())
            invalid(std::string("\"") + key + "\" is not true or false");
        return value->get<bool>();
    }

    std::optional<std::string> optionalString(const JSON& object, const char* key)
    {
        auto* value = member(object, key);
        if (!value)
            return std::nullopt;
        if (!value->is_string())
            invalid(std::string("\"") + key + "\" is not a string");
        return value->get<std::string>();
    }

    std::string requiredString(const JSON& object, const char* key)
    {
        auto value = optionalString(object, key);
        if (!value)
            invalid(std::string("\"") + key + "\" is missing");
        return *value;
    }

    // Absent and empty stay distinct: no member gives no vector, `[]` gives an empty one. The
    // element type follows from what `read` returns, and an element that breaks a rule throws out
    // of the loop, so no partial list is returned.
    template <typename Read> auto optionalObjects(const JSON& object, const char* key, Read read)
    {
        using Element = decltype(read(object));
        std::optional<std::vector<Element>> result;
        auto* value = member(object, key);
        if (!value)
            return result;
        if (!value->is_array())
            invalid(std::string("\"") + key + "\" is not an array");
        result.emplace();
        for (const auto& element : *value) {
            if (!element.is_object())
                invalid(std::string("\"") + key + "\" holds something other than an object");
            result->push_back(read(element));
        }
        return result;
    }

    LinuxAgentAddress readAddress(const JSON& object)
    {
        return { requiredString(object, "family"), requiredString(object, "address"), optionalInteger(object, "prefix") };
    }

    LinuxAgentInterface readInterface(const JSON& object)
    {
        LinuxAgentInterface result;
        result.name = requiredString(object, "name");
        result.mac = optionalString(object, "mac");
        // An agent that doesn't say whether the interface is up is taken to mean that it is;
        // likewise absent addresses become an empty list.
        result.up = optionalBool(object, "up").value_or(true);
        result.addresses = optionalObjects(object, "addresses", readAddress).value_or(std::vector<LinuxAgentAddress> {});
        return result;
    }

    LinuxAgentMount readMount(const JSON& object)
    {
        LinuxAgentMount result;
        result.tag = requiredString(object, "tag");
        result.path = requiredString(object, "path");
        // Matched exactly, so "Mounted" is refused along with unknown words.
        auto status = requiredString(object, "status");
        if (status == "mounted")
            result.status = LinuxAgentMount::Status::mounted;
        else if (status == "already")
            result.status = LinuxAgentMount::Status::already;
        else if (status == "failed")
            result.status = LinuxAgentMount::Status::failed;
        else
            invalid("unknown mount status");
        result.error = optionalString(object, "error");
        return result;
    }

}

// The index is not checked; `operation` must be a declared enumerator.
std::string_view wireValue(LinuxAgentOperation operation) { return wireValues[size_t(operation)]; }

std::optional<LinuxAgentOperation> linuxAgentOperation(std::string_view wire)
{
    for (size_t i = 0; i < wireValues.size(); ++i)
        if (wireValues[i] == wire)
            return LinuxAgentOperation(i);
    return std::nullopt;
}

std::string LinuxAgentRequest::encodedLine() const
{
    std::string line;
    try {
        // nlohmann keeps object keys sorted, leaves "/" alone and writes UTF-8 as it is.
        JSON object = JSON::object();
        object["id"] = id;
        object["op"] = std::string(wireValue(op));
        if (epochMs)
            object["epochMs"] = *epochMs;
        if (host)
            object["host"] = *host;
        // No indent keeps the object on one line, and a line feed inside a string is escaped, so
        // the one added below is the sole end of line. The strict handler throws on text that
        // isn't UTF-8, which leads to the fallback without `epochMs` and `host`.
        line = object.dump(-1, ' ', false, JSON::error_handler_t::strict);
    } catch (const std::exception&) {
        // Text that isn't UTF-8: send what the agent needs to answer at all.
        line = "{\"id\":" + std::to_string(id) + ",\"op\":\"" + std::string(wireValue(op)) + "\"}";
    }
    line.push_back('\n');
    return line;
}

LinuxAgentResponse LinuxAgentResponse::decode(std::string_view line)
{
    // The line buffer splits at line feeds alone, so a CRLF sender leaves one carriage return
    // here.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // Looked at before parsing, so leading white space is refused although JSON allows it. Past
    // this check a successful parse can only give an object, which the lookups by key rely on.
    if (line.empty() || line.front() != '{')
        throw LinuxAgentDecodeError(LinuxAgentDecodeError::Kind::notAnObject, "The reply is not a JSON object.");
    JSON object;
    try {
        object = JSON::parse(line);
    } catch (const JSON::exception& error) {
        invalid(error.what());
    }
    LinuxAgentResponse result;
    result.id = optionalInteger(object, "id");
    auto ok = optionalBool(object, "ok");
    // The one member a reply must have at top level. `id` may be absent or null, as when the agent
    // could not read the request it answers.
    if (!ok)
        invalid("\"ok\" is missing");
    result.ok = *ok;
    result.error = optionalString(object, "error");
    result.agent = optionalString(object, "agent");
    result.protocolVersion = optionalInteger(object, "protocol");
    result.hostname = optionalString(object, "hostname");
    result.os = optionalString(object, "os");
    result.kernel = optionalString(object, "kernel");
    result.arch = optionalString(object, "arch");
    result.interfaces = optionalObjects(object, "interfaces", readInterface);
    result.offsetMs = optionalInteger(object, "offsetMs");
    result.adjusted = optionalBool(object, "adjusted");
    result.mounts = optionalObjects(object, "mounts", readMount);
    return result;
}

LinuxAgentResponse LinuxAgentResponse::simple(std::optional<int64_t> id, bool ok, std::optional<std::string> error)
{
    LinuxAgentResponse result;
    result.id = id;
    result.ok = ok;
    result.error = std::move(error);
    return result;
}

// Works byte by byte on state that outlives the call, so where the chunks are cut doesn't change
// the lines. Empty lines are left out, and a carriage return stays in the line for `decode`.
std::vector<std::string> LinuxAgentLineBuffer::append(std::string_view chunk)
{
    std::vector<std::string> lines;
    for (char byte : chunk) {
        if (byte == '\n') {
            // The line feed ends the skipped line, and only now is it counted; reading resumes
            // with the next byte.
            if (discarding) {
                discarding = false;
                ++droppedLines;
            } else if (!pending.empty()) {
                lines.push_back(pending);
            }
            pending.clear();
        } else if (discarding) {
            continue;
        } else if (pending.size() >= LinuxAgentLink::maxLineLength) {
            // The length is tested before adding, so a line of exactly 65536 bytes is kept and one
            // more byte starts the skipping.
            discarding = true;
            // Swapping with an empty string gives the memory back, where `clear` would usually
            // keep the capacity.
            std::string().swap(pending);
        } else {
            pending.push_back(byte);
        }
    }
    return lines;
}

// The family is compared exactly, so "INET" does not count.
bool LinuxAgentAddress::isIPv4() const { return family == "inet" && GuestAddress::isIPv4(address); }

std::optional<std::vector<uint8_t>> LinuxAgentInterface::macBytes() const
{
    if (!mac)
        return std::nullopt;
    auto parsed = GuestAddress::parseMAC(*mac);
    if (!parsed)
        return std::nullopt;
    return parsed->bytes;
}

}
