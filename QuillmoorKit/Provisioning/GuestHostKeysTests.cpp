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
