/*
 * Reads and writes the record of a suspended machine and decides whether its state can still be
 * restored. The fingerprint is text with fields split by bars, and an older one may hold a disc
 * path, itself with bars, in the disc's place. recordedDiscPath finds that path,
 * comparableFingerprint puts "-" back for it, and incompatibility compares the result with the
 * current fingerprint before it looks for the disc on the file system.
 */
#include "QuillmoorKit/Bundles/SavedStateInfo.h"

#include "QuillmoorKit/Configuration/DecodingError.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <filesystem>
#include <sys/stat.h>
#include <vector>

namespace qm {

namespace {

    // The fixed fields of a fingerprint: the disc stands at index 12, and three device fields follow it.
    constexpr size_t discIndex = 12;
    constexpr size_t fieldsAfterDisc = 3;

    // Empty fields are kept, so that positions hold and join gives back the same text: "a||b"
    // gives three fields, and empty text gives one.
    std::vector<std::string> split(const std::string& text)
    {
        std::vector<std::string> fields;
        size_t start = 0;
        while (true) {
            size_t bar = text.find('|', start);
            fields.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (bar == std::string::npos)
                return fields;
            start = bar + 1;
        }
    }

    std::string join(const std::vector<std::string>& fields, size_t from, size_t to)
    {
        std::string text;
        for (size_t i = from; i < to; ++i) {
            if (i > from)
                text += '|';
            text += fields[i];
        }
        return text;
    }

    bool isBool(const std::string& field)
    {
        return field == "true" || field == "false";
    }

    // Where the three device fields after the disc begin. Extra drive and network fields may follow
    // them, so the disc can't be found by counting from the end; it ends at the first place where
    // the device fields stand and only extra fields (or nothing) come after.
    std::optional<size_t> tailStart(const std::vector<std::string>& fields)
    {
        // The disc takes at least one field, so the search starts at 13. "/discs/a|b.iso" fills
        // fields 12 and 13, and the device fields are then found at 14.
        for (size_t k = discIndex + 1; k + fieldsAfterDisc <= fields.size(); ++k) {
            if ((fields[k] == "mac" || fields[k] == "usb") && isBool(fields[k + 1]) && isBool(fields[k + 2])) {
                size_t next = k + fieldsAfterDisc;
                if (next == fields.size() || fields[next].starts_with("drive:") || fields[next].starts_with("net:"))
                    return k;
            }
        }
        // No marked device fields were found, so the last three fields are taken for them: of 16
        // fields, the tail starts at 13.
        if (fields.size() > discIndex + fieldsAfterDisc)
            return fields.size() - fieldsAfterDisc;
        return std::nullopt;
    }

}

SavedStateInfo SavedStateInfo::fromJson(const Json& json)
{
    if (!json.is_object())
        throw DecodingError("The saved-state record is not an object.");
    SavedStateInfo info;
    auto savedAt = ISO8601::parse(JsonRead::string(JsonRead::required(json, "savedAt"), "savedAt"));
    if (!savedAt)
        throw DecodingError("Expected date string to be ISO8601-formatted.");
    info.savedAt = *savedAt;
    info.hardwareFingerprint = JsonRead::string(JsonRead::required(json, "hardwareFingerprint"), "hardwareFingerprint");
    info.hostOSVersion = JsonRead::string(JsonRead::required(json, "hostOSVersion"), "hostOSVersion");
    // A null "devices" reads the same as a missing one; toJson leaves the key out when there is no
    // layout.
    if (auto devices = JsonRead::member(json, "devices"); devices && !devices->is_null())
        info.devices = SavedDeviceLayout::fromJson(*devices);
    return info;
}

Json SavedStateInfo::toJson() const
{
    Json json { { "savedAt", DocumentEncoder::date(savedAt) }, { "hardwareFingerprint", hardwareFingerprint },
        { "hostOSVersion", hostOSVersion } };
    if (devices)
        json["devices"] = devices->toJson();
    return json;
}

std::optional<std::string> SavedStateInfo::recordedDiscPath() const
{
    auto fields = split(hardwareFingerprint);
    // Twelve fields, a disc and three device fields make 16, so 15 or fewer can't hold them all.
    if (fields.size() <= 15)
        return std::nullopt;
    auto tail = tailStart(fields);
    if (!tail)
        return std::nullopt;
    // Joining with bars restores those that split took out of the path.
    auto path = join(fields, discIndex, *tail);
    // Only an absolute path counts as a disc; "-", an empty field or a relative name is left in
    // the fingerprint as it stands.
    if (path == "-" || path.empty() || path.front() != '/')
        return std::nullopt;
    return path;
}

std::string SavedStateInfo::comparableFingerprint() const
{
    if (!recordedDiscPath())
        return hardwareFingerprint;
    auto fields = split(hardwareFingerprint);
    // A recorded path was found above, which means that tailStart gave a value for these same
    // fields.
    auto tail = *tailStart(fields);
    return join(fields, 0, discIndex) + "|-|" + join(fields, tail, fields.size());
}

std::optional<AttachedMedia> SavedStateInfo::installerDisc() const
{
    if (devices && devices->installerDisc)
        return devices->installerDisc;
    if (auto path = recordedDiscPath())
        return AttachedMedia { *path, true };
    return std::nullopt;
}

std::optional<std::string> SavedStateInfo::incompatibility(const std::string& currentFingerprint) const
{
    // Settings come first: when both they and the disc are wrong, only the settings are reported.
    if (comparableFingerprint() != currentFingerprint)
        return std::string(settingsChangedText);
    std::optional<std::string> disc;
    if (devices && devices->installerDisc)
        disc = devices->installerDisc->path;
    else
        disc = recordedDiscPath();
    if (!disc)
        return std::nullopt;
    struct stat info { };
    // Anything found at the path will do; its content isn't compared with the disc used before.
    if (::stat(disc->c_str(), &info) == 0)
        return std::nullopt;
    return "The disc it was suspended with (" + std::filesystem::path(*disc).filename().string()
        + ") is missing, so the saved state can't be restored.";
}

}

namespace qm {

std::optional<std::string> SavedStateInfo::incompatibility(const VMConfig& config) const
{
    return incompatibility(config.hardwareFingerprint());
}

}
