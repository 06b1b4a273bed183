// Creating VMs from the assistant's model through the library model, with real bundles, and the
// quick Linux flow end to end: a qcow2 "cloud image" served by nginx on loopback, checked against
// its list, converted into the disk, beside a seed disc read back with isoinfo.
#include "Platform/Crypto/SHA256Hasher.h"
#include "Platform/Testing/PeerProgram.h"
#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "QuillmoorKit/Downloads/DownloadsTestServer.h"
#include "QuillmoorKit/NewVM/NewVMModel.h"
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"
#include "QuillmoorKit/Provisioning/LinuxToolsDisc.h"

using namespace qm;
using namespace qm::testing;
namespace fs = std::filesystem;

namespace {

// Given to both the library model and the assistant, so the two judge a VM against the same host.
const HostInfo intelHost { 8, 16384, CPUArch::x86_64, OSVersion {} };
// The tests search a finished VM for this text, so it is a phrase that other content is unlikely
// to hold by chance.
constexpr const char* password = "correct horse battery";

// Splices the two addresses into the JSON unescaped, so they must not contain quotes or
// backslashes. The recipe's one package, build-essential, appears nowhere else in the catalog,
// which lets a test tell from the seed that the recipe was applied.
CloudImageCatalog catalogServing(const std::string& image, const std::string& list)
{
    return CloudImageCatalog::decode(R"({"schemaVersion":1,"images":[
      {"id":"deb-cloud","distributionID":"debian","name":"Debian","version":"13.1","shortVersion":"13","summary":"s",
       "imageURL":")"
        + image + R"(","checksumURL":")" + list + R"(",
       "recommended":{"cpuCount":2,"memoryMB":2048,"diskGB":3},"adminGroup":"sudo","guestPackages":["qemu-guest-agent"],
       "desktopPackages":[],"desktopMemoryMB":4096,"writesNetworkConfig":true,"arch":"x86_64"}],
     "recipes":[{"id":"dev","imageID":"deb-cloud","name":"Dev Box","summary":"s","symbol":"hammer",
       "packages":["build-essential"],"desktop":false,"userGroups":["docker"],
       "recommended":{"cpuCount":2,"memoryMB":2048,"diskGB":3}}]})");
}

// Gives the assistant fixed answers for the account, screen, time zone and Windows support, so
// that results don't depend on the machine running the tests. The agent payload is the exception:
// it is the app's own and may be absent, which the end-to-end test allows for.
NewVMModel::Environment environment(CloudImageCatalog images)
{
    NewVMModel::Environment env;
    env.catalog = {};
    env.cloudImages = std::move(images);
    env.windowsAvailability = [] { return WindowsGuestAvailability::unavailable; };
    env.screen = [] { return std::optional<ScreenFrame>(); };
    env.account = [] {
        QuickLinuxSetup setup;
        setup.username = "ana";
        setup.sshKeys = { "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHk ana@desk" };
        return setup;
    };
    env.timeZone = [] { return std::optional<std::string>("Europe/Berlin"); };
    env.agentPayload = [] { return appLinuxAgentPayload(); };
    return env;
}

// Puts an assistant beside the fixture's library model and reads back what the two leave on disk.
struct NewVMCreation : AppModelFixture {
    // The default addresses lead to a loopback port where no server is expected, so a test that
    // gets as far as the download sees it fail without leaving the machine. A test that needs the
    // download passes a catalog of its own.
    std::unique_ptr<NewVMModel> assistant(
        CloudImageCatalog images = catalogServing("http://127.0.0.1:9/cloud.qcow2", "http://127.0.0.1:9/SHA256SUMS"))
    {
        auto made = std::make_unique<NewVMModel>(NewVMRequest { UUID::random(), GuestOS::linux, true }, intelHost,
            LibraryVolumeInfo { "Data", {}, 500'000'000'000 }, environment(std::move(images)));
        made->modifyDraft([](NewVMDraft& draft) { draft.step = NewVMDraft::Step::configure; });
        return made;
    }
    // Lists whatever lies in the library folder, bundle or not, so the small-disk test finds its
    // filler file here. The iterator throws when the folder is missing, so an empty list also
    // shows that the folder exists.
    std::vector<fs::path> bundles() const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(libraryFolder()))
            found.push_back(entry.path());
        return found;
    }
    // Reads one file through the disc's Joliet names (-J), which keep lower-case names such as
    // user-data as they were written. A failed run and an empty file both give an empty string.
    static std::string isoFile(const fs::path& iso, const std::string& name)
    {
        auto read = PeerProgram::run({ "isoinfo", "-J", "-x", "/" + name, "-i", iso.string() });
        return read && read->status == 0 ? read->output : std::string();
    }
};

}

TEST_F(NewVMCreation, AnIncompleteDraftWritesNothingAndNamesAreMadeUnique)
{
    makeModel(intelHost);
    NewVMDraft draft(intelHost, 100, GuestOS::linux);
    // The draft has no install source yet, so it is refused with null and nothing reaches the
    // folder.
    EXPECT_EQ(model->createVM(draft.makeConfig(time.date)), nullptr);
    EXPECT_TRUE(bundles().empty());

    // With the whole folder gone, the next createVM has to make it before it can write a bundle.
    fs::remove_all(libraryFolder());
    InstallSource source;
    source.title = "my.iso";
    source.localPath = (folder.path() / "my.iso").string();
    draft.applySource(source, "Twin", std::nullopt, std::nullopt);
    auto first = model->createVM(draft.makeConfig(time.date));
    // The same draft again, with the same name: the second VM must get a path of its own and not
    // land on the first.
    auto second = model->createVM(draft.makeConfig(time.date));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->bundle().url(), second->bundle().url());
    EXPECT_EQ(bundles().size(), 2u) << "the missing library folder was made";
    EXPECT_EQ(model->itemList().back(), second);
    // The newest VM stands last in the list and becomes the selection.
    EXPECT_EQ(model->selection(), second->id());
    settle();
}

TEST_F(NewVMCreation, AFailedPreparationLeavesNoBundleAndNoItem)
{
    makeModel(intelHost);
    auto m = assistant();
    // Past the sheet's gate: a name the guest's sudoers and shell must never see.
    m->modifyQuickLinux([](QuickLinuxSetup& setup) { setup.username = "ana; reboot"; });
    // The same assistant is used again after the throw, so a failed create must leave it fit for
    // another try.
    EXPECT_THROW(m->create(*model), SeedSettingsError);
    m->modifyQuickLinux([](QuickLinuxSetup& setup) {
        setup.username = "ana";
        setup.useSSHKeys = false;
    });
    EXPECT_THROW(m->create(*model), SeedSettingsError) << "no password and no key: nobody could log in";
    // Looked at once after both failures: neither may leave a folder, an item or a selection
    // behind.
    EXPECT_TRUE(bundles().empty());
    EXPECT_TRUE(model->itemList().empty());
    EXPECT_FALSE(model->selection());
}

// A library on a disk without room for a new VM keeps nothing of it, and the failure names the
// file that didn't fit, its folder, its size and what the disk has free: with none free, its
// settings; with room for those alone, its cloud-init disc. The library is on a small disk of the
// test's own, a tmpfs in a mount namespace of its own process.
TEST_F(NewVMCreation, ANewVMTheDiskHasNoRoomForNamesTheFileAndTheRoomItNeeds)
{
    // The steps below mount and fill a disk, so they run only once the test is inside mounts of
    // its own.
    if (!OwnMounts::entered())
        return;
    ASSERT_TRUE(libraryOnASmallDisk()) << std::strerror(errno);
    makeModel(intelHost);
    // The filler has to lie in the library folder to use up that disk's room. It therefore shows
    // in bundles(), and a list of just the filler means that nothing of the VM was kept.
    const auto filler = libraryFolder() / "filler";
    ASSERT_TRUE(OwnMounts::fillUp(filler)) << std::strerror(errno);
    auto m = assistant();
    // Catches only VMCreationError, so any other exception fails the test. A create that succeeds
    // gives "(created)", which none of the checks on the text accepts.
    auto failure = [&]() -> std::string {
        try {
            m->create(*model);
        } catch (const VMCreationError& error) {
            return error.what();
        }
        return "(created)";
    };
    // The package is expected under the VM's name in the library folder, and the message has to
    // quote that path in full.
    const std::string name = m->draft().spec.name;
    const std::string package = (libraryFolder() / (name + ".quillmoor")).string();
    auto said = failure();
    // Only the words around the numbers are compared, so the settings file may change in size
    // without breaking the test. The free room is the one fixed number, 0 KB, because the filler
    // took everything.
    EXPECT_TRUE(said.starts_with("\u201C" + name
        + "\u201D couldn't be made: there isn't room for its settings file "
          "\u201CConfig.json\u201D ("))
        << said;
    EXPECT_NE(said.find(" KB) in \u201C" + package
                  + "\u201D, and the disk holding that folder has 0 KB free. Free at "
                    "least "),
        std::string::npos)
        << said;
    EXPECT_TRUE(said.ends_with(" there, then try again.")) << said;
    // The failed try must remove its package, as the next one expects the same name and the same
    // path in its message.
    EXPECT_EQ(bundles(), std::vector<fs::path> { filler });

    // Room for its settings, not for its seed.
    fs::resize_file(filler, fs::file_size(filler) - (64 << 10));
    // The filler has just given back 64 << 10 bytes, which is 64 KB: enough for the settings file
    // but too little for the seed disc, so the failure moves on to the next file.
    said = failure();
    auto disc = CloudInitSeed::discURL(package).filename().string();
    EXPECT_TRUE(said.starts_with("\u201C" + name
        + "\u201D couldn't be made: there isn't room for its cloud-init disc "
          "\u201C"
        + disc + "\u201D ("))
        << said;
    // Some room is free this time, and how much isn't checked.
    EXPECT_NE(said.find(") in \u201C" + package + "\u201D, and the disk holding that folder has "), std::string::npos)
        << said;
    EXPECT_EQ(bundles(), std::vector<fs::path> { filler });
    EXPECT_TRUE(model->itemList().empty());
}

TEST_F(NewVMCreation, ThePasswordBecomesAHashAndIsDropped)
{
    if (!PeerProgram::exists("isoinfo"))
        GTEST_SKIP() << "isoinfo is not installed";
    makeModel(intelHost);
    auto m = assistant();
    m->modifyQuickLinux([](QuickLinuxSetup& setup) { setup.setPassword(password); });
    auto item = m->create(*model);
    ASSERT_TRUE(item);
    // After create the assistant holds only the hash; the typed password is gone from its setup
    // too.
    EXPECT_TRUE(m->quickLinux().password.empty());
    ASSERT_TRUE(m->quickLinux().passwordHash);
    // Searching backwards from position 0 makes this a prefix test. The prefix $6$ marks a SHA-512
    // crypt hash.
    EXPECT_EQ(m->quickLinux().passwordHash->rfind("$6$", 0), 0u);
    // Looks for the plain password in the bundle's files. Each is read whole into memory, so files
    // of 64 << 20 bytes (64 MB) or more, such as a full-size disk, are passed over.
    for (const auto& entry : fs::recursive_directory_iterator(item->bundle().url()))
        if (entry.is_regular_file() && entry.file_size() < (64 << 20)) {
            EXPECT_EQ(FileIO::read(entry.path()).find(password), std::string::npos) << entry.path();
        }
    // The seed must carry the very hash the assistant kept. Hashing the password a second time
    // with a new salt would give another text and fail here.
    auto userData = isoFile(CloudInitSeed::discURL(item->bundle().url()), "user-data");
    EXPECT_NE(userData.find(*m->quickLinux().passwordHash), std::string::npos);
    // Its download goes nowhere and fails; the seed stays.
    auto id = item->id();
    // The wait ends when the install has left the task list. Only after that does the next check
    // show that a failed download doesn't take the seed with it.
    EXPECT_TRUE(runUntil([&] { return !installs->tasks.contains(id); }));
    EXPECT_TRUE(CloudInitSeed::hasDisc(item->bundle().url()));
}

TEST_F(NewVMCreation, QuickLinuxEndToEnd)
{
    NginxServer server;
    if (!server.running())
        GTEST_SKIP() << "nginx is not installed";
    // The image is made with qemu-img and the seed is read with isoinfo, so without either the
    // test is skipped and not failed.
    for (auto tool : { "qemu-img", "isoinfo" })
        if (!PeerProgram::exists(tool))
            GTEST_SKIP() << tool << " is not installed";
    // A small qcow2 image whose first bytes the converted disk must hold.
    std::string data(1 << 20, '\0');
    // Multiplying by the odd 131 runs through all 256 byte values, and i >> 9 adds one more every
    // 512 bytes. Neighbouring 512-byte blocks therefore differ, and swapping two of them would
    // show in the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 131 + (i >> 9));
    auto raw = folder.path() / "cloud.raw";
    FileIO::writeAtomically(raw, data);
    // Grows the file to 64 MB. The pattern keeps the first megabyte and the rest reads as zeros.
    fs::resize_file(raw, 64 << 20);
    auto made = PeerProgram::run(
        { "qemu-img", "convert", "-f", "raw", "-O", "qcow2", raw.string(), server.file("cloud.qcow2").string() });
    ASSERT_TRUE(made && made->status == 0);
    // Writes one line in the usual checksum-list form: hash, two spaces, file name. The hash is
    // that of the qcow2 file as it is served, not of the raw data inside it.
    FileIO::writeAtomically(server.file("SHA256SUMS"),
        SHA256Hasher::hash(std::string_view(FileIO::read(server.file("cloud.qcow2")))) + "  cloud.qcow2\n");

    makeModel(intelHost);
    auto m = assistant(catalogServing(server.url("/files/cloud.qcow2"), server.url("/files/SHA256SUMS")));
    m->chooseCloudImage("deb-cloud", "dev");
    m->modifyQuickLinux([](QuickLinuxSetup& setup) { setup.setPassword(password); });
    // Both gates have to be open before create: the quick setup, which now has a user, a key and a
    // password, and the draft's current step.
    ASSERT_TRUE(m->quickLinuxReady());
    ASSERT_TRUE(m->draft().isStepComplete());
    auto item = m->create(*model);
    ASSERT_TRUE(item);
    auto id = item->id();
    // This wait covers a real download, the check against the list and the conversion, so it is
    // given 60 seconds.
    ASSERT_TRUE(runUntil([&] { return !installs->tasks.contains(id); }, 20ms, std::chrono::seconds(60)));

    auto bundle = item->bundle();
    auto config = bundle.readConfig();
    EXPECT_FALSE(config.pendingInstall) << "the install finished";
    // The name joins the image's name and its short version, "Debian" and "13", and doesn't use
    // the recipe's "Dev Box". The full version 13.1 is kept apart in osVersion.
    EXPECT_EQ(config.spec.name, "Debian 13");
    EXPECT_EQ(config.spec.arch, CPUArch::x86_64);
    EXPECT_EQ(config.distributionID, "debian");
    EXPECT_EQ(config.osVersion, "13.1");
    std::ifstream disk(bundle.disk(), std::ios::binary);
    // Reads just as many bytes as the pattern has. A shorter disk would leave zeros at the end of
    // the buffer and fail the comparison.
    std::string head(data.size(), '\0');
    disk.read(head.data(), std::streamsize(head.size()));
    EXPECT_EQ(head, data);
    // The recipe asks for 3 GB. The bound is the decimal reading, so a disk of 3 * 2^30 =
    // 3221225472 bytes passes too.
    EXPECT_GE(fs::file_size(bundle.disk()), uint64_t(3'000'000'000)) << "grown to the configured size";

    auto iso = CloudInitSeed::discURL(bundle.url());
    auto userData = isoFile(iso, "user-data");
    EXPECT_NE(userData.find("name: \"ana\""), std::string::npos) << userData;
    EXPECT_NE(userData.find("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHk ana@desk"), std::string::npos);
    EXPECT_NE(userData.find("build-essential"), std::string::npos) << "the recipe was applied";
    EXPECT_NE(userData.find("Europe/Berlin"), std::string::npos);
    // Counts for something only because the checks above found their texts: an unreadable disc
    // would give an empty string, which holds no password either.
    EXPECT_EQ(userData.find(password), std::string::npos);
    auto metaData = isoFile(iso, "meta-data");
    EXPECT_NE(metaData.find(CloudInitSeed::instanceID(id)), std::string::npos) << metaData;
    // The address comes from the saved configuration, so the network settings the guest reads name
    // the same card that the VM has.
    EXPECT_NE(isoFile(iso, "network-config").find(config.network.macAddress), std::string::npos);
    // The install script is looked for only when the app has a payload to put on the disc.
    if (appLinuxAgentPayload()) {
        EXPECT_FALSE(isoFile(iso, std::string(LinuxAgentPayload::installScriptName)).empty());
    }
    auto volume = PeerProgram::run({ "isoinfo", "-d", "-i", iso.string() });
    ASSERT_TRUE(volume);
    // cloud-init recognises a seed disc by this volume label; under another one the guest would
    // start without its settings.
    EXPECT_NE(volume->output.find("Volume id: CIDATA"), std::string::npos);
}
