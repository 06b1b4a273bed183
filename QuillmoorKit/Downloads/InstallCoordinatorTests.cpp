/*
 * Exercises the install coordinator piece by piece: fetching an installer, checking it against a
 * checksum list, reporting phases, keeping pause marks and tidying up after a run. Answers come
 * back through a main queue that the test thread pumps itself, so a test starts a call, pumps
 * until the callback has stored its answer, and then checks files, phases and errors. Rather than
 * launch whole installs, the tests fill the coordinator's tasks, remotes, run tokens and phases by
 * hand to reach the state they need. Tests that download use a local nginx and skip without it.
 */
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Crypto/SHA256Hasher.h"
#include "Platform/Testing/MainQueuePump.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TestData.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/Downloads/DownloadsTestServer.h"
#include "QuillmoorKit/Downloads/InstallCoordinator.h"
#include "QuillmoorKit/Downloads/InstallPolicies.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace qm;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs a tool in a folder and gives what it printed.
std::string runTool(std::vector<std::string> arguments, const fs::path& folder)
{
    // Running inside the folder lets callers pass a bare name such as image.iso, so a checksum
    // tool prints that name in its list and not a full path.
    SpawnOptions options;
    options.workingFolder = folder;
    auto ran = PeerProgram::output(std::move(arguments), options);
    // A tool that can't be started and one that ends with a non-zero status both give an empty
    // string, so callers have one thing to test for.
    return ran && ran->status == 0 ? ran->text : std::string();
}

std::string errorText(const std::exception_ptr& error)
{
    // The text inside an exception_ptr is reached by throwing it again. A null pointer gives an
    // empty text, which the case tables use to mean success; something thrown that isn't a
    // std::exception passes through this catch.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    }
    return {};
}

// The order of the members matters: the downloader is built from the cache and the main queue, and
// the coordinator from these plus the hashing queue and the preferences, so what is used stands
// above its user. Destruction runs the other way, and the fixture lets go of the coordinator
// before the queues and the cache.
struct CoordinatorFixture {
    NginxServer server;
    TemporaryFolder folder;
    MainQueue main;
    SerialQueue hashing { "app.tarnwell.quillmoor.test.hashing" };
    ImageCache cache { folder.path() / "Images" };
    ImageDownloader downloader { cache, HTTPTransport::make(), main };
    MemoryPreferences preferences;
    std::shared_ptr<InstallCoordinator> coordinator
        = InstallCoordinator::make({ downloader, cache, HTTPTransport::make(), main, hashing, preferences });
    MainQueuePump pump { main };

    // Runs the main queue until the condition holds; false when it never did.
    bool runUntil(const std::function<bool()>& condition) { return pump.runUntil(condition, 60s); }

    // Makes the callback call look synchronous by pumping the main queue for up to 60 seconds.
    // Silence becomes a "no answer" error, so a test fails with a text instead of hanging.
    DownloadResult installerFile(
        const InstallSource& source, const UUID& id, std::shared_ptr<InstallTask> task = InstallTask::make())
    {
        std::optional<DownloadResult> result;
        coordinator->installerFile(source, id, task, [&](const DownloadResult& answer) { result = answer; });
        if (!runUntil([&] { return result.has_value(); }))
            return { std::nullopt, std::make_exception_ptr(std::runtime_error("no answer")) };
        return *result;
    }

    std::exception_ptr verify(const fs::path& file, const std::string& listURL, const std::string& name,
        const std::string& remote, const UUID& id, std::shared_ptr<InstallTask> task = InstallTask::make())
    {
        // There are two levels of empty here: the outer optional is empty until the callback has
        // run, while a null pointer inside it means the file was verified. A plain exception_ptr
        // couldn't tell success from no answer yet.
        std::optional<std::exception_ptr> result;
        coordinator->verifyDownload(
            file, listURL, name, remote, id, task, [&](std::exception_ptr error) { result = error; });
        if (!runUntil([&] { return result.has_value(); }))
            return std::make_exception_ptr(std::runtime_error("no answer"));
        return *result;
    }

    // No entry for the VM gives nullopt, so a test can tell a VM without a phase from one in some
    // phase.
    std::optional<InstallPhase> phase(const UUID& id)
    {
        auto found = coordinator->phases.get().find(id);
        return found == coordinator->phases.get().end() ? std::nullopt : std::optional(found->second);
    }
};

InstallSource remoteSource(const std::string& url, std::optional<int64_t> size = std::nullopt)
{
    // The local path stays unset, which sends the coordinator to the remote address. The size is
    // what the progress shows as the total until the server has told the real length.
    InstallSource source;
    source.remoteURL = url;
    source.expectedSizeBytes = size;
    return source;
}

}

TEST(FractionThrottle, PassesStepsOfAHundredthAndTheEnd)
{
    // A fraction passes when it is at least 0.01 above the last one that passed, not the last one
    // seen: 0.012 is just 0.003 above 0.009 but 0.012 above 0, so it passes. The first fraction
    // passes whatever it is, and so does 1.0, even twice in a row.
    struct Case {
        std::vector<double> fractions;
        std::vector<bool> passed;
    };
    Case cases[] = {
        { { 0, 0.004, 0.009, 0.012 }, { true, false, false, true } },
        { { 0.5, 1.0, 1.0 }, { true, true, true } },
        { { 0.3, 0.305, 0.31, 0.321 }, { true, false, true, true } },
    };
    for (const auto& c : cases) {
        // The throttle remembers what it let through, so a sequence needs a new one; otherwise the
        // 0.3 of the third case would be measured against the 1.0 before it.
        FractionThrottle throttle;
        std::vector<bool> passed;
        for (double fraction : c.fractions)
            passed.push_back(throttle.pass(fraction));
        EXPECT_EQ(passed, c.passed) << "first " << c.fractions.front();
    }
}

TEST(InstallCoordinator, ALocalFileWinsAndAMissingOneIsReported)
{
    CoordinatorFixture f;
    auto chosen = f.folder.path() / "chosen.iso";
    FileIO::writeAtomically(chosen, "installer");
    // A local path that leads nowhere is an error of its own and does not fall back to the remote
    // address, as the second case shows. A source with neither path nor address ends in the same
    // error.
    struct Case {
        std::optional<std::string> localPath;
        std::optional<std::string> remoteURL;
        std::optional<fs::path> file;
    };
    // The remote address is never fetched: nothing listens there.
    Case cases[] = {
        { chosen.string(), "http://127.0.0.1:9/never.iso", chosen },
        { (f.folder.path() / "gone.iso").string(), "http://127.0.0.1:9/never.iso", std::nullopt },
        { std::nullopt, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        InstallSource source;
        source.localPath = c.localPath;
        source.remoteURL = c.remoteURL;
        auto id = UUID::random();
        auto result = f.installerFile(source, id);
        EXPECT_EQ(result.file, c.file);
        if (!c.file) {
            EXPECT_EQ(errorText(result.error), InstallCoordinator::installerMissing().message());
        }
        EXPECT_FALSE(f.phase(id)) << "nothing was downloaded";
    }
}

TEST(InstallCoordinator, DownloadsIntoTheCacheShowingWhatAnEarlierAttemptKept)
{
    CoordinatorFixture f;
    if (!f.server.running())
        GTEST_SKIP() << "nginx is not installed";
    auto content = randomBytes(3 << 20, 11);
    FileIO::writeAtomically(f.server.file("debian.iso"), content);
    auto url = f.server.url("/files/debian.iso");

    // An earlier attempt from this very URL kept the first megabyte.
    f.cache.createDirectory();
    // The kept part is a true prefix of the served content: the first 1,048,576 of 3,145,728
    // bytes. A resumed transfer adds to it, so other bytes here would spoil the hash compared at
    // the end.
    FileIO::writeAtomically(f.cache.partialURL(url), content.substr(0, 1 << 20));
    f.cache.savePartialInfo({ url, std::nullopt, std::nullopt, int64_t(content.size()) });

    auto id = UUID::random();
    auto task = InstallTask::make();
    // Download reports for a VM without a task entry are dropped, so the phase checks below depend
    // on this line.
    f.coordinator->tasks[id] = task;
    std::optional<DownloadResult> result;
    f.coordinator->installerFile(remoteSource(url, 5000000), id, task, [&](auto& answer) { result = answer; });
    // Checked before the queue is pumped, so the first phase has to be set inside the call itself.
    // It counts the kept 1,048,576 bytes as received, and its total is the 5,000,000 the source
    // expected, not the 3,145,728 stored with the partial file.
    EXPECT_EQ(f.phase(id), InstallPhase::downloading({ 1 << 20, 5000000, std::nullopt, std::nullopt }));
    ASSERT_TRUE(f.runUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->file) << errorText(result->error);
    EXPECT_EQ(*result->file, f.cache.fileURL(url));
    EXPECT_EQ(SHA256Hasher::hashFile(*result->file), SHA256Hasher::hash(content));
    // The last report is the whole file, as the server told its length.
    ASSERT_TRUE(f.phase(id));
    EXPECT_EQ(f.phase(id)->progress.received, int64_t(content.size()));
    EXPECT_EQ(f.phase(id)->progress.total, int64_t(content.size()));
    EXPECT_TRUE(f.coordinator->isCached(url));
}

TEST(InstallCoordinator, CancellingTheTaskStopsTheDownloadAndKeepsItsBytes)
{
    CoordinatorFixture f;
    if (!f.server.running())
        GTEST_SKIP() << "nginx is not installed";
    FileIO::writeAtomically(f.server.file("slow.iso"), randomBytes(2 << 20, 12));
    auto url = f.server.url("/slow/slow.iso");
    auto id = UUID::random();
    auto task = InstallTask::make();
    f.coordinator->tasks[id] = task;
    std::optional<DownloadResult> result;
    f.coordinator->installerFile(remoteSource(url), id, task, [&](auto& answer) { result = answer; });
    // Waiting for the first received bytes makes sure the cancel hits a transfer under way, and
    // that there is something for the partial file to keep.
    ASSERT_TRUE(f.runUntil([&] { return f.phase(id) && f.phase(id)->progress.received > 0; }));
    task->cancel();
    ASSERT_TRUE(f.runUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->file);
    EXPECT_TRUE(InstallInterruption::isCancellation(result->error, false)) << errorText(result->error);
    EXPECT_FALSE(f.coordinator->isCached(url));
    EXPECT_TRUE(fs::exists(f.cache.partialURL(url)));

    // A task cancelled before it asks starts no transfer.
    std::optional<DownloadResult> late;
    // The same task is used again and is already cancelled. The callback must still be called,
    // since a caller waiting for it would otherwise never finish; the missing partial file shows
    // that nothing was fetched.
    f.coordinator->installerFile(
        remoteSource(f.server.url("/files/other.iso")), UUID::random(), task, [&](auto& answer) { late = answer; });
    ASSERT_TRUE(f.runUntil([&] { return late.has_value(); }));
    EXPECT_TRUE(InstallInterruption::isCancellation(late->error, false));
    EXPECT_FALSE(fs::exists(f.cache.partialURL(f.server.url("/files/other.iso"))));
}

TEST(InstallCoordinator, VerifiesAgainstTheListsPublishersWrite)
{
    CoordinatorFixture f;
    if (!f.server.running())
        GTEST_SKIP() << "nginx is not installed";
    // Three chunks of the hasher, so the verifying phase moves more than once.
    auto content = randomBytes(9 << 20, 13);
    FileIO::writeAtomically(f.server.file("image.iso"), content);
    auto url = f.server.url("/files/image.iso");
    auto files = f.server.file("");
    auto sha256 = runTool({ "sha256sum", "image.iso" }, files);
    auto sha512 = runTool({ "sha512sum", "--binary", "image.iso" }, files);
    // With --tag the line has another shape, with the algorithm first, then the file name in
    // brackets and the digest last, so the parser meets both layouts.
    auto tagged = runTool({ "sha256sum", "--tag", "image.iso" }, files);
    ASSERT_FALSE(sha256.empty() || sha512.empty() || tagged.empty()) << "coreutils missing";
    // A sha256sum line begins with the digest, 64 hex digits for 32 bytes, so cutting there leaves
    // out the blanks and the name.
    auto digest = sha256.substr(0, 64);
    auto other = SHA256Hasher::hash(std::string_view("another file"));

    auto id = UUID::random();
    // Gives the VM a task entry, without which the reports of the download below would be dropped.
    f.coordinator->tasks[id] = InstallTask::make();
    // The image is fetched once and the cases share this cached copy. That is why the loop also
    // checks that the file survives each verification, failed ones included.
    auto file = f.installerFile(remoteSource(url), id).file;
    ASSERT_TRUE(file);

    std::string upper = digest;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    struct Case {
        std::string name;
        std::string list;
        std::string fileName;
        std::string error; // empty: verified
    };
    // The first three lists come straight from the tools, the others are built by hand. In the
    // armoured one, neither the header lines, the entry for another file nor the signature block
    // may be taken for the image's sum. The 128 letters have the length of a SHA-512 sum in hex.
    // The entry for other.iso holds the right digest, yet under the wrong name it counts as not
    // listed, whereas a digest with no name at all is accepted.
    Case cases[] = {
        { "sha256sum", sha256, "image.iso", "" },
        { "sha512sum", sha512, "image.iso", "" },
        { "sha256sum --tag", tagged, "image.iso", "" },
        // Found as a SHA-256 sum, so the wrong SHA-512 sum beside it is never looked at.
        { "SHA-256 before SHA-512", std::string(128, 'a') + "  image.iso\n" + sha256, "image.iso", "" },
        { "armoured",
            "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" + other + "  other.iso\n" + sha256
                + "-----BEGIN PGP SIGNATURE-----\n\niQIzBAEBCAAdFiEEx0lYfB0bVBBbZMYMlpWwO4C1FKsFAmV\n=2Yfa\n"
                  "-----END PGP SIGNATURE-----\n",
            "image.iso", "" },
        { "upper case, CR LF", upper + " *image.iso\r\n", "image.iso", "" },
        { "a bare digest", digest + "\n", "image.iso", "" },
        { "invalid UTF-8 around the entry", "# \xff\xfe caf\xc3 list\n" + sha256 + "\xed\xa0\x80\n", "image.iso", "" },
        { "listed under the given name", digest + "  debian-12-amd64.iso\n", "debian-12-amd64.iso", "" },
        { "one entry, for another file", digest + "  other.iso\n", "image.iso",
            InstallCoordinator::notInChecksumList().message() },
        { "not a list", "<html>Not here</html>\n", "image.iso", InstallCoordinator::notInChecksumList().message() },
    };
    int number = 0;
    for (const auto& c : cases) {
        // The lists get names of their own, SUMS1, SUMS2 and so on, so no case can be answered
        // with the list of another. SUMS1 is used once more after the loop.
        auto listName = "SUMS" + std::to_string(++number);
        FileIO::writeAtomically(f.server.file(listName), c.list);
        std::vector<double> fractions;
        // The listener sees every change of the phases map, so it picks out this VM and the
        // verifying kind. The subscription must be held in a variable to stay active, and it ends
        // with the loop body, before the vector it fills goes away.
        auto watching = f.coordinator->phases.subscribe([&](const auto& phases) {
            if (auto found = phases.find(id);
                found != phases.end() && found->second.kind == InstallPhase::Kind::verifying)
                fractions.push_back(found->second.fraction);
        });
        auto error = f.verify(*file, f.server.url("/files/" + listName), c.fileName, url, id);
        EXPECT_EQ(errorText(error), c.error) << c.name;
        // A verified file must have reported the start, at least one step between and the end.
        // Failing cases are left out, as they may stop before hashing begins.
        if (c.error.empty()) {
            EXPECT_EQ(fractions.front(), 0) << c.name;
            EXPECT_EQ(fractions.back(), 1) << c.name;
            EXPECT_GE(fractions.size(), 3u) << c.name;
        }
        EXPECT_TRUE(fs::exists(*file)) << c.name;
    }

    // A list the server doesn't have fails with its status, not as unverifiable.
    EXPECT_EQ(errorText(f.verify(*file, f.server.url("/files/MISSING"), "image.iso", url, id)),
        DownloadError::http(404).text());
    // Only web addresses are fetched.
    EXPECT_TRUE(f.verify(*file, "file://" + f.server.file("SUMS1").string(), "image.iso", url, id));
}

TEST(InstallCoordinator, AMismatchingImageGoesUnlessAnotherVMNeedsIt)
{
    CoordinatorFixture f;
    if (!f.server.running())
        GTEST_SKIP() << "nginx is not installed";
    auto url = f.server.url("/files/bad.iso");
    auto other = UUID::random();
    enum class Other { none, downloading, attached };
    // While another VM is downloading or has attached the image, it survives the mismatch and
    // stays in the cache. In the last round nobody else needs it, so it is deleted together with
    // its partial file and sidecar.
    for (auto use : { Other::downloading, Other::attached, Other::none }) {
        FileIO::writeAtomically(f.server.file("bad.iso"), randomBytes(100000, 14));
        // The list holds the digest of the text "good" under the image's name, so the entry is
        // found and the 100,000 served bytes can't match it.
        FileIO::writeAtomically(f.server.file("SHA256SUMS"), SHA256Hasher::hash(std::string("good")) + "  bad.iso\n");
        auto id = UUID::random();
        f.coordinator->tasks[id] = InstallTask::make();
        // The VM under test is itself recorded as using this URL. The last round shows that its
        // own entry doesn't count as another user, or the image would never be deleted.
        f.coordinator->remotes[id] = url;
        auto file = f.installerFile(remoteSource(url), id).file;
        ASSERT_TRUE(file);
        // What an unfinished download of the next version would leave.
        FileIO::writeAtomically(f.cache.partialURL(url), "partial");
        f.cache.savePartialInfo({ url, std::nullopt, std::nullopt, std::nullopt });

        // Clears what the round before set up for the other VM; a leftover task and remote would
        // still protect the image when nobody is meant to need it.
        f.coordinator->tasks.erase(other);
        f.coordinator->remotes.erase(other);
        f.coordinator->allConfigs = {};
        if (use == Other::downloading) {
            f.coordinator->tasks[other] = InstallTask::make();
            f.coordinator->remotes[other] = url;
        } else if (use == Other::attached) {
            f.coordinator->allConfigs = [&] {
                VMConfig config;
                config.id = other;
                // This VM has no task and no remote. It is found through its saved configuration,
                // by the path of the cached file it has attached.
                config.installerMedia = AttachedMedia { file->string(), true };
                return std::vector<VMConfig> { config };
            };
        }
        auto error = f.verify(*file, f.server.url("/files/SHA256SUMS"), "bad.iso", url, id);
        if (use == Other::none) {
            EXPECT_EQ(errorText(error), InstallCoordinator::mismatchDeleted().message());
            EXPECT_FALSE(fs::exists(*file));
            EXPECT_FALSE(fs::exists(f.cache.partialURL(url)));
            EXPECT_FALSE(fs::exists(f.cache.sidecarURL(url)));
        } else {
            EXPECT_EQ(errorText(error), InstallCoordinator::mismatchKept().message()) << int(use);
            EXPECT_TRUE(fs::exists(*file)) << int(use);
        }
        f.coordinator->tasks.erase(id);
        f.coordinator->remotes.erase(id);
    }
}

TEST(InstallCoordinator, CancellingStopsTheListRequestAndTheHashing)
{
    CoordinatorFixture f;
    if (!f.server.running())
        GTEST_SKIP() << "nginx is not installed";
    auto image = f.folder.path() / "image.iso";
    FileIO::writeAtomically(image, randomBytes(5 << 20, 15));
    auto id = UUID::random();

    auto task = InstallTask::make();
    std::optional<std::exception_ptr> result;
    FileIO::writeAtomically(f.server.file("big.list"), randomBytes(2 << 20, 16));
    f.coordinator->verifyDownload(image, f.server.url("/slow/big.list"), "image.iso", f.server.url("/files/image.iso"),
        id, task, [&](std::exception_ptr error) { result = error; });
    // Cancelled before the queue is pumped, so the request has only just been made. The outcome
    // must be a cancellation, not a failed download or a missing entry.
    task->cancel();
    ASSERT_TRUE(f.runUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(InstallInterruption::isCancellation(*result, false)) << errorText(*result);

    // The hasher stops at its first progress report once the task is cancelled.
    auto cancelled = InstallTask::make();
    cancelled->cancel();
    std::optional<DigestResult> digest;
    // Calls the hashing step directly, which leaves out the list request. The answer has no digest
    // at all, so a sum over part of the file can't be mistaken for the real one.
    f.coordinator->hashFile(
        image, FileDigest::Algorithm::sha512, id, cancelled, [&](auto& answer) { digest = answer; });
    ASSERT_TRUE(f.runUntil([&] { return digest.has_value(); }));
    EXPECT_FALSE(digest->digest);
    EXPECT_TRUE(InstallInterruption::isCancellation(digest->error, false));
}

TEST(InstallCoordinator, ProgressReportsApplyOnlyToTheirPhase)
{
    CoordinatorFixture f;
    auto id = UUID::random();
    DownloadProgress progress { 10, 100, std::nullopt, std::nullopt };

    // A download report needs the VM's task entry: after a pause or cancel it is dropped.
    f.coordinator->reportDownloadProgress(progress, id);
    EXPECT_FALSE(f.phase(id));
    f.coordinator->tasks[id] = InstallTask::make();
    f.coordinator->reportDownloadProgress(progress, id);
    EXPECT_EQ(f.phase(id), InstallPhase::downloading(progress));

    struct Case {
        InstallPhase before;
        InstallPhase after;
    };
    // An install report moves an installing phase, here from 0.1 to 0.5, and leaves the others as
    // they were. A late report must not wipe out a failure the user still has to see, nor turn a
    // verifying phase into an installing one.
    auto failed = InstallPhase::failed(InstallCoordinator::notInChecksumList());
    Case cases[] = {
        { InstallPhase::installing(0.1), InstallPhase::installing(0.5) },
        { failed, failed },
        { InstallPhase::verifying(0.2), InstallPhase::verifying(0.2) },
    };
    for (const auto& c : cases) {
        f.coordinator->phases.set({ { id, c.before } });
        f.coordinator->reportInstallProgress(id, 0.5);
        EXPECT_EQ(f.phase(id), c.after) << c.before.label();
    }
}

namespace {

// Counts the writes before passing them on, so a test can tell a needless write of the same value
// from no write at all.
struct CountingPreferences : MemoryPreferences {
    int writes = 0;
    void setValue(const std::string& key, Json value) override
    {
        ++writes;
        MemoryPreferences::setValue(key, std::move(value));
    }
};

}

TEST(InstallCoordinator, PauseMarksFollowThePreference)
{
    auto a = UUID::random(), b = UUID::random(), running = UUID::random();
    CountingPreferences preferences;
    // Stored before the coordinator is made, because that is when the marks are read; the shared
    // fixture would create its coordinator too early. Of the three entries just the valid id
    // survives, and the text and the number are skipped without an error.
    preferences.setValue("downloads.paused", Json { b.text(), "not an id", 7 });
    TemporaryFolder folder;
    MainQueue main;
    SerialQueue hashing("app.tarnwell.quillmoor.test.hashing");
    ImageCache cache { folder.path() };
    ImageDownloader downloader { cache, HTTPTransport::make(), main };
    auto coordinator
        = InstallCoordinator::make({ downloader, cache, HTTPTransport::make(), main, hashing, preferences });
    EXPECT_EQ(coordinator->pausedIDs.get(), std::set<UUID> { b });

    // Storing the starting value above was counted too, so the counter goes back to zero.
    preferences.writes = 0;
    int notified = 0;
    auto watching = coordinator->pausedIDs.subscribe([&](auto&) { ++notified; });
    coordinator->setPaused(a, true);
    coordinator->setPaused(a, true);
    EXPECT_EQ(preferences.writes, 1);
    EXPECT_EQ(notified, 1);
    // The marks are stored as sorted texts. The ids are random, so the test has to sort them as
    // well before comparing.
    auto texts = std::vector { a.text(), b.text() };
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(preferences.value("downloads.paused"), Json(texts));
    EXPECT_EQ(AppPreferences::pausedDownloads(preferences), (std::set<UUID> { a, b }));

    // Paused only while no install of its own runs.
    coordinator->setPaused(running, true);
    coordinator->tasks[running] = InstallTask::make();
    EXPECT_TRUE(coordinator->isPaused(a));
    EXPECT_FALSE(coordinator->isPaused(running));

    // Pruning keeps the listed ids and those with a task.
    coordinator->prunePaused({});
    EXPECT_EQ(coordinator->pausedIDs.get(), std::set<UUID> { running });
    EXPECT_EQ(AppPreferences::pausedDownloads(preferences), std::set<UUID> { running });
    preferences.writes = 0;
    // Listing an id doesn't mark it: a stays unmarked, nothing changes, and so nothing is written.
    coordinator->prunePaused({ a });
    EXPECT_EQ(preferences.writes, 0);

    coordinator->setPaused(running, false);
    EXPECT_EQ(preferences.value("downloads.paused"), Json::array());
}

TEST(InstallCoordinator, ClearingForgetsARunButNotItsPauseMark)
{
    CoordinatorFixture f;
    auto& c = *f.coordinator;
    auto id = UUID::random(), other = UUID::random();
    auto oldToken = UUID::random();
    c.setPaused(id, true);
    c.tasks[id] = InstallTask::make();
    c.runTokens[id] = oldToken;
    c.remotes[id] = "https://example.org/a.iso";
    // The other VM stands on both sides of the one to clear, so removal has to take out the middle
    // entry and leave the rest in place and in order.
    c.macOSQueue = { other, id, other };
    c.macOSInstalling = { id, other };
    c.phases.set({ { id, InstallPhase::preparing() }, { other, InstallPhase::preparing() } });
    EXPECT_TRUE(c.isCurrentRun(id, oldToken));

    c.clear(id);
    EXPECT_FALSE(c.tasks.contains(id) || c.runTokens.contains(id) || c.remotes.contains(id));
    EXPECT_FALSE(f.phase(id));
    EXPECT_EQ(c.macOSQueue, (std::vector { other, other }));
    EXPECT_EQ(c.macOSInstalling, std::set<UUID> { other });
    EXPECT_TRUE(c.pausedIDs.get().contains(id));
    EXPECT_FALSE(c.isCurrentRun(id, oldToken));

    // A stale run's end leaves a newer run's phase alone, and clears a phase nobody owns.
    c.runTokens[id] = UUID::random();
    // Changes one entry and keeps the rest of the map, because the other VM's preparing phase is
    // still needed below.
    c.phases.modify([&](auto& phases) { phases[id] = InstallPhase::downloading({}); });
    // The VM has a run token but no task entry here, so the token alone is enough to hold the
    // phase. The other VM has neither, and still being in the macOS queue doesn't save its phase.
    c.forgetPhaseIfIdle(id);
    EXPECT_TRUE(f.phase(id));
    EXPECT_FALSE(c.isCurrentRun(id, oldToken));
    c.forgetPhaseIfIdle(other);
    EXPECT_FALSE(f.phase(other));
}

TEST(InstallCoordinator, ActiveDownloadsAreTheDownloadingPhasesByIdText)
{
    CoordinatorFixture f;
    EXPECT_TRUE(f.coordinator->activeDownloads().empty());
    std::vector<UUID> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(UUID::random());
    std::map<UUID, InstallPhase> phases;
    // The received counts 0 to 4 differ, so progress handed to the wrong VM would show.
    for (size_t i = 0; i < ids.size(); ++i)
        phases[ids[i]] = InstallPhase::downloading({ int64_t(i), std::nullopt, std::nullopt, std::nullopt });
    auto verifying = UUID::random();
    phases[verifying] = InstallPhase::verifying(0.5);
    f.coordinator->phases.set(phases);

    auto active = f.coordinator->activeDownloads();
    std::sort(ids.begin(), ids.end(), [](auto& a, auto& b) { return a.text() < b.text(); });
    ASSERT_EQ(active.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(active[i].id, ids[i]);
        // Looked up by id, because sorting has moved the ids and an index no longer equals the
        // received count it was given.
        EXPECT_EQ(active[i].progress, phases[ids[i]].progress);
    }
}

TEST(InstallTask, CancelRunsEachLiveHandlerOnce)
{
    auto task = InstallTask::make();
    int kept = 0, dropped = 0, late = 0;
    // The handler lives as long as the object returned here. Letting go of it at once, as the next
    // line does, takes the handler out before the cancel comes.
    auto keeping = task->onCancel([&] { ++kept; });
    task->onCancel([&] { ++dropped; }).reset();
    task->cancel();
    task->cancel();
    // Registering on a task that is already cancelled runs the handler straight away, so work that
    // starts late still learns that it must stop.
    auto after = task->onCancel([&] { ++late; });
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(late, 1);
    EXPECT_TRUE(task->isCancelled());
}
