/*
 * Turns an engine's setup record into JSON and back, and stores it in the engine folder. Reading
 * goes from a size-limited file through decoding, which checks the schema before the other fields,
 * and every refusal becomes an EngineMarkerError. Callers rely on its kind to tell a damaged
 * record from one that a later version wrote.
 */
#include "QuillmoorKit/EngineInstallation/EngineMarker.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Core/Hex.h"
#include "Platform/Core/Json.h"
#include "QuillmoorKit/EngineInstallation/QEMUEngineInstallation.h"

#include <algorithm>

namespace qm {

using MarkerKind = EngineMarkerErrorKind;

EngineMarkerError EngineMarkerError::unreadable(const std::string& detail)
{
    // The message closes with its own full stop, so "No such file." goes in as "No such file" and
    // doesn't end in ".).".
    std::string reason = detail;
    while (!reason.empty() && reason.back() == '.')
        reason.pop_back();
    return { MarkerKind::unreadable, "The Quillmoor Engine's setup record couldn't be read (" + reason + ")." };
}

EngineMarkerError EngineMarkerError::newerVersion()
{
    return { MarkerKind::newerVersion,
        "The Quillmoor Engine was set up by a newer version of Quillmoor. Update Quillmoor, or delete the engine's "
        "folder ("
            + QEMUEngineInstallation::defaultRoot().string() + ") so that this version sets it up again." };
}

namespace {

    // Upper-case digits are refused because digests are compared as plain strings, where "AB" and
    // "ab" would differ.
    bool isSHA256Hex(const std::string& text)
    {
        return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        });
    }

}

std::string EngineMarker::encode() const
{
    Json json = Json::object();
    json["schemaVersion"] = schemaVersion;
    json["version"] = version;
    // The key is left out rather than written as null, which decoding would reject as not a
    // string.
    if (launcherSHA256)
        json["launcherSHA256"] = *launcherSHA256;
    return JsonCoding::pretty(json);
}

EngineMarker EngineMarker::decode(std::string_view bytes)
{
    if (bytes.size() > maxBytes)
        throw EngineMarkerError::unreadable("too large");
    Json json;
    try {
        json = JsonCoding::parse(bytes, 8);
    } catch (const JsonError& error) {
        throw EngineMarkerError::unreadable(error.text());
    }
    if (!json.is_object())
        throw EngineMarkerError::unreadable("not an object");
    auto schema = json.find("schemaVersion");
    if (schema == json.end() || !schema->is_number_integer())
        throw EngineMarkerError::unreadable("no schema version");
    // Checked before the other fields, so a later schema that changed them is still reported as
    // newer and not as damaged. Lower numbers are accepted.
    if (schema->get<int64_t>() > schemaVersion)
        throw EngineMarkerError::newerVersion();
    EngineMarker marker;
    auto version = json.find("version");
    if (version == json.end() || !version->is_string() || version->get_ref<const std::string&>().empty())
        throw EngineMarkerError::unreadable("no version");
    marker.version = version->get<std::string>();
    // A missing digest means no launcher; a malformed one is an error, so damage can't pass for an
    // engine without one.
    if (auto sha = json.find("launcherSHA256"); sha != json.end()) {
        if (!sha->is_string() || !isSHA256Hex(sha->get_ref<const std::string&>()))
            throw EngineMarkerError::unreadable("bad launcher checksum");
        marker.launcherSHA256 = sha->get<std::string>();
    }
    return marker;
}

EngineMarker EngineMarker::read(const std::filesystem::path& engineRoot)
{
    std::string bytes;
    try {
        bytes = FileIO::read(engineRoot / fileName, maxBytes);
    } catch (const Error& error) {
        throw EngineMarkerError::unreadable(error.text());
    }
    // Outside the try, so a `newerVersion` error keeps its kind instead of becoming `unreadable`.
    return decode(bytes);
}

void EngineMarker::write(const std::filesystem::path& engineRoot) const
{
    FileIO::writeAtomically(engineRoot / fileName, encode(), 0644);
}

}
