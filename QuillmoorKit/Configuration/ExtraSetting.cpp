#include "QuillmoorKit/Configuration/ExtraSetting.h"

#include "Platform/Core/UUID.h"

#include <set>

namespace qm::ExtraSettings {

namespace {

    std::optional<UUID> elementID(const JSONValue& element)
    {
        const JSONValue::Object* object = element.asObject();
        if (!object)
            return std::nullopt;
        auto found = object->find("id");
        if (found == object->end() || !found->second.asString())
            return std::nullopt;
        return UUID::parse(*found->second.asString());
    }

}

std::optional<JSONValue> listKeepingUnreadable(JSONValue::Array written, const JSONValue* stored, bool storedReads)
{
    JSONValue::Array result;
    if (stored && !storedReads && stored->asArray()) {
        std::set<UUID> writtenIDs;
        for (const JSONValue& element : written)
            if (auto id = elementID(element))
                writtenIDs.insert(*id);
        for (const JSONValue& element : *stored->asArray()) {
            auto id = elementID(element);
            if (!id || !writtenIDs.contains(*id))
                result.push_back(element);
        }
    }
    for (JSONValue& element : written)
        result.push_back(std::move(element));
    if (result.empty())
        return std::nullopt;
    return JSONValue(std::move(result));
}

}
