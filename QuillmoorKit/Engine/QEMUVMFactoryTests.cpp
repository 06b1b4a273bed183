/*
 * Drives the VM factory against real files, and mostly against real tools, in temporary folders.
 * Tests of the fixture get an engine folder of links to the system's qemu-img and firmware, plus a
 * verifier that notes what it was asked to check; the plain tests need no engine. Most tests
 * follow one path: build settings, call a factory function, then read the package back from disk,
 * so that what was returned and what was saved are compared. The verifier registration belongs to
 * the whole process, so the fixture puts back the earlier one after a test.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/DiskImages/DiskImageError.h"
#include "QuillmoorKit/Engine/QEMUEngineError.h"
#include "QuillmoorKit/Engine/QEMUVMFactory.h"
#include "QuillmoorKit/EngineInstallation/QEMUEngineCodeVerifier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace qm {
namespace {

    namespace fs = std::filesystem;

    // Serves three purposes: its absence skips the fixture's tests, the engine folder links to it
    // as the template, and its bytes are what a new NVRAM.fd must contain.
    constexpr const char* ovmfVars = "/usr/share/OVMF/OVMF_VARS_4M.fd";

    // Takes the place of the real code check, so that a test decides whether qemu-img is accepted
    // and can see which files were put forward.
    class RecordingVerifier : public QEMUEngineCodeVerifier {
    public:
        // Set to false to have the files put to verifyCode refused from then on.
        bool accepts = true;
        // The paths in the order they were asked about, as passed in and with no links resolved.
        std::vector<fs::path> checked;
        void verifyCode(const fs::path& file, const std::optional<std::string>&) override
        {
            // Recorded before the decision, so refused files count too;
            // ImageToolRunsOnlyOnceVerified relies on that when it expects two entries.
            checked.push_back(file);
            if (!accepts)
                throw QEMUEngineVerificationError::untrusted(file.filename().string(), "not ours");
        }
        // Accepts any signature by returning without throwing, and records nothing.
        void verifyDetachedSignature(
            const std::vector<uint8_t>&, const std::vector<uint8_t>&, const std::string&) override
        {
        }
    };

    // An engine folder that links to the system's qemu-img and x86 firmware, as the installed
    // engine does.
    class QEMUVMFactoryTest : public ::testing::Test {
    protected:
        // A skip here also keeps the test body from running, so the tests can count on the links
        // and the verifier being in place.
        void SetUp() override
        {
            if (!fs::exists("/usr/bin/qemu-img") || !fs::exists(ovmfVars))
                GTEST_SKIP() << "qemu-img or OVMF is not installed (qemu-utils, ovmf)";
            // Only the engine's folders are made. The library folder is left out on purpose of the
            // setup, so create has to cope with a missing parent.
            fs::create_directories(engine / "bin");
            fs::create_directories(engine / "share/qemu");
            fs::create_symlink("/usr/bin/qemu-img", engine / "bin/qemu-img");
            fs::create_symlink(ovmfVars, engine / "share/qemu/edk2-i386-vars.fd");
            // Has to be read before the next line replaces the registration, or TearDown would put
            // back this test's own verifier.
            previous = QEMUEngineVerification::registered();
            QEMUEngineVerification::registerVerifier(verifier, std::nullopt);
        }

        // The registration is the process's; the next test finds it as this one did.
        void TearDown() override
        {
            // Without an earlier registration a null verifier is registered, which the factory
            // then reports as noVerifier.
            if (previous)
                QEMUEngineVerification::registerVerifier(previous->verifier, previous->team);
            else
                QEMUEngineVerification::registerVerifier(nullptr, std::nullopt);
        }

        // A Windows x86-64 machine without a TPM. The 64 in the spec is not the size of the disk
        // that gets made: the factory functions take that as a separate argument.
        static QEMUMachineConfig settings(std::string name = "Win")
        {
            auto config = QEMUMachineConfig::forSpec({ name, GuestOS::windows, CPUArch::x86_64, 4, 8192, 64 });
            config.wantsTPM = false;
            return config;
        }

        // The size the guest would see, in bytes, not the size of the qcow2 file. It is -1 when
        // qemu-img can't run, fails or reports no size, which matches none of the expected sizes,
        // so the comparison fails.
        static int64_t virtualSize(const fs::path& disk)
        {
            auto result = PeerProgram::run({ "qemu-img", "info", "--output=json", disk.string() });
            if (!result || result->status != 0)
                return -1;
            return Json::parse(result->output).value("virtual-size", int64_t(-1));
        }

        // Sorted because directory iteration has no defined order. Names with a leading dot are
        // listed as well, so a staging folder left behind would show up.
        std::vector<std::string> entries(const fs::path& folder)
        {
            std::vector<std::string> names;
            for (auto& entry : fs::directory_iterator(folder))
                names.push_back(entry.path().filename().string());
            std::sort(names.begin(), names.end());
            return names;
        }

        // Must stay the first member: engine and library are initialised from its path, and
        // members are initialised in the order of declaration.
        TemporaryFolder folder;
        fs::path engine = folder.path() / "Engine";
        fs::path library = folder.path() / "Library";
        std::shared_ptr<RecordingVerifier> verifier = std::make_shared<RecordingVerifier>();
        // Empty when nothing was registered before the test.
        std::optional<QEMUEngineVerification::Registration> previous;
    };

    // Follows one successful creation from the staging folder to the finished package, then
    // decodes both saved files to compare them with what was asked for.
    TEST_F(QEMUVMFactoryTest, CreateBuildsThePackageThroughTheStagingFolder)
    {
        auto destination = library / "Win.quillmoor";
        QEMUGuestOptions options;
        options.networkCard = QEMUNetworkCard::virtio;
        fs::path staged;
        auto saved = QEMUVMFactory::create(
            destination, settings(), 0, options, engine, [&](const fs::path& staging, QEMUMachineConfig& config) {
                // Kept so that the folder's disappearance can be checked once create has returned.
                staged = staging;
                EXPECT_EQ(staging.parent_path(), library);
                EXPECT_TRUE(staging.filename().string().starts_with(".Win.quillmoor.creating-"));
                // A change made by the callback has to reach both the returned settings and
                // QEMU.json. No such file is written here, which is why the listing below has no
                // Unattend.iso.
                config.unattendMedia = "Unattend.iso";
            });

        EXPECT_EQ(saved.unattendMedia, "Unattend.iso");
        EXPECT_EQ(QEMUMachineConfig::load(destination), saved);
        EXPECT_FALSE(fs::exists(staged));
        // The staging folder was a sibling of the destination, so a single entry shows that it was
        // moved and not copied.
        EXPECT_EQ(entries(library), std::vector<std::string> { "Win.quillmoor" });
        EXPECT_EQ(entries(destination),
            (std::vector<std::string> { "Config.json", "Disk.qcow2", "NVRAM.fd", "QEMU.json", "Snapshots" }));
        // A size of 0 gives the smallest disk, 1 GB of 10^9 bytes.
        EXPECT_EQ(virtualSize(destination / "Disk.qcow2"), 1'000'000'000);
        EXPECT_EQ(FileIO::read(destination / "NVRAM.fd"), FileIO::read(ovmfVars));
        // One check for one use of the tool, made on the path inside the engine folder and not on
        // the link's target in the system.
        EXPECT_EQ(verifier->checked, std::vector<fs::path> { engine / "bin/qemu-img" });

        auto config = VMConfig::decode(FileIO::read(destination / "Config.json")).config;
        // The disk size is the 0 passed to create: neither the 64 of the settings' spec nor the 1
        // GB the disk really got.
        EXPECT_EQ(config.spec, (VMSpec { "Win", GuestOS::windows, CPUArch::x86_64, 4, 8192, 0 }));
        // The address has to be the same in both files, since launchConfig later prefers the one
        // in Config.json.
        EXPECT_EQ(config.network.macAddress, saved.macAddress);
        EXPECT_EQ(VMRunEngines::forConfig(config), VMRunEngine::qemu);
        EXPECT_EQ(config.unknownKeys.at("engine"), JSONValue("qemu"));
        // The options travel inside the configuration; decoding them again must give the virtio
        // card chosen above.
        EXPECT_EQ(QEMUGuestOptions::forConfig(config), options);
    }

    // Lets creation fail at two different points and expects the library to look as it did before,
    // with the original error coming through unchanged.
    TEST_F(QEMUVMFactoryTest, FailedCreateLeavesNothingBehind)
    {
        struct Case {
            const char* name;
            bool destinationExists;
            bool prepareThrows;
        };
        for (auto [name, destinationExists, prepareThrows] :
            { Case { "existing destination", true, false }, Case { "failing preparation", false, true } }) {
            SCOPED_TRACE(name);
            // Gives each case a fresh start. In the second case the library doesn't exist at all
            // when create begins.
            fs::remove_all(library);
            auto destination = library / "VM.quillmoor";
            // The existing destination is deliberately an empty folder. A plain POSIX rename of a
            // folder replaces an empty one without complaint, so this is the case in which an
            // overwrite would otherwise go unnoticed.
            if (destinationExists)
                fs::create_directories(destination);
            auto prepare = [fails = prepareThrows](const fs::path&, QEMUMachineConfig&) {
                if (fails)
                    throw QEMUEngineError::launchFailed("prepared badly");
            };
            try {
                QEMUVMFactory::create(destination, settings(), 8, {}, engine, prepare);
                ADD_FAILURE() << "created";
            } catch (const QEMUEngineError& error) {
                // The type of the exception tells the cases apart: the callback's own error
                // belongs to the failing preparation, the file error to the destination that
                // exists.
                EXPECT_TRUE(prepareThrows);
                EXPECT_EQ(error, QEMUEngineError::launchFailed("prepared badly"));
            } catch (const FileError& error) {
                EXPECT_TRUE(destinationExists);
                // The conflict is reported by the final move, so the package had been built by
                // then and had to be cleared away again.
                EXPECT_EQ(error.call(), "rename");
            }
            EXPECT_EQ(entries(library),
                destinationExists ? std::vector<std::string> { "VM.quillmoor" } : std::vector<std::string> {});
            // Nothing may have been moved into the folder that was already there.
            if (destinationExists) {
                EXPECT_TRUE(fs::is_empty(destination));
            }
        }
    }

    // Calling createDisk on a package that has its files must fill in just what is missing, here
    // QEMU.json.
    TEST_F(QEMUVMFactoryTest, CreateDiskKeepsAnExistingDiskAndStore)
    {
        auto package = folder.path() / "VM";
        fs::create_directories(package);
        // Not a valid disk image on purpose: its mere existence decides, and its content is not
        // examined.
        FileIO::writeAtomically(package / "Disk.qcow2", "not touched");
        FileIO::writeAtomically(package / "NVRAM.fd", "mine");
        QEMUVMFactory::createDisk(package, settings(), 10, engine);
        EXPECT_EQ(FileIO::read(package / "Disk.qcow2"), "not touched");
        EXPECT_EQ(FileIO::read(package / "NVRAM.fd"), "mine");
        EXPECT_TRUE(fs::exists(package / "QEMU.json"));
        // With a disk present qemu-img isn't needed, so it isn't put to the verifier either.
        EXPECT_TRUE(verifier->checked.empty());
    }

    // Goes through one disk that grows, one that would shrink, one whose data is kept elsewhere
    // and one that is missing. The steps share a package, so their order matters.
    TEST_F(QEMUVMFactoryTest, ResizeDisk)
    {
        auto package = folder.path() / "VM";
        // The package folder doesn't exist yet; createDisk makes it.
        QEMUVMFactory::createDisk(package, settings(), 2, engine);
        QEMUVMFactory::resizeDisk(package, 3, engine);
        // A GB is 10^9 bytes here. That is 1,953,125 sectors of 512 bytes, so 3 GB is a whole
        // number of sectors and qemu-img has nothing to round.
        EXPECT_EQ(virtualSize(package / "Disk.qcow2"), 3'000'000'000);

        // qemu-img refuses to shrink without being told; its own words come back.
        try {
            QEMUVMFactory::resizeDisk(package, 1, engine);
            ADD_FAILURE() << "shrank";
        } catch (const QEMUVMFactory::FactoryError& error) {
            EXPECT_NE(error.text().find("shrink"), std::string::npos) << error.text();
            // When the tool said something, the message shown and the raw output are the same
            // string.
            EXPECT_EQ(error.text(), error.output());
        }

        // A disk whose data lives in a host file is never resized: the tool would resize that file.
        fs::remove(package / "Disk.qcow2");
        auto host = folder.path() / "host.raw";
        // Makes a small qcow2 file that holds only metadata and points to host.raw for the guest's
        // data. qemu-img creates host.raw along with it, 1 MiB long.
        ASSERT_TRUE(PeerProgram::run({ "qemu-img", "create", "-q", "-f", "qcow2", "-o", "data_file=" + host.string(),
            (package / "Disk.qcow2").string(), "1M" }));
        try {
            QEMUVMFactory::resizeDisk(package, 4, engine);
            ADD_FAILURE() << "resized a disk with an external data file";
        } catch (const DiskImageError& error) {
            EXPECT_EQ(error.kind(), DiskImageErrorKind::namesOtherFile);
        }
        // Still the 1,048,576 bytes it was created with, so the refusal came before the tool
        // touched the host file.
        EXPECT_EQ(fs::file_size(host), 1u << 20);

        // Removes the image but not host.raw, leaving a package without a disk.
        fs::remove(package / "Disk.qcow2");
        try {
            QEMUVMFactory::resizeDisk(package, 4, engine);
            ADD_FAILURE() << "resized a missing disk";
        } catch (const QEMUEngineError& error) {
            EXPECT_EQ(error.kind(), QEMUEngineErrorKind::diskMissing);
        }
    }

    // Covers a verifier that refuses and then no verifier at all; in both cases neither creating
    // nor resizing may go ahead.
    TEST_F(QEMUVMFactoryTest, ImageToolRunsOnlyOnceVerified)
    {
        verifier->accepts = false;
        auto package = folder.path() / "VM";
        EXPECT_THROW(QEMUVMFactory::createDisk(package, settings(), 1, engine), QEMUEngineVerificationError);
        EXPECT_FALSE(fs::exists(package / "Disk.qcow2"));
        // An empty file will do: the expected failure is the verifier's, not one about a missing
        // disk.
        FileIO::writeAtomically(package / "Disk.qcow2", "");
        EXPECT_THROW(QEMUVMFactory::resizeDisk(package, 2, engine), QEMUEngineVerificationError);
        // One entry from createDisk and one from resizeDisk, both refused. An earlier acceptance
        // or refusal is not remembered in place of a new check.
        EXPECT_EQ(verifier->checked.size(), 2u);

        // Replaces the fixture's verifier with none for the rest of this test; TearDown restores
        // the registration found at the start.
        QEMUEngineVerification::registerVerifier(nullptr, std::nullopt);
        try {
            QEMUVMFactory::resizeDisk(package, 2, engine);
            ADD_FAILURE() << "ran without a verifier";
        } catch (const QEMUEngineVerificationError& error) {
            EXPECT_EQ(error.kind(), QEMUEngineVerificationErrorKind::noVerifier);
        }
    }

    // Uses small shell scripts in place of qemu-img to pin down how exit status and error output
    // turn into a message. No engine is needed, so this runs without the fixture.
    TEST(QEMUVMFactory, RunToolReportsTheToolsOwnWords)
    {
        struct Case {
            const char* name;
            QEMULaunchPlan plan;
            // The expected error().text, with no value for a plan that must not throw.
            std::optional<std::string> text; // none: succeeds
        };
        // Output on standard error alone is no failure; the exit status decides. Surrounding white
        // space is trimmed but the inner line break stays, so " first\nsecond\n" becomes
        // "first\nsecond". A tool that fails silently gets a fixed sentence. A tool killed by a
        // signal counts as failed and keeps what it had printed. Octal 377 is the byte FF, which
        // can't occur in UTF-8, so it becomes U+FFFD, the bytes EF BF BD. A program that can't
        // start is reported in the system's words.
        const Case cases[] = {
            { "success", { "/bin/sh", { "-c", "echo ignored; echo also >&2" } }, std::nullopt },
            { "two lines, trailing newline", { "/bin/sh", { "-c", "printf ' first\\nsecond\\n' >&2; exit 1" } },
                "first\nsecond" },
            { "silent failure", { "/bin/sh", { "-c", "exit 3" } }, "The disk couldn't be created." },
            { "killed", { "/bin/sh", { "-c", "echo dying >&2; kill -9 $$" } }, "dying" },
            { "invalid UTF-8 repaired", { "/bin/sh", { "-c", "printf 'bad \\377 byte' >&2; exit 1" } },
                "bad \xEF\xBF\xBD byte" },
            { "cannot launch", { "/nonexistent/qemu-img", {} }, "No such file or directory" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            try {
                QEMUVMFactory::runTool(c.plan);
                // Reached only without an exception, so a case that expects a text fails here.
                EXPECT_FALSE(c.text);
            } catch (const QEMUVMFactory::FactoryError& error) {
                ASSERT_TRUE(c.text);
                EXPECT_EQ(error.kind(), QEMUVMFactory::FactoryErrorKind::toolFailed);
                EXPECT_EQ(error.text(), *c.text);
            }
        }
    }

    // Checks the disc from outside, with the file's mode from stat and its content through
    // isoinfo, so that the writer isn't tested with its own reader.
    TEST(QEMUVMFactory, UnattendDiscIsPrivateAndReadableByOtherTools)
    {
        if (!PeerProgram::exists("isoinfo"))
            GTEST_SKIP() << "isoinfo is not installed (genisoimage)";
        TemporaryFolder folder;
        // An earlier disc is in the way, made without the private mode. The new one must replace
        // both its content and its permissions.
        FileIO::writeAtomically(folder.path() / "Unattend.iso", "an old disc");
        // The password holds characters that have a meaning in XML, so that they pass through the
        // disc as well.
        WindowsUnattend unattend { CPUArch::x86_64, "Ada", "pa<ss>&word", "ADA-PC", "en-US", {}, {}, 6 };

        EXPECT_EQ(QEMUVMFactory::makeUnattendDisc(unattend, folder.path()), "Unattend.iso");

        auto disc = folder.path() / "Unattend.iso";
        struct stat info { };
        ASSERT_EQ(::stat(disc.c_str(), &info), 0);
        // The mask drops the file type and keeps the permission bits together with set-user-ID,
        // set-group-ID and sticky, so 0600 means none of those are set either.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        // Nothing else was written beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
        auto listing = PeerProgram::run({ "isoinfo", "-d", "-i", disc.string() });
        ASSERT_TRUE(listing);
        EXPECT_NE(listing->output.find("Volume id: UNATTEND"), std::string::npos) << listing->output;
        EXPECT_NE(listing->output.find("Joliet"), std::string::npos) << listing->output;
        // Asks for the Joliet names with -J, because the basic ISO 9660 names are too restricted
        // for this one: "autounattend" has 12 lower-case letters, where the strictest level allows
        // 8 upper-case ones.
        auto extracted = PeerProgram::run({ "isoinfo", "-J", "-i", disc.string(), "-x", "/autounattend.xml" });
        ASSERT_TRUE(extracted);
        // Compared byte for byte with the generated answer file.
        EXPECT_EQ(extracted->output, WindowsUnattend::xml(unattend));
    }

    // Checks the configuration built from engine settings, with the MAC address as the one part
    // that is replaced when it can't be used.
    TEST(QEMUVMFactory, EngineVMConfig)
    {
        // The spec has a disk size of 0 while 20 is passed below; the result must carry the 20.
        auto settings = QEMUMachineConfig::forSpec({ "Box", GuestOS::linux, CPUArch::x86_64, 2, 2048, 0 });
        QEMUGuestOptions options;
        options.guestDriversInstalled = true;
        auto id = UUID::random();
        auto created = wholeSeconds(std::chrono::system_clock::now());
        struct Case {
            std::string mac;
            bool kept;
        };
        // An address needs six pairs of hexadecimal digits with colons between them. Mixed case is
        // accepted and kept as written; the digit g, dashes and an empty string are not accepted.
        for (auto [mac, kept] : { Case { "52:54:00:AB:cd:0f", true }, Case { "52:54:00:ab:cd:0g", false },
                 Case { "52-54-00-ab-cd-0f", false }, Case { "", false } }) {
            SCOPED_TRACE(mac);
            settings.macAddress = mac;
            auto config = QEMUVMFactory::engineVMConfig(settings, 20, options, id, created);
            if (kept) {
                EXPECT_EQ(config.network.macAddress, mac);
            } else {
                // The replacement isn't known in advance, so only its form is checked.
                EXPECT_TRUE(QEMUMachineConfig::isValidMACAddress(config.network.macAddress))
                    << config.network.macAddress;
            }
            EXPECT_EQ(config.schemaVersion, 2);
            EXPECT_EQ(config.id, id);
            EXPECT_EQ(config.createdAt, created);
            EXPECT_EQ(config.spec, (VMSpec { "Box", GuestOS::linux, CPUArch::x86_64, 2, 2048, 20 }));
            EXPECT_EQ(config.display, DisplaySettings::suggested(GuestOS::linux, 1512, 982, 2));
            EXPECT_EQ(config.sound, (SoundSettings { true, false }));
            EXPECT_EQ(config.snapshotPolicy, (SnapshotPolicy { false, 3 }));
            EXPECT_EQ(config.unknownKeys.at("engine"), JSONValue("qemu"));
            EXPECT_EQ(QEMUGuestOptions::forConfig(config), options);
        }
    }

    // Goes through a package with unreadable settings, one that can be adopted and one that
    // already has its configuration.
    TEST(QEMUVMFactory, AdoptBundle)
    {
        TemporaryFolder folder;
        auto package = folder.path() / "Found VM.quillmoor";
        fs::create_directories(package);

        // Unreadable settings give no result and no exception, and no Config.json may be left that
        // would make the package look complete.
        FileIO::writeAtomically(package / "QEMU.json", "{ damaged");
        EXPECT_FALSE(QEMUVMFactory::adoptBundle(package));
        EXPECT_FALSE(fs::exists(package / "Config.json"));

        // An empty name makes the adopted VM take the folder's name without its extension, "Found
        // VM".
        auto settings = QEMUMachineConfig::forSpec({ "", GuestOS::windows, CPUArch::x86_64, 4, 8192, 0 });
        settings.driversMedia = "/images/virtio-win.iso";
        settings.guestDriversInstalled = true;
        settings.save(package);
        auto adopted = QEMUVMFactory::adoptBundle(package);
        ASSERT_TRUE(adopted);
        EXPECT_EQ(adopted->name(), "Found VM");
        // The engine settings don't supply a disk size here, so the default for the guest and
        // architecture is used.
        EXPECT_EQ(adopted->spec.diskGB, VMSpec::defaults(GuestOS::windows, CPUArch::x86_64).diskGB);
        auto options = QEMUGuestOptions::forConfig(*adopted);
        EXPECT_EQ(options.networkCard, QEMUNetworkCard::virtio);
        EXPECT_TRUE(options.guestDriversInstalled);
        EXPECT_TRUE(options.portForwards.empty());
        EXPECT_LE(adopted->createdAt, std::chrono::system_clock::now());
        // What was returned must be what a later start will read.
        EXPECT_EQ(VMConfig::decode(FileIO::read(package / "Config.json")).config, *adopted);
        EXPECT_TRUE(fs::is_directory(package / "Snapshots"));

        // With a Config.json, QEMU.json is not even read.
        FileIO::writeAtomically(package / "QEMU.json", "{ damaged");
        EXPECT_FALSE(QEMUVMFactory::adoptBundle(package));
    }

    // Makes sure that clearing the installer away deletes the answer-file disc inside the package
    // but no file elsewhere, whatever path the settings hold.
    TEST(QEMUVMFactory, EjectInstallMedia)
    {
        TemporaryFolder folder;
        auto package = folder.path() / "VM.quillmoor";
        // Lies beside the package, so that both an absolute path and one with ".." can lead to it.
        auto outside = folder.path() / "precious.iso";
        struct Case {
            const char* name;
            std::string unattendMedia;
            fs::path file;
            bool removed;
        };
        // The media string is what QEMU.json holds, and the path is the file it refers to.
        // "../precious.iso" looks relative to the package, yet joined to it names the file next to
        // it, so it has to be left alone just like the absolute path.
        for (auto [name, media, path, removed] : {
                 Case { "inside the package", "Answers.iso", package / "Answers.iso", true },
                 Case { "absolute", outside.string(), outside, false },
                 Case { "leading out of the package", "../precious.iso", outside, false },
             }) {
            SCOPED_TRACE(name);
            fs::create_directories(package);
            FileIO::writeAtomically(path, "disc");
            // Present in each case although the settings name another file: the disc with the
            // standard name is removed as well.
            FileIO::writeAtomically(package / "Unattend.iso", "disc");
            auto settings = QEMUMachineConfig::forSpec({ "Win", GuestOS::windows, CPUArch::x86_64, 4, 8192, 0 });
            settings.installMedia = "/images/Win11.iso";
            settings.driversMedia = "/images/virtio-win.iso";
            settings.unattendMedia = media;
            // Has to be reset together with the media, since there is no installer left to start
            // from.
            settings.bootInstallerFirst = true;
            settings.save(package);

            auto saved = QEMUVMFactory::ejectInstallMedia(package);
            // The returned settings and those on disk must agree, so the change was saved.
            EXPECT_EQ(saved, QEMUMachineConfig::load(package));
            EXPECT_FALSE(saved.installMedia);
            EXPECT_FALSE(saved.unattendMedia);
            EXPECT_FALSE(saved.bootInstallerFirst);
            EXPECT_EQ(saved.driversMedia, "/images/virtio-win.iso");
            EXPECT_FALSE(fs::exists(package / "Unattend.iso"));
            EXPECT_EQ(fs::exists(path), !removed);
            // Clears the outside file for the next case. In the first case it is gone already,
            // which fs::remove reports without an error.
            fs::remove(path);
        }
    }

    // The saved settings and the VM's configuration disagree on purpose in most values, so that
    // each expectation shows which of the two wins.
    TEST(QEMUVMFactory, LaunchConfigMergesTheVMSettings)
    {
        auto saved = QEMUMachineConfig::forSpec({ "Old", GuestOS::windows, CPUArch::x86_64, 2, 4096, 0 });
        saved.macAddress = "52:54:00:00:00:01";
        saved.installMedia = "/images/Win11.iso";
        saved.driversMedia = "Drivers.iso";
        saved.unattendMedia = "Unattend.iso";
        // The configuration's rules take the place of this list and are not added to it; the RDP
        // entry must be absent from the result.
        saved.portForwards = { QEMUMachineConfig::PortForward::rdp() };
        saved.guestDriversInstalled = true;
        VMConfig config(UUID::random(), { "New", GuestOS::windows, CPUArch::x86_64, 6, 16384, 64 }, std::nullopt);
        QEMUGuestOptions options;
        // The rule picks its own host port, so the expectation below reads it from the rule.
        auto valid = QEMUPortForwardRule::newRule(22, QEMUPortForwardRule::TransportProtocol::udp, {});
        auto invalid = valid;
        invalid.id = UUID::random();
        // A guest port of 0 makes the rule unusable. It must be left out without spoiling the
        // valid one beside it.
        invalid.guestPort = 0;
        options.portForwards = { valid, invalid };
        options.networkCard = QEMUNetworkCard::e1000e;
        // Puts the options into the configuration, which is where launchConfig finds them.
        options.store(config);
        // Only the drivers disc (relative to the bundle) and nothing else is still there.
        std::vector<fs::path> asked;
        // Stands in for the file system and notes each question, so the test can check the paths
        // that were asked about without real media.
        auto exists = [&](const fs::path& path) {
            asked.push_back(path);
            return path == fs::path("/vms/Win.quillmoor/Drivers.iso");
        };

        struct Case {
            std::string mac;
            std::string used;
        };
        // A valid address wins and is turned into lower case. The others fall back to the saved
        // one: dashes are not accepted, and a valid address has exactly 17 characters, where these
        // have 16 and 18.
        for (auto [mac, used] : { Case { "52:54:00:AB:CD:EF", "52:54:00:ab:cd:ef" },
                 Case { "52-54-00-ab-cd-ef", "52:54:00:00:00:01" }, Case { "52:54:00:ab:cd:e", "52:54:00:00:00:01" },
                 Case { "52:54:00:ab:cd:eff", "52:54:00:00:00:01" } }) {
            SCOPED_TRACE(mac);
            config.network.macAddress = mac;
            // The list would otherwise grow from case to case and no longer match the three
            // expected paths.
            asked.clear();
            auto merged = QEMUVMFactory::launchConfig(saved, config, "/vms/Win.quillmoor", exists);
            EXPECT_EQ(merged.macAddress, used);
            EXPECT_EQ(merged.name, "New");
            EXPECT_EQ(merged.cpuCount, 6);
            EXPECT_EQ(merged.memoryMB, 16384);
            EXPECT_FALSE(merged.installMedia);
            // Still relative in the result; the full path serves for the existence check.
            EXPECT_EQ(merged.driversMedia, "Drivers.iso");
            EXPECT_FALSE(merged.unattendMedia);
            // An absolute path is asked about as it is, a relative one after being joined to the
            // bundle.
            EXPECT_EQ(asked,
                (std::vector<fs::path> {
                    "/images/Win11.iso", "/vms/Win.quillmoor/Drivers.iso", "/vms/Win.quillmoor/Unattend.iso" }));
            EXPECT_EQ(merged.portForwards,
                (std::vector<QEMUMachineConfig::PortForward> { { valid.hostPort, 22, QEMUPortTransport::udp } }));
            EXPECT_EQ(merged.networkCard, QEMUNetworkCard::e1000e);
            EXPECT_TRUE(merged.guestDriversInstalled);
            // The guest system and the TPM setting come from the saved settings, not from the
            // configuration.
            EXPECT_EQ(merged.guest, saved.guest);
            EXPECT_EQ(merged.wantsTPM, saved.wantsTPM);
        }
        // The options in the configuration say false throughout, so the true above and the false
        // here both come from the saved settings.
        saved.guestDriversInstalled = false;
        EXPECT_FALSE(QEMUVMFactory::launchConfig(saved, config, "/vms/Win.quillmoor", exists).guestDriversInstalled);
    }

}
}
