/*
 * Runs the downloader against a local nginx and checks what lands in the cache, what callers hear
 * and which byte ranges were requested. The fixture gives a test its own server, folder and
 * downloader, and the tests built on it skip when nginx is not running. Call collects one caller's
 * reports and result across threads, and errorText turns a failure into comparable text. A
 * replaced fsync simulates a disk error, and the last test exercises the sharing table without a
 * server.
 */
#include "Platform/Crypto/SHA256Hasher.h"
#include "Platform/Testing/TestData.h"
#include "QuillmoorKit/Downloads/DownloadsTestServer.h"
#include "QuillmoorKit/Downloads/ImageDownloader.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <sys/syscall.h>
#include <unistd.h>

using namespace qm;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The file whose flushes fail, as if the disk reported an error; every other file syncs as usual.
std::mutex fsyncFailureLock;
// Empty means that no file fails. The test's thread sets it while the transport's thread may be
// reading it, hence the lock.
std::optional<fs::path> fsyncFailsFor;

}

// Stands in for the C library's fsync in this test program.
extern "C" int fsync(int fd)
{
    {
        std::lock_guard lock(fsyncFailureLock);
        std::error_code error;
        // On Linux this link gives the path of the open file. The match is on the exact path, so
        // the value set must be the resolved one. If the link cannot be read, the result is an
        // empty path and the real sync runs.
        if (fsyncFailsFor && fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error) == *fsyncFailsFor) {
            // The downloader builds its error from errno, so it must be set just as the C library
            // would.
            errno = EIO;
            return -1;
        }
    }
    // Goes straight to the kernel, because calling fsync by name would re-enter this function.
    return int(::syscall(SYS_fsync, fd));
}

namespace {

// Runs work on the calling thread before async returns. A cancelled caller has therefore heard by
// the time cancel returns, and a closure that was run with m_lock held could deadlock as soon as
// it called the downloader.
struct ImmediateExecutor : Executor {
    void async(std::function<void()> work) override { work(); }
};

// One caller of the downloader. Its closures capture this, so the object must outlive the
// download. The counters are atomic because reports arrive on the transport's thread while the
// test reads them.
struct Call {
    std::promise<DownloadResult> promise;
    // Must be declared after promise, since members are initialized in declaration order.
    std::future<DownloadResult> future = promise.get_future();
    std::atomic<int64_t> received = 0;
    std::atomic<int> reports = 0;
    // -1 means that no report has come yet.
    std::atomic<int64_t> firstReceived = -1;
    UUID id;

    void start(ImageDownloader& downloader, const std::string& url)
    {
        // With the immediate executor the completion can run before download returns, so the
        // closures must not rely on id.
        id = downloader.download(
            url,
            [this](const DownloadProgress& progress) {
                received = progress.received;
                if (reports++ == 0)
                    firstReceived = progress.received;
            },
            [this](const DownloadResult& result) { promise.set_value(result); });
    }
    DownloadResult wait()
    {
        // A completion that never comes becomes an error after a minute instead of hanging the
        // run. Call this once, because get() empties the future.
        if (future.wait_for(60s) != std::future_status::ready)
            return { std::nullopt, std::make_exception_ptr(std::runtime_error("timed out")) };
        return future.get();
    }
};

std::string errorText(const DownloadResult& result)
{
    // An exception_ptr can be read only by rethrowing it. A result without an error gives an empty
    // string.
    try {
        if (result.error)
            std::rethrow_exception(result.error);
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

// Member order matters: the folder and executor must exist before the downloader is built, and the
// downloader, declared last, is destroyed first, while the things it uses are still there.
struct DownloaderFixture {
    explicit DownloaderFixture(std::function<double()> uptime = {})
        : downloader { ImageCache { folder.path() / "Images" }, HTTPTransport::make(), executor, std::move(uptime) }
    {
    }
    NginxServer server;
    TemporaryFolder folder;
    ImmediateExecutor executor;
    ImageDownloader downloader;
    const ImageCache& cache() { return downloader.cache(); }
};
}

TEST(ImageDownloader, DownloadsOnceThenServesFromTheCache)
{
    DownloaderFixture f;
    if (!f.server.running())
        GTEST_SKIP() << "nginx is not installed";
    // 3 MiB stays below the 4 MiB write threshold, so the whole image is written by the flush in
    // didComplete.
    auto content = randomBytes(3 << 20, 1);
    FileIO::writeAtomically(f.server.file("disk.iso"), content);

    Call first;
    first.start(f.downloader, f.server.url("/files/disk.iso"));
    auto result = first.wait();
    ASSERT_TRUE(result.file) << errorText(result);
    EXPECT_EQ(*result.file, f.cache().fileURL(f.server.url("/files/disk.iso")));
    EXPECT_EQ(FileIO::read(*result.file, 16 << 20), content);
    EXPECT_FALSE(fs::exists(f.cache().sidecarURL(f.server.url("/files/disk.iso"))));
    EXPECT_GE(first.reports, 1);
    // The final report in didComplete makes this exact, however the earlier reports were spaced.
    EXPECT_EQ(first.received, int64_t(content.size()));

    Call cached;
    cached.start(f.downloader, f.server.url("/files/disk.iso"));
    EXPECT_EQ(cached.wait().file, result.file);
    // A cached image goes through finishNow, which carries no progress closure.
    EXPECT_EQ(cached.reports, 0);

    // Redirects are followed.
    FileIO::writeAtomically(f.server.file("other.iso"), "other");
    Call moved;
    moved.start(f.downloader, f.server.url("/moved/other.iso"));
    auto movedResult = moved.wait();
    ASSERT_TRUE(movedResult.file) << errorText(movedResult);
    EXPECT_EQ(FileIO::read(*movedResult.file), "other");
}

TEST(ImageDownloader, AFailedFlushFailsTheDownload)
{
    DownloaderFixture f;
    if (!f.server.running())
        GTEST_SKIP() << "nginx is not installed";
    // The transfer itself succeeds; the error first appears at the fsync in didComplete, which
    // must keep the partial file from becoming the image.
    FileIO::writeAtomically(f.server.file("disk.iso"), randomBytes(1 << 20, 3));
    auto url = f.server.url("/files/disk.iso");
    {
        std::lock_guard lock(fsyncFailureLock);
        fsyncFailsFor = f.cache().partialURL(url);
    }
    Call call;
    call.start(f.downloader, url);
    auto result = call.wait();
    {
        std::lock_guard lock(fsyncFailureLock);
        // Cleared before the second attempt, which syncs the same partial path and would fail
        // again.
        fsyncFailsFor.reset();
    }
    EXPECT_FALSE(result.file);
    // This is the system's text for EIO, so it shows that the error from fsync reached the caller.
    EXPECT_NE(errorText(result).find("Input/output error"), std::string::npos) << errorText(result);
    EXPECT_FALSE(fs::exists(f.cache().fileURL(url)));
    // What was received stays for the next attempt, which finishes.
    Call again;
    again.start(f.downloader, url);
    EXPECT_TRUE(again.wait().file);
}

TEST(ImageDownloader, RefusalsAndProtocols)
{
    DownloaderFixture f;
    if (!f.server.running())
        GTEST_SKIP() << "nginx is not installed";
    Call missing;
    missing.start(f.downloader, f.server.url("/files/missing.iso"));
    auto result = missing.wait();
    EXPECT_FALSE(result.file);
    EXPECT_EQ(errorText(result), "The file is no longer on the server. Update Quillmoor for a newer link.");
    // A first attempt refused this way leaves an empty unfinished file and no sidecar.
    EXPECT_EQ(f.cache().partialSize(f.server.url("/files/missing.iso")), 0);
    EXPECT_FALSE(fs::exists(f.cache().sidecarURL(f.server.url("/files/missing.iso"))));

    Call local;
    // A file URL must end in a failure rather than bring a local file into the cache.
    local.start(f.downloader, "file:///etc/passwd");
    EXPECT_FALSE(local.wait().file);
}

TEST(ImageDownloader, ResumesWithRangeAndStartsOverWhenTheFileChanged)
{
    for (bool changeOnServer : { false, true }) {
        DownloaderFixture f;
        if (!f.server.running())
            GTEST_SKIP() << "nginx is not installed";
        auto url = f.server.url("/slow/disk.iso");
        auto content = randomBytes(2 << 20, 2);
        FileIO::writeAtomically(f.server.file("disk.iso"), content);

        // The slow path sends 256 KiB at once, then trickles; leave once some bytes are in.
        Call first;
        first.start(f.downloader, url);
        // Waits up to 5 seconds, 500 rounds of 10 ms, for the first 262,144 bytes.
        for (int i = 0; i < 500 && first.received < 256 * 1024; ++i)
            std::this_thread::sleep_for(10ms);
        f.downloader.cancel(first.id);
        EXPECT_FALSE(first.wait().file);
        // The kept bytes are still in memory at the cancel, being fewer than 4 MiB, and reach the
        // file as the transfer ends on another thread. Reading the size at once could find too
        // little.
        std::this_thread::sleep_for(100ms);
        auto kept = f.cache().partialSize(url);
        EXPECT_GE(kept, 256 * 1024);
        // Without the sidecar the kept bytes could not be tied to this URL.
        ASSERT_TRUE(f.cache().partialInfo(url));

        if (changeOnServer) {
            content = randomBytes(2 << 20, 3);
            FileIO::writeAtomically(f.server.file("disk.iso"), content);
            // Both versions are 2 MiB long, and nginx derives its ETag from modification time and
            // size. Moving the time ahead makes the two differ even when they are written within
            // one second.
            fs::last_write_time(f.server.file("disk.iso"), fs::file_time_type::clock::now() + 10s);
        }
        // With a Range the slow path runs at full speed.
        Call second;
        second.start(f.downloader, url);
        auto result = second.wait();
        ASSERT_TRUE(result.file) << errorText(result);
        EXPECT_EQ(FileIO::read(*result.file, 16 << 20), content) << "changed on server: " << changeOnServer;
        if (!changeOnServer) {
            // A resumed job starts counting at the kept size: with 262,144 bytes kept, the first
            // report is 262,144 plus the first pieces.
            EXPECT_GT(second.firstReceived, kept); // appended after the kept bytes
        }
    }
}

// The cancelled transfer writes its last bytes only as it ends, on the transport's thread; a resume
// started at once must wait for them, so that it asks for what follows every byte received.
TEST(ImageDownloader, ResumeRightAfterCancelContinuesAfterEveryReceivedByte)
{
    // cancelAfter decides where the bytes are at the cancel. At 256 KiB all of them are still in
    // the buffer; at 5 MiB the 4 MiB threshold has been passed, so one batch is in the file and
    // the rest is in memory.
    struct Case {
        const char* path;
        size_t size;
        int64_t cancelAfter;
        bool waiterLeaves; // a caller joins and leaves while the cancelled transfer finishes
    };
    // Inside the first write batch (nothing on disk yet at the cancel), and past it (some on disk).
    for (auto [path, size, cancelAfter, waiterLeaves] : { Case { "/slow/", 2 << 20, 256 << 10, false },
             Case { "/late/", 6 << 20, 5 << 20, false }, Case { "/slow/", 2 << 20, 256 << 10, true } }) {
        SCOPED_TRACE(std::string(path) + (waiterLeaves ? " with a caller leaving" : ""));
        // A clock that moves a second a call reports every piece, so the cancel comes early.
        DownloaderFixture f([seconds = std::make_shared<std::atomic<int>>(0)] { return double(++*seconds); });
        if (!f.server.running())
            GTEST_SKIP() << "nginx is not installed";
        auto url = f.server.url(std::string(path) + "disk.iso");
        FileIO::writeAtomically(f.server.file("disk.iso"), randomBytes(size, 6));

        Call first;
        first.start(f.downloader, url);
        for (int i = 0; i < 500 && first.received < cancelAfter; ++i)
            std::this_thread::sleep_for(10ms);
        // Read before the cancel, so it is a lower bound: more bytes may arrive before the
        // transfer stops.
        int64_t seen = first.received;
        ASSERT_GE(seen, cancelAfter);
        f.downloader.cancel(first.id);
        // Only the next transfer waits: the caller that left hears at once.
        ASSERT_EQ(first.future.wait_for(0s), std::future_status::ready);
        EXPECT_EQ(errorText(first.future.get()), "The download was canceled.");
        if (waiterLeaves) {
            Call waiting;
            // This caller is alone in the sharing table while the old transfer may still be
            // finishing. Its leaving must not lift the m_finishing mark, or the next call could
            // start before the last bytes are written.
            waiting.start(f.downloader, url);
            f.downloader.cancel(waiting.id);
            ASSERT_EQ(waiting.future.wait_for(0s), std::future_status::ready);
        }

        Call second;
        second.start(f.downloader, url);
        auto result = second.wait();
        ASSERT_TRUE(result.file) << errorText(result);
        // A gap or a repeated stretch at the seam would change the hash.
        EXPECT_EQ(SHA256Hasher::hashFile(*result.file), SHA256Hasher::hashFile(f.server.file("disk.iso")));

        // nginx logs a request after its last byte, so the line may trail our completion a little.
        struct Logged {
            int status = 0;
            long long from = -1; // no Range
            long long sent = -1;
        };
        std::vector<Logged> requests;
        // The range's start plus the bytes sent must reach the end: for 2,097,152 bytes, a request
        // from 300,000 has to deliver 1,797,152.
        auto deliveredTheRest = [total = int64_t(size)](const Logged& request) {
            return request.status == 206 && request.from + request.sent == total;
        };
        // The list starts empty, so the first round always reads the log. Later rounds wait 10 ms
        // each, about a second in all.
        for (int i = 0; i < 100 && std::ranges::none_of(requests, deliveredTheRest); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(10ms);
            requests.clear();
            for (auto& line : f.server.accessLog()) {
                Logged request;
                char uri[256] = {};
                // A line without a Range stops the first pattern at "bytes=" after two fields; the
                // second pattern then reads its three, and from stays -1.
                if (std::sscanf(line.c_str(), "%255s %d \"bytes=%lld-\" %lld", uri, &request.status, &request.from,
                        &request.sent)
                        != 4
                    && std::sscanf(line.c_str(), "%255s %d \"-\" %lld", uri, &request.status, &request.sent) != 3) {
                    ADD_FAILURE() << "unexpected log line: " << line;
                }
                requests.push_back(request);
            }
        }
        EXPECT_TRUE(std::ranges::any_of(requests, deliveredTheRest)) << "no ranged request fetched the rest";
        // The first download is the one request allowed to have no Range.
        EXPECT_LE(std::ranges::count(requests, -1LL, &Logged::from), 1) << "fetched again from the start";
        for (auto& request : requests) {
            if (request.from >= 0) {
                // Starting below seen would mean that the resume measured the file before the
                // cancelled transfer had written its buffer.
                EXPECT_GE(request.from, seen) << "bytes already received were fetched again";
            }
        }
    }
}

TEST(ImageDownloader, NeverSplicesBytesFromAnotherURLOrA416Body)
{
    DownloaderFixture f;
    if (!f.server.running())
        GTEST_SKIP() << "nginx is not installed";
    auto content = randomBytes(100000, 4);
    FileIO::writeAtomically(f.server.file("disk.iso"), content);
    auto url = f.server.url("/files/disk.iso");

    // An unfinished file of the same name that came from elsewhere.
    f.cache().createDirectory();
    // The sidecar written next names another URL, so startTransfer ignores it. Had these 50,000
    // bytes been continued, the image would begin with x's and the comparison below would fail.
    FileIO::writeAtomically(f.cache().partialURL(url), std::string(50000, 'x'));
    FileIO::writeAtomically(f.cache().sidecarURL(url),
        PartialDownloadInfo { "https://elsewhere.example/disk.iso", "\"other\"", std::nullopt, std::nullopt }
            .encoded());
    Call call;
    call.start(f.downloader, url);
    auto result = call.wait();
    ASSERT_TRUE(result.file) << errorText(result);
    EXPECT_EQ(FileIO::read(*result.file), content);

    // Longer than the file on the server: a 416, which must not finish, then a clean retry.
    fs::remove(*result.file);
    FileIO::writeAtomically(f.cache().partialURL(url), std::string(200000, 'y'));
    // This sidecar names the right URL, so the 200,000 bytes count as resumable and the request
    // starts beyond the 100,000-byte file.
    f.cache().savePartialInfo({ url, std::nullopt, std::nullopt, std::nullopt });
    Call refused;
    refused.start(f.downloader, url);
    auto refusedResult = refused.wait();
    EXPECT_FALSE(refusedResult.file);
    // The restart cut the file to 0 before failing, so the retry asks for the whole image.
    EXPECT_EQ(f.cache().partialSize(url), 0);
    Call retry;
    retry.start(f.downloader, url);
    auto retried = retry.wait();
    ASSERT_TRUE(retried.file) << errorText(retried);
    EXPECT_EQ(FileIO::read(*retried.file), content);
}

TEST(ImageDownloader, CallersShareOneTransferAndOneMayLeave)
{
    DownloaderFixture f;
    if (!f.server.running())
        GTEST_SKIP() << "nginx is not installed";
    auto url = f.server.url("/slow/shared.iso");
    auto content = randomBytes(400 * 1024, 5);
    FileIO::writeAtomically(f.server.file("shared.iso"), content);
    Call leaving, staying;
    // This caller starts the transfer and the next one joins it. As the one who leaves is not the
    // last, the transfer goes on for the other.
    leaving.start(f.downloader, url);
    staying.start(f.downloader, url);
    f.downloader.cancel(leaving.id);
    EXPECT_EQ(errorText(leaving.wait()), "The download was canceled.");
    auto result = staying.wait();
    ASSERT_TRUE(result.file) << errorText(result);
    EXPECT_EQ(FileIO::read(*result.file), content);
    EXPECT_GE(staying.reports, 2);
    EXPECT_LE(staying.reports, 12); // at most four a second over about two seconds
}

TEST(DownloadSharing, JoinLeaveFinish)
{
    // Plain ints take the place of the waiters, which the table stores and returns in the order
    // they joined.
    DownloadSharing<int> sharing;
    auto a = UUID::random(), b = UUID::random();
    EXPECT_EQ(sharing.join("u", a, 1), DownloadSharing<int>::Join::start);
    EXPECT_EQ(sharing.join("u", b, 2), DownloadSharing<int>::Join::joined);
    EXPECT_EQ(sharing.waiters("u"), (std::vector<int> { 1, 2 }));
    auto left = sharing.leave(a);
    ASSERT_TRUE(left);
    EXPECT_FALSE(left->isLast);
    EXPECT_TRUE(sharing.leave(b)->isLast);
    // The URL's entry goes with its last waiter; download and startNext rely on that when they
    // test whether anyone is waiting.
    EXPECT_TRUE(sharing.waitersByURL.empty());
    EXPECT_FALSE(sharing.leave(UUID::random()));
    EXPECT_TRUE(sharing.finish("none").empty());
    sharing.join("v", a, 3);
    EXPECT_EQ(sharing.finish("v"), std::vector<int> { 3 });
    // finish forgets the call ids too, so a cancel after completion finds nothing and cannot run
    // the completion again.
    EXPECT_TRUE(sharing.owner.empty());
}
