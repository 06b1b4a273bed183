/*
 * Turns automation calls into work for the control dispatcher, which both the lookups and the
 * actions go through. Lookups filter the dispatcher's summaries into VMEntity values. Actions
 * build a ControlRequest and send it through runControlRequest, which turns a failed response into
 * an exception; those that answer with a sentence go by way of sentence, which supplies a fallback
 * text. Deleting also puts questions to the user, and sends its request only after they are
 * answered.
 */
#include "QuillmoorKit/AppControl/AutomationActions.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <algorithm>

namespace qm {

std::string_view toString(DeleteVMMode mode)
{
    return mode == DeleteVMMode::permanently ? "permanently" : "moveToTrash";
}

// Reads back the two words toString writes. The match is exact, so other spellings or letter case
// give nullopt, not a default mode.
template <> std::optional<DeleteVMMode> fromString<DeleteVMMode>(std::string_view text)
{
    if (text == "permanently")
        return DeleteVMMode::permanently;
    if (text == "moveToTrash")
        return DeleteVMMode::moveToTrash;
    return std::nullopt;
}

VMEntity VMEntity::make(const VMSummary& summary)
{
    auto system = systemWord(summary.os);
    // The version is optional: a system word "x" with version "14" becomes "x 14", and without one
    // stays "x".
    if (summary.osVersion)
        system += " " + *summary.osVersion;
    return { summary.id, summary.name, system, summary.state };
}

AutomationActions::AutomationActions(ControlDispatcher& dispatcher)
    : m_dispatcher(dispatcher)
{
}

std::vector<VMEntity> AutomationActions::entities(const std::vector<UUID>& ids) const
{
    std::vector<VMEntity> found;
    // Walking the summaries, not the ids, gives results in the dispatcher's order. An id with no
    // summary is left out, and an id listed twice adds its VM once.
    for (auto& summary : m_dispatcher.allSummaries())
        if (std::find(ids.begin(), ids.end(), summary.id) != ids.end())
            found.push_back(VMEntity::make(summary));
    return found;
}

std::vector<VMEntity> AutomationActions::entitiesMatching(const std::string& text) const
{
    auto words = Text::splitOnWhitespace(text);
    std::vector<VMEntity> found;
    // Each word must occur somewhere in the name, in any order, so "beta test" finds "Test VM
    // Beta". With no words all_of is true, and every summary matches; suggestedEntities relies on
    // this.
    for (auto& summary : m_dispatcher.allSummaries())
        if (std::all_of(words.begin(), words.end(),
                [&](const std::string& word) { return Text::containsIgnoringCaseAndDiacritics(summary.name, word); }))
            found.push_back(VMEntity::make(summary));
    return found;
}

std::vector<VMEntity> AutomationActions::suggestedEntities() const
{
    return entitiesMatching("");
}

std::vector<VMEntity> AutomationActions::runningVMs() const
{
    std::vector<VMEntity> running;
    for (auto& summary : m_dispatcher.allSummaries())
        if (std::find(runningStates.begin(), runningStates.end(), summary.state) != runningStates.end())
            running.push_back(VMEntity::make(summary));
    return running;
}

Task<ControlResponse> AutomationActions::runControlRequest(ControlRequest request)
{
    auto handling = m_dispatcher.handle(std::move(request));
    auto response = co_await handling;
    // Past this check the response is a success, so callers read its fields without testing ok
    // again.
    if (!response.ok)
        throw QuillmoorIntentError(response.error.value_or("Something went wrong."));
    co_return response;
}

Task<std::string> AutomationActions::sentence(ControlRequest request, std::string fallback)
{
    auto running = runControlRequest(std::move(request));
    auto response = co_await running;
    // The fallback stands in only for an absent message; one that is present but empty is returned
    // as it is.
    co_return response.message.value_or(fallback);
}

Task<std::string> AutomationActions::start(std::string vm, bool showsWindow)
{
    auto request = ControlRequest::make(ControlCommand::start, vm);
    request.headless = !showsWindow;
    auto running = sentence(request, "Started.");
    co_return co_await running;
}

Task<std::string> AutomationActions::shutDown(std::string vm, bool force)
{
    auto request = ControlRequest::make(ControlCommand::stop, vm);
    request.force = force;
    auto running = sentence(request, "Shut down.");
    co_return co_await running;
}

Task<std::string> AutomationActions::suspend(std::string vm)
{
    auto running = sentence(ControlRequest::make(ControlCommand::suspend, vm), "Suspended.");
    co_return co_await running;
}

Task<std::string> AutomationActions::takeSnapshot(std::string vm, std::optional<std::string> name)
{
    auto request = ControlRequest::make(ControlCommand::snapshotCreate, vm);
    request.argument = name;
    auto running = sentence(request, "Snapshot taken.");
    co_return co_await running;
}

Task<std::string> AutomationActions::deleteVM(std::string vm, std::optional<DeleteVMMode> mode, bool keepInstaller)
{
    // A VM that isn't there fails before anyone is asked anything.
    std::shared_ptr<VMItem> item;
    // Rethrown as the error type runControlRequest uses, so a failed lookup and a failed request
    // look alike to the caller.
    try {
        item = m_dispatcher.findVM(vm);
    } catch (const ControlFailure& failure) {
        throw QuillmoorIntentError(failure.message());
    }
    auto& prompter = m_dispatcher.model()->prompter();
    if (!mode) {
        Alert how;
        how.messageText = "Delete permanently, or move to the Trash?";
        how.buttons = { { "Permanently", true }, { "Move to Trash", false }, { "Cancel", false } };
        how.returnButton = 2;
        auto answer = prompter.runModal(how).button;
        // Answers index the buttons above: 0 deletes permanently, 1 moves to the Trash, and 2,
        // Cancel, ends here before any request exists.
        if (answer > 1)
            throw AutomationCancelled();
        mode = answer == 0 ? DeleteVMMode::permanently : DeleteVMMode::moveToTrash;
    }
    auto name = item->name();
    bool permanently = mode == DeleteVMMode::permanently;
    Alert question;
    question.style = permanently ? Alert::Style::warning : Alert::Style::informational;
    question.messageText = permanently ? "Delete “" + VMFormat::isolated(name) + "” permanently? This can't be undone."
                                       : "Move “" + VMFormat::isolated(name) + "” to the Trash?";
    question.buttons = { { permanently ? "Delete" : "Move to Trash", permanently }, { "Cancel", false } };
    // For a permanent delete, Return picks button 1, Cancel; a move to the Trash keeps the alert's
    // default.
    if (permanently)
        question.returnButton = 1;
    // Asked even when the caller passed a mode, so a call without one shows two questions.
    if (prompter.runModal(question).button != 0)
        throw AutomationCancelled();
    // Names the VM by the found item's id, not the caller's text, so the request stays with the VM
    // the question named.
    auto request = ControlRequest::make(ControlCommand::deleteVM, item->id().text());
    request.removal = permanently ? VMRemovalMode::permanent : VMRemovalMode::trash;
    request.keepInstaller = keepInstaller;
    auto running = sentence(request, "Deleted.");
    co_return co_await running;
}

Task<std::string> AutomationActions::ipAddress(std::string vm)
{
    auto running = runControlRequest(ControlRequest::make(ControlCommand::ip, vm));
    auto response = co_await running;
    // A success without an address gives an empty string, while a failure has already thrown.
    co_return response.ip.value_or("");
}

}
