#include "Platform/Core/FileIO.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Provisioning/GuestHostKeys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qm;
namespace fs = std::filesystem;

namespace {

constexpr const char* keptVM = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
constexpr const char* otherVM = "0e8c3e9e-6b6c-4e2b-9f57-2c3d4b5a6978";

// ssh-keygen's own answer: whether the file has an entry for `host`, hashed or not.
bool knows(const fs::path& file, const std::string& host)
{
    auto found = PeerProgram::run({ "ssh-keygen", "-F", host, "-f", file.string() });
    return found && found->status == 0 && !found->output.empty();
}

ino_t inode(const fs::path& file)
{
    struct stat info { };
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

}

TEST(GuestHostKeys, ForgettingTakesOutTheVMsEntriesOnlyPlainOrHashed)
{
    if (!PeerProgram::exists("ssh-keygen"))
        GTEST_SKIP() << "ssh-keygen is not installed";
    TemporaryFolder folder;
    auto key = folder.path() / "host_key";
    auto made = PeerProgram::run({ "ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string() });
    ASSERT_TRUE(made && made->status == 0);
    std::string publicKey = FileIO::read(key.string() + ".pub");
    publicKey = publicKey.substr(0, publicKey.rfind(' '));
    std::string alias = GuestHostKeys::alias(keptVM);
    EXPECT_EQ(alias, "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");

    // As ssh writes them (plain, or hashed as Debian's ssh_config asks), with a name list, a marker
    // and a comment beside another VM's entry.
    std::string lines = "# kept\n" + alias + " " + publicKey + "\n" + std::string(otherVM) + " " + publicKey + "\n"
        + "build.example.com," + std::string(keptVM) + " " + publicKey + "\n" + "@revoked " + alias + " " + publicKey
        + "\n" + "[127.0.0.1]:40222 " + publicKey + "\n";
    for (bool hashed : { false, true }) {
        auto file = folder.path() / (hashed ? "hashed" : "plain") / "KnownHosts";
        fs::create_directories(file.parent_path());
        FileIO::writeAtomically(file, lines, 0600);
        if (hashed) {
            auto hashing = PeerProgram::run({ "ssh-keygen", "-H", "-f", file.string() });
            ASSERT_TRUE(hashing && hashing->status == 0) << (hashing ? hashing->output : "");
            // Marked lines stay as they are.
            ASSERT_EQ(("\n" + FileIO::read(file)).find("\n" + alias + " "), std::string::npos) << "not hashed";
        }
        ASSERT_TRUE(knows(file, alias)) << hashed;

        GuestHostKeys::forget(keptVM, file);
        EXPECT_FALSE(knows(file, alias)) << hashed;
        EXPECT_TRUE(knows(file, otherVM)) << hashed;
        EXPECT_TRUE(knows(file, "[127.0.0.1]:40222")) << hashed;
        auto text = FileIO::read(file);
        EXPECT_NE(text.find("# kept\n"), std::string::npos) << hashed;
        if (!hashed) {
            EXPECT_EQ(
                text, "# kept\n" + std::string(otherVM) + " " + publicKey + "\n[127.0.0.1]:40222 " + publicKey + "\n");
        }
        struct stat info { };
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        // Nothing of the VM's left: the file stays as it is, the very same file.
        auto before = inode(file);
        GuestHostKeys::forget(keptVM, file);
        EXPECT_EQ(inode(file), before) << hashed;
        EXPECT_EQ(FileIO::read(file), text) << hashed;
    }

    // No file: none is made.
    auto missing = folder.path() / "none" / "KnownHosts";
    GuestHostKeys::forget(keptVM, missing);
    EXPECT_FALSE(fs::exists(missing.parent_path()));
    // A folder where the file should be is a failure, told.
    EXPECT_THROW(GuestHostKeys::forget(keptVM, folder.path()), FileError);
}
