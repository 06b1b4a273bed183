#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "QuillmoorKit/Bundles/ListedIdentities.h"
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <future>
#include <thread>

namespace qm::testing {
namespace {

    namespace fs = std::filesystem;

    using LibraryTest = AppModelFixture;

    // A copy of a package as a file manager makes it, without the (large, sparse) disk.
    VMBundle copyOf(const VMBundle& bundle, const fs::path& to)
    {
        fs::create_directories(to);
        for (auto& file : fs::directory_iterator(bundle.url()))
            if (file.is_regular_file() && file.path().filename() != "Disk.img")
                fs::copy_file(file.path(), to / file.path().filename());
        return VMBundle(to);
    }

    fs::path listedRecord(const AppModelFixture& test)
    {
        return test.folder.path() / "ListedIdentities.json";
    }

    // A launch on the library as it is, closed once what it listed is kept.
    void launchAndClose(AppModelFixture& test)
    {
        test.makeModel();
        test.background.sync([] {});
        ASSERT_TRUE(test.runUntil([&] { return fs::exists(listedRecord(test)); }));
        test.model.reset();
    }

    void saveCPUs(const VMBundle& bundle, int cpus)
    {
        auto changed = bundle.readConfig();
        changed.spec.cpuCount = cpus;
        bundle.writeConfig(changed);
    }

    LibraryEntry entry(const fs::path& path, std::optional<VMConfig> config)
    {
        return { VMBundle(path), std::move(config), config ? std::nullopt : std::optional<std::string>("unreadable") };
    }

    TEST_F(LibraryTest, ReloadKeepsIdentitiesThroughCopiesDamageAndVanishing)
    {
        makeModel();
        auto a = config(GuestOS::linux, "A");
        auto p1 = libraryFolder() / "A.quillmoor", p2 = libraryFolder() / "A copy.quillmoor",
             p3 = libraryFolder() / "Broken.quillmoor";

        // Each step: the scan, then per path the identity it must get ("a": the config's id;
        // "damaged": a made-up one) and whether the item is the one of the step before.
        struct Expect {
            fs::path path;
            bool configID;
            bool sameItem;
        };
        struct Step {
            std::vector<LibraryEntry> scan;
            std::vector<Expect> expect;
        };
        std::vector<Step> steps {
            { { entry(p1, a) }, { { p1, true, false } } },
            // A copy beside it, not repaired: the original keeps its id and item.
            { { entry(p1, a), entry(p2, a) }, { { p1, true, true }, { p2, false, false } } },
            // Listed in another order: reservations by unchanged path keep both.
            { { entry(p2, a), entry(p1, a) }, { { p2, false, true }, { p1, true, true } } },
            // An unreadable bundle keeps one made-up identity over reloads.
            { { entry(p1, a), entry(p3, std::nullopt) }, { { p1, true, true }, { p3, false, false } } },
            { { entry(p3, std::nullopt), entry(p1, a) }, { { p3, false, true }, { p1, true, true } } },
        };
        std::map<fs::path, std::shared_ptr<VMItem>> before;
        for (size_t s = 0; s < steps.size(); ++s) {
            model->applyScan(steps[s].scan);
            std::map<fs::path, std::shared_ptr<VMItem>> now;
            ASSERT_EQ(model->itemList().size(), steps[s].expect.size()) << "step " << s;
            for (size_t i = 0; i < steps[s].expect.size(); ++i) {
                auto& expected = steps[s].expect[i];
                auto& item = model->itemList()[i];
                EXPECT_EQ(item->bundle().url(), expected.path) << "step " << s;
                EXPECT_EQ(item->id() == a.id, expected.configID) << "step " << s << " " << expected.path;
                if (!expected.configID) {
                    EXPECT_EQ(model->damagedIDs().at(expected.path.string()), item->id());
                }
                if (expected.sameItem) {
                    EXPECT_EQ(before[expected.path], item) << "step " << s << " " << expected.path;
                }
                now[expected.path] = item;
            }
            before = now;
        }
    }

    TEST_F(LibraryTest, InALargeLibraryTheFirstOfEachIdentityKeepsItAndEachCopyGetsItsOwn)
    {
        // Enough identities to fill a table well past its first size, some of them near-equal.
        makeModel();
        std::vector<VMConfig> configs;
        for (int i = 0; i < 600; ++i) {
            configs.push_back(config(GuestOS::linux, "VM " + std::to_string(i)));
            if (i % 3 == 0)
                configs.back().id.bytes[15] = uint8_t(i);
        }
        std::vector<LibraryEntry> scan;
        for (size_t i = 0; i < configs.size(); ++i)
            scan.push_back(entry(libraryFolder() / ("VM " + std::to_string(i) + ".quillmoor"), configs[i]));
        for (size_t i = 0; i < configs.size(); i += 7)
            scan.push_back(entry(libraryFolder() / ("VM " + std::to_string(i) + " copy.quillmoor"), configs[i]));
        model->applyScan(scan);
        for (int pass = 0; pass < 2; ++pass) {
            const auto& items = model->itemList();
            ASSERT_EQ(items.size(), scan.size()) << "pass " << pass;
            std::set<UUID> distinct;
            for (size_t i = 0; i < items.size(); ++i) {
                distinct.insert(items[i]->id());
                EXPECT_EQ(items[i]->bundle().url(), scan[i].bundle.url());
                EXPECT_EQ(items[i]->id() == scan[i].config->id, i < configs.size()) << scan[i].bundle.url();
            }
            EXPECT_EQ(distinct.size(), items.size());
            // Read again in the other order: each keeps its place's identity.
            std::reverse(scan.begin(), scan.end());
            auto before = model->itemList();
            model->applyScan(scan);
            std::reverse(scan.begin(), scan.end());
            std::reverse(before.begin(), before.end());
            EXPECT_EQ(model->itemList(), before) << "pass " << pass;
            model->applyScan(scan);
        }
    }

    TEST_F(LibraryTest, RunningVMWhoseBundleVanishedStaysUntilItStops)
    {
        auto bundle = addBundle(config(GuestOS::linux, "Runner"));
        makeModel();
        auto runner = item("Runner");
        ASSERT_TRUE(runner);
        model->setSelection(runner->id());
        model->start(runner, false);
        settle();
        ASSERT_EQ(runner->runner()->state(), VMState::running);

        fs::rename(bundle.url(), folder.path() / "Elsewhere.quillmoor");
        reload();
        ASSERT_EQ(model->itemList().size(), 1u);
        EXPECT_EQ(model->itemList()[0], runner);

        model->perform(VMAction::forceStop, runner);
        settle();
        reload();
        EXPECT_TRUE(model->itemList().empty());
        EXPECT_EQ(model->selection(), std::nullopt) << "a deleted VM is deselected";

        // A remote machine stays selected.
        auto remote = UUID::random();
        model->services.isRemoteMachine = [remote](const UUID& id) { return id == remote; };
        model->setSelection(remote);
        reload();
        EXPECT_EQ(model->selection(), remote);
    }

    TEST_F(LibraryTest, ACopyBesideAVMGetsItsOwnIdentityAndLosesMachineState)
    {
        auto original = config(GuestOS::linux, "Original");
        auto bundle = addBundle(original);
        std::ofstream(bundle.machineIdentifier()) << "id";
        makeModel();
        auto kept = item("Original");
        ASSERT_TRUE(kept);

        auto copy = copyOf(bundle, libraryFolder() / "Copy.quillmoor");
        writeSavedState(copy, original);
        reload();
        ASSERT_EQ(model->itemList().size(), 2u);
        EXPECT_EQ(model->itemWithID(original.id), kept);
        EXPECT_EQ(kept->bundle(), bundle);
        EXPECT_EQ(kept->id(), original.id);
        auto repaired = copy.readConfig();
        EXPECT_NE(repaired.id, original.id);
        EXPECT_NE(repaired.network.macAddress, original.network.macAddress);
        EXPECT_FALSE(fs::exists(copy.machineIdentifier()));
        EXPECT_FALSE(copy.hasSavedState());
        EXPECT_TRUE(fs::exists(bundle.machineIdentifier())) << "the original is untouched";
        EXPECT_TRUE(model->itemWithID(repaired.id));
    }

    // A copy made by hand under a shorter name, its settings written last (as a copy that writes the
    // disk first does): listed before its settings could be read, it is still the newcomer, and the
    // VM the library knew keeps its identity. The person is told once.
    TEST_F(LibraryTest, AHandCopyListedBeforeItsSettingsCouldBeReadIsTheCopy)
    {
        auto original = config(GuestOS::linux, "Debian 13");
        auto bundle = addBundle(original);
        makeModel();
        auto kept = item("Debian 13");
        ASSERT_TRUE(kept);
        const auto settings = FileIO::read(bundle.config());

        auto copy = copyOf(bundle, libraryFolder() / "D.quillmoor");
        fs::remove(copy.config());
        reload();
        ASSERT_EQ(model->itemList().size(), 2u);
        fs::copy_file(bundle.config(), copy.config());
        reload();

        EXPECT_EQ(FileIO::read(bundle.config()), settings) << "the original's settings were rewritten";
        EXPECT_EQ(model->itemWithID(original.id), kept);
        EXPECT_EQ(kept->bundle(), bundle);
        auto renewed = copy.readConfig();
        EXPECT_NE(renewed.id, original.id);
        EXPECT_NE(renewed.network.macAddress, original.network.macAddress);
        ASSERT_TRUE(model->itemWithID(renewed.id));
        EXPECT_EQ(model->itemWithID(renewed.id)->bundle(), copy);
        EXPECT_EQ(renewed.name(), "D");
        EXPECT_EQ(model->itemWithID(renewed.id)->name(), "D");
        ASSERT_EQ(prompter.problems.size(), 1u);
        EXPECT_EQ(prompter.problems[0].problem.title(), "\u201C\u2068D\u2069\u201D Is a Copy");
        EXPECT_EQ(prompter.problems[0].problem.message(),
            "The VM in \u201C\u2068" + copy.id()
                + "\u2069\u201D is a copy of \u201C\u2068Debian 13\u2069\u201D made outside Quillmoor. It was "
                  "given a name and an identity of its own, so that it and \u201C\u2068Debian 13\u2069\u201D can be "
                  "told apart and run side by side; \u201C\u2068Debian 13\u2069\u201D itself is unchanged.");
        reload();
        EXPECT_EQ(prompter.problems.size(), 1u) << "told again";
    }

    // A copy's name comes from its folder's, which may be anything a file name may be: it is cleaned
    // as a name a person types is, and told of on the library.
    TEST_F(LibraryTest, AHandCopyIsNamedAfterItsFolderCleaned)
    {
        auto original = config(GuestOS::linux, "Debian 13");
        auto bundle = addBundle(original);
        makeModel();
        const struct {
            std::string folder, name;
        } cases[] = {
            { "Bell\x07\x1B[31mRed", "Bell  [31mRed" },
            { " ..Hidden", "Hidden" },
            { " \tTabbed\n", "Tabbed" },
            { "\u202EsiH", "siH" },
            { std::string(200, 'x'), std::string(120, 'x') },
        };
        for (auto& test : cases) {
            SCOPED_TRACE(test.name);
            auto copy = copyOf(bundle, libraryFolder() / (test.folder + ".quillmoor"));
            reload();
            auto renewed = copy.readConfig();
            ASSERT_NE(renewed.id, original.id);
            EXPECT_EQ(renewed.name(), test.name);
            ASSERT_TRUE(model->itemWithID(renewed.id));
            EXPECT_EQ(model->itemWithID(renewed.id)->name(), test.name);
            ASSERT_FALSE(prompter.problems.empty());
            EXPECT_EQ(prompter.problems.back().problem.title(),
                "\u201C" + VMFormat::isolated(test.name) + "\u201D Is a Copy");
            EXPECT_TRUE(prompter.problems.back().onTheLibrary);
            EXPECT_FALSE(prompter.problems.back().vm);
            fs::remove_all(copy.url());
            reload();
        }
    }

    // A copy made while the application was closed, under a shorter name and an older creation
    // date even: the next launch knows which VM it listed, and that one keeps its identity. Told
    // at that launch, and not at the one after.
    TEST_F(LibraryTest, AHandCopyMadeWhileClosedIsTheCopyAtTheNextLaunch)
    {
        auto original = config(GuestOS::linux, "Debian 13");
        auto bundle = addBundle(original);
        launchAndClose(*this);

        auto copy = copyOf(bundle, libraryFolder() / "D.quillmoor");
        auto older = original;
        older.createdAt = time.date - std::chrono::hours(24);
        copy.writeConfig(older);
        const auto settings = FileIO::read(bundle.config());
        makeModel();
        EXPECT_EQ(FileIO::read(bundle.config()), settings) << "the original's settings were rewritten";
        ASSERT_TRUE(model->itemWithID(original.id));
        EXPECT_EQ(model->itemWithID(original.id)->bundle(), bundle);
        auto renewed = copy.readConfig();
        EXPECT_NE(renewed.id, original.id);
        EXPECT_EQ(prompter.problemTitles(), std::vector<std::string> { "\u201C\u2068D\u2069\u201D Is a Copy" });

        ASSERT_TRUE(runUntil([&] { return ListedIdentities::load(listedRecord(*this)).size() == 2; }));
        model.reset();
        makeModel();
        EXPECT_EQ(prompter.problems.size(), 1u) << "told again at the next launch";
        EXPECT_EQ(copy.readConfig().id, renewed.id);
        EXPECT_EQ(bundle.readConfig().id, original.id);
    }

    // A VM the library listed keeps its identity against a copy made while it went unlisted: its
    // library's volume away at a launch, the library set to another folder for a while (and set
    // back before a launch or in the application), an outside VM's volume away at a launch.
    TEST_F(LibraryTest, AVMListedBeforeKeepsItsIdentityThroughALaunchThatDidntFindIt)
    {
        if (!OwnMounts::entered())
            return;
        struct Case {
            const char* name;
            std::string key; // the case's own folder
            bool outside = false;
            bool backInTheLaunch = false;
        };
        const Case cases[] = { { "the library's volume away", "volume" }, { "another library folder", "switched" },
            { "another library folder, switched back in the application", "switched back", false, true },
            { "an outside VM's volume away", "outside", true } };
        for (auto& test : cases) {
            const auto base = folder.path() / test.key;
            const auto library = base / "VMs";
            const auto disk = base / "Disk";
            const auto original = test.outside ? disk / "Debian 13.quillmoor" : library / "Debian 13.quillmoor";
            const auto volume = test.outside ? disk : base;
            std::optional<OwnMounts::RemovableVolume> mounted;
            if (test.key == "volume" || test.outside) {
                mounted.emplace(folder.path() / (test.key + " store"), volume);
                ASSERT_TRUE(mounted->attached);
            }
            fs::create_directories(library);
            fs::create_directories(original.parent_path());
            AppPreferences::setLibraryPath(preferences, library);
            const auto made = config(GuestOS::linux, "Debian 13");
            const auto bundle = addBundle(made, original);
            AppPreferences::setExternalBundles(
                preferences, test.outside ? std::vector<fs::path> { original } : std::vector<fs::path> {});
            launchAndClose(*this);

            // Away for a launch.
            if (mounted)
                mounted->detach();
            else
                AppPreferences::setLibraryPath(preferences, base / "Other");
            launchAndClose(*this);
            if (test.key == "volume") {
                // The launch made the library folder where the volume is mounted.
                fs::remove_all(library);
            }
            if (mounted) {
                ASSERT_TRUE(mounted->attach());
            }

            // Back, with a copy of the VM beside it under a shorter path.
            const auto copy = copyOf(bundle, library / "D.quillmoor");
            if (test.backInTheLaunch) {
                makeModel();
                model->setLibraryRoot(library);
                settle();
            } else {
                if (!test.outside)
                    AppPreferences::setLibraryPath(preferences, library);
                makeModel();
            }
            EXPECT_EQ(bundle.readConfig().id, made.id) << test.name;
            auto kept = model->itemWithID(made.id);
            EXPECT_TRUE(kept && kept->bundle() == bundle) << test.name;
            auto renewed = copy.readConfig();
            EXPECT_NE(renewed.id, made.id) << test.name;
            EXPECT_EQ(renewed.name(), "D") << test.name;
            ASSERT_FALSE(prompter.problems.empty()) << test.name;
            EXPECT_EQ(prompter.problems.back().problem.title(), "\u201C\u2068D\u2069\u201D Is a Copy") << test.name;
            background.sync([] {});
            model.reset();
        }
    }

    // A VM on another volume, listed; copied by hand into the library, that volume away at the next
    // launch and the library's used; then the volume back: at the next launch the library's keeps
    // its identity, card, name and saved state, and the one on the volume is the copy.
    TEST_F(LibraryTest, TheVMUsedLastKeepsItsIdentityWhenTheOneItWasCopiedFromComesBack)
    {
        if (!OwnMounts::entered())
            return;
        OwnMounts::RemovableVolume disk(folder.path() / "Disk store", folder.path() / "Disk");
        ASSERT_TRUE(disk.attached);
        const auto made = config(GuestOS::linux, "X");
        const auto outside = addBundle(made, disk.path / "X.quillmoor");
        AppPreferences::setExternalBundles(preferences, { outside.url() });
        launchAndClose(*this);

        const auto library = copyOf(outside, libraryFolder() / "X.quillmoor");
        disk.detach();
        makeModel();
        ASSERT_TRUE(model->itemWithID(made.id));
        EXPECT_EQ(model->itemWithID(made.id)->bundle(), library);
        // Used: its settings changed and its state saved.
        saveCPUs(library, 3);
        writeSavedState(library, library.readConfig());
        reload();
        ASSERT_TRUE(runUntil([&] {
            auto listed = ListedIdentities::load(listedRecord(*this));
            return listed.count(library.id()) && !listed.count(outside.id());
        })) << FileIO::read(listedRecord(*this));
        background.sync([] {});
        model.reset();

        ASSERT_TRUE(disk.attach());
        const auto settings = FileIO::read(library.config());
        makeModel();
        EXPECT_EQ(FileIO::read(library.config()), settings) << "the library's VM's settings were rewritten";
        EXPECT_TRUE(library.hasSavedState());
        auto kept = model->itemWithID(made.id);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->bundle(), library);
        EXPECT_EQ(kept->name(), "X");
        auto renewed = outside.readConfig();
        EXPECT_NE(renewed.id, made.id);
        EXPECT_NE(renewed.network.macAddress, made.network.macAddress);
        EXPECT_EQ(prompter.problemTitles(), std::vector<std::string> { "\u201C\u2068X 2\u2069\u201D Is a Copy" });
    }

    // A copy made just before a launch, sorted before the VM it copies: read while it may still be
    // written, it is left as it is for now, and listed apart from the VM the library knew, which
    // keeps its identity then and once the copy gets one of its own.
    TEST_F(LibraryTest, AHandCopyStillChangingAtLaunchIsListedApartFromTheVMTheLibraryKnew)
    {
        auto original = config(GuestOS::linux, "Debian 13");
        auto bundle = addBundle(original);
        launchAndClose(*this);

        auto copy = copyOf(bundle, libraryFolder() / "D.quillmoor");
        makeModel({ 8, 16384, CPUArch::arm64, OSVersion {} }, false, false);
        model->copySettling = std::chrono::minutes(1);
        ASSERT_TRUE(runUntil([&] { return model->ready.isDone(); }));
        EXPECT_EQ(copy.readConfig().id, original.id) << "given an identity while it may still be written";
        ASSERT_EQ(model->itemList().size(), 2u);
        ASSERT_TRUE(model->itemWithID(original.id));
        EXPECT_EQ(model->itemWithID(original.id)->bundle(), bundle);
        EXPECT_TRUE(prompter.problems.empty());

        model->copySettling = {};
        settle(std::chrono::seconds(1));
        EXPECT_EQ(bundle.readConfig().id, original.id);
        auto renewed = copy.readConfig();
        EXPECT_NE(renewed.id, original.id);
        ASSERT_TRUE(model->itemWithID(original.id));
        EXPECT_EQ(model->itemWithID(original.id)->bundle(), bundle);
        ASSERT_TRUE(model->itemWithID(renewed.id));
        EXPECT_EQ(model->itemWithID(renewed.id)->bundle(), copy);
        EXPECT_EQ(prompter.problemTitles(), std::vector<std::string> { "\u201C\u2068D\u2069\u201D Is a Copy" });
    }

    // Copies found in one reading are told of in one notice.
    TEST_F(LibraryTest, CopiesFoundTogetherAreToldOfTogether)
    {
        auto original = config(GuestOS::linux, "Debian 13");
        auto bundle = addBundle(original);
        makeModel();
        copyOf(bundle, libraryFolder() / "D.quillmoor");
        copyOf(bundle, libraryFolder() / "E.quillmoor");
        reload();
        EXPECT_EQ(bundle.readConfig().id, original.id);
        ASSERT_EQ(prompter.problems.size(), 1u);
        EXPECT_EQ(prompter.problems[0].problem.title(), "2 VMs Are Copies");
        auto quoted = [](const fs::path& path) { return "\u201C\u2068" + path.string() + "\u2069\u201D"; };
        EXPECT_EQ(prompter.problems[0].problem.message(),
            "These VMs are copies made outside Quillmoor. Each was given a name and an identity of its own, so that "
            "it and the VM it was copied from can be told apart and run side by side:\n\u201C\u2068D\u2069\u201D in "
                + quoted(libraryFolder() / "D.quillmoor")
                + ", a copy of \u201C\u2068Debian 13\u2069\u201D\n\u201C\u2068E\u2069\u201D in "
                + quoted(libraryFolder() / "E.quillmoor") + ", a copy of \u201C\u2068Debian 13\u2069\u201D");
    }

    // Two packages that still share an identity, neither known by it, are neither kept as the
    // one known: the next launch still can't tell them apart.
    TEST_F(LibraryTest, PackagesLeftSharingAnIdentityAreNotKeptAsKnown)
    {
        auto original = config(GuestOS::linux, "Debian 13");
        auto bundle = addBundle(original);
        auto copy = copyOf(bundle, libraryFolder() / "Debian 13 copy.quillmoor");
        // A disc in the seed's place that Quillmoor didn't write: the copy can't be given its own.
        FileIO::writeAtomically(CloudInitSeed::discURL(copy.url()), std::string(40000, 'x'));
        auto other = addBundle(config(GuestOS::linux, "Other"));
        makeModel();
        ASSERT_TRUE(runUntil([&] { return fs::exists(listedRecord(*this)); }));
        EXPECT_EQ(
            ListedIdentities::load(listedRecord(*this)), (KnownIdentities { { other.id(), other.readConfig().id } }));
        EXPECT_EQ(prompter.problemTitles(), std::vector<std::string> { "Couldn't Give a Copy an Identity of Its Own" });
    }

    TEST_F(LibraryTest, ADuplicateWhoseSettingsCantBeRewrittenKeepsItsMachineState)
    {
        auto original = config(GuestOS::linux, "Original");
        auto bundle = addBundle(original);
        auto copy = copyOf(bundle, libraryFolder() / "Copy.quillmoor");
        std::ofstream(copy.machineIdentifier()) << "id";
        writeSavedState(copy, original);
        auto entries = VMLibrary { libraryFolder() }.scan({});
        // A newer version rewrote the copy's settings after the scan: they must not be replaced,
        // and without a new identity nothing else of the copy may go.
        auto newer = Json::parse(FileIO::read(copy.config()));
        newer["schemaVersion"] = 99;
        FileIO::writeAtomically(copy.config(), newer.dump());

        auto repair = AppModel::repairDuplicateIDs(entries, { { bundle.id(), original.id } }, {});
        EXPECT_TRUE(repair.repeated);
        EXPECT_TRUE(repair.failures.contains(copy.id()));
        EXPECT_TRUE(fs::exists(copy.machineIdentifier()));
        EXPECT_TRUE(copy.hasSavedState());
        EXPECT_EQ(Json::parse(FileIO::read(copy.config()))["schemaVersion"], 99);
    }

    TEST_F(LibraryTest, RenameMovesLibraryFoldersOnlyAndLeavesActiveVMsAlone)
    {
        addBundle(config(GuestOS::linux, "Lab"));
        addBundle(config(GuestOS::linux, "Build"));
        auto outside = folder.path() / "Elsewhere" / "Away.quillmoor";
        fs::create_directories(outside.parent_path());
        addBundle(config(GuestOS::linux, "Away"), outside);
        AppPreferences::setExternalBundles(preferences, { outside });
        makeModel();
        auto lab = item("Lab");
        auto id = lab->id();
        model->setSelection(id);
        windows.show(lab);

        // Taken by another bundle: the folder gets a unique name, the item keeps its identity.
        model->rename(lab, "  Build \n");
        EXPECT_EQ(lab->name(), "Build");
        EXPECT_EQ(lab->id(), id);
        EXPECT_NE(lab->bundle().url(), libraryFolder() / "Build.quillmoor");
        EXPECT_EQ(lab->bundle().url().parent_path(), libraryFolder());
        EXPECT_TRUE(fs::is_directory(lab->bundle().url()));
        EXPECT_FALSE(fs::exists(libraryFolder() / "Lab.quillmoor"));
        EXPECT_EQ(lab->bundle().readConfig().name(), "Build");
        EXPECT_EQ(windows.refreshed, std::vector<UUID> { id });
        EXPECT_EQ(model->selection(), std::optional<UUID>(id));

        // The same name again rewrites the settings but leaves the folder where it is.
        auto folderNow = lab->bundle().url();
        model->rename(lab, "Build");
        EXPECT_EQ(lab->bundle().url(), folderNow);

        // Outside the library only the name changes.
        auto away = item("Away");
        model->rename(away, "Far Away");
        EXPECT_EQ(away->name(), "Far Away");
        EXPECT_EQ(away->bundle().url(), outside);

        // Blank names are refused with the alert and change nothing.
        model->rename(away, " \n ");
        ASSERT_EQ(prompter.problems.size(), 1u)
            << prompter.problems.front().problem.message() << " / " << prompter.problems.back().problem.message();
        EXPECT_EQ(prompter.problems[0].problem.title(), "Couldn't Rename");
        EXPECT_EQ(away->name(), "Far Away");

        // A running VM keeps its name, silently.
        auto build = item("Build");
        for (auto& candidate : model->itemList())
            if (candidate->bundle().url() == libraryFolder() / "Build.quillmoor")
                build = candidate;
        model->start(build, false);
        settle();
        ASSERT_EQ(build->runner()->state(), VMState::running);
        model->rename(build, "Renamed");
        EXPECT_EQ(build->bundle().readConfig().name(), "Build");
        EXPECT_EQ(prompter.problemTitles().size(), 1u);
        model->perform(VMAction::forceStop, build);
        settle();
    }

    TEST_F(LibraryTest, OutsideBundlesOnAnAbsentVolumeAreKept)
    {
        auto present = folder.path() / "Disk" / "Kept.quillmoor";
        auto deleted = folder.path() / "Disk" / "Deleted.quillmoor";
        auto unmounted = folder.path() / "Unmounted" / "VMs" / "Away.quillmoor";
        fs::create_directories(present);
        auto kept = AppModel::prunedExternalBundles({ present, deleted, unmounted, present });
        EXPECT_EQ(kept, (std::vector<fs::path> { present, unmounted }));

        // Through a reload: the deleted one leaves the stored list, the absent volume's stays.
        AppPreferences::setExternalBundles(preferences, { present, deleted, unmounted });
        makeModel();
        auto stored = AppPreferences::externalBundles(preferences);
        EXPECT_EQ(stored, (std::vector<fs::path> { present, unmounted }));
    }

    TEST_F(LibraryTest, LibraryRootChangeKeepsOldVMsAsOutsideBundles)
    {
        addBundle(config(GuestOS::linux, "Old"));
        makeModel();
        auto newFolder = folder.path() / "New Library";
        model->setLibraryRoot(newFolder);
        settle();
        EXPECT_TRUE(fs::is_directory(newFolder));
        EXPECT_EQ(model->library().root, newFolder);
        EXPECT_EQ(AppPreferences::externalBundles(preferences),
            (std::vector<fs::path> { libraryFolder() / "Old.quillmoor" }));
        ASSERT_TRUE(item("Old"));

        // Forgetting it clears the markers that named it.
        auto old = item("Old");
        model->setSelection(old->id());
        model->setKeyWindowVM(old->id());
        int notices = 0;
        auto subscription = model->observeModel([&] { ++notices; });
        model->forgetItem(old, old->bundle().url());
        EXPECT_TRUE(model->itemList().empty());
        EXPECT_EQ(model->selection(), std::nullopt);
        EXPECT_EQ(model->keyWindowVM(), std::nullopt);
        EXPECT_TRUE(AppPreferences::externalBundles(preferences).empty());
        int after = notices;
        model->setSelection(std::nullopt);
        EXPECT_EQ(notices, after) << "an equal value notifies nobody";
    }

    TEST_F(LibraryTest, FocusFallsBackFromKeyWindowToSettingsToSelection)
    {
        addBundle(config(GuestOS::linux, "One"));
        addBundle(config(GuestOS::linux, "Two"));
        makeModel();
        auto one = item("One"), two = item("Two");
        model->setSelection(one->id());
        model->setKeyWindowVM(UUID::random());
        EXPECT_EQ(model->focusedItem(), one);
        model->setKeySettingsVM(two->id());
        EXPECT_EQ(model->focusedItem(), two);
        model->setKeyWindowVM(one->id());
        EXPECT_EQ(model->focusedItem(), one);
        EXPECT_EQ(model->itemWithID(std::nullopt), nullptr);

        auto copy
            = VMItem::make(UUID::random(), entry(folder.path() / "Copy.quillmoor", config()), nullptr, time.queue);
        model->services.disposableItems = [copy] { return std::vector { copy }; };
        EXPECT_EQ(model->itemWithID(copy->id()), copy);
    }

    TEST_F(LibraryTest, ARescanReadsOnlyThePackagesThatChanged)
    {
        auto a = addBundle(config(GuestOS::linux, "A"));
        auto b = addBundle(config(GuestOS::linux, "B"));
        // A short settling time, waited out after every change, so each scan reads settled stamps.
        const auto settling = 20ms;
        LibraryScanCache cache(settling);
        VMLibrary library { libraryFolder() };
        std::set<std::string> offered;
        auto adopt = [&](const VMBundle& bundle) { offered.insert(bundle.url().stem().string()); };
        auto stems = [](const std::set<std::string>& paths) {
            std::set<std::string> names;
            for (auto& path : paths)
                names.insert(fs::path(path).stem().string());
            return names;
        };

        struct Step {
            const char* what;
            std::function<void()> change;
            std::set<std::string> reread;
            std::vector<std::string> listed;
        };
        const std::vector<Step> steps {
            { "first scan", [] {}, { "A", "B" }, { "A", "B" } },
            { "nothing changed", [] {}, {}, { "A", "B" } },
            { "B's configuration changed",
                [&] {
                    auto changed = b.readConfig();
                    changed.spec.cpuCount = 3;
                    b.writeConfig(changed);
                },
                { "B" }, { "A", "B" } },
            { "C added", [&] { addBundle(config(GuestOS::linux, "C")); }, { "C" }, { "A", "B", "C" } },
            { "A removed", [&] { fs::remove_all(a.url()); }, {}, { "B", "C" } },
            { "C renamed to D", [&] { fs::rename(libraryFolder() / "C.quillmoor", libraryFolder() / "D.quillmoor"); },
                { "D" }, { "B", "D" } },
            { "a file added inside B", [&] { touch(b.url() / "Notes.txt", "x"); }, { "B" }, { "B", "D" } },
            { "D replaced by another package of that name",
                [&] {
                    auto other = addBundle(config(GuestOS::linux, "Other"), folder.path() / "Other.quillmoor");
                    fs::remove_all(libraryFolder() / "D.quillmoor");
                    fs::rename(other.url(), libraryFolder() / "D.quillmoor");
                },
                { "D" }, { "B", "D" } },
            // The folder's own stamp can't tell where a link leads: its listing is made again.
            { "a link to a folder not there yet",
                [&] {
                    fs::create_directory_symlink(folder.path() / "Later.quillmoor", libraryFolder() / "E.quillmoor");
                },
                {}, { "B", "D" } },
            { "the folder it leads to made",
                [&] { addBundle(config(GuestOS::linux, "Later"), folder.path() / "Later.quillmoor"); }, { "E" },
                { "B", "D", "E" } },
            { "the link removed", [&] { fs::remove(libraryFolder() / "E.quillmoor"); }, {}, { "B", "D" } },
            { "B damaged", [&] { touch(b.config(), "{ \"id\": "); }, { "B" }, { "B", "D" } },
            { "B still damaged: read again", [] {}, { "B" }, { "B", "D" } },
        };
        for (auto& step : steps) {
            SCOPED_TRACE(step.what);
            step.change();
            std::this_thread::sleep_for(settling + 15ms);
            offered.clear();
            auto entries = library.scan({}, adopt, cache);
            EXPECT_EQ(stems(cache.takeReread()), step.reread);
            EXPECT_EQ(offered, step.reread) << "only a package read anew is offered for adoption";
            std::vector<std::string> listed;
            for (auto& found : entries)
                listed.push_back(found.bundle.url().stem().string());
            EXPECT_EQ(listed, step.listed);
            EXPECT_EQ(entries, library.scan({})) << "the same entries as a scan that reads everything";
        }

        // Stamps read before they settled are never trusted: a write in the same tick as the
        // read could have left them as they were.
        LibraryScanCache unsettled(std::chrono::hours(1));
        library.scan({}, {}, unsettled);
        unsettled.takeReread();
        library.scan({}, {}, unsettled);
        EXPECT_EQ(stems(unsettled.takeReread()), (std::set<std::string> { "B", "D" }));
    }

    // A VM made while a rescan reads the library is missing from what that rescan read: it keeps its
    // item, which its installation and the start after it go through.
    TEST_F(LibraryTest, AVMMadeWhileTheLibraryIsReadKeepsItsItem)
    {
        makeModel();
        // The rescan reads the folder behind a gate, once it has started on the main queue.
        std::promise<void> gate;
        background.async([opened = gate.get_future().share()] { opened.wait(); });
        model->spawn(model->reloadLibrary());
        time.queue.drain();
        gate.set_value();
        // It has read the folder; what it found waits for the main queue.
        background.sync([] {});
        auto made = config(GuestOS::linux, "Fresh");
        auto created = model->createVM(made);
        ASSERT_TRUE(created);
        settle();
        EXPECT_EQ(model->itemWithID(made.id), created);

        // The next rescan finds its package and keeps the same item.
        reload();
        EXPECT_EQ(model->itemWithID(made.id), created);
    }

    // A rename and a save made while a reload reads the library stay: what the reload read is
    // older, and the next save goes to the package where it now is.
    TEST_F(LibraryTest, AVMRenamedOrSavedWhileTheLibraryIsReadKeepsWhatItBecame)
    {
        addBundle(config(GuestOS::linux, "Moved"));
        auto saved = addBundle(config(GuestOS::linux, "Saved"));
        makeModel();
        auto moved = item("Moved"), unplugged = item("Saved");
        ASSERT_TRUE(moved && unplugged);
        for (bool everything : { true, false }) {
            SCOPED_TRACE(everything ? "full reload" : "named reload");
            std::promise<void> gate;
            background.async([opened = gate.get_future().share()] { opened.wait(); });
            model->spawn(
                everything ? model->reloadLibrary() : model->reloadLibrary(LibraryChanges { false, { saved.url() } }));
            time.queue.drain();
            gate.set_value();
            background.sync([] {});
            auto name = everything ? "Moved Once" : "Moved Twice";
            model->rename(moved, name);
            auto changed = *unplugged->config();
            changed.setNetworkDisconnected(everything);
            unplugged->saveConfig(changed);
            settle();

            EXPECT_EQ(model->itemWithID(moved->id()), moved);
            EXPECT_EQ(moved->bundle().url(), libraryFolder() / (std::string(name) + ".quillmoor"));
            EXPECT_EQ(moved->name(), name);
            EXPECT_EQ(unplugged->config()->networkDisconnected(), everything);
            EXPECT_EQ(saved.readConfig().networkDisconnected(), everything);
            auto again = *moved->config();
            again.spec.cpuCount = everything ? 3 : 4;
            moved->saveConfig(again);
            EXPECT_EQ(moved->saveError(), std::nullopt);
            EXPECT_EQ(moved->bundle().readConfig().spec.cpuCount, again.spec.cpuCount);
        }
    }

    // A large reload makes its items over several turns of the main queue; the list changes
    // once, whole, and a reload asked for meanwhile follows it.
    TEST_F(LibraryTest, AReloadMadeOverSeveralTurnsShowsItsItemsAtOnce)
    {
        auto kept = addBundle(config(GuestOS::linux, "Kept"));
        makeModel();
        auto keptItem = item("Kept");
        ASSERT_TRUE(keptItem);
        std::vector<std::string> names { "Kept" };
        for (auto name : { "A", "B", "C", "D", "E" }) {
            auto made = config(GuestOS::linux, name);
            auto bundle = addBundle(made);
            if (std::string(name) == "C")
                writeSavedState(bundle, made);
            names.push_back(name);
        }
        model->itemMakingTurn = std::chrono::microseconds(0);
        auto listed = [&] {
            std::multiset<std::string> shown;
            for (auto& each : model->itemList())
                shown.insert(each->name());
            return shown;
        };
        std::set<std::multiset<std::string>> seen;
        model->spawn(model->reloadLibrary());
        int turns = 0;
        bool askedAgain = false;
        while (model->runningTasks() > 0 || time.queue.hasReadyWork()) {
            time.queue.drain();
            background.sync([] {});
            seen.insert(listed());
            if (model->itemList().size() == 1 && ++turns == 3 && !askedAgain) {
                // Mid-way: a package goes and another comes, and the library is read again.
                askedAgain = true;
                fs::remove_all(libraryFolder() / "E.quillmoor");
                addBundle(config(GuestOS::linux, "F"));
                model->spawn(model->reloadLibrary());
            }
            time.advance(1ms);
            seen.insert(listed());
        }
        ASSERT_TRUE(askedAgain) << "the items were made in one turn";
        const std::multiset<std::string> before { "Kept" }, first(names.begin(), names.end()),
            last { "Kept", "A", "B", "C", "D", "F" };
        EXPECT_EQ(seen, (std::set<std::multiset<std::string>> { before, first, last }));
        EXPECT_EQ(listed(), last);
        EXPECT_EQ(item("Kept"), keptItem);
        ASSERT_TRUE(item("C"));
        EXPECT_TRUE(item("C")->hasSavedState());
        ASSERT_TRUE(item("C")->bundle().readSavedStateInfo());
        EXPECT_EQ(item("C")->savedStateDate(), item("C")->bundle().readSavedStateInfo()->savedAt);
        EXPECT_FALSE(item("A")->hasSavedState());
        EXPECT_TRUE(item("A")->diskAllocatedBytes());
        EXPECT_EQ(kept.url(), keptItem->bundle().url());
    }

    TEST_F(LibraryTest, ReloadFollowsChangedAddedRemovedAndRenamedPackages)
    {
        auto a = addBundle(config(GuestOS::linux, "A"));
        auto b = addBundle(config(GuestOS::linux, "B"));
        makeModel();
        auto itemA = item("A"), itemB = item("B");
        ASSERT_TRUE(itemA && itemB);

        auto changed = b.readConfig();
        changed.spec.cpuCount = 5;
        b.writeConfig(changed);
        auto c = addBundle(config(GuestOS::linux, "C"));
        reload();
        EXPECT_EQ(item("A"), itemA);
        EXPECT_EQ(item("B"), itemB);
        EXPECT_EQ(itemB->config()->spec.cpuCount, 5);
        ASSERT_TRUE(item("C"));
        auto itemC = item("C");

        fs::remove_all(a.url());
        fs::rename(c.url(), libraryFolder() / "D.quillmoor");
        reload();
        ASSERT_EQ(model->itemList().size(), 2u);
        EXPECT_EQ(model->itemWithID(itemA->id()), nullptr);
        EXPECT_EQ(model->itemWithID(itemC->id()), itemC) << "a renamed package keeps its item";
        EXPECT_EQ(itemC->bundle().url(), libraryFolder() / "D.quillmoor");
    }

    // A full reload of a library whose packages stayed where they were keeps its list and its
    // items, tells observers once, and takes in what changed inside; a package whose identity
    // changed in place gets an item of its own.
    TEST_F(LibraryTest, AFullReloadOfPackagesThatStayedKeepsTheirItems)
    {
        auto a = addBundle(config(GuestOS::linux, "A"));
        auto b = addBundle(config(GuestOS::linux, "B"));
        addBundle(config(GuestOS::windows, "C"));
        makeModel();
        int notices = 0;
        auto watching = model->observeModel([&] { ++notices; });

        struct Step {
            const char* what;
            std::function<void()> change;
            std::vector<std::string> newItems; // named items that are not the ones before
            std::optional<int> cpusOfB;
            bool savedStateOfA = false;
        };
        const std::vector<Step> steps {
            { "nothing changed", [] {}, {}, std::nullopt },
            { "B's settings changed", [&] { saveCPUs(b, 6); }, {}, 6 },
            { "A's saved state written", [&] { writeSavedState(a, a.readConfig()); }, {}, 6, true },
            { "B's identity changed in place", [&] { b.writeConfig(config(GuestOS::linux, "B")); }, { "B" },
                std::nullopt, true },
        };
        for (auto& step : steps) {
            SCOPED_TRACE(step.what);
            auto before = model->itemList();
            step.change();
            time.advance(1s);
            notices = 0;
            reload();
            EXPECT_EQ(notices, 1);
            auto after = model->itemList();
            ASSERT_EQ(after.size(), before.size());
            for (size_t i = 0; i < after.size(); ++i) {
                bool isNew
                    = std::find(step.newItems.begin(), step.newItems.end(), after[i]->name()) != step.newItems.end();
                EXPECT_EQ(after[i] != before[i], isNew) << after[i]->name();
                EXPECT_EQ(after[i]->id(), after[i]->config()->id) << after[i]->name();
            }
            if (step.cpusOfB) {
                EXPECT_EQ(item("B")->config()->spec.cpuCount, *step.cpusOfB);
            }
            EXPECT_EQ(item("A")->hasSavedState(), step.savedStateOfA);
            EXPECT_EQ(item("B")->bundle().url(), b.url());
        }
    }

    // What a reload decides about one item, as the library shows it.
    struct Shown {
        UUID id;
        fs::path bundle;
        std::optional<VMConfig> config;
        std::optional<std::string> problem;
        bool hasSavedState = false;
        std::optional<Date> savedStateDate;
        std::optional<int64_t> disk;
        int64_t allocated = 0;
        int thumbnail = 0;
        bool operator==(const Shown&) const = default;
        friend void PrintTo(const Shown& shown, std::ostream* out)
        {
            *out << shown.bundle.filename() << " " << shown.id.text() << " config "
                 << (shown.config ? std::to_string(shown.config->spec.cpuCount) + " cpus" : "none") << " problem "
                 << shown.problem.value_or("none") << " saved " << shown.hasSavedState << " disk "
                 << shown.disk.value_or(-1) << " allocated " << shown.allocated << " picture " << shown.thumbnail;
        }
    };
    std::vector<Shown> shown(const AppModel& model)
    {
        std::vector<Shown> all;
        for (auto& item : model.itemList())
            all.push_back({ item->id(), item->bundle().url(), item->config(), item->problem(), item->hasSavedState(),
                item->savedStateDate(), item->diskAllocatedBytes(), item->allocatedBytes(),
                item->thumbnail() ? item->thumbnail()->width : 0 });
        return all;
    }

    // A reload of the bundles the watcher names reads only those, and leaves the library as a
    // full reload would; where a named bundle's identity changes, or it is no longer the one
    // item's, it reloads the whole library.
    TEST_F(LibraryTest, AReloadOfNamedBundlesReadsThemAloneAndEqualsAFullReload)
    {
        auto a = addBundle(config(GuestOS::linux, "A"));
        auto b = addBundle(config(GuestOS::linux, "B"));
        auto c = addBundle(config(GuestOS::windows, "C"));
        std::set<std::string> offered;
        makeModel();
        model->services.adoptBundle = [&](const VMBundle& bundle) { offered.insert(bundle.url().stem().string()); };
        // Pictures are "decoded" as their size, so a new one shows.
        // Sizes are measured in the background, then published on the main queue.
        auto settleMeasures = [&] {
            settle();
            background.sync([] {});
            settle();
        };
        auto decodeAll = [&] {
            for (auto& item : model->itemList())
                item->thumbnailDecoder = [](const fs::path& file) {
                    auto picture = std::make_shared<VMThumbnail>();
                    picture->width = int(fs::file_size(file));
                    return picture;
                };
        };
        decodeAll();
        auto before = model->itemList();

        struct Step {
            const char* what;
            std::function<void()> change;
            std::vector<fs::path> named;
            bool full = false; // the whole library is read
            bool sameItems = true;
        };
        const std::vector<Step> steps {
            { "settings saved", [&] { saveCPUs(b, 3); }, { b.url() } },
            { "two named",
                [&] {
                    saveCPUs(a, 4);
                    saveCPUs(c, 5);
                },
                { a.url(), c.url() } },
            // Matched to its item as the package's standard path.
            { "named the long way round", [&] { saveCPUs(b, 6); }, { libraryFolder() / "." / "B.quillmoor" } },
            { "saved state written", [&] { writeSavedState(b, b.readConfig()); }, { b.url() } },
            { "picture written", [&] { touch(b.thumbnail(), "picture"); }, { b.url() } },
            { "picture rewritten in place", [&] { touch(b.thumbnail(), "a larger picture"); }, { b.url() } },
            { "disk written in place", [&] { touch(b.disk(), std::string(1 << 16, 'x')); }, { b.url() } },
            { "saved state removed", [&] { b.discardSavedState(); }, { b.url() } },
            // Damage changes the identity: the whole library is read.
            { "damaged", [&] { touch(b.config(), "{ \"id\": "); }, { b.url() }, true, false },
            { "still damaged", [] {}, { b.url() } },
            { "mended with a new identity", [&] { b.writeConfig(config(GuestOS::linux, "B")); }, { b.url() }, true,
                false },
            { "a bundle not in the library", [&] { addBundle(config(GuestOS::linux, "D")); },
                { libraryFolder() / "D.quillmoor" }, true, false },
        };
        for (auto& step : steps) {
            SCOPED_TRACE(step.what);
            step.change();
            offered.clear();
            time.advance(1s);
            auto lastFull = model->lastReload();
            LibraryChanges changes;
            changes.bundles = { step.named.begin(), step.named.end() };
            model->spawn(model->reloadLibrary(changes));
            settleMeasures();
            decodeAll();
            EXPECT_EQ(model->lastReload() != lastFull, step.full);
            std::set<std::string> named;
            for (auto& path : step.named)
                named.insert(path.stem().string());
            if (step.full) {
                EXPECT_TRUE(std::includes(offered.begin(), offered.end(), named.begin(), named.end()));
            } else {
                EXPECT_EQ(offered, named) << "only the named bundles are read";
            }
            auto partial = shown(*model);
            auto items = model->itemList();
            if (step.sameItems) {
                EXPECT_EQ(items, before) << "the same items, in the same order";
            }
            // A full reload reads the same library.
            reload();
            settleMeasures();
            EXPECT_EQ(shown(*model), partial);
            EXPECT_EQ(model->itemList(), items);
            before = model->itemList();
        }
        EXPECT_EQ(item("A")->config()->spec.cpuCount, 4);
        EXPECT_EQ(item("C")->config()->spec.cpuCount, 5);
    }

    // The application's own watcher names what changed inside a bundle, and a bundle coming
    // reloads the library.
    TEST_F(LibraryTest, TheWatcherReloadsOnlyTheBundleThatChangedInside)
    {
        auto a = addBundle(config(GuestOS::linux, "A"));
        auto b = addBundle(config(GuestOS::linux, "B"));
        std::set<std::string> offered;
        makeModel({ 8, 16384, CPUArch::arm64, OSVersion {} }, true);
        ASSERT_TRUE(runUntil([&] { return model->ready.isDone(); }));
        // Past the check of the bundles just watched.
        settle();
        model->services.adoptBundle = [&](const VMBundle& bundle) { offered.insert(bundle.url().stem().string()); };
        auto itemA = item("A"), itemB = item("B");

        auto changed = b.readConfig();
        changed.spec.cpuCount = 6;
        b.writeConfig(changed);
        ASSERT_TRUE(runUntil([&] { return itemB->config()->spec.cpuCount == 6; }));
        settle();
        EXPECT_EQ(offered, (std::set<std::string> { "B" }));
        EXPECT_EQ(item("A"), itemA);

        offered.clear();
        addBundle(config(GuestOS::linux, "C"));
        ASSERT_TRUE(runUntil([&] { return item("C") != nullptr; }));
        settle();
        EXPECT_EQ(item("B"), itemB);
        EXPECT_EQ(offered.count("C"), 1u);
        // The new bundle is watched too.
        offered.clear();
        auto c = VMBundle(libraryFolder() / "C.quillmoor");
        auto other = c.readConfig();
        other.spec.cpuCount = 7;
        c.writeConfig(other);
        ASSERT_TRUE(runUntil([&] { return item("C")->config()->spec.cpuCount == 7; }));
        settle();
        EXPECT_EQ(offered, (std::set<std::string> { "C" }));
    }
}
}
