// A disc swapped while the framework machine runs in the system's QEMU (TCG unless KVM runs guests).
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/MainQueuePump.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/FrameworkEngine/FrameworkMachine.h"
#include "QuillmoorKit/FrameworkEngine/RealFrameworkTestSupport.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace std::chrono_literals;

namespace {

std::string errorText(const std::optional<std::exception_ptr>& error)
{
    if (!error)
        return "no answer";
    try {
        if (*error)
            std::rethrow_exception(*error);
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

}

// The disc the machine started with comes out, and discs under the same tag go in and out again.
TEST(RealFrameworkMachine, TheStartingDiscSwapsForOthersUnderTheSameTag)
{
    if (!haveFirmwareEmulator())
        GTEST_SKIP() << "qemu-system-x86 or OVMF is not installed";
    TemporaryFolder folder;
    MainQueue queue;
    MainQueuePump pump(queue);
    auto disc = [&](const std::string& name) {
        auto path = folder.path() / name;
        FileIO::writeAtomically(path, std::string(1 << 20, '\0'));
        return path;
    };
    auto tag = *UUID::parse("0D15C0DE-0000-4000-8000-00000000D15C");
    auto usbDisc = [&](const std::filesystem::path& path) {
        return StorageDeviceConfiguration { StorageDeviceKind::usbMassStorage, DiskImageAttachment::make(path, true),
            tag, {} };
    };
    VirtualMachineConfiguration configuration;
    configuration.cpuCount = 1;
    configuration.memorySize = 256ull << 20;
    configuration.platform = GenericPlatformConfiguration {};
    configuration.bootLoader = EFIBootLoader { EFIVariableStore::create(folder.path() / "NVRAM") };
    configuration.usbControllers.push_back({});
    configuration.storageDevices.push_back(usbDisc(disc("installer.iso")));
    configuration.validate();
    auto machine = FrameworkMachine::make(configuration, realTestEnvironment(folder.path() / "run"), queue);
    auto wait = [&](auto operation, std::chrono::seconds timeout) {
        std::optional<std::exception_ptr> answer;
        operation([&](std::exception_ptr error) { answer = error; });
        pump.runUntil([&] { return answer.has_value(); }, timeout);
        return answer;
    };

    auto started = wait([&](auto done) { machine->start(done); }, 60s);
    ASSERT_TRUE(started && !*started) << errorText(started);
    auto attached = machine->attachedUSBDevices();
    ASSERT_EQ(attached.size(), 1u) << "the disc of the command line is attached";
    EXPECT_EQ(attached[0].uuid, tag);

    for (auto name : { "second.iso", "third.iso" }) {
        SCOPED_TRACE(name);
        auto ejected = wait([&](auto done) { machine->detachUSBMassStorage(tag, done); }, 30s);
        ASSERT_TRUE(ejected && !*ejected) << errorText(ejected);
        EXPECT_TRUE(machine->attachedUSBDevices().empty());
        auto inserted = wait([&](auto done) { machine->attachUSBMassStorage(usbDisc(disc(name)), done); }, 20s);
        ASSERT_TRUE(inserted && !*inserted) << errorText(inserted);
        attached = machine->attachedUSBDevices();
        ASSERT_EQ(attached.size(), 1u);
        EXPECT_EQ(attached[0].diskImage()->url, folder.path() / name);
    }

    auto stopped = wait([&](auto done) { machine->stop(done); }, 20s);
    EXPECT_TRUE(stopped && !*stopped) << errorText(stopped);
    EXPECT_TRUE(machine->attachedUSBDevices().empty());
}
