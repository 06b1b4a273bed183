// A VM's serial console end to end: the console hub's pipes, the machine's relay and the real
// emulator's serial port, with the firmware as the only guest (TCG unless KVM runs guests here).
#include "Platform/Testing/MainQueuePump.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/FrameworkEngine/RealFrameworkTestSupport.h"
#include "QuillmoorKit/SerialConsole/SerialConsoleHub.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace qm;
using namespace std::chrono_literals;

TEST(RealFrameworkMachine, SerialConsoleShowsTheFirmwaresOutput)
{
    if (!haveFirmwareEmulator())
        GTEST_SKIP() << "qemu-system-x86 or OVMF is not installed";
    TemporaryFolder folder;
    MainQueue queue;
    MainQueuePump pump(queue);
    SerialConsoleHub hub(queue);
    UUID vm = UUID::random();
    auto attachment = hub.attach(vm);
    ASSERT_TRUE(attachment);

    VirtualMachineConfiguration configuration;
    configuration.cpuCount = 1;
    configuration.memorySize = 256ull << 20;
    configuration.platform = GenericPlatformConfiguration {};
    configuration.bootLoader = EFIBootLoader { EFIVariableStore::create(folder.path() / "NVRAM") };
    configuration.graphicsDevices.push_back({ 800, 600 });
    configuration.keyboards = 1;
    configuration.serialPorts.push_back({ *attachment });
    configuration.validate();

    auto environment = realTestEnvironment(folder.path() / "run");
    if (environment.host.accelerator == "tcg")
        std::printf("KVM can't run guests here; the machine is emulated (TCG)\n");
    auto machine = FrameworkMachine::make(configuration, environment, queue);
    std::optional<std::exception_ptr> started;
    machine->start([&](std::exception_ptr error) { started = error; });
    ASSERT_TRUE(pump.runUntil([&] { return started.has_value(); }, 60s));
    ASSERT_FALSE(*started);

    // The firmware's boot manager writes to the serial port; its colours and cursor moves are
    // filtered out on the way into the log.
    auto log = hub.log(vm);
    auto text = [&] { return log->buffer().text(); };
    bool wrote = pump.runUntil([&] { return text().find(u"BdsDxe") != std::u16string::npos; }, 90s, 200ms);
    EXPECT_TRUE(wrote) << std::string(text().begin(), text().end());
    EXPECT_EQ(text().substr(0, 8), u"Started ");
    for (char16_t unit : text())
        ASSERT_TRUE(unit == u'\n' || unit == u'\t' || (unit >= 0x20 && unit != 0x7F)) << int(unit);
    EXPECT_EQ(log->buffer().utf16Count(), static_cast<int64_t>(text().size()));
    // Keys go out without blocking, whether or not the firmware reads them.
    hub.send("\x1b", vm);

    std::optional<std::exception_ptr> stopped;
    machine->stop([&](std::exception_ptr error) { stopped = error; });
    ASSERT_TRUE(pump.runUntil([&] { return stopped.has_value(); }, 20s));
    hub.detach(vm);
    EXPECT_FALSE(log->isConnected());
    EXPECT_TRUE(wrote);
}
