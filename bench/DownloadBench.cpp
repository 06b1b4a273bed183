// Downloads one large file from nginx on loopback into the image cache, and the same file with
// `curl -o`, in the same run; prints both throughputs and their ratio.
#include "QuillmoorKit/Downloads/DownloadsTestServer.h"
#include "QuillmoorKit/Downloads/ImageDownloader.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <random>
#include <unistd.h>

using namespace qm;
using Clock = std::chrono::steady_clock;

namespace {

struct InlineExecutor : Executor {
    void async(std::function<void()> work) override { work(); }
};

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}

int main(int argc, char** argv)
{
    size_t megabytes = argc > 1 ? size_t(std::atoi(argv[1])) : 1024;
    NginxServer server;
    if (!server.running()) {
        std::fprintf(stderr, "nginx is not installed\n");
        return 1;
    }
    {
        FileDescriptor out(::open(server.file("big.iso").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        std::mt19937_64 generator(1);
        std::vector<uint64_t> chunk(1 << 17);
        for (size_t i = 0; i < megabytes; ++i) {
            for (auto& word : chunk)
                word = generator();
            if (::write(out.get(), chunk.data(), 1 << 20) != 1 << 20)
                return 1;
        }
    }
    double bytes = double(megabytes) * 1024 * 1024;
    TemporaryFolder folder;
    InlineExecutor executor;
    ImageDownloader downloader(ImageCache { folder.path() / "Images" }, HTTPTransport::make(), executor);

    // Best of three, alternating, so that neither side always meets the other's dirty pages. Our
    // downloader flushes the finished file to disk, so curl's file is flushed too (`sync FILE`).
    double curlBest = 1e9, oursBest = 1e9;
    for (int round = 0; round < 3; ++round) {
        auto curlFile = folder.path() / "curl.iso";
        auto start = Clock::now();
        auto command = "curl -s -o '" + curlFile.string() + "' " + server.url("/files/big.iso") + " && sync '"
            + curlFile.string() + "'";
        if (std::system(command.c_str()) != 0)
            return 1;
        curlBest = std::min(curlBest, seconds(start));
        std::filesystem::remove(curlFile);

        std::promise<DownloadResult> done;
        start = Clock::now();
        downloader.download(
            server.url("/files/big.iso"), {}, [&](const DownloadResult& result) { done.set_value(result); });
        auto result = done.get_future().get();
        oursBest = std::min(oursBest, seconds(start));
        if (!result.file)
            return 1;
        std::filesystem::remove(*result.file);
    }

    double ours = bytes / oursBest / 1e6, curl = bytes / curlBest / 1e6;
    std::printf("download of %zu MiB from nginx on loopback, best of 3, both flushed to disk\n", megabytes);
    std::printf("  ImageDownloader: %.0f MB/s\n  curl -o + sync:  %.0f MB/s\n  ratio (ours/curl): %.2f\n", ours, curl,
        ours / curl);
    return 0;
}
