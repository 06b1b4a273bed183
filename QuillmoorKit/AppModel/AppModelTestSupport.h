#pragma once

#include "QuillmoorKit/AppModel/Prompter.h"
#include "QuillmoorKit/AppModel/VMWindowManager.h"

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qm::testing {

// Answers alerts from a table keyed by their bold line and records everything asked. An alert
// the table doesn't know is answered with its last button (by convention "Cancel") and listed in
// `unexpected`, so a test sees questions it didn't plan for.
struct ScriptedPrompter : Prompter {
    struct Asked {
        Alert alert;
        // Sheets name the VM whose window they went to; modal alerts have none.
        bool sheet = false;
        std::optional<UUID> vm;
    };
    struct Presented {
        VMProblem problem;
        std::optional<UUID> vm;
        bool onTheLibrary = false;
    };

    // Answers in order for one bold line; the last one repeats.
    std::map<std::string, std::deque<AlertResponse>> answers;
    std::vector<Asked> asked;
    std::vector<Presented> problems;
    std::vector<std::string> unexpected;
    std::vector<OpenPanelRequest> openPanels;
    std::vector<SavePanelRequest> savePanels;
    std::vector<std::filesystem::path> openPanelAnswer;
    std::optional<SavePanelResponse> savePanelAnswer;
    // Runs while a modal alert is open, as the event loop would run queued work.
    std::function<void(const Alert&)> whileOpen;
    // Answers the delete prompt when set; otherwise it is the plain alert, answered from the table.
    std::function<std::optional<DeleteOptions>(const DeletePrompt&)> deletePrompt;

    void answer(const std::string& messageText, size_t button, bool checkbox = false)
    {
        answers[messageText].push_back({ button, checkbox });
    }

    AlertResponse respond(const Alert& alert)
    {
        auto found = answers.find(alert.messageText);
        if (found == answers.end() || found->second.empty()) {
            unexpected.push_back(alert.messageText);
            return { alert.buttons.empty() ? 0 : alert.buttons.size() - 1,
                alert.checkbox ? alert.checkbox->checked : false };
        }
        auto response = found->second.front();
        if (found->second.size() > 1)
            found->second.pop_front();
        return response;
    }

    AlertResponse runModal(const Alert& alert) override
    {
        asked.push_back({ alert, false, std::nullopt });
        if (whileOpen)
            whileOpen(alert);
        return respond(alert);
    }
    void runSheet(
        const Alert& alert, const std::optional<UUID>& vm, std::function<void(AlertResponse)> completion) override
    {
        asked.push_back({ alert, true, vm });
        completion(respond(alert));
    }
    // With `holdClosableSheets`, a sheet its asker may close stays open in `held` until the test
    // answers it with `answerHeld` or the asker closes it (answered with its cancel button). With
    // `keepsClosedSheets` too, one its asker closes stays open all the same, as a sheet that failed
    // to close would, until the test answers it.
    struct Held {
        Alert alert;
        std::function<void(AlertResponse)> completion;
        std::shared_ptr<PromptCloser> closer;
    };
    bool holdClosableSheets = false;
    bool keepsClosedSheets = false;
    std::vector<std::shared_ptr<Held>> held;
    void runClosableSheet(const Alert& alert, const std::optional<UUID>& vm,
        std::function<void(AlertResponse)> completion, std::shared_ptr<PromptCloser> closer) override
    {
        if (closer && closer->isClosed())
            return;
        if (!holdClosableSheets || !closer)
            return runSheet(alert, vm, std::move(completion));
        asked.push_back({ alert, true, vm });
        auto open = std::make_shared<Held>(Held { alert, std::move(completion), closer });
        held.push_back(open);
        std::weak_ptr<Held> weak = open;
        closer->setHook([this, weak] {
            if (keepsClosedSheets)
                return;
            if (auto sheet = weak.lock())
                finishHeld(sheet, sheet->alert.cancelButton.value_or(sheet->alert.buttons.size() - 1));
        });
    }
    // Answers the open sheet at `index` of `held` with `button`.
    void answerHeld(size_t index, size_t button)
    {
        auto sheet = held.at(index);
        sheet->closer->setHook(nullptr);
        finishHeld(sheet, button);
    }
    void finishHeld(const std::shared_ptr<Held>& sheet, size_t button)
    {
        std::erase(held, sheet);
        sheet->completion({ button, sheet->alert.checkbox ? sheet->alert.checkbox->checked : false });
    }
    // Runs `whileOpen` as a modal alert does; closed meanwhile by its asker, it is answered with its
    // cancel button and its bold line is kept in `closedWhileOpen`.
    std::vector<std::string> closedWhileOpen;
    AlertResponse runClosableModal(const Alert& alert, std::shared_ptr<PromptCloser> closer) override
    {
        if (closer && closer->isClosed())
            return Prompter::runClosableModal(alert, closer);
        asked.push_back({ alert, false, std::nullopt });
        if (whileOpen)
            whileOpen(alert);
        if (closer && closer->isClosed()) {
            closedWhileOpen.push_back(alert.messageText);
            return Prompter::runClosableModal(alert, closer);
        }
        return respond(alert);
    }
    // With `holdProblems`, a problem stays unanswered until `answerProblems`.
    bool holdProblems = false;
    std::set<uint64_t> openProblems;
    void presentProblem(const VMProblem& problem, const std::optional<UUID>& vm) override
    {
        problems.push_back({ problem, vm });
        if (holdProblems)
            openProblems.insert(problems.size());
    }
    void presentLibraryProblem(const VMProblem& problem) override
    {
        presentProblem(problem, std::nullopt);
        problems.back().onTheLibrary = true;
    }
    uint64_t problemsShown() const override { return problems.size(); }
    bool awaitsAnswerAfter(uint64_t shown) const override
    {
        return !openProblems.empty() && *openProblems.rbegin() > shown;
    }
    void answerProblems() { openProblems.clear(); }
    std::vector<std::filesystem::path> runOpenPanel(const OpenPanelRequest& request) override
    {
        openPanels.push_back(request);
        return openPanelAnswer;
    }
    std::optional<SavePanelResponse> runSavePanel(const SavePanelRequest& request) override
    {
        savePanels.push_back(request);
        return savePanelAnswer;
    }

    std::optional<DeleteOptions> runDeletePrompt(const DeletePrompt& prompt) override
    {
        return deletePrompt ? deletePrompt(prompt) : Prompter::runDeletePrompt(prompt);
    }

    std::vector<std::string> askedTitles() const
    {
        std::vector<std::string> titles;
        for (auto& entry : asked)
            titles.push_back(entry.alert.messageText);
        return titles;
    }
    std::vector<std::string> problemTitles() const
    {
        std::vector<std::string> titles;
        for (auto& entry : problems)
            titles.push_back(entry.problem.title());
        return titles;
    }
};

// Windows that exist only as records of what was done to them.
struct RecordingWindows : VMWindowManager {
    // The VMs with a window; change it through `setOpen` so that observers hear of it.
    std::set<UUID> windows;
    Observable<uint64_t> openings { 0 };
    void setOpen(const UUID& vm, bool open)
    {
        if (open ? windows.insert(vm).second : windows.erase(vm) > 0)
            openings.set(openings.get() + 1);
    }
    Subscription observeOpenWindows(std::function<void()> changed) override
    {
        return openings.subscribe([changed = std::move(changed)](const uint64_t&) { changed(); });
    }
    std::optional<UUID> front;
    std::vector<UUID> shown, closed, refreshed, settingsClosed, captured;
    int libraryShown = 0;
    // Runs as a window closes, before it is gone.
    std::function<void(const UUID&)> whileClosing;

    bool hasWindow(const UUID& vm) const override { return windows.count(vm) != 0; }
    bool isInFront(const UUID& vm) const override { return front == vm && hasWindow(vm); }
    std::optional<UUID> keyWindowVM() const override { return front; }
    Subscription monitorInput(std::function<bool(const WindowInputEvent&)>) override { return {}; }
    Subscription observeWindowChanges(std::function<void()>) override { return {}; }
    void captureThumbnail(const UUID& vm) override { captured.push_back(vm); }

    void show(const std::shared_ptr<VMItem>& item) override
    {
        shown.push_back(item->id());
        setOpen(item->id(), true);
    }
    void close(const std::shared_ptr<VMItem>& item, bool) override
    {
        if (whileClosing)
            whileClosing(item->id());
        closed.push_back(item->id());
        setOpen(item->id(), false);
    }
    void refresh(const UUID& vm) override
    {
        if (hasWindow(vm))
            refreshed.push_back(vm);
    }
    void closeSettings(const UUID& vm) override { settingsClosed.push_back(vm); }
    void showLibrary() override { ++libraryShown; }
};

}
