/*
 * Checks how VM settings documents are decoded, migrated from version 1 and written back, along
 * with some display and shared folder helpers. Most decoding tests patch one good document through
 * with() and hand the text to VMConfig::decode(), either directly or through decodeError() when a
 * failure is expected. The write tests go the other way, from a record to jsonData() or a file,
 * and then read the result again. Where many inputs share one rule, a table of cases is looped
 * over, and the failing input is put into the message.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace qm {
namespace {

    // A complete schema 2 document that loads without needing a rewrite. Tests change one or two
    // keys and blame the outcome on them, so the rest must stay valid. Its id is in capitals,
    // while the host key test below expects the same id in small letters.
    const char* const validDocument = R"({
  "schemaVersion": 2,
  "id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
  "spec": {"name": "Box", "guest": "linux", "arch": "arm64", "cpuCount": 2, "memoryMB": 4096, "diskGB": 32},
  "network": {"macAddress": "5e:00:11:22:33:44"},
  "createdAt": "2025-03-01T09:30:00Z"
})";

    Json validJson()
    {
        return JsonCoding::parse(validDocument);
    }

    // Changes replace whole top-level keys and are not merged into them: { "display", { {
    // "widthPixels", 1 } } } leaves a display with that single field. The text "<absent>" removes
    // a key, while nullptr stores a JSON null, so a missing key and a null one can be tested
    // apart.
    std::string with(Json changes)
    {
        Json json = validJson();
        for (auto& [key, value] : changes.items()) {
            if (value.is_string() && value.get<std::string>() == "<absent>")
                json.erase(key);
            else
                json[key] = value;
        }
        return json.dump();
    }

    // Returns nullopt when the document loads. Only VMConfigError is caught, so an exception of
    // another type leaves the helper and fails the test.
    std::optional<VMConfigError> decodeError(std::string_view bytes)
    {
        try {
            VMConfig::decode(bytes);
        } catch (const VMConfigError& error) {
            return error;
        }
        return std::nullopt;
    }

    // The version is judged before the fields can matter: 3 is newer, 0 and -4 are unknown, and
    // {"version": 2} passes as current only to fail for its missing fields. "{}" counts as version
    // 1, is migrated, and then fails because a migration can't supply an id.
    TEST(VMConfigDecode, FailuresCarryTheirTexts)
    {
        auto unreadable = [](const char* detail) { return VMConfigError::unreadable(detail); };
        struct Case {
            // Not a C string, since one case has a NUL byte in the middle. Its tail is built with
            // an explicit length of 9, the NUL plus the 8 characters of {"id":1}; without the
            // length it would end at the NUL.
            std::string bytes;
            // nullopt means the document must load.
            std::optional<VMConfigError> error;
        } cases[] = {
            { "not json", unreadable("not valid JSON") },
            { "", unreadable("not valid JSON") },
            { "[1,2]", unreadable("not a JSON object") },
            // Hostile nesting fails as bad JSON instead of exhausting the stack.
            { "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}", unreadable("not valid JSON") },
            { "\"text\"", unreadable("not a JSON object") },
            // The parser would stop at a NUL byte and take what came before for the document.
            { std::string(validDocument) + std::string("\0{\"id\":1}", 9), unreadable("not valid JSON") },
            { with({ { "schemaVersion", 3 } }), VMConfigError::newerSchema(3) },
            { with({ { "schemaVersion", 0 } }), unreadable("unknown schema 0") },
            { with({ { "schemaVersion", -4 } }), unreadable("unknown schema -4") },
            // A whole double counts as the integer.
            { with({ { "schemaVersion", 2.0 } }), std::nullopt },
            { with({ { "schemaVersion", 3.0 } }), VMConfigError::newerSchema(3) },
            // A version that isn't an integer is skipped: "version" decides, else 1.
            { with({ { "schemaVersion", "3" }, { "version", 3 } }), VMConfigError::newerSchema(3) },
            { R"({"version": 2})", unreadable("missing or invalid fields") },
            { "{}", unreadable("missing or invalid fields") },
            { with({ { "id", "<absent>" } }), unreadable("missing or invalid fields") },
            { with({ { "id", "not-a-uuid" } }), unreadable("missing or invalid fields") },
            { with({ { "spec", "<absent>" } }), unreadable("missing or invalid fields") },
            { with({ { "display", 5 } }), unreadable("missing or invalid fields") },
            { with({ { "display", { { "widthPixels", 1 } } } }), unreadable("missing or invalid fields") },
            { with({ { "tags", { "a", 1 } } }), unreadable("missing or invalid fields") },
            { with({ { "createdAt", "2025-03-01T09:30:00.5Z" } }), unreadable("missing or invalid fields") },
            { with({ { "pendingInstall", { { "source", { { "kind", "floppy" }, { "title", "x" } } } } } }),
                unreadable("missing or invalid fields") },
            { with({ { "pendingInstall",
                  { { "source", { { "kind", "linuxISO" }, { "title", "x" }, { "remoteURL", "relative/path" } } } } } }),
                unreadable("missing or invalid fields") },
            { with({ { "installerMedia", { { "path", "/a.iso" } } } }), unreadable("missing or invalid fields") },
            // Forgiving keys and null values take their defaults.
            { with({ { "appearance", 5 }, { "snapshotPolicy", { { "keep", 4 } } } }), std::nullopt },
            { with({ { "display", nullptr }, { "lastRunAt", nullptr }, { "notes", nullptr } }), std::nullopt },
        };
        for (const Case& c : cases) {
            auto error = decodeError(c.bytes);
            EXPECT_EQ(error.has_value(), c.error.has_value()) << c.bytes << (error ? " -> " + error->text() : "");
            // Compared only when both exist, so a mismatch already reported above doesn't
            // dereference an empty optional.
            if (error && c.error) {
                EXPECT_EQ(*error, *c.error) << c.bytes;
                // operator== ignores the text, so it is compared separately.
                EXPECT_EQ(error->text(), c.error->text());
            }
        }
        // The cases above build their expected errors with the same factories as the decoder, so a
        // changed sentence would pass there unnoticed. These two checks pin the wording itself.
        EXPECT_EQ(VMConfigError::newerSchema(3).text(),
            "This VM was made by a newer version of Quillmoor. Update Quillmoor to open it.");
        EXPECT_EQ(
            VMConfigError::unreadable("not valid JSON").text(), "Its settings file can't be read (not valid JSON).");
    }

    // A current document is decoded from the parsed tree itself; the record must be the one its
    // converted form (every number as the migration holds it) gives, unknown keys and all.
    TEST(VMConfigDecode, TheParsedTreeDecodesAsItsConvertedFormDoes)
    {
        // The numbers sit where a conversion could alter them: 9223372036854775807 is the largest
        // int64_t, 18446744073709551615 the largest uint64_t, and 2.0 and 4096.0 are whole doubles
        // in integer fields. The last document has a display with only widthPixels, which doesn't
        // decode, so that pair is compared by error text instead of by record.
        const std::string documents[] = {
            validDocument,
            with({ { "schemaVersion", 2.0 }, { "notes", "Café\n\"quoted\"" }, { "tags", { "a", "b" } },
                { "isTemplate", true }, { "lastRunAt", "2025-04-01T10:00:00Z" } }),
            with({ { "future", { { "n", 9223372036854775807ULL }, { "list", { 1, -2, 3.5, "x", nullptr, true } } } },
                { "alsoFuture", 18446744073709551615ULL }, { "osVersion", "24.04" } }),
            with({ { "spec",
                { { "name", "Big" }, { "guest", "linux" }, { "arch", "arm64" }, { "cpuCount", 2U },
                    { "memoryMB", 4096.0 }, { "diskGB", 18446744073709551615ULL } } } }),
            with({ { "appearance", "odd" }, { "snapshotPolicy", 5 }, { "display", { { "widthPixels", 1 } } } }),
        };
        for (const auto& bytes : documents) {
            SCOPED_TRACE(bytes);
            // Goes through JSONValue and back to text, so the second decode starts from the
            // numbers as JSONValue holds them.
            auto converted = JSONValue::fromJson(JsonCoding::parse(bytes)).toJson().dump();
            std::optional<VMConfig::Decoded> direct, throughConversion;
            // Both stay empty on success, so comparing them also works when neither decode throws.
            std::string directError, conversionError;
            try {
                direct = VMConfig::decode(bytes);
            } catch (const VMConfigError& error) {
                directError = error.text();
            }
            try {
                throughConversion = VMConfig::decode(converted);
            } catch (const VMConfigError& error) {
                conversionError = error.text();
            }
            EXPECT_EQ(directError, conversionError);
            // An ASSERT, because the block below dereferences throughConversion after testing only
            // direct.
            ASSERT_EQ(direct.has_value(), throughConversion.has_value());
            if (direct) {
                EXPECT_EQ(direct->needsRewrite, throughConversion->needsRewrite);
                EXPECT_EQ(direct->config, throughConversion->config);
            }
        }
    }

    TEST(VMConfigDecode, DefaultsForMissingKeys)
    {
        // These two keys have no fixed default: an address and a date have to be made up, which is
        // why a rewrite is asked for.
        auto decoded = VMConfig::decode(with({ { "network", "<absent>" }, { "createdAt", "<absent>" } }));
        // Refers into decoded, which therefore has to stay alive to the end of the test.
        const VMConfig& config = decoded.config;
        EXPECT_TRUE(decoded.needsRewrite);
        EXPECT_EQ(config.display, (DisplaySettings { 1210, 756, 109, true }));
        EXPECT_EQ(config.sound, (SoundSettings { true, false }));
        EXPECT_TRUE(config.clipboardSharing);
        EXPECT_FALSE(config.rosetta);
        EXPECT_FALSE(config.isTemplate);
        EXPECT_EQ(config.snapshotPolicy, (SnapshotPolicy { false, 3 }));
        EXPECT_EQ(config.appearance, VMAppearance {});
        EXPECT_TRUE(MACAddress::parse(config.network.macAddress)->isLocallyAdministered());
        // The made-up address differs at every read until the record is written back.
        EXPECT_NE(VMConfig::decode(with({ { "network", "<absent>" } })).config.network, config.network);
        // A null counts as missing: made up once, and the caller is asked to write it back.
        for (const char* key : { "network", "createdAt" }) {
            auto first = VMConfig::decode(with({ { key, nullptr } }));
            EXPECT_TRUE(first.needsRewrite) << key;
            // Dates are written without their fraction of a second, so the records can only be
            // equal if a made-up createdAt is already in whole seconds.
            auto again = VMConfig::decode(first.config.jsonData());
            EXPECT_FALSE(again.needsRewrite) << key;
            EXPECT_EQ(again.config, first.config) << key;
        }

        auto complete = VMConfig::decode(validDocument);
        // The document has no display, sound or snapshotPolicy either. Defaults that come out the
        // same at each read don't ask for a rewrite.
        EXPECT_FALSE(complete.needsRewrite);
        EXPECT_EQ(complete.config.createdAt, ISO8601::parse("2025-03-01T09:30:00Z"));
        EXPECT_EQ(complete.config.name(), "Box");
    }

    TEST(VMConfigMigration, FromVersion1)
    {
        // Version 1 kept its settings at the top level, and the migration gathers them into "spec"
        // and "display". What is missing or of the wrong type takes the guest's default: "lots" as
        // memoryMB becomes 8192 for Windows. The unknown guest "solaris" becomes linux, yet the
        // unknown arch "sparc" is carried over as it stands. A display needs both sides, so
        // displayWidth 800 without a height gives none.
        struct Case {
            const char* document;
            const char* expectedSpec;
            const char* expectedDisplay; // or null when none is set
        } cases[] = {
            { "{}", R"({"name":"Linux","guest":"linux","arch":"arm64","cpuCount":2,"memoryMB":4096,"diskGB":32})",
                nullptr },
            { R"({"guest":"macOS","displayWidth":1920,"displayHeight":1200,"cpuCount":6.0})",
                R"({"name":"macOS","guest":"macOS","arch":"arm64","cpuCount":6,"memoryMB":8192,"diskGB":80})",
                R"({"widthPixels":1920,"heightPixels":1200,"pixelsPerInch":218,"autoResize":true})" },
            { R"({"guest":"solaris","displayWidth":800,"displayHeight":600,"name":"Old","arch":"sparc"})",
                R"({"name":"Old","guest":"linux","arch":"sparc","cpuCount":2,"memoryMB":4096,"diskGB":32})",
                R"({"widthPixels":800,"heightPixels":600,"pixelsPerInch":109,"autoResize":true})" },
            { R"({"version":1,"guest":"windows","displayWidth":800,"memoryMB":"lots"})",
                R"({"name":"Windows","guest":"windows","arch":"arm64","cpuCount":4,"memoryMB":8192,"diskGB":64})",
                nullptr },
        };
        for (const Case& c : cases) {
            // Has to be a copy, since the JSONValue that the object is taken from is gone after
            // this statement.
            auto document = *JSONValue::fromJson(JsonCoding::parse(c.document)).asObject();
            auto migrated = VMConfigMigration::migrate(document);
            EXPECT_EQ(migrated.at("spec"), JSONValue::fromJson(JsonCoding::parse(c.expectedSpec))) << c.document;
            EXPECT_EQ(migrated.at("schemaVersion"), JSONValue(2));
            if (c.expectedDisplay) {
                EXPECT_EQ(migrated.at("display"), JSONValue::fromJson(JsonCoding::parse(c.expectedDisplay)));
            } else {
                EXPECT_FALSE(migrated.contains("display")) << c.document;
            }
            // Their values have moved into "spec" and "display"; one left behind would state the
            // same setting in two places.
            for (const char* legacy : { "version", "guest", "displayWidth", "name", "arch" })
                EXPECT_FALSE(migrated.contains(legacy)) << c.document;
        }

        // A full legacy document loads; its other keys ride along as extra keys.
        auto legacy = VMConfig::decode(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"Old","guest":"linux",
        "macAddress":"02:00:00:00:00:01","created":"2020-01-02T03:04:05Z","futureSetting":7})");
        // Migration alone doesn't ask for a rewrite. "macAddress" and "created" fill the two
        // values that would otherwise be made up.
        EXPECT_FALSE(legacy.needsRewrite);
        EXPECT_EQ(legacy.config.network.macAddress, "02:00:00:00:00:01");
        EXPECT_EQ(legacy.config.createdAt, ISO8601::parse("2020-01-02T03:04:05Z"));
        // Only the key that the migration doesn't know is left over; "macAddress" and "created"
        // were used up.
        EXPECT_EQ(legacy.config.unknownKeys, (std::map<std::string, JSONValue> { { "futureSetting", 7 } }));
        // An unknown architecture kept in "spec" fails the read later.
        EXPECT_EQ(decodeError(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","arch":"sparc"})"),
            VMConfigError::unreadable("missing or invalid fields"));
        // A creation date that isn't a date text is treated as missing instead of failing the document.
        for (const char* created : { "1577934245", R"("yesterday")", R"("")", "null", "[]", R"({"a":1})" }) {
            // The value is spliced in as raw JSON, so the quotes inside the list entries belong to
            // the document: 1577934245 is a number there and "yesterday" a text.
            auto odd = VMConfig::decode(
                std::string(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","created":)") + created + "}");
            EXPECT_TRUE(odd.needsRewrite) << created;
            // The replacement is the time of the read, and five seconds leave room for a slow run.
            EXPECT_LE(std::chrono::system_clock::now() - odd.config.createdAt, std::chrono::seconds(5)) << created;
        }
    }

    // Follows one record through jsonData() and decode(), checking the text in between and then
    // what comes back.
    TEST(VMConfigWrite, RoundTripKeepsExtraKeysAndDropsShadows)
    {
        VMConfig config = VMConfig::decode(
            with({ { "futureSetting", Json::parse(R"({"a":[1,true,null]})") },
                { "big", Json::parse("9223372036854775807") }, { "huge", Json::parse("9223372036854775808") } }))
                              .config;
        // An extra key with the name of a real field. The field has to win, or the document would
        // hold "notes" twice or with the wrong text.
        config.unknownKeys["notes"] = JSONValue("shadowed");
        config.notes = "mine";
        config.sharedFolders.push_back({ UUID::random(), "/Users/a/Shared", false, std::nullopt });
        // 600 ms tells cutting from rounding: 09:30:00.6 would round to 09:30:01, but 09:30:00 is
        // expected below.
        config.createdAt = *ISO8601::parse("2025-03-01T09:30:00Z") + std::chrono::milliseconds(600);

        std::string bytes = config.jsonData();
        // Slashes are written plainly, not as the \/ that JSON also permits.
        EXPECT_EQ(bytes.find("\\/"), std::string::npos);
        EXPECT_NE(bytes.find("\"/Users/a/Shared\""), std::string::npos);
        // The VM has never run, and an unset date is left out instead of being written as null.
        EXPECT_EQ(bytes.find("lastRunAt"), std::string::npos);
        EXPECT_EQ(bytes.find("shadowed"), std::string::npos);
        EXPECT_NE(bytes.find("\"createdAt\": \"2025-03-01T09:30:00Z\""), std::string::npos);

        VMConfig back = VMConfig::decode(bytes).config;
        EXPECT_EQ(back.unknownKeys.at("futureSetting"), config.unknownKeys.at("futureSetting"));
        // The largest int64_t comes back exactly; passing through a double would turn it into
        // 9223372036854775808.
        EXPECT_EQ(back.unknownKeys.at("big"), JSONValue(INT64_MAX));
        EXPECT_EQ(back.notes, "mine");
        EXPECT_FALSE(back.unknownKeys.contains("notes"));
        // The fraction of a second is not stored, so the record read back differs.
        EXPECT_NE(back, config);
        // Brings the original down to what a document can hold, whole seconds and no shadowed key.
        // Equality then proves that nothing else was lost.
        config.createdAt = wholeSeconds(config.createdAt);
        config.unknownKeys.erase("notes");
        EXPECT_EQ(back, config);
    }

    // A document from a newer schema may hold settings this code can't represent, so write() has
    // to look at what is already in the file before replacing it.
    TEST(VMConfigWrite, RefusesToOverwriteANewerDocument)
    {
        TemporaryFolder folder;
        auto file = folder.path() / "Config.json";
        VMConfig config = VMConfig::decode(validDocument).config;
        config.write(file);
        // The first write finds no file and must succeed, as must reading it back.
        EXPECT_EQ(VMConfig::decode(FileIO::read(file)).config, config);

        std::string newer = with({ { "schemaVersion", 3 }, { "newThing", true } });
        // Puts the newer document in place without VMConfig::write(), which would refuse or
        // replace it.
        FileIO::writeAtomically(file, newer);
        EXPECT_EQ(decodeError(newer), VMConfigError::newerSchema(3));
        try {
            config.write(file);
            // Reached only if write() doesn't throw. FAIL() returns from the test, so the check of
            // the file's contents below is then skipped.
            FAIL() << "wrote over a newer document";
        } catch (const VMConfigError& error) {
            EXPECT_EQ(error.kind(), VMConfigErrorKind::newerSchema);
        }
        // The refusal must come before anything is written: the file has to match byte for byte.
        EXPECT_EQ(FileIO::read(file), newer);
    }

    TEST(VMConfig, ConstructionAndMembers)
    {
        UUID id = UUID::random();
        VMConfig mac(id, VMSpec::defaults(GuestOS::macOS, CPUArch::arm64), std::nullopt);
        // Twice the Linux default below in each direction, 2 x 1210 by 2 x 756, at twice the
        // density, 2 x 109.
        EXPECT_EQ(mac.display, (DisplaySettings { 2420, 1512, 218, true }));
        EXPECT_EQ(mac.schemaVersion, 2);
        EXPECT_TRUE(mac.unknownKeys.empty());
        VMConfig linux(id, VMSpec::defaults(GuestOS::linux, CPUArch::arm64), std::nullopt);
        EXPECT_EQ(linux.display, (DisplaySettings { 1210, 756, 109, true }));

        VMConfig renamed = linux;
        renamed.setName("Renamed");
        // Comparing whole records shows that setName() changes spec.name and nothing beside it.
        VMConfig expected = linux;
        expected.spec.name = "Renamed";
        EXPECT_EQ(renamed, expected);

        // Equality covers the extra keys and the restored layout too. Even a layout with nothing
        // filled in differs from having none.
        VMConfig extra = linux;
        extra.unknownKeys["engine"] = JSONValue("x");
        EXPECT_NE(extra, linux);
        VMConfig restored = linux;
        restored.restoredDeviceLayout = SavedDeviceLayout {};
        EXPECT_NE(restored, linux);

        // Three states are told apart: unset, false and true. Setting false stores a key, while
        // setting nullopt removes it again.
        EXPECT_EQ(linux.privateScreenshots(), std::nullopt);
        linux.setPrivateScreenshots(false);
        EXPECT_EQ(linux.unknownKeys.at("privateScreenshots"), JSONValue(false));
        EXPECT_EQ(linux.privateScreenshots(), false);
        linux.setPrivateScreenshots(std::nullopt);
        EXPECT_FALSE(linux.unknownKeys.contains("privateScreenshots"));
        // The text "true" isn't a bool and reads as unset; it is not converted.
        linux.unknownKeys["privateScreenshots"] = JSONValue("true");
        EXPECT_EQ(linux.privateScreenshots(), std::nullopt);
    }

    // Whether the disk has booted its seed, and the name its guest's host keys are kept under, from
    // what Config.json holds; a document from before it was kept reads as it always did.
    TEST(VMConfig, WhetherTheDiskHasBootedItsSeedIsReadFromItsSettings)
    {
        // The id of validDocument in small letters, the form that host key aliases are expected
        // in.
        const std::string own = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
        // In whole seconds.
        const Date sampleStart = std::chrono::system_clock::from_time_t(1741000000);
        // A stored alias counts only if it is this VM's id, a hyphen and a token of twelve digits
        // such as 0123456789ab; eleven or thirteen are refused. The bare id is refused as a stored
        // value too, although it is the answer when nothing is stored and the VM has run.
        struct Case {
            const char* label;
            // nullopt leaves the key out of the document, as in one written before the key
            // existed.
            std::optional<Json> stored; // "hostKeyAlias", absent when none
            bool ran; // lastRunAt
            std::optional<std::string> alias;
        } cases[] = {
            { "never run, from before", std::nullopt, false, std::nullopt },
            { "run, from before: the id, as its keys were kept", std::nullopt, true, own },
            { "booted under its own alias", own + "-0123456789ab", true, own + "-0123456789ab" },
            { "booted, yet never stamped as run", own + "-0123456789ab", false, own + "-0123456789ab" },
            { "pristine, a copy that kept its original's run", "", true, std::nullopt },
            { "another VM's alias, as a copy carries", "0e8c3e9e-6b6c-4e2b-9f57-2c3d4b5a6978-0123456789ab", true,
                std::nullopt },
            { "its id alone", own, true, std::nullopt },
            { "its id and no token", own + "-", true, std::nullopt },
            { "a token that isn't ours", own + "-Z1", true, std::nullopt },
            { "a token a digit short", own + "-0123456789a", true, std::nullopt },
            { "a token a digit long", own + "-0123456789abc", true, std::nullopt },
            { "a token longer than ssh takes a name", own + "-" + std::string(300, 'a'), true, std::nullopt },
            { "its id in capitals", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F-0123456789ab", true, std::nullopt },
            { "not a text", Json(true), true, std::nullopt },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            // validDocument has no lastRunAt, so removing it for a VM that never ran changes
            // nothing. The other two keys are passengers, there to show that changing the alias
            // leaves them alone.
            Json changes = { { "lastRunAt", c.ran ? Json("2025-03-02T10:00:00Z") : Json("<absent>") },
                { "privateScreenshots", true }, { "future", { { "kept", 1 } } } };
            if (c.stored)
                changes["hostKeyAlias"] = *c.stored;
            auto config = VMConfig::decode(with(changes)).config;
            EXPECT_EQ(config.hostKeyAlias(), c.alias);
            // The two answers may never disagree: the seed has booted exactly when there is an
            // alias.
            EXPECT_EQ(config.hasBootedSeed(), c.alias.has_value());

            // Written back, read again: the same, the other extra keys with it.
            auto again = VMConfig::decode(config.jsonData()).config;
            EXPECT_EQ(again, config);
            EXPECT_EQ(again.hostKeyAlias(), c.alias);

            // A start changes nothing of it.
            auto started = config;
            started.stampStart(sampleStart);
            // Hardest for the first case, with no alias stored and no run. Once lastRunAt is set,
            // it would look like the second case, whose alias is the id, so stampStart() has to
            // keep the two apart.
            EXPECT_EQ(started.hostKeyAlias(), c.alias);
            EXPECT_EQ(started.lastRunAt, sampleStart);

            // A boot of the seed, then the disk brought back to before it.
            config.setHostKeyAlias(own + "-fedcba987654");
            auto booted = VMConfig::decode(config.jsonData()).config;
            EXPECT_EQ(booted.hostKeyAlias(), own + "-fedcba987654");
            // Looks at the raw document as well, to pin the key's name and place at the top level.
            EXPECT_EQ(JsonCoding::parse(config.jsonData())["hostKeyAlias"], own + "-fedcba987654");
            booted.setHostKeyAlias("");
            auto pristine = VMConfig::decode(booted.jsonData()).config;
            // Holds for the cases with a lastRunAt as well: having run at some time doesn't by
            // itself mean that the present disk has booted its seed.
            EXPECT_FALSE(pristine.hasBootedSeed());
            EXPECT_EQ(pristine.privateScreenshots(), true);
            EXPECT_EQ(pristine.unknownKeys.at("future"), JSONValue::fromJson(Json { { "kept", 1 } }));
            EXPECT_EQ(pristine.lastRunAt.has_value(), c.ran);
        }
    }

    // The expected sizes agree with four fifths of the screen cut to 16:10. For 1920 x 1080 that
    // is 1536 x 864, and 864 x 1.6 = 1382.4 gives 1382 x 864. The small screens agree with sides
    // raised to at least 640 and 480 before the cut: 1600 x 500 gives 1280 x 480 and then 768 x
    // 480. At scale 2 the macOS size doubles, from 1843.2 x 1152 to 3686 x 2304, while the Windows
    // size stays as at scale 1.
    TEST(DisplaySettings, Suggested)
    {
        struct Case {
            GuestOS guest;
            double width, height, scale;
            DisplaySettings expected;
        } cases[] = {
            { GuestOS::linux, 1280, 800, 1, { 1024, 640, 109, true } },
            { GuestOS::linux, 1920, 1080, 1, { 1382, 864, 109, true } },
            { GuestOS::linux, 700, 500, 1, { 640, 400, 109, true } },
            { GuestOS::linux, 1600, 500, 1, { 768, 480, 109, true } },
            { GuestOS::windows, 1920, 1080, 2, { 1382, 864, 109, true } },
            { GuestOS::macOS, 2560, 1440, 2, { 3686, 2304, 218, true } },
            { GuestOS::macOS, 1440, 900, 1, { 1152, 720, 109, true } },
        };
        for (const Case& c : cases)
            EXPECT_EQ(DisplaySettings::suggested(c.guest, c.width, c.height, c.scale), c.expected)
                << c.width << "x" << c.height << "@" << c.scale;
        // The id is written with the multiplication sign U+00D7, not the letter x, which matters
        // to code that compares or stores ids.
        EXPECT_EQ(DisplayPreset::presets().front().id(), "1280 \u00D7 800");
        EXPECT_EQ(DisplayPreset::presets().size(), 5u);
    }

    TEST(SharedFolder, DisplayName)
    {
        SharedFolder folder { UUID::random(), "/Users/a/Projects", false, std::nullopt };
        EXPECT_EQ(folder.displayName(), "Projects");
        folder.name = "";
        EXPECT_EQ(folder.displayName(), "");
        // The name is cleared again so that the path decides. With std::filesystem, the filename()
        // of a path ending in a slash is empty, so the trailing slash has to be dropped to arrive
        // at "Projects".
        folder.name = std::nullopt;
        folder.path = "/Users/a/Projects/";
        EXPECT_EQ(folder.displayName(), "Projects");
    }

    // Python's json module reads what we write: sorted keys, plain slashes, integers kept as integers.
    TEST(VMConfigWrite, PythonReadsTheDocument)
    {
        // Skipped, not failed, on a machine without this interpreter.
        if (access("/usr/bin/python3", X_OK) != 0)
            GTEST_SKIP() << "python3 is not installed";
        TemporaryFolder folder;
        VMConfig config = VMConfig::decode(
            with({ { "futureSetting", Json::parse(R"({"a":[1,true,null]})") },
                { "big", Json::parse("9223372036854775807") }, { "huge", Json::parse("9223372036854775808") } }))
                              .config;
        config.sharedFolders.push_back({ UUID::random(), "/Users/a/Shared", true, "S" });
        auto file = folder.path() / "Config.json";
        auto report = folder.path() / "report.txt";
        config.write(file);

        // The script's lines start at the left margin because Python would reject them indented.
        // object_pairs_hook receives the pairs of an object in file order, nested objects
        // included, which is what lets the script check the sorting. Python reads a bare integer
        // of any size as int, so "huge" can only be a float if it was written with a fraction or
        // an exponent. A failed assert ends Python with a nonzero status.
        const char* script = R"(import json, sys
def pairs(items):
    keys = [k for k, _ in items]
    assert keys == sorted(keys), keys
    return dict(items)
raw = open(sys.argv[1]).read()
assert '\\/' not in raw
doc = json.loads(raw, object_pairs_hook=pairs)
assert doc['futureSetting'] == {'a': [1, True, None]}
assert type(doc['big']) is int and doc['big'] == 2**63 - 1
assert type(doc['huge']) is float
assert doc['sharedFolders'][0]['path'] == '/Users/a/Shared'
open(sys.argv[2], 'w').write(doc['createdAt'])
)";
        SpawnOptions options;
        // The child shares the test's own output and error streams, so a Python traceback shows up
        // in the test log.
        options.output = STDOUT_FILENO;
        options.error = STDERR_FILENO;
        // With -c, sys.argv[0] is "-c" itself, so the document is argv[1] and the report argv[2].
        // The report is written in the script's last step, so it may be read only after the exit,
        // and the ASSERT stops the test if there may be none.
        ASSERT_EQ(ChildProcess::spawn({ "/usr/bin/python3", "-c", script, file.string(), report.string() }, options)
                      ->waitForExit(),
            0)
            << "python3 rejected the document";
        EXPECT_EQ(FileIO::read(report), "2025-03-01T09:30:00Z");
    }

}
}
