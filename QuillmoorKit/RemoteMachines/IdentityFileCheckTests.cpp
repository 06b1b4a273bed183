/*
 * Checks the verdicts and their wording against real files in a temporary home folder, then the
 * fix command on plain strings. The first test keeps one key file and changes its mode before each
 * case, so a table row is a path, the mode the key has at that moment and the problem expected.
 * Each path is checked with the home folder given with and without a trailing slash.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/RemoteMachines/IdentityFileCheck.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qm;
using Kind = IdentityFileCheck::Problem::Kind;

TEST(IdentityFileCheck, NamesWhatIsWrongWithAKey)
{
    TemporaryFolder home;
    std::filesystem::create_directory(home.path() / ".ssh");
    std::filesystem::create_directory(home.path() / ".ssh" / "folder");
    FileIO::writeAtomically(home.path() / ".ssh" / "id.PUB", "key", 0600);
    std::string homeText = home.path().string();

    struct Case {
        std::string path;
        // Set on id_ed25519 whatever path the row names. It has no effect on the rows for other
        // files, except the link, which leads to that key.
        mode_t mode;
        std::optional<IdentityFileCheck::Problem> problem;
    };
    // Mode 0000 passes because stat needs no read permission on the file itself. In 04604 the mask
    // 0777 drops the set-user-ID bit, so 0604 is reported. id_ed25519.pub is never created: its
    // name alone decides.
    const std::vector<Case> cases {
        { "~/.ssh/id_ed25519", 0600, {} },
        { "~/.ssh/id_ed25519", 0400, {} },
        { "~/.ssh/id_ed25519", 0700, {} },
        { "~/.ssh/id_ed25519", 0000, {} },
        { "~/.ssh/id_ed25519", 0644, IdentityFileCheck::Problem { Kind::tooOpen, 0644 } },
        { "~/.ssh/id_ed25519", 0640, IdentityFileCheck::Problem { Kind::tooOpen, 0640 } },
        { "~/.ssh/id_ed25519", 0610, IdentityFileCheck::Problem { Kind::tooOpen, 0610 } },
        { "~/.ssh/id_ed25519", 04604, IdentityFileCheck::Problem { Kind::tooOpen, 0604 } },
        { homeText + "/.ssh/id_ed25519", 0601, IdentityFileCheck::Problem { Kind::tooOpen, 0601 } },
        { "~/.ssh/id_ed25519.pub", 0600, IdentityFileCheck::Problem { Kind::publicKey } },
        { "~/.ssh/id.PUB", 0600, {} },
        { "~/.ssh/missing", 0600, IdentityFileCheck::Problem { Kind::missing } },
        { "~/.ssh/folder", 0600, IdentityFileCheck::Problem { Kind::directory } },
        { "~/.ssh/link", 0600, {} },
    };
    std::filesystem::path key = home.path() / ".ssh" / "id_ed25519";
    FileIO::writeAtomically(key, "key", 0600);
    std::filesystem::create_symlink(key, home.path() / ".ssh" / "link");
    for (const Case& test : cases) {
        ASSERT_EQ(::chmod(key.c_str(), test.mode), 0);
        EXPECT_EQ(IdentityFileCheck::check(test.path, homeText), test.problem) << test.path << " " << test.mode;
        // A trailing slash on the home folder changes nothing.
        EXPECT_EQ(IdentityFileCheck::check(test.path, homeText + "/"), test.problem) << test.path;
    }

    EXPECT_EQ((IdentityFileCheck::Problem { Kind::tooOpen, 0644 }).message(),
        "ssh refuses keys others can read (mode 644). Fix it with chmod 600.");
    EXPECT_EQ((IdentityFileCheck::Problem { Kind::tooOpen, 040 }).message(),
        "ssh refuses keys others can read (mode 40). Fix it with chmod 600.");
    EXPECT_EQ(IdentityFileCheck::Problem { Kind::missing }.message(), "There's no file at this path.");
    EXPECT_EQ(
        IdentityFileCheck::Problem { Kind::directory }.message(), "That's a folder. Choose the key file inside it.");
    EXPECT_EQ(IdentityFileCheck::Problem { Kind::publicKey }.message(),
        "That's the public key. Choose the private key (the file without .pub).");
}

TEST(IdentityFileCheck, BuildsTheFixCommand)
{
    // The home folder passed below ends in a slash, yet ~/.ssh/id_rsa gets a single slash after
    // ann. A bare ~ isn't expanded and comes out quoted, which keeps the shell from expanding it,
    // and an empty path still yields an argument.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "~/.ssh/id_rsa", "chmod 600 /Users/ann/.ssh/id_rsa" },
        { "/Users/ann/My Keys/id", "chmod 600 '/Users/ann/My Keys/id'" },
        { "/k/ann's", R"(chmod 600 '/k/ann'\''s')" },
        { "/k/clé", "chmod 600 '/k/clé'" },
        { "/k/a@b:c=d+e,f%g", "chmod 600 /k/a@b:c=d+e,f%g" },
        { "~", "chmod 600 '~'" },
        { "", "chmod 600 ''" },
    };
    for (const auto& [path, command] : cases)
        EXPECT_EQ(IdentityFileCheck::fixCommand(path, "/Users/ann/"), command) << path;
}
