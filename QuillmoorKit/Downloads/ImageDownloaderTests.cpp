#include "QuillmoorKit/Downloads/DownloadsTestServer.h"
#include "QuillmoorKit/Downloads/ImageDownloader.h"

#include <future>
#include <gtest/gtest.h>
#include <random>

using namespace qm;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct InlineExecutor : Executor {
    void async(std::function<void()> work) override { work(); }
};

std::string randomBytes(size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (auto& byte : bytes)
        byte = char(generator());
    return bytes;
}

struct Call {
    std::promise<DownloadResult> promise;
    std::future<DownloadResult> future = promise.get_future();
    std::atomic<int64_t> received = 0;
    std::atomic<int> reports = 0;
    std::atomic<int64_t> firstReceived = -1;
    UUID id;

    void start(ImageDownloader& downloader, const std::string& url)
    {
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
        if (future.wait_for(60s) != std::future_status::ready)
            return { std::nullopt, std::make_exception_ptr(std::runtime_error("timed out")) };
        return future.get();
    }
};

std::string errorText(const DownloadResult& result)
{
    try {
        if (result.error)
            std::rethrow_exception(result.error);
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

struct Fixture {
    NginxServer server;
    TemporaryFolder folder;
    InlineExecutor executor;
    ImageDownloader downloader { ImageCache { folder.path() / "Images" }, HTTPTransport::make(), executor };
    const ImageCache& cache() { return downloader.cache(); }
};

}

TEST(ImageDownloader, DownloadsOnceThenServesFromTheCache)
{
    Fixture f;
    if (!f.server.running())
        GTEST_SKIP() << "nginx is not installed";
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
    EXPECT_EQ(first.received, int64_t(content.size()));

    Call cached;
    cached.start(f.downloader, f.server.url("/files/disk.iso"));
    EXPECT_EQ(cached.wait().file, result.file);
    EXPECT_EQ(cached.reports, 0);

    // Redirects are followed.
    FileIO::writeAtomically(f.server.file("other.iso"), "other");
    Call moved;
    moved.start(f.downloader, f.server.url("/moved/other.iso"));
    auto movedResult = moved.wait();
    ASSERT_TRUE(movedResult.file) << errorText(movedResult);
    EXPECT_EQ(FileIO::read(*movedResult.file), "other");
}

TEST(ImageDownloader, RefusalsAndProtocols)
{
    Fixture f;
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
    local.start(f.downloader, "file:///etc/passwd");
    EXPECT_FALSE(local.wait().file);
}

TEST(ImageDownloader, ResumesWithRangeAndStartsOverWhenTheFileChanged)
{
    for (bool changeOnServer : { false, true }) {
        Fixture f;
        if (!f.server.running())
            GTEST_SKIP() << "nginx is not installed";
        auto url = f.server.url("/slow/disk.iso");
        auto content = randomBytes(2 << 20, 2);
        FileIO::writeAtomically(f.server.file("disk.iso"), content);

        // The slow path sends 256 KiB at once, then trickles; leave once some bytes are in.
        Call first;
        first.start(f.downloader, url);
        for (int i = 0; i < 500 && first.received < 256 * 1024; ++i)
            std::this_thread::sleep_for(10ms);
        f.downloader.cancel(first.id);
        EXPECT_FALSE(first.wait().file);
        std::this_thread::sleep_for(100ms);
        auto kept = f.cache().partialSize(url);
        EXPECT_GE(kept, 256 * 1024);
        ASSERT_TRUE(f.cache().partialInfo(url));

        if (changeOnServer) {
            content = randomBytes(2 << 20, 3);
            FileIO::writeAtomically(f.server.file("disk.iso"), content);
            fs::last_write_time(f.server.file("disk.iso"), fs::file_time_type::clock::now() + 10s);
        }
        // With a Range the slow path runs at full speed.
        Call second;
        second.start(f.downloader, url);
        auto result = second.wait();
        ASSERT_TRUE(result.file) << errorText(result);
        EXPECT_EQ(FileIO::read(*result.file, 16 << 20), content) << "changed on server: " << changeOnServer;
        if (!changeOnServer) {
            EXPECT_GT(second.firstReceived, kept); // appended after the kept bytes
        }
    }
}

TEST(ImageDownloader, NeverSplicesBytesFromAnotherURLOrA416Body)
{
    Fixture f;
    if (!f.server.running())
        GTEST_SKIP() << "nginx is not installed";
    auto content = randomBytes(100000, 4);
    FileIO::writeAtomically(f.server.file("disk.iso"), content);
    auto url = f.server.url("/files/disk.iso");

    // An unfinished file of the same name that came from elsewhere.
    f.cache().createDirectory();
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
    f.cache().savePartialInfo({ url, std::nullopt, std::nullopt, std::nullopt });
    Call refused;
    refused.start(f.downloader, url);
    auto refusedResult = refused.wait();
    EXPECT_FALSE(refusedResult.file);
    EXPECT_EQ(f.cache().partialSize(url), 0);
    Call retry;
    retry.start(f.downloader, url);
    auto retried = retry.wait();
    ASSERT_TRUE(retried.file) << errorText(retried);
    EXPECT_EQ(FileIO::read(*retried.file), content);
}

TEST(ImageDownloader, CallersShareOneTransferAndOneMayLeave)
{
    Fixture f;
    if (!f.server.running())
        GTEST_SKIP() << "nginx is not installed";
    auto url = f.server.url("/slow/shared.iso");
    auto content = randomBytes(400 * 1024, 5);
    FileIO::writeAtomically(f.server.file("shared.iso"), content);
    Call leaving, staying;
    leaving.start(f.downloader, url);
    staying.start(f.downloader, url);
    f.downloader.cancel(leaving.id);
    EXPECT_EQ(errorText(leaving.wait()), "The download was cancelled.");
    auto result = staying.wait();
    ASSERT_TRUE(result.file) << errorText(result);
    EXPECT_EQ(FileIO::read(*result.file), content);
    EXPECT_GE(staying.reports, 2);
    EXPECT_LE(staying.reports, 12); // at most four a second over about two seconds
}

TEST(DownloadSharing, JoinLeaveFinish)
{
    DownloadSharing<int> sharing;
    auto a = UUID::random(), b = UUID::random();
    EXPECT_EQ(sharing.join("u", a, 1), DownloadSharing<int>::Join::start);
    EXPECT_EQ(sharing.join("u", b, 2), DownloadSharing<int>::Join::joined);
    EXPECT_EQ(sharing.waiters("u"), (std::vector<int> { 1, 2 }));
    auto left = sharing.leave(a);
    ASSERT_TRUE(left);
    EXPECT_FALSE(left->isLast);
    EXPECT_TRUE(sharing.leave(b)->isLast);
    EXPECT_TRUE(sharing.waitersByURL.empty());
    EXPECT_FALSE(sharing.leave(UUID::random()));
    EXPECT_TRUE(sharing.finish("none").empty());
    sharing.join("v", a, 3);
    EXPECT_EQ(sharing.finish("v"), std::vector<int> { 3 });
    EXPECT_TRUE(sharing.owner.empty());
}
