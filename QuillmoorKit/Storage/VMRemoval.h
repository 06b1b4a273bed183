#pragma once

#include "Platform/Core/Error.h"
#include "QuillmoorKit/Control/VMRemovalMode.h"
#include "QuillmoorKit/Storage/VMRemovalPlan.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// What one removal did.
struct VMRemovalResult {
    VMRemovalMode mode = VMRemovalMode::permanent;
    // Where the package now lies in the Trash, when the Trash said.
    std::optional<std::filesystem::path> trashedURL;
    // Freed at once: the package when deleted for good, leftovers removed in full, installers.
    int64_t freedNowBytes = 0;
    // Freed when the Trash is emptied.
    int64_t inTrashBytes = 0;
    bool mayShareBlocks = false;
    // The package's path before the removal, then the installer images removed.
    std::vector<std::string> removedPaths;
    // File names of leftovers and installers that couldn't be removed.
    std::vector<std::string> failures;
    bool operator==(const VMRemovalResult&) const = default;

    // One line for the command line, naming the VM.
    std::string headline(const std::string& name) const;
    // The deletion notice's line, naming the VM where given: a VM deleted through the tool or after
    // its export is gone from the shelf before its notice shows.
    std::string summary(const std::optional<std::string>& name = std::nullopt) const;
};

// The two refusals of a removal; nothing was touched.
class VMRemovalError : public Error {
public:
    enum class Kind { notABundle, inUse };

    static VMRemovalError notABundle(const std::string& fileName);
    static VMRemovalError inUse(const std::string& message);
    Kind kind() const { return m_kind; }
    bool operator==(const VMRemovalError& other) const { return m_kind == other.m_kind && text() == other.text(); }

private:
    VMRemovalError(Kind kind, std::string text)
        : Error(std::move(text))
        , m_kind(kind)
    {
    }
    Kind m_kind;
};

namespace VMRemoval {

    // Moves an item to the user's Trash and gives where it went (or none); throws when it can't.
    using MoveToTrash = std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;
    // Deletes a file or a folder with everything in it; throws when it can't.
    using RemoveItem = std::function<void(const std::filesystem::path&)>;

    // Carries out a plan. Before the package is gone it throws: VMRemovalError for the refusals,
    // or the file operation's own error with the package still in place (or, when a permanent
    // delete failed half-way, left under its hidden staging name for the launch sweep). After
    // that nothing is thrown; what couldn't be removed is listed in the result. `others` is asked
    // again for the VMs that use files inside the package, or installers, at the last moment.
    // Blocks: call it away from the main queue.
    VMRemovalResult perform(const VMRemovalPlan& plan, VMRemovalMode mode, bool deleteInstallers,
        const MoveToTrash& moveToTrash, const RemoveItem& removeItem,
        const std::optional<std::vector<VMNeighbor>>& others = std::nullopt);

}

}
