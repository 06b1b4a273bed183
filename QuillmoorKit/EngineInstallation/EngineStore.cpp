/*
 * Keeps one observable status for the engine folder and changes it by looking at the disk,
 * assembling or removing. Assembly runs either on a work queue, with the result handed back on the
 * main queue, or directly in the caller when the engine is needed at once. Both paths share a
 * generation counter, so a background result that was overtaken is dropped. A refresh also
 * compares an installed engine with the system's packages and launcher and assembles it again when
 * they differ.
 */
#include "QuillmoorKit/EngineInstallation/EngineStore.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Logger.h"
#include "Platform/Crypto/SHA256Hasher.h"
#include "QuillmoorKit/EngineInstallation/DebianPackageDatabase.h"
#include "QuillmoorKit/EngineInstallation/EngineMarker.h"
#include "QuillmoorKit/EngineInstallation/LinuxEngineCodeVerifier.h"

#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

using StatusKind = EngineStore::Status::Kind;

EngineStore& EngineStore::shared()
{
    // Initialised once, even with several threads calling. The verifier is registered before the
    // store exists, and one registered earlier is kept.
    static std::shared_ptr<EngineStore> store = [] {
        if (!QEMUEngineVerification::registered())
            QEMUEngineVerification::registerVerifier(
                LinuxEngineCodeVerifier::standard(), QEMUEngineVerification::defaultTeamIdentifier());
        return make({});
    }();
    return *store;
}

std::shared_ptr<EngineStore> EngineStore::make(Options options)
{
    // Owned by a shared_ptr from the start, which shared_from_this() in install() depends on.
    return std::shared_ptr<EngineStore>(new EngineStore(std::move(options)));
}

EngineStore::EngineStore(Options options)
    : m_options(std::move(options))
{
    if (!m_options.mainQueue)
        m_options.mainQueue = &MainQueue::shared();
    if (!m_options.work)
        m_options.work = std::make_shared<SerialQueue>("app.tarnwell.quillmoor.engine-store");
    // Comes last, as it needs the finished options. It reads the disk right away, so the store has
    // a real status before anyone subscribes.
    m_status.set(currentStatus());
}

std::optional<fs::path> EngineStore::defaultLauncher()
{
    std::error_code error;
    auto executable = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return findLauncher(executable);
}

// For /opt/q/bin/app the order is /opt/q/bin/qlm-launch, then lib/quillmoor, libexec/quillmoor and
// engine under /opt/q. The first usable one wins, so a launcher beside the program goes before an
// installed one.
std::vector<fs::path> EngineStore::launcherCandidates(const fs::path& executable)
{
    constexpr const char* name = "qlm-launch";
    auto folder = executable.parent_path();
    auto above = folder.parent_path();
    return { folder / name, above / "lib" / "quillmoor" / name, above / "libexec" / "quillmoor" / name,
        above / "engine" / name };
}

std::optional<fs::path> EngineStore::findLauncher(const fs::path& executable)
{
    for (auto& candidate : launcherCandidates(executable)) {
        std::error_code error;
        // Both checks are needed: a folder can pass the access check too, and a regular file may
        // lack execute permission.
        if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

Subscription EngineStore::subscribe(std::function<void(const Status&)> handler)
{
    return m_status.subscribe(std::move(handler));
}

std::optional<QEMUEngineInstallation> EngineStore::installation() const
{
    if (status().kind != StatusKind::installed)
        return std::nullopt;
    return status().installation;
}

WindowsGuestAvailability EngineStore::windowsAvailability() const
{
    if (installation())
        return WindowsGuestAvailability::ready;
    // Where the packages are there, the engine is one step away.
    if (m_options.layout.canAssemble())
        return WindowsGuestAvailability::needsEngine;
    return WindowsGuestAvailability::unavailable;
}

std::vector<std::string> EngineStore::missingPackages() const
{
    return m_options.layout.missingPackages();
}

// An engine counts as installed only when none of its files is missing. One whose packages were
// removed falls through to the layout check and shows as not installed or unavailable, although
// its folder is still there.
EngineStore::Status EngineStore::currentStatus() const
{
    try {
        if (auto installed = EngineAssembler::installed(m_options.root))
            if (QEMUEngineInstallation::missingFiles(*installed).empty())
                return Status::installed(*installed);
    } catch (const EngineMarkerError& error) {
        // Only a newer version's record gets here; setting up again would refuse it alike.
        return Status::failed(error.text(), false);
    }
    if (m_options.layout.canAssemble())
        return Status::notInstalled();
    return Status::unavailable(EngineAssemblyError::packagesMissing(m_options.layout.missingPackages()).text());
}

void EngineStore::refreshFeed(bool)
{
    // Looking at the disk now would overwrite the `installing` status, which also keeps a second
    // assembly from starting.
    if (status().kind == StatusKind::installing)
        return;
    m_status.set(currentStatus());
    // A system update changed QEMU or our launcher: the engine follows it, as nobody reinstalls it.
    if (auto installed = installation(); installed && !matchesSystem(*installed))
        install();
}

bool EngineStore::matchesSystem(const QEMUEngineInstallation& installation) const
{
    EngineMarker marker;
    try {
        marker = EngineMarker::read(installation.root);
    } catch (const Error&) {
        // An engine whose record can't be read counts as outdated, so it is assembled again.
        return false;
    }
    // Falls back to the same word the assembler records, so an emulator unknown to the database
    // still matches and isn't assembled anew at each refresh.
    auto version = DebianPackageDatabase(m_options.layout.packageDatabase)
                       .installedVersion(m_options.layout.emulatorPackage)
                       .value_or(EngineAssembler::unknownVersion);
    if (marker.version != version)
        return false;
    // A package that came or went since: its files join or leave the engine.
    for (const auto& link : m_options.layout.links) {
        std::error_code error;
        bool present = fs::exists(link.target, error);
        // Looks at the link itself, not its target. When a package is removed its dangling link
        // still counts as linked while `present` is false, and the mismatch is noticed.
        bool linked = fs::exists(fs::symlink_status(installation.root / link.enginePath, error));
        if (present != linked)
            return false;
    }
    std::optional<std::string> launcher;
    if (m_options.launcher) {
        try {
            launcher = SHA256Hasher::hash(
                std::string_view(FileIO::read(*m_options.launcher, EngineAssembler::maxLauncherBytes)));
        } catch (const Error&) {
            // An unreadable launcher can't be copied either; assembling again would only fail.
            return true;
        }
    }
    // Two empty values match as well: no launcher configured and none recorded. A launcher on one
    // side only is a difference.
    return marker.launcherSHA256 == launcher;
}

void EngineStore::install()
{
    if (status().kind == StatusKind::installing)
        return;
    // Set before the work is queued, so a second call returns at the check above.
    m_status.set(Status::installing());
    std::weak_ptr<EngineStore> weak = shared_from_this();
    // The work holds no strong reference, so the store is never destroyed on its own work queue.
    m_options.work->async([weak, root = m_options.root, launcher = m_options.launcher, layout = m_options.layout,
                              mainQueue = m_options.mainQueue, generation = ++m_generation] {
        auto result = assembled(root, launcher, layout);
        mainQueue->async([weak, generation, result = std::move(result)] {
            // If setUpNow() raised the counter from 1 to 2 meanwhile, the result of run 1 no
            // longer matches and is dropped.
            if (auto store = weak.lock(); store && store->m_generation == generation)
                store->m_status.set(result);
        });
    });
}

// Uses only its arguments, so it can run on either queue. Failures come back as a status; the
// specific error types are caught before the general one, as they decide which status it is.
EngineStore::Status EngineStore::assembled(
    const fs::path& root, const std::optional<fs::path>& launcher, const EngineAssembler::Layout& layout)
{
    try {
        auto result = Status::installed(EngineAssembler::assemble(root, launcher, layout));
        appLogger("engine").info(
            "Assembled the engine in %s (QEMU %s)", root.c_str(), result.installation->version.c_str());
        return result;
    } catch (const EngineAssemblyError& error) {
        appLogger("engine").error("Couldn't assemble the engine: %s", error.text().c_str());
        if (error.kind() == EngineAssemblyErrorKind::packagesMissing)
            return Status::unavailable(error.text());
        return Status::failed(error.text());
    } catch (const EngineMarkerError& error) {
        appLogger("engine").error("Couldn't assemble the engine: %s", error.text().c_str());
        // A newer version's record would be refused again on the next try, so only the other kinds
        // are marked as worth repeating.
        return Status::failed(error.text(), error.kind() != EngineMarkerErrorKind::newerVersion);
    } catch (const Error& error) {
        appLogger("engine").error("Couldn't assemble the engine: %s", error.text().c_str());
        return Status::failed(error.text());
    }
}

// Blocks the caller until the engine is there or has failed. An engine that already matches the
// system is returned without assembling.
std::optional<QEMUEngineInstallation> EngineStore::setUpNow()
{
    // A background set-up still running is overtaken: assembling replaces the folder in one step.
    if (status().kind != StatusKind::installing) {
        m_status.set(currentStatus());
        if (auto installed = installation(); installed && matchesSystem(*installed))
            return installed;
        if (status().kind == StatusKind::unavailable)
            return std::nullopt;
    }
    // Raised before assembling, so a background run that ends in the meantime can't replace this
    // result.
    ++m_generation;
    m_status.set(assembled(m_options.root, m_options.launcher, m_options.layout));
    // Empty when assembling failed; the reason is then in the status.
    return installation();
}

void EngineStore::setUpIfNeeded()
{
    // Failed and unavailable engines are left alone, so this doesn't repeat an attempt that went
    // wrong.
    if (status().kind == StatusKind::notInstalled)
        install();
}

void EngineStore::remove()
{
    // When this throws, the status stays as it was. Otherwise the disk is read again, and the
    // packages decide between not installed and unavailable.
    EngineAssembler::remove(m_options.root);
    m_status.set(currentStatus());
}

}
