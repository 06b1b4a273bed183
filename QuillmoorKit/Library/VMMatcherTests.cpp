/*
 * Runs the matcher over a table of queries and compares whole outcomes, then checks the sentence
 * made for each kind of outcome. Small builders make identifiers and outcomes from plain numbers
 * and strings. Since the comparison covers every field, a row also fixes how the query is echoed,
 * the order of the names and the identifiers beside them.
 */
#include "QuillmoorKit/Library/VMMatcher.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

// Sets only the last byte, so id(2) reads 00000000-0000-0000-0000-000000000002, the text that the
// rows and sentences below spell out. This relies on a new UUID having zeros in its other bytes.
UUID id(int n)
{
    UUID value;
    value.bytes[15] = uint8_t(n);
    return value;
}

VMMatch found(int n)
{
    return VMMatch { VMMatch::Found { id(n) } };
}
VMMatch notFound(std::string query)
{
    return VMMatch { VMMatch::NotFound { std::move(query) } };
}
// `shared` is left out when no two names are alike, because the matcher returns an empty list
// then, not a list of empty entries.
VMMatch ambiguous(std::string query, std::vector<std::string> names, std::vector<std::optional<UUID>> shared = {})
{
    return VMMatch { VMMatch::Ambiguous { std::move(query), std::move(names), std::move(shared) } };
}

}

TEST(VMMatcher, Rules)
{
    std::vector<VMReference> ubuntus { { id(1), "Ubuntu", "Ubuntu" }, { id(2), "Ubuntu 24", "Ubuntu 24" } };
    // The two names differ only in case, so "DEV" matches both. "D" sorts before "d" in code-point
    // order, which is why the expected identifiers come as 2, then 1.
    std::vector<VMReference> devs { { id(1), "dev", "a" }, { id(2), "Dev", "b" } };
    std::vector<VMReference> cafes { { id(1), "Café", "c" }, { id(2), "Other", "o" } };
    std::vector<VMReference> cafeServer { { id(1), "Café Server", "c" }, { id(2), "Other", "o" } };
    // Two VMs share a folder name and no VM name begins with it, so "shared" ends as not found,
    // while the one "Gamma Folder" is enough to find its VM.
    std::vector<VMReference> folders { { id(1), "Alpha", "shared" }, { id(2), "Beta", "shared" },
        { id(3), "Gamma", "Gamma Folder" } };
    // The name parses as an identifier but the VM's own identifier is 1, so the query has to get
    // past the identifier step and match the name.
    std::vector<VMReference> uuidNamed { { id(1), "00000000-0000-0000-0000-0000000000AA", "x" } };
    std::vector<VMReference> none;
    std::vector<VMReference> twoUbuntus { { id(1), "Ubuntu 24", "a" }, { id(2), "Ubuntu 22", "b" } };
    // VM 3 stands before VM 2 here, so the expected order 2, 3 comes from the sorting and not from
    // the list. Its folder name is the one text besides its identifier that singles it out.
    std::vector<VMReference> twins { { id(3), "Debian 13", "Debian 13 2" }, { id(1), "Debian 12", "Debian 12" },
        { id(2), "Debian 13", "Debian 13" } };

    // Rows point at the lists above without copying them, so those must outlive the table.
    struct Row {
        const char* query;
        const std::vector<VMReference>* candidates;
        VMMatch expected;
    };
    const Row rows[] = {
        { "  ubuntu\n", &ubuntus, found(1) },
        { "ubu", &ubuntus, ambiguous("ubu", { "Ubuntu", "Ubuntu 24" }) },
        { "   ", &ubuntus, notFound("   ") },
        { "", &ubuntus, notFound("") },
        { "DEV", &devs, ambiguous("DEV", { "Dev", "dev" }, { id(2), id(1) }) },
        { "cafe", &cafes, found(1) },
        { "cafe", &cafeServer, found(1) },
        { "00000000-0000-0000-0000-000000000002", &devs, found(2) },
        { "00000000-0000-0000-0000-0000000000aa", &uuidNamed, found(1) },
        { "shared", &folders, notFound("shared") },
        { "gamma folder", &folders, found(3) },
        { "web", &none, notFound("web") },
        { " ub ", &twoUbuntus, ambiguous("ub", { "Ubuntu 22", "Ubuntu 24" }) },
        { "Ubuntu 2", &twoUbuntus, ambiguous("Ubuntu 2", { "Ubuntu 22", "Ubuntu 24" }) },
        { "buntu", &ubuntus, notFound("buntu") },
        // Names no typing tells apart carry their identifiers, which always find one VM.
        { "debian", &twins, ambiguous("debian", { "Debian 12", "Debian 13", "Debian 13" }, { {}, id(2), id(3) }) },
        { "debian 13", &twins, ambiguous("debian 13", { "Debian 13", "Debian 13" }, { id(2), id(3) }) },
        { "debian 13 2", &twins, found(3) },
        { "00000000-0000-0000-0000-000000000003", &twins, found(3) },
    };
    // The query is printed because a failure would otherwise not tell which row it came from.
    for (const Row& row : rows)
        EXPECT_EQ(VMMatcher::match(row.query, *row.candidates), row.expected) << "query " << row.query;
}

TEST(VMMatcher, FailureTexts)
{
    EXPECT_EQ(VMMatcher::failureText(found(1)), std::nullopt);
    // A blank query is quoted with its spaces, since the matcher hands it back untrimmed.
    EXPECT_EQ(VMMatcher::failureText(notFound("  ")), "No VM is called “  ”. Run “quillmoor list” to see them.");
    // The sentence depends on how many names carry an identifier: here none, then all, then two of
    // three.
    EXPECT_EQ(VMMatcher::failureText(ambiguous("ub", { "Ubuntu 22", "Ubuntu 24" })),
        "“ub” matches Ubuntu 22, Ubuntu 24. Type more of the name.");
    EXPECT_EQ(VMMatcher::failureText(ambiguous("debian", { "Debian 13", "Debian 13" }, { id(2), id(3) })),
        "“debian” matches Debian 13 (00000000-0000-0000-0000-000000000002), Debian 13 "
        "(00000000-0000-0000-0000-000000000003). They have the same name, so use the identifier of the one you "
        "mean.");
    EXPECT_EQ(VMMatcher::failureText(ambiguous("deb", { "Debian 12", "Debian 13", "Debian 13" }, { {}, id(2), id(3) })),
        "“deb” matches Debian 12, Debian 13 (00000000-0000-0000-0000-000000000002), Debian 13 "
        "(00000000-0000-0000-0000-000000000003). Type more of the name, or use the identifier of one that shares "
        "its name.");
}
