/*
 * Carries a VM's pending install from its source image to a saved configuration. A run obtains the
 * image, checks it against a checksum list where one is given, then either attaches the disc or
 * converts the cloud image to a disk, and ends in finishRun or endRun. The steps are chained by
 * callbacks that hold the coordinator weakly, so a pending step doesn't keep it alive. Hashing and
 * conversion go to the background executor and post their results back to the main queue, where
 * the phase, task and token maps change. The run token decides whether a late result may still
 * touch its VM.
 */
#include "QuillmoorKit/Downloads/InstallCoordinator.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Crypto/CancellationError.h"
#include "Platform/Crypto/SHA256Hasher.h"
#include "Platform/Text/UnicodeText.h"
#include "QuillmoorKit/Configuration/VMSupport.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/Downloads/CloudImageDisk.h"
#include "QuillmoorKit/Downloads/DataRequest.h"
#include "QuillmoorKit/Downloads/ImageCacheIndex.h"
#include "QuillmoorKit/Downloads/InstallPolicies.h"
#include "QuillmoorKit/Provisioning/ChecksumList.h"
#include "QuillmoorKit/Provisioning/URLText.h"
#include "QuillmoorKit/Rules/VMErrorExplainer.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <thread>

namespace qm {

namespace fs = std::filesystem;

namespace {

    // Each piece of work on a thread of its own that nobody waits for.
    struct DetachedExecutor : Executor {
        // Detaching is needed because a std::thread destroyed while still joinable ends the
        // program. With no handle left to join, work must own or share whatever it uses and report
        // back by itself.
        void async(std::function<void()> work) override { std::thread(std::move(work)).detach(); }
    };

    // The transfer-shaped form of a cancellation, used when the task was cancelled before a
    // download began; later steps use cancelledRun() instead. endRun takes both to
    // InstallInterruption::isCancellation together with the task's own flag.
    TransferError downloadCancelled()
    {
        return TransferError(TransferError::Kind::cancelled, "The download was canceled.");
    }

}

std::shared_ptr<InstallCoordinator> InstallCoordinator::make()
{
    // Static because Services stores executors by reference: a local one would leave m_background
    // dangling once make() returned.
    static DetachedExecutor detached;
    return make({ ImageDownloader::shared(), ImageCache::standard(), HTTPTransport::make(), MainQueue::shared(),
        detached, Preferences::standard() });
}

std::shared_ptr<InstallCoordinator> InstallCoordinator::make(Services services)
{
    // The constructor is private, so std::make_shared can't reach it. The object must be owned by
    // a shared_ptr from the start, because the asynchronous steps rely on weak_from_this(), which
    // stays empty for an object without one.
    return std::shared_ptr<InstallCoordinator>(new InstallCoordinator(std::move(services)));
}

InstallCoordinator::InstallCoordinator(Services services)
    : m_downloader(services.downloader)
    , m_cache(std::move(services.cache))
    , m_session(std::move(services.session))
    , m_main(services.main)
    , m_background(services.background)
    , m_preferences(services.preferences)
{
    // Restores the pause marks saved earlier. From here on, setPaused and prunePaused write the
    // preferences after changing the set, which keeps the two in step.
    pausedIDs.set(AppPreferences::pausedDownloads(m_preferences));
}

void InstallCoordinator::setPaused(const UUID& id, bool paused)
{
    // A mark already in the wanted state ends here, sparing the observable a change and the
    // preferences a write. start() calls this with false for a VM whether or not it was paused.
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

// A mark survives when its VM is listed or has a task. With marks A, B and C, a list holding A and
// a running task for B, the kept set is A and B, and C is dropped.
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

// Removing the run token makes a run still in flight stale: when its result arrives, isCurrentRun
// fails and neither the configuration nor the failure is written. A caller that wants the work
// itself to stop has to cancel the task separately.
void InstallCoordinator::clear(const UUID& id)
{
    tasks.erase(id);
    phases.modify([&](auto& all) { all.erase(id); });
    runTokens.erase(id);
    remotes.erase(id);
    std::erase(macOSQueue, id);
    macOSInstalling.erase(id);
}

// The id text is paired with each entry so that it is made once per VM rather than in every
// comparison of the sort. Phases live in a map ordered by UUID, whose order need not be that of
// the texts.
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

// False both when the VM has no token, as after clear(), and when a newer start() has replaced it.
bool InstallCoordinator::isCurrentRun(const UUID& id, const UUID& token) const
{
    auto found = runTokens.find(id);
    return found != runTokens.end() && found->second == token;
}

// A stale run may have set a phase after clear() removed the old one, for example when
// installerFile announces a download. That leftover goes away here, but with a token present the
// phase belongs to a newer run and stays.
void InstallCoordinator::forgetPhaseIfIdle(const UUID& id)
{
    if (!runTokens.contains(id))
        phases.modify([&](auto& all) { all.erase(id); });
}

// The task, token and first phase are recorded before the run is queued, so a second call made
// before the main queue reaches it finds the task and does nothing. The run works on a copy of the
// configuration taken now; finishRun later merges in what changed meanwhile.
void InstallCoordinator::start(const std::shared_ptr<VMItem>& item, const HostInfo&)
{
    const auto& id = item->id();
    if (tasks.contains(id))
        return;
    const auto& config = item->config();
    if (!config || !config->pendingInstall)
        return;
    setPaused(id, false);
    auto token = UUID::random();
    runTokens[id] = token;
    setPhase(id, InstallPhase::preparing());
    // checkDigest reads this map to learn which images other VMs are fetching. An entry left from
    // an earlier source would protect the wrong image, hence the erase when the source has no
    // remote URL.
    if (const auto& url = config->pendingInstall->source.remoteURL)
        remotes[id] = *url;
    else
        remotes.erase(id);
    auto task = InstallTask::make();
    tasks[id] = task;
    m_main.async([weak = weak_from_this(), item, configuration = *config, token, task] {
        if (auto self = weak.lock())
            self->runInstall(item, configuration, token, task);
    });
}

// The error is cleared both in the configuration and in the preferences. If the preference stayed,
// showKeptFailure could bring the old failure back.
void InstallCoordinator::retry(const std::shared_ptr<VMItem>& item, const HostInfo& host)
{
    std::optional<VMConfig> config = item->config();
    if (!config || !config->pendingInstall)
        return;
    config->pendingInstall->lastError.reset();
    item->saveConfig(*config);
    AppPreferences::keepInstallFailure(m_preferences, item->id(), std::nullopt);
    start(item, host);
}

bool InstallCoordinator::showKeptFailure(const std::shared_ptr<VMItem>& item)
{
    const auto& id = item->id();
    auto kept = AppPreferences::keptInstallFailure(m_preferences, id);
    if (!kept)
        return false;
    const auto& config = item->config();
    // The kept failure is out of date when nothing is left to install, or redundant when the
    // configuration already carries an error. Either way it is dropped so that it isn't considered
    // again.
    if (!config || !config->pendingInstall || config->pendingInstall->lastError) {
        AppPreferences::keepInstallFailure(m_preferences, id, std::nullopt);
        return false;
    }
    VMProblem failure(kept->title, kept->message, VMProblem::Recovery::retry());
    setPhase(id, InstallPhase::failed(failure));
    // Tries Config.json again. If the save works, recordFailure removes the kept copy; if not, it
    // stores the copy anew.
    recordFailure(*item, failure);
    return true;
}

// What one install run carries from step to step.
struct InstallCoordinator::Run {
    std::shared_ptr<VMItem> item;
    VMConfig configuration;
    UUID token;
    std::shared_ptr<InstallTask> task;
    UUID id;
    InstallSource source;
    // Tells whether the image was in the cache before the run asked for it. installCloudImage
    // downloads a second time just in that case, since a mismatch in a fresh download would not be
    // cured by discarding an old copy.
    bool wasCached = false;
    // The image as first obtained; a second download of a bad cached copy lands at the same place.
    fs::path file;
};

namespace {

    std::exception_ptr cancelledRun()
    {
        return std::make_exception_ptr(CancellationError());
    }

    // Compares by value, so a copy of one of the fixed problems still matches. The error must not
    // be null, because rethrowing a null exception_ptr is undefined; installCloudImage tests for
    // that first.
    bool isProblem(const std::exception_ptr& error, const VMProblem& wanted)
    {
        try {
            std::rethrow_exception(error);
        } catch (const VMProblem& problem) {
            return problem == wanted;
        } catch (...) {
        }
        return false;
    }

    // Config.json as it is now; the item's loaded configuration when it can't be read.
    std::optional<VMConfig> latestConfig(const VMItem& item)
    {
        try {
            return item.bundle().readConfig();
        } catch (const std::exception&) {
            return item.config();
        }
    }

    // Clamps at both ends. A negative size counts as 0, so -5 gives 0 bytes, and a size too large
    // to multiply is cut to the greatest whole number of GB that fits in 64 bits, where the
    // product would otherwise wrap to a small disk.
    uint64_t requestedDiskBytes(int64_t diskGB)
    {
        auto gb = uint64_t(std::max<int64_t>(diskGB, 0));
        auto limit = std::numeric_limits<uint64_t>::max() / uint64_t(VMBundle::bytesPerGB);
        return std::min(gb, limit) * uint64_t(VMBundle::bytesPerGB);
    }

}

void InstallCoordinator::runInstall(const std::shared_ptr<VMItem>& item, const VMConfig& configuration,
    const UUID& token, const std::shared_ptr<InstallTask>& task)
{
    if (!configuration.pendingInstall)
        return;
    auto run = std::make_shared<Run>(
        Run { item, configuration, token, task, configuration.id, configuration.pendingInstall->source, false, {} });
    // Has to be asked before installerFile, which may itself put the image into the cache and so
    // make the answer true for a fresh download.
    run->wasCached = run->source.remoteURL && isCached(*run->source.remoteURL);
    installerFile(run->source, run->id, task, [weak = weak_from_this(), run](const DownloadResult& result) {
        if (auto self = weak.lock())
            self->continueWithFile(run, result);
    });
}

void InstallCoordinator::continueWithFile(const std::shared_ptr<Run>& run, const DownloadResult& result)
{
    // A missing file without an error still needs a reason to show, so it is reported as a missing
    // installer.
    if (!result.file)
        return endRun(run, result.error ? result.error : std::make_exception_ptr(installerMissing()));
    run->file = *result.file;
    // The task can be cancelled between the file's arrival and this callback. Stopping here keeps
    // verification or conversion from starting for a run nobody wants.
    if (run->task->isCancelled())
        return endRun(run, cancelledRun());
    switch (run->source.kind) {
    case InstallSource::Kind::macOSRestoreImage:
        // Only Apple's installer on a Mac with Apple silicon makes a macOS guest from a restore
        // image; no Linux host has it, so the image stays in the cache and the install ends here.
        return endRun(run, std::make_exception_ptr(needsAppleSilicon()));
    case InstallSource::Kind::linuxISO:
        return verifyIfListed(run, run->file, [weak = weak_from_this(), run](std::exception_ptr error) {
            auto self = weak.lock();
            if (!self)
                return;
            if (error)
                return self->endRun(run, error);
            // The disc is used from the cache in place.
            VMConfig installed = run->configuration;
            installed.installerMedia = AttachedMedia { run->file.string(), true };
            if (run->task->isCancelled())
                return self->endRun(run, cancelledRun());
            self->finishRun(run, installed);
        });
    case InstallSource::Kind::linuxCloudImage:
        return installCloudImage(run);
    }
}

// Completes at once, inside this call, when the source has no checksum URL or no remote URL; the
// file then goes on without a digest check and no verifying phase appears. Otherwise the
// completion comes later, from verifyDownload.
void InstallCoordinator::verifyIfListed(
    const std::shared_ptr<Run>& run, const fs::path& file, std::function<void(std::exception_ptr)> completion)
{
    const auto& source = run->source;
    if (!source.checksumURL || !source.remoteURL)
        return completion(nullptr);
    auto name = source.checksumFileName.value_or(URLText::lastPathComponent(*source.remoteURL));
    verifyDownload(file, *source.checksumURL, name, *source.remoteURL, run->id, run->task, std::move(completion));
}

// Verifies, then converts. The one failure that leads to another attempt is a mismatch whose file
// was deleted and which came from the cache; the second attempt has no further fallback, so a
// publisher whose list and image disagree can't cause an endless download loop.
void InstallCoordinator::installCloudImage(const std::shared_ptr<Run>& run)
{
    auto weak = weak_from_this();
    verifyIfListed(run, run->file, [weak, run](std::exception_ptr error) {
        auto self = weak.lock();
        if (!self)
            return;
        if (!error)
            return self->convertCloudImage(run, run->file);
        if (!run->wasCached || !isProblem(error, mismatchDeleted()))
            return self->endRun(run, error);
        // The copy the cache held was bad and is gone: fetch it afresh and check it once more.
        self->installerFile(run->source, run->id, run->task, [weak, run](const DownloadResult& result) {
            auto self = weak.lock();
            if (!self)
                return;
            if (!result.file)
                return self->endRun(run, result.error ? result.error : std::make_exception_ptr(installerMissing()));
            auto image = *result.file;
            self->verifyIfListed(run, image, [weak, run, image](std::exception_ptr error) {
                if (auto self = weak.lock())
                    error ? self->endRun(run, error) : self->convertCloudImage(run, image);
            });
        });
    });
}

// Takes the run by value so that it can be moved into the worker and from there into the
// main-queue closure. The values the worker needs are copied out beforehand, so it doesn't read
// the run on its own thread.
void InstallCoordinator::convertCloudImage(std::shared_ptr<Run> run, const fs::path& image)
{
    // Must come before the work is queued: reportInstallProgress ignores fractions unless the
    // phase is already installing.
    setPhase(run->id, InstallPhase::installing(0));
    auto bundle = run->item->bundle();
    auto diskGB = run->configuration.spec.diskGB;
    auto id = run->id;
    auto task = run->task;
    auto weak = weak_from_this();
    // The run, and the library entry it holds, only ever lives and dies on the main queue.
    m_background.async([weak, &main = m_main, run = std::move(run), bundle, image, diskGB, id, task]() mutable {
        std::optional<int64_t> newDiskGB;
        std::exception_ptr error;
        try {
            newDiskGB = convertCloudImageToDisk(
                bundle, image, requestedDiskBytes(diskGB),
                [weak, id](double fraction) {
                    if (auto self = weak.lock())
                        self->reportInstallProgress(id, fraction);
                },
                diskGB, [task] { return task->isCancelled(); }, main);
        } catch (...) {
            error = std::current_exception();
        }
        // Runs for success and failure alike. Exceptions were caught above because one leaving the
        // worker's thread function would end the program.
        main.async([weak, run = std::move(run), newDiskGB, error] {
            auto self = weak.lock();
            if (!self)
                return;
            if (error)
                return self->endRun(run, error);
            VMConfig installed = run->configuration;
            // Without an error the size was assigned, so the dereference is valid. The
            // configuration takes the size the conversion returned, which may differ from the one
            // requested.
            installed.spec.diskGB = *newDiskGB;
            installed.installerMedia.reset();
            if (run->task->isCancelled())
                return self->endRun(run, cancelledRun());
            self->finishRun(run, installed);
        });
    });
}

// Saves first and announces last. The token is checked before anything is written, so a run that
// was cleared or replaced leaves the VM's configuration alone.
void InstallCoordinator::finishRun(const std::shared_ptr<Run>& run, const VMConfig& installed)
{
    const auto& id = run->id;
    if (!isCurrentRun(id, run->token))
        return forgetPhaseIfIdle(id);
    ImageCacheIndex::recordImageUse(id, run->file, run->source, m_cache);
    // Three versions go into the merge: the result of the install, the configuration the run began
    // with, and the one on disk now. The middle one makes it possible to tell the install's
    // changes from edits made while it ran.
    auto merged = InstallConfigMerge::merge(installed, run->configuration, latestConfig(*run->item));
    run->item->saveConfig(merged);
    // An install ends installed only once its settings say so; anything else is its failure.
    if (auto reason = run->item->saveError())
        return failRun(*run->item, unsavedInstall(*run->item, *reason));
    AppPreferences::keepInstallFailure(m_preferences, id, std::nullopt);
    // The run's state goes before the callback, so code called through onReady finds no task or
    // phase for this VM and may start something new for it.
    clear(id);
    if (onReady)
        onReady(id);
}

// A cancellation clears the VM without a failed phase or a stored error, leaving its pause mark as
// it was. Any other error is turned into a problem and recorded.
void InstallCoordinator::endRun(const std::shared_ptr<Run>& run, const std::exception_ptr& error)
{
    const auto& id = run->id;
    if (!isCurrentRun(id, run->token))
        return forgetPhaseIfIdle(id);
    if (InstallInterruption::isCancellation(error, run->task->isCancelled()))
        return clear(id);
    failRun(*run->item, problem(error));
}

void InstallCoordinator::failRun(VMItem& item, const VMProblem& failure)
{
    // The order matters: clear() erases the phase, so setting the failed one first would lose it.
    // With the task gone, start() accepts the VM again.
    clear(item.id());
    setPhase(item.id(), InstallPhase::failed(failure));
    recordFailure(item, failure);
}

void InstallCoordinator::recordFailure(VMItem& item, const VMProblem& failure)
{
    auto latest = latestConfig(item);
    if (!latest || !latest->pendingInstall)
        return;
    latest->pendingInstall->lastError = failure.message();
    item.saveConfig(*latest);
    // Where Config.json can't have it (a full disk), the preferences keep it for the next launch.
    std::optional<AppPreferences::KeptInstallFailure> kept;
    // After a successful save the optional stays empty, and storing the empty value removes a
    // failure kept earlier.
    if (item.saveError())
        kept = AppPreferences::KeptInstallFailure { failure.title(), failure.message() };
    AppPreferences::keepInstallFailure(m_preferences, item.id(), kept);
}

// Picks between two messages. The disk counts as full when the reason contains the system's
// out-of-space text or when the free space can be read and is below fullBelowBytes: with 400,000
// bytes free it reads as full whatever the reason says, with 5,000,000 only the text can decide.
// The text is compared without its first letter, so "No space" and "no space" both match.
VMProblem InstallCoordinator::unsavedInstall(const VMItem& item, const std::string& reason)
{
    auto name = item.name();
    auto folder = item.bundle().url().parent_path();
    std::error_code unknown;
    auto room = fs::space(item.bundle().url(), unknown);
    // The save's words may start the system's reason in lower case.
    bool full = reason.find(std::string_view(std::strerror(ENOSPC)).substr(1)) != std::string::npos
        || (!unknown && room.available < fullBelowBytes);
    if (full)
        return VMProblem("Disk Full",
            "\u201C" + name + "\u201D couldn't finish installing: the disk holding \u201C" + folder.string()
                + "\u201D is full (" + (unknown ? std::string("no room") : VMFormat::bytes(int64_t(room.available)))
                + " free), so its settings couldn't be saved. Free some space there, then choose Try Again.",
            VMProblem::Recovery::retry(), reason);
    // A save's own words name Config.json and its folder where the failure was that file's.
    auto saved = reason.find(item.bundle().config().filename().string()) != std::string::npos
        ? reason
        : "its settings couldn't be saved in \u201C" + item.bundle().config().string() + "\u201D: " + reason;
    return VMProblem("Couldn't Finish Installing",
        "\u201C" + name + "\u201D couldn't finish installing: " + saved + " Choose Try Again once that's mended.",
        VMProblem::Recovery::retry(), reason);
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

// Chooses the source in order: local path, then remote URL, then a missing-installer error. A
// chosen path that doesn't exist is an error too and doesn't fall back to the remote URL.
void InstallCoordinator::installerFile(const InstallSource& source, const UUID& id,
    const std::shared_ptr<InstallTask>& task, std::function<void(const DownloadResult&)> completion)
{
    auto weak = weak_from_this();
    // Posts the answer instead of calling back directly, so the completion doesn't run inside
    // installerFile. It moves the completion away and can therefore be used once; each use is
    // followed by a return, which leaves the completion intact for the download below.
    auto answer = [&](DownloadResult result) {
        m_main.async([weak, completion = std::move(completion), result = std::move(result)] {
            if (weak.lock() && completion)
                completion(result);
        });
    };
    // A file the user chose wins over any download.
    if (source.localPath) {
        // With an error code, exists() returns false instead of throwing, so a path that can't be
        // examined is treated as missing.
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
    // The callback has to drop the cancel hook, yet the hook needs the call that download()
    // returns. The shared holder solves this: the callback captures it empty, and it is filled
    // once the call exists. Resetting it on completion ends the hook, so a later cancel of the
    // task doesn't reach a finished download.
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

// Fetches the checksum list, finds the entry for the file name and passes its algorithm and digest
// to checkDigest. A failed transfer, a status other than 200 or a name absent from the list is
// answered as an error before the file is read.
void InstallCoordinator::verifyDownload(const fs::path& file, const std::string& checksumURL,
    const std::string& fileName, const std::string& remoteURL, const UUID& id, const std::shared_ptr<InstallTask>& task,
    std::function<void(std::exception_ptr)> completion)
{
    setPhase(id, InstallPhase::verifying(0));
    auto weak = weak_from_this();
    // Serves the same purpose as in installerFile: it joins the cancel hook to a transfer that
    // exists only after the request was started.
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
            auto expected = ChecksumList::expectedDigest(fileName, UnicodeText::repairedUTF8(answer.body));
            if (!expected)
                return completion(std::make_exception_ptr(notInChecksumList()));
            self->checkDigest(file, expected->second, expected->first, remoteURL, id, task, completion);
        });
    *registration = task->onCancel([session = std::weak_ptr<HTTPTransport>(m_session), transfer] {
        // The hook holds the transport weakly, so a registered cancel handler doesn't prolong its
        // life; once it is gone there is nothing to cancel.
        if (auto alive = session.lock())
            alive->cancel(transfer);
    });
}

// Hashes the file and compares the digests as text. On a mismatch the error depends on whether the
// image could be discarded, and installCloudImage relies on that difference to decide about a
// second download.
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
            // Gathers the URLs of other VMs with a running task. The VM being checked is left out,
            // since its own entry would otherwise make its bad image look needed.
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

// Runs the hash on the background executor and posts the outcome, digest or error, to the main
// queue. The task is polled through the progress callback, whose false return asks the hashing to
// stop.
void InstallCoordinator::hashFile(const fs::path& file, FileDigest::Algorithm algorithm, const UUID& id,
    const std::shared_ptr<InstallTask>& task, std::function<void(const DigestResult&)> completion)
{
    m_background.async([weak = weak_from_this(), &main = m_main, file, algorithm, id, task, completion] {
        FractionThrottle throttle;
        auto progress = [&](double fraction) {
            if (task->isCancelled())
                return false;
            // The throttle limits how many updates reach the main queue; cancellation is tested
            // before it, so a fraction that isn't shown still gives the task a chance to stop.
            if (throttle.pass(fraction))
                main.async([weak, id, fraction] {
                    auto self = weak.lock();
                    // By the time this update is delivered the install may have failed, been
                    // cleared or moved on. Testing the phase keeps an old fraction from bringing
                    // the verifying phase back.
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

// Dropping fractions outside the installing phase keeps a late report from replacing a failed
// phase or recreating one that was cleared.
void InstallCoordinator::reportInstallProgress(const UUID& id, double fraction)
{
    if (phaseKind(id) == InstallPhase::Kind::installing)
        setPhase(id, InstallPhase::installing(fraction));
}

// Serves as a signal as well as a message: installCloudImage compares against this value to
// recognize a deleted image. The other mismatch problem must stay unequal to it, or a kept file
// would trigger another download.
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
    static const VMProblem problem("Can't Run macOS", VMSupport::macOSNeedsAMac, VMProblem::Recovery::none());
    return problem;
}

// Rethrows the error to sort it by type. The specific types are caught before std::exception,
// which would take those derived from it. A null error or an exception of a foreign type goes to
// the explainer with code 0 and an empty text.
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
        // A full disk gets the Cocoa out-of-space code instead of its errno; other file errors
        // keep theirs. On Linux a denied access, EACCES, arrives as code 13 in the POSIX domain.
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
