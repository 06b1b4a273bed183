#include "QuillmoorKit/Downloads/InstallCoordinator.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Crypto/SHA256Hasher.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/Downloads/DataRequest.h"
#include "QuillmoorKit/Downloads/InstallPolicies.h"
#include "QuillmoorKit/Provisioning/ChecksumList.h"
#include "QuillmoorKit/Rules/VMErrorExplainer.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <thread>

namespace qm {

namespace fs = std::filesystem;

bool FractionThrottle::pass(double fraction)
{
    if (fraction < 1.0 && fraction - lastReported < 0.01)
        return false;
    lastReported = fraction;
    return true;
}

namespace {

    // Each piece of work on a thread of its own that nobody waits for.
    struct DetachedExecutor : Executor {
        void async(std::function<void()> work) override { std::thread(std::move(work)).detach(); }
    };

    TransferError downloadCancelled()
    {
        return TransferError(TransferError::Kind::cancelled, "The download was cancelled.");
    }

    // Continuation bytes of a UTF-8 sequence lie in 80...BF, narrower after some lead bytes.
    bool inRange(unsigned char byte, unsigned char low, unsigned char high)
    {
        return byte >= low && byte <= high;
    }

    // The bytes as UTF-8 text, each ill-formed part replaced by U+FFFD rather than refused.
    std::string lossyUTF8(std::string_view bytes)
    {
        static constexpr std::string_view replacement = "\xEF\xBF\xBD";
        std::string text;
        text.reserve(bytes.size());
        size_t i = 0;
        while (i < bytes.size()) {
            auto lead = static_cast<unsigned char>(bytes[i]);
            if (lead < 0x80) {
                text.push_back(char(lead));
                ++i;
                continue;
            }
            size_t length = 0;
            unsigned char low = 0x80, high = 0xBF;
            if (inRange(lead, 0xC2, 0xDF))
                length = 2;
            else if (inRange(lead, 0xE0, 0xEF)) {
                length = 3;
                if (lead == 0xE0)
                    low = 0xA0;
                else if (lead == 0xED)
                    high = 0x9F;
            } else if (inRange(lead, 0xF0, 0xF4)) {
                length = 4;
                if (lead == 0xF0)
                    low = 0x90;
                else if (lead == 0xF4)
                    high = 0x8F;
            }
            if (length == 0) {
                text += replacement;
                ++i;
                continue;
            }
            // The longest well-formed start of a sequence becomes one replacement character.
            size_t valid = 1;
            while (valid < length && i + valid < bytes.size()) {
                auto byte = static_cast<unsigned char>(bytes[i + valid]);
                bool fits = valid == 1 ? inRange(byte, low, high) : inRange(byte, 0x80, 0xBF);
                if (!fits)
                    break;
                ++valid;
            }
            if (valid == length)
                text.append(bytes.substr(i, length));
            else
                text += replacement;
            i += valid;
        }
        return text;
    }

}

std::shared_ptr<InstallCoordinator> InstallCoordinator::make()
{
    static DetachedExecutor detached;
    return make({ ImageDownloader::shared(), ImageCache::standard(), HTTPTransport::make(), MainQueue::shared(),
        detached, Preferences::standard() });
}

std::shared_ptr<InstallCoordinator> InstallCoordinator::make(Services services)
{
    return std::shared_ptr<InstallCoordinator>(new InstallCoordinator(std::move(services)));
}

InstallCoordinator::InstallCoordinator(Services services)
    : m_downloader(services.downloader)
    , m_cache(std::move(services.cache))
    , m_session(std::move(services.session))
    , m_main(services.main)
    , m_hashing(services.hashing)
    , m_preferences(services.preferences)
{
    pausedIDs.set(AppPreferences::pausedDownloads(m_preferences));
}

void InstallCoordinator::setPaused(const UUID& id, bool paused)
{
    if (pausedIDs.get().contains(id) == paused)
        return;
    pausedIDs.modify([&](auto& ids) {
        if (paused)
            ids.insert(id);
        else
            ids.erase(id);
    });
    AppPreferences::setPausedDownloads(m_preferences, pausedIDs.get());
}

bool InstallCoordinator::isPaused(const UUID& id) const
{
    return pausedIDs.get().contains(id) && !tasks.contains(id);
}

void InstallCoordinator::prunePaused(const std::set<UUID>& keeping)
{
    std::set<UUID> kept;
    for (const auto& id : pausedIDs.get())
        if (keeping.contains(id) || tasks.contains(id))
            kept.insert(id);
    if (kept == pausedIDs.get())
        return;
    pausedIDs.set(kept);
    AppPreferences::setPausedDownloads(m_preferences, kept);
}

void InstallCoordinator::clear(const UUID& id)
{
    tasks.erase(id);
    phases.modify([&](auto& all) { all.erase(id); });
    runTokens.erase(id);
    remotes.erase(id);
    std::erase(macOSQueue, id);
    macOSInstalling.erase(id);
}

std::vector<InstallCoordinator::ActiveDownload> InstallCoordinator::activeDownloads() const
{
    std::vector<std::pair<std::string, ActiveDownload>> downloading;
    for (const auto& [id, phase] : phases.get())
        if (phase.kind == InstallPhase::Kind::downloading)
            downloading.push_back({ id.text(), { id, phase.progress } });
    std::sort(downloading.begin(), downloading.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<ActiveDownload> result;
    for (auto& [text, download] : downloading)
        result.push_back(std::move(download));
    return result;
}

bool InstallCoordinator::isCurrentRun(const UUID& id, const UUID& token) const
{
    auto found = runTokens.find(id);
    return found != runTokens.end() && found->second == token;
}

void InstallCoordinator::forgetPhaseIfIdle(const UUID& id)
{
    if (!runTokens.contains(id))
        phases.modify([&](auto& all) { all.erase(id); });
}

void InstallCoordinator::setPhase(const UUID& id, InstallPhase phase)
{
    phases.modify([&](auto& all) { all[id] = std::move(phase); });
}

std::optional<InstallPhase::Kind> InstallCoordinator::phaseKind(const UUID& id) const
{
    auto found = phases.get().find(id);
    if (found == phases.get().end())
        return std::nullopt;
    return found->second.kind;
}

bool InstallCoordinator::isCached(const std::string& remoteURL) const
{
    return m_cache.cachedFile(remoteURL).has_value();
}

void InstallCoordinator::installerFile(const InstallSource& source, const UUID& id,
    const std::shared_ptr<InstallTask>& task, std::function<void(const DownloadResult&)> completion)
{
    auto weak = weak_from_this();
    auto answer = [&](DownloadResult result) {
        m_main.async([weak, completion = std::move(completion), result = std::move(result)] {
            if (weak.lock() && completion)
                completion(result);
        });
    };
    // A file the user chose wins over any download.
    if (source.localPath) {
        std::error_code error;
        if (fs::exists(*source.localPath, error))
            answer({ fs::path(*source.localPath), nullptr });
        else
            answer({ std::nullopt, std::make_exception_ptr(installerMissing()) });
        return;
    }
    if (!source.remoteURL) {
        answer({ std::nullopt, std::make_exception_ptr(installerMissing()) });
        return;
    }
    const auto& url = *source.remoteURL;
    // A resumed download shows what it already has before the server answers.
    setPhase(id,
        InstallPhase::downloading({ m_cache.partialSize(url), source.expectedSizeBytes, std::nullopt, std::nullopt }));
    if (task->isCancelled()) {
        answer({ std::nullopt, std::make_exception_ptr(downloadCancelled()) });
        return;
    }
    auto registration = std::make_shared<Subscription>();
    auto call = m_downloader.download(
        url,
        [weak, id](const DownloadProgress& progress) {
            if (auto self = weak.lock())
                self->reportDownloadProgress(progress, id);
        },
        [weak, registration, completion](const DownloadResult& result) {
            registration->reset();
            if (weak.lock() && completion)
                completion(result);
        });
    *registration = task->onCancel([&downloader = m_downloader, call] { downloader.cancel(call); });
}

void InstallCoordinator::verifyDownload(const fs::path& file, const std::string& checksumURL,
    const std::string& fileName, const std::string& remoteURL, const UUID& id, const std::shared_ptr<InstallTask>& task,
    std::function<void(std::exception_ptr)> completion)
{
    setPhase(id, InstallPhase::verifying(0));
    auto weak = weak_from_this();
    auto registration = std::make_shared<Subscription>();
    auto transfer = DataRequest::start(*m_session, checksumURL, m_main,
        [weak, registration, file, fileName, remoteURL, id, task, completion](const DataResponse& answer) {
            registration->reset();
            auto self = weak.lock();
            if (!self || !completion)
                return;
            if (answer.error)
                return completion(answer.error);
            if (answer.response.status != 200)
                return completion(std::make_exception_ptr(DownloadError::http(answer.response.status)));
            auto expected = ChecksumList::expectedDigest(fileName, lossyUTF8(answer.body));
            if (!expected)
                return completion(std::make_exception_ptr(notInChecksumList()));
            self->checkDigest(file, expected->second, expected->first, remoteURL, id, task, completion);
        });
    *registration = task->onCancel([session = std::weak_ptr<HTTPTransport>(m_session), transfer] {
        if (auto alive = session.lock())
            alive->cancel(transfer);
    });
}

void InstallCoordinator::checkDigest(const fs::path& file, std::string expected, FileDigest::Algorithm algorithm,
    const std::string& remoteURL, const UUID& id, const std::shared_ptr<InstallTask>& task,
    std::function<void(std::exception_ptr)> completion)
{
    auto weak = weak_from_this();
    hashFile(file, algorithm, id, task,
        [weak, expected = std::move(expected), remoteURL, id, completion](const DigestResult& result) {
            auto self = weak.lock();
            if (!self)
                return;
            if (result.error)
                return completion(result.error);
            if (result.digest == expected)
                return completion(nullptr);
            std::set<std::string> busy;
            for (const auto& [other, url] : self->remotes)
                if (other != id && self->tasks.contains(other))
                    busy.insert(url);
            auto configs = self->allConfigs ? self->allConfigs() : std::vector<VMConfig>();
            if (ImageDiscardPolicy::shouldDiscard(remoteURL, id, configs, self->m_cache, busy)) {
                self->m_cache.discardPartial(remoteURL);
                return completion(std::make_exception_ptr(mismatchDeleted()));
            }
            completion(std::make_exception_ptr(mismatchKept()));
        });
}

void InstallCoordinator::hashFile(const fs::path& file, FileDigest::Algorithm algorithm, const UUID& id,
    const std::shared_ptr<InstallTask>& task, std::function<void(const DigestResult&)> completion)
{
    m_hashing.async([weak = weak_from_this(), &main = m_main, file, algorithm, id, task, completion] {
        FractionThrottle throttle;
        auto progress = [&](double fraction) {
            if (task->isCancelled())
                return false;
            if (throttle.pass(fraction))
                main.async([weak, id, fraction] {
                    auto self = weak.lock();
                    if (self && self->phaseKind(id) == InstallPhase::Kind::verifying)
                        self->setPhase(id, InstallPhase::verifying(fraction));
                });
            return true;
        };
        DigestResult result;
        try {
            result.digest = algorithm == FileDigest::Algorithm::sha512
                ? FileDigest::compute(file, FileDigest::Algorithm::sha512, progress)
                : SHA256Hasher::hashFile(file, progress);
        } catch (...) {
            result.error = std::current_exception();
        }
        main.async([weak, completion, result = std::move(result)] {
            if (weak.lock() && completion)
                completion(result);
        });
    });
}

void InstallCoordinator::reportDownloadProgress(const DownloadProgress& progress, const UUID& id)
{
    // After a pause or a cancel the task entry is gone, and late reports change nothing.
    if (tasks.contains(id))
        setPhase(id, InstallPhase::downloading(progress));
}

void InstallCoordinator::reportInstallProgress(const UUID& id, double fraction)
{
    if (phaseKind(id) == InstallPhase::Kind::installing)
        setPhase(id, InstallPhase::installing(fraction));
}

const VMProblem& InstallCoordinator::mismatchDeleted()
{
    static const VMProblem problem("Download Didn't Match",
        "The file doesn't match the publisher's checksum, so it was deleted. Try again to download a fresh copy.",
        VMProblem::Recovery::retry());
    return problem;
}

const VMProblem& InstallCoordinator::mismatchKept()
{
    static const VMProblem problem("Download Didn't Match",
        "The file doesn't match the publisher's checksum. It was kept because another VM uses it. Try again later or "
        "choose another version.",
        VMProblem::Recovery::retry());
    return problem;
}

const VMProblem& InstallCoordinator::notInChecksumList()
{
    static const VMProblem problem("Can't Verify the Download",
        "The publisher's checksum list doesn't include this file. Try again later or choose another version.",
        VMProblem::Recovery::retry());
    return problem;
}

const VMProblem& InstallCoordinator::installerMissing()
{
    static const VMProblem problem("Installer Not Found",
        "The installer file was moved or deleted. Choose it again with Reinstall.", VMProblem::Recovery::none());
    return problem;
}

const VMProblem& InstallCoordinator::needsAppleSilicon()
{
    static const VMProblem problem(
        "Needs Apple Silicon", "macOS VMs need a Mac with Apple silicon.", VMProblem::Recovery::none());
    return problem;
}

VMProblem InstallCoordinator::problem(const std::exception_ptr& error)
{
    // Our errors read as the platform errors they stand for, so the explainer's texts apply.
    std::string domain = "app.tarnwell.quillmoor";
    int64_t code = 0;
    std::string text;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const VMProblem& problem) {
        return problem;
    } catch (const TransferError& transfer) {
        domain = VMErrorExplainer::urlDomain;
        switch (transfer.kind()) {
        case TransferError::Kind::cancelled:
            code = -999;
            break;
        case TransferError::Kind::timedOut:
            code = -1001;
            break;
        case TransferError::Kind::unsupportedURL:
            code = -1002;
            break;
        case TransferError::Kind::network:
            code = -1005;
            break;
        }
        text = transfer.text();
    } catch (const FileError& file) {
        if (file.code() == ENOSPC) {
            domain = VMErrorExplainer::cocoaDomain;
            code = VMErrorExplainer::cocoaOutOfSpaceCode;
        } else {
            domain = "NSPOSIXErrorDomain";
            code = file.code();
        }
        text = file.text();
    } catch (const std::exception& other) {
        text = other.what();
    } catch (...) {
    }
    return VMErrorExplainer::explain(domain, code, text, VMErrorExplainer::Context::install);
}

}
