/*
 * Runs two menu commands through the dispatcher and shows their bad outcomes as prompts tied to
 * the VM. Exceptions from the awaited work are caught here, because a menu command has no caller
 * to report them to.
 */
#include "QuillmoorKit/AppControl/StatusMenuActions.h"

#include "QuillmoorKit/Rules/VMFormat.h"

namespace qm::StatusMenuActions {

Task<> startInBackground(ControlDispatcher& dispatcher, AppModel& model, std::shared_ptr<VMItem> item)
{
    std::exception_ptr failure;
    try {
        auto starting = dispatcher.start(item, true, false);
        co_await starting;
    } catch (...) {
        failure = std::current_exception();
    }
    // Null after a successful start. The name is wrapped in Unicode isolates, so a right-to-left
    // name can't reorder the quotes around it.
    if (failure)
        model.prompter().presentProblem(VMProblem("Couldn't Start \u201C" + VMFormat::isolated(item->name()) + "\u201D",
                                            ControlDispatcher::errorMessage(failure)),
            item->id());
}

Task<> copyIPAddress(ControlDispatcher& dispatcher, AppModel& model, std::shared_ptr<VMItem> item,
    std::function<void(const std::string&)> copy)
{
    if (!dispatcher.ipAddressHandler)
        co_return;
    std::optional<std::string> address;
    try {
        auto asking = dispatcher.ipAddressHandler(item);
        address = co_await asking;
    } catch (...) {
        // A provider that fails knows no address either.
        address.reset();
    }
    // An empty string counts as no address, so `copy` isn't handed blank text.
    if (address && !address->empty()) {
        copy(*address);
        co_return;
    }
    model.prompter().presentProblem(VMProblem("No IP Address Yet",
                                        "\u201C" + VMFormat::isolated(item->name())
                                            + "\u201D doesn't have an address yet. Try again in a few seconds."),
        item->id());
}

}
