#include "QuillmoorKit/Shell/QuitFlow.h"

#include "Platform/Core/Logger.h"
#include "QuillmoorKit/AppModel/VMFileOperations.h"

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

QuitFlow::~QuitFlow()
{
    *m_alive = false;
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
            flag->cancel(CancelFlag::Cause::quit);
    }
}

namespace {
    // Closes the question once what it asks about has ended; stops once `stillAsked` is emptied,
    // as the question is answered.
    Task<> closeWhenEnded(std::shared_ptr<PromptCloser> closer, std::shared_ptr<std::function<bool()>> stillAsked)
    {
        while (*stillAsked) {
            if (!(*stillAsked)()) {
                closer->close();
                co_return;
            }
            co_await sleepFor(ticks(QuitStopRules::pollInterval));
        }
    }

    bool anyActive(const std::vector<std::shared_ptr<VMItem>>& vms)
    {
        return std::any_of(
            vms.begin(), vms.end(), [](auto& vm) { return vm->runner() && isActive(vm->runner()->state()); });
    }

    const char* const givenUpKey = "quit.givenUp";
    // What the sessions' ends gave up is said by the next launch that gets to it, one line each:
    // only the newest are kept.
    constexpr size_t givenUpKept = 10;
}

std::optional<std::string> QuitFlow::ask(const QuitStopRules::Alert& texts, const std::string& destructive,
    std::function<bool()> stillAsked, const std::string& lapsedAs)
{
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.messageText = texts.message;
    alert.informativeText = texts.informative;
    for (auto& title : texts.buttons)
        alert.buttons.push_back({ title, !destructive.empty() && title == destructive });
    alert.cancelButton = alert.buttons.size() - 1;
    auto closer = std::make_shared<PromptCloser>();
    // Emptied once answered, so that the watch holds on to none of what it named; a flow that has
    // gone has nothing left to ask about.
    auto watched = std::make_shared<std::function<bool()>>(
        [alive = m_alive, stillAsked = std::move(stillAsked)] { return *alive && stillAsked(); });
    auto watch = closeWhenEnded(closer, watched);
    watch.start(m_deps.queue);
    auto alive = m_alive;
    m_asking = closer;
    auto response = m_deps.prompter.runClosableModal(alert, closer);
    *watched = nullptr;
    watch.cancel();
    if (*alive && m_asking == closer)
        m_asking = nullptr;
    if (closer->isClosed()) {
        quitLogger.info("\"%s\" closed: what it asked about has ended", texts.message.c_str());
        return lapsedAs;
    }
    if (response.button >= texts.buttons.size())
        return std::nullopt;
    return texts.buttons[response.button];
}

std::optional<bool> QuitFlow::askAboutOperations(const std::vector<Operation>& operations)
{
    std::vector<QuitStopRules::BusyOperation> described;
    for (auto& operation : operations)
        described.push_back(operation.described);
    auto chosen = ask(
        QuitStopRules::operationsAlert(described), QuitStopRules::cancelAndQuit,
        [this, operations] {
            return std::any_of(
                operations.begin(), operations.end(), [&](auto& operation) { return stillRuns(operation); });
        },
        QuitStopRules::quitWhenDone);
    if (!chosen || *chosen == QuitStopRules::dontQuit)
        return std::nullopt;
    return *chosen == QuitStopRules::cancelAndQuit;
}

std::optional<bool> QuitFlow::askAboutRunningVMs(const std::vector<std::shared_ptr<VMItem>>& running)
{
    std::vector<QuitStopRules::RunningVM> described;
    for (auto& item : running)
        described.push_back(describe(*item));
    auto chosen = ask(
        QuitStopRules::runningAlert(described), {}, [running] { return anyActive(running); }, "Shut Down All");
    if (!chosen || *chosen == "Cancel")
        return std::nullopt;
    return *chosen == "Suspend All";
}

QuitFlow::Decision QuitFlow::shouldTerminate(std::function<void(bool)> reply)
{
    // Asked again while a question of the quit is open (SIGINT): that question stands for both.
    if (m_asking)
        return Decision::later;
    if (m_quitWaits)
        return askToQuitNow();
    m_problemsBefore = m_deps.prompter.problemsShown();
    m_asked.clear();
    // A copy that the quit would cut short leaves nothing whole: it is asked about first, and the
    // VMs only once the operations are done, as they are then.
    if (auto operations = runningOperations(); !operations.empty()) {
        auto cancelling = askAboutOperations(operations);
        if (!cancelling)
            return Decision::cancel;
        // Started on the next pass of the queue, so the answer `later` is given before any reply.
        m_quitWaits = true;
        m_stopping = quitAfterOperations(m_alive, std::move(operations), *cancelling, std::move(reply), m_generation);
        m_stopping.start(m_deps.queue);
        return Decision::later;
    }
    auto running = runningVMs(m_deps.library);
    if (running.empty())
        return Decision::now;
    m_stopsVMs = true;
    auto suspend = askAboutRunningVMs(running);
    if (!suspend) {
        m_stopsVMs = false;
        return Decision::cancel;
    }
    m_quitWaits = true;
    m_stopping = stopRunningVMs(m_alive, std::move(running), *suspend, std::move(reply), m_generation);
    m_stopping.start(m_deps.queue);
    return Decision::later;
}

// A wait that has no end in sight (an operation that can't be canceled and never ends) would leave
// the application unquittable: a second quit may end it, saying what that gives up.
QuitFlow::Decision QuitFlow::askToQuitNow()
{
    auto operations = runningOperations();
    auto running = runningVMs(m_deps.library);
    std::vector<QuitStopRules::BusyOperation> described;
    for (auto& operation : operations)
        described.push_back(operation.described);
    std::vector<std::string> names;
    for (auto& vm : running)
        names.push_back(vm->name());
    auto texts = QuitStopRules::quitNowAlert(described, names);
    m_askingToQuitNow = true;
    auto chosen = ask(
        texts, QuitStopRules::quitNow,
        [this, operations, running] {
            return m_quitWaits
                && (std::any_of(
                        operations.begin(), operations.end(), [&](auto& operation) { return stillRuns(operation); })
                    || anyActive(running) || m_deps.prompter.awaitsAnswerAfter(m_problemsBefore));
        },
        "");
    m_askingToQuitNow = false;
    // The quit that waited has answered meanwhile: that answer stands.
    if (!m_quitWaits)
        return m_answered ? Decision::now : Decision::cancel;
    // Nothing named is left: the quit goes on as asked.
    if (!chosen || chosen->empty())
        return Decision::later;
    m_quitWaits = false;
    m_stopsVMs = false;
    ++m_generation;
    if (*chosen != QuitStopRules::quitNow)
        return Decision::cancel;
    quitLogger.info("quitting without waiting any longer");
    return Decision::now;
}

std::optional<VMProblem> QuitFlow::launchProblem(const VMItem& item) const
{
    if (!m_stopsVMs)
        return std::nullopt;
    return VMProblem("Quillmoor Is Quitting",
        "Quillmoor is stopping its VMs to quit, so \u201C" + item.name() + "\u201D can't start now.");
}

void QuitFlow::stays()
{
    m_asked.clear();
}

void QuitFlow::answer(const std::function<void(bool)>& reply, bool quit)
{
    // The quit that waits ends here: a second quit's question has nothing left to ask.
    if (m_asking && m_askingToQuitNow)
        m_asking->close();
    m_quitWaits = false;
    m_stopsVMs = false;
    m_answered = quit;
    // Kept for the next launch by the application's end, once it really goes: staying, each
    // window says what became of its VM.
    if (!quit)
        m_asked.clear();
    reply(quit);
}

Task<bool> QuitFlow::answersSeen(std::shared_ptr<bool> alive, uint64_t generation)
{
    // A failure shown while the quit waited would go with the application unread.
    while (*alive && generation == m_generation && m_deps.prompter.awaitsAnswerAfter(m_problemsBefore)) {
        m_waitsForAnswers = true;
        co_await sleepFor(ticks(QuitStopRules::pollInterval));
    }
    if (!*alive)
        co_return false;
    m_waitsForAnswers = false;
    co_return generation == m_generation;
}

Task<bool> QuitFlow::takeTurn(std::shared_ptr<bool> alive, uint64_t generation)
{
    if (!*alive)
        co_return false;
    if (m_asking && m_askingToQuitNow)
        m_asking->close();
    // Its answer is in once its alert has gone.
    while (*alive && generation == m_generation && m_asking)
        co_await sleepFor(ticks(QuitStopRules::pollInterval));
    co_return *alive&& generation == m_generation;
}

Task<> QuitFlow::quitAfterOperations(std::shared_ptr<bool> alive, std::vector<Operation> operations, bool cancelling,
    std::function<void(bool)> reply, uint64_t generation)
{
    for (;;) {
        if (!*alive || generation != m_generation)
            co_return;
        if (cancelling)
            cancel(operations, "as the application quits");
        while (*alive && generation == m_generation
            && std::any_of(operations.begin(), operations.end(), [&](auto& operation) { return stillRuns(operation); }))
            co_await sleepFor(ticks(QuitStopRules::pollInterval));
        if (!*alive)
            co_return;
        auto seen = answersSeen(alive, generation);
        if (!co_await seen)
            co_return;
        auto turn = takeTurn(alive, generation);
        if (!co_await turn)
            co_return;
        // One begun while the quit waited (from the tool, say) is asked about too.
        operations = runningOperations();
        if (operations.empty())
            break;
        auto again = askAboutOperations(operations);
        if (!*alive || generation != m_generation)
            co_return;
        if (!again) {
            answer(reply, false);
            co_return;
        }
        cancelling = *again;
    }
    auto running = runningVMs(m_deps.library);
    if (running.empty()) {
        answer(reply, true);
        co_return;
    }
    m_stopsVMs = true;
    auto suspend = askAboutRunningVMs(running);
    if (!*alive || generation != m_generation)
        co_return;
    if (!suspend) {
        answer(reply, false);
        co_return;
    }
    auto stopping = stopRunningVMs(alive, std::move(running), *suspend, std::move(reply), generation);
    co_await stopping;
}

Task<> QuitFlow::stopRunningVMs(std::shared_ptr<bool> alive, std::vector<std::shared_ptr<VMItem>> vms, bool suspend,
    std::function<void(bool)> reply, uint64_t generation)
{
    if (!*alive)
        co_return;
    std::vector<Task<>> stops;
    for (auto& vm : vms) {
        stops.push_back(stopRunningVM(alive, vm, suspend, generation));
        stops.back().start(m_deps.queue);
    }
    for (auto& stop : stops)
        co_await stop;
    if (!*alive || generation != m_generation)
        co_return;
    auto turn = takeTurn(alive, generation);
    if (!co_await turn)
        co_return;

    // Only those it asked: one started meanwhile all the same never was, and the application's
    // end asks it.
    std::vector<std::shared_ptr<VMItem>> remaining;
    for (auto& vm : runningVMs(m_deps.library))
        if (std::find(vms.begin(), vms.end(), vm) != vms.end())
            remaining.push_back(vm);
    if (!remaining.empty()) {
        std::vector<std::string> names;
        for (auto& item : remaining)
            names.push_back(item->name());
        auto texts = QuitStopRules::didntShutDownAlert(names);
        auto chosen = ask(
            texts, texts.buttons[0], [remaining] { return anyActive(remaining); }, texts.buttons[0]);
        if (!*alive || generation != m_generation)
            co_return;
        if (chosen != texts.buttons[0]) {
            answer(reply, false);
            co_return;
        }
        for (auto& vm : remaining) {
            if (!anyActive({ vm }))
                continue;
            auto stop = forceStop(vm);
            co_await stop;
        }
        if (!*alive)
            co_return;
    }
    auto seen = answersSeen(alive, generation);
    if (co_await seen)
        answer(reply, true);
}

Task<> QuitFlow::stopRunningVM(
    std::shared_ptr<bool> alive, std::shared_ptr<VMItem> vm, bool suspend, uint64_t generation)
{
    auto& runner = vm->runner();
    // Once the quit is given up, or the flow has gone, nothing waits on its behalf any longer.
    std::function<bool()> wanted = [this, alive, generation] { return *alive && generation == m_generation; };
    auto settle = waitWhile(vm, QuitStopRules::isSettling, QuitStopRules::settleTimeout, wanted);
    co_await settle;
    if (!wanted())
        co_return;

    // A run without saving changes is thrown away with its copy, and a saved state with it.
    if (suspend && !m_deps.library.isDisposable(vm->id()) && isSuspendable(*vm)
        && !m_deps.library.checkSpaceToSuspend(*vm) && vm->config()) {
        if (m_deps.captureThumbnail)
            m_deps.captureThumbnail(vm);
        if (m_deps.activity.begin(vm->id(), "Suspending\u2026", false)) {
            auto saving = suspendBounded(vm, *vm->config(), wanted);
            bool suspended = co_await saving;
            if (!*alive)
                co_return;
            m_deps.activity.end(vm->id());
            if (suspended || runner->state() == VMState::saving || !wanted())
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
        if (!wanted())
            co_return;
    }
    // A run that ends with an error from here on is said at the next launch.
    m_asked.push_back({ vm, runner->problem() });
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
        auto stopped = waitWhile(vm, static_cast<bool (*)(VMState)>(isActive), wait, wanted);
        co_await stopped;
    }
}

Task<> QuitFlow::waitWhile(std::shared_ptr<VMItem> vm, std::function<bool(VMState)> condition,
    QuitStopRules::Seconds limit, std::function<bool()> wanted)
{
    // Counted in polls: the queue's clock is the only clock here, and sleeps run on it.
    for (auto waited = QuitStopRules::Seconds::zero(); wanted() && condition(vm->runner()->state()) && waited < limit;
         waited += QuitStopRules::pollInterval)
        co_await sleepFor(ticks(QuitStopRules::pollInterval));
}

// A suspend that hangs would keep the quit waiting for ever; past the bound the VM counts as
// not stopped and Force Stop is offered.
Task<bool> QuitFlow::suspendBounded(std::shared_ptr<VMItem> vm, VMConfig config, std::function<bool()> wanted)
{
    auto result = std::make_shared<std::optional<bool>>();
    vm->runner()->suspend(vm->bundle(), config, [result](std::exception_ptr error) {
        if (!*result)
            *result = !error;
    });
    for (auto waited = QuitStopRules::Seconds::zero(); !*result && wanted() && waited < QuitStopRules::suspendTimeout;
         waited += QuitStopRules::pollInterval)
        co_await sleepFor(ticks(QuitStopRules::pollInterval));
    if (!*result && wanted())
        quitLogger.error("the suspend of %s didn't end in time", vm->name().c_str());
    co_return result->value_or(false);
}

void QuitFlow::endSession(std::function<void()> done)
{
    if (m_ending.isValid() && !m_ending.isDone())
        return;
    // Nobody is there to answer the quit that waited: its waits end without asking.
    m_quitWaits = false;
    m_stopsVMs = true;
    ++m_generation;
    m_ending = endSessionTask(m_alive, std::move(done));
    m_ending.start(m_deps.queue);
}

Task<> QuitFlow::endSessionTask(std::shared_ptr<bool> alive, std::function<void()> done)
{
    if (!*alive)
        co_return;
    // Nobody is there to answer: what can be canceled is, so that it removes what it made so far,
    // and it gets as long as the VMs to end.
    auto operations = runningOperations();
    cancel(operations, "as the session ends");
    // Held to the end: each says whether its work stopped short or had finished whole.
    std::vector<std::shared_ptr<CancelFlag>> flags;
    for (auto& operation : operations)
        flags.push_back(operation.flag.lock());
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
            if (!QuitStopRules::isSettling(vm->runner()->state()) && asked.insert(vm.get()).second) {
                m_asked.push_back({ vm, vm->runner()->problem() });
                request(vm);
            }
        co_await sleepFor(ticks(QuitStopRules::pollInterval));
        if (!*alive)
            co_return;
    }
    // What is still under way now is given up, and so is what the cancel stopped short; one that
    // was canceled after its work was done lost nothing.
    std::vector<Operation> givenUp;
    for (size_t i = 0; i < operations.size(); ++i) {
        auto& operation = operations[i];
        bool running = stillRuns(operation);
        if (running)
            quitLogger.error(
                "the session ends before %s did: it is given up", QuitStopRules::describe(operation.described).c_str());
        if (running || (flags[i] && flags[i]->stoppedWork()))
            givenUp.push_back(operation);
    }
    keepGivenUp(givenUp);
    for (auto& vm : runningVMs(m_deps.library)) {
        quitLogger.info("force-stopping %s as the session ends", vm->name().c_str());
        auto stop = forceStop(vm);
        co_await stop;
    }
    if (*alive)
        keepStoppedWithError();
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

void QuitFlow::keepGivenUp(const std::vector<Operation>& operations)
{
    if (!m_deps.preferences)
        return;
    std::vector<Json> entries;
    for (auto& operation : operations) {
        entries.push_back({ { "name", operation.described.name }, { "title", operation.described.title } });
        // Said once, from here: the journal of a copy or an export still under way names it too.
        VMFileOperations::markToldByQuit(*m_deps.preferences, operation.described.name, operation.described.title);
    }
    keep(entries);
}

void QuitFlow::keepStoppedWithError()
{
    std::vector<Json> entries;
    std::set<const VMItem*> seen;
    for (auto& asked : std::exchange(m_asked, {})) {
        auto vm = asked.vm.lock();
        if (!vm || !seen.insert(vm.get()).second || isActive(vm->runner()->state()))
            continue;
        auto& problem = vm->runner()->problem();
        if (!problem || problem == asked.problem)
            continue;
        quitLogger.error("%s stopped with an error as the application quit", vm->name().c_str());
        entries.push_back({ { "vm", vm->name() }, { "problem", problem->title() }, { "message", problem->message() } });
    }
    keep(entries);
}

// Written at the end, and on disk before the application goes: the next launch says it once.
void QuitFlow::keep(const std::vector<Json>& entries)
{
    auto* preferences = m_deps.preferences;
    if (!preferences || entries.empty())
        return;
    auto kept = preferences->value(givenUpKey).value_or(Json::array());
    if (!kept.is_array())
        kept = Json::array();
    for (auto& entry : entries)
        kept.push_back(entry);
    if (kept.size() > givenUpKept)
        kept.erase(kept.begin(), kept.begin() + std::ptrdiff_t(kept.size() - givenUpKept));
    preferences->setValue(givenUpKey, kept);
    preferences->flush();
}

std::vector<QuitFlow::Notice> QuitFlow::givenUpNotices(const Preferences& preferences)
{
    auto kept = preferences.value(givenUpKey);
    if (!kept || !kept->is_array())
        return {};
    std::vector<QuitStopRules::BusyOperation> operations;
    std::vector<QuitStopRules::StoppedVM> stopped;
    Notice gaveUp, ended;
    auto isText = [](const Json& entry, const char* key) { return entry.value(key, Json()).is_string(); };
    auto isTextOrAbsent = [](const Json& entry, const char* key) { return entry.value(key, Json("")).is_string(); };
    for (auto& entry : *kept) {
        if (!entry.is_object())
            continue;
        if (isText(entry, "title") && isTextOrAbsent(entry, "name")) {
            operations.push_back({ entry.value("name", std::string()), entry["title"].get<std::string>(), true });
            gaveUp.entries.push_back(entry);
        } else if (isText(entry, "vm") && isText(entry, "problem") && isTextOrAbsent(entry, "message")) {
            stopped.push_back({ entry["vm"].get<std::string>(), entry["problem"].get<std::string>(),
                entry.value("message", std::string()) });
            ended.entries.push_back(entry);
        }
    }
    // Those past the bound go with the ones said.
    if (operations.size() > givenUpKept)
        operations.erase(operations.begin(), operations.end() - std::ptrdiff_t(givenUpKept));
    if (stopped.size() > givenUpKept)
        stopped.erase(stopped.begin(), stopped.end() - std::ptrdiff_t(givenUpKept));
    std::vector<Notice> notices;
    if (!operations.empty()) {
        auto texts = QuitStopRules::givenUpNotice(operations);
        gaveUp.problem = VMProblem(texts.message, texts.informative);
        notices.push_back(std::move(gaveUp));
    }
    if (!stopped.empty()) {
        auto texts = QuitStopRules::stoppedNotice(stopped);
        ended.problem = VMProblem(texts.message, texts.informative);
        notices.push_back(std::move(ended));
    }
    return notices;
}

void QuitFlow::forgetNotice(Preferences& preferences, const Notice& notice)
{
    auto kept = preferences.value(givenUpKey);
    if (!kept || !kept->is_array())
        return;
    for (auto& told : notice.entries)
        if (auto found = std::find(kept->begin(), kept->end(), told); found != kept->end())
            kept->erase(found);
    preferences.setValue(givenUpKey, *kept);
    // Nothing left to say: what remains couldn't be read.
    if (givenUpNotices(preferences).empty())
        preferences.remove(givenUpKey);
    preferences.flush();
}

}
