#include "QuillmoorKit/AppControl/AutomationBus.h"

#include "Platform/Core/Logger.h"

#include <future>

#if QUILLMOOR_HAVE_SDBUS
#include <systemd/sd-bus.h>
#endif

namespace qm {

namespace {

    const Logger automationLogger = appLogger("automation");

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

AutomationBus::~AutomationBus()
{
    stop();
}

AutomationBus::Outcome AutomationBus::onMainQueue(std::function<Task<Outcome>()> work)
{
    auto reply = std::make_shared<std::promise<Outcome>>();
    auto future = reply->get_future();
    auto* queue = &m_queue;
    m_queue.async([work, reply, queue] {
        [](std::function<Task<Outcome>()> work, std::shared_ptr<std::promise<Outcome>> reply) -> Task<> {
            auto running = work();
            reply->set_value(co_await running);
        }(work, reply)
                                                                                                     .start(*queue);
    });
    while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        if (m_stopping)
            return { std::nullopt, {}, "Quillmoor is quitting.", false };
    return future.get();
}

#if QUILLMOOR_HAVE_SDBUS

namespace {

    AutomationBus& busOf(void* context)
    {
        return *static_cast<AutomationBus*>(context);
    }

    int replyWith(sd_bus_message* call, const AutomationBus::Outcome& outcome, sd_bus_error* error, bool entities)
    {
        if (outcome.cancelled)
            return sd_bus_error_set(error, AutomationBus::cancelledError, "The action was cancelled.");
        if (outcome.error)
            return sd_bus_error_set(error, AutomationBus::failureError, outcome.error->c_str());
        if (!entities)
            return sd_bus_reply_method_return(call, "s", outcome.text.value_or("").c_str());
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

    int textCall(sd_bus_message* call, void* context, sd_bus_error* error,
        std::function<Task<std::string>(AutomationActions&)> action)
    {
        auto& bus = busOf(context);
        auto outcome = bus.onMainQueue([&bus, action] { return textOutcome(action(bus.actions())); });
        return replyWith(call, outcome, error, false);
    }

    int entityCall(sd_bus_message* call, void* context, sd_bus_error* error,
        std::function<std::vector<VMEntity>(AutomationActions&)> query)
    {
        auto& bus = busOf(context);
        auto outcome
            = bus.onMainQueue([&bus, query] { return entityOutcome([&bus, query] { return query(bus.actions()); }); });
        return replyWith(call, outcome, error, true);
    }

    int getRunning(sd_bus_message* call, void* context, sd_bus_error* error)
    {
        return entityCall(call, context, error, [](AutomationActions& actions) { return actions.runningVMs(); });
    }

    int suggested(sd_bus_message* call, void* context, sd_bus_error* error)
    {
        return entityCall(call, context, error, [](AutomationActions& actions) { return actions.suggestedEntities(); });
    }

    int find(sd_bus_message* call, void* context, sd_bus_error* error)
    {
        const char* text = nullptr;
        int result = sd_bus_message_read(call, "s", &text);
        if (result < 0)
            return result;
        std::string words = text;
        return entityCall(
            call, context, error, [words](AutomationActions& actions) { return actions.entitiesMatching(words); });
    }

    int byIdentifiers(sd_bus_message* call, void* context, sd_bus_error* error)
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
        return entityCall(call, context, error, [ids](AutomationActions& actions) { return actions.entities(ids); });
    }

    int start(sd_bus_message* call, void* context, sd_bus_error* error)
    {
        const char* vm = nullptr;
        int showsWindow = 1;
        int result = sd_bus_message_read(call, "sb", &vm, &showsWindow);
        if (result < 0)
            return result;
        std::string name = vm;
        return textCall(call, context, error,
            [name, showsWindow](AutomationActions& actions) { return actions.start(name, showsWindow != 0); });
    }

    int shutDown(sd_bus_message* call, void* context, sd_bus_error* error)
    {
        const char* vm = nullptr;
        int force = 0;
        int result = sd_bus_message_read(call, "sb", &vm, &force);
        if (result < 0)
            return result;
        std::string name = vm;
        return textCall(call, context, error,
            [name, force](AutomationActions& actions) { return actions.shutDown(name, force != 0); });
    }

    int suspend(sd_bus_message* call, void* context, sd_bus_error* error)
    {
        const char* vm = nullptr;
        int result = sd_bus_message_read(call, "s", &vm);
        if (result < 0)
            return result;
        std::string name = vm;
        return textCall(call, context, error, [name](AutomationActions& actions) { return actions.suspend(name); });
    }

    int snapshot(sd_bus_message* call, void* context, sd_bus_error* error)
    {
        const char* vm = nullptr;
        const char* title = nullptr;
        int result = sd_bus_message_read(call, "ss", &vm, &title);
        if (result < 0)
            return result;
        std::string name = vm;
        std::optional<std::string> snapshotName;
        if (*title)
            snapshotName = title;
        return textCall(call, context, error,
            [name, snapshotName](AutomationActions& actions) { return actions.takeSnapshot(name, snapshotName); });
    }

    int remove(sd_bus_message* call, void* context, sd_bus_error* error)
    {
        const char* vm = nullptr;
        const char* how = nullptr;
        int keepInstaller = 0;
        int result = sd_bus_message_read(call, "ssb", &vm, &how, &keepInstaller);
        if (result < 0)
            return result;
        auto mode = fromString<DeleteVMMode>(how);
        if (!mode && *how)
            return sd_bus_error_setf(
                error, SD_BUS_ERROR_INVALID_ARGS, "The mode is \"permanently\" or \"moveToTrash\", not \"%s\".", how);
        std::string name = vm;
        return textCall(call, context, error, [name, mode, keepInstaller](AutomationActions& actions) {
            return actions.deleteVM(name, mode, keepInstaller != 0);
        });
    }

    int address(sd_bus_message* call, void* context, sd_bus_error* error)
    {
        const char* vm = nullptr;
        int result = sd_bus_message_read(call, "s", &vm);
        if (result < 0)
            return result;
        std::string name = vm;
        return textCall(call, context, error, [name](AutomationActions& actions) { return actions.ipAddress(name); });
    }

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
        if (result >= 0)
            result = sd_bus_set_bus_client(bus, 1);
        if (result >= 0)
            result = sd_bus_start(bus);
    } else {
        result = sd_bus_open_user(&bus);
    }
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
    m_bus = bus;
    m_stopping = false;
    m_thread = std::thread([this] { serve(); });
    return true;
}

void AutomationBus::serve()
{
    pthread_setname_np(pthread_self(), "Quillmoor Bus");
    while (!m_stopping) {
        int processed = sd_bus_process(m_bus, nullptr);
        if (processed < 0)
            break;
        if (processed == 0)
            sd_bus_wait(m_bus, 200'000);
    }
}

void AutomationBus::stop()
{
    if (!m_bus)
        return;
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    sd_bus_slot_unref(m_slot);
    m_slot = nullptr;
    sd_bus_flush_close_unref(m_bus);
    m_bus = nullptr;
}

#else

bool AutomationBus::start(const std::optional<std::string>&)
{
    automationLogger.info("no automation: built without sd-bus");
    return false;
}

void AutomationBus::serve() { }

void AutomationBus::stop() { }

#endif

}
