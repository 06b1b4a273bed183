/*
 * Turns the stored settings of one VM from JSON text into a VMConfig and back, without losing what
 * the record doesn't model. decode parses the text, upgrades an older document, fills the modelled
 * fields through decodeRecord and gathers the remaining top-level keys in unknownKeys. toJson
 * joins the two halves again, and write puts them on disk after looking at the version of the file
 * already there. knownKeys decides which half a key belongs to, so reading and writing have to
 * share it.
 */
#include "QuillmoorKit/Configuration/VMConfig.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Text/Text.h"

#include <algorithm>
#include <cerrno>

namespace qm {

SoundSettings SoundSettings::fromJson(const Json& json)
{
    using namespace JsonRead;
    return { boolean(required(json, "output"), "output"), boolean(required(json, "input"), "input") };
}

NetworkSettings NetworkSettings::fromJson(const Json& json)
{
    return { JsonRead::string(JsonRead::required(json, "macAddress"), "macAddress") };
}

std::string DocumentEncoder::encode(const Json& document) const
{
    return JsonCoding::pretty(document);
}

Json DocumentEncoder::date(Date value)
{
    return ISO8601::format(value);
}

const std::vector<std::string>& VMConfig::knownKeys()
{
    // A new modelled field needs its key in this list. Without it decode would also file the
    // stored value under unknownKeys, and toJson, which copies those entries last, would put the
    // old value over the changed field.
    static const std::vector<std::string> keys { "schemaVersion", "id", "spec", "display", "network", "sound",
        "sharedFolders", "clipboardSharing", "rosetta", "notes", "tags", "createdAt", "lastRunAt", "osVersion",
        "distributionID", "pendingInstall", "installerMedia", "isTemplate", "appearance", "snapshotPolicy" };
    return keys;
}

namespace {

    bool isKnownKey(std::string_view key)
    {
        for (const std::string& known : VMConfig::knownKeys())
            if (known == key)
                return true;
        return false;
    }

}

// The suggested display reads this->spec because the parameter has been moved from by then. That
// relies on spec being declared before display in the class, which sets the order of
// initialization.
VMConfig::VMConfig(UUID id, VMSpec spec, std::optional<DisplaySettings> display, NetworkSettings network,
    SoundSettings sound, std::vector<SharedFolder> sharedFolders, bool clipboardSharing, bool rosetta,
    std::string notes, std::vector<std::string> tags, Date createdAt, std::optional<Date> lastRunAt,
    std::optional<std::string> osVersion, std::optional<std::string> distributionID,
    std::optional<PendingInstall> pendingInstall, std::optional<AttachedMedia> installerMedia, bool isTemplate,
    VMAppearance appearance, SnapshotPolicy snapshotPolicy)
    : id(id)
    , spec(std::move(spec))
    , display(display ? *display : DisplaySettings::suggested(this->spec.guest))
    , network(std::move(network))
    , sound(sound)
    , sharedFolders(std::move(sharedFolders))
    , clipboardSharing(clipboardSharing)
    , rosetta(rosetta)
    , notes(std::move(notes))
    , tags(std::move(tags))
    , createdAt(createdAt)
    , lastRunAt(lastRunAt)
    , osVersion(std::move(osVersion))
    , distributionID(std::move(distributionID))
    , pendingInstall(std::move(pendingInstall))
    , installerMedia(std::move(installerMedia))
    , isTemplate(isTemplate)
    , appearance(std::move(appearance))
    , snapshotPolicy(snapshotPolicy)
{
}

namespace {

    // In the reader the outer optional says whether the stored value was usable and the inner one
    // is the setting, so a stored false comes back as a filled optional holding false.
    constexpr ExtraSetting<std::optional<bool>> privateScreenshotsSetting {
        "privateScreenshots",
        [] { return std::optional<bool>(); },
        [](const JSONValue& stored) -> std::optional<std::optional<bool>> {
            if (auto value = stored.boolValue())
                return std::optional<bool>(*value);
            return std::nullopt;
        },
        [](const std::optional<bool>& value, const JSONValue*) -> std::optional<JSONValue> {
            // Returning nothing makes setExtraSetting erase the key, so none is stored as absence
            // and not as null.
            if (!value)
                return std::nullopt;
            return JSONValue(*value);
        },
    };

}

std::optional<bool> VMConfig::privateScreenshots() const
{
    return extraSetting(privateScreenshotsSetting);
}

void VMConfig::setPrivateScreenshots(std::optional<bool> value)
{
    setExtraSetting(privateScreenshotsSetting, value);
}

static constexpr const char* hostKeyAliasKey = "hostKeyAlias";

// Gives an alias in two cases: a well-formed one stored for this id, or, with no key at all, the
// bare id of a VM that has run. A key holding "" or another id's alias gives none even when
// lastRunAt is set.
std::optional<std::string> VMConfig::hostKeyAlias() const
{
    std::string own = Text::lowercased(id.text());
    auto found = unknownKeys.find(hostKeyAliasKey);
    if (found == unknownKeys.end())
        return lastRunAt ? std::optional(own) : std::nullopt;
    auto alias = found->second.stringValue();
    // Exactly what GuestHostKeys::newAlias writes: ssh is told only a name it can take.
    if (!alias || alias->size() != own.size() + 1 + hostKeyTokenLength || !alias->starts_with(own + "-"))
        return std::nullopt;
    // The length was compared first, so this cut stays within the text. With a 36-character id the
    // alias must have 36 + 1 + 12 = 49 characters.
    auto token = std::string_view(*alias).substr(own.size() + 1);
    if (!std::all_of(
            token.begin(), token.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return std::nullopt;
    return alias;
}

// Stores the text unchecked; hostKeyAlias judges it on reading. An empty alias still occupies the
// key, which switches off the fallback to lastRunAt.
void VMConfig::setHostKeyAlias(std::string alias)
{
    unknownKeys.insert_or_assign(hostKeyAliasKey, JSONValue(std::move(alias)));
}

void VMConfig::stampStart(Date when)
{
    // Has to come before lastRunAt is set: for a VM with no key and no earlier run, hasBootedSeed
    // would otherwise see the new date, take the fallback and report a booted disk.
    if (!hasBootedSeed())
        setHostKeyAlias("");
    lastRunAt = when;
}

// MARK: Reading

namespace VMConfigMigration {

    int64_t documentVersion(const JSONValue::Object& document)
    {
        // The first key with an integer wins, so {"schemaVersion": 2, "version": 1} is 2. A key
        // whose value isn't an integer is passed over like an absent one.
        for (const char* key : { "schemaVersion", "version" }) {
            auto found = document.find(key);
            if (found != document.end())
                if (auto version = found->second.intValue())
                    return *version;
        }
        return 1;
    }

    JSONValue::Object migrate(JSONValue::Object document)
    {
        int64_t version = documentVersion(document);
        if (version > VMConfig::currentSchemaVersion)
            throw VMConfigError::newerSchema(version);
        if (version == VMConfig::currentSchemaVersion)
            return document;
        if (version == 1)
            return fromVersion1(document);
        // Reached by numbers below the current version that have no upgrade step, such as 0 or -1.
        throw VMConfigError::unreadable("unknown schema " + std::to_string(version));
    }

    // Drops the flat version 1 keys and rebuilds their content as nested objects; other keys, such
    // as id, notes or an extra one, carry over. The old values are read from input, since output
    // has already lost them.
    JSONValue::Object fromVersion1(const JSONValue::Object& input)
    {
        JSONValue::Object output = input;
        for (const char* legacy : { "version", "name", "guest", "arch", "cpuCount", "memoryMB", "diskGB", "macAddress",
                 "displayWidth", "displayHeight", "created" })
            output.erase(legacy);
        output["schemaVersion"] = JSONValue(VMConfig::currentSchemaVersion);

        auto get = [&input](const char* key) -> const JSONValue* {
            auto found = input.find(key);
            return found == input.end() ? nullptr : &found->second;
        };
        auto text = [&](const char* key) -> std::optional<std::string> {
            const JSONValue* value = get(key);
            return value ? value->stringValue() : std::nullopt;
        };
        auto integer = [&](const char* key) -> std::optional<int64_t> {
            const JSONValue* value = get(key);
            return value ? value->intValue() : std::nullopt;
        };

        GuestOS guest = GuestOS::linux;
        if (auto guestText = text("guest"))
            guest = fromString<GuestOS>(*guestText).value_or(GuestOS::linux);
        VMSpec defaults = VMSpec::defaults(guest, CPUArch::arm64);
        // Missing values are filled in one by one: with memoryMB given and diskGB absent, just
        // diskGB comes from the defaults. The arch text is passed on as it stands, to be
        // interpreted when the spec is decoded.
        output["spec"] = JSONValue(JSONValue::Object {
            { "name", text("name").value_or(defaults.name) },
            { "guest", std::string(toString(guest)) },
            { "arch", text("arch").value_or("arm64") },
            { "cpuCount", integer("cpuCount").value_or(defaults.cpuCount) },
            { "memoryMB", integer("memoryMB").value_or(defaults.memoryMB) },
            { "diskGB", integer("diskGB").value_or(defaults.diskGB) },
        });
        // Without a text address no network object is made here. Unless the document already had
        // one, decodeRecord then draws a random address and decode sets needsRewrite.
        if (auto mac = text("macAddress"))
            output["network"] = JSONValue(JSONValue::Object { { "macAddress", *mac } });
        auto width = integer("displayWidth"), height = integer("displayHeight");
        // Half a size is ignored: with displayWidth 1920 and no displayHeight, a document without
        // a display object gets the suggested one on decoding.
        if (width && height)
            output["display"] = JSONValue(JSONValue::Object {
                { "widthPixels", *width },
                { "heightPixels", *height },
                { "pixelsPerInch", int64_t(guest == GuestOS::macOS ? 218 : 109) },
                { "autoResize", true },
            });
        // A creation date that isn't a date text is treated as missing rather than failing the
        // whole document (the reader then stamps the time of reading and asks for a rewrite).
        if (auto created = text("created"); created && ISO8601::parse(*created))
            output["createdAt"] = JSONValue(*created);
        return output;
    }

}

namespace {

    // The member's value, or none when it is absent or null.
    const Json* present(const Json& object, const char* key)
    {
        const Json* value = JsonRead::member(object, key);
        return value && !value->is_null() ? value : nullptr;
    }

    // Searches the tree depth first and stops at the first hit. 9223372036854775807 still fits an
    // int64_t and doesn't count; 9223372036854775808 does, however deeply nested.
    bool holdsHugeUnsigned(const Json& json)
    {
        if (json.is_number_unsigned())
            return json.get<uint64_t>() > uint64_t(INT64_MAX);
        if (json.is_structured())
            for (const Json& element : json)
                if (holdsHugeUnsigned(element))
                    return true;
        return false;
    }

    // Needs schemaVersion, id and spec; the other keys fall back to a default when absent or null.
    // Errors from the readers and the collecting of extra keys are left to decode.
    VMConfig decodeRecord(const Json& json)
    {
        using namespace JsonRead;
        VMConfig config;
        config.schemaVersion = integer(required(json, "schemaVersion"), "schemaVersion");
        config.id = uuid(required(json, "id"), "id");
        config.spec = VMSpec::fromJson(required(json, "spec"));
        const Json* value = present(json, "display");
        // The suggestion depends on the guest, so spec has to be read before display.
        config.display = value ? DisplaySettings::fromJson(*value) : DisplaySettings::suggested(config.spec.guest);
        value = present(json, "network");
        config.network
            = value ? NetworkSettings::fromJson(*value) : NetworkSettings { MACAddress::random().description() };
        value = present(json, "sound");
        config.sound = value ? SoundSettings::fromJson(*value) : SoundSettings {};
        if ((value = present(json, "sharedFolders"))) {
            if (!value->is_array())
                throw DecodingError("Expected an array for sharedFolders.");
            for (const Json& folder : *value)
                config.sharedFolders.push_back(SharedFolder::fromJson(folder));
        }
        value = present(json, "clipboardSharing");
        config.clipboardSharing = value ? boolean(*value, "clipboardSharing") : true;
        value = present(json, "rosetta");
        config.rosetta = value ? boolean(*value, "rosetta") : false;
        value = present(json, "notes");
        config.notes = value ? string(*value, "notes") : std::string();
        if ((value = present(json, "tags"))) {
            // A loop over a lone Json value visits that value once, so without this check "tags":
            // "work" would be read as a list of one tag.
            if (!value->is_array())
                throw DecodingError("Expected an array for tags.");
            for (const Json& tag : *value)
                config.tags.push_back(string(tag, "tags"));
        }
        value = present(json, "createdAt");
        // Cut to whole seconds, as dates are stored, so the time made up here equals the one read
        // back later.
        config.createdAt = value ? date(*value, "createdAt") : wholeSeconds(std::chrono::system_clock::now());
        if ((value = present(json, "lastRunAt")))
            config.lastRunAt = date(*value, "lastRunAt");
        config.osVersion = optionalString(json, "osVersion");
        config.distributionID = optionalString(json, "distributionID");
        if ((value = present(json, "pendingInstall")))
            config.pendingInstall = PendingInstall::fromJson(*value);
        if ((value = present(json, "installerMedia")))
            config.installerMedia = AttachedMedia::fromJson(*value);
        value = present(json, "isTemplate");
        config.isTemplate = value ? boolean(*value, "isTemplate") : false;
        // These two are forgiving: an unreadable value gives the default.
        if ((value = present(json, "appearance"))) {
            // An exception leaves the member at its default, as the assignment doesn't take place.
            // Other kinds of std::exception aren't caught here and still make the document
            // unreadable.
            try {
                config.appearance = VMAppearance::fromJson(*value);
            } catch (const DecodingError&) {
            }
        }
        if ((value = present(json, "snapshotPolicy"))) {
            try {
                config.snapshotPolicy = SnapshotPolicy::fromJson(*value);
            } catch (const DecodingError&) {
            }
        }
        return config;
    }

}

VMConfig::Decoded VMConfig::decode(std::string_view bytes)
{
    Json parsed;
    try {
        parsed = JsonCoding::parse(bytes);
    } catch (const JsonError&) {
        throw VMConfigError::unreadable("not valid JSON");
    }
    if (!parsed.is_object())
        throw VMConfigError::unreadable("not a JSON object");

    // A document of the current schema is decoded from the parsed tree as it is; only an older one
    // goes through the migration's own form. Numbers beyond INT64_MAX are the one thing the two
    // forms hold differently, so a document with one takes the long way too.
    JSONValue::Object versions;
    // Just the two keys documentVersion looks at are converted, which spares converting the whole
    // tree to learn its version.
    for (const char* key : { "schemaVersion", "version" })
        if (auto found = parsed.find(key); found != parsed.end())
            versions.emplace(key, JSONValue::fromJson(*found));
    if (VMConfigMigration::documentVersion(versions) == VMConfig::currentSchemaVersion && !holdsHugeUnsigned(parsed)) {
        auto missing = [&parsed](const char* key) {
            auto found = parsed.find(key);
            return found == parsed.end() || found->is_null();
        };
        Decoded result;
        // These two defaults, a random address and the current time, would come out differently at
        // the next reading. Fixed defaults, such as clipboardSharing being true, need no rewrite.
        result.needsRewrite = missing("network") || missing("createdAt");
        try {
            result.config = decodeRecord(parsed);
        } catch (const VMConfigError&) {
            throw;
        } catch (const std::exception&) {
            throw VMConfigError::unreadable("missing or invalid fields");
        }
        // Extra keys are kept whatever their value, null included. A leftover "version" in a
        // current document counts as extra and survives too.
        for (auto& [key, value] : parsed.items())
            if (!isKnownKey(key))
                result.config.unknownKeys.emplace(key, JSONValue::fromJson(value));
        return result;
    }

    JSONValue::Object document;
    try {
        document = *JSONValue::fromJson(parsed).asObject();
    } catch (const DecodingError&) {
        throw VMConfigError::unreadable("missing or invalid fields");
    }
    // Stands outside the try blocks, so newerSchema and the unknown schema error reach the caller
    // with their own message.
    document = VMConfigMigration::migrate(std::move(document));
    // A null is as good as missing: the reader makes a value up, which must be kept at once.
    auto missing = [&document](const char* key) {
        auto found = document.find(key);
        return found == document.end() || found->second.isNull();
    };
    // Checked after the migration, which can supply both keys: a version 1 document with
    // macAddress but no created gains a network but no createdAt, hence true.
    bool needsRewrite = missing("network") || missing("createdAt");

    Decoded result;
    result.needsRewrite = needsRewrite;
    try {
        result.config = decodeRecord(JSONValue(document).toJson());
    } catch (const VMConfigError&) {
        throw;
    } catch (const std::exception&) {
        throw VMConfigError::unreadable("missing or invalid fields");
    }
    for (auto& [key, value] : document)
        if (!isKnownKey(key))
            result.config.unknownKeys.emplace(key, value);
    return result;
}

// MARK: Writing

Json VMConfig::toJson() const
{
    // Empty optionals are left out and not written as null. restoredDeviceLayout isn't written at
    // all, so it doesn't survive a round trip through the file.
    Json json = Json::object();
    json["schemaVersion"] = schemaVersion;
    json["id"] = id.text();
    json["spec"] = spec.toJson();
    json["display"] = display.toJson();
    json["network"] = network.toJson();
    json["sound"] = sound.toJson();
    json["sharedFolders"] = Json::array();
    for (const SharedFolder& folder : sharedFolders)
        json["sharedFolders"].push_back(folder.toJson());
    json["clipboardSharing"] = clipboardSharing;
    json["rosetta"] = rosetta;
    json["notes"] = notes;
    json["tags"] = tags;
    json["createdAt"] = DocumentEncoder::date(createdAt);
    if (lastRunAt)
        json["lastRunAt"] = DocumentEncoder::date(*lastRunAt);
    if (osVersion)
        json["osVersion"] = *osVersion;
    if (distributionID)
        json["distributionID"] = *distributionID;
    if (pendingInstall)
        json["pendingInstall"] = pendingInstall->toJson();
    if (installerMedia)
        json["installerMedia"] = installerMedia->toJson();
    json["isTemplate"] = isTemplate;
    json["appearance"] = appearance.toJson();
    json["snapshotPolicy"] = snapshotPolicy.toJson();
    // The modelled field wins over an extra entry of the same name.
    for (auto& [key, value] : unknownKeys)
        if (!isKnownKey(key))
            json[key] = value.toJson();
    return json;
}

void VMConfig::write(const std::filesystem::path& file) const
{
    // A newer version may have rewritten the file since it was read: never overwrite its document.
    std::string existing;
    try {
        existing = FileIO::read(file, size_t(64) << 20);
    } catch (const FileError& error) {
        // A missing file is the normal first write. After another read error the version on disk
        // is unknown, so the error goes up and nothing is written.
        if (error.code() != ENOENT)
            throw;
    }
    if (!existing.empty()) {
        // Text that can't be parsed, or holds no object, declares no version and gets replaced.
        // With a current version of 2, a 3 on disk stops the write before the file is touched,
        // while a 1 or 2 is overwritten.
        try {
            Json parsed = JsonCoding::parse(existing);
            if (parsed.is_object()) {
                int64_t version = VMConfigMigration::documentVersion(*JSONValue::fromJson(parsed).asObject());
                if (version > currentSchemaVersion)
                    throw VMConfigError::newerSchema(version);
            }
        } catch (const JsonError&) {
        } catch (const DecodingError&) {
        }
    }
    // jsonData runs to its end before writeAtomically is called, so a failure while encoding
    // leaves the file as it was.
    FileIO::writeAtomically(file, jsonData());
}

}
