/*
 * Writes a set of asked-for changes as JSON, reads it back and tells whether it is empty. Each of
 * the three walks eachMember with its own visitor, so a new optional setting needs a field and a
 * line there. discardSavedState isn't an optional and is handled by hand.
 */
#include "QuillmoorKit/Control/VMSettingsChangeSet.h"

#include "QuillmoorKit/Configuration/DecodingError.h"

namespace qm {

namespace {
    // One table drives emptiness, writing and reading, so the three can't drift apart.
    template <typename Visitor> void eachMember(auto& set, Visitor&& visit)
    {
        visit("cpus", set.cpus);
        visit("memoryMB", set.memoryMB);
        visit("diskGB", set.diskGB);
        visit("displayWidth", set.displayWidth);
        visit("displayHeight", set.displayHeight);
        visit("retina", set.retina);
        visit("autoResize", set.autoResize);
        visit("clipboard", set.clipboard);
        visit("runsInBackground", set.runsInBackground);
        visit("soundOutput", set.soundOutput);
        visit("microphone", set.microphone);
        visit("diskMB", set.diskMB);
    }
}

bool VMSettingsChangeSet::isEmpty() const
{
    bool empty = true;
    // One member with a value is enough to make this false, even if that value is false or 0.
    eachMember(*this, [&](const char*, const auto& member) { empty = empty && !member.has_value(); });
    return empty;
}

Json VMSettingsChangeSet::toJson() const
{
    Json object = Json::object();
    eachMember(*this, [&](const char* key, const auto& member) {
        // An absent member writes no key at all, not a null.
        if (member)
            object[key] = *member;
    });
    object["discardSavedState"] = discardSavedState;
    return object;
}

VMSettingsChangeSet VMSettingsChangeSet::fromJson(const Json& object)
{
    if (!object.is_object())
        throw DecodingError("The settings aren't an object.");
    VMSettingsChangeSet set;
    eachMember(set, [&](const char* key, auto& member) {
        using Value = typename std::decay_t<decltype(member)>::value_type;
        // The member's type picks the reader at compile time: `retina` is read as a bool, `cpus`
        // as an integer.
        if constexpr (std::is_same_v<Value, bool>)
            member = JsonRead::optionalBool(object, key);
        else
            member = JsonRead::optionalInteger(object, key);
    });
    // Absent means no permission.
    set.discardSavedState = JsonRead::optionalBool(object, "discardSavedState").value_or(false);
    return set;
}

}
