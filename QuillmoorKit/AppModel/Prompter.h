#pragma once

#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Rules/VMProblem.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm {

// A question or notice for a person: the standard alert of the desktop.
struct Alert {
    enum class Style { informational, warning, critical };
    struct Button {
        std::string title;
        // Drawn as a destructive action.
        bool destructive = false;
        bool operator==(const Button&) const = default;
    };
    struct Checkbox {
        std::string title;
        bool checked = false;
        bool operator==(const Checkbox&) const = default;
    };

    Style style = Style::informational;
    // The bold first line.
    std::string messageText;
    std::string informativeText;
    // In order, left to right as the platform lays them out; the first is the primary button.
    std::vector<Button> buttons;
    // The button Return presses: the first when unset, unless that one is destructive, which gives
    // way to the button Escape presses. Return presses a destructive button only when named here.
    std::optional<size_t> returnButton;
    // The button Escape and Ctrl+. press; none means the button titled "Cancel", if any. Never a
    // destructive one.
    std::optional<size_t> cancelButton;
    // A check box below the text.
    std::optional<Checkbox> checkbox;
    // A wrapping, selectable detail text below the informative text, in the small secondary style.
    std::optional<std::string> detail;
    // A command to copy, below the texts on a line of its own: monospaced, selectable, and scrolled
    // sideways rather than wrapped.
    std::optional<std::string> command;

    bool operator==(const Alert&) const = default;
};

// What the person chose: the index of the button, and the final state of the check box (its
// initial state when the alert has none).
struct AlertResponse {
    size_t button = 0;
    bool checkboxChecked = false;
    // False for an alert closed before anyone answered it (in code, or with its window as the
    // application went), where the prompter can tell.
    bool answered = true;
    bool operator==(const AlertResponse&) const = default;
};

// Choosing existing files or folders.
struct OpenPanelRequest {
    std::string title;
    // The label of the button that accepts ("Open", "Import", "Move Here").
    std::string prompt;
    bool canChooseFiles = true;
    bool canChooseFolders = false;
    bool allowsMultipleSelection = false;
    // Folders with these extensions (lower case, no dot) are chosen as items, not entered.
    std::vector<std::string> packageExtensions;
    // Only entries it accepts can be chosen; unset accepts everything.
    std::function<bool(const std::filesystem::path&)> accepts;
    std::optional<std::filesystem::path> directory;
    // A line above the list that says what the choice is for.
    std::optional<std::string> message;
    // The dialog's name filter: what the files are called and their extensions (lower case, no
    // dot); no extensions shows every file.
    std::string typeName;
    std::vector<std::string> fileExtensions;
};

// Choosing where to write a new file.
struct SavePanelRequest {
    std::string title;
    std::string prompt;
    // The proposed file name, without extension.
    std::string name;
    // Lower case, no dot; the chosen name always ends in it.
    std::string requiredExtension;
    // What files with that extension are called, for the panel's list of types.
    std::string typeName;
    std::optional<std::string> message;
    std::optional<Alert::Checkbox> checkbox;
    std::optional<std::filesystem::path> directory;
};
struct SavePanelResponse {
    std::filesystem::path url;
    bool checkboxChecked = false;
};

// The two choices of the delete prompt, both off when it opens.
struct DeleteOptions {
    bool moveToTrash = false;
    // Keep the downloaded installers that only this VM used.
    bool keepInstaller = false;
    bool operator==(const DeleteOptions&) const = default;
};

class DeletePrompt;

// Lets whoever asked close a question that is still open, when what it asks about has ended: it
// closes as if its cancel button had been pressed. Main queue only.
class PromptCloser {
public:
    void close()
    {
        m_closed = true;
        if (auto hook = std::exchange(m_hook, nullptr))
            hook();
    }
    bool isClosed() const { return m_closed; }
    // The prompter's side: how to close the question while it is open; cleared once answered.
    void setHook(std::function<void()> hook) { m_hook = std::move(hook); }

private:
    std::function<void()> m_hook;
    bool m_closed = false;
};

// Everything the library model asks of a person. Main queue only. Modal calls return after the
// answer; while they wait, the application's event loop keeps running queued main-queue work, so
// callers must not assume the world stood still while the question was open.
class Prompter {
public:
    virtual ~Prompter() = default;

    // An application-modal alert.
    virtual AlertResponse runModal(const Alert& alert) = 0;
    // A sheet on the VM's window, or on the key window when no VM is given, when that window is
    // visible and has no sheet yet; otherwise an application-modal alert. Returns at once; the
    // completion gets the answer.
    virtual void runSheet(
        const Alert& alert, const std::optional<UUID>& vm, std::function<void(AlertResponse)> completion)
        = 0;
    // As `runSheet`; `closer` closes it while it is open, and one closed already opens nothing.
    // Unless overridden: `runSheet`, which nothing closes.
    virtual void runClosableSheet(const Alert& alert, const std::optional<UUID>& vm,
        std::function<void(AlertResponse)> completion, std::shared_ptr<PromptCloser> closer)
    {
        if (!closer || !closer->isClosed())
            runSheet(alert, vm, std::move(completion));
    }
    // As `runModal`; `closer` closes it while it is open, and one closed already opens nothing:
    // either way it is answered with the button Escape presses. Unless overridden: `runModal`,
    // which nothing closes.
    virtual AlertResponse runClosableModal(const Alert& alert, std::shared_ptr<PromptCloser> closer)
    {
        if (closer && closer->isClosed())
            return { alert.cancelButton.value_or(alert.buttons.empty() ? 0 : alert.buttons.size() - 1),
                alert.checkbox && alert.checkbox->checked };
        return runModal(alert);
    }
    // Shows a problem with "OK" plus the button of its recovery, placed as `runSheet` places a
    // sheet. Returns at once; the application carries out a chosen recovery.
    virtual void presentProblem(const VMProblem& problem, const std::optional<UUID>& vm) = 0;
    // The same for a problem about the library: on its window, never on a VM's in front. Unless
    // overridden, as a problem about no VM.
    virtual void presentLibraryProblem(const VMProblem& problem) { presentProblem(problem, std::nullopt); }
    // How many problems `presentProblem` has shown so far, and whether one shown after the first
    // `shown` of them still waits for its answer: a quit holds for those. Unless overridden, none
    // is counted.
    virtual uint64_t problemsShown() const { return 0; }
    virtual bool awaitsAnswerAfter(uint64_t shown) const
    {
        (void)shown;
        return false;
    }

    // Empty when the person cancelled.
    virtual std::vector<std::filesystem::path> runOpenPanel(const OpenPanelRequest& request) = 0;
    // None when the person cancelled.
    virtual std::optional<SavePanelResponse> runSavePanel(const SavePanelRequest& request) = 0;

    // The delete prompt: `prompt.alert(options)` with a check box per option row below the text,
    // drawn again from the prompt whenever an option changes. Gives the options as they stood when
    // the destructive button was pressed, or none. Unless overridden: a modal alert with the
    // Trash option as its one check box.
    virtual std::optional<DeleteOptions> runDeletePrompt(const DeletePrompt& prompt);
};

}
