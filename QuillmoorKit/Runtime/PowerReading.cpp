/*
 * Reduces power-source descriptions to a battery reading and decides when a low battery fires. The
 * first internal battery not marked absent gives the reading; with none, there is no battery. The
 * trigger carries one flag from reading to reading.
 */
#include "QuillmoorKit/Runtime/PowerReading.h"

#include "Platform/Power/PowerSupplies.h"

#include <cmath>

namespace qm {

PowerReading PowerReading::fromSources(
    const std::vector<Json>& sources, const std::optional<std::string>& providingType)
{
    for (auto& description : sources) {
        if (!description.is_object())
            continue;
        auto type = description.find("Type");
        if (type == description.end() || *type != "InternalBattery")
            continue;
        auto present = description.find("Is Present");
        // Only an explicit false skips the battery; a missing or non-boolean member counts as
        // present.
        if (present != description.end() && present->is_boolean() && !present->get<bool>())
            continue;
        PowerReading reading;
        reading.hasBattery = true;
        std::optional<std::string> state = providingType;
        if (auto found = description.find("Power Source State"); found != description.end() && found->is_string())
            state = found->get<std::string>();
        reading.onBattery = state == "Battery Power";
        auto current = JsonCoding::integerMember(description, "Current Capacity");
        auto maximum = JsonCoding::integerMember(description, "Max Capacity");
        // 37 of 80 is 46.25 and gives 46. A zero maximum leaves the percentage unset.
        if (current && maximum && *maximum > 0)
            reading.percent = int64_t(std::round(double(*current) / double(*maximum) * 100.0));
        return reading;
    }
    return unavailable();
}

PowerReading PowerReading::current()
{
    auto supplies = PowerSupplies::read();
    return fromSources(supplies.descriptions, supplies.providingType);
}

bool LowBatteryTrigger::update(const PowerReading& reading, int64_t threshold, bool enabled)
{
    // Tested before `enabled`, so external power starts a new cycle even while the action is off.
    if (!reading.hasBattery || !reading.onBattery) {
        firedThisCycle = false;
        return false;
    }
    if (!enabled)
        return false;
    // With a threshold of 10, readings of 11, 10 and 9 give false, true and false.
    if (reading.percent && *reading.percent <= threshold && !firedThisCycle) {
        firedThisCycle = true;
        return true;
    }
    return false;
}

}
