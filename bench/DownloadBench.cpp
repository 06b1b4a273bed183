// Downloads one large file from nginx on loopback into the image cache, and the same file with
// `curl -o`, in interleaved rounds. Our downloader flushes the finished file to disk, so curl's
// file is flushed too; both files are checked equal to the served one after the timed rounds.
//   DownloadBench [MiB, default 1024] [rounds]
#include "QuillmoorKit/Downloads/DownloadsTestServer.h"
#include "QuillmoorKit/Downloads/ImageDownloader.h"
#include "bench/BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <random>
#include <unistd.h>

using namespace qm;
using namespace qm::bench;
namespace fs = std::filesystem;

namespace {

struct InlineExecutor : Executor {
    void async(std::function<void()> work) override { work(); }
};

}

int main(int argc, char** argv)
{
    const size_t megabytes = argc > 1 ? size_t(std::atoi(argv[1])) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    NginxServer server;
    if (!server.running()) {
        std::fprintf(stderr, "nginx is not installed\n");
        return 1;
    }
    const fs::path served = server.file("big.iso");
    {
        FileDescriptor out(::open(served.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        std::mt19937_64 generator(1);
        std::vector<uint64_t> chunk(1 << 17);
        for (size_t i = 0; i < megabytes; ++i) {
            for (auto& word : chunk)
                word = generator();
            require(::write(out.get(), chunk.data(), 1 << 20) == 1 << 20, "write");
        }
    }
    const std::string url = server.url("/files/big.iso");
    TemporaryFolder folder;
    InlineExecutor executor;
    const ImageCache cache { folder.path() / "Images" };
    ImageDownloader downloader(cache, HTTPTransport::make(), executor);
    const fs::path oursFile = cache.fileURL(url), curlFile = folder.path() / "curl.iso";

    auto downloadOurs = [&] {
        std::promise<DownloadResult> done;
        downloader.download(url, {}, [&](const DownloadResult& result) { done.set_value(result); });
        const auto result = done.get_future().get();
        require(result.file == oursFile, "download into the cache");
    };
    auto downloadCurl = [&] {
        run({ "curl", "-s", "-f", "-o", curlFile.string(), url });
        flushFile(curlFile);
    };
    // Each run starts with neither file there: one already in the cache would not be fetched again.
    const auto result = compareFileWriters(rounds, downloadOurs, oursFile, downloadCurl, curlFile, served);

    std::printf("download of %zu MiB from nginx on loopback, both flushed to disk; both files equal the served one\n",
        megabytes);
    report("download", "curl -o", result, double(megabytes) * 1024 * 1024, rounds);
    return 0;
}
