#pragma once

#include "Platform/Core/UUID.h"
#include "Platform/Text/LocalizedSort.h"
#include "QuillmoorKit/Configuration/CPUArch.h"
#include "QuillmoorKit/Library/ShelfQuery.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// One entry of the shelf: a VM or a remote machine, identified by its id. The machine is held
// apart: a library's worth of VM entries would each carry room for one.
struct ShelfEntry {
    std::shared_ptr<VMItem> vm;
    std::shared_ptr<const RemoteMachine> remote;

    UUID id() const { return vm ? vm->id() : remote->id; }
    bool operator==(const ShelfEntry& other) const
    {
        return vm == other.vm && (remote == other.remote || (remote && other.remote && *remote == *other.remote));
    }
};

// What the shelf's order reads of one VM, taken on the main queue: values, and the configuration,
// which never changes once made, so that the order can be worked out on any thread.
struct ShelfOrderFacts {
    UUID id;
    SharedVMConfig config;
    bool isActive = false;
    int64_t allocatedBytes = 0;
    // The bundle's name, where there is no configuration.
    std::string name;
};

// What the shelf column shows, first match wins.
struct ShelfContent {
    enum class Kind { emptyShelf, entries, searchEmpty, tagEmpty, filterEmpty };
    Kind kind = Kind::entries;
    // The empty state's title and symbol (tag and filter), or the search text (search).
    std::string title;
    std::string symbol;

    bool operator==(const ShelfContent&) const = default;
};

// What the empty shelf offers.
struct EmptyShelfOffer {
    std::string message;
    bool macOS = false;
    bool windows = true;
    bool operator==(const EmptyShelfOffer&) const = default;
};

namespace ShelfEntries {

    // macOS only where this host's architecture runs it; Windows unless no engine can run it.
    EmptyShelfOffer emptyShelfOffer(CPUArch hostArch, bool windowsUnavailable);

    // The row the query sorts for a VM; an unreadable configuration is a stopped Linux VM that
    // never ran, named after its bundle.
    ShelfItem shelfItem(const VMItem& item);
    ShelfItem shelfItem(const RemoteMachine& machine);
    // The entries that the filter, the tag (ignoring case), the search and the sort select. Of
    // two VMs with one id, the first is shown.
    std::vector<ShelfEntry> entries(const std::vector<std::shared_ptr<VMItem>>& items,
        const std::vector<RemoteMachine>& machines, ShelfFilter filter, const std::optional<std::string>& tag,
        std::string_view search, ShelfSort sort);
    ShelfOrderFacts orderFacts(const VMItem& item);
    // What `entries` selects, in its order, as indices: below `vms.size()` a VM, from there on a
    // machine. `keys`, where given, keeps the names' sort keys for the next order of one thread.
    std::vector<size_t> order(const std::vector<ShelfOrderFacts>& vms, const std::vector<RemoteMachine>& machines,
        ShelfFilter filter, const std::optional<std::string>& tag, std::string_view search, ShelfSort sort,
        Text::LocalizedSortKeys* keys = nullptr);
    // Whether the filter, the tag and the search select the VM (its id aside).
    bool selects(
        const VMItem& item, ShelfFilter filter, const std::optional<std::string>& tag, std::string_view search);
    ShelfContent content(size_t vmCount, size_t machineCount, size_t entryCount, ShelfFilter filter,
        const std::optional<std::string>& tag, std::string_view search);

    // Columns of the grid for its width: tiles of at least `minimumWidth` with `spacing` between
    // and around them; at least 1.
    int gridColumns(double width, double minimumWidth = 220, double spacing = 16);
    // The entry an arrow key selects: the first when none is, else the index moved by `offset`
    // and clamped to the list. None for an empty list.
    std::optional<size_t> moveSelection(size_t count, std::optional<size_t> selected, long offset);

    // The bundles of other applications a drop imports, in order (by extension).
    std::vector<std::filesystem::path> importableDrops(const std::vector<std::filesystem::path>& urls);
}

}
