#include "Platform/Power/HostSleepNotifier.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Core/Logger.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#if QUILLMOOR_HAVE_SDBUS
#include <systemd/sd-bus.h>
#endif

namespace qm {

namespace {

    void signal(int fd)
    {
        uint64_t one = 1;
        while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) { }
    }

    [[maybe_unused]] void consume(int fd)
    {
        uint64_t value = 0;
        while (::read(fd, &value, sizeof value) < 0 && errno == EINTR) { }
    }

}

struct LogindSleepNotifier::State {
    Handlers handlers;
    FileDescriptor stop { ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) };
    FileDescriptor ready { ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) };
    FileDescriptor delayLock;
    std::thread thread;
    bool loggedLockFailure = false;
#if QUILLMOOR_HAVE_SDBUS
    sd_bus* bus = nullptr;
    sd_bus_slot* match = nullptr;

    ~State()
    {
        sd_bus_slot_unref(match);
        sd_bus_flush_close_unref(bus);
    }

    void takeDelayLock()
    {
        if (delayLock.isOpen())
            return;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int result = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
            "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "sleep", "Quillmoor",
            "Pausing running VMs", "delay");
        int fd = -1;
        if (result >= 0)
            result = sd_bus_message_read(reply, "h", &fd);
        if (result >= 0 && fd >= 0)
            // The reply owns its descriptor.
            delayLock = FileDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
        else if (!loggedLockFailure) {
            loggedLockFailure = true;
            appLogger("power").info("sleep: no delay lock from logind (%s); VMs may not be paused before sleep",
                error.message ? error.message : std::strerror(-result));
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }

    static int prepareForSleep(sd_bus_message* message, void* context, sd_bus_error*)
    {
        auto state = static_cast<State*>(context);
        int starting = 0;
        if (sd_bus_message_read(message, "b", &starting) < 0)
            return 0;
        if (starting) {
            int readyFD = state->ready.get();
            if (state->handlers.willSleep)
                state->handlers.willSleep([readyFD] { signal(readyFD); });
            else
                signal(readyFD);
        } else {
            if (state->handlers.didWake)
                state->handlers.didWake();
            state->takeDelayLock();
        }
        return 0;
    }

    bool open()
    {
        if (!stop.isOpen() || !ready.isOpen())
            return false;
        if (sd_bus_open_system(&bus) < 0)
            return false;
        if (sd_bus_match_signal(bus, &match, "org.freedesktop.login1", "/org/freedesktop/login1",
                "org.freedesktop.login1.Manager", "PrepareForSleep", &State::prepareForSleep, this)
            < 0)
            return false;
        takeDelayLock();
        return true;
    }

    void run()
    {
        for (;;) {
            int processed = 0;
            while ((processed = sd_bus_process(bus, nullptr)) > 0) { }
            if (processed < 0) {
                appLogger("power").error("sleep: the system bus failed: %s", std::strerror(-processed));
                return;
            }
            uint64_t timeout = 0;
            int wait = -1;
            if (sd_bus_get_timeout(bus, &timeout) > 0 && timeout != UINT64_MAX) {
                struct timespec now { };
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                uint64_t nowMicros = uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
                wait = timeout > nowMicros ? int(std::min<uint64_t>((timeout - nowMicros + 999) / 1000, 60000)) : 0;
            }
            pollfd fds[3] = { { sd_bus_get_fd(bus), short(sd_bus_get_events(bus)), 0 }, { stop.get(), POLLIN, 0 },
                { ready.get(), POLLIN, 0 } };
            if (::poll(fds, 3, wait) < 0 && errno != EINTR)
                return;
            if (fds[1].revents)
                return;
            if (fds[2].revents) {
                consume(ready.get());
                // Everything is ready for sleep: let the host go.
                delayLock = FileDescriptor();
            }
        }
    }
#endif
};

LogindSleepNotifier::LogindSleepNotifier()
    : m_state(std::make_unique<State>())
{
}

LogindSleepNotifier::~LogindSleepNotifier()
{
    if (m_state->thread.joinable()) {
        signal(m_state->stop.get());
        m_state->thread.join();
    }
}

bool LogindSleepNotifier::start(Handlers handlers)
{
#if QUILLMOOR_HAVE_SDBUS
    if (m_state->thread.joinable())
        return false;
    m_state->handlers = std::move(handlers);
    // The bus connection is made and used on the thread alone.
    std::promise<bool> opened;
    auto result = opened.get_future();
    auto state = m_state.get();
    m_state->thread = std::thread([state, &opened] {
        bool ok = state->open();
        opened.set_value(ok);
        if (ok)
            state->run();
    });
    if (result.get())
        return true;
    m_state->thread.join();
    return false;
#else
    (void)handlers;
    return false;
#endif
}

std::unique_ptr<HostSleepNotifier> HostSleepNotifier::system()
{
    return std::make_unique<LogindSleepNotifier>();
}

}
