/*
 * Checks how three optional settings of a Linux VM are kept in its unknownKeys: the kernel to
 * boot, the main disk's caching and the Rosetta cache flag. The tests set a value through VMConfig
 * and look at the stored key, or plant a raw value there and read it back through VMConfig. A
 * default is stored as no key at all, and a value that can't be read counts as not set. The rest
 * tries the file checks on a temporary folder and runs the harmless part of the Rosetta install
 * command in bash.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Configuration/RosettaCaching.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    // Starts from the defaults with none of the tested keys set, which the first check of each
    // test relies on.
    VMConfig linuxConfig()
    {
        return VMConfig(UUID::random(), VMSpec::defaults(GuestOS::linux, CPUArch::arm64), std::nullopt);
    }

    TEST(KernelBoot, StoredForm)
    {
        VMConfig config = linuxConfig();
        EXPECT_EQ(config.kernelBoot(), std::nullopt);
        LinuxKernelBoot boot { "Kernel", "Initrd", "console=hvc0 root=/dev/vda2" };
        config.setKernelBoot(boot);
        EXPECT_EQ(config.kernelBoot(), boot);
        boot.initialRamdisk = std::nullopt;
        config.setKernelBoot(boot);
        EXPECT_EQ(config.unknownKeys.at("kernelBoot").toJson(),
            Json::parse(R"({"kernel":"Kernel","commandLine":"console=hvc0 root=/dev/vda2"})"));
        config.setKernelBoot(std::nullopt);
        EXPECT_FALSE(config.unknownKeys.contains("kernelBoot"));
        // One lacks the command line, one has a number for the RAM disk, and one is text instead
        // of an object. Reading them gives none and doesn't throw.
        for (const char* stored :
            { R"({"kernel":"Kernel"})", R"({"kernel":"K","commandLine":"","initialRamdisk":5})", R"("Kernel")" }) {
            config.unknownKeys["kernelBoot"] = JSONValue::fromJson(Json::parse(stored));
            EXPECT_EQ(config.kernelBoot(), std::nullopt) << stored;
        }
    }

    TEST(KernelBoot, MissingFileProblem)
    {
        TemporaryFolder folder;
        auto bundle = folder.path() / "VM.quillmoor";
        std::filesystem::create_directories(bundle);
        FileIO::writeAtomically(bundle / "Kernel", "k");
        FileIO::writeAtomically(folder.path() / "outside", "x");
        // The name "Link" is a plain file name and its target exists, so neither the name check
        // nor the lookup would refuse it. Only the check of the path behind the link does.
        std::filesystem::create_symlink(folder.path() / "outside", bundle / "Link");
        const std::string outside = "Its Linux kernel settings name a file outside the VM.";
        struct Case {
            LinuxKernelBoot boot;
            std::optional<std::string> problem;
        } cases[] = {
            { { "Kernel", std::nullopt, "" }, std::nullopt },
            { { "../vmlinuz", std::nullopt, "" }, outside },
            { { "sub/vmlinuz", std::nullopt, "" }, outside },
            { { ".", std::nullopt, "" }, outside },
            { { "Link", std::nullopt, "" }, outside },
            { { "Kernel", "../initrd", "" }, outside },
            { { "Missing", std::nullopt, "" }, "Its Linux kernel file (Missing) is missing from the VM." },
            { { "Kernel", "Initrd", "" }, "Its initial RAM disk (Initrd) is missing from the VM." },
        };
        // "../initrd" comes with a good kernel, which shows that the RAM disk's name is checked
        // too, and "Missing" that the kernel is reported by name.
        for (const Case& c : cases)
            EXPECT_EQ(c.boot.missingFileProblem(bundle), c.problem) << c.boot.kernel;
        EXPECT_EQ(LinuxKernelBoot({ "Kernel", "Initrd", "" }).initialRamdiskURL(bundle), bundle / "Initrd");
    }

    TEST(DiskCaching, StoredFormAndPolicy)
    {
        TemporaryFolder folder;
        VMConfig config = linuxConfig();
        EXPECT_EQ(config.diskCaching(), DiskCachingChoice::automatic);
        // Stored values match in exact case: "Cached" is not a known choice and reads as
        // automatic.
        config.unknownKeys["diskCaching"] = JSONValue("Cached");
        EXPECT_EQ(config.diskCaching(), DiskCachingChoice::automatic);
        config.setDiskCaching(DiskCachingChoice::uncached);
        EXPECT_EQ(config.unknownKeys.at("diskCaching"), JSONValue("uncached"));
        EXPECT_EQ(DiskAttachmentPolicy::forMainDisk(config, false),
            (DiskAttachmentPolicy { DiskCachingChoice::uncached, DiskAttachmentPolicy::Synchronization::full }));
        // With true as the second argument the stored choice gives way: the disk is set to
        // uncached, yet the policy is cached with no synchronization.
        EXPECT_EQ(DiskAttachmentPolicy::forMainDisk(config, true),
            (DiskAttachmentPolicy { DiskCachingChoice::cached, DiskAttachmentPolicy::Synchronization::none }));
        config.setDiskCaching(DiskCachingChoice::automatic);
        EXPECT_FALSE(config.unknownKeys.contains("diskCaching"));

        auto disposable = folder.path() / "Disposable";
        std::filesystem::create_directories(disposable / "A.quillmoor");
        // A second way to the same folder, so the check has to compare where the paths lead and
        // not how they are written.
        std::filesystem::create_symlink(disposable, folder.path() / "alias");
        EXPECT_TRUE(isInsideFolder(disposable / "A.quillmoor", disposable));
        EXPECT_TRUE(isInsideFolder(folder.path() / "alias" / "A.quillmoor", disposable / "."));
        // The folder doesn't count as inside itself. "DisposableX" begins with the same text but
        // is a neighbour, and ".." climbs back out before naming B.quillmoor.
        EXPECT_FALSE(isInsideFolder(disposable, disposable));
        EXPECT_FALSE(isInsideFolder(folder.path() / "DisposableX", disposable));
        EXPECT_FALSE(isInsideFolder(disposable / ".." / "B.quillmoor", disposable));
    }

    // Runs a program and gives its standard output, or none when it fails.
    std::optional<std::string> run(const std::vector<std::string>& arguments)
    {
        SpawnOptions options;
        options.error = STDERR_FILENO;
        auto ran = PeerProgram::output(arguments, options);
        // A program that gave no result and one that ended with a status other than 0 are treated
        // alike.
        if (!ran || ran->status != 0)
            return std::nullopt;
        return ran->text;
    }

    TEST(RosettaCaching, FlagAndCommand)
    {
        VMConfig config = linuxConfig();
        // Caching is on unless turned off, so false is stored and true removes the key.
        EXPECT_TRUE(config.rosettaCaching());
        config.setRosettaCaching(false);
        EXPECT_EQ(config.unknownKeys.at("rosettaCaching"), JSONValue(false));
        config.setRosettaCaching(true);
        EXPECT_FALSE(config.unknownKeys.contains("rosettaCaching"));

        const std::string& command = RosettaCaching::installCommand();
        // The length and the full text are both pinned, so a change to the command or the unit has
        // to be repeated here.
        EXPECT_EQ(command.size(), 393u);
        EXPECT_EQ(command,
            "printf '%s\\n' '[Unit]' 'Description=Rosetta translation cache' 'After=media-rosetta.mount' '[Service]' "
            "'ExecStartPre=/usr/bin/mkdir -p /run/rosettad /var/cache/rosettad' 'ExecStart=/media/rosetta/rosettad "
            "daemon /var/cache/rosettad' 'Restart=on-failure' '[Install]' 'WantedBy=multi-user.target' | sudo tee "
            "/etc/systemd/system/rosettad.service >/dev/null && sudo systemctl enable --now rosettad");
        // The "\n" in the printf format is a backslash and a letter, which printf itself turns
        // into a line break. The command stays one line that can be pasted whole.
        EXPECT_EQ(command.find('\n'), std::string::npos);

        // bash parses the whole command, and its printf part prints the unit.
        if (!run({ "bash", "-c", "true" }))
            GTEST_SKIP() << "bash is not available";
        // With -n bash reads the command without running it, so sudo and systemctl are not
        // started.
        EXPECT_TRUE(run({ "bash", "-n", "-c", command }));
        // Cut before the pipe, the command just prints. printf repeats its format for each of the
        // nine quoted lines and ends them all with a line break, hence the "\n" added to the
        // unit's text.
        std::string printfPart = command.substr(0, command.find(" | sudo"));
        EXPECT_EQ(run({ "bash", "-c", printfPart }), RosettaCaching::unitText() + "\n");
    }

}
}
