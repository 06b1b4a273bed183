#include "QuillmoorKit/NewVM/NewVMModel.h"
#include "QuillmoorKit/NewVM/WelcomeController.h"
#include "QuillmoorKit/Rules/VMSpecLimits.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

const HostInfo intelModelHost { 8, 16384, CPUArch::x86_64, OSVersion {} };
const HostInfo armHost { 8, 16384, CPUArch::arm64, OSVersion {} };

LinuxCatalog catalog()
{
    return LinuxCatalog::decode(R"({"schemaVersion":1,"distributions":[
      {"id":"deb","name":"Debian","edition":"Netinst","flavor":"server","summary":"s","tint":"#A80030","monogram":"D",
       "recommended":{"cpuCount":2,"memoryMB":3072,"diskGB":24},
       "releases":[
        {"version":"13.1","shortVersion":"13","arch":"arm64","isoURL":"https://example.org/deb-13-arm64.iso","checksumURL":"https://example.org/SHA256SUMS","checksumAlgorithm":"sha256"},
        {"version":"13.1","shortVersion":"13","arch":"x86_64","isoURL":"https://example.org/deb-13-amd64.iso","checksumURL":"https://example.org/SHA256SUMS","checksumAlgorithm":"sha256"},
        {"version":"12.9","shortVersion":"12","arch":"x86_64","isoURL":"https://example.org/deb-12-amd64.iso","checksumURL":"https://example.org/SHA256SUMS","checksumAlgorithm":"sha256"}]},
      {"id":"empty","name":"Empty","edition":"","flavor":"desktop","summary":"s","tint":"#000000","monogram":"E",
       "recommended":{"cpuCount":2,"memoryMB":2048,"diskGB":20},"releases":[]}]})");
}

CloudImageCatalog cloudImages()
{
    return CloudImageCatalog::decode(R"({"schemaVersion":1,"images":[
      {"id":"cloud-a","distributionID":"deb","name":"Debian","version":"13.1","shortVersion":"13","summary":"s",
       "imageURL":"https://example.org/a-amd64.qcow2","checksumURL":"https://example.org/SHA512SUMS","sizeBytes":400000000,
       "recommended":{"cpuCount":2,"memoryMB":2048,"diskGB":20},"adminGroup":"sudo","guestPackages":[],
       "desktopPackages":["task-xfce-desktop"],"desktopMemoryMB":4096,"writesNetworkConfig":false,"arch":"x86_64"},
      {"id":"cloud-b","distributionID":"fed","name":"Fedora","version":"42","shortVersion":"42","summary":"s",
       "imageURL":"https://example.org/b-x86_64.qcow2","checksumURL":"https://example.org/CHECKSUM",
       "recommended":{"cpuCount":2,"memoryMB":2048,"diskGB":20},"adminGroup":"wheel","guestPackages":[],
       "desktopPackages":[],"desktopMemoryMB":4096,"writesNetworkConfig":true,"arch":"x86_64"}],
     "recipes":[{"id":"dev","imageID":"cloud-a","name":"Dev Box","summary":"s","symbol":"hammer",
       "packages":["build-essential"],"desktop":false,"userGroups":["docker"],
       "recommended":{"cpuCount":4,"memoryMB":4096,"diskGB":40}}]})");
}

NewVMModel::Environment environment(WindowsGuestAvailability windows = WindowsGuestAvailability::needsEngine)
{
    NewVMModel::Environment env;
    env.catalog = catalog();
    env.cloudImages = cloudImages();
    env.windowsAvailability = [windows] { return windows; };
    env.screen = [] { return std::optional<ScreenFrame>(); };
    env.account = [] {
        QuickLinuxSetup setup;
        setup.username = "ana";
        setup.sshKeys = { "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBxx ana@desk" };
        return setup;
    };
    env.timeZone = [] { return std::optional<std::string>("Europe/Berlin"); };
    env.agentPayload = [] { return std::optional<LinuxAgentPayload>(); };
    env.builtInRestoreImages = [] { return std::vector<RestoreImage>(); };
    env.isCached = [](const std::string&) { return false; };
    return env;
}

NewVMModel model(NewVMRequest request = {}, HostInfo host = intelModelHost,
    LibraryVolumeInfo volume = { "Data", {}, 500'000'000'000 }, NewVMModel::Environment env = environment())
{
    return NewVMModel(request, host, volume, std::move(env));
}

}

TEST(NewVMDraft, SelectingAGuestStartsAfreshOnlyForAnotherGuest)
{
    NewVMDraft draft(intelModelHost, 100);
    EXPECT_EQ(draft.step, NewVMDraft::Step::guest);
    EXPECT_FALSE(draft.isStepComplete());
    EXPECT_EQ(draft.sound, (SoundSettings { true, false }));
    EXPECT_EQ(draft.otherSymbol, "cpu");
    draft.applySource(InstallSource {}, "Ignored", std::nullopt, "1");
    EXPECT_FALSE(draft.source) << "no guest yet";

    draft.selectGuest(GuestOS::linux);
    EXPECT_EQ(draft.step, NewVMDraft::Step::source);
    InstallSource source;
    source.title = "x.iso";
    draft.applySource(source, "Linux", VMSpec::defaults(GuestOS::linux, CPUArch::x86_64), "12");
    draft.spec.name = "Mine";
    draft.nameEdited = true;
    draft.step = NewVMDraft::Step::configure;
    draft.selectGuest(GuestOS::linux);
    EXPECT_EQ(draft.source, source) << "the same guest keeps the source";
    EXPECT_TRUE(draft.nameEdited);
    draft.applySource(source, "Suggested", std::nullopt, std::nullopt);
    EXPECT_EQ(draft.spec.name, "Mine") << "an edited name stays";

    draft.selectGuest(GuestOS::other);
    EXPECT_FALSE(draft.source);
    EXPECT_FALSE(draft.osVersion);
    EXPECT_FALSE(draft.nameEdited);
    EXPECT_EQ(draft.spec.guest, GuestOS::other);
    EXPECT_EQ(draft.spec.memoryMB, 2048);
}

TEST(NewVMDraft, ConfigureIsCompleteOnlyWithANameAndNoBlockingIssue)
{
    struct Case {
        const char* name;
        std::function<void(NewVMDraft&)> change;
        bool complete;
    };
    std::vector<Case> cases {
        { "as made", [](NewVMDraft&) {}, true },
        { "blank name", [](NewVMDraft& d) { d.spec.name = " \n"; }, false },
        { "no source", [](NewVMDraft& d) { d.source.reset(); }, false },
        { "too many cores", [](NewVMDraft& d) { d.spec.cpuCount = 9; }, false },
        { "no cores", [](NewVMDraft& d) { d.spec.cpuCount = 0; }, false },
        { "too much memory", [](NewVMDraft& d) { d.spec.memoryMB = 16384; }, false },
        { "small disk", [](NewVMDraft& d) { d.spec.diskGB = 8; }, false },
        { "low free space warns only", [](NewVMDraft& d) { d.freeDiskGB = 20; }, true },
    };
    for (const auto& c : cases) {
        NewVMDraft draft(intelModelHost, 100, GuestOS::linux);
        draft.applySource(InstallSource {}, "Linux", std::nullopt, std::nullopt);
        draft.step = NewVMDraft::Step::configure;
        c.change(draft);
        EXPECT_EQ(draft.isStepComplete(), c.complete) << c.name;
    }
    NewVMDraft low(intelModelHost, 20, GuestOS::linux);
    EXPECT_EQ(low.issues().back(), VMSpec::Issue::lowFreeSpace(20, 26));
}

TEST(NewVMDraft, BoundsAndConfiguration)
{
    NewVMDraft draft(intelModelHost, 5000, GuestOS::other);
    EXPECT_EQ(draft.memoryBounds(), (std::pair<int64_t, int64_t> { 512, 14336 }));
    EXPECT_EQ(draft.diskBounds(), (std::pair<int64_t, int64_t> { 4, 2000 }));
    draft.spec.diskGB = 3000;
    EXPECT_EQ(draft.diskBounds().second, 3000);
    draft.spec.diskGB = 70000;
    EXPECT_EQ(draft.diskBounds().second, 65536);
    NewVMDraft tiny({ 2, 1024, CPUArch::x86_64, {} }, std::nullopt, GuestOS::linux);
    EXPECT_EQ(tiny.memoryBounds(), (std::pair<int64_t, int64_t> { 1024, 1024 }));

    EXPECT_FALSE(draft.makeConfig(Date {})) << "no source";
    InstallSource source;
    source.title = "FreeBSD.iso";
    source.distributionID = "fbsd";
    draft.applySource(source, "FreeBSD", std::nullopt, std::nullopt);
    draft.otherSymbol = "server.rack";
    auto config = draft.makeConfig(Date {});
    ASSERT_TRUE(config);
    EXPECT_EQ(config->appearance.icon, VMIcon::symbol("server.rack"));
    EXPECT_EQ(config->pendingInstall->source, *draft.source);
    EXPECT_EQ(config->distributionID, "fbsd");
    EXPECT_EQ(config->network.macAddress, draft.macAddress);

    NewVMDraft linux(intelModelHost, 5000, GuestOS::linux);
    linux.applySource(source, "L", std::nullopt, std::nullopt);
    EXPECT_FALSE(linux.makeConfig(Date {})->appearance.icon) << "only Other guests get the icon";
}

TEST(OtherGuest, NamesAndArchitectures)
{
    struct Case {
        const char* file;
        std::optional<std::string> name;
        bool foreignOnArm, foreignOnIntel;
    };
    std::vector<Case> cases {
        { "FreeBSD-14.1-RELEASE-arm64-aarch64-disc1.iso", "FreeBSD 14.1", false, true },
        { "install76.img", "OpenBSD 7.6", false, false },
        { "miniroot75.img", "OpenBSD 7.5", false, false },
        { "install7.img", std::nullopt, false, false },
        { "cd76.iso", "OpenBSD 7.6", false, false },
        { "NetBSD-10..0-amd64.iso", "NetBSD 10", true, false },
        { "haiku-r1beta5-x86_64-anyboot.iso", "Haiku 1", true, false },
        { "omnios-r151050.iso", "OmniOS 151050", false, false },
        { "alpine-virt-3.20-riscv64.iso", std::nullopt, true, true },
        { "debian-12.5.0-amd64-netinst.iso", std::nullopt, true, false },
        { "dragonfly-6.4..img", "DragonFly BSD 6.4", false, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OtherGuest::suggestedName(c.file), c.name) << c.file;
        if (c.name) {
            EXPECT_EQ(OtherGuest::vmName(c.file), *c.name) << c.file;
        }
        EXPECT_EQ(OtherGuest::looksForeign(c.file, CPUArch::arm64), c.foreignOnArm) << c.file;
        EXPECT_EQ(OtherGuest::looksForeign(c.file, CPUArch::x86_64), c.foreignOnIntel) << c.file;
    }
}

TEST(OtherGuest, LinksNeedHTTPSAHostAndAFileName)
{
    struct Case {
        const char* text;
        bool iso, other;
    };
    std::vector<Case> cases {
        { "  https://example.org/a.iso\n", true, true },
        { "HTTPS://example.org/a.iso", false, false },
        { "http://example.org/a.iso", false, false },
        { "https:///a.iso", false, false },
        { "https://user@:8080/a.iso", false, false },
        { "https://example.org", true, false },
        { "https://example.org/", true, false },
        { "https://[::1]:8443/a.img", true, true },
        { "https://exa mple.org/a.iso", false, false },
        { "", false, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(acceptedHTTPSLink(c.text, false).has_value(), c.iso) << c.text;
        EXPECT_EQ(acceptedHTTPSLink(c.text, true).has_value(), c.other) << c.text;
    }
}

TEST(NewVMModel, CreationHighlightsByHostAndReadsTheVolume)
{
    EXPECT_EQ(model({}, armHost).highlightedGuest(), GuestOS::macOS);
    auto intel = model();
    EXPECT_EQ(intel.highlightedGuest(), GuestOS::linux);
    EXPECT_EQ(intel.draft().step, NewVMDraft::Step::guest);
    EXPECT_FALSE(intel.draft().guest);
    EXPECT_EQ(intel.volumeName(), "Data");
    struct Case {
        std::optional<int64_t> bytes;
        std::optional<int64_t> gb;
    };
    for (auto c : { Case { 999'999'999, 0 }, Case { 2'500'000'000, 2 }, Case { std::nullopt, std::nullopt } })
        EXPECT_EQ(model({}, intelModelHost, { {}, {}, c.bytes }).draft().freeDiskGB, c.gb);
}

// The room the configure step shows is read as it shows, not kept from when the assistant opened:
// room freed or filled meanwhile is what it says.
TEST(NewVMModel, TheRoomShownIsReadAsItShows)
{
    LibraryVolumeInfo now { "Data", {}, 0 };
    auto env = environment();
    env.volume = [&] { return now; };
    auto m = model({}, intelModelHost, { "Data", {}, 0 }, env);
    m.chooseGuest(GuestOS::linux);
    EXPECT_TRUE(VMSpecLimits::freeSpaceIssue(m.draft().spec, m.draft().freeDiskGB)) << "0 GB free at the opening";
    int changes = 0;
    auto watching = m.subscribe([&] { ++changes; });
    now.availableBytes = 300'000'000'000;
    now.name = "Roomy";
    m.measureVolume();
    EXPECT_EQ(m.draft().freeDiskGB, 300);
    EXPECT_EQ(m.volumeName(), "Roomy");
    EXPECT_FALSE(VMSpecLimits::freeSpaceIssue(m.draft().spec, m.draft().freeDiskGB));
    EXPECT_EQ(changes, 1);
    m.measureVolume();
    EXPECT_EQ(changes, 1) << "the same room is no change";
}

TEST(NewVMModel, GuestsThisHostCanTake)
{
    auto m = model();
    EXPECT_FALSE(m.canChoose(GuestOS::macOS));
    EXPECT_TRUE(m.canChoose(GuestOS::linux));
    EXPECT_TRUE(m.canChoose(GuestOS::other));
    EXPECT_TRUE(m.canChoose(GuestOS::windows));
    m.chooseGuest(GuestOS::macOS);
    EXPECT_FALSE(m.draft().guest) << "macOS is ignored on an Intel host";

    auto windows = model({ UUID::random(), GuestOS::windows, false });
    EXPECT_EQ(windows.highlightedGuest(), GuestOS::windows);
    EXPECT_TRUE(windows.showsWindowsSetup());
    EXPECT_FALSE(windows.draft().guest) << "the draft is untouched";

    auto none = model({ UUID::random(), GuestOS::windows, false }, intelModelHost, {},
        environment(WindowsGuestAvailability::unavailable));
    EXPECT_FALSE(none.showsWindowsSetup());
    EXPECT_FALSE(none.canChoose(GuestOS::windows));
}

TEST(NewVMModel, TakingLinuxAppliesTheFirstReleaseForThisHost)
{
    auto m = model();
    int notices = 0;
    auto watching = m.subscribe([&] { ++notices; });
    m.chooseGuest(GuestOS::linux);
    EXPECT_GT(notices, 0);
    ASSERT_TRUE(m.linuxChoice());
    EXPECT_EQ(*m.linuxChoice(), NewVMModel::LinuxChoice::catalogRelease("deb", "13.1"));
    ASSERT_TRUE(m.draft().source);
    EXPECT_EQ(m.draft().source->remoteURL, "https://example.org/deb-13-amd64.iso");
    EXPECT_EQ(m.draft().spec.name, "Debian 13");
    EXPECT_EQ(m.draft().spec.memoryMB, 3072);
    EXPECT_EQ(m.draft().osVersion, "13.1");
    EXPECT_TRUE(m.usesRecommendedSpec());

    // Setting what is already there tells nobody.
    notices = 0;
    m.setLinuxChoice(m.linuxChoice());
    m.setHighlightedGuest(GuestOS::linux);
    EXPECT_EQ(notices, 0);
}

TEST(NewVMModel, LinuxChoicesBecomeSources)
{
    using LC = NewVMModel::LinuxChoice;
    struct Case {
        const char* name;
        std::optional<LC> choice;
        std::optional<InstallSource::Kind> kind;
        std::string title;
        std::string vmName;
        int64_t memoryMB;
        std::optional<std::string> osVersion;
    };
    std::vector<Case> cases {
        { "older release", LC::catalogRelease("deb", "12.9"), InstallSource::Kind::linuxISO, "Debian Netinst 12.9",
            "Debian 12", 3072, "12.9" },
        { "unknown release falls back", LC::catalogRelease("deb", "9"), InstallSource::Kind::linuxISO,
            "Debian Netinst 13.1", "Debian 13", 3072, "13.1" },
        { "unknown distribution", LC::catalogRelease("nope", "1"), std::nullopt, "", "Linux", 4096, std::nullopt },
        { "no releases", LC::catalogRelease("empty", "1"), std::nullopt, "", "Linux", 4096, std::nullopt },
        { "cloud", LC::cloud("cloud-a"), InstallSource::Kind::linuxCloudImage, "Debian 13.1", "Debian 13", 2048,
            "13.1" },
        { "unknown cloud", LC::cloud("zzz"), std::nullopt, "", "Linux", 4096, std::nullopt },
        { "file without a file", LC::of(LC::Kind::isoFile), std::nullopt, "", "Linux", 4096, std::nullopt },
        { "none", std::nullopt, std::nullopt, "", "Linux", 4096, std::nullopt },
    };
    for (const auto& c : cases) {
        auto m = model();
        m.setLinuxChoice(LC::catalogRelease("nope", ""));
        m.chooseGuest(GuestOS::linux);
        m.modifyDraft([](NewVMDraft& d) { d.step = NewVMDraft::Step::configure; });
        m.setLinuxChoice(c.choice);
        m.applyLinuxChoice();
        EXPECT_EQ(m.draft().source ? std::optional(m.draft().source->kind) : std::nullopt, c.kind) << c.name;
        if (m.draft().source) {
            EXPECT_EQ(m.draft().source->title, c.title) << c.name;
            EXPECT_EQ(m.draft().step, NewVMDraft::Step::configure) << c.name;
        } else {
            EXPECT_EQ(m.draft().step, NewVMDraft::Step::source) << c.name;
        }
        EXPECT_EQ(m.draft().spec.name, c.vmName) << c.name;
        EXPECT_EQ(m.draft().spec.memoryMB, c.memoryMB) << c.name;
        EXPECT_EQ(m.draft().osVersion, c.osVersion) << c.name;
    }

    auto m = model();
    m.chooseGuest(GuestOS::linux);
    EXPECT_FALSE(m.useISOAddress("http://example.org/x.iso"));
    EXPECT_EQ(m.linuxChoice()->kind, LC::Kind::catalog) << "a refused address changes nothing";
    EXPECT_TRUE(m.useISOAddress(" https://example.org/path/my.iso "));
    EXPECT_EQ(m.draft().source->title, "my.iso");
    EXPECT_EQ(m.draft().source->remoteURL, "https://example.org/path/my.iso");
    EXPECT_EQ(m.draft().spec.name, "Linux");
    m.setISOFile("/isos/arch.iso");
    m.setLinuxChoice(LC::of(LC::Kind::isoFile));
    m.applyLinuxChoice();
    EXPECT_EQ(m.draft().source->localPath, "/isos/arch.iso");
    EXPECT_EQ(m.draft().source->title, "arch.iso");
}

TEST(NewVMModel, RecommendedHardwareAndChoicesSurviveGuestSwitches)
{
    auto m = model();
    m.chooseGuest(GuestOS::linux);
    m.setLinuxChoice(NewVMModel::LinuxChoice::catalogRelease("deb", "12.9"));
    m.applyLinuxChoice();
    m.modifyDraft([](NewVMDraft& d) { d.spec.cpuCount = 5; });
    EXPECT_FALSE(m.usesRecommendedSpec());
    m.useRecommendedSpec();
    EXPECT_TRUE(m.usesRecommendedSpec());
    m.setName("Mine");

    m.chooseGuest(GuestOS::other);
    EXPECT_FALSE(m.draft().source);
    EXPECT_EQ(m.draft().spec.name, "Other");
    m.useOtherFile("/isos/install76.img");
    EXPECT_EQ(m.draft().spec.name, "OpenBSD 7.6");
    EXPECT_EQ(m.recommendedSpec(), m.draft().spec);
    EXPECT_FALSE(m.useOtherLink("https://example.org/"));
    EXPECT_TRUE(m.useOtherLink("https://example.org/FreeBSD-14.1-arm64.iso"));
    EXPECT_EQ(m.draft().spec.name, "FreeBSD 14.1");
    EXPECT_EQ(m.otherSource().file, "/isos/install76.img") << "both installers are kept";
    // A system the assistant doesn't know is named after its disc, never after the category.
    for (auto [file, name] : std::initializer_list<std::pair<const char*, const char*>> {
             { "/isos/ReactOS-0.4.15-release.iso", "ReactOS-0.4.15-release" },
             { "/isos/my_rescue_disc.IMG", "my rescue disc" },
             { "/isos/plan9.2024", "plan9.2024" },
             { "/isos/.iso", ".iso" },
         }) {
        m.useOtherFile(file);
        EXPECT_EQ(m.draft().spec.name, name) << file;
    }
    EXPECT_EQ(OtherGuest::vmName(" _ .iso"), "Other");

    m.chooseGuest(GuestOS::linux);
    EXPECT_EQ(m.draft().osVersion, "12.9") << "the Linux choice made before applies again";
    auto mac = m.draft().macAddress;
    m.newMACAddress();
    EXPECT_NE(m.draft().macAddress, mac);
}

// A suggested name that is already on the shelf (in any case) gets the library's number; a name
// the person typed is theirs.
TEST(NewVMModel, SuggestedNamesAreNotOnTheShelfYet)
{
    auto env = environment();
    env.shelfNames = [] { return std::set<std::string> { "Debian 13", "debian 13 2", "Other" }; };
    auto m = model({}, intelModelHost, { "Data", {}, 500'000'000'000 }, env);
    m.chooseGuest(GuestOS::linux);
    EXPECT_EQ(m.draft().spec.name, "Debian 13 3");
    m.setLinuxChoice(NewVMModel::LinuxChoice::catalogRelease("deb", "12.9"));
    m.applyLinuxChoice();
    EXPECT_EQ(m.draft().spec.name, "Debian 12");
    m.chooseGuest(GuestOS::other);
    m.useOtherFile("/isos/install76.img");
    EXPECT_EQ(m.draft().spec.name, "OpenBSD 7.6");
    m.setName("Debian 13");
    m.useOtherLink("https://example.org/FreeBSD-14.1-arm64.iso");
    EXPECT_EQ(m.draft().spec.name, "Debian 13");
}

TEST(NewVMModel, QuickLinuxRequestOpensOnTheFirstCloudImage)
{
    auto m = model({ UUID::random(), GuestOS::linux, true });
    ASSERT_TRUE(m.isQuickLinux());
    EXPECT_EQ(m.linuxChoice()->id, "cloud-a");
    EXPECT_EQ(m.draft().step, NewVMDraft::Step::source);
    EXPECT_EQ(m.draft().source->kind, InstallSource::Kind::linuxCloudImage);
    EXPECT_EQ(m.recommendedSpec().memoryMB, 2048);

    m.setAddDesktop(true);
    EXPECT_EQ(m.draft().spec.memoryMB, 4096) << "the desktop asks for more memory";
    m.chooseCloudImage("cloud-a", "dev");
    EXPECT_EQ(m.draft().spec.cpuCount, 4);
    EXPECT_EQ(m.draft().spec.diskGB, 40);

    auto env = environment();
    env.cloudImages = {};
    auto empty = model({ UUID::random(), GuestOS::linux, true }, intelModelHost, {}, env);
    EXPECT_FALSE(empty.isQuickLinux());
    EXPECT_EQ(empty.linuxChoice()->kind, NewVMModel::LinuxChoice::Kind::catalog);
}

TEST(NewVMModel, QuickLinuxAccountGatesTheConfigureStep)
{
    auto m = model({ UUID::random(), GuestOS::linux, true });
    m.modifyDraft([](NewVMDraft& d) { d.step = NewVMDraft::Step::configure; });
    EXPECT_TRUE(m.quickLinuxReady()) << "the key logs in";
    m.modifyQuickLinux([](QuickLinuxSetup& s) { s.useSSHKeys = false; });
    EXPECT_FALSE(m.quickLinuxReady());
    EXPECT_EQ(m.quickLinux().problems(), std::vector<std::string> { "Add a password so you can log in." });
    m.modifyQuickLinux([](QuickLinuxSetup& s) { s.setPassword("secret"); });
    EXPECT_TRUE(m.quickLinuxReady());
    m.modifyQuickLinux([](QuickLinuxSetup& s) { s.username = "root"; });
    EXPECT_FALSE(m.quickLinuxReady());
    m.modifyDraft([](NewVMDraft& d) { d.step = NewVMDraft::Step::source; });
    EXPECT_TRUE(m.quickLinuxReady()) << "only the configure step is held";
}

TEST(QuickLinuxKeys, LabelsShowTypeAndComment)
{
    EXPECT_EQ(QuickLinuxKeys::label("ssh-ed25519 AAAAC3Nz ana@desk"), "ED25519 \u00B7 ana@desk");
    EXPECT_EQ(QuickLinuxKeys::label("ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAA"),
        "ECDSA-SHA2-NISTP256 \u00B7 lzdHAyNTYAAA");
    EXPECT_EQ(QuickLinuxKeys::label("sk-ssh-ed25519@openssh.com AAAA key on a token"), "ED25519 \u00B7 key on a token");
    EXPECT_EQ(QuickLinuxKeys::summary({}), "No public keys found in ~/.ssh.");
    EXPECT_EQ(QuickLinuxKeys::summary({ "a", "b" }), "These 2 keys will be able to log in over SSH:");
}

TEST(WelcomeController, ShowsOnceUntilDismissed)
{
    MemoryPreferences preferences;
    WelcomeController first(preferences);
    first.presentIfFirstRun();
    EXPECT_TRUE(first.isPresented.get());
    first.dismiss();
    EXPECT_FALSE(first.isPresented.get());
    WelcomeController again(preferences);
    again.presentIfFirstRun();
    EXPECT_FALSE(again.isPresented.get()) << "dismissed once is enough";
    again.isPresented.set(true);
    EXPECT_TRUE(again.isPresented.get()) << "asked for, it still shows";
}
