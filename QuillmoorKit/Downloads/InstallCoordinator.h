#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/Observable.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Network/HTTPTransport.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Downloads/FractionThrottle.h"
#include "QuillmoorKit/Downloads/ImageCache.h"
#include "QuillmoorKit/Downloads/ImageDownloader.h"
#include "QuillmoorKit/Downloads/InstallPhase.h"
#include "QuillmoorKit/Downloads/InstallTask.h"
#include "QuillmoorKit/Provisioning/FileDigest.h"
#include "QuillmoorKit/Rules/HostInfo.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm {

// The digest of a file, or why there is none.
struct DigestResult {
    std::optional<std::string> digest;
    std::exception_ptr error;
};

// Runs the pending installs of the library's VMs: the phase each one shows, and the shared steps
// of every install (obtaining the installer file, verifying a download). Main queue only; the
// asynchronous steps answer there too, and not at all once the coordinator is gone.
class InstallCoordinator : public std::enable_shared_from_this<InstallCoordinator> {
public:
    // What the coordinator works with. The application's are the defaults of `make()`.
    struct Services {
        ImageDownloader& downloader;
        ImageCache cache;
        // Fetches checksum lists.
        std::shared_ptr<HTTPTransport> session;
        // The main queue: where the coordinator lives and every answer arrives.
        Executor& main;
        // Where files are hashed and cloud images converted, away from the main queue.
        Executor& background;
        // Where the paused marks are kept.
        Preferences& preferences;
    };

    // A VM whose install is downloading, for the Downloads pane.
    struct ActiveDownload {
        UUID id;
        DownloadProgress progress;
        bool operator==(const ActiveDownload&) const = default;
    };

    static std::shared_ptr<InstallCoordinator> make();
    static std::shared_ptr<InstallCoordinator> make(Services services);

    // The phase of each VM with install activity.
    Observable<std::map<UUID, InstallPhase>> phases;
    // VMs whose download the user paused, kept in step with the preferences.
    Observable<std::set<UUID>> pausedIDs;
    // The run of each VM with a started install, until it is cleared.
    std::map<UUID, std::shared_ptr<InstallTask>> tasks;
    // The token of each VM's current run: a run whose token was removed or replaced is stale.
    std::map<UUID, UUID> runTokens;
    // The remote URL of each started install's source.
    std::map<UUID, std::string> remotes;
    // macOS installs waiting for a slot, oldest first, and those holding one.
    std::vector<UUID> macOSQueue;
    std::set<UUID> macOSInstalling;

    // Set by the library model, holding it weakly: a VM's install is complete; how many macOS VMs
    // hold a slot outside the coordinator; the configurations of all library VMs that could be read.
    std::function<void(const UUID&)> onReady;
    std::function<int()> macOSSlotsInUseElsewhere;
    std::function<std::vector<VMConfig>()> allConfigs;

    ImageDownloader& downloader() const { return m_downloader; }
    const ImageCache& cache() const { return m_cache; }

    // Starts the pending install of a VM, resuming a paused download; nothing when the VM's install
    // already runs, its configuration can't be read or it has nothing to install. The host facts
    // are not read.
    void start(const std::shared_ptr<VMItem>& item, const HostInfo& host);
    // Forgets the last error, saves the configuration and starts again.
    void retry(const std::shared_ptr<VMItem>& item, const HostInfo& host);
    // A failure kept for a VM whose Config.json couldn't be given it: shown as its failed phase
    // and written once more; false when none is kept.
    bool showKeptFailure(const std::shared_ptr<VMItem>& item);
    // One install run of the VM, as `start` launches it: obtains and verifies the image, prepares the
    // guest from it and hands the VM back through `onReady`, or leaves a failed phase and the last
    // error. Never throws; a run whose token is no longer the VM's current one changes nothing but
    // an idle phase.
    void runInstall(const std::shared_ptr<VMItem>& item, const VMConfig& configuration, const UUID& token,
        const std::shared_ptr<InstallTask>& task);

    void setPaused(const UUID& id, bool paused);
    // Paused, and no install of its own runs.
    bool isPaused(const UUID& id) const;
    // Keeps the pause marks of the given VMs and of those with a running install.
    void prunePaused(const std::set<UUID>& keeping);
    // Forgets a VM's install state except its pause mark. The task is not cancelled.
    void clear(const UUID& id);
    // Downloading VMs in the order of their id texts.
    std::vector<ActiveDownload> activeDownloads() const;
    bool isCurrentRun(const UUID& id, const UUID& token) const;
    // Removes the phase unless a run owns the VM.
    void forgetPhaseIfIdle(const UUID& id);

    // True when the cache already holds the finished image of the URL.
    bool isCached(const std::string& remoteURL) const;

    // The installer or restore image as a local file: the file the user chose, else a download
    // into the cache whose progress the VM's phase shows.
    void installerFile(const InstallSource& source, const UUID& id, const std::shared_ptr<InstallTask>& task,
        std::function<void(const DownloadResult&)> completion);

    // Answers no error when the file's digest is the one the checksum list gives for the name. A
    // mismatching image is deleted from the cache unless another VM fetches or uses it.
    void verifyDownload(const std::filesystem::path& file, const std::string& checksumURL, const std::string& fileName,
        const std::string& remoteURL, const UUID& id, const std::shared_ptr<InstallTask>& task,
        std::function<void(std::exception_ptr)> completion);

    // The lowercase hex digest of a file, hashed away from the main queue; progress moves the VM's
    // verifying phase.
    void hashFile(const std::filesystem::path& file, FileDigest::Algorithm algorithm, const UUID& id,
        const std::shared_ptr<InstallTask>& task, std::function<void(const DigestResult&)> completion);

    void reportDownloadProgress(const DownloadProgress& progress, const UUID& id);
    void reportInstallProgress(const UUID& id, double fraction);

    // Fixed problems of the install steps.
    static const VMProblem& mismatchDeleted();
    static const VMProblem& mismatchKept();
    static const VMProblem& notInChecksumList();
    static const VMProblem& installerMissing();
    static const VMProblem& needsAppleSilicon();

    // Any install error as the problem the user sees: a problem passes unchanged, anything else
    // is explained for an install.
    static VMProblem problem(const std::exception_ptr& error);
    // A finished install whose settings couldn't be saved (`reason`), naming the full disk and its
    // room where it is full.
    static VMProblem unsavedInstall(const VMItem& item, const std::string& reason);
    // Less room than this on a disk whose write failed reads as a full disk.
    static constexpr uintmax_t fullBelowBytes = 1'000'000;

private:
    struct Run;

    explicit InstallCoordinator(Services services);
    void continueWithFile(const std::shared_ptr<Run>& run, const DownloadResult& result);
    void verifyIfListed(const std::shared_ptr<Run>& run, const std::filesystem::path& file,
        std::function<void(std::exception_ptr)> completion);
    void installCloudImage(const std::shared_ptr<Run>& run);
    void convertCloudImage(std::shared_ptr<Run> run, const std::filesystem::path& image);
    void finishRun(const std::shared_ptr<Run>& run, const VMConfig& installed);
    void endRun(const std::shared_ptr<Run>& run, const std::exception_ptr& error);
    void failRun(VMItem& item, const VMProblem& failure);
    // The failure as the VM's last error, in Config.json or else in the preferences.
    void recordFailure(VMItem& item, const VMProblem& failure);
    void setPhase(const UUID& id, InstallPhase phase);
    std::optional<InstallPhase::Kind> phaseKind(const UUID& id) const;
    void checkDigest(const std::filesystem::path& file, std::string expected, FileDigest::Algorithm algorithm,
        const std::string& remoteURL, const UUID& id, const std::shared_ptr<InstallTask>& task,
        std::function<void(std::exception_ptr)> completion);

    ImageDownloader& m_downloader;
    ImageCache m_cache;
    std::shared_ptr<HTTPTransport> m_session;
    Executor& m_main;
    Executor& m_background;
    Preferences& m_preferences;
};

}
