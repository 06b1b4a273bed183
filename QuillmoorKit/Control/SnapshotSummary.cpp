#include "QuillmoorKit/Control/SnapshotSummary.h"

#include "QuillmoorKit/Configuration/DecodingError.h"

#include <cstdlib>

namespace qm {

Json SnapshotSummary::toJson() const
{
    Json object = Json::object();
    object["id"] = id;
    object["name"] = name;
    object["createdAt"] = ISO8601::format(createdAt);
    if (sizeBytes)
        object["sizeBytes"] = *sizeBytes;
    return object;
}

SnapshotSummary SnapshotSummary::fromJson(const Json& object)
{
    SnapshotSummary summary;
    summary.id = JsonRead::string(JsonRead::required(object, "id"), "id");
    summary.name = JsonRead::string(JsonRead::required(object, "name"), "name");
    std::string text = JsonRead::string(JsonRead::required(object, "createdAt"), "createdAt");
    // A Date counts nanoseconds, so only years 1678 to 2261 can be held without wrapping round.
    int year = text.size() >= 4 ? std::atoi(text.substr(0, 4).c_str()) : 0;
    auto created = year >= 1678 && year <= 2261 ? ISO8601::parse(text) : std::nullopt;
    if (!created)
        throw DecodingError("Expected date string to be ISO8601-formatted.");
    summary.createdAt = *created;
    summary.sizeBytes = JsonRead::optionalInteger(object, "sizeBytes");
    return summary;
}

}
