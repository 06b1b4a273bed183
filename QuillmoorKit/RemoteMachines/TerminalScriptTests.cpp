#include "Platform/Core/FileIO.h"
#include "Platform/Testing/AnotherUser.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/RemoteMachines/TerminalScript.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qm;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for one scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value)
        : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~ScopedVariable() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

mode_t modeOf(const fs::path& path)
{
    struct stat info { };
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::string refusal(const fs::path& folder)
{
    try {
        TerminalScript::preparePrivateFolder(folder);
    } catch (const TerminalScriptError& error) {
        return error.text();
    }
    return {};
}

}

TEST(TerminalScript, LivesInAPrivateFolderWithoutSpacesInItsPath)
{
    TemporaryFolder temp;
    auto runtime = temp.path() / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    ScopedVariable noTemporary("TMPDIR", std::nullopt);
    {
        ScopedVariable set("XDG_RUNTIME_DIR", runtime.string());
        EXPECT_EQ(TerminalScript::standardFolder(), runtime / "quillmoor-ssh");
    }
    // A fresh private folder of this run in the temporary folder, the same for every script.
    auto expectFresh = [](const fs::path& base) {
        fs::path folder = TerminalScript::standardFolder();
        EXPECT_EQ(folder.parent_path(), base);
        EXPECT_TRUE(folder.filename().string().starts_with("quillmoor-ssh-")) << folder;
        EXPECT_EQ(folder.string().find_first_of(" '\"$\\"), std::string::npos) << folder;
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(TerminalScript::standardFolder(), folder);
        return folder;
    };
    // A runtime folder others can enter, one with a space, or none at all.
    fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_exec, fs::perm_options::replace);
    for (std::optional<std::string> value : { std::optional<std::string>(runtime.string()),
             std::optional<std::string>("/run/user/with space"), std::optional<std::string>() }) {
        ScopedVariable set("XDG_RUNTIME_DIR", value);
        fs::path folder = expectFresh("/tmp");
        fs::remove(folder);
    }
    ScopedVariable none("XDG_RUNTIME_DIR", std::nullopt);
    {
        ScopedVariable spaced("TMPDIR", "/tmp/my temp");
        fs::remove(expectFresh("/tmp"));
    }
    ScopedVariable set("TMPDIR", temp.path().string() + "/");
    // What another user may have made first under the old fixed name is never used.
    fs::path taken = temp.path() / ("quillmoor-ssh-" + std::to_string(::geteuid()));
    fs::create_directory_symlink(runtime, taken);
    fs::path folder = expectFresh(temp.path());
    EXPECT_NE(folder, taken);
    EXPECT_NO_THROW(TerminalScript::write("true", "x", folder));
    // A folder gone since, or swapped for a link, gives way to a new one.
    fs::remove_all(folder);
    fs::create_directory_symlink(runtime, folder);
    fs::path next = expectFresh(temp.path());
    EXPECT_NE(next, folder);
    // Nowhere to make one: said, not thrown past the caller.
    ScopedVariable missing("TMPDIR", (temp.path() / "missing").string());
    try {
        TerminalScript::standardFolder();
        ADD_FAILURE() << "made a folder in a missing folder";
    } catch (const TerminalScriptError& error) {
        EXPECT_EQ(error.text(),
            "The folder for SSH scripts couldn't be made in " + (temp.path() / "missing").string()
                + ": No such file or directory.");
    }
}

TEST(TerminalScript, UsesOnlyARealFolderOfThisUser)
{
    TemporaryFolder temp;
    // Made private, and made private again.
    auto folder = temp.path() / "scripts";
    EXPECT_EQ(refusal(folder), "");
    EXPECT_EQ(modeOf(folder), 0700u);
    fs::permissions(folder, fs::perms::all, fs::perm_options::replace);
    EXPECT_EQ(refusal(folder), "");
    EXPECT_EQ(modeOf(folder), 0700u);

    // Someone else's link to a folder of theirs, a file in its place, or a folder that isn't ours.
    auto elsewhere = temp.path() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, temp.path() / "link");
    EXPECT_NE(refusal(temp.path() / "link").find("isn't a folder"), std::string::npos);
    FileIO::writeAtomically(temp.path() / "file", "x");
    EXPECT_NE(refusal(temp.path() / "file").find("isn't a folder"), std::string::npos);
    EXPECT_NE(refusal(temp.path() / "missing" / "scripts").find("couldn't be made"), std::string::npos);
    if (qm::AnotherUser::available()) {
        auto theirs = temp.path() / "theirs";
        fs::create_directory(theirs);
        ASSERT_TRUE(qm::AnotherUser::give(theirs));
        EXPECT_NE(refusal(theirs).find("belongs to another user"), std::string::npos);
    } else {
        std::printf("skipped another user's folder: %s\n", qm::AnotherUser::missing);
    }

    auto script = TerminalScript::write("exec /usr/bin/ssh -- web", "Connecting to web\u2026", folder);
    EXPECT_EQ(script.parent_path(), folder);
    EXPECT_EQ(modeOf(script), 0700u);
    EXPECT_EQ(FileIO::read(script),
        "#!/bin/sh\nrm -f -- \"$0\"\nclear\nprintf '%s\\n' 'Connecting to web\u2026'\nexec /usr/bin/ssh -- web\n");
    EXPECT_NE(TerminalScript::write("true", "again", folder), script);
}
