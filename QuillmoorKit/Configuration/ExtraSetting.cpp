#include "QuillmoorKit/Configuration/ExtraSetting.h"

namespace qm::ExtraSettings {

JSONValue::Array unreadableElements(const JSONValue* stored, ElementCheck reads)
{
    if (!stored || stored->isNull())
        return {};
    const JSONValue::Array* elements = stored->asArray();
    if (!elements)
        return { *stored };
    JSONValue::Array kept;
    for (const JSONValue& element : *elements)
        if (!reads(element))
            kept.push_back(element);
    return kept;
}

std::optional<JSONValue> listKeepingUnreadable(JSONValue::Array written, const JSONValue* stored, ElementCheck reads)
{
    if (written.empty() && stored && !stored->isNull() && !stored->asArray())
        return *stored;
    JSONValue::Array result = unreadableElements(stored, reads);
    for (JSONValue& element : written)
        result.push_back(std::move(element));
    if (result.empty())
        return std::nullopt;
    return JSONValue(std::move(result));
}

}
