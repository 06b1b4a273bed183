#include "QuillmoorKit/Shell/QuitFlow.h"

#include "Platform/Core/Logger.h"

#include <algorithm>
#include <set>

namespace qm {

namespace {
    const Logger quitLogger = appLogger("quit");

    MainQueue::Clock::duration ticks(QuitStopRules::Seconds seconds)
    {
        return std::chrono::duration_cast<MainQueue::Clock::duration>(seconds);
    }
}

QuitFlow::QuitFlow(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{
}

std::vector<std::shared_ptr<VMItem>> QuitFlow::runningVMs(const LibraryModel& library)
{
    std::vector<std::shared_ptr<VMItem>> running;
    for (auto& list : { library.items(), library.disposableItems() })
        for (auto& item : list)
            if (item->runner() && isActive(item->runner()->state()))
                running.push_back(item);
    return running;
}

bool QuitFlow::isSuspendable(const VMItem& item)
{
    auto& runner = item.runner();
    if (!runner || !runner->driver())
        return false;
    auto rules = runner->controlRules(false);
    return (rules.state == VMState::running || rules.state == VMState::paused) && rules.canSaveState;
}

QuitStopRules::RunningVM QuitFlow::describe(const VMItem& item) const
{
    return { item.name(), item.runner()->state(), isSuspendable(item), m_deps.library.isDisposable(item.id()) };
}

std::vector<QuitFlow::Operation> QuitFlow::runningOperations() const
{
    // In the library's order, then those of VMs no longer listed.
    std::vector<Operation> operations;
    std::set<UUID> listed;
    auto& entries = m_deps.activity.entries();
    for (auto& list : { m_deps.library.items(), m_deps.library.disposableItems() })
        for (auto& item : list) {
            auto found = entries.find(item->id());
            if (found == entries.end() || !listed.insert(item->id()).second)
                continue;
            if (item->runner() && isActive(item->runner()->state()))
                continue;
            operations.push_back({ item->id(), { item->name(), found->second.title, found->second.canCancel },
                m_deps.activity.flag(item->id()) });
        }
    for (auto& [id, entry] : entries)
        if (!listed.count(id))
            operations.push_back({ id, { "", entry.title, entry.canCancel }, m_deps.activity.flag(id) });
    if (auto& import = m_deps.activity.importing())
        operations.push_back(
            { std::nullopt, { "", import->title, import->canCancel }, m_deps.activity.flag(std::nullopt) });
    return operations;
}

// The one asked about, not another begun on the same VM since: that one is asked about in turn.
bool QuitFlow::stillRuns(const Operation& operation) const
{
    auto flag = operation.flag.lock();
    return flag && flag == m_deps.activity.flag(operation.vm);
}

void QuitFlow::cancel(const std::vector<Operation>& operations, const char* why)
{
    for (auto& operation : operations) {
        if (!operation.described.canCancel || !stillRuns(operation))
            continue;
        quitLogger.info("canceling %s %s", QuitStopRules::describe(operation.described).c_str(), why);
        if (auto flag = operation.flag.lock())
            flag->cancel();
    }
}

std::optional<std::string> QuitFlow::ask(const QuitStopRules::Alert& texts, const std::string& destructive)
{
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.messageText = texts.message;
    alert.informativeText = texts.informative;
    for (auto& title : texts.buttons)
        alert.buttons.push_back({ title, !destructive.empty() && title == destructive });
    alert.cancelButton = alert.buttons.size() - 1;
    auto response = m_deps.prompter.runModal(alert);
    if (response.button >= texts.buttons.size())
        return std::nullopt;
    return texts.buttons[response.button];
}

std::optional<bool> QuitFlow::askAboutOperations(const std::vector<Operation>& operations)
{
    std::vector<QuitStopRules::BusyOperation> described;
    for (auto& operation : operations)
        described.push_back(operation.described);
    auto chosen = ask(QuitStopRules::operationsAlert(described), QuitStopRules::cancelAndQuit);
    if (!chosen || *chosen == QuitStopRules::dontQuit)
        return std::nullopt;
    return *chosen == QuitStopRules::cancelAndQuit;
}

std::optional<bool> QuitFlow::askAboutRunningVMs(const std::vector<std::shared_ptr<VMItem>>& running)
{
    std::vector<QuitStopRules::RunningVM> described;
    for (auto& item : running)
        described.push_back(describe(*item));
    auto chosen = ask(QuitStopRules::runningAlert(described));
    if (!chosen || *chosen == "Cancel")
        return std::nullopt;
    return *chosen == "Suspend All";
}

QuitFlow::Decision QuitFlow::shouldTerminate(std::function<void(bool)> reply)
{
    // A copy that the quit would cut short leaves nothing whole: it is asked about first, and the
    // VMs only once the operations are done, as they are then.
    if (auto operations = runningOperations(); !operations.empty()) {
        auto cancelling = askAboutOperations(operations);
        if (!cancelling)
            return Decision::cancel;
        // Started on the next pass of the queue, so the answer `later` is given before any reply.
        m_stopping = quitAfterOperations(std::move(operations), *cancelling, std::move(reply));
        m_stopping.start(m_deps.queue);
        return Decision::later;
    }
    auto running = runningVMs(m_deps.library);
    if (running.empty())
        return Decision::now;
    auto suspend = askAboutRunningVMs(running);
    if (!suspend)
        return Decision::cancel;
    m_stopping = stopRunningVMs(std::move(running), *suspend, std::move(reply));
    m_stopping.start(m_deps.queue);
    return Decision::later;
}

Task<> QuitFlow::quitAfterOperations(
    std::vector<Operation> operations, bool cancelling, std::function<void(bool)> reply)
{
    for (;;) {
        if (cancelling)
            cancel(operations, "as the application quits");
        while (std::any_of(operations.begin(), operations.end(), [&](auto& operation) { return stillRuns(operation); }))
            co_await sleepFor(ticks(QuitStopRules::pollInterval));
        // One begun while the quit waited (from the tool, say) is asked about too.
        operations = runningOperations();
        if (operations.empty())
            break;
        auto again = askAboutOperations(operations);
        if (!again) {
            reply(false);
            co_return;
        }
        cancelling = *again;
    }
    auto running = runningVMs(m_deps.library);
    if (running.empty()) {
        reply(true);
        co_return;
    }
    auto suspend = askAboutRunningVMs(running);
    if (!suspend) {
        reply(false);
        co_return;
    }
    auto stopping = stopRunningVMs(std::move(running), *suspend, std::move(reply));
    co_await stopping;
}

Task<> QuitFlow::stopRunningVMs(std::vector<std::shared_ptr<VMItem>> vms, bool suspend, std::function<void(bool)> reply)
{
    std::vector<Task<>> stops;
    for (auto& vm : vms) {
        stops.push_back(stopRunningVM(vm, suspend));
        stops.back().start(m_deps.queue);
    }
    for (auto& stop : stops)
        co_await stop;

    auto remaining = runningVMs(m_deps.library);
    if (remaining.empty()) {
        reply(true);
        co_return;
    }
    std::vector<std::string> names;
    for (auto& item : remaining)
        names.push_back(item->name());
    auto texts = QuitStopRules::didntShutDownAlert(names);
    if (ask(texts, texts.buttons[0]) != texts.buttons[0]) {
        reply(false);
        co_return;
    }
    for (auto& vm : remaining) {
        auto stop = forceStop(vm);
        co_await stop;
    }
    reply(true);
}

Task<> QuitFlow::stopRunningVM(std::shared_ptr<VMItem> vm, bool suspend)
{
    auto& runner = vm->runner();
    auto settle = waitWhile(vm, QuitStopRules::isSettling, QuitStopRules::settleTimeout);
    co_await settle;

    // A run without saving changes is thrown away with its copy, and a saved state with it.
    if (suspend && !m_deps.library.isDisposable(vm->id()) && isSuspendable(*vm)
        && !m_deps.library.checkSpaceToSuspend(*vm) && vm->config()) {
        if (m_deps.captureThumbnail)
            m_deps.captureThumbnail(vm);
        if (m_deps.activity.begin(vm->id(), "Suspending\u2026", false)) {
            auto saving = suspendBounded(vm, *vm->config());
            bool suspended = co_await saving;
            m_deps.activity.end(vm->id());
            if (suspended || runner->state() == VMState::saving)
                co_return;
        }
    }

    if (runner->state() == VMState::paused) {
        try {
            auto resume = completion([runner](auto done) { runner->resume(std::move(done)); });
            co_await resume;
        } catch (...) {
            // The shutdown request is tried all the same.
        }
    }
    bool sent = true;
    try {
        // The request lasts as long as the quit waits for it, so the VM's window says it is
        // shutting down until the quit asks about it, not "Running" again half-way through.
        runner->shutDown(QuitStopRules::shutdownLimit.count());
    } catch (...) {
        sent = false;
    }
    auto wait = QuitStopRules::waitTime(sent, runner->state(), QuitStopRules::shutdownLimit);
    if (wait > QuitStopRules::Seconds::zero()) {
        auto stopped = waitWhile(vm, static_cast<bool (*)(VMState)>(isActive), wait);
        co_await stopped;
    }
}

Task<> QuitFlow::waitWhile(
    std::shared_ptr<VMItem> vm, std::function<bool(VMState)> condition, QuitStopRules::Seconds limit)
{
    // Counted in polls: the queue's clock is the only clock here, and sleeps run on it.
    for (auto waited = QuitStopRules::Seconds::zero(); condition(vm->runner()->state()) && waited < limit;
         waited += QuitStopRules::pollInterval)
        co_await sleepFor(ticks(QuitStopRules::pollInterval));
}

// A suspend that hangs would keep the quit waiting for ever; past the bound the VM counts as
// not stopped and Force Stop is offered.
Task<bool> QuitFlow::suspendBounded(std::shared_ptr<VMItem> vm, VMConfig config)
{
    auto result = std::make_shared<std::optional<bool>>();
    vm->runner()->suspend(vm->bundle(), config, [result](std::exception_ptr error) {
        if (!*result)
            *result = !error;
    });
    for (auto waited = QuitStopRules::Seconds::zero(); !*result && waited < QuitStopRules::suspendTimeout;
         waited += QuitStopRules::pollInterval)
        co_await sleepFor(ticks(QuitStopRules::pollInterval));
    if (!*result)
        quitLogger.error("the suspend of %s didn't end in time", vm->name().c_str());
    co_return result->value_or(false);
}

void QuitFlow::endSession(std::function<void()> done)
{
    if (m_ending.isValid() && !m_ending.isDone())
        return;
    m_ending = endSessionTask(std::move(done));
    m_ending.start(m_deps.queue);
}

Task<> QuitFlow::endSessionTask(std::function<void()> done)
{
    // Nobody is there to answer: what can be canceled is, so that it removes what it made so far,
    // and it gets as long as the VMs to end.
    auto operations = runningOperations();
    cancel(operations, "as the session ends");
    auto operationsRun = [&] {
        return std::any_of(operations.begin(), operations.end(), [&](auto& operation) { return stillRuns(operation); });
    };
    std::set<const VMItem*> asked;
    auto request = [](const std::shared_ptr<VMItem>& vm) {
        auto runner = vm->runner();
        auto shutDown = [runner] {
            try {
                runner->shutDown();
            } catch (...) {
                // Force Stop follows at the bound.
            }
        };
        if (runner->state() == VMState::paused)
            runner->resume([shutDown](std::exception_ptr) { shutDown(); });
        else
            shutDown();
    };
    for (auto waited = QuitStopRules::Seconds::zero();; waited += QuitStopRules::pollInterval) {
        auto running = runningVMs(m_deps.library);
        if ((running.empty() && !operationsRun()) || waited >= QuitStopRules::sessionEndLimit)
            break;
        // A VM that is starting or resuming is asked once it has settled.
        for (auto& vm : running)
            if (!QuitStopRules::isSettling(vm->runner()->state()) && asked.insert(vm.get()).second)
                request(vm);
        co_await sleepFor(ticks(QuitStopRules::pollInterval));
    }
    for (auto& operation : operations)
        if (stillRuns(operation))
            quitLogger.error(
                "the session ends before %s did: it is given up", QuitStopRules::describe(operation.described).c_str());
    for (auto& vm : runningVMs(m_deps.library)) {
        quitLogger.info("force-stopping %s as the session ends", vm->name().c_str());
        auto stop = forceStop(vm);
        co_await stop;
    }
    done();
}

Task<> QuitFlow::forceStop(std::shared_ptr<VMItem> vm)
{
    auto runner = vm->runner();
    try {
        auto stop = completion([runner](auto done) { runner->forceStop(std::move(done)); });
        co_await stop;
    } catch (...) {
        // The application quits all the same.
    }
}

}
