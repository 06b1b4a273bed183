#include "Platform/Core/ArgumentVector.h"
#include "Platform/Power/HostSleepNotifier.h"
#include "Platform/Testing/PrivateBus.h"
#include "Platform/Testing/TemporaryFolder.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if __has_include(<systemd/sd-bus.h>)
#include <systemd/sd-bus.h>
#define HAVE_SDBUS 1
#endif

extern char** environ;

namespace qm {
namespace {

    using namespace std::chrono_literals;

    TEST(LogindSleepNotifier, WithoutASystemBusNothingStarts)
    {
        // An address nobody listens on stands for a host without a system bus.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillmoor-test-bus", 1);
        LogindSleepNotifier notifier;
        bool started = notifier.start({});
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        EXPECT_FALSE(started);
    }

#if HAVE_SDBUS
    struct FakeLogind {
        sd_bus* bus = nullptr;
        sd_bus_slot* object = nullptr;
        std::vector<int> lockEnds;

        static int inhibit(sd_bus_message* call, void* context, sd_bus_error*)
        {
            auto self = static_cast<FakeLogind*>(context);
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0)
                return -errno;
            self->lockEnds.push_back(ends[0]);
            int result = sd_bus_reply_method_return(call, "h", ends[1]);
            ::close(ends[1]);
            return result;
        }
        static inline const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };

        bool connect(const std::string& address)
        {
            return sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0
                && sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0
                && sd_bus_add_object_vtable(
                       bus, &object, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", table, this)
                >= 0
                && sd_bus_request_name(bus, "org.freedesktop.login1", 0) >= 0;
        }
        ~FakeLogind()
        {
            for (int fd : lockEnds)
                ::close(fd);
            sd_bus_slot_unref(object);
            sd_bus_flush_close_unref(bus);
        }
        void emit(bool starting)
        {
            sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                int(starting));
            sd_bus_flush(bus);
        }
        // Answers calls until `done` holds, for at most ten seconds.
        template <typename Done> bool serveUntil(Done done)
        {
            auto deadline = std::chrono::steady_clock::now() + 10s;
            while (std::chrono::steady_clock::now() < deadline) {
                while (sd_bus_process(bus, nullptr) > 0) { }
                if (done())
                    return true;
                sd_bus_wait(bus, 20000);
            }
            return false;
        }
    };

    bool isReleased(int lockEnd, int timeoutMS)
    {
        pollfd fd { lockEnd, POLLIN, 0 };
        return ::poll(&fd, 1, timeoutMS) == 1 && (fd.revents & POLLHUP);
    }

    TEST(LogindSleepNotifier, HoldsSleepUntilReadyAndTellsOfTheWake)
    {
        if (!std::filesystem::exists("/usr/bin/dbus-daemon"))
            GTEST_SKIP() << "dbus-daemon is not installed";
        TemporaryFolder folder;
        PrivateBus daemon(folder.path());
        ASSERT_FALSE(daemon.address.empty());
        FakeLogind logind;
        ASSERT_TRUE(logind.connect(daemon.address));

        std::promise<std::function<void()>> sleeping;
        std::promise<void> woke;
        HostSleepNotifier::Handlers handlers;
        handlers.willSleep = [&](std::function<void()> ready) { sleeping.set_value(ready); };
        handlers.didWake = [&] { woke.set_value(); };

        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", daemon.address.c_str(), 1);
        LogindSleepNotifier notifier;
        auto started = std::async(std::launch::async, [&] { return notifier.start(handlers); });
        ASSERT_TRUE(logind.serveUntil([&] { return started.wait_for(0s) == std::future_status::ready; }));
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        ASSERT_TRUE(started.get());
        ASSERT_EQ(logind.lockEnds.size(), 1u);

        logind.emit(true);
        auto ready = sleeping.get_future();
        ASSERT_EQ(ready.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(isReleased(logind.lockEnds[0], 100));
        ready.get()();
        EXPECT_TRUE(isReleased(logind.lockEnds[0], 10000));

        logind.emit(false);
        auto wake = woke.get_future();
        ASSERT_TRUE(logind.serveUntil([&] { return logind.lockEnds.size() == 2; }));
        EXPECT_EQ(wake.wait_for(10s), std::future_status::ready);
    }
#endif

}
}
