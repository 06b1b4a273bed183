/*
 * Turns the folders of a power_supply tree into JSON descriptions plus one overall answer about
 * what feeds the host. Each folder is classified by its "type" attribute: mains and USB entries
 * only feed the overall answer, while system batteries each add a description. An attribute that
 * can't be read counts as absent, so the matching key is left out instead of failing the whole
 * read.
 */
#include "Platform/Power/PowerSupplies.h"

#include "Platform/Core/FileIO.h"

#include <algorithm>
#include <charconv>

namespace qm {

namespace fs = std::filesystem;

namespace {

    std::optional<std::string> attribute(const fs::path& supply, const char* name)
    {
        try {
            // sysfs gives every attribute the size of a page, whatever it holds.
            auto text = FileIO::read(supply / name, 4096);
            while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
                text.pop_back();
            return text;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // The whole text must be a number: "57" gives 57, while "57%" or an empty attribute gives
    // none.
    std::optional<int64_t> number(const fs::path& supply, const char* name)
    {
        auto text = attribute(supply, name);
        if (!text)
            return std::nullopt;
        int64_t value = 0;
        auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
        if (error != std::errc() || end != text->data() + text->size())
            return std::nullopt;
        return value;
    }

}

PowerSupplies PowerSupplies::read(const fs::path& root)
{
    PowerSupplies result;
    std::vector<fs::path> supplies;
    std::error_code error;
    for (auto it = fs::directory_iterator(root, error); !error && it != fs::directory_iterator(); it.increment(error))
        supplies.push_back(it->path());
    // Directory order is unspecified; sorting keeps the descriptions in the same order from one
    // read to the next.
    std::sort(supplies.begin(), supplies.end());

    bool mainsOnline = false, sawMains = false, batteryDischarging = false;
    for (auto& supply : supplies) {
        auto type = attribute(supply, "type");
        if (type == "Mains" || type == "USB") {
            sawMains = true;
            // A missing "online" compares unequal to 1 and so counts as offline.
            mainsOnline = mainsOnline || number(supply, "online") == 1;
            continue;
        }
        if (type != "Battery")
            continue;
        // Peripheral batteries (mice, keyboards) report scope "Device".
        if (attribute(supply, "scope") == "Device")
            continue;
        Json description = Json::object();
        description["Type"] = "InternalBattery";
        if (auto present = number(supply, "present"))
            description["Is Present"] = *present != 0;
        auto status = attribute(supply, "status");
        if (status) {
            // Every other status, such as "Full" or "Not charging", counts as running on AC.
            bool discharging = *status == "Discharging";
            batteryDischarging = batteryDischarging || discharging;
            description["Power Source State"] = discharging ? "Battery Power" : "AC Power";
        }
        // The kernel's "capacity" is already a percentage, hence the fixed maximum of 100.
        if (auto capacity = number(supply, "capacity")) {
            description["Current Capacity"] = *capacity;
            description["Max Capacity"] = 100;
        } else {
            // Energy and charge counters have different units, so both values are taken from one
            // pair: if either energy value is missing, both are replaced.
            auto now = number(supply, "energy_now");
            auto full = number(supply, "energy_full");
            if (!now || !full) {
                now = number(supply, "charge_now");
                full = number(supply, "charge_full");
            }
            if (now)
                description["Current Capacity"] = *now;
            if (full)
                description["Max Capacity"] = *full;
        }
        result.descriptions.push_back(std::move(description));
    }
    // Mains entries decide whenever there are some. Without them, one discharging battery is
    // enough for "Battery Power".
    if (sawMains)
        result.providingType = mainsOnline ? "AC Power" : "Battery Power";
    else if (!result.descriptions.empty())
        result.providingType = batteryDischarging ? "Battery Power" : "AC Power";
    return result;
}

}
