/*
 * Checks the shelf's presentation logic by handing plain facts to the presenter, sidebar, entry
 * list, menu, details and layout functions and comparing what comes back. Many tests change one
 * facts value step by step, so a later expectation rests on the assignments before it and the
 * order of the steps matters. Where a real VM item is needed, the ShelfEntriesTest fixture creates
 * bundles in a temporary folder and runs them on a simulated factory. Small helpers reduce entries
 * and menus to lists of names, so that order and presence can be compared at once.
 */
#include "Platform/Text/RelativeDate.h"
#include "QuillmoorKit/Configuration/VMSupport.h"
#include "QuillmoorKit/Provisioning/LinuxCatalog.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachineList.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"
#include "QuillmoorKit/Shelf/LibrarySidebar.h"
#include "QuillmoorKit/Shelf/Organize.h"
#include "QuillmoorKit/Shelf/ShelfEntries.h"
#include "QuillmoorKit/Shelf/ShelfMenu.h"
#include "QuillmoorKit/Shelf/VMDetails.h"
#include "QuillmoorKit/Shelf/VMPresentation.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using namespace std::chrono_literals;
    using Stage = InstallerSession::Stage;

    // The cast brings the system clock's ticks to Date's own duration, so the value can be stored
    // and subtracted as a Date.
    Date now()
    {
        return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
    }

    // The starting point for most presentation tests. Fields other than the name and summary keep
    // their defaults, so a change to a default in VMFacts can shift expectations throughout these
    // tests.
    VMFacts stopped()
    {
        VMFacts facts;
        facts.name = "Alpha";
        facts.summary = "2 cores · 4 GB";
        return facts;
    }

    // Marks the VM as not installed as well, so the tests show that an unreadable configuration
    // wins over a pending install. The summary carries the reason, which is what the status line
    // and install section are expected to repeat.
    VMFacts unreadable()
    {
        auto facts = stopped();
        facts.readable = false;
        facts.installed = false;
        facts.summary = "Config.json is damaged";
        return facts;
    }

    // A damaged Config.json used to read as an install in progress: a spinner, "Waiting to install"
    // and a Try Again that could do nothing.
    TEST(VMPresentationTest, UnreadableConfigurationIsShownAsCantBeOpened)
    {
        auto shown = VMPresenter::present(unreadable(), now());
        EXPECT_EQ(shown.pillLabel, "Can't Be Opened");
        EXPECT_EQ(shown.pillTone, VMStatus::Tone::problem);
        EXPECT_EQ(shown.overlay, ScreenOverlay::unreadable);
        EXPECT_EQ(shown.statusLine, "Config.json is damaged");
        EXPECT_FALSE(shown.primaryAction);
        EXPECT_FALSE(shown.offersResumeDownload);
        EXPECT_EQ(shown.spokenGuest, GuestOS::linux);
        // The plain status is still stopped; the problem tone comes from the pill alone.
        EXPECT_EQ(VMPresenter::status(unreadable()), VMStatus::stopped());

        auto section = InstallSection::make(unreadable(), false, std::nullopt);
        EXPECT_EQ(section.form, InstallSection::Form::unreadable);
        EXPECT_EQ(section.message, "Config.json is damaged");
        EXPECT_FALSE(section.offersTryAgain);
    }

    // Each row starts from fresh stopped facts, so rows don't influence one another. The running
    // row also sets the installing stage and still expects "Running": a live state wins over the
    // install stage. A VM whose guest isn't installed yet can still be started, while the passing
    // states, starting and saving, offer no action.
    TEST(VMPresentationTest, PillOverlayAndActionFollowTheState)
    {
        struct Case {
            VMState state;
            bool savedState;
            Stage stage;
            std::optional<std::string> pill;
            std::optional<VMAction> action;
        };
        for (const auto& c : std::vector<Case> {
                 { VMState::stopped, false, Stage::none, std::nullopt, VMAction::start },
                 { VMState::stopped, true, Stage::none, "Suspended", VMAction::start },
                 { VMState::stopped, false, Stage::notInstalledYet, "Not Installed", VMAction::start },
                 { VMState::running, false, Stage::installing, "Running", VMAction::pause },
                 { VMState::paused, false, Stage::none, "Paused", VMAction::resume },
                 { VMState::starting, false, Stage::none, "Starting", std::nullopt },
                 { VMState::saving, false, Stage::none, "Suspending", std::nullopt },
             }) {
            auto facts = stopped();
            facts.state = c.state;
            facts.hasSavedState = c.savedState;
            facts.stage = c.stage;
            auto shown = VMPresenter::present(facts, now());
            EXPECT_EQ(shown.pillLabel, c.pill) << toString(c.state);
            EXPECT_EQ(shown.primaryAction, c.action) << toString(c.state);
            // No row has a thumbnail, so the glyph stands in for the picture whatever the state.
            EXPECT_EQ(shown.overlay, ScreenOverlay::glyph);
        }
        // The same facts are carried through these steps. A plain stopped VM is dimmed to 0.55; a
        // saved state lifts the opacity to 1 but mutes the colour to 0.6. Running restores full
        // colour even though the saved state flag is still set, and having a thumbnail removes the
        // overlay.
        auto facts = stopped();
        EXPECT_EQ(VMPresenter::present(facts, now()).thumbnailOpacity, 0.55);
        facts.hasSavedState = true;
        EXPECT_EQ(VMPresenter::present(facts, now()).thumbnailOpacity, 1);
        EXPECT_EQ(VMPresenter::present(facts, now()).thumbnailSaturation, 0.6);
        facts.state = VMState::running;
        facts.hasThumbnail = true;
        auto running = VMPresenter::present(facts, now());
        EXPECT_EQ(running.thumbnailSaturation, 1);
        EXPECT_EQ(running.overlay, ScreenOverlay::none);
    }

    // Flags are added and never cleared, so each step shows which fact outranks the earlier ones:
    // waiting, then a paused download, then an install error, then a live phase.
    TEST(VMPresentationTest, PendingInstallOverlayAndStatusLine)
    {
        auto facts = stopped();
        facts.installed = false;
        auto shown = VMPresenter::present(facts, now());
        EXPECT_EQ(shown.overlay, ScreenOverlay::progress);
        // Waiting has the progress overlay but no fraction, since no phase has reported one.
        EXPECT_FALSE(shown.progress);
        EXPECT_EQ(shown.statusLine, "Waiting to install");
        EXPECT_FALSE(shown.primaryAction);

        facts.downloadPaused = true;
        shown = VMPresenter::present(facts, now());
        EXPECT_EQ(shown.overlay, ScreenOverlay::downloadPaused);
        EXPECT_EQ(shown.statusLine, "Paused");
        EXPECT_TRUE(shown.offersResumeDownload);

        facts.installError = true;
        shown = VMPresenter::present(facts, now());
        EXPECT_EQ(shown.overlay, ScreenOverlay::failed);
        EXPECT_EQ(shown.statusLine, "Install failed");

        // The error and the paused mark are both still set here; a phase in progress hides them.
        facts.phase = InstallPhase::installing(0.426);
        shown = VMPresenter::present(facts, now());
        EXPECT_EQ(shown.overlay, ScreenOverlay::progress);
        EXPECT_EQ(shown.progress, 0.426);
        EXPECT_EQ(shown.statusLine, facts.phase->label());
        // Percentages are cut, not rounded: 0.426 gives 42 rather than 43, and 0.999 stays at 99,
        // so a step doesn't read as complete before it is. A value that is not a number gives an
        // empty text.
        EXPECT_EQ(VMPresenter::percentText(0.426), "42%");
        EXPECT_EQ(VMPresenter::percentText(0.999), "99%");
        EXPECT_EQ(VMPresenter::percentText(0), "0%");
        EXPECT_EQ(VMPresenter::percentText(std::nan("")), "");
    }

    TEST(VMPresentationTest, SuspendedLineNamesTheSavedStateAge)
    {
        auto facts = stopped();
        // One instant is used for both the saved date and the presenter's clock, so the age is
        // exactly two hours however slowly the test runs.
        auto at = now();
        facts.hasSavedState = true;
        facts.savedStateDate = at - 2h;
        EXPECT_EQ(VMPresenter::statusLine(facts, at), "Suspended \u00B7 " + relativeDateText(at - 2h, at));
        EXPECT_EQ(relativeDateText(at - 2h, at), "2 hours ago");
        // The saved state's age belongs to a stopped VM. Once it runs, the line falls back to the
        // summary although the date is still set, and the installing stage then replaces the
        // summary.
        facts.state = VMState::running;
        EXPECT_EQ(VMPresenter::statusLine(facts, at), facts.summary);
        facts.stage = Stage::installing;
        EXPECT_EQ(VMPresenter::statusLine(facts, at), "Installing \u00B7 installer running");
    }

    TEST(VMPresentationTest, InstallSectionForms)
    {
        auto facts = stopped();
        facts.installed = false;
        facts.phase = InstallPhase::preparing();
        auto section = InstallSection::make(facts, false, std::nullopt);
        EXPECT_EQ(section.form, InstallSection::Form::inProgress);
        // Preparing has no measurable fraction, so the section shows a message alone. It can be
        // cancelled but not paused.
        EXPECT_FALSE(section.fraction);
        EXPECT_EQ(section.message, "Preparing…");
        EXPECT_TRUE(section.offersCancel);
        EXPECT_FALSE(section.offersPause);

        // Dropping the phase leaves the paused mark as the fact that decides the form.
        facts.phase.reset();
        facts.downloadPaused = true;
        section = InstallSection::make(facts, false, std::nullopt);
        EXPECT_EQ(section.form, InstallSection::Form::paused);
        EXPECT_TRUE(section.offersResume);

        // A recorded error wins over the paused mark.
        section = InstallSection::make(facts, false, "The checksum did not match.");
        EXPECT_EQ(section.form, InstallSection::Form::stopped);
        EXPECT_EQ(section.title, "Installation Stopped");
        EXPECT_EQ(section.message, "The checksum did not match.");
        EXPECT_TRUE(section.offersTryAgain);

        // The problem's last argument, its detail, repeats the message word for word on purpose,
        // to show that the section drops a detail that adds nothing.
        VMProblem problem("Couldn't Download", "The server went away.",
            VMProblem::Recovery::openURL("Open Downloads", "https://example.org/"), "The server went away.");
        // A failed phase brings its own title in place of the general "Installation Stopped", and
        // its recovery supplies the link's title. The paused mark is still set and no recorded
        // error is passed.
        facts.phase = InstallPhase::failed(problem);
        section = InstallSection::make(facts, false, std::nullopt);
        EXPECT_EQ(section.title, "Couldn't Download");
        EXPECT_FALSE(section.detail); // equal to the message
        EXPECT_EQ(section.linkTitle, "Open Downloads");
    }

    TEST(OSGlyphFaceTest, GuestAndDistributionDecideSymbolMonogramAndTint)
    {
        LinuxDistribution tinted;
        tinted.tint = "#E95420";
        tinted.monogram = "U";
        // A copy that differs in the tint's missing "#". Such a tint isn't accepted and the face
        // turns neutral, but the monogram is kept.
        auto bare = tinted;
        bare.tint = "E95420";
        using Tint = OSGlyphFace::Tint;
        struct Case {
            GuestOS guest;
            const LinuxDistribution* distribution;
            OSGlyphFace face;
        } cases[] {
            { GuestOS::macOS, nullptr, { Tint::neutral, 0, "apple.logo", "", 0.55 } },
            { GuestOS::linux, nullptr, { Tint::neutral, 0, "terminal", "", 0.5 } },
            { GuestOS::linux, &tinted, { Tint::rgb, 0xE95420, "", "U", 0.55 } },
            { GuestOS::linux, &bare, { Tint::neutral, 0, "", "U", 0.55 } },
            { GuestOS::windows, nullptr, { Tint::gray, 0, "pc", "", 0.5 } },
            { GuestOS::windows, &tinted, { Tint::gray, 0, "pc", "", 0.5 } },
            { GuestOS::other, nullptr, { Tint::neutral, 0, "cpu", "", 0.5 } },
        };
        // The two Windows rows expect the same face: a distribution matters for a Linux guest and
        // is ignored for Windows.
        for (const auto& entry : cases)
            EXPECT_EQ(OSGlyphFace::make(entry.guest, entry.distribution), entry.face) << toString(entry.guest);

        // A configuration names its distribution by the catalogue's identifier.
        VMConfig config;
        config.spec.guest = GuestOS::linux;
        config.distributionID = "debian";
        auto debian = OSGlyphFace::of(config);
        EXPECT_EQ(debian.monogram, "D");
        EXPECT_EQ(debian.rgb, 0xA80030u);
        // An identifier the catalogue doesn't know, and a VM with no configuration at all, both
        // fall back to the face of a Linux guest without a distribution.
        config.distributionID = "no-such-distribution";
        EXPECT_EQ(OSGlyphFace::of(config), OSGlyphFace::make(GuestOS::linux));
        EXPECT_EQ(OSGlyphFace::of(std::nullopt), OSGlyphFace::make(GuestOS::linux));
    }

    TEST(LibrarySidebarTest, CountsAndVisibleFilters)
    {
        // Each pair is whether the VM runs and its guest. A missing guest counts as Linux, and
        // "other" has no filter of its own, so it adds to all and running alone: 4 in all, 2
        // running, 2 macOS, 1 Linux. The map is compared whole, so filters with a count of zero
        // must be absent.
        auto counts = LibrarySidebar::counts(
            { { false, GuestOS::macOS }, { true, GuestOS::macOS }, { false, std::nullopt }, { true, GuestOS::other } },
            0);
        EXPECT_EQ(counts,
            (std::map<ShelfFilter, int64_t> { { ShelfFilter::all, 4 }, { ShelfFilter::running, 2 },
                { ShelfFilter::macOS, 2 }, { ShelfFilter::linux, 1 } }));
        EXPECT_EQ(LibrarySidebar::visibleFilters(counts, std::nullopt, true),
            (std::vector { ShelfFilter::all, ShelfFilter::running, ShelfFilter::macOS, ShelfFilter::linux }));
        // A selected filter stays visible even when nothing matches it; otherwise the sidebar
        // would lose the row the user is on.
        EXPECT_EQ(LibrarySidebar::visibleFilters(counts, SidebarItem::shelf(ShelfFilter::windows), true),
            (std::vector { ShelfFilter::all, ShelfFilter::running, ShelfFilter::macOS, ShelfFilter::linux,
                ShelfFilter::windows }));
        auto withRemote = LibrarySidebar::counts({ { false, GuestOS::macOS } }, 1);
        // Remote machines count towards the total: one VM and one machine give 2.
        EXPECT_EQ(withRemote[ShelfFilter::all], 2);
        EXPECT_EQ(withRemote[ShelfFilter::remote], 1);
        EXPECT_EQ(LibrarySidebar::visibleFilters(withRemote, std::nullopt, true).back(), ShelfFilter::remote);
    }

    // On a host that can't run macOS guests the macOS filter stays only for a macOS VM brought in
    // from elsewhere, or while it is selected.
    TEST(LibrarySidebarTest, MacOSFilterOnAHostWithoutMacOSGuests)
    {
        EXPECT_TRUE(VMSupport::hostRunsMacOS(CPUArch::arm64));
        EXPECT_FALSE(VMSupport::hostRunsMacOS(CPUArch::x86_64));
        // Neither set of counts has a running VM, yet every row below expects the running filter:
        // it doesn't depend on its count.
        auto linuxOnly = LibrarySidebar::counts({ { false, GuestOS::linux } }, 0);
        auto imported = LibrarySidebar::counts({ { false, GuestOS::linux }, { false, GuestOS::macOS } }, 0);
        using F = ShelfFilter;
        struct Case {
            const char* what;
            std::map<F, int64_t> counts;
            std::optional<SidebarItem> selection;
            bool hostRunsMacOS;
            std::vector<F> shown;
        };
        const Case cases[] = {
            { "no macOS VM", linuxOnly, std::nullopt, false, { F::all, F::running, F::linux } },
            { "an imported macOS VM", imported, std::nullopt, false, { F::all, F::running, F::macOS, F::linux } },
            { "macOS selected", linuxOnly, SidebarItem::shelf(F::macOS), false,
                { F::all, F::running, F::macOS, F::linux } },
            { "a host that runs macOS", linuxOnly, std::nullopt, true, { F::all, F::running, F::macOS, F::linux } },
        };
        // The description is printed on failure, since the maps and filters alone wouldn't tell
        // which row broke.
        for (const auto& entry : cases)
            EXPECT_EQ(LibrarySidebar::visibleFilters(entry.counts, entry.selection, entry.hostRunsMacOS), entry.shown)
                << entry.what;
    }

    TEST(LibrarySidebarTest, RemoteTagsJoinTheLibrarysAndTitles)
    {
        RemoteMachine machine;
        // Tags are trimmed and compared without regard to case, and empty ones are dropped. "lab"
        // and " Lab " are thus one tag on this machine, which adds 1 to the library's 1 and gives
        // 2. The library's spelling and colour are kept, and the result is sorted by name.
        machine.tags = { "lab", " Lab ", "", "Cloud" };
        auto tags = RemoteMachineList::tagSummaries(
            { { "Lab", TagColor::green, 1 }, { "zeta", std::nullopt, 2 } }, { machine });
        ASSERT_EQ(tags.size(), 3u);
        EXPECT_EQ(tags[0], (TagSummary { "Cloud", std::nullopt, 1 }));
        EXPECT_EQ(tags[1], (TagSummary { "Lab", TagColor::green, 2 }));
        EXPECT_EQ(tags[2].name, "zeta");

        EXPECT_EQ(LibrarySidebar::title(std::nullopt), "Quillmoor");
        // The "all" filter has the same title as no selection.
        EXPECT_EQ(LibrarySidebar::title(SidebarItem::shelf(ShelfFilter::all)), "Quillmoor");
        EXPECT_EQ(LibrarySidebar::title(SidebarItem::shelf(ShelfFilter::running)), "Running");
        EXPECT_EQ(LibrarySidebar::title(SidebarItem::forTag("Work")), "Work");
        EXPECT_EQ(LibrarySidebar::title(SidebarItem::downloads()), "Downloads");
        EXPECT_EQ(shelfLayoutFromString("list"), ShelfLayout::list);
        // Names are matched exactly, so the capital letter makes this unknown, and an unknown name
        // gives the grid.
        EXPECT_EQ(shelfLayoutFromString("List"), ShelfLayout::grid);
    }

    // Creates VM items backed by real bundles on disk, without starting a real machine. Tests may
    // also push their own items into the list.
    class ShelfEntriesTest : public ::testing::Test {
    protected:
        // Tags are set before the bundle is created, so the bundle and the item start from the
        // same configuration. The item count in the folder name keeps two VMs of the same name
        // from colliding on disk. Passing an id lets a test give two items the same identity;
        // without one it is random.
        std::shared_ptr<VMItem> add(const std::string& name, GuestOS guest, std::vector<std::string> tags = {},
            std::optional<UUID> id = std::nullopt)
        {
            auto config = testing::makeConfig(guest, name);
            config.tags = std::move(tags);
            auto bundle
                = VMBundle::create(config, folder.path() / (name + std::to_string(items.size()) + ".quillmoor"));
            auto item = VMItem::make(id.value_or(UUID::random()), { bundle, config, std::nullopt },
                VMRunner::make(factory, time.queue), time.queue, &background);
            items.push_back(item);
            return item;
        }

        // The order of these members matters. The factory is built from the clock, so the clock
        // must come first, and members are destroyed in reverse, so the fixture lets go of its
        // items before the queues and folder they were made with.
        testing::ManualTime time;
        MainQueue background;
        TemporaryFolder folder;
        std::shared_ptr<testing::SimulatedFactory> factory = std::make_shared<testing::SimulatedFactory>(time);
        std::vector<std::shared_ptr<VMItem>> items;
    };

    // An entry without a VM is taken to be a remote machine, so an entry must have one of the two
    // or this dereferences null.
    std::vector<std::string> names(const std::vector<ShelfEntry>& entries)
    {
        std::vector<std::string> result;
        for (const auto& entry : entries)
            result.push_back(entry.vm ? entry.vm->name() : entry.remote->name);
        return result;
    }

    TEST_F(ShelfEntriesTest, FilterTagSearchAndRemoteMachines)
    {
        add("VM 10", GuestOS::linux, { "Work" });
        add("VM 2", GuestOS::macOS, { "work" });
        add("Build", GuestOS::windows);
        // This bundle is named by its path alone and its item has no configuration, just the
        // reason. It is still listed, under the folder's name without the extension.
        auto damagedBundle = VMBundle(folder.path() / "Damaged.quillmoor");
        items.push_back(VMItem::make(UUID::random(), { damagedBundle, std::nullopt, "Config.json is damaged" },
            VMRunner::make(factory, time.queue), time.queue, &background));
        RemoteMachine server;
        server.name = "Server";
        server.host = "server.example";
        server.tags = { "WORK" };

        using F = ShelfFilter;
        // Numbers inside names are compared by value, so "VM 2" comes before "VM 10"; a plain
        // character comparison would reverse them. VMs and remote machines are sorted together.
        EXPECT_EQ(names(ShelfEntries::entries(items, { server }, F::all, std::nullopt, "", ShelfSort::name)),
            (std::vector<std::string> { "Build", "Damaged", "Server", "VM 2", "VM 10" }));
        // With no configuration to name its guest, the damaged VM is listed under Linux. The
        // remote machine drops out under a guest filter.
        EXPECT_EQ(names(ShelfEntries::entries(items, { server }, F::linux, std::nullopt, "", ShelfSort::name)),
            (std::vector<std::string> { "Damaged", "VM 10" }));
        // The tag matches whatever the case: "Work", "work" and "WORK" are all found.
        EXPECT_EQ(names(ShelfEntries::entries(items, { server }, F::all, "Work", "", ShelfSort::name)),
            (std::vector<std::string> { "Server", "VM 2", "VM 10" }));
        // A search of blanks filters nothing, so all five entries remain.
        EXPECT_EQ(
            names(ShelfEntries::entries(items, { server }, F::all, std::nullopt, "   ", ShelfSort::name)).size(), 5u);
        // "examp" occurs in the machine's host but not in its name, so hosts are searched too.
        EXPECT_EQ(names(ShelfEntries::entries(items, { server }, F::all, std::nullopt, "examp", ShelfSort::name)),
            (std::vector<std::string> { "Server" }));
    }

    // Two bundles with one configuration id: the first is shown, once, and nothing fails.
    TEST_F(ShelfEntriesTest, RepeatedIdentifiersShowTheFirstItem)
    {
        auto id = UUID::random();
        auto first = add("First", GuestOS::linux, {}, id);
        add("Second", GuestOS::linux, {}, id);
        auto entries = ShelfEntries::entries(items, {}, ShelfFilter::all, std::nullopt, "", ShelfSort::name);
        ASSERT_EQ(entries.size(), 1u);
        // Compares the pointer, not the id, since both items share the id and an id check would
        // pass for either.
        EXPECT_EQ(entries[0].vm, first);
    }

    // The order made from each name's sort key is the order the collator gives pair by pair, for
    // every sort, with the keys made afresh or kept from an earlier order.
    TEST_F(ShelfEntriesTest, KeyedOrderMatchesTheQuerysOrder)
    {
        // Chosen to strain the collator: case, accents, numbers with and without a leading zero, a
        // repeated name, an empty one and a blank one.
        const std::vector<std::string> names { "VM 10", "vm 2", "VM 2", "Élan", "elan", "Elan", "Zed", "zed 01",
            "Zed 1", "Ångström", "apple", "Apple", "VM 2", "", " ", "10", "9", "Z\u00e9d" };
        std::vector<ShelfOrderFacts> facts;
        std::vector<ShelfItem> rows;
        // Facts and rows are built from the same values at the same index, so any difference in
        // the results comes from the ordering code and not from the data.
        for (size_t i = 0; i < names.size(); ++i) {
            auto config = testing::makeConfig(i % 3 ? GuestOS::linux : GuestOS::windows, names[i]);
            config.id = UUID::random();
            // Ties in the date and the size, which the names then break.
            config.createdAt = Date(std::chrono::seconds(1'700'000'000 + (i % 4) * 60));
            // Indexes 0, 5, 10 and 15 get a last run, sharing two dates between them. The others
            // have none, so the sort must also place VMs that never ran.
            if (i % 5 == 0)
                config.lastRunAt = Date(std::chrono::seconds(1'700'000'000 + (i % 2) * 60));
            facts.push_back({ config.id, config, i % 4 == 1, int64_t(i % 3) * 1024, {} });
            rows.push_back(ShelfItem::forVM(config, i % 4 == 1, int64_t(i % 3) * 1024));
        }
        // A damaged VM has no configuration to build a row from, so its row is written out by hand
        // with the values expected to stand in: Linux, not running, a default date and size 0. It
        // borrows the id from the facts so that the two results can be compared.
        facts.push_back({ UUID::random(), std::nullopt, false, 0, "Damaged" });
        rows.push_back(
            { facts.back().id, "Damaged", GuestOS::linux, false, std::nullopt, Date {}, 0, "Damaged", false });
        // Kept across all sorts and filters, so a key made in one pass is used again in later
        // ones. The null case makes them afresh each time.
        Text::LocalizedSortKeys keys;
        for (auto sort : allShelfSorts)
            for (auto filter : { ShelfFilter::all, ShelfFilter::linux, ShelfFilter::running })
                for (auto* kept : { static_cast<Text::LocalizedSortKeys*>(nullptr), &keys }) {
                    SCOPED_TRACE(std::string(toString(sort)) + " " + std::string(toString(filter)));
                    std::vector<UUID> expected, ordered;
                    for (const auto& row : ShelfQuery::apply(rows, filter, "", sort))
                        expected.push_back(row.id);
                    // The order is given as indexes. No remote machines are passed, so each index
                    // refers to the facts and can be turned into an id.
                    for (auto index : ShelfEntries::order(facts, {}, filter, std::nullopt, "", sort, kept))
                        ordered.push_back(facts[index].id);
                    EXPECT_EQ(ordered, expected);
                }
    }

    TEST(ShelfContentTest, Precedence)
    {
        using K = ShelfContent::Kind;
        // With no VMs and no machines the shelf is empty, whatever filter, tag or search is set.
        EXPECT_EQ(ShelfEntries::content(0, 0, 0, ShelfFilter::running, "Work", "x").kind, K::emptyShelf);
        EXPECT_EQ(ShelfEntries::content(1, 0, 1, ShelfFilter::all, std::nullopt, "").kind, K::entries);
        EXPECT_EQ(ShelfEntries::content(1, 0, 0, ShelfFilter::running, "Work", " ").kind, K::searchEmpty);
        // Without a search, the tag's message wins over the running filter's.
        EXPECT_EQ(
            ShelfEntries::content(1, 0, 0, ShelfFilter::running, "Work", "").title, "No VMs Tagged \u201CWork\u201D");
        // One remote machine is enough for the shelf not to count as empty, so the message is the
        // filter's own.
        auto remoteOnly = ShelfEntries::content(0, 1, 0, ShelfFilter::running, std::nullopt, "");
        EXPECT_EQ(remoteOnly.title, "Nothing Running");
        EXPECT_EQ(ShelfEntries::content(0, 1, 0, ShelfFilter::macOS, std::nullopt, "").symbol, "apple.logo");
    }

    TEST(ShelfGridTest, ColumnsAndArrowKeys)
    {
        EXPECT_EQ(ShelfEntries::gridColumns(1000), 4);
        // A window too narrow for one full column still gets one. The second column appears
        // somewhere above 480 and no later than 488.
        EXPECT_EQ(ShelfEntries::gridColumns(200), 1);
        EXPECT_EQ(ShelfEntries::gridColumns(480), 1);
        EXPECT_EQ(ShelfEntries::gridColumns(488), 2);
        // The arguments are the count, the current index and the step; a step of 4 is a row in a
        // four-column grid. 6 + 4 would be 10, past the end, so it is held at 9. With nothing
        // selected any move lands on the first entry, and an empty shelf has nothing to select.
        EXPECT_EQ(ShelfEntries::moveSelection(10, 6, -4), 2u);
        EXPECT_EQ(ShelfEntries::moveSelection(10, 6, 4), 9u);
        EXPECT_EQ(ShelfEntries::moveSelection(10, 9, 1), 9u);
        EXPECT_EQ(ShelfEntries::moveSelection(10, 4, -1), 3u);
        EXPECT_EQ(ShelfEntries::moveSelection(10, std::nullopt, 4), 0u);
        EXPECT_EQ(ShelfEntries::moveSelection(0, std::nullopt, 1), std::nullopt);
        // Files of other kinds are dropped from a mixed drop while the rest keep their order.
        EXPECT_EQ(ShelfEntries::importableDrops({ "/a/One.utm", "/a/notes.txt", "/a/Two.vmwarevm" }),
            (std::vector<std::filesystem::path> { "/a/One.utm", "/a/Two.vmwarevm" }));
        EXPECT_TRUE(ShelfEntries::importableDrops({ "/a/notes.txt" }).empty());
        // On an x86-64 host the offer names Linux alone.
        auto intel = ShelfEntries::emptyShelfOffer(CPUArch::x86_64, true);
        EXPECT_EQ(intel.message, "Linux is ready in about a minute.");
        EXPECT_FALSE(intel.macOS);
        EXPECT_FALSE(intel.windows);
    }

    // Leaves out separators, so a test can address a row by its position: 0 is Open and 1 the
    // first row of the state's group. With enabledOnly, it lists just what the user could choose.
    std::vector<std::string> titles(const std::vector<ShelfMenuEntry>& menu, bool enabledOnly = false)
    {
        std::vector<std::string> result;
        for (const auto& entry : menu)
            if (entry.command != ShelfMenuCommand::separator && (!enabledOnly || entry.enabled))
                result.push_back(entry.title);
        return result;
    }

    TEST(ShelfMenuTest, StartGroupByState)
    {
        ShelfMenuFacts mac;
        mac.hasSavedState = mac.macOSGuest = mac.canStartInRecovery = true;
        // Only the title changes to "Resume" for the saved state; the recovery row follows because
        // the guest is macOS.
        auto menu = titles(ShelfMenu::entries(mac));
        EXPECT_EQ(std::vector<std::string>(menu.begin(), menu.begin() + 3),
            (std::vector<std::string> { "Open", "Resume", "Start in Recovery" }));
        ShelfMenuFacts linux;
        EXPECT_EQ(titles(ShelfMenu::entries(linux))[1], "Start");
        linux.isTemplate = true;
        EXPECT_EQ(titles(ShelfMenu::entries(linux))[1], "New from Template\u2026");

        ShelfMenuFacts damaged;
        damaged.readable = damaged.installed = false;
        damaged.fileOperationUnavailable = "Available once it's installed";
        damaged.manage.hasItem = true;
        // Show in Files doesn't look at any fact, and Delete asks only that the VM is stopped and
        // not busy, so a damaged VM can still be found and removed.
        auto enabled = titles(ShelfMenu::entries(damaged), true);
        EXPECT_EQ(enabled, (std::vector<std::string> { "Show in Files", "Delete\u2026" }));

        ShelfMenuFacts running;
        // The state is held twice: the menu picks its group from the facts' state, while the rules
        // decide from their own whether an action is allowed. Both must be set for a consistent
        // running VM.
        running.state = VMState::running;
        running.hasDriver = true;
        running.rules.state = VMState::running;
        auto runningMenu = titles(ShelfMenu::entries(running));
        EXPECT_EQ(std::vector<std::string>(runningMenu.begin() + 1, runningMenu.begin() + 5),
            (std::vector<std::string> { "Shut Down", "Pause", "Suspend", "Force Stop" }));
        // Rename and Delete are still listed for a running VM; this checks that they can't be
        // chosen.
        auto runningEnabled = titles(ShelfMenu::entries(running), true);
        EXPECT_EQ(std::count(runningEnabled.begin(), runningEnabled.end(), "Rename\u2026"), 0);
        EXPECT_EQ(std::count(runningEnabled.begin(), runningEnabled.end(), "Delete\u2026"), 0);
    }

    TEST(ShelfMenuTest, InstallRowsExcludeEachOther)
    {
        ShelfMenuFacts failed;
        failed.installed = false;
        // Both flags are set at once so that the menu has to choose. The error wins, and clearing
        // it brings the download row back.
        failed.installError = failed.downloadPaused = true;
        auto menu = titles(ShelfMenu::entries(failed));
        EXPECT_EQ(std::count(menu.begin(), menu.end(), "Try Installing Again"), 1);
        EXPECT_EQ(std::count(menu.begin(), menu.end(), "Resume Download"), 0);
        failed.installError = false;
        menu = titles(ShelfMenu::entries(failed));
        EXPECT_EQ(std::count(menu.begin(), menu.end(), "Resume Download"), 1);
    }

    TEST(VMDetailsTest, RowsAndDiskOverflow)
    {
        auto config = testing::makeConfig(GuestOS::linux, "Alpha");
        config.spec.arch = CPUArch::arm64;
        config.spec.diskGB = 64;
        config.osVersion = "Debian 12";
        HostInfo host;
        host.cpuCount = 8;
        host.memoryMB = 16384;
        host.arch = CPUArch::x86_64;
        // Without a disk usage or a saved state there are seven rows. The indexes below depend on
        // their order.
        auto rows = VMDetails::rows(config, host, std::nullopt, std::nullopt);
        ASSERT_EQ(rows.size(), 7u);
        EXPECT_EQ(rows[0].value, "Linux Debian 12");
        EXPECT_EQ(rows[1].value, "Arm (arm64), emulated");
        // Switched to the host's architecture for one call, which removes the "emulated" note, and
        // then put back. The rows variable still holds the first result.
        config.spec.arch = CPUArch::x86_64;
        EXPECT_EQ(VMDetails::rows(config, host, std::nullopt, std::nullopt)[1].value, "x86-64 (amd64)");
        config.spec.arch = CPUArch::arm64;
        EXPECT_EQ(rows[4].value, "64 GB");
        EXPECT_TRUE(rows[6].monospaced);
        // The disk's own files, as the storage page counts them: the rest of the package is not the disk.
        BundleUsage usage;
        usage.diskAllocated = 3'200'000'000;
        usage.diskConfigured = 64'000'000'000;
        usage.other = 594'000;
        EXPECT_EQ(VMDetails::diskValue(64, usage), "3.2 GB used of 64 GB");
        // Nothing allocated is a valid answer and reads "0 KB". The total comes from the size
        // passed in, as the next line shows: its usage has a configured size of 0 and still reads
        // "of 4 GB".
        EXPECT_EQ(VMDetails::diskValue(4, BundleUsage { 0, 4'000'000'000, 0, 0, 594'000 }), "0 KB used of 4 GB");
        EXPECT_EQ(VMDetails::diskValue(4, BundleUsage { 2'000'000, 0, 0, 0, 0 }), "2 MB used of 4 GB");
        // A hand-edited size past what 64 bits hold in bytes.
        EXPECT_EQ(VMDetails::diskValue(9'223'372'037, std::nullopt), "\u2014");
        // The largest whole size that fits. Times 1,000,000,000 it gives
        // 9,223,372,036,000,000,000, just under the signed 64-bit limit of
        // 9,223,372,036,854,775,807; one more GB passes it and shows a dash.
        EXPECT_EQ(VMDetails::diskValue(9'223'372'036, std::nullopt), VMFormat::bytes(9'223'372'036'000'000'000));
        // 64 cores on a host with 8 is reported as an error, not a warning. The saved state's size
        // adds a row at the end.
        config.spec.cpuCount = 64;
        rows = VMDetails::rows(config, host, std::nullopt, 1'500'000'000);
        EXPECT_FALSE(rows[2].issues.empty());
        EXPECT_FALSE(rows[2].issues[0].warning);
        EXPECT_EQ(rows.back().label, "Saved State");
    }

    TEST(VMDetailsTest, StorageWarningPrecedence)
    {
        auto none = VMDetails::storageWarning({ std::nullopt, std::nullopt, 15'000'000'000 });
        EXPECT_FALSE(none);
        // One byte under 15 GB is already low, and the text cuts to 14 rather than rounding to 15.
        // The false flag is set here too, so low space wins over the warning that flag gives at
        // exactly 15 GB.
        auto low = VMDetails::storageWarning({ std::nullopt, false, 14'999'999'999 });
        ASSERT_TRUE(low);
        EXPECT_EQ(low->title, "Only 14 GB free on the disk that holds your VMs.");
        EXPECT_EQ(low->tone, VMStatus::Tone::paused);
        auto copies = VMDetails::storageWarning({ std::nullopt, false, 15'000'000'000 });
        ASSERT_TRUE(copies);
        EXPECT_EQ(copies->tone, VMStatus::Tone::none);
    }

    TEST(FlowLayoutTest, WrapsAndOverflows)
    {
        using FlowLayout::Point;
        using FlowLayout::Size;
        std::vector<Size> chips { { 40, 20 }, { 50, 24 }, { 30, 20 }, { 200, 20 }, { 10, 10 } };
        // With a width of 100 and gaps of 6, the second chip ends at 46 + 50 = 96 and fits. The
        // third would start at 102, so it wraps below the tallest chip of its row, at 24 + 6 = 30.
        // The 200-wide chip gets a row of its own at 30 + 20 + 6 = 56, and the last follows at 82.
        EXPECT_EQ(FlowLayout::place(chips, 0, 0, 100, 6),
            (std::vector<Point> { { 0, 0 }, { 46, 0 }, { 0, 30 }, { 0, 56 }, { 0, 82 } }));
        // The height is the last row's top plus its chip, 82 + 10 = 92. Without a width limit
        // everything is on one row: 330 of chips and four gaps of 6 make 354.
        EXPECT_EQ(FlowLayout::sizeThatFits(chips, 100, 6), (Size { 100, 92 }));
        EXPECT_EQ(FlowLayout::sizeThatFits(chips, std::nullopt, 6), (Size { 354, 24 }));
        EXPECT_EQ(FlowLayout::sizeThatFits({}, 80, 6), (Size { 80, 0 }));
        // A lone oversize child stays on the first row.
        EXPECT_EQ(FlowLayout::place({ { 300, 20 } }, 4, 2, 100, 6), (std::vector<Point> { { 4, 2 } }));
    }

    TEST(TagSuggestionsTest, LacksTheVMsTagsAndMatchesWithoutAccents)
    {
        std::vector<TagSummary> library;
        for (auto name : { "Alpha", "Build", "Éclair", "eleven", "Lab", "Mobile", "Net", "Ops", "Qa", "Rust", "Zed" })
            library.push_back({ name, std::nullopt, 1 });
        // A blank query suggests the whole library minus the VM's own tags, compared without case.
        // That leaves 10 of the 11 names, cut to 8, with "Mobile" directly after "eleven" where
        // "Lab" would have been.
        auto all = TagSuggestions::suggestions(library, { "lab" }, " \t");
        ASSERT_EQ(all.size(), 8u);
        EXPECT_EQ(all[3].name, "eleven");
        EXPECT_EQ(all[4].name, "Mobile");
        // Case and accents are folded on both sides, so "ÉL" becomes "el" and finds "eleven".
        // "Éclair" folds to "eclair", which doesn't contain it.
        auto accented = TagSuggestions::suggestions(library, {}, "ÉL");
        ASSERT_EQ(accented.size(), 1u);
        EXPECT_EQ(accented[0].name, "eleven");
        EXPECT_EQ(TagSuggestions::suggestions(library, {}, "ecl").at(0).name, "Éclair");
    }

}
}
