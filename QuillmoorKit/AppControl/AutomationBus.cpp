/*
 * Serves the automation on a D-Bus connection and keeps two threads apart: the bus's thread reads
 * calls and sends replies, the main queue does the work. A handler checks its arguments on the
 * bus's thread and passes a closure to answerLater, which files the message under a number and
 * queues the work. The work's outcome goes into the mailbox with that number, an eventfd wakes the
 * thread, and answerFinished sends the reply. start must succeed before anything is served. stop
 * joins the thread first and then answers what is still waiting. Without sd-bus, start reports
 * false and the rest does nothing.
 */
#include "QuillmoorKit/AppControl/AutomationBus.h"

#include "Platform/Core/Logger.h"
#include "Platform/Text/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

#if QUILLMOOR_HAVE_SDBUS
#include <systemd/sd-bus.h>
#endif

namespace qm {

namespace {

    const Logger automationLogger = appLogger("automation");

    // Turns an action's end into data, since an exception can't cross to the bus's thread.
    // AutomationCancelled is caught ahead of std::exception so that a declined question gets its
    // own error name on the bus. The task is taken by value, so this coroutine's frame owns it
    // while it waits.
    Task<AutomationBus::Outcome> textOutcome(Task<std::string> action)
    {
        AutomationBus::Outcome outcome;
        try {
            outcome.text = co_await action;
        } catch (const AutomationCancelled&) {
            outcome.cancelled = true;
        } catch (const std::exception& error) {
            outcome.error = error.what();
        }
        co_return outcome;
    }

    // The query runs inside this coroutine's body, so what it throws becomes an error reply too.
    // It is taken by value because a reference could dangle once the caller's closure is gone.
    Task<AutomationBus::Outcome> entityOutcome(std::function<std::vector<VMEntity>()> query)
    {
        AutomationBus::Outcome outcome;
        try {
            outcome.entities = query();
        } catch (const std::exception& error) {
            outcome.error = error.what();
        }
        co_return outcome;
    }

}

AutomationBus::AutomationBus(AutomationActions& actions, MainQueue& queue)
    : m_actions(actions)
    , m_queue(queue)
{
}

// Destroying a std::thread that is still joinable ends the process, so the thread has to be joined
// here if the owner didn't call stop.
AutomationBus::~AutomationBus()
{
    stop();
}

// Held by shared_ptr from the bus and from each piece of queued work. The eventfd is closed when
// the last of them lets go, so late work still writes to a descriptor that belongs to this
// mailbox.
struct AutomationBus::Mailbox {
    std::mutex lock;
    std::vector<std::pair<uint64_t, Outcome>> finished;
    // Wakes the bus's thread when an outcome arrives.
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    Mailbox() = default;
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;
    ~Mailbox()
    {
        if (wake >= 0)
            ::close(wake);
    }
    // The outcome is stored before the ring, so the woken thread finds it. Ringing after the lock
    // is released keeps that thread from waking just to wait for the lock.
    void post(uint64_t call, Outcome outcome)
    {
        {
            std::lock_guard guard(lock);
            finished.emplace_back(call, std::move(outcome));
        }
        ring();
    }
    // Adds one to the eventfd's counter, which makes it readable for poll. Several rings before a
    // clear merge into one wake-up, which is enough because take empties the whole list.
    void ring() const
    {
        uint64_t one = 1;
        while (::write(wake, &one, sizeof one) < 0 && errno == EINTR) { }
    }
    // Reading sets the counter back to zero. When nobody has rung, the non-blocking read fails
    // with EAGAIN and the loop ends; a blocking descriptor would hang the serving loop here.
    void clear() const
    {
        uint64_t count = 0;
        while (::read(wake, &count, sizeof count) < 0 && errno == EINTR) { }
    }
    std::vector<std::pair<uint64_t, Outcome>> take()
    {
        std::lock_guard guard(lock);
        return std::exchange(finished, {});
    }
};

// Tests the cheap byte sizes before counting. With the limit of 255, a text of up to 255 bytes
// passes uncounted, 255 two-byte letters (510 bytes) are counted and pass, and 256 ASCII letters
// are counted and refused. Anything above 255 * 64 = 16320 bytes is refused without a count.
std::optional<std::string> AutomationBus::lengthProblem(std::string_view text, std::string_view what)
{
    // Every character takes at least one byte; past a generous byte bound there is no need to count.
    bool tooLong = text.size() > maxTextLength
        && (text.size() > maxTextLength * 64 || Text::graphemeCount(text) > maxTextLength);
    if (!tooLong)
        return std::nullopt;
    return "The " + std::string(what) + " is too long. Use " + std::to_string(maxTextLength) + " characters or fewer.";
}

#if QUILLMOOR_HAVE_SDBUS

namespace {

    AutomationBus& busOf(void* context)
    {
        return *static_cast<AutomationBus*>(context);
    }

    // Sends the one reply a call gets and returns sd-bus's result, negative on failure. A
    // cancellation wins over an error, and either wins over a result. `entities` must agree with
    // the return signature the method has in the table: "a(ssss)" when true, "s" when false.
    int answer(sd_bus_message* call, const AutomationBus::Outcome& outcome, bool entities)
    {
        if (outcome.cancelled || outcome.error) {
            sd_bus_error error = SD_BUS_ERROR_NULL;
            if (outcome.cancelled)
                sd_bus_error_set(&error, AutomationBus::cancelledError, "The action was canceled.");
            else
                sd_bus_error_set(&error, AutomationBus::failureError, outcome.error->c_str());
            int result = sd_bus_reply_method_error(call, &error);
            // sd_bus_error_set copies the texts it is given, so the error has to be freed once the
            // reply is made.
            sd_bus_error_free(&error);
            return result;
        }
        if (!entities)
            return sd_bus_reply_method_return(call, "s", outcome.text.value_or("").c_str());
        // After a failure each later step is skipped and the first negative result is returned.
        // With no entities the array is still opened and closed, so the caller gets an empty list
        // and not an empty message.
        sd_bus_message* reply = nullptr;
        int result = sd_bus_message_new_method_return(call, &reply);
        if (result >= 0)
            result = sd_bus_message_open_container(reply, 'a', "(ssss)");
        for (auto& entity : outcome.entities)
            if (result >= 0)
                result = sd_bus_message_append(reply, "(ssss)", entity.id.text().c_str(), entity.name.c_str(),
                    entity.system.c_str(), entity.state.c_str());
        if (result >= 0)
            result = sd_bus_message_close_container(reply);
        if (result >= 0)
            result = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return result;
    }

    // Refuses the call at once, before anything reaches the main queue.
    int refuse(sd_bus_error* error, const std::string& text)
    {
        // Returns the negative code that sd_bus_error_set gives; a handler that returns it with
        // the error filled in makes sd-bus send the error reply itself.
        return sd_bus_error_set(error, AutomationBus::failureError, text.c_str());
    }

    // Positive: the call is answered later, when its work ends.
    int textCall(sd_bus_message* call, void* context, std::function<Task<std::string>(AutomationActions&)> action)
    {
        auto& bus = busOf(context);
        // The closure captures the actions and not the bus, because the work may still be running
        // after the bus has stopped. The actions must therefore outlive any queued work.
        bus.answerLater(call, false, [&actions = bus.actions(), action] { return textOutcome(action(actions)); });
        return 1;
    }

    int entityCall(sd_bus_message* call, void* context, std::function<std::vector<VMEntity>(AutomationActions&)> query)
    {
        auto& bus = busOf(context);
        bus.answerLater(call, true,
            [&actions = bus.actions(), query] { return entityOutcome([&actions, query] { return query(actions); }); });
        return 1;
    }

    // Reads the VM text that leads a call's arguments; an error reply when it is too long.
    std::optional<int> readVM(sd_bus_message* call, sd_bus_error* error, std::string& vm)
    {
        // sd-bus reads arguments in order from a cursor in the message, so this must come before a
        // handler reads its other arguments. The text points into the message and is copied for
        // work that runs later on another thread. No value returned means that the handler may go
        // on.
        const char* text = nullptr;
        int result = sd_bus_message_read(call, "s", &text);
        if (result < 0)
            return result;
        if (auto problem = AutomationBus::lengthProblem(text, "VM name"))
            return refuse(error, *problem);
        vm = text;
        return std::nullopt;
    }

    int getRunning(sd_bus_message* call, void* context, sd_bus_error*)
    {
        return entityCall(call, context, [](AutomationActions& actions) { return actions.runningVMs(); });
    }

    int suggested(sd_bus_message* call, void* context, sd_bus_error*)
    {
        return entityCall(call, context, [](AutomationActions& actions) { return actions.suggestedEntities(); });
    }

    int find(sd_bus_message* call, void* context, sd_bus_error* error)
    {
        const char* text = nullptr;
        int result = sd_bus_message_read(call, "s", &text);
        if (result < 0)
            return result;
        if (auto problem = AutomationBus::lengthProblem(text, "search text"))
            return refuse(error, *problem);
        std::string words = text;
        return entityCall(
            call, context, [words](AutomationActions& actions) { return actions.entitiesMatching(words); });
    }

    // The array and its strings are allocated for the caller, so each string is freed in the loop
    // and the array after it. A text that isn't a UUID is left out without an error, so the reply
    // can hold fewer VMs than were asked for.
    int byIdentifiers(sd_bus_message* call, void* context, sd_bus_error*)
    {
        char** texts = nullptr;
        int result = sd_bus_message_read_strv(call, &texts);
        if (result < 0)
            return result;
        std::vector<UUID> ids;
        for (char** text = texts; text && *text; ++text) {
            if (auto id = UUID::parse(*text))
                ids.push_back(*id);
            free(*text);
        }
        free(texts);
        return entityCall(call, context, [ids](AutomationActions& actions) { return actions.entities(ids); });
    }

    int start(sd_bus_message* call, void* context, sd_bus_error* error)
    {
        std::string vm;
        if (auto refused = readVM(call, error, vm))
            return *refused;
        // sd-bus stores a "b" argument through an int pointer; a bool here would be too small for
        // what it writes.
        int showsWindow = 1;
        int result = sd_bus_message_read(call, "b", &showsWindow);
        if (result < 0)
            return result;
        return textCall(call, context,
            [vm, showsWindow](AutomationActions& actions) { return actions.start(vm, showsWindow != 0); });
    }

    int shutDown(sd_bus_message* call, void* context, sd_bus_error* error)
    {
        std::string vm;
        if (auto refused = readVM(call, error, vm))
            return *refused;
        int force = 0;
        int result = sd_bus_message_read(call, "b", &force);
        if (result < 0)
            return result;
        return textCall(
            call, context, [vm, force](AutomationActions& actions) { return actions.shutDown(vm, force != 0); });
    }

    int suspend(sd_bus_message* call, void* context, sd_bus_error* error)
    {
        std::string vm;
        if (auto refused = readVM(call, error, vm))
            return *refused;
        return textCall(call, context, [vm](AutomationActions& actions) { return actions.suspend(vm); });
    }

    int snapshot(sd_bus_message* call, void* context, sd_bus_error* error)
    {
        std::string vm;
        if (auto refused = readVM(call, error, vm))
            return *refused;
        const char* title = nullptr;
        int result = sd_bus_message_read(call, "s", &title);
        if (result < 0)
            return result;
        if (auto problem = AutomationBus::lengthProblem(title, "snapshot name"))
            return refuse(error, *problem);
        // A D-Bus string can't be absent, so an empty title stands for no name and is passed on as
        // no value.
        std::optional<std::string> snapshotName;
        if (*title)
            snapshotName = title;
        return textCall(call, context,
            [vm, snapshotName](AutomationActions& actions) { return actions.takeSnapshot(vm, snapshotName); });
    }

    int remove(sd_bus_message* call, void* context, sd_bus_error* error)
    {
        std::string vm;
        if (auto refused = readVM(call, error, vm))
            return *refused;
        const char* how = nullptr;
        int keepInstaller = 0;
        int result = sd_bus_message_read(call, "sb", &how, &keepInstaller);
        if (result < 0)
            return result;
        // An empty mode is let through, and deleteVM then asks the person how to delete. Another
        // unknown word, such as "sideways", is refused here on the bus's thread, before a VM is
        // looked up or a question is shown.
        auto mode = fromString<DeleteVMMode>(how);
        if (!mode && *how) {
            // The wrong word is repeated only when it is short enough to show.
            if (AutomationBus::lengthProblem(how, "mode"))
                return sd_bus_error_set(
                    error, SD_BUS_ERROR_INVALID_ARGS, "The mode is \"permanently\" or \"moveToTrash\".");
            return sd_bus_error_setf(
                error, SD_BUS_ERROR_INVALID_ARGS, "The mode is \"permanently\" or \"moveToTrash\", not \"%s\".", how);
        }
        return textCall(call, context, [vm, mode, keepInstaller](AutomationActions& actions) {
            return actions.deleteVM(vm, mode, keepInstaller != 0);
        });
    }

    int address(sd_bus_message* call, void* context, sd_bus_error* error)
    {
        std::string vm;
        if (auto refused = readVM(call, error, vm))
            return *refused;
        return textCall(call, context, [vm](AutomationActions& actions) { return actions.ipAddress(vm); });
    }

    // Ties each method to its argument signature, reply signature and handler. The argument
    // signature must match what the handler reads, and the reply signature must match its kind:
    // "s" for textCall, "a(ssss)" for entityCall. sd-bus keeps a pointer to the table, so it needs
    // to live as long as the slot does.
    const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetRunningVirtualMachines", "", "a(ssss)", getRunning, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("StartVirtualMachine", "sb", "s", start, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("ShutDownVirtualMachine", "sb", "s", shutDown, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("SuspendVirtualMachine", "s", "s", suspend, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("TakeSnapshot", "ss", "s", snapshot, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("DeleteVirtualMachine", "ssb", "s", remove, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetIPAddressOfVirtualMachine", "s", "s", address, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("VirtualMachines", "as", "a(ssss)", byIdentifiers, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("FindVirtualMachines", "s", "a(ssss)", find, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("SuggestedVirtualMachines", "", "a(ssss)", suggested, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

}

// Returns true at once when already connected. The steps run while `result` stays at zero or
// above, and one failure undoes them all. It can be called again after stop, which leaves m_bus
// null.
bool AutomationBus::start(const std::optional<std::string>& address)
{
    if (m_bus)
        return true;
    sd_bus* bus = nullptr;
    int result = 0;
    if (address) {
        result = sd_bus_new(&bus);
        if (result >= 0)
            result = sd_bus_set_address(bus, address->c_str());
        // Makes sd_bus_start introduce the connection to the daemon with a Hello call, which is
        // needed before it can own a name. sd_bus_open_user does this by itself.
        if (result >= 0)
            result = sd_bus_set_bus_client(bus, 1);
        if (result >= 0)
            result = sd_bus_start(bus);
    } else {
        result = sd_bus_open_user(&bus);
    }
    // The object is added before the name is requested, so it is in place once clients can find
    // the name. With flags 0 the request fails when another process owns the name, and this bus
    // then offers nothing.
    if (result >= 0)
        result = sd_bus_add_object_vtable(bus, &m_slot, objectPath, interfaceName, table, this);
    if (result >= 0)
        result = sd_bus_request_name(bus, busName, 0);
    if (result < 0) {
        automationLogger.info("no automation on the session bus: %s", strerror(-result));
        sd_bus_slot_unref(m_slot);
        m_slot = nullptr;
        sd_bus_flush_close_unref(bus);
        return false;
    }
    // All the state that serve reads is set before the thread begins. A fresh mailbox means that
    // work left over from an earlier run can't deliver into this one.
    m_bus = bus;
    m_mailbox = std::make_shared<Mailbox>();
    m_stopping = false;
    m_thread = std::thread([this] { serve(); });
    return true;
}

// The extra reference keeps the message alive after the handler returns. Only the number travels
// to the main queue, so the sd-bus message stays with the thread that owns the connection.
void AutomationBus::answerLater(sd_bus_message* call, bool entities, std::function<Task<Outcome>()> work)
{
    auto number = m_nextCall++;
    m_waiting[number] = { sd_bus_message_ref(call), entities };
    auto mailbox = m_mailbox;
    auto* queue = &m_queue;
    // The inner lambda is a coroutine and captures nothing: captures would die with the temporary
    // lambda, while parameters are copied into the coroutine's frame and last until the work ends.
    // `running` keeps the task itself alive during the wait.
    m_queue.async([work = std::move(work), mailbox, number, queue] {
        [](std::function<Task<Outcome>()> work, std::shared_ptr<Mailbox> mailbox, uint64_t number) -> Task<> {
            auto running = work();
            mailbox->post(number, co_await running);
        }(work, mailbox, number)
                                                                                                          .start(
                                                                                                              *queue);
    });
}

void AutomationBus::answerFinished()
{
    // Outcomes are answered in the order in which they finished, which may differ from the order
    // of the calls. Each message reference taken by answerLater is dropped here, even when the
    // reply couldn't be sent.
    for (auto& [number, outcome] : m_mailbox->take()) {
        auto found = m_waiting.find(number);
        if (found == m_waiting.end())
            continue;
        int result = answer(found->second.call, outcome, found->second.entities);
        if (result < 0)
            automationLogger.info("an automation call couldn't be answered: %s", strerror(-result));
        sd_bus_message_unref(found->second.call);
        m_waiting.erase(found);
    }
}

void AutomationBus::serve()
{
    pthread_setname_np(pthread_self(), "Quillmoor Bus");
    while (!m_stopping) {
        // Cleared before taking, so that an outcome posted after the taking wakes the wait below.
        m_mailbox->clear();
        answerFinished();
        int processed = sd_bus_process(m_bus, nullptr);
        if (processed < 0)
            break;
        // A positive result means that sd-bus made progress and may have more queued, so it is
        // asked again before the thread sleeps. Finished outcomes still get their turn, because
        // the loop starts over.
        if (processed > 0)
            continue;
        int events = sd_bus_get_events(m_bus);
        if (events < 0)
            break;
        pollfd watched[2] = { { sd_bus_get_fd(m_bus), static_cast<short>(events), 0 }, { m_mailbox->wake, POLLIN, 0 } };
        // Also looks at m_stopping now and then, should a wake-up be lost.
        int timeout = 200;
        // sd-bus gives an absolute time on the monotonic clock in microseconds, or UINT64_MAX for
        // none. The rest is rounded up to milliseconds, so 1500 µs gives (1500 + 999) / 1000 = 2
        // and the poll doesn't return early and spin. A time already past gives 0, and the 200 ms
        // cap still holds.
        uint64_t until = 0;
        if (sd_bus_get_timeout(m_bus, &until) >= 0 && until != UINT64_MAX) {
            timespec now {};
            clock_gettime(CLOCK_MONOTONIC, &now);
            uint64_t nowMicroseconds = uint64_t(now.tv_sec) * 1'000'000 + uint64_t(now.tv_nsec) / 1'000;
            timeout = until <= nowMicroseconds
                ? 0
                : int(std::min<uint64_t>(timeout, (until - nowMicroseconds + 999) / 1'000));
        }
        if (::poll(watched, 2, timeout) < 0 && errno != EINTR)
            break;
    }
}

// Does nothing when the bus isn't started, so a second call is harmless. The flag is set before
// the ring, so the woken thread sees it and leaves its loop.
void AutomationBus::stop()
{
    if (!m_bus)
        return;
    m_stopping = true;
    m_mailbox->ring();
    if (m_thread.joinable())
        m_thread.join();
    // Work still running on the main queue posts to a mailbox nobody reads any more.
    for (auto& [number, waiting] : m_waiting) {
        // The thread has been joined, so m_waiting and the connection may be used from here. The
        // outcome sets only `error`, and the reply is an error for text and entity calls alike.
        // This must come before the connection closes, which also flushes these replies.
        answer(waiting.call, { std::nullopt, {}, "Quillmoor is quitting.", false }, waiting.entities);
        sd_bus_message_unref(waiting.call);
    }
    m_waiting.clear();
    m_mailbox.reset();
    sd_bus_slot_unref(m_slot);
    m_slot = nullptr;
    sd_bus_flush_close_unref(m_bus);
    m_bus = nullptr;
}

#else

// Creates no thread, so isRunning stays false and the empty methods below have nothing to do.
bool AutomationBus::start(const std::optional<std::string>&)
{
    automationLogger.info("no automation: built without sd-bus");
    return false;
}

void AutomationBus::answerLater(sd_bus_message*, bool, std::function<Task<Outcome>()>) { }

void AutomationBus::answerFinished() { }

void AutomationBus::serve() { }

void AutomationBus::stop() { }

#endif

}
