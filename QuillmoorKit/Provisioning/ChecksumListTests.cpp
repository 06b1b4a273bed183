/*
 * Checks the checksum list in two steps: how text becomes entries, then how a file name finds its
 * digest. Both tests run tables of cases whose names appear when one fails. The parse table
 * compares the whole map, so an extra entry fails a case just as a missing one does.
 */
#include "QuillmoorKit/Provisioning/ChecksumList.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

// upperB and b are the same digest in different letter case, so text with upperB must be read as
// b. long512 has the length of a SHA-512 digest, the others that of SHA-256.
const std::string a(64, 'a'), upperB(64, 'B'), b(64, 'b'), long512(128, 'c');

}

TEST(ChecksumList, SplitsTrimsAndReadsEachForm)
{
    using Entries = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        std::string text;
        Entries entries;
    };
    // An expected empty name stands for a bare digest. In the signed list, the digest inside the
    // signature block ends up there, because only the marker lines are skipped and not what lies
    // between them. The digest after "#" must not appear. The case with a no-break space expects
    // nothing: only a space or tab ends a digest, so the line fits no form.
    Case cases[] = {
        { "CR alone", a + "  one.iso\r" + b + "  two.iso", { { "one.iso", a }, { "two.iso", b } } },
        { "CR LF", a + "  one.iso\r\n\r\n" + b + "  two.iso\r\n", { { "one.iso", a }, { "two.iso", b } } },
        { "NEL", a + "  one.iso\u0085" + b + "  two.iso", { { "one.iso", a }, { "two.iso", b } } },
        { "LINE SEPARATOR", a + "  one.iso\u2028" + b + "  two.iso", { { "one.iso", a }, { "two.iso", b } } },
        { "PARAGRAPH SEPARATOR", a + "  one.iso\u2029" + b + "  two.iso", { { "one.iso", a }, { "two.iso", b } } },
        { "VT and FF", a + "  one.iso\v" + b + "  two.iso\f# end", { { "one.iso", a }, { "two.iso", b } } },
        // Only the whole UTF-8 sequence of NEL breaks a line, not its last byte on its own.
        { "a stray 0x85 byte", a + "  one.iso\x85two.iso", { { "one.iso\x85two.iso", a } } },
        { "no-break and ideographic spaces", "\u00A0\t" + a + "  one.iso\u3000\u00A0\n\u2003" + b + "\u202F",
            { { "one.iso", a }, { "", b } } },
        { "comments, armour and the hash header",
            "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n# " + a + "  x.iso\n" + a
                + "  one.iso\n-----BEGIN PGP SIGNATURE-----\n" + b + "\n-----END PGP SIGNATURE-----\n",
            { { "one.iso", a }, { "", b } } },
        { "tagged, upper-case digest", "SHA256 (ubuntu.iso) = " + upperB, { { "ubuntu.iso", b } } },
        { "tagged keeps ./ and *", "SHA256 (./a.iso) = " + a + "\nSHA256 (*b.iso)=" + b,
            { { "./a.iso", a }, { "*b.iso", b } } },
        { "tagged name from the first ( to the last )", "SHA256 (disk (1).iso) = " + a, { { "disk (1).iso", a } } },
        { "the tag is not looked at", "MD5 (one.iso) = " + a + "\n(two.iso) = " + b,
            { { "one.iso", a }, { "two.iso", b } } },
        // A named-but-empty entry would answer for every file when alone.
        { "tagged with an empty name", "SHA256 () = " + a, {} },
        { "plain name with a tagged look", a + "  notes (copy) = x.iso", { { "notes (copy) = x.iso", a } } },
        { "plain *./ and a name with spaces", a + " *./image.iso\n" + b + "\tmy image.iso",
            { { "image.iso", a }, { "my image.iso", b } } },
        { "trailing white space leaves a bare digest", a + "   \n", { { "", a } } },
        { "later lines win, two bare digests keep the second",
            a + "\n" + upperB + "\n" + a + "  x.iso\n" + b + "  x.iso", { { "", b }, { "x.iso", b } } },
        { "SHA-512 lines in a SHA-256 list", long512 + "  big.iso\nSHA512 (big.iso) = " + long512, {} },
        { "not hexadecimal", std::string(63, 'a') + "g  x.iso\n" + a + "a  y.iso\n<html>", {} },
        { "a separator that is no space or tab", a + "\u00A0x.iso", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChecksumList::parse(c.text, "sha256").entries, c.entries) << c.name;

    // The same two kinds of line read as SHA-512 turn the result round: the entry with 128 digits
    // stays and the one with 64 drops out. The upper-case algorithm name must work too.
    EXPECT_EQ(ChecksumList::parse(long512 + "  big.iso\r" + a + "  small.iso", "SHA512").entries,
        (Entries { { "big.iso", long512 } }));
}

TEST(ChecksumList, LooksNamesUp)
{
    struct Case {
        const char* name;
        std::string list;
        std::string fileName;
        std::optional<std::string> digest;
    };
    // In the first case "Image.iso" sorts before "image.iso" in the map, so a search that only
    // ignored case would wrongly return a. The accented name shows that case is ignored outside
    // ASCII as well. The empty tagged name must leave no entry, or it would answer for
    // "debian.iso" as a bare digest does.
    Case cases[] = {
        { "exact before case-insensitive", a + "  Image.iso\n" + b + "  image.iso", "image.iso", b },
        { "case-insensitive", a + "  image.iso\n" + b + "  other.iso", "Image.ISO", a },
        { "case-insensitive beyond ASCII", a + "  \u00C9T\u00C9.iso\n" + b + "  other.iso", "\u00E9t\u00E9.ISO", a },
        { "a lone bare digest answers for any file", a, "anything.iso", a },
        { "a lone entry for another file does not", a + "  ubuntu.iso", "debian.iso", std::nullopt },
        { "nor does an empty tagged name", "SHA256 () = " + a, "debian.iso", std::nullopt },
        { "two entries, neither for the file", a + "  one.iso\n" + b + "  two.iso", "three.iso", std::nullopt },
        { "empty list", "# nothing\n", "x.iso", std::nullopt },
    };
    // Each list goes through parse first, so a case covers reading and lookup together.
    for (const auto& c : cases)
        EXPECT_EQ(ChecksumList::digest(c.fileName, ChecksumList::parse(c.list, "sha256")), c.digest) << c.name;
}
