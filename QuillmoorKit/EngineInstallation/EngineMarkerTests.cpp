/*
 * Checks the setup record's round trip through a file and the kind of error each sort of bad
 * record gives. Most cases decode literal JSON directly; the tests that touch the disk use a
 * temporary folder.
 */
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/EngineInstallation/EngineMarker.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    // Has the form of a digest, 64 lower-case hex digits, without being the hash of anything in
    // particular.
    const std::string sha(64, 'a');

    TEST(EngineMarker, WritesAndReadsBack)
    {
        TemporaryFolder folder;
        for (const auto& marker : { EngineMarker { "7.2+dfsg-7", sha }, EngineMarker { "unknown", std::nullopt } }) {
            // The second record goes over the first in the same folder, so this also covers
            // replacing a record and losing its digest.
            marker.write(folder.path());
            EXPECT_EQ(EngineMarker::read(folder.path()), marker);
        }
    }

    TEST(EngineMarker, DecodingFailsWithATypedError)
    {
        using Kind = EngineMarkerErrorKind;
        // The last cases test limits: 64 upper-case digits have the right length but the wrong
        // case, 70000 bytes exceed the 65536 allowed, and 100 nested arrays go too deep.
        struct Case {
            std::string bytes;
            Kind kind;
        } cases[] = {
            { R"({"schemaVersion":2,"version":"9"})", Kind::newerVersion },
            { "", Kind::unreadable },
            { "{", Kind::unreadable },
            { "[1]", Kind::unreadable },
            { R"({"version":"7.2"})", Kind::unreadable },
            { R"({"schemaVersion":"1","version":"7.2"})", Kind::unreadable },
            { R"({"schemaVersion":1})", Kind::unreadable },
            { R"({"schemaVersion":1,"version":""})", Kind::unreadable },
            { R"({"schemaVersion":1,"version":7})", Kind::unreadable },
            { R"({"schemaVersion":1,"version":"7.2","launcherSHA256":"abc"})", Kind::unreadable },
            { R"({"schemaVersion":1,"version":"7.2","launcherSHA256":")" + std::string(64, 'A') + "\"}",
                Kind::unreadable },
            { std::string(70000, ' '), Kind::unreadable },
            { std::string(100, '[') + std::string(100, ']'), Kind::unreadable },
        };
        for (const auto& test : cases) {
            try {
                EngineMarker::decode(test.bytes);
                // Cut to 80 characters, so the 70000-byte case doesn't flood the output.
                ADD_FAILURE() << "decoded " << test.bytes.substr(0, 80);
            } catch (const EngineMarkerError& error) {
                EXPECT_EQ(error.kind(), test.kind) << test.bytes.substr(0, 80) << ": " << error.text();
            }
        }
    }

    TEST(EngineMarker, IgnoresKeysItDoesNotKnowAndOlderSchemas)
    {
        // Schema 0 is below the current 1 and is read like it; the unknown nested key is skipped.
        auto marker = EngineMarker::decode(R"({"schemaVersion":0,"version":"7.2","later":{"x":1}})");
        EXPECT_EQ(marker, (EngineMarker { "7.2", std::nullopt }));
    }

    TEST(EngineMarker, AMissingRecordIsUnreadable)
    {
        TemporaryFolder folder;
        try {
            EngineMarker::read(folder.path());
            ADD_FAILURE();
        } catch (const EngineMarkerError& error) {
            EXPECT_EQ(error.kind(), EngineMarkerErrorKind::unreadable);
            // The reason stands in brackets, so a full stop before the closing one would mean it
            // wasn't trimmed.
            EXPECT_EQ(error.text().find(".)"), std::string::npos) << error.text();
        }
    }

}
}
