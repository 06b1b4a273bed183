/*
 * Turns an archive's manifest into JSON and back. Both directions use the same keys, so a key
 * changed in one must change in the other. Reading goes through JsonRead field by field and throws
 * at the first one that doesn't fit, so a caller never gets a half-filled manifest.
 */
#include "QuillmoorKit/Archives/ArchiveManifest.h"

#include "QuillmoorKit/Configuration/DecodingError.h"

namespace qm {

Json ArchiveManifest::toJson() const
{
    Json json = Json::object();
    json["formatVersion"] = formatVersion;
    json["createdAt"] = ISO8601::format(createdAt);
    json["vmID"] = vmID.text();
    json["name"] = name;
    json["guest"] = std::string(toString(guest));
    // Left out when there is none, not written as null; fromJson reads it as optional.
    if (osVersion)
        json["osVersion"] = *osVersion;
    json["logicalBytes"] = logicalBytes;
    json["dataBytes"] = dataBytes;
    return json;
}

ArchiveManifest ArchiveManifest::fromJson(const Json& json)
{
    if (!json.is_object())
        throw DecodingError("The manifest isn't a JSON object.");
    ArchiveManifest manifest;
    manifest.formatVersion = JsonRead::integer(JsonRead::required(json, "formatVersion"), "formatVersion");
    // The text comparison works because the year comes first: "2261-12-31" sorts below "2262" and
    // passes, "2262-01-01" sorts above and is refused. It must come before the conversion to the
    // clock's type.
    const Json& createdAt = JsonRead::required(json, "createdAt");
    // The clock counts nanoseconds in 64 bits, which ends in 2262; a later date can't be held.
    if (createdAt.is_string() && createdAt.get_ref<const std::string&>() >= "2262")
        throw DecodingError("The manifest's date is out of range.");
    manifest.createdAt = JsonRead::date(createdAt, "createdAt");
    manifest.vmID = JsonRead::uuid(JsonRead::required(json, "vmID"), "vmID");
    manifest.name = JsonRead::string(JsonRead::required(json, "name"), "name");
    manifest.guest = JsonRead::enumeration<GuestOS>(JsonRead::required(json, "guest"), "guest");
    manifest.osVersion = JsonRead::optionalString(json, "osVersion");
    manifest.logicalBytes = JsonRead::integer(JsonRead::required(json, "logicalBytes"), "logicalBytes");
    manifest.dataBytes = JsonRead::integer(JsonRead::required(json, "dataBytes"), "dataBytes");
    return manifest;
}

}
