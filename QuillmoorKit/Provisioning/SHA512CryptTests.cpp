#include "Platform/Core/FileIO.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Provisioning/ChecksumList.h"
#include "QuillmoorKit/Provisioning/FileDigest.h"
#include "QuillmoorKit/Provisioning/SHA512Crypt.h"

#include <gtest/gtest.h>
#include <set>

using namespace qm;

namespace {

std::string trimmedOutput(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

}

TEST(SHA512Crypt, MatchesOpenSSLAcrossPasswordLengthsAndRounds)
{
    if (!PeerProgram::exists("openssl"))
        GTEST_SKIP() << "openssl is not installed";
    struct Case {
        std::string password;
        std::string salt;
        int64_t rounds;
    };
    const Case cases[] = {
        { "", "saltsalt", 5000 },
        { "a", "abcdefghijklmnop", 5000 },
        { std::string(15, 'p'), "./09AZaz", 5000 },
        { std::string(16, 'q'), "0123456789abcdef", 1000 },
        { std::string(64, 'r'), "x", 5001 },
        { std::string(65, 's') + "\xC3\xA9", "Zz", 5000 },
        { "correct horse battery staple", "rounds", 10000 },
    };
    for (const auto& c : cases) {
        std::string ours = SHA512Crypt::hash(c.password, c.salt, c.rounds);
        std::string saltArgument = c.rounds == 5000 ? c.salt : "rounds=" + std::to_string(c.rounds) + "$" + c.salt;
        // Passwords go through standard input so that they never show in a process list. openssl
        // refuses an empty password, which the system crypt (through Python) hashes.
        auto peer = c.password.empty()
            ? PeerProgram::run({ "python3", "-W", "ignore", "-c",
                "import crypt,sys; print(crypt.crypt('', sys.argv[1]))", "$6$" + saltArgument })
            : PeerProgram::run({ "openssl", "passwd", "-6", "-salt", saltArgument, "-stdin" }, c.password + "\n");
        ASSERT_TRUE(peer);
        EXPECT_EQ(ours, trimmedOutput(peer->output)) << "password length " << c.password.size();
    }
}

TEST(SHA512Crypt, VerifiesWithTheSystemCrypt)
{
    if (!PeerProgram::exists("python3"))
        GTEST_SKIP() << "python3 is not installed";
    std::string salt = SHA512Crypt::makeSalt();
    std::string hash = SHA512Crypt::hash("pässword", salt);
    auto result = PeerProgram::run({ "python3", "-W", "ignore", "-c",
                                       "import crypt,sys; h=sys.stdin.readline().strip(); "
                                       "print(crypt.crypt('pässword', h) == h)" },
        hash + "\n");
    ASSERT_TRUE(result);
    if (result->output.find("ModuleNotFoundError") != std::string::npos)
        GTEST_SKIP() << "python3 has no crypt module";
    EXPECT_EQ(trimmedOutput(result->output), "True") << hash;
}

TEST(SHA512Crypt, TextFormRoundsAndSalt)
{
    std::string plain = SHA512Crypt::hash("pw", "0123456789abcdef");
    EXPECT_EQ(plain.size(), 106u);
    EXPECT_TRUE(plain.starts_with("$6$0123456789abcdef$"));
    EXPECT_TRUE(SHA512Crypt::hash("pw", "s", 5001).starts_with("$6$rounds=5001$s$"));
    EXPECT_TRUE(SHA512Crypt::hash("pw", "s", 999).starts_with("$6$rounds=1000$s$"));
    EXPECT_EQ(SHA512Crypt::hash("pw", "s", 999), SHA512Crypt::hash("pw", "s", 1000));
    EXPECT_EQ(SHA512Crypt::hash("pw", "s", -5), SHA512Crypt::hash("pw", "s", 1000));
    EXPECT_EQ(SHA512Crypt::clampedRounds(int64_t(1) << 40), 999999999);
    EXPECT_EQ(SHA512Crypt::clampedRounds(0), 1000);
    // "$", ":" and newlines are dropped, the rest closes up and is cut to 16 bytes.
    EXPECT_EQ(SHA512Crypt::hash("pw", "ab$c:d\nefghijklmnopqrstuvwxyz"), SHA512Crypt::hash("pw", "abcdefghijklmnop"));
    EXPECT_TRUE(SHA512Crypt::hash("pw", "").starts_with("$6$$"));
    // A cut through a two-byte character shows as U+FFFD in the text.
    EXPECT_TRUE(SHA512Crypt::hash("pw", std::string(15, 'a') + "\xC3\xA9")
                    .starts_with("$6$" + std::string(15, 'a') + "\xEF\xBF\xBD$"));
}

TEST(SHA512Crypt, SaltsAreFreshAndFromTheAlphabet)
{
    std::set<std::string> salts;
    for (int k = 0; k < 50; ++k) {
        std::string salt = SHA512Crypt::makeSalt();
        ASSERT_EQ(salt.size(), 16u);
        EXPECT_EQ(salt.find_first_not_of(SHA512Crypt::alphabet), std::string::npos);
        salts.insert(salt);
    }
    EXPECT_EQ(salts.size(), 50u);
}

TEST(ChecksumList, ReadsTheListsCoreutilsWrites)
{
    TemporaryFolder folder;
    auto file = folder.path() / "debian-12.5.0-amd64-netinst.iso";
    FileIO::writeAtomically(file, "not really an installer\n");
    if (!PeerProgram::exists("sha256sum") || !PeerProgram::exists("sha512sum"))
        GTEST_SKIP() << "coreutils sha256sum/sha512sum are not installed";
    std::string name = file.filename().string();
    std::string sha256 = FileDigest::compute(file, FileDigest::Algorithm::sha256);
    std::string sha512 = FileDigest::compute(file, FileDigest::Algorithm::sha512);
    for (const std::vector<std::string>& flags : { std::vector<std::string> {}, { "-b" }, { "--tag" } }) {
        for (auto [tool, algorithm, digest] : { std::tuple { "sha256sum", FileDigest::Algorithm::sha256, sha256 },
                 std::tuple { "sha512sum", FileDigest::Algorithm::sha512, sha512 } }) {
            std::vector<std::string> argv { tool };
            argv.insert(argv.end(), flags.begin(), flags.end());
            argv.push_back(file.string());
            auto result = PeerProgram::run(argv);
            ASSERT_TRUE(result);
            // Published lists name the bare file; put the list in that shape.
            std::string text = result->output;
            for (size_t at; (at = text.find(folder.path().string() + "/")) != std::string::npos;)
                text.erase(at, folder.path().string().size() + 1);
            std::string signedList = "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" + text
                + "-----BEGIN PGP SIGNATURE-----\nabc\n-----END PGP SIGNATURE-----\n";
            auto expected = ChecksumList::expectedDigest(name, signedList);
            ASSERT_TRUE(expected) << signedList;
            EXPECT_EQ(expected->first, algorithm);
            EXPECT_EQ(expected->second, digest);
        }
    }
}

TEST(ChecksumList, ParseAndLookupRules)
{
    const std::string a(64, 'a'), b(64, 'B'), c(128, 'c');
    auto list = ChecksumList::parse("# comment\n" + a + "  *./one.iso\n" + a + " two.iso\n" + b + " two.iso\n"
            + "SHA256 (Three.iso) = " + a + "\n" + "zz" + a.substr(2) + "  bad.iso\n" + c + "  long.iso\n",
        "sha256");
    EXPECT_EQ(list.entries.size(), 3u);
    EXPECT_EQ(list.entries["one.iso"], a);
    EXPECT_EQ(list.entries["two.iso"], std::string(64, 'b'));
    EXPECT_EQ(ChecksumList::digest("three.ISO", list), a);
    EXPECT_EQ(ChecksumList::digest("missing.iso", list), std::nullopt);
    EXPECT_EQ(ChecksumList::digest("anything", ChecksumList::parse("  " + a + "  \n", "SHA256")), a);
    EXPECT_EQ(ChecksumList::digest("debian.iso", ChecksumList::parse(a + "  ubuntu.iso\n", "SHA256")), std::nullopt);

    // A 64-digit line answers first, even when a 128-digit one follows.
    auto both = ChecksumList::expectedDigest("x.iso", a + "  x.iso\n" + c + "  x.iso\n");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->first, FileDigest::Algorithm::sha256);
    auto only512 = ChecksumList::expectedDigest("x.iso", c + "  x.iso\n" + c + "  y.iso\n");
    ASSERT_TRUE(only512);
    EXPECT_EQ(only512->first, FileDigest::Algorithm::sha512);
    EXPECT_EQ(ChecksumList::expectedDigest("x.iso", "nothing here\n"), std::nullopt);
}
