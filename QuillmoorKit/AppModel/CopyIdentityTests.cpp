// Every way the library copies a quick Linux VM leaves a seed disc that names the copy: its own
// network card, so that the guest configures it, and its own instance id and host name, so that
// cloud-init applies the seed again.
#include "Platform/Core/FileIO.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "QuillmoorKit/AppModel/DisposableRuns.h"
#include "QuillmoorKit/AppModel/VMCopies.h"
#include "QuillmoorKit/AppModel/VMFileOperations.h"
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"
#include "QuillmoorKit/Provisioning/LinuxAccount.h"
#include "QuillmoorKit/Snapshots/SnapshotStore.h"

namespace qm::testing {
namespace {

    namespace fs = std::filesystem;

    struct CopyIdentityTest : AppModelFixture {
        // The seed the new-VM assistant writes for a catalogue image.
        VMBundle addSeeded(VMConfig made)
        {
            auto bundle = addBundle(made);
            CloudImage image;
            image.id = "debian-12";
            image.adminGroup = "sudo";
            image.writesNetworkConfig = true;
            auto settings = CloudInitSettings::make(image, made.id, made.spec.name, "anna", "Anna", std::nullopt,
                { "ssh-ed25519 AAAAC3Nza anna@host" }, "Etc/UTC", false, false);
            settings.macAddress = made.network.macAddress;
            FileIO::writeAtomically(CloudInitSeed::discURL(bundle.url()), CloudInitSeed::makeISO(settings, time.date));
            return bundle;
        }
        std::string seedOf(const VMBundle& bundle) { return FileIO::read(CloudInitSeed::discURL(bundle.url())); }
        std::shared_ptr<VMItem> itemAt(const fs::path& bundle) const
        {
            for (auto& candidate : model->itemList())
                if (candidate->bundle().url() == bundle)
                    return candidate;
            return nullptr;
        }
    };

    // The seed's files by name.
    std::map<std::string, std::string> seedFiles(const std::string& image)
    {
        std::map<std::string, std::string> named;
        for (auto& file : CloudInitSeed::readFiles(image).value_or(std::vector<ISO9660Writer::File> {}))
            named[file.name] = file.contents;
        return named;
    }

    // Whether the seed names the VM of `config`, and if not, what it names instead.
    ::testing::AssertionResult namesItsVM(const std::string& image, const VMConfig& config)
    {
        auto files = seedFiles(image);
        auto hostname = LinuxAccount::hostname(config.spec.name);
        if (files["meta-data"] != CloudInitSeed::metaData(CloudInitSeed::instanceID(config.id), hostname))
            return ::testing::AssertionFailure() << "meta-data: " << files["meta-data"];
        if (files["network-config"] != CloudInitSeed::networkConfig(config.network.macAddress))
            return ::testing::AssertionFailure()
                << "network-config for " << config.network.macAddress << ": " << files["network-config"];
        if (files["user-data"].find("\nhostname: " + CloudInitSeed::yamlQuoted(hostname) + "\n") == std::string::npos)
            return ::testing::AssertionFailure() << "user-data: " << files["user-data"];
        return ::testing::AssertionSuccess();
    }

    // Whatever the original had been through, a copy's disk hasn't booted its own seed: its guest
    // makes new host keys, to be kept under a new name.
    TEST_F(CopyIdentityTest, EveryCopyWithANewIdentityHasASeedForItsOwnCard)
    {
        // Run before whether a disk has booted its seed was kept: a copy that keeps when it last
        // ran (an import, a folder copied by hand) is still a disk that hasn't booted its own.
        auto ran = config(GuestOS::linux, "Tarn Box");
        ran.lastRunAt = time.date;
        auto original = addSeeded(ran);
        auto base = config(GuestOS::linux, "Base Template");
        base.isTemplate = true;
        base.lastRunAt = time.date;
        base.setHostKeyAlias(Text::lowercased(base.id.text()) + "-0123456789ab");
        addSeeded(base);
        makeModel();
        model->services.newFromTemplatePrompt
            = [](const std::shared_ptr<VMItem>&, const std::vector<std::string>&, bool,
                  std::function<void(std::string, bool)> answer) { answer("Worker", false); };
        const auto originalSeed = seedOf(original);
        const auto originalConfig = original.readConfig();
        ASSERT_TRUE(namesItsVM(originalSeed, originalConfig));

        struct Path {
            const char* name;
            std::function<fs::path()> copy; // the copy's bundle
        };
        const Path paths[] = {
            { "clone",
                [&] {
                    VMCopies::clone(*model, itemAt(original.url()));
                    settle();
                    return libraryFolder() / "Tarn Box copy.quillmoor";
                } },
            { "template start",
                [&] {
                    model->start(item("Base Template"), false);
                    settle();
                    return libraryFolder() / "Worker.quillmoor";
                } },
            { "new VM from a snapshot",
                [&] {
                    model->takeSnapshot(itemAt(original.url()), "Clean");
                    settle();
                    model->newVMFromSnapshot(
                        SnapshotStore { original, FileCloner {} }.list().at(0), itemAt(original.url()));
                    settle();
                    return libraryFolder() / "Tarn Box – Clean.quillmoor";
                } },
            { "archive import beside the original",
                [&] {
                    auto archive = folder.path() / "Tarn Box.quillmoorarchive";
                    VMFileOperations::exportArchive(*model, itemAt(original.url()), archive, false);
                    settle();
                    VMFileOperations::importArchives(*model, { archive });
                    settle();
                    return libraryFolder() / "Tarn Box 2.quillmoor";
                } },
            { "package copied into the library by hand",
                [&] {
                    auto copy = libraryFolder() / "By Hand.quillmoor";
                    FileCloner {}.copyDirectory(original.url(), copy, {});
                    reload();
                    return copy;
                } },
        };
        std::set<std::string> macs { originalConfig.network.macAddress };
        std::set<std::string> names { originalConfig.spec.name, "Base Template" };
        for (auto& path : paths) {
            auto bundle = path.copy();
            auto copy = itemAt(bundle);
            ASSERT_TRUE(copy) << path.name;
            auto config = VMBundle(bundle).readConfig();
            EXPECT_NE(config.id, originalConfig.id) << path.name;
            EXPECT_TRUE(macs.insert(config.network.macAddress).second) << path.name << ": a MAC address seen before";
            EXPECT_TRUE(names.insert(config.spec.name).second) << path.name << ": a name seen before";
            EXPECT_EQ(copy->name(), config.spec.name) << path.name;
            EXPECT_TRUE(namesItsVM(seedOf(VMBundle(bundle)), config)) << path.name;
            EXPECT_TRUE(seedOf(original) == originalSeed) << path.name << " changed the original's seed";
            EXPECT_FALSE(config.hasBootedSeed()) << path.name;
            EXPECT_FALSE(copy->config()->hasBootedSeed()) << path.name;
        }
        EXPECT_EQ(original.readConfig(), originalConfig);
        // Only the copy made outside Quillmoor is news to the person.
        ASSERT_EQ(prompter.problemTitles(), std::vector<std::string> { "\u201C\u2068By Hand\u2069\u201D Is a Copy" });

        // A run without saving changes is the original itself, seed and card alike.
        auto runs = DisposableRuns::make(*model, folder.path() / "Disposable");
        settle();
        runs->runWithoutSaving(itemAt(original.url()));
        settle();
        ASSERT_EQ(runs->items().size(), 1u);
        auto throwaway = runs->items().front();
        EXPECT_EQ(throwaway->config()->network.macAddress, originalConfig.network.macAddress);
        EXPECT_TRUE(seedOf(throwaway->bundle()) == originalSeed);
        EXPECT_EQ(throwaway->runner()->runningConfig()->hostKeyAlias(), originalConfig.hostKeyAlias());
        model->perform(VMAction::forceStop, throwaway);
        settle();
    }

    // A folder copied by hand is named as the notice names it, after its folder, unless another VM
    // has that name (in any case): then it is numbered as an import beside a VM of its name is. Its
    // seed names its guest's host after it. A copy of the copy is another.
    TEST_F(CopyIdentityTest, AHandCopyIsNamedAfterItsFolderAndItsSeedNamesIt)
    {
        auto original = addSeeded(config(GuestOS::linux, "Tarn Box"));
        // A VM whose folder isn't named after it.
        addBundle(config(GuestOS::linux, "Work"), libraryFolder() / "Lab.quillmoor");
        makeModel();
        struct Case {
            const char* folder;
            const char* of; // the folder copied
            const char* name;
        };
        const Case cases[] = {
            { "D", "Tarn Box", "D" },
            { "E", "D", "E" },
            { "work", "Tarn Box", "work 2" },
            { "Work 2", "E", "Work 2 2" },
            { " Spaced ", "Tarn Box", "Spaced" },
        };
        std::map<std::string, UUID> ids;
        for (auto& test : cases) {
            auto from = libraryFolder() / (std::string(test.of) + ".quillmoor");
            auto copy = VMBundle(libraryFolder() / (std::string(test.folder) + ".quillmoor"));
            auto copied = VMBundle(from).readConfig();
            FileCloner {}.copyDirectory(from, copy.url(), {});
            reload();
            auto config = copy.readConfig();
            EXPECT_NE(config.id, copied.id) << test.folder;
            EXPECT_EQ(VMBundle(from).readConfig(), copied) << test.folder << ": the copied VM changed";
            EXPECT_EQ(config.spec.name, test.name) << test.folder;
            ASSERT_TRUE(itemAt(copy.url())) << test.folder;
            EXPECT_EQ(itemAt(copy.url())->name(), test.name) << test.folder;
            EXPECT_TRUE(namesItsVM(seedOf(copy), config)) << test.folder;
            EXPECT_EQ(
                prompter.problemTitles().back(), "\u201C\u2068" + std::string(test.name) + "\u2069\u201D Is a Copy")
                << test.folder;
        }
        std::set<std::string> names;
        for (auto& listed : model->itemList())
            EXPECT_TRUE(names.insert(Text::lowercased(listed->name())).second) << "two VMs named " << listed->name();
        EXPECT_EQ(prompter.problems.size(), std::size(cases));
    }

    // A copy read while it is still being written is given its identity once nothing in it has
    // changed for a while: a seed that arrives after its new settings would name the original's
    // card and instance.
    TEST_F(CopyIdentityTest, AHandCopyStillBeingWrittenGetsItsIdentityOnceWhole)
    {
        auto original = addSeeded(config(GuestOS::linux, "Tarn Box"));
        const auto originalConfig = original.readConfig();
        const auto originalSeed = seedOf(original);
        makeModel();
        model->copySettling = 1min;
        auto copy = VMBundle(libraryFolder() / "T.quillmoor");
        FileCloner {}.copyDirectory(original.url(), copy.url(), {});
        fs::remove(CloudInitSeed::discURL(copy.url()));
        auto reading = model->spawn(model->reloadLibrary());
        ASSERT_TRUE(runUntil([&] { return reading.isDone(); }));
        EXPECT_EQ(copy.readConfig().id, originalConfig.id) << "given an identity while it was being written";
        EXPECT_TRUE(prompter.problems.empty());

        // Whole now: the reading due once it has settled gives it its own.
        FileIO::writeAtomically(CloudInitSeed::discURL(copy.url()), originalSeed);
        model->copySettling = {};
        settle(1s);
        auto renewed = copy.readConfig();
        EXPECT_NE(renewed.id, originalConfig.id);
        EXPECT_TRUE(namesItsVM(seedOf(copy), renewed));
        EXPECT_TRUE(seedOf(original) == originalSeed);
        EXPECT_EQ(original.readConfig().id, originalConfig.id);
        EXPECT_EQ(prompter.problemTitles(), std::vector<std::string> { "\u201C\u2068T\u2069\u201D Is a Copy" });
    }

    // An archive imported beside its original is whole when it appears: it gets an identity of its
    // own at once, and no notice, since the person made it through Quillmoor.
    TEST_F(CopyIdentityTest, AnArchiveImportedBesideItsOriginalGetsItsOwnIdentityAtOnceAndSilently)
    {
        auto original = addSeeded(config(GuestOS::linux, "Tarn Box"));
        const auto originalConfig = original.readConfig();
        makeModel();
        model->copySettling = 1h;
        auto archive = folder.path() / "Tarn Box.quillmoorarchive";
        VMFileOperations::exportArchive(*model, itemAt(original.url()), archive, false);
        settle();
        VMFileOperations::importArchives(*model, { archive });
        settle();
        auto imported = VMBundle(libraryFolder() / "Tarn Box 2.quillmoor");
        auto config = imported.readConfig();
        EXPECT_NE(config.id, originalConfig.id);
        ASSERT_TRUE(itemAt(imported.url()));
        EXPECT_EQ(itemAt(imported.url())->id(), config.id);
        EXPECT_EQ(model->selection(), std::optional(config.id));
        EXPECT_TRUE(namesItsVM(seedOf(imported), config));
        EXPECT_TRUE(prompter.problems.empty()) << prompter.problems.front().problem.title();

        // A copy made by hand later where the import was is news.
        model->copySettling = {};
        fs::remove_all(imported.url());
        reload();
        FileCloner {}.copyDirectory(original.url(), imported.url(), {});
        reload();
        EXPECT_EQ(
            prompter.problemTitles(), std::vector<std::string> { "\u201C\u2068Tarn Box 2\u2069\u201D Is a Copy" });
    }

    // An archive imported where no VM has its id is the VM itself: its disk, and what the disk had
    // been through, as they were.
    TEST_F(CopyIdentityTest, AnImportThatKeepsItsIdentityKeepsWhatItsDiskHadBeenThrough)
    {
        auto booted = config(GuestOS::linux, "Tarn Box");
        booted.lastRunAt = time.date;
        booted.setHostKeyAlias(Text::lowercased(booted.id.text()) + "-0123456789ab");
        auto original = addSeeded(booted);
        makeModel();
        auto archive = folder.path() / "Tarn Box.quillmoorarchive";
        VMFileOperations::exportArchive(*model, itemAt(original.url()), archive, false);
        settle();
        const auto seed = seedOf(original);
        fs::remove_all(original.url());
        reload();
        ASSERT_TRUE(model->itemList().empty());
        VMFileOperations::importArchives(*model, { archive });
        settle();
        auto imported = itemAt(original.url());
        ASSERT_TRUE(imported);
        EXPECT_EQ(imported->config()->id, booted.id);
        EXPECT_EQ(imported->config()->hostKeyAlias(), booted.hostKeyAlias());
        EXPECT_EQ(VMBundle(original.url()).readConfig().hostKeyAlias(), booted.hostKeyAlias());
        EXPECT_TRUE(seedOf(original) == seed);
        EXPECT_TRUE(prompter.problems.empty());
    }

    // A VM's seed and the name its guest's keys are kept under follow the disk through a new card
    // and restores: a disk brought back to before its first boot gets the whole first instance for
    // its own card and a new name; one brought back to after it keeps its guest and its name, the
    // disc that whole first instance was given back on included.
    TEST_F(CopyIdentityTest, ASeedAndItsKeysNameFollowTheDiskThroughANewCardAndRestores)
    {
        auto bundle = addSeeded(config(GuestOS::linux, "Tarn Box"));
        makeModel();
        auto vm = itemAt(bundle.url());
        const auto made = *vm->config();
        auto startAndStop = [&] {
            model->start(vm, false);
            settle();
            EXPECT_EQ(vm->runner()->state(), VMState::running);
            auto alias = vm->runner()->runningConfig()->hostKeyAlias();
            model->perform(VMAction::forceStop, vm);
            settle();
            return alias;
        };
        auto restore = [&](const std::string& name) {
            for (auto& snapshot : SnapshotStore { bundle, FileCloner {} }.list())
                if (snapshot.name == name) {
                    prompter.answer("Restore \u201C\u2068" + name + "\u2069\u201D?", 0, false);
                    model->restoreSnapshot(snapshot, vm);
                    settle();
                }
        };
        auto hasLine = [](const std::string& text, const std::string& line) {
            return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
        };
        model->takeSnapshot(vm, "Before");
        settle();
        const auto first = startAndStop();
        ASSERT_TRUE(first);
        model->takeSnapshot(vm, "Booted");
        settle();
        auto carded = *vm->config();
        carded.network.macAddress = "5a:3c:41:0e:92:7b";
        vm->saveConfig(carded, IdentityChange::networkCard);
        ASSERT_FALSE(vm->saveError());
        ASSERT_FALSE(hasLine(seedFiles(seedOf(bundle))["user-data"], "timezone: \"Etc/UTC\""));

        restore("Before");
        EXPECT_FALSE(vm->config()->hasBootedSeed());
        const auto again = startAndStop();
        ASSERT_TRUE(again);
        EXPECT_NE(again, first);
        auto whole = seedFiles(seedOf(bundle));
        EXPECT_TRUE(hasLine(whole["user-data"], "timezone: \"Etc/UTC\"")) << whole["user-data"];
        EXPECT_FALSE(hasLine(whole["user-data"], "ssh_deletekeys: false"));
        EXPECT_EQ(whole["network-config"], CloudInitSeed::networkConfig(made.network.macAddress));

        // The booted snapshot's disk saw the first instance id only: the disc given back whole would
        // be a first instance to it, with new host keys under its old name.
        restore("Booted");
        EXPECT_EQ(vm->config()->hostKeyAlias(), first);
        EXPECT_EQ(startAndStop(), first);
        auto kept = seedFiles(seedOf(bundle));
        EXPECT_TRUE(hasLine(kept["user-data"], "ssh_deletekeys: false")) << kept["user-data"];
        EXPECT_FALSE(hasLine(kept["user-data"], "timezone: \"Etc/UTC\""));
        EXPECT_EQ(kept["meta-data"], whole["meta-data"]);
        EXPECT_EQ(kept[std::string(CloudInitSeed::firstUserDataName)], whole["user-data"]);
        EXPECT_TRUE(prompter.problems.empty()) << prompter.problemTitles().front();
    }

    // The seed names a copy's identity before its settings do, so that nothing between the two
    // leaves the copy's new card with the original's seed: a seed that can't be renewed keeps the
    // copy as it was (still sharing the original's identity, to be tried again), and says so once.
    TEST_F(CopyIdentityTest, ASeedThatCantBeRenewedLeavesTheCopysSettingsAndIsSaid)
    {
        auto original = addSeeded(config(GuestOS::linux, "Tarn Box"));
        const auto originalConfig = original.readConfig();
        makeModel();
        auto copy = VMBundle(libraryFolder() / "By Hand.quillmoor");
        FileCloner {}.copyDirectory(original.url(), copy.url(), {});
        // A disc in the seed's place that Quillmoor didn't write.
        FileIO::writeAtomically(CloudInitSeed::discURL(copy.url()), std::string(40000, 'x'));
        const auto copiedSettings = FileIO::read(copy.config());
        reload();
        EXPECT_EQ(FileIO::read(copy.config()), copiedSettings) << "settings renewed beside the original's seed";
        ASSERT_EQ(prompter.problems.size(), 1u);
        EXPECT_EQ(prompter.problems[0].problem.title(), "Couldn't Give a Copy an Identity of Its Own");
        EXPECT_NE(prompter.problems[0].problem.message().find(copy.url().string()), std::string::npos)
            << prompter.problems[0].problem.message();
        EXPECT_NE(prompter.problems[0].problem.message().find("isn't one Quillmoor can renew"), std::string::npos)
            << prompter.problems[0].problem.message();
        reload();
        EXPECT_EQ(prompter.problems.size(), 1u) << "told again on the next reading of the library";

        // With a seed it can renew, the next reading gives the copy its own identity, seed and all,
        // and says so.
        FileIO::writeAtomically(CloudInitSeed::discURL(copy.url()), seedOf(original));
        reload();
        auto renewed = copy.readConfig();
        EXPECT_NE(renewed.id, originalConfig.id);
        EXPECT_TRUE(namesItsVM(seedOf(copy), renewed));
        EXPECT_TRUE(namesItsVM(seedOf(original), originalConfig));
        ASSERT_EQ(prompter.problems.size(), 2u);
        EXPECT_EQ(prompter.problems[1].problem.title(), "\u201C\u2068By Hand\u2069\u201D Is a Copy");

        // A clone of a VM whose seed can't be renewed isn't made: it would come up as the original.
        FileIO::writeAtomically(CloudInitSeed::discURL(original.url()), std::string(40000, 'x'));
        VMCopies::clone(*model, itemAt(original.url()));
        settle();
        EXPECT_FALSE(fs::exists(libraryFolder() / "Tarn Box copy.quillmoor"));
        ASSERT_EQ(prompter.problems.size(), 3u);
        EXPECT_EQ(prompter.problems[2].problem.title(), "Couldn't Clone \u201C\u2068Tarn Box\u2069\u201D");
        EXPECT_NE(prompter.problems[2].problem.message().find("isn't one Quillmoor can renew"), std::string::npos)
            << prompter.problems[2].problem.message();
        EXPECT_EQ(model->itemList().size(), 2u);
    }

}
}
