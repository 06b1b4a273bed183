#pragma once

#include "QuillmoorKit/AppModel/Prompter.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <set>

class QFileDialog;
class QMessageBox;
class QWidget;

namespace quillmoor {

// What the library model asks of a person, as the desktop's dialogs: alerts are message boxes, a
// sheet is a window-modal box on its window, panels are file dialogs.
class QtPrompter : public qm::Prompter {
public:
    // Finds the open window of a VM, or nothing.
    using WindowLookup = std::function<QWidget*(const qm::UUID& vm)>;
    explicit QtPrompter(WindowLookup lookup = {});

    qm::AlertResponse runModal(const qm::Alert& alert) override;
    void runSheet(const qm::Alert& alert, const std::optional<qm::UUID>& vm,
        std::function<void(qm::AlertResponse)> completion) override;
    void runClosableSheet(const qm::Alert& alert, const std::optional<qm::UUID>& vm,
        std::function<void(qm::AlertResponse)> completion, std::shared_ptr<qm::PromptCloser> closer) override;
    qm::AlertResponse runClosableModal(const qm::Alert& alert, std::shared_ptr<qm::PromptCloser> closer) override;
    void presentProblem(const qm::VMProblem& problem, const std::optional<qm::UUID>& vm) override;
    void presentLibraryProblem(const qm::VMProblem& problem) override;
    uint64_t problemsShown() const override { return m_problemsShown; }
    bool awaitsAnswerAfter(uint64_t shown) const override;
    std::vector<std::filesystem::path> runOpenPanel(const qm::OpenPanelRequest& request) override;
    std::optional<qm::SavePanelResponse> runSavePanel(const qm::SavePanelRequest& request) override;
    std::optional<qm::DeleteOptions> runDeletePrompt(const qm::DeletePrompt& prompt) override;

    // The alert a problem shows: "OK", plus the recovery's button when it opens an address.
    static qm::Alert problemAlert(const qm::VMProblem& problem);
    // The message box for an alert, not yet shown.
    static QMessageBox* makeBox(const qm::Alert& alert, QWidget* parent);
    // The answer a finished box gave; for a box gone unanswered (none), what Escape would give.
    static qm::AlertResponse responseOf(QMessageBox* box, const qm::Alert& alert);
    // The delete prompt's box: the prompt's alert with its option rows above the buttons; ticking
    // an option redraws the texts into `options`.
    static QMessageBox* makeDeleteBox(
        const qm::DeletePrompt& prompt, std::shared_ptr<qm::DeleteOptions> options, QWidget* parent);
    // A panel's message and check box, below the file list.
    static void addAccessories(QFileDialog& dialog, const std::optional<std::string>& message,
        const std::optional<qm::Alert::Checkbox>& checkbox);
    // Closes an alert of the application's own in code: its answer is not `answered`.
    static void closeUnanswered(QMessageBox& box);
    // Whether a window shows a sheet now.
    static bool hasSheet(const QWidget* window);
    // The window a prompt that is no sheet still belongs to: the one in front, else the library
    // window. A Wayland desktop keeps a prompt over its window only when it has one; none when no
    // window of ours shows.
    static QWidget* ownerWindow();
    // The same for a prompt about `vm`, where one is named: its own window, else the library
    // window, never another VM's.
    QWidget* ownerWindow(const std::optional<qm::UUID>& vm) const;

private:
    static qm::AlertResponse runModalBox(
        const qm::Alert& alert, const std::shared_ptr<qm::PromptCloser>& closer, QWidget* owner);
    QWidget* sheetTarget(const std::optional<qm::UUID>& vm) const;
    // The sheet shown, or none where the alert was modal (and answered) instead.
    QMessageBox* openSheet(const qm::Alert& alert, const std::optional<qm::UUID>& vm,
        std::function<void(qm::AlertResponse)> completion, std::shared_ptr<qm::PromptCloser> closer);
    // The same on `window`, or where there is none, modal over `owner`.
    QMessageBox* openSheetOn(QWidget* window, QWidget* owner, const qm::Alert& alert,
        std::function<void(qm::AlertResponse)> completion, std::shared_ptr<qm::PromptCloser> closer);
    void showProblem(const qm::VMProblem& problem, QWidget* window, QWidget* owner);
    WindowLookup m_lookup;
    uint64_t m_problemsShown = 0;
    // The problems whose alerts are still there to answer; shared with the boxes, which may
    // outlive the prompter.
    std::shared_ptr<std::set<uint64_t>> m_openProblems = std::make_shared<std::set<uint64_t>>();
};

}
