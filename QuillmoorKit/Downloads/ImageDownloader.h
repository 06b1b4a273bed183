#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/Core/Error.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Network/HTTPTransport.h"
#include "QuillmoorKit/Downloads/DownloadSharing.h"
#include "QuillmoorKit/Downloads/ImageCache.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

namespace qm {

struct DownloadProgress {
    int64_t received = 0;
    std::optional<int64_t> total;
    std::optional<double> bytesPerSecond;
    std::optional<double> secondsLeft;
    bool operator==(const DownloadProgress&) const = default;
};

class DownloadError : public Error {
public:
    enum class Kind { http, incomplete };
    static DownloadError http(int status);
    static DownloadError incomplete();
    Kind kind() const { return m_kind; }
    int status() const { return m_status; }

private:
    DownloadError(Kind kind, int status, std::string text)
        : Error(std::move(text))
        , m_kind(kind)
        , m_status(status)
    {
    }
    Kind m_kind;
    int m_status;
};

// The finished image, or why there is none.
struct DownloadResult {
    std::optional<std::filesystem::path> file;
    std::exception_ptr error;
};

// Fetches images into the cache, resuming unfinished downloads, one transfer per URL however many
// callers wait for it. Progress and results reach callers through the callback executor (the
// main queue in the application).
class ImageDownloader {
public:
    using Progress = std::function<void(const DownloadProgress&)>;
    using Completion = std::function<void(const DownloadResult&)>;

    ImageDownloader(ImageCache cache, std::unique_ptr<HTTPTransport> transport, Executor& callbacks,
        std::function<double()> uptime = {});
    ~ImageDownloader();

    static ImageDownloader& shared();

    // Starts or joins the URL's download. The completion runs exactly once; the returned id
    // cancels this call alone.
    UUID download(const std::string& remoteURL, Progress progress, Completion completion);
    void cancel(const UUID& call);

    const ImageCache& cache() const { return m_cache; }

private:
    struct Waiter {
        Progress progress;
        Completion completion;
    };
    struct Job {
        std::string remote;
        ResumePlan plan;
        FileDescriptor file;
        // Data waits here for a few large writes instead of many small ones.
        std::vector<uint8_t> unwritten;
        int64_t received = 0;
        std::optional<int64_t> total;
        TransferRateEstimator estimator { 0.2, 0.5 };
        double lastReport = 0;
        std::exception_ptr failure;
        bool isAbandoned = false;
    };
    class Delegate;

    std::shared_ptr<Job> activeJob(uint64_t transfer);
    bool didReceiveResponse(uint64_t transfer, const HTTPResponse& response);
    bool didReceiveData(uint64_t transfer, std::span<const uint8_t> data);
    void didComplete(uint64_t transfer, const std::optional<TransferError>& error);
    void report(const Job& job, std::vector<Waiter> waiters);
    bool flush(Job& job);
    void resume(std::vector<Waiter> waiters, DownloadResult result);
    void startTransfer(const std::string& remote);
    struct Handoff {
        std::filesystem::path image;
        std::vector<Waiter> waiters;
    };
    std::optional<Handoff> startNext(const std::string& remote);

    ImageCache m_cache;
    Executor& m_callbacks;
    std::function<double()> m_uptime;
    std::mutex m_lock;
    std::unordered_map<uint64_t, std::shared_ptr<Job>> m_jobs;
    DownloadSharing<Waiter> m_sharing;
    std::map<std::string, uint64_t> m_currentTask;
    // URLs whose last transfer is still writing out its bytes (and perhaps its sidecar or the
    // finished image). The next transfer for one starts only once that is done, so it resumes after
    // every byte received and never writes beside it.
    std::set<std::string> m_finishing;
    bool m_closing = false;
    std::shared_ptr<Delegate> m_delegate;
    std::unique_ptr<HTTPTransport> m_transport;
};

}
