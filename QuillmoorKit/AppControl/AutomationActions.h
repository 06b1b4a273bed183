#pragma once

#include "QuillmoorKit/AppControl/ControlDispatcher.h"

#include <array>
#include <string_view>

namespace qm {

// A VM as the desktop's automation sees it: a snapshot of its summary when the query ran.
struct VMEntity {
    UUID id;
    std::string name;
    // "Linux 24.04", "macOS", "Windows", "Other".
    std::string system;
    std::string state;

    static VMEntity make(const VMSummary& summary);
    bool operator==(const VMEntity&) const = default;
};

// A failed action; its text is what the caller shows.
class QuillmoorIntentError : public Error {
public:
    using Error::Error;
    const std::string& message() const noexcept { return text(); }
};

// The person declined a confirmation; nothing was sent.
class AutomationCancelled : public Error {
public:
    AutomationCancelled()
        : Error("The action was canceled.")
    {
    }
};

enum class DeleteVMMode { permanently, moveToTrash };
std::string_view toString(DeleteVMMode mode);
template <> std::optional<DeleteVMMode> fromString<DeleteVMMode>(std::string_view text);

// The automation actions and the VM entity queries, each run through the dispatcher exactly as
// the command-line tool's request would run. Main queue only.
class AutomationActions {
public:
    static constexpr std::array<std::string_view, 8> runningStates { "running", "paused", "starting", "resuming",
        "pausing", "stopping", "suspending", "restoring" };

    explicit AutomationActions(ControlDispatcher& dispatcher);

    // The entity queries: by identifier (in library order, each once), by words of the name
    // (every word, ignoring case and accents), and all.
    std::vector<VMEntity> entities(const std::vector<UUID>& ids) const;
    std::vector<VMEntity> entitiesMatching(const std::string& text) const;
    std::vector<VMEntity> suggestedEntities() const;

    std::vector<VMEntity> runningVMs() const;
    // Each gives the reply's sentence (or its fallback) or throws QuillmoorIntentError.
    Task<std::string> start(std::string vm, bool showsWindow);
    Task<std::string> shutDown(std::string vm, bool force);
    Task<std::string> suspend(std::string vm);
    Task<std::string> takeSnapshot(std::string vm, std::optional<std::string> name);
    // Finds the VM, then asks how (when no mode is given) and whether; AutomationCancelled when
    // declined.
    Task<std::string> deleteVM(std::string vm, std::optional<DeleteVMMode> mode, bool keepInstaller);
    Task<std::string> ipAddress(std::string vm);

private:
    Task<ControlResponse> runControlRequest(ControlRequest request);
    Task<std::string> sentence(ControlRequest request, std::string fallback);
    ControlDispatcher& m_dispatcher;
};

}
