#include "Platform/Text/Text.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachineList.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {
RemoteMachine machine(std::string name, std::optional<std::string> alias = {})
{
    RemoteMachine value;
    value.name = std::move(name);
    value.sshAlias = std::move(alias);
    return value;
}
}

TEST(RemoteMachineList, FindsByIdNameThenAlias)
{
    RemoteMachine web = machine("Web"), prod = machine("Production API", "prod"), cafe = machine("Café"),
                  twinA = machine("db", "db-a"), twinB = machine("DB", "db-b"), named = machine("x");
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
