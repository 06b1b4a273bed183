#include "QuillmoorKit/Library/SavedStateRestore.h"

#include "QuillmoorKit/Rules/VMFormat.h"

namespace qm::SavedStateRestore {

bool concernsSavedState(const VMProblem& problem, bool hasSavedState)
{
    if (!hasSavedState)
        return false;
    return problem.title() == title || problem.recovery().kind == VMProblem::Recovery::Kind::discardSavedState;
}

std::string sizePart(std::optional<int64_t> stateBytes)
{
    return stateBytes ? " (" + VMFormat::bytes(*stateBytes) + ")" : std::string();
}

Confirmation discardConfirmation(const std::string& name, const std::optional<std::string>& leadingParagraph,
    std::optional<int64_t> stateBytes, bool liveInstallerSession, bool hasInstallerDisc)
{
    auto size = sizePart(stateBytes);
    std::string first = liveInstallerSession
        ? "The suspended state" + size
            + " is a live installer session: nothing has been installed on the VM's disk yet. Discarding it loses "
              "everything done in that session (open apps, settings, and files you didn't save somewhere else)."
        : "The suspended state" + size + " holds everything that was open in \u201C" + VMFormat::isolated(name)
            + "\u201D when it was suspended. Discarding it loses unsaved work in those apps; files already saved on "
              "the VM's disk are kept.";
    std::string second = hasInstallerDisc
        ? "\u201C" + VMFormat::isolated(name) + "\u201D then starts fresh from its installer disc."
        : "\u201C" + VMFormat::isolated(name) + "\u201D then starts fresh, like after a shutdown.";
    std::string text = leadingParagraph ? *leadingParagraph + " " : std::string();
    return { "Discard the Suspended State of \u201C" + VMFormat::isolated(name) + "\u201D?",
        text + first + " " + second };
}

}
