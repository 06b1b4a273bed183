#include "Platform/Core/FileIO.h"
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
