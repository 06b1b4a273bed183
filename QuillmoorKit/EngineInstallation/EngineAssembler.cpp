/*
 * Builds the engine folder out of the system's QEMU packages, and finds or removes one built
 * earlier. The folder holds symlinks to the packages' files, a copy of the licence and of the
 * launcher, and a marker recording the version and the launcher's hash. assemble checks the
 * layout, fills a staging folder beside the root through build, and only then moves it into place,
 * so a failed build leaves the earlier engine untouched. installed trusts the marker alone to say
 * whether an engine is there. remove likewise renames the engine away before deleting it.
 */
#include "QuillmoorKit/EngineInstallation/EngineAssembler.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Core/FileSystem.h"
#include "Platform/Crypto/SHA256Hasher.h"
#include "QuillmoorKit/EngineInstallation/DebianPackageDatabase.h"
#include "QuillmoorKit/EngineInstallation/EngineMarker.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

using AssemblyKind = EngineAssemblyErrorKind;

// Builds the same names twice, for reading and for the command: ovmf and swtpm give "ovmf, swtpm"
// and " ovmf swtpm", whose leading space separates it from "apt install".
EngineAssemblyError EngineAssemblyError::packagesMissing(const std::vector<std::string>& packages)
{
    std::string list, command;
    for (const auto& package : packages) {
        list += (list.empty() ? "" : ", ") + package;
        command += " " + package;
    }
    return { AssemblyKind::packagesMissing,
        "The Quillmoor Engine needs Debian packages that aren't installed: " + list + ". Install them (sudo apt install"
            + command + ") and try again." };
}

EngineAssemblyError EngineAssemblyError::failed(const std::string& detail)
{
    // Shown after words of its own ("Couldn't set up the engine: …"), so it says only what went wrong.
    return { AssemblyKind::failed, detail };
}

namespace {

    // Follows symlinks, so a dangling link counts as absent, as does a path that can't be
    // examined.
    bool pathExists(const fs::path& path)
    {
        std::error_code error;
        return fs::exists(path, error);
    }

    // A fresh folder beside `root`, hidden, named after it.
    fs::path makeSibling(const fs::path& root, const char* purpose)
    {
        // The folder shares root's parent because a rename can't cross file systems. mkdtemp
        // replaces the X's inside `pattern` itself, so afterwards the string is the name of the
        // folder it made, with mode 0700.
        std::string pattern
            = (root.parent_path() / ("." + root.filename().string() + "." + purpose + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw FileError("mkdtemp", pattern, errno);
        return pattern;
    }

    // Used while another error is on its way out, so its own failure is dropped. Symlinks are
    // deleted as links; the system files behind them stay.
    void removeQuietly(const fs::path& path)
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }

    void writeFile(const fs::path& path, std::string_view bytes, mode_t mode)
    {
        // O_EXCL refuses a name that already exists, even as a symlink, so nothing is written
        // through one of the links made earlier.
        FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!fd.isOpen())
            throw FileError("open", path, errno);
        while (!bytes.empty()) {
            ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw FileError("write", path, errno);
            }
            // write may take fewer bytes than it was given; the loop goes on with the rest.
            bytes.remove_prefix(size_t(n));
        }
        // The umask must not widen or narrow what the verifier later checks.
        if (::fchmod(fd.get(), mode) != 0)
            throw FileError("chmod", path, errno);
        if (::fsync(fd.get()) != 0)
            throw FileError("fsync", path, errno);
    }

    // Makes one level only, so parents come first: share before share/qemu. A folder already there
    // is accepted.
    void makeFolder(const fs::path& path)
    {
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
            throw FileError("mkdir", path, errno);
    }

    // Fills the staging folder; returns the marker it wrote.
    EngineMarker build(
        const fs::path& staging, const std::optional<fs::path>& launcher, const EngineAssembler::Layout& layout)
    {
        makeFolder(staging / "bin");
        makeFolder(staging / "share");
        makeFolder(staging / "share" / "qemu");
        makeFolder(staging / "LICENSES");
        // Only optional targets should be absent here, as assemble has already checked the
        // required ones; the engine then does without that link.
        for (const auto& link : layout.links) {
            if (!pathExists(link.target))
                continue;
            auto path = staging / link.enginePath;
            if (::symlink(link.target.c_str(), path.c_str()) != 0)
                throw FileError("symlink", path, errno);
        }

        std::optional<std::string> licence;
        // The first text that can be read wins, so the order in the layout is the order of
        // preference.
        for (const auto& candidate : layout.licenceTexts) {
            try {
                licence = FileIO::read(candidate, size_t(16) << 20);
                break;
            } catch (const Error&) {
            }
        }
        if (!licence)
            throw EngineAssemblyError::failed("QEMU's license text wasn't found.");
        writeFile(staging / "LICENSES" / "COPYING", *licence, 0644);

        EngineMarker marker;
        marker.version = DebianPackageDatabase(layout.packageDatabase)
                             .installedVersion(layout.emulatorPackage)
                             .value_or(EngineAssembler::unknownVersion);
        if (launcher) {
            // The copy and the hash come from the same bytes in memory, so the marker describes
            // what was written even if the source file changes meanwhile.
            std::string bytes;
            try {
                bytes = FileIO::read(*launcher, EngineAssembler::maxLauncherBytes);
            } catch (const FileError& error) {
                throw EngineAssemblyError::failed("the launcher couldn't be read (" + error.text() + ")");
            }
            writeFile(staging / "bin" / "qlm-launch", bytes, 0755);
            marker.launcherSHA256 = SHA256Hasher::hash(std::string_view(bytes));
        }
        // Written after the files it describes and once the launcher's hash is set. The chmod that
        // follows opens up the 0700 folder from mkdtemp.
        marker.write(staging);
        ::chmod(staging.c_str(), 0755);
        return marker;
    }

}

EngineAssembler::Layout EngineAssembler::Layout::debian()
{
    Layout layout;
    // Each row gives the path inside the engine, the system file it links to, the package to name
    // when that file is absent, and whether assembly must stop without it.
    layout.links = {
        { "bin/qemu-system-x86_64", "/usr/bin/qemu-system-x86_64", "qemu-system-x86", true },
        { "bin/qemu-system-aarch64", "/usr/bin/qemu-system-aarch64", "qemu-system-arm", false },
        { "bin/qemu-img", "/usr/bin/qemu-img", "qemu-utils", true },
        { "share/qemu/edk2-x86_64-code.fd", "/usr/share/OVMF/OVMF_CODE_4M.fd", "ovmf", true },
        { "share/qemu/edk2-i386-vars.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd", "ovmf", true },
        { "share/qemu/edk2-x86_64-secure-code.fd", "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd", "ovmf", false },
        { "share/qemu/edk2-aarch64-code.fd", "/usr/share/AAVMF/AAVMF_CODE.fd", "qemu-efi-aarch64", false },
        { "share/qemu/edk2-arm-vars.fd", "/usr/share/AAVMF/AAVMF_VARS.fd", "qemu-efi-aarch64", false },
        { "bin/swtpm", "/usr/bin/swtpm", "swtpm", false },
    };
    // Documentation may be left out of a system (dpkg path excludes); base-files always has the GPL.
    layout.licenceTexts = { "/usr/share/doc/qemu-system-common/copyright", "/usr/share/common-licenses/GPL-2" };
    layout.packageDatabase = "/var/lib/dpkg";
    layout.emulatorPackage = "qemu-system-x86";
    return layout;
}

// Counts optional links too, so the list can have entries while canAssemble is true. Packages keep
// the order of the links and appear once: three absent OVMF files give a single "ovmf".
std::vector<std::string> EngineAssembler::Layout::missingPackages() const
{
    std::vector<std::string> packages;
    for (const auto& link : links)
        if (!pathExists(link.target) && std::find(packages.begin(), packages.end(), link.package) == packages.end())
            packages.push_back(link.package);
    return packages;
}

bool EngineAssembler::Layout::canAssemble() const
{
    return std::all_of(
        links.begin(), links.end(), [](const Link& link) { return !link.required || pathExists(link.target); });
}

QEMUEngineInstallation EngineAssembler::assemble(
    const fs::path& root, const std::optional<fs::path>& launcher, const Layout& layout)
{
    // Both checks run before anything is created and outside the try block, so a marker of a newer
    // version reaches the caller as an EngineMarkerError.
    if (!layout.canAssemble())
        throw EngineAssemblyError::packagesMissing(layout.missingPackages());
    // A record of a later version is never replaced.
    (void)installed(root);

    // Empty means there is nothing to clean up; the handlers below test for that.
    fs::path staging;
    try {
        std::error_code error;
        fs::create_directories(root.parent_path(), error);
        if (error)
            throw FileError("mkdir", root.parent_path(), error.value());
        staging = makeSibling(root, "staging");
        auto marker = build(staging, launcher, layout);
        try {
            // The plain rename serves a first set-up. EEXIST means something is already at root,
            // and the exchange replaces it without a moment when root is missing.
            FileSystem::renameNoReplace(staging, root);
        } catch (const FileError& failure) {
            if (failure.code() != EEXIST)
                throw;
            // An earlier engine: swap the two, then the old one sits in the staging folder.
            FileSystem::exchange(staging, root);
            removeQuietly(staging);
        }
        // The staging name is spent once the engine is in place, so a failure in the folder sync
        // must not start a clean-up. The sync makes the rename itself last through a crash.
        staging.clear();
        FileIO::syncFolder(root.parent_path());
        return { root, marker.version };
    } catch (const EngineAssemblyError&) {
        if (!staging.empty())
            removeQuietly(staging);
        throw;
    } catch (const Error& error) {
        if (!staging.empty())
            removeQuietly(staging);
        // A file's failure names the file.
        auto* file = dynamic_cast<const FileError*>(&error);
        // Gives the path in quotes and the system's reason, such as “/x/COPYING”: No space left on
        // device.
        if (file && !file->path().empty())
            throw EngineAssemblyError::failed(
                "\u201C" + file->path().string() + "\u201D: " + std::strerror(file->code()) + ".");
        throw EngineAssemblyError::failed(error.text());
    }
}

// An absent or unreadable marker means no engine. Only a newer version's marker is passed on as an
// error, which is what keeps assemble from replacing it.
std::optional<QEMUEngineInstallation> EngineAssembler::installed(const fs::path& root)
{
    try {
        return QEMUEngineInstallation { root, EngineMarker::read(root).version };
    } catch (const EngineMarkerError& error) {
        if (error.kind() == EngineMarkerErrorKind::newerVersion)
            throw;
        return std::nullopt;
    }
}

void EngineAssembler::remove(const fs::path& root)
{
    struct stat info { };
    // lstat looks at root itself, so even a dangling symlink is found and moved away. A root that
    // doesn't exist counts as removed.
    if (::lstat(root.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return;
        throw FileError("stat", root, errno);
    }
    auto aside = makeSibling(root, "removing");
    // The engine goes away in one step; what is left to delete no longer looks like an engine.
    if (::rename(root.c_str(), (aside / "Engine").c_str()) != 0) {
        // Saved first, because the clean-up may change errno.
        int code = errno;
        removeQuietly(aside);
        throw FileError("move", root, code);
    }
    std::error_code error;
    fs::remove_all(aside, error);
    if (error)
        throw FileError("remove", aside, error.value());
}

}
