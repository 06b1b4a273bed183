#include "Platform/Core/FileIO.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Provisioning/GuestHostKeys.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>

using namespace qm;

// Each disk that boots its seed gets a name of its own for the keys it makes: the VM's id as ssh
// lowers it, and a token no other boot of it has had.
TEST(GuestHostKeys, ANewAliasIsTheVMsIDAndAFreshToken)
{
    auto id = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(GuestHostKeys::alias(id.text()), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    std::set<std::string> seen;
    VMConfig config;
    config.id = id;
    for (int k = 0; k < 1000; ++k) {
        auto alias = GuestHostKeys::newAlias(id.text());
        ASSERT_TRUE(std::regex_match(alias, std::regex("e621e1f8-c36c-495a-93fc-0c247a3e6e5f-[0-9a-f]{12}"))) << alias;
        EXPECT_TRUE(seen.insert(alias).second) << alias << " came twice";
        config.setHostKeyAlias(alias);
        EXPECT_EQ(config.hostKeyAlias(), alias);
    }
}

// A key ssh learnt under a name, as ssh writes and a person edits the file; hashed lines as
// ssh-keygen hashes them.
TEST(GuestHostKeys, AKeyIsKnownUnderTheNameSshLearntItUnder)
{
    const std::string name = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f-0123456789ab";
    const std::string key = " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIE7x2Zc1gq0bM3m5mJxv2r3fW0lY\n";
    struct Case {
        const char* label;
        std::string text;
        bool known;
    } cases[] = {
        { "the name alone", name + key, true },
        { "among other names", "[127.0.0.1]:50022," + name + key, true },
        { "in capitals", Text::uppercased(name) + key, true },
        { "after other lines, without a final newline",
            "other" + key + "# note\n\n\t" + name + key.substr(0, key.size() - 1), true },
        { "with carriage returns", "other ssh-ed25519 AAAA\r\n" + name + " ssh-ed25519 AAAA\r\n", true },
        { "revoked", "@revoked " + name + key, false },
        { "a certificate authority", "@cert-authority " + name + key, false },
        { "in a comment", "# " + name + key, false },
        { "a name with no key", name + "\n", false },
        { "the VM's id alone", name.substr(0, 36) + key, false },
        { "a longer name", name + "0" + key, false },
        { "another run's name", name.substr(0, 37) + "fedcba987654" + key, false },
        { "a hash that doesn't read", "|1|!!|??|" + key, false },
        { "nothing", "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(GuestHostKeys::hasKey(c.text, name), c.known);
    }

    TemporaryFolder folder;
    auto file = folder.path() / "KnownHosts";
    EXPECT_FALSE(GuestHostKeys::fileHasKey(file, name));
    if (!PeerProgram::exists("ssh-keygen"))
        GTEST_SKIP() << "ssh-keygen is not installed";
    FileIO::writeAtomically(file, "[127.0.0.1]:50022" + key + name + key);
    auto hashed = PeerProgram::run({ "ssh-keygen", "-H", "-f", file.string() });
    ASSERT_TRUE(hashed && hashed->status == 0) << (hashed ? hashed->output : "ssh-keygen didn't run");
    auto text = FileIO::read(file);
    ASSERT_EQ(text.find(name), std::string::npos) << text;
    EXPECT_TRUE(GuestHostKeys::fileHasKey(file, name));
    EXPECT_FALSE(GuestHostKeys::fileHasKey(file, name.substr(0, 37) + "fedcba987654"));
}
