#include "QuillmoorKit/Runtime/PowerReading.h"

#include "Platform/Power/PowerSupplies.h"

#include <cmath>

namespace qm {

namespace {

    std::optional<int64_t> integer(const Json& description, const char* key)
    {
        auto found = description.find(key);
        if (found == description.end())
            return std::nullopt;
        if (found->is_number_integer())
            return found->get<int64_t>();
        if (found->is_number())
            return int64_t(found->get<double>());
        return std::nullopt;
    }

}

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
        if (present != description.end() && present->is_boolean() && !present->get<bool>())
            continue;
        PowerReading reading;
        reading.hasBattery = true;
        std::optional<std::string> state = providingType;
        if (auto found = description.find("Power Source State"); found != description.end() && found->is_string())
            state = found->get<std::string>();
        reading.onBattery = state == "Battery Power";
        auto current = integer(description, "Current Capacity");
        auto maximum = integer(description, "Max Capacity");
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
    if (!reading.hasBattery || !reading.onBattery) {
        firedThisCycle = false;
        return false;
    }
    if (!enabled)
        return false;
    if (reading.percent && *reading.percent <= threshold && !firedThisCycle) {
        firedThisCycle = true;
        return true;
    }
    return false;
}

}
