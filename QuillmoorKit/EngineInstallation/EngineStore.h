#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/Observable.h"
#include "QuillmoorKit/EngineInstallation/EngineAssembler.h"
#include "QuillmoorKit/EngineInstallation/QEMUEngineInstallation.h"
#include "QuillmoorKit/EngineInstallation/WindowsGuestAvailability.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// The application's view of the optional engine. Here the engine isn't downloaded: installing it
// assembles the engine folder from the system's QEMU packages. Lives on the main queue: every
// member is read and called there, and status changes are published there.
class EngineStore : public std::enable_shared_from_this<EngineStore> {
public:
    struct Status {
        enum class Kind { downloading, installed, failed, unavailable, notInstalled, installing };
        Kind kind = Kind::notInstalled;
        double progress = 0; // downloading
        std::optional<QEMUEngineInstallation> installation; // installed
        // failed: what went wrong; unavailable: which packages the system lacks.
        std::string message;
        // failed: whether setting it up again can mend it; an engine of a newer version is kept as it is.
        bool canRetry = true;

        bool operator==(const Status&) const = default;

        static Status downloading(double progress) { return { Kind::downloading, progress, {}, {} }; }
        static Status installed(QEMUEngineInstallation installation)
        {
            return { Kind::installed, 0, installation, {} };
        }
        static Status failed(std::string message, bool canRetry = true)
        {
            return { Kind::failed, 0, {}, std::move(message), canRetry };
        }
        static Status unavailable(std::string message = {}) { return { Kind::unavailable, 0, {}, std::move(message) }; }
        static Status notInstalled() { return { Kind::notInstalled, 0, {}, {} }; }
        static Status installing() { return { Kind::installing, 0, {}, {} }; }
    };

    struct Options {
        std::filesystem::path root = QEMUEngineInstallation::defaultRoot();
        // Our launcher, copied into the engine; none leaves it out.
        std::optional<std::filesystem::path> launcher = defaultLauncher();
        EngineAssembler::Layout layout = EngineAssembler::Layout::debian();
        // Where results are published; the application's main queue unless a test drives its own.
        Executor* mainQueue = nullptr;
        // Where the folder is assembled; a serial queue of its own unless given.
        std::shared_ptr<Executor> work;
    };

    // The one store, made on first use; making it registers this system's code verifier.
    static EngineStore& shared();
    static std::shared_ptr<EngineStore> make(Options options);

    // Our launcher for the running program (see findLauncher), when there is one.
    static std::optional<std::filesystem::path> defaultLauncher();
    // The places "qlm-launch" may be for the program at `executable`, in the order they are
    // tried: beside it, the installed layouts (<prefix>/bin with <prefix>/lib/quillmoor or
    // <prefix>/libexec/quillmoor) and the build tree's engine folder beside the program's folder.
    static std::vector<std::filesystem::path> launcherCandidates(const std::filesystem::path& executable);
    // The first candidate that is an executable file.
    static std::optional<std::filesystem::path> findLauncher(const std::filesystem::path& executable);

    const Status& status() const { return m_status.get(); }
    // Called on the main queue after every change of the status.
    [[nodiscard]] Subscription subscribe(std::function<void(const Status&)> handler);

    // The installed engine when the status is `installed`, else none.
    std::optional<QEMUEngineInstallation> installation() const;
    WindowsGuestAvailability windowsAvailability() const;
    // Nothing is downloaded here, so there is no size to show.
    std::optional<std::string> releaseDownloadSize() const { return std::nullopt; }
    // The Debian packages whose files the engine would link to and that aren't installed.
    std::vector<std::string> missingPackages() const;

    // Looks at the system again (packages may have been installed since), and assembles the
    // engine afresh when it no longer matches them. There is no feed to fetch here, so `force`
    // changes nothing.
    void refreshFeed(bool force);
    // Whether an assembled engine still matches the system: the emulator package's version, the
    // packages' files it links to and our launcher are the ones it was made from.
    bool matchesSystem(const QEMUEngineInstallation& installation) const;
    // Assembles the engine folder in the background: `installing`, then `installed` or `failed`.
    // Does nothing while an install runs.
    void install();
    // The engine, set up from the system's packages first when none is yet (or the last try failed),
    // on the calling queue: a start can't go on without it, and assembling takes milliseconds.
    // None when it can't be had; the status then says why (`unavailable` or `failed`).
    std::optional<QEMUEngineInstallation> setUpNow();
    // Sets the engine up in the background when the packages provide one and none is set up yet.
    void setUpIfNeeded();
    // Deletes the engine folder, then looks at the system again. Throws FileError.
    void remove();

    const std::filesystem::path& root() const { return m_options.root; }

private:
    explicit EngineStore(Options options);
    Status currentStatus() const;
    // Assembles the engine; packages that went missing make the status `unavailable`.
    static Status assembled(const std::filesystem::path& root, const std::optional<std::filesystem::path>& launcher,
        const EngineAssembler::Layout& layout);

    Options m_options;
    Observable<Status> m_status;
    // Bumped by every set-up, so a background one finishing after a later one doesn't undo it.
    uint64_t m_generation = 0;
};

}
