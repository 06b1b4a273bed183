#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Library/ShelfQuery.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace std::chrono_literals;

namespace {

ShelfItem vm(const std::string& name, GuestOS guest, std::string id = "00000000-0000-4000-8000-000000000001",
    int64_t bytes = 0, std::optional<Date> lastRun = std::nullopt, Date created = Date {} + 100s, bool active = false)
{
    auto spec = VMSpec::defaults(guest, CPUArch::arm64);
    spec.name = name;
    VMConfig config(UUID::parse(id).value(), spec, std::nullopt);
    config.createdAt = created;
    config.lastRunAt = lastRun;
    return ShelfItem::forVM(config, active, bytes);
}

std::vector<std::string> names(const std::vector<ShelfItem>& items)
{
    std::vector<std::string> result;
    for (const auto& item : items)
        result.push_back(item.name);
    return result;
}

using Names = std::vector<std::string>;

}

TEST(ShelfItem, SearchText)
{
    auto spec = VMSpec::defaults(GuestOS::linux, CPUArch::arm64);
    spec.name = "Dev";
    VMConfig config(UUID::random(), spec, std::nullopt);
    config.notes = "builds";
    config.tags = { "work", "fast" };
    EXPECT_EQ(ShelfItem::forVM(config, true, 5).searchText, "Dev Linux  builds work fast");
    auto remote = ShelfItem::forRemote(UUID::random(), "Box", Date {}, std::nullopt, "Box host remote");
    EXPECT_TRUE(remote.isRemote);
    EXPECT_EQ(remote.guest, GuestOS::linux);
    EXPECT_EQ(remote.allocatedBytes, 0);
}

TEST(ShelfQuery, FiltersAndSearch)
{
    auto linux = vm("Caf\u00E9 Server", GuestOS::linux, "00000000-0000-4000-8000-000000000001", 0, {}, Date {}, true);
    linux.searchText += " 24.04";
    auto mac = vm("Desk", GuestOS::macOS, "00000000-0000-4000-8000-000000000002");
    auto other = vm("Odd", GuestOS::other, "00000000-0000-4000-8000-000000000003", 0, {}, Date {}, true);
    auto remote = ShelfItem::forRemote(UUID::random(), "Box", Date {}, std::nullopt, "Box linux remote");
    std::vector<ShelfItem> items { linux, mac, other, remote };

    struct Case {
        ShelfFilter filter;
        std::string search;
        Names expected;
    };
    const std::vector<Case> cases {
        { ShelfFilter::all, " \n\t", { "Box", "Caf\u00E9 Server", "Desk", "Odd" } },
        { ShelfFilter::running, "", { "Caf\u00E9 Server", "Odd" } },
        { ShelfFilter::linux, "", { "Caf\u00E9 Server" } },
        { ShelfFilter::macOS, "", { "Desk" } },
        { ShelfFilter::windows, "", {} },
        { ShelfFilter::remote, "", { "Box" } },
        { ShelfFilter::all, "CAFE", { "Caf\u00E9 Server" } },
        { ShelfFilter::all, "erve 24.04", { "Caf\u00E9 Server" } },
        { ShelfFilter::all, "erve 22.04", {} },
        { ShelfFilter::all, "LINUX", { "Box", "Caf\u00E9 Server" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(ShelfQuery::apply(items, c.filter, c.search, ShelfSort::name)), c.expected)
            << toString(c.filter) << " / " << c.search;
}

TEST(ShelfQuery, Sorts)
{
    auto a = vm("vm 10", GuestOS::linux, "00000000-0000-4000-8000-00000000000A", 100, Date {} + 50s);
    auto b = vm("VM 2", GuestOS::linux, "00000000-0000-4000-8000-00000000000B", 300, std::nullopt, Date {} + 60s);
    auto c = vm("Same", GuestOS::linux, "00000000-0000-4000-8000-00000000000D", 100, Date {} + 60s);
    auto d = vm("Same", GuestOS::linux, "00000000-0000-4000-8000-00000000000C", 0, Date {} + 60s);
    auto remote = ShelfItem::forRemote(UUID::random(), "Alpha", Date {}, std::nullopt, "Alpha");
    std::vector<ShelfItem> items { a, b, c, d, remote };

    EXPECT_EQ(names(ShelfQuery::apply(items, ShelfFilter::all, "", ShelfSort::name)),
        (Names { "Alpha", "Same", "Same", "VM 2", "vm 10" }));
    EXPECT_EQ(ShelfQuery::apply(items, ShelfFilter::all, "", ShelfSort::name)[1].id, d.id);
    // A VM that never ran is placed by its creation date; equal keys by name.
    EXPECT_EQ(names(ShelfQuery::apply(items, ShelfFilter::all, "", ShelfSort::lastUsed)),
        (Names { "Same", "Same", "VM 2", "vm 10", "Alpha" }));
    EXPECT_EQ(names(ShelfQuery::apply(items, ShelfFilter::all, "", ShelfSort::size)),
        (Names { "VM 2", "Same", "vm 10", "Alpha", "Same" }));

    EXPECT_EQ(shelfFilterFromString("macOS"), ShelfFilter::macOS);
    EXPECT_EQ(shelfFilterFromString("macos"), std::nullopt);
    EXPECT_EQ(shelfSortFromString("lastUsed"), ShelfSort::lastUsed);
    EXPECT_EQ(shelfSortFromString("LastUsed"), std::nullopt);
    EXPECT_EQ(title(ShelfSort::lastUsed), "Last Used");
    EXPECT_EQ(systemImage(ShelfFilter::all), "square.grid.2x2");
    for (auto filter : allShelfFilters)
        EXPECT_EQ(shelfFilterFromString(toString(filter)), filter);
}
