/*
 * Turns a removal plan into the question put to the person, and the answer into what to delete and
 * how. A plan that other VMs depend on ends in a notice and no choice. Otherwise the prompter
 * shows the alert, and the options it returns are resolved against the same plan. Texts that
 * depend on the installers take the keep option as an argument, so the size shown can follow it.
 */
#include "QuillmoorKit/AppModel/DeletePrompt.h"

#include "QuillmoorKit/Rules/VMFormat.h"

namespace qm {

namespace {

    // Shared by the option row and the plain alert's checkbox, so that both offer the same thing
    // in the same words.
    constexpr const char* trashTitle = "Move to Trash instead";

}

DeletePrompt::DeletePrompt(VMRemovalPlan plan)
    : m_plan(std::move(plan))
{
}

std::optional<Alert> DeletePrompt::dependentsNotice() const
{
    auto message = m_plan.dependentsMessage();
    if (!message)
        return std::nullopt;
    Alert alert;
    alert.style = Alert::Style::informational;
    alert.messageText = "\u201C" + VMFormat::isolated(m_plan.name) + "\u201D Is Used by Other VMs";
    alert.informativeText = *message;
    alert.buttons = { { "OK", false } };
    return alert;
}

std::string DeletePrompt::title(bool keepInstaller) const
{
    // The plan is asked whether to count the installers, the opposite of keeping them, hence the
    // negation here and in the message.
    return "Delete \u201C" + VMFormat::isolated(m_plan.name) + "\u201D and free " + m_plan.freedSizeText(!keepInstaller)
        + "?";
}

std::string DeletePrompt::message(bool keepInstaller) const
{
    std::string text;
    auto breakdown = m_plan.breakdownText(!keepInstaller);
    // Only what follows the first ": " is kept, since the title already gives the total: "Total:
    // a, b" becomes "a, b. ". A breakdown without a colon is left out.
    if (auto colon = breakdown.find(": "); colon != std::string::npos)
        text = breakdown.substr(colon + 2) + ". ";
    text += "This can't be undone. Its disk, snapshots, saved state and settings are deleted";
    text += m_plan.leftovers.empty() ? "." : ", with what Quillmoor kept for it elsewhere.";
    if (auto note = m_plan.sharingNote())
        text += " " + *note;
    return text;
}

std::string DeletePrompt::installerTitle() const
{
    auto size = VMFormat::bytes(m_plan.installerBytes());
    if (m_plan.installers.size() == 1)
        return "Keep the downloaded installer for new VMs (" + size + ")";
    return "Keep the " + std::to_string(m_plan.installers.size()) + " downloaded installers for new VMs (" + size + ")";
}

std::string DeletePrompt::installerCaption() const
{
    std::string titles;
    for (size_t i = 0; i < m_plan.installers.size(); ++i)
        titles += (i ? ", " : "") + m_plan.installers[i].title;
    bool one = m_plan.installers.size() == 1;
    return titles + ". No other VM uses " + (one ? "it" : "them") + ". If deleted, " + (one ? "it" : "they")
        + " can be downloaded again.";
}

std::vector<DeletePrompt::OptionRow> DeletePrompt::optionRows() const
{
    std::vector<OptionRow> rows;
    // Without installers there is nothing to keep, so the Trash row stands alone.
    if (!m_plan.installers.empty())
        rows.push_back({ OptionRow::Option::keepInstaller, installerTitle(), installerCaption() });
    rows.push_back({ OptionRow::Option::moveToTrash, trashTitle,
        "Keeps it recoverable. The space is freed only when you empty the Trash." });
    return rows;
}

Alert DeletePrompt::alert(const DeleteOptions& options) const
{
    Alert alert;
    alert.style = Alert::Style::critical;
    alert.messageText = title(options.keepInstaller);
    alert.informativeText = message(options.keepInstaller);
    alert.buttons = { { "Cancel", false }, { options.moveToTrash ? "Move to Trash" : "Delete", !options.moveToTrash } };
    // Return and Escape both land on Cancel, so deleting takes a deliberate click.
    alert.returnButton = 0;
    alert.cancelButton = 0;
    return alert;
}

DeleteChoice DeletePrompt::choice(const DeleteOptions& options) const
{
    // Installers go only if the person didn't keep them and the plan has some; an unset keep
    // option with an empty list still gives false.
    return { options.moveToTrash ? VMRemovalMode::trash : VMRemovalMode::permanent,
        !options.keepInstaller && !m_plan.installers.empty() };
}

std::optional<DeleteChoice> DeletePrompt::run(Prompter& prompter, const VMRemovalPlan& plan)
{
    DeletePrompt prompt(plan);
    if (auto notice = prompt.dependentsNotice()) {
        prompter.runModal(*notice);
        return std::nullopt;
    }
    auto options = prompter.runDeletePrompt(prompt);
    if (!options)
        return std::nullopt;
    return prompt.choice(*options);
}

std::optional<DeleteOptions> Prompter::runDeletePrompt(const DeletePrompt& prompt)
{
    auto alert = prompt.alert({});
    alert.checkbox = Alert::Checkbox { trashTitle, false };
    auto response = runModal(alert);
    // Whatever isn't the destructive button counts as cancelling, and the caller gets no choice.
    if (response.button != DeletePrompt::destructiveButton)
        return std::nullopt;
    // This plain alert has one checkbox, for the Trash, so it can't offer to keep installers and
    // answers false for that.
    return DeleteOptions { response.checkboxChecked, false };
}

}
