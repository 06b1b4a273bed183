/*
 * Names snapshots and converts their records to and from JSON. `toJSON` and `fromJSON` must agree
 * on keys and types, since reading rejects a record that lacks a required key or holds the wrong
 * type. The parent is the one optional key: it is left out when writing a root, and reading takes
 * a missing or null value as no parent.
 */
#include "QuillmoorKit/Snapshots/VMSnapshot.h"

#include "Platform/Text/Text.h"

#include <set>

namespace qm {

std::string VMSnapshot::defaultName(const std::vector<VMSnapshot>& existing, bool isAutomatic)
{
    if (isAutomatic)
        return "Before Start";
    std::set<std::string> names;
    size_t manual = 0;
    for (const auto& snapshot : existing) {
        // Automatic snapshots don't raise the count, but their names still block a number.
        names.insert(Text::lowercased(snapshot.name));
        if (!snapshot.isAutomatic)
            ++manual;
    }
    // Starts after the number of manual snapshots and goes up to the first free name. With two
    // manual ones named "Alpha" and "snapshot 3", it tries 3, finds it taken and returns "Snapshot
    // 4". The set is finite, so the loop ends.
    for (size_t number = manual + 1;; ++number)
        if (!names.contains("snapshot " + std::to_string(number)))
            return "Snapshot " + std::to_string(number);
}

std::string VMSnapshot::keptBeforeRestoring(const std::string& restored)
{
    constexpr std::string_view lead = "Before Restoring \u201C", tail = "\u201D";
    std::string_view name = restored;
    // Peels off one wrapping per pass, so restoring a kept snapshot again doesn't nest the names.
    // Both ends must match, and something must remain between them: a wrapping around nothing is
    // not peeled.
    while (name.size() > lead.size() + tail.size() && name.starts_with(lead) && name.ends_with(tail))
        name = name.substr(lead.size(), name.size() - lead.size() - tail.size());
    return std::string(lead) + std::string(name) + std::string(tail);
}

Json VMSnapshot::toJSON() const
{
    Json json = {
        { "id", id.text() },
        { "name", name },
        { "createdAt", ISO8601::format(createdAt) },
        { "includesRunningState", includesRunningState },
        { "isAutomatic", isAutomatic },
    };
    if (parentID)
        json["parentID"] = parentID->text();
    return json;
}

namespace {

    // The result refers into `json`, which must outlive it.
    const Json& required(const Json& json, const char* key)
    {
        auto found = json.find(key);
        if (found == json.end())
            throw JsonError(std::string("missing \"") + key + "\"");
        return *found;
    }

    // A value that isn't a string and a string that isn't a UUID end in the same error, which
    // names `key`.
    UUID uuidValue(const Json& value, const char* key)
    {
        auto id = value.is_string() ? UUID::parse(value.get<std::string>()) : std::nullopt;
        if (!id)
            throw JsonError(std::string("invalid \"") + key + "\"");
        return *id;
    }

}

VMSnapshot VMSnapshot::fromJSON(const Json& json)
{
    if (!json.is_object())
        throw JsonError("not an object");
    VMSnapshot snapshot;
    snapshot.id = uuidValue(required(json, "id"), "id");
    const auto& name = required(json, "name");
    const auto& created = required(json, "createdAt");
    const auto& running = required(json, "includesRunningState");
    const auto& automatic = required(json, "isAutomatic");
    // Types are checked before the `get` calls below convert the values.
    if (!name.is_string() || !created.is_string() || !running.is_boolean() || !automatic.is_boolean())
        throw JsonError("invalid snapshot record");
    snapshot.name = name.get<std::string>();
    auto date = ISO8601::parse(created.get<std::string>());
    if (!date)
        throw JsonError("invalid \"createdAt\"");
    snapshot.createdAt = *date;
    snapshot.includesRunningState = running.get<bool>();
    snapshot.isAutomatic = automatic.get<bool>();
    if (auto parent = json.find("parentID"); parent != json.end() && !parent->is_null())
        snapshot.parentID = uuidValue(*parent, "parentID");
    return snapshot;
}

}
