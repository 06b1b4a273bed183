/*
 * Brings images into the cache through a partial file that a later attempt can continue. A call
 * looks in the cache, then joins the transfer for its URL or starts one. The transport reports a
 * response, pieces of data and an end, which in turn position the partial file, fill it and make
 * it the finished image. m_lock guards the jobs, waiters, current transfers and finishing URLs,
 * and callers' closures go to the executor after it is released. A job's file, buffer and counters
 * are used outside that lock, by the callbacks of its own transfer.
 */
#include "QuillmoorKit/Downloads/ImageDownloader.h"

#include "Platform/Concurrency/MainQueue.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qm {

DownloadError DownloadError::http(int status)
{
    // A 404 gets advice of its own, since asking the same link again would not help. Other
    // refusals show their number, so a 503 ends in "(HTTP 503)."
    if (status == 404)
        return DownloadError(
            Kind::http, status, "The file is no longer on the server. Update Quillmoor for a newer link.");
    return DownloadError(Kind::http, status, "The server refused the download (HTTP " + std::to_string(status) + ").");
}

DownloadError DownloadError::incomplete()
{
    // There is no refusing status to give here, so status() is 0 and kind() tells this case apart.
    return DownloadError(
        Kind::incomplete, 0, "The download ended early. It continues from where it stopped when you retry.");
}

// 4 MiB, or 4,194,304 bytes. It is a threshold, not a cap: the piece that reaches it is written
// together with what was waiting. Smaller remainders stay in memory until didComplete flushes
// them.
static constexpr size_t writeSize = 4 << 20;

static TransferError cancelledTransfer()
{
    return TransferError(TransferError::Kind::cancelled, "The download was canceled.");
}

// Forwards the transport's callbacks; the downloader outlives its transport.
class ImageDownloader::Delegate final : public HTTPTransferDelegate {
public:
    explicit Delegate(ImageDownloader& owner)
        : m_owner(owner)
    {
    }
    bool didReceiveResponse(uint64_t transfer, const HTTPResponse& response) override
    {
        return m_owner.didReceiveResponse(transfer, response);
    }
    bool didReceiveData(uint64_t transfer, std::span<const uint8_t> data) override
    {
        return m_owner.didReceiveData(transfer, data);
    }
    void didComplete(uint64_t transfer, const std::optional<TransferError>& error) override
    {
        m_owner.didComplete(transfer, error);
    }

private:
    ImageDownloader& m_owner;
};

// Without an uptime function, time comes from the steady clock in seconds, which does not jump
// when the system time is set. The delegate holds a plain reference to this object, so the
// transport must go first.
ImageDownloader::ImageDownloader(
    ImageCache cache, std::unique_ptr<HTTPTransport> transport, Executor& callbacks, std::function<double()> uptime)
    : m_cache(std::move(cache))
    , m_callbacks(callbacks)
    , m_uptime(uptime
              ? std::move(uptime)
              : [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); })
    , m_delegate(std::make_shared<Delegate>(*this))
    , m_transport(std::move(transport))
{
}

// The transport is destroyed after m_lock is released, because a callback still running may need
// that lock to finish.
ImageDownloader::~ImageDownloader()
{
    {
        // A transfer ending now must not start the next one on a transport going away.
        std::lock_guard lock(m_lock);
        m_closing = true;
    }
    m_transport.reset(); // no callback can arrive after this
}

ImageDownloader& ImageDownloader::shared()
{
    // Built at the first call; C++ runs this initialization once even when several threads arrive
    // together.
    static ImageDownloader downloader(ImageCache::standard(), HTTPTransport::make(), MainQueue::shared());
    return downloader;
}

UUID ImageDownloader::download(const std::string& remoteURL, Progress progress, Completion completion)
{
    auto call = UUID::random();
    // Moves the completion out, so it can run once per call; each use below is followed by a
    // return. The waiter has no progress closure, so a cached image produces no progress report.
    auto finishNow = [&](DownloadResult result) {
        resume({ Waiter { {}, std::move(completion) } }, std::move(result));
    };
    if (auto cached = m_cache.cachedFile(remoteURL)) {
        finishNow({ *cached, nullptr });
        return call;
    }
    try {
        // The folder must exist before the response arrives: opening the partial file creates the
        // file but not its parent.
        m_cache.createDirectory();
    } catch (...) {
        finishNow({ std::nullopt, std::current_exception() });
        return call;
    }
    std::unique_lock lock(m_lock);
    // Looks again under the lock, because a transfer may have finished the image since the first
    // look. Without this, the call would download it a second time. The lock is released before
    // finishNow, since an executor that runs work at once could re-enter download and block on
    // m_lock.
    if (!m_sharing.waitersByURL.contains(remoteURL)) {
        if (auto cached = m_cache.cachedFile(remoteURL)) {
            lock.unlock();
            finishNow({ *cached, nullptr });
            return call;
        }
    }
    // The waiter is registered before the m_finishing test, so that startNext finds it when the
    // earlier transfer ends.
    if (m_sharing.join(remoteURL, call, Waiter { std::move(progress), std::move(completion) })
        == DownloadSharing<Waiter>::Join::joined)
        return call;

    // Otherwise the transfer that is finishing starts it.
    if (!m_finishing.contains(remoteURL))
        startTransfer(remoteURL);
    return call;
}

// Called with the lock held.
void ImageDownloader::startTransfer(const std::string& remote)
{
    if (m_closing)
        return;
    auto job = std::make_shared<Job>();
    job->remote = remote;
    // Bytes of an unfinished download count only when they came from this very URL: two servers'
    // files that share a name must never be spliced.
    auto info = m_cache.partialInfo(remote);
    if (info && info->url != remote)
        info.reset();
    // plan.offset is kept in the job because didReceiveResponse compares the server's answer with
    // the offset that was asked for.
    job->plan = ResumePlan::make(m_cache.partialSize(remote), info);
    // Starting only queues the transfer, so its callbacks wait for this lock and find the job.
    auto transfer = m_transport->start({ remote, job->plan.headers }, m_delegate);
    // m_jobs keeps a transfer until its didComplete, while m_currentTask names the one that the
    // URL's callers wait for. A cancelled transfer leaves m_currentTask at once and m_jobs when it
    // ends.
    m_jobs[transfer] = job;
    m_currentTask[remote] = transfer;
}

// Called with the lock held once the URL's last transfer has finished: starts the transfer its new
// callers wait for, or gives back the image that transfer left for them.
std::optional<ImageDownloader::Handoff> ImageDownloader::startNext(const std::string& remote)
{
    m_finishing.erase(remote);
    // The callers may have left in the meantime. A second transfer beside a current one would
    // write to the same partial file.
    if (!m_sharing.waitersByURL.contains(remote) || m_currentTask.contains(remote))
        return std::nullopt;
    // Callers who joined while the image was being put in place land here. They are returned
    // rather than called, because the lock is still held.
    if (auto cached = m_cache.cachedFile(remote))
        return Handoff { *cached, m_sharing.finish(remote) };
    startTransfer(remote);
    return std::nullopt;
}

void ImageDownloader::cancel(const UUID& call)
{
    std::optional<uint64_t> abandoned;
    std::optional<Waiter> waiter;
    {
        std::lock_guard lock(m_lock);
        // An id that has already finished or left yields nothing, so a late or repeated cancel
        // does nothing.
        auto left = m_sharing.leave(call);
        if (!left)
            return;
        waiter = std::move(left->waiter);
        if (left->isLast) {
            if (auto current = m_currentTask.find(left->url); current != m_currentTask.end()) {
                if (auto job = m_jobs.find(current->second); job != m_jobs.end()) {
                    // From here activeJob hides the job, so further data is dropped. The
                    // m_finishing mark holds back a new transfer until didComplete has written out
                    // the buffered bytes.
                    job->second->isAbandoned = true;
                    m_finishing.insert(left->url);
                }
                abandoned = current->second;
                m_currentTask.erase(current);
            }
        }
    }
    // Runs unlocked, as does the transport's cancel below, since the completion may call back into
    // this class.
    resume({ std::move(*waiter) }, { std::nullopt, std::make_exception_ptr(cancelledTransfer()) });
    if (abandoned)
        m_transport->cancel(*abandoned);
}

std::shared_ptr<ImageDownloader::Job> ImageDownloader::activeJob(uint64_t transfer)
{
    // The shared pointer keeps the job alive for the callback even if its map entry is erased
    // after the lock is released.
    std::lock_guard lock(m_lock);
    auto found = m_jobs.find(transfer);
    if (found == m_jobs.end() || found->second->isAbandoned)
        return nullptr;
    return found->second;
}

bool ImageDownloader::didReceiveResponse(uint64_t transfer, const HTTPResponse& response)
{
    // Failures below are stored in the job before returning false; didComplete prefers them to the
    // transport's error, so callers learn the real cause.
    auto job = activeJob(transfer);
    if (!job)
        return false;
    auto decision = ResumeDecision::decide(
        response.status, job->plan.offset, response.header("content-range"), response.expectedContentLength);
    auto partial = m_cache.partialURL(job->remote);
    // Opened without O_TRUNC, because the kept bytes must survive until the response has been
    // judged. A refusal returns before the truncation and leaves them as they were.
    FileDescriptor file(::open(partial.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!file.isOpen()) {
        job->failure = std::make_exception_ptr(FileError("open", partial, errno));
        return false;
    }
    // Stays 0 for a restart. When appending at 1000, the file is cut to 1000 bytes, writing
    // continues at position 1000 and received starts at 1000, so progress counts the whole image.
    int64_t keep = 0;
    switch (decision.kind) {
    case ResumeDecision::Kind::append:
        keep = decision.offset;
        job->total = decision.totalLength;
        break;
    case ResumeDecision::Kind::restart:
        // If neither length is known, total stays empty and didComplete accepts whatever length
        // arrives.
        job->total = decision.totalLength ? decision.totalLength : response.expectedContentLength;
        break;
    case ResumeDecision::Kind::fail:
        job->failure = std::make_exception_ptr(DownloadError::http(decision.status));
        return false;
    }
    if (::ftruncate(file.get(), keep) != 0 || ::lseek(file.get(), keep, SEEK_SET) < 0) {
        job->failure = std::make_exception_ptr(FileError("truncate", partial, errno));
        return false;
    }
    job->received = keep;
    job->file = std::move(file);
    try {
        // Saved after the truncation, so that the new validators are not put beside bytes of an
        // older version.
        m_cache.savePartialInfo({ job->remote, response.header("etag"), response.header("last-modified"), job->total });
    } catch (...) {
        job->failure = std::current_exception();
        return false;
    }
    // A restart after anything but a 200 carries a body that need not start at byte 0 (a 416, a
    // range elsewhere). The file and sidecar now ask for everything next time; this body must
    // never become the image.
    if (decision.kind == ResumeDecision::Kind::restart && response.status != 200) {
        job->failure = std::make_exception_ptr(DownloadError::incomplete());
        return false;
    }
    return true;
}

bool ImageDownloader::didReceiveData(uint64_t transfer, std::span<const uint8_t> data)
{
    auto job = activeJob(transfer);
    if (!job || !job->file.isOpen())
        return true;
    job->unwritten.insert(job->unwritten.end(), data.begin(), data.end());
    // received also counts bytes still in the buffer, so it can run ahead of the file's size.
    if (job->unwritten.size() >= writeSize && !flush(*job))
        return false;
    job->received += int64_t(data.size());
    double now = m_uptime();
    job->estimator.update(job->received, now);
    // At most four reports a second. After a report at 10.0 s, pieces at 10.1 and 10.2 just feed
    // the estimator, and one at 10.3 is reported.
    if (now - job->lastReport >= 0.25) {
        job->lastReport = now;
        std::vector<Waiter> waiters;
        {
            std::lock_guard lock(m_lock);
            waiters = m_sharing.waiters(job->remote);
        }
        report(*job, std::move(waiters));
    }
    return true;
}

bool ImageDownloader::flush(Job& job)
{
    size_t written = 0;
    while (written < job.unwritten.size()) {
        // write may take fewer bytes than offered: if 3 MiB of 5 are taken, the next round offers
        // the remaining 2. An interrupted call is simply repeated.
        ssize_t n = ::write(job.file.get(), job.unwritten.data() + written, job.unwritten.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            job.failure = std::make_exception_ptr(FileError("write", m_cache.partialURL(job.remote), errno));
            return false;
        }
        written += size_t(n);
    }
    job.unwritten.clear();
    return true;
}

void ImageDownloader::report(const Job& job, std::vector<Waiter> waiters)
{
    // A snapshot, so the closure does not refer to the job, whose counters go on changing. Time
    // left needs a known total.
    DownloadProgress progress { job.received, job.total, job.estimator.bytesPerSecond, std::nullopt };
    if (job.total)
        progress.secondsLeft = job.estimator.secondsLeft(*job.total - job.received);
    m_callbacks.async([waiters = std::move(waiters), progress] {
        for (auto& waiter : waiters)
            if (waiter.progress)
                waiter.progress(progress);
    });
}

void ImageDownloader::resume(std::vector<Waiter> waiters, DownloadResult result)
{
    m_callbacks.async([waiters = std::move(waiters), result = std::move(result)] {
        for (auto& waiter : waiters)
            if (waiter.completion)
                waiter.completion(result);
    });
}

void ImageDownloader::didComplete(uint64_t transfer, const std::optional<TransferError>& error)
{
    std::shared_ptr<Job> job;
    std::vector<Waiter> waiters;
    bool isAbandoned = false;
    {
        std::lock_guard lock(m_lock);
        auto found = m_jobs.find(transfer);
        if (found == m_jobs.end())
            return;
        job = found->second;
        m_jobs.erase(found);
        isAbandoned = job->isAbandoned;
        // A cancelled transfer is no longer current, so it takes no waiters here; those present by
        // then wait for the next transfer.
        if (auto current = m_currentTask.find(job->remote);
            current != m_currentTask.end() && current->second == transfer) {
            m_currentTask.erase(current);
            waiters = m_sharing.finish(job->remote);
            m_finishing.insert(job->remote);
        }
    }
    if (job->file.isOpen()) {
        if (!flush(*job) && !job->failure)
            job->failure = std::make_exception_ptr(FileError("write", m_cache.partialURL(job->remote), EIO));
        // The image is finished only once its bytes are on the disk.
        if (::fsync(job->file.get()) != 0 && !job->failure)
            job->failure = std::make_exception_ptr(FileError("fsync", m_cache.partialURL(job->remote), errno));
        job->file.reset();
    }
    DownloadResult result;
    if (!isAbandoned) {
        // The job's own failure comes first, then the transport's error, then the length. With 600
        // of 1000 bytes the result is incomplete, and the partial file stays for a retry.
        if (job->failure) {
            result.error = job->failure;
        } else if (error) {
            result.error = std::make_exception_ptr(*error);
        } else if (!job->total || job->received >= *job->total) {
            // Sent regardless of the quarter-second limit, so callers see the final count before
            // the completion.
            report(*job, waiters);
            try {
                result.file = m_cache.finishPartial(job->remote);
            } catch (...) {
                result.error = std::current_exception();
            }
        } else {
            result.error = std::make_exception_ptr(DownloadError::incomplete());
        }
    }
    std::optional<Handoff> next;
    {
        std::lock_guard lock(m_lock);
        // Must follow the closing and finishing above: startNext then finds either the image or a
        // partial file of settled size.
        next = startNext(job->remote);
    }
    if (!isAbandoned)
        resume(std::move(waiters), std::move(result));
    if (next)
        resume(std::move(next->waiters), { next->image, nullptr });
}

}
