#pragma once

#include "QuillmoorKit/AppModel/Prompter.h"
#include "QuillmoorKit/Control/VMRemovalMode.h"
#include "QuillmoorKit/Storage/VMRemovalPlan.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

// The answer that drives a removal.
struct DeleteChoice {
    VMRemovalMode mode = VMRemovalMode::permanent;
    // Also delete the plan's installer candidates.
    bool deleteInstallers = false;
    bool operator==(const DeleteChoice&) const = default;
};

// The one question asked before a VM is deleted: for good or to the Trash, and whether to keep
// the downloaded installers only it used. Its texts follow the options; the application draws it.
class DeletePrompt {
public:
    struct OptionRow {
        enum class Option { keepInstaller, moveToTrash };
        Option option;
        std::string title;
        // Shown below the title, small and secondary.
        std::string caption;
        bool operator==(const OptionRow&) const = default;
    };

    explicit DeletePrompt(VMRemovalPlan plan);
    const VMRemovalPlan& plan() const { return m_plan; }

    // Shown instead of the question while other VMs use files inside this one.
    std::optional<Alert> dependentsNotice() const;
    // Cancel first (Return and Escape press it), then the destructive button, whose title and
    // look follow `moveToTrash`; title and message follow `keepInstaller`.
    Alert alert(const DeleteOptions& options) const;
    std::vector<OptionRow> optionRows() const;
    static constexpr size_t destructiveButton = 1;
    DeleteChoice choice(const DeleteOptions& options) const;

    std::string title(bool keepInstaller) const;
    std::string message(bool keepInstaller) const;
    std::string installerTitle() const;
    std::string installerCaption() const;

    // Asks through the prompter; none when cancelled or others depend on the VM.
    static std::optional<DeleteChoice> run(Prompter& prompter, const VMRemovalPlan& plan);

private:
    VMRemovalPlan m_plan;
};

}
