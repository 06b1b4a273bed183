#include "Platform/Core/FileIO.h"
#include "Platform/Testing/PlantedFIFO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachineStore.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qm;

namespace {
std::vector<std::string> names(const std::vector<RemoteMachine>& machines)
{
    std::vector<std::string> result;
    for (const RemoteMachine& machine : machines)
        result.push_back(machine.name);
    return result;
}
}

TEST(RemoteMachineStore, LoadsWhatDecodesAndDropsTheRest)
{
    using Names = std::vector<std::string>;
    struct Case {
        std::string text;
        Names names;
    };
    const char* a = R"({"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "name": "a", "host": "h"})";
    const char* c = R"({"id": "0E8C3E9E-6B6C-4E2B-9F57-2C3D4B5A6978", "name": "c", "host": "h"})";
    const std::vector<Case> cases {
        { "{}", {} },
        { R"({"machines": null})", {} },
        { R"({"version": null, "machines": []})", {} },
        { (std::string(R"({"version": 1, "machines": [)") + a + "," + c + "]}"), { "a", "c" } },
        // One bad entry of any shape costs only that entry.
        { (std::string(R"({"machines": [)") + a
              + R"(, {"id": "0E8C3E9E-6B6C-4E2B-9F57-2C3D4B5A6978", "name": "b"}, null, 7, "x", [],
              {"id": "0E8C3E9E-6B6C-4E2B-9F57-2C3D4B5A6978", "name": "b", "host": "h", "createdAt": 5}, )"
              + c + "]}"),
            { "a", "c" } },
        // A newer version's file is read as far as its entries decode.
        { (std::string(R"({"version": 2, "future": {}, "machines": [)") + a + "]}"), { "a" } },
        { (std::string(R"({"version": -1, "machines": [)") + a + "]}"), { "a" } },
    };
    for (const Case& test : cases)
        EXPECT_EQ(names(RemoteMachineStore::decode(test.text)), test.names) << test.text;

    for (const char* text : { "", "[]", "not json", R"({"machines": {}})", R"({"version": "1"})",
             R"({"version": 1.5, "machines": []})", R"({"machines": [)" })
        EXPECT_THROW(RemoteMachineStore::decode(text), Error) << text;
}

TEST(RemoteMachineStore, ReadsItsFile)
{
    TemporaryFolder folder;
    RemoteMachineStore store { folder.path() / "Quillmoor" / "RemoteMachines.json" };
    EXPECT_TRUE(store.load().empty());

    std::filesystem::create_directories(store.url.parent_path());
    FileIO::writeAtomically(store.url,
        R"({"machines": [{"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "name": "web", "host": "h",
            "identityFile": "~/.ssh/id"}], "version": 1})",
        0600);
    auto machines = store.load();
    ASSERT_EQ(machines.size(), 1u);
    EXPECT_EQ(machines[0].identityFile, "~/.ssh/id");

    FileIO::writeAtomically(store.url, "{", 0600);
    EXPECT_THROW(store.load(), JsonError);
    if (::geteuid() != 0) {
        ::chmod(store.url.c_str(), 0);
        EXPECT_THROW(store.load(), FileError);
    }
    // Far larger than any list of machines: refused before it is parsed, and said so.
    std::string huge = R"({"version": 1, "machines": [)";
    while (huge.size() <= (size_t(4) << 20))
        huge += R"({"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "name": "web", "host": "h"},)";
    huge.back() = ']';
    FileIO::writeAtomically(store.url, huge + "}", 0600);
    try {
        store.load();
        ADD_FAILURE() << "read a file of " << huge.size() << " bytes";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), EFBIG);
        EXPECT_EQ(error.text(),
            "RemoteMachines.json is larger than 4 MiB, far more than any list of remote machines, so it wasn't read.");
    }
    std::filesystem::remove(store.url);
    std::filesystem::create_directory(store.url);
    EXPECT_THROW(store.load(), FileError);
}

TEST(RemoteMachineStore, LivesInTheDataFolder)
{
    const char* old = std::getenv("XDG_DATA_HOME");
    std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(RemoteMachineStore::defaultURL(), "/srv/data/Quillmoor/RemoteMachines.json");
    EXPECT_EQ(RemoteMachineStore {}.url, "/srv/data/Quillmoor/RemoteMachines.json");
    if (old)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

TEST(RemoteMachineStore, SavesSortedPrivateJson)
{
    TemporaryFolder folder;
    RemoteMachineStore store { folder.path() / "Support" / "Quillmoor" / "RemoteMachines.json" };
    store.save({});
    EXPECT_EQ(FileIO::read(store.url), "{\n  \"machines\": [],\n  \"version\": 1\n}\n");
    struct stat info { };
    ASSERT_EQ(::stat(store.url.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    RemoteMachine web;
    web.name = "web";
    web.host = "h";
    web.identityFile = "~/.ssh/id_ed25519";
    web.createdAt = *ISO8601::parse("2025-01-31T09:15:00Z");
    RemoteMachine db = web;
    db.id = UUID::random();
    db.name = "db";
    ::chmod(store.url.c_str(), 0644);
    store.save({ web, db });
    ASSERT_EQ(::stat(store.url.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string text = FileIO::read(store.url);
    EXPECT_NE(text.find("\"identityFile\": \"~/.ssh/id_ed25519\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"createdAt\": \"2025-01-31T09:15:00Z\""), std::string::npos) << text;
    EXPECT_LT(text.find("\"createdAt\""), text.find("\"host\""));
    EXPECT_EQ(store.load(), (std::vector<RemoteMachine> { web, db }));
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store.url.parent_path()), {}), 1);
}

TEST(RemoteMachineStore, RefusesToReplaceANewerVersionsFile)
{
    TemporaryFolder folder;
    RemoteMachineStore store { folder.path() / "RemoteMachines.json" };
    RemoteMachine web;
    web.name = "web";
    web.host = "h";
    // The file keeps whole seconds.
    web.createdAt = wholeSeconds(web.createdAt);
    const char* entry = R"({"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "name": "a", "host": "h"})";
    struct Case {
        std::string text;
        std::optional<int64_t> refusedVersion;
    };
    const std::vector<Case> cases {
        { std::string(R"({"version": 2, "machines": [)") + entry + "]}", 2 },
        { R"({"version": 9223372036854775807})", INT64_MAX },
        { R"({"version": 0, "machines": []})", {} },
        { R"({"version": -1, "machines": []})", {} },
        { R"({"machines": [7, null]})", {} },
        // However else a newer version shapes its file, or writes its version.
        { R"({"version": "2"})", 2 },
        { R"({"version": 2, "machines": {}})", 2 },
        { R"({"version": 1e23, "machines": "x"})", INT64_MAX },
        { R"({"version": 18446744073709551615})", INT64_MAX },
        { R"({"version": 2.5})", 2 },
        { R"({"version": "1", "machines": []})", {} },
        // Not a store document: replaced, as the store doesn't protect what it can't read.
        { "not json", {} },
        { R"({"version": "next"})", {} },
        { "[2]", {} },
    };
    for (const Case& test : cases) {
        FileIO::writeAtomically(store.url, test.text, 0644);
        if (test.refusedVersion) {
            try {
                store.save({ web });
                ADD_FAILURE() << test.text;
            } catch (const RemoteMachineStoreError& error) {
                EXPECT_EQ(error.kind(), RemoteMachineStoreError::Kind::newerFormat);
                EXPECT_EQ(error.version(), *test.refusedVersion);
                EXPECT_STREQ(error.what(),
                    "Remote machines were saved by a newer version of Quillmoor. Update Quillmoor to change them.");
            }
            EXPECT_EQ(FileIO::read(store.url), test.text);
        } else {
            store.save({ web });
            EXPECT_EQ(store.load(), std::vector<RemoteMachine> { web }) << test.text;
            EXPECT_NE(FileIO::read(store.url).find("\"version\": 1"), std::string::npos) << test.text;
        }
    }
}

TEST(RemoteMachineStore, ReportsAFolderItCannotWrite)
{
    TemporaryFolder folder;
    FileIO::writeAtomically(folder.path() / "file", "x", 0600);
    RemoteMachineStore blocked { folder.path() / "file" / "RemoteMachines.json" };
    EXPECT_THROW(blocked.save({}), FileError);
    EXPECT_EQ(FileIO::read(folder.path() / "file"), "x");
}

// An entry this version can't read is still the user's: it stays in the file through every save.
TEST(RemoteMachineStore, KeepsTheEntriesItCannotDecode)
{
    TemporaryFolder folder;
    RemoteMachineStore store { folder.path() / "RemoteMachines.json" };
    const char* unreadable = R"({"id": "0E8C3E9E-6B6C-4E2B-9F57-2C3D4B5A6978", "name": "b", "host": "h",
        "createdAt": 5, "future": {"kept": true}})";
    FileIO::writeAtomically(store.url,
        std::string(R"({"version": 1, "machines": [{"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "name": "a",
            "host": "h"}, )")
            + unreadable + R"(, {"name": "no id"}]})");
    auto machines = store.load();
    ASSERT_EQ(machines.size(), 1u);
    RemoteMachine added;
    added.name = "c";
    added.host = "h";
    added.createdAt = wholeSeconds(added.createdAt);
    machines.push_back(added);
    store.save(machines);
    EXPECT_EQ(store.load(), machines);
    Json saved = JsonCoding::parse(FileIO::read(store.url));
    ASSERT_EQ(saved["machines"].size(), 4u);
    EXPECT_EQ(saved["machines"][2], JsonCoding::parse(unreadable));
    EXPECT_EQ(saved["machines"][3], Json({ { "name", "no id" } }));
    // A second save keeps them again; a machine saved with the same id takes its entry's place.
    store.save(machines);
    EXPECT_EQ(JsonCoding::parse(FileIO::read(store.url))["machines"].size(), 4u);
    RemoteMachine replacing = added;
    replacing.id = *UUID::parse("0E8C3E9E-6B6C-4E2B-9F57-2C3D4B5A6978");
    store.save({ replacing });
    saved = JsonCoding::parse(FileIO::read(store.url));
    ASSERT_EQ(saved["machines"].size(), 2u);
    EXPECT_EQ(saved["machines"][1], Json({ { "name", "no id" } }));
    EXPECT_EQ(store.load(), std::vector<RemoteMachine> { replacing });
}

// A FIFO in the file's place is refused at once by load and save, and save doesn't wait on it.
TEST(RemoteMachineStore, RefusesAFIFOWithoutWaiting)
{
    TemporaryFolder folder;
    PlantedFIFO fifo(folder.path() / "RemoteMachines.json");
    ASSERT_TRUE(fifo.made());
    RemoteMachineStore store { fifo.path() };
    std::string message;
    EXPECT_TRUE(fifo.letsFinish([&] {
        try {
            store.load();
        } catch (const FileError& error) {
            message = error.text();
        }
    }));
    EXPECT_EQ(message, "read failed: RemoteMachines.json isn't a regular file.");
    EXPECT_TRUE(fifo.letsFinish([&] { store.save({}); }));
    EXPECT_TRUE(store.load().empty());
}
