// "quillmoor:" links: parsed, judged, asked about where needed, then run like any request.
#include "QuillmoorKit/AppControl/ControlDispatcher.h"
#include "QuillmoorKit/Control/ControlLinkPolicy.h"
#include "QuillmoorKit/Control/QuillmoorURL.h"

namespace qm {

namespace {

    void presentLinkProblem(AppModel& model, const std::string& title, const std::string& message)
    {
        model.prompter().presentProblem(VMProblem(title, message), std::nullopt);
    }

    Alert consentAlert(const ControlLinkConfirmation& confirmation)
    {
        Alert alert;
        alert.style = confirmation.isDestructive ? Alert::Style::warning : Alert::Style::informational;
        alert.messageText = confirmation.title;
        alert.informativeText = confirmation.message;
        alert.buttons = { { confirmation.confirmTitle, confirmation.isDestructive }, { "Cancel", false } };
        if (confirmation.isDestructive)
            alert.returnButton = 1;
        return alert;
    }

}

void ControlDispatcher::openLink(const std::string& url)
{
    std::shared_ptr<AppModel> model;
    try {
        model = this->model();
    } catch (...) {
        return;
    }
    ControlRequest request;
    try {
        request = QuillmoorURL::parse(url);
    } catch (const QuillmoorURLError& error) {
        presentLinkProblem(*model, "Can't Open This Link", error.message());
        return;
    }
    std::shared_ptr<VMItem> item;
    try {
        item = findVM(request.vm.value_or(""));
    } catch (...) {
        presentLinkProblem(*model, "Quillmoor Link", errorMessage(std::current_exception()));
        return;
    }
    auto action = ControlLinkPolicy::action(request, item->name(), item->config() && item->config()->isTemplate);
    if (auto* refused = std::get_if<ControlLinkAction::Refused>(&action.value)) {
        presentLinkProblem(*model, "Can't Open This Link", refused->text);
        return;
    }
    // A link comes from any program or page, so everything but showing a VM asks first, also
    // while the application is in use.
    if (std::holds_alternative<ControlLinkAction::StateChanging>(action.value)) {
        if (application.present)
            application.present(true);
        auto confirmation = ControlLinkPolicy::confirmation(request, item->name());
        if (model->prompter().runModal(consentAlert(confirmation)).button != 0)
            return;
    }
    request.vm = item->id().text();
    m_lastLinkTask = dispatchLink(std::move(request));
    m_lastLinkTask.start(model->queue());
}

Task<> ControlDispatcher::dispatchLink(ControlRequest request)
{
    auto handling = handle(request);
    auto response = co_await handling;
    auto model = m_model ? m_model() : nullptr;
    if (!model)
        co_return;
    if (!response.ok) {
        presentLinkProblem(*model, "Quillmoor Link", response.error.value_or(""));
        co_return;
    }
    bool shows
        = (request.command == ControlCommand::start || request.command == ControlCommand::resume) && !request.headless;
    if (shows && response.vm)
        if (auto item = model->itemWithID(response.vm->id))
            show(item, true);
}

}
