#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Engine/QEMUEngineError.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(QEMUEngineError, Texts)
{
    EXPECT_EQ(QEMUEngineError::launchFailed("The engine didn't respond.").text(),
        "The engine couldn't start. The engine didn't respond.");
    EXPECT_EQ(QEMUEngineError::exited("The engine quit while starting.").text(), "The engine quit while starting.");
    EXPECT_EQ(QEMUEngineError::engineMissing().text(), "The Quillmoor Engine isn't installed.");
    EXPECT_EQ(QEMUEngineError::alreadyRunning().text(), "This virtual machine is already running.");
    EXPECT_EQ(QEMUEngineError::notRunning().text(), "This virtual machine isn't running.");
    EXPECT_EQ(QEMUEngineError::diskMissing().text(), "This virtual machine's disk is missing.");
    EXPECT_EQ(QEMUEngineError::socketPathTooLong().text(), "The temporary folder path is too long.");
    EXPECT_EQ(QEMUEngineError::launchFailed("a"), QEMUEngineError::launchFailed("a"));
    EXPECT_FALSE(QEMUEngineError::launchFailed("a") == QEMUEngineError::exited("a"));
}

TEST(QEMUEngineError, ClassifiesEngineOutput)
{
    const char* memory = "There isn't enough free memory to start this virtual machine.";
    const char* image = "A disk or installer image for this virtual machine couldn't be opened.";
    struct Case {
        const char* text;
        std::optional<std::string> message;
    } cases[] = {
        { "", std::nullopt },
        { "\n  \n\t\n", std::nullopt },
        { "cannot allocate memory\n", std::nullopt },
        { "cannot allocate memory\nan ERROR happened\n", memory },
        { "  qemu-system-x86_64: failed to allocate 8G  \n", memory },
        { "Error: HV_UNSUPPORTED\n", "This computer can't accelerate this virtual machine." },
        { "hvf: error\nsomething not supported\n", "This computer can't accelerate this virtual machine." },
        // Lines seen from Debian's QEMU 7.2:
        { "qemu-system-x86_64: -drive if=none,id=d,file=/nonexistent.qcow2,format=qcow2: Could not open "
          "'/nonexistent.qcow2': No such file or directory\n",
            image },
        { "qemu-system-x86_64: -accel hvf: invalid accelerator hvf\n", "-accel hvf: invalid accelerator hvf" },
        // KVM's device, not a disk, for the errno QEMU quotes.
        { "Could not access KVM kernel module: Permission denied\nqemu-system-x86_64: -accel kvm: failed to "
          "initialize kvm: Permission denied\n",
            "You aren't in the “kvm” group, which may use /dev/kvm, so VMs run emulated, many times slower. To use "
            "KVM, run “sudo usermod -aG kvm $USER” in a terminal, then log out and log in again." },
        { "Could not access KVM kernel module: No such file or directory\nqemu-system-x86_64: -accel kvm: failed "
          "to initialize kvm: No such file or directory\n",
            "This computer has no usable KVM (/dev/kvm), so this virtual machine can't start accelerated. Turn on "
            "virtualization in the computer's firmware settings." },
        { "qemu-system-x86_64: -drive file=d.qcow2: Failed to get \"write\" lock\nIs another process using the "
          "image [d.qcow2]?\n",
            "This virtual machine's disk is in use by another program." },
        { "an error without a program name\nother line\n", "an error without a program name" },
        { "qemu-img error without separator\n", "qemu-img error without separator" },
        { "first error line\n\tqemu-system-aarch64: second: detail\t\n", "second: detail" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyStartFailure(c.text), c.message) << c.text;
}

TEST(QEMUEngineError, ReadsOnlyTheLogTail)
{
    TemporaryFolder folder;
    auto log = folder.path() / "Engine.log";
    EXPECT_EQ(startFailureMessage(log), std::nullopt);
    FileIO::writeAtomically(log, "");
    EXPECT_EQ(startFailureMessage(log), std::nullopt);

    std::string early = "qemu-system-x86_64: early failure\n";
    FileIO::writeAtomically(log, early + std::string(16384, 'x') + "\n");
    EXPECT_EQ(startFailureMessage(log), std::nullopt);

    // The tail starts inside a two-byte character, which is harmless.
    std::string suffix = "qemu-system-x86_64: late failure\n";
    std::string pad = std::string(16382 - suffix.size() - 1, 'b') + "\n";
    FileIO::writeAtomically(log, std::string(100, 'a') + "\xC3\xA9\n" + pad + suffix);
    EXPECT_EQ(startFailureMessage(log), "late failure");
}
