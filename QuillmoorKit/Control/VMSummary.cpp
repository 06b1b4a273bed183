/*
 * Codes, finds and prints summaries of VMs. toJson and fromJson are the two ends of the JSON form
 * and must agree on the keys and on which members may be absent. find turns summaries into
 * references for VMMatcher and maps the matched id back to a summary. The text methods share their
 * pieces: detailsText takes its state, system and disk cells from stateText, systemWord and
 * diskText.
 */
#include "QuillmoorKit/Control/VMSummary.h"

#include "QuillmoorKit/Configuration/DecodingError.h"
#include "QuillmoorKit/Control/CLIFormatter.h"
#include "QuillmoorKit/Control/ControlCodec.h"
#include "QuillmoorKit/Library/VMMatcher.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <filesystem>

namespace qm {

std::string VMSummary::stateWord(const VMStatus& status)
{
    using Kind = VMStatus::Kind;
    // There is no default case, so a compiler can warn when a new kind isn't handled. busy leaves
    // the switch because its word depends on a second value.
    switch (status.kind()) {
    case Kind::installing:
        return "installing";
    case Kind::installFailed:
        return "install-failed";
    case Kind::stopped:
        return "stopped";
    case Kind::suspended:
        return "suspended";
    case Kind::starting:
        return "starting";
    case Kind::running:
        return "running";
    case Kind::paused:
        return "paused";
    case Kind::failed:
        return "error";
    case Kind::busy:
        break;
    }
    // The stored state words, but for the one that names saving by what the user asked.
    auto busy = status.busyState();
    return busy == VMState::saving ? "suspending" : std::string(toString(busy));
}

std::string VMSummary::stateText(const VMSummary& summary)
{
    return summary.state + (summary.withoutSavingChanges ? " without saving changes" : "");
}

Json VMSummary::toJson() const
{
    Json object = Json::object();
    object["id"] = id.text();
    object["name"] = name;
    object["os"] = os;
    if (osVersion)
        object["osVersion"] = *osVersion;
    object["state"] = state;
    object["cpus"] = cpus;
    object["memoryMB"] = memoryMB;
    object["diskGB"] = diskGB;
    if (diskBytes)
        object["diskBytes"] = *diskBytes;
    object["path"] = path;
    object["headless"] = headless;
    // Left out when false; fromJson then keeps the member's default, which is false too.
    if (withoutSavingChanges)
        object["withoutSavingChanges"] = true;
    return object;
}

VMSummary VMSummary::fromJson(const Json& object)
{
    VMSummary summary;
    // Two checks: the member has to be there as a string, and the string has to parse as a UUID.
    auto id = UUID::parse(JsonRead::string(JsonRead::required(object, "id"), "id"));
    if (!id)
        throw DecodingError("Attempted to decode UUID from invalid UUID string.");
    summary.id = *id;
    summary.name = JsonRead::string(JsonRead::required(object, "name"), "name");
    summary.os = JsonRead::string(JsonRead::required(object, "os"), "os");
    summary.osVersion = JsonRead::optionalString(object, "osVersion");
    summary.state = JsonRead::string(JsonRead::required(object, "state"), "state");
    summary.cpus = JsonRead::integer(JsonRead::required(object, "cpus"), "cpus");
    summary.memoryMB = JsonRead::integer(JsonRead::required(object, "memoryMB"), "memoryMB");
    summary.diskGB = JsonRead::integer(JsonRead::required(object, "diskGB"), "diskGB");
    // Absent and null both leave diskBytes empty, so diskText falls back to diskGB.
    if (auto bytes = object.find("diskBytes"); bytes != object.end() && !bytes->is_null())
        summary.diskBytes = JsonRead::integer(*bytes, "diskBytes");
    summary.path = JsonRead::string(JsonRead::required(object, "path"), "path");
    summary.headless = JsonRead::boolean(JsonRead::required(object, "headless"), "headless");
    if (auto copy = object.find("withoutSavingChanges"); copy != object.end() && !copy->is_null())
        summary.withoutSavingChanges = JsonRead::boolean(*copy, "withoutSavingChanges");
    return summary;
}

std::string systemWord(const std::string& os)
{
    if (os == "macOS")
        return "macOS";
    if (os == "linux")
        return "Linux";
    if (os == "windows")
        return "Windows";
    if (os == "other")
        return "Other";
    return os;
}

VMSummary VMSummary::find(const std::string& typedName, const std::vector<VMSummary>& summaries)
{
    std::vector<VMReference> references;
    references.reserve(summaries.size());
    // stem drops the parent folders and the last extension: "/VMs/Work.vm" gives "Work".
    for (const VMSummary& summary : summaries)
        references.push_back({ summary.id, summary.name, std::filesystem::path(summary.path).stem().string() });
    VMMatch match = VMMatcher::match(typedName, references);
    if (auto* found = std::get_if<VMMatch::Found>(&match.value)) {
        // The match carries just an id, so the summary is looked up again.
        for (const VMSummary& summary : summaries) {
            if (summary.id == found->id)
                return summary;
        }
    }
    // failureText has no text for Found; value_or covers that case, so the exception carries a
    // message either way.
    throw CLIFindFailure(VMMatcher::failureText(match).value_or("No VM is called “" + typedName + "”."));
}

std::string VMSummary::diskText(const VMSummary& summary)
{
    // The byte count wins when it is known and positive; otherwise the size is worked out from
    // diskGB.
    if (summary.diskBytes && *summary.diskBytes > 0)
        return VMFormat::bytes(*summary.diskBytes);
    int64_t bytes = 0;
    // Decimal gigabytes: 64 gives 64,000,000,000 bytes. From 9,223,372,037 on, the product
    // overflows int64_t and the plain number is shown, as it is for a negative size.
    if (__builtin_mul_overflow(summary.diskGB, int64_t(1'000'000'000), &bytes) || bytes < 0)
        return std::to_string(summary.diskGB) + " GB";
    return VMFormat::bytes(bytes);
}

std::string VMSummary::detailsText(const VMSummary& summary)
{
    std::string system = systemWord(summary.os);
    // The space is added only after a word, so an empty `os` doesn't leave one in front.
    if (summary.osVersion)
        system += (system.empty() ? "" : " ") + *summary.osVersion;
    std::vector<std::vector<std::string>> rows {
        { "Name:", summary.name },
        { "State:", stateText(summary) + (summary.headless ? " (no window)" : "") },
        { "System:", system },
        { "Cores:", std::to_string(summary.cpus) },
        { "Memory:", VMFormat::memory(summary.memoryMB) },
        { "Disk:", diskText(summary) },
        { "Path:", summary.path },
    };
    // Each row is a label and a value, so row[1] exists.
    std::erase_if(rows, [](const auto& row) { return row[1].empty(); });
    return CLIFormatter::table(rows);
}

std::string VMSummary::jsonText(const VMSummary& summary)
{
    return ControlCodec::encode(summary, true);
}

}
