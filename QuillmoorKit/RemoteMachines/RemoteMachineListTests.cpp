#include "Platform/Text/Text.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachineList.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {
RemoteMachine listedMachine(std::string name, std::optional<std::string> alias = {})
{
    RemoteMachine value;
    value.name = std::move(name);
    value.sshAlias = std::move(alias);
    return value;
}
}

TEST(RemoteMachineList, FindsByIdNameThenAlias)
{
    RemoteMachine web = listedMachine("Web"), prod = listedMachine("Production API", "prod"),
                  cafe = listedMachine("Café"), twinA = listedMachine("db", "db-a"),
                  twinB = listedMachine("DB", "db-b"), named = listedMachine("x");
    named.name = web.id.text();
    std::vector<RemoteMachine> machines { web, prod, cafe, twinA, twinB, named };

    struct Case {
        std::string text;
        std::optional<UUID> found;
    };
    const std::vector<Case> cases {
        { "  web\n", web.id },
        { "PROD", prod.id },
        { "production api", prod.id },
        { "cafe", cafe.id },
        // Two names differ only in case; an alias still tells them apart.
        { "db", std::nullopt },
        { "DB-B", twinB.id },
        // An id wins over a name that happens to be the same text.
        { web.id.text(), web.id },
        { Text::lowercased(prod.id.text()), prod.id },
        { "Prod", prod.id },
        { "Produc", std::nullopt },
        { "   ", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case& test : cases) {
        auto found = RemoteMachineList::find(test.text, machines);
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, test.found) << test.text;
    }
}

// Matching takes the VM rules: a unique prefix is enough, ambiguity gives nothing.
TEST(RemoteMachineList, MatchesByTheVMNameRules)
{
    RemoteMachine web1 = listedMachine("web-1"), web2 = listedMachine("web-2"),
                  db = listedMachine("Postgres", "database");
    std::vector<RemoteMachine> machines { web1, web2, db };
    struct Case {
        std::string text;
        std::optional<UUID> found;
    };
    const std::vector<Case> cases {
        { "WEB-2", web2.id },
        { "web", std::nullopt },
        { "post", db.id },
        { "database", db.id },
        { db.id.text(), db.id },
        { "mail", std::nullopt },
    };
    for (const Case& test : cases) {
        auto found = RemoteMachineList::match(test.text, machines);
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, test.found) << test.text;
    }
}

TEST(RemoteMachineList, MakesUniqueNames)
{
    struct Case {
        std::string base;
        std::vector<std::string> inUse;
        std::string name;
    };
    const std::vector<Case> cases {
        { " web ", {}, "web" },
        { "db", { "DB", "db 2" }, "db 3" },
        { "db", { "db 2" }, "db" },
        { "Café", { "CAFÉ" }, "Café 2" },
        { "", { "" }, " 2" },
    };
    for (const Case& test : cases)
        EXPECT_EQ(RemoteMachineList::uniqueName(test.base, test.inUse), test.name) << test.base;
}

TEST(RemoteMachineList, ImportsHostsOnce)
{
    std::vector<RemoteMachine> machines { listedMachine("db", "Prod"), listedMachine("web") };
    auto host = [](std::string alias) {
        SSHConfigHost value;
        value.alias = std::move(alias);
        return value;
    };
    Date created = *ISO8601::parse("2025-01-31T09:15:00Z");
    auto added = RemoteMachineList::imported({ host("prod"), host("web"), host("db"), host("web") }, machines, created);
    std::vector<std::pair<std::string, std::string>> seen;
    for (const RemoteMachine& machine : added) {
        seen.emplace_back(machine.name, machine.sshAlias.value_or(""));
        EXPECT_EQ(machine.createdAt, created);
    }
    EXPECT_EQ(seen,
        (std::vector<std::pair<std::string, std::string>> {
            { "web 2", "web" }, { "db 2", "db" }, { "web 3", "web" } }));
    EXPECT_TRUE(RemoteMachineList::imported({}, machines, created).empty());
}

TEST(RemoteMachineList, CountsMachineTagsWithTheLibrarys)
{
    RemoteMachine a = listedMachine("a"), b = listedMachine("b");
    a.tags = { "Prod", "prod", " web " };
    b.tags = { "WEB", "db 10", "db 9" };
    std::vector<TagSummary> library { { "web", TagColor::blue, 2 }, { "Home", {}, 1 }, { "WEB", TagColor::red, 5 } };
    auto summaries = RemoteMachineList::tagSummaries(library, { a, b });
    EXPECT_EQ(summaries,
        (std::vector<TagSummary> { { "db 9", {}, 1 }, { "db 10", {}, 1 }, { "Home", {}, 1 }, { "Prod", {}, 1 },
            { "web", TagColor::blue, 4 } }));
}
