#include "QuillmoorKit/Importers/ImportedVMPolicy.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Json.h"
#include "QuillmoorKit/Configuration/BundlePath.h"
#include "QuillmoorKit/DiskImages/QCOW2Header.h"

#include <algorithm>
#include <fstream>
#include <string_view>

namespace qm {

namespace fs = std::filesystem;

std::optional<std::string> ImportedVMReview::message(const std::string& name) const
{
    if (removed.empty())
        return std::nullopt;
    std::string list = removed.front();
    for (size_t index = 1; index < removed.size(); ++index)
        list += (index + 1 == removed.size() ? " and " : ", ") + removed[index];
    return "To keep this computer's files private, \u201C" + name
        + "\u201D was added without settings that point outside the VM: " + list
        + ". Add them again in VM Settings if you need them.";
}

namespace {

    // The installer disc an export left behind, when it is still at its path with its size and is
    // a disc image: nothing else on this computer is handed to the VM.
    std::optional<AttachedMedia> installerStillHere(const PendingInstall& pending)
    {
        const auto& source = pending.source;
        if (pending.lastError != ImportedVMPolicy::installerStayedText || !source.localPath
            || !source.expectedSizeBytes)
            return std::nullopt;
        fs::path path(*source.localPath);
        if (auto named = path.lexically_relative("~"); !named.empty() && *named.begin() != "..")
            path = AppFolders::home() / named;
        if (!path.is_absolute() || path.lexically_normal() != path)
            return std::nullopt;
        std::error_code error;
        if (!fs::is_regular_file(path, error) || fs::file_size(path, error) != uint64_t(*source.expectedSizeBytes)
            || error)
            return std::nullopt;
        std::ifstream file(path, std::ios::binary);
        char signature[5] = {};
        if (!file.seekg(32769) || !file.read(signature, sizeof signature))
            return std::nullopt;
        const std::string_view found(signature, sizeof signature);
        for (std::string_view known : { "CD001", "BEA01", "NSR02", "NSR03" })
            if (found == known)
                return AttachedMedia { path.string(), true };
        return std::nullopt;
    }

}

namespace ImportedVMPolicy {

    std::pair<VMConfig, std::vector<std::string>> stripConfig(const VMConfig& original)
    {
        auto config = original;
        std::vector<std::string> removed;
        auto keptDisc = config.pendingInstall && !config.installerMedia ? installerStillHere(*config.pendingInstall)
                                                                        : std::nullopt;
        if (auto count = config.sharedFolders.size()) {
            removed.push_back(count == 1 ? std::string("a shared folder") : std::to_string(count) + " shared folders");
            config.sharedFolders.clear();
        }
        auto drives = config.drives();
        std::vector<DriveConfig> kept;
        for (auto& drive : drives) {
            if (drive.source == DriveSource::bundle && BundlePath::isSafeFileName(drive.reference))
                kept.push_back(drive);
            else
                removed.push_back("the drive \u201C" + fs::path(drive.reference).filename().string() + "\u201D");
        }
        if (kept.size() < drives.size())
            config.setDrives(kept);
        if (config.installerMedia) {
            removed.push_back("the CD/DVD disc");
            config.installerMedia.reset();
        }
        if (config.pendingInstall && config.pendingInstall->source.localPath) {
            // Where the disc stayed behind, the install's own note says so.
            if (config.pendingInstall->lastError == installerStayedText)
                config.pendingInstall->source.expectedSizeBytes.reset();
            else
                removed.push_back("the installer file");
            config.pendingInstall->source.localPath.reset();
        }
        // The author's download links stay, but the install waits for the user instead of starting
        // at launch.
        if (config.pendingInstall && !config.pendingInstall->lastError
            && (config.pendingInstall->source.remoteURL || config.pendingInstall->source.checksumURL))
            config.pendingInstall->lastError = pendingDownloadText;
        if (auto boot = config.kernelBoot()) {
            bool unsafe = !BundlePath::isSafeFileName(boot->kernel)
                || (boot->initialRamdisk && !BundlePath::isSafeFileName(*boot->initialRamdisk));
            if (unsafe) {
                removed.push_back("the Linux kernel boot settings");
                config.unknownKeys.erase("kernelBoot");
            }
        }
        if (keptDisc) {
            config.installerMedia = std::move(keptDisc);
            config.pendingInstall.reset();
        }
        return { std::move(config), std::move(removed) };
    }

    std::pair<QEMUMachineConfig, std::vector<std::string>> stripQEMU(const QEMUMachineConfig& original)
    {
        auto config = original;
        std::vector<std::string> removed;
        auto strip = [&](std::optional<std::string>& media, const char* words) {
            if (media && !BundlePath::isSafeFileName(*media)) {
                media.reset();
                removed.push_back(words);
            }
        };
        strip(config.installMedia, "the installer disc");
        strip(config.driversMedia, "the drivers disc");
        strip(config.unattendMedia, "the setup answer disc");
        return { std::move(config), std::move(removed) };
    }

    namespace {

        // Cleans one folder's Config.json (required or not) and QEMU.json in place; rewrites only
        // what changed and answers what was taken out.
        std::vector<std::string> reviewDocuments(const fs::path& folder, bool configRequired)
        {
            std::vector<std::string> removed;
            std::error_code error;
            auto file = folder / "Config.json";
            if (configRequired || fs::exists(file, error)) {
                std::string bytes;
                try {
                    bytes = FileIO::read(file);
                } catch (const std::exception&) {
                    throw VMConfigError::unreadable("Config.json is missing");
                }
                auto decoded = VMConfig::decode(bytes).config;
                auto [cleaned, removedConfig] = stripConfig(decoded);
                if (!(cleaned == decoded))
                    FileIO::writeAtomically(file, cleaned.jsonData());
                removed = std::move(removedConfig);
            }

            if (!fs::exists(folder / std::string(QEMUBundleFile::settings), error))
                return removed;
            std::optional<QEMUMachineConfig> qemu;
            try {
                qemu = QEMUMachineConfig::load(folder);
            } catch (const std::exception&) {
                return removed;
            }
            auto [cleanedQEMU, removedQEMU] = stripQEMU(*qemu);
            if (!(cleanedQEMU == *qemu))
                cleanedQEMU.save(folder);
            removed.insert(removed.end(), removedQEMU.begin(), removedQEMU.end());
            return removed;
        }

        // The snapshot's name from its record, for the review's note.
        std::string snapshotPhrase(const fs::path& folder)
        {
            try {
                auto record = JsonCoding::parse(FileIO::read(folder / "Snapshot.json", 1 << 20));
                if (auto name = record.find("name"); name != record.end() && name->is_string())
                    return "the snapshot \u201C" + name->get<std::string>() + "\u201D";
            } catch (const std::exception&) {
            }
            return "a snapshot";
        }

        // Every folder inside the package's snapshots folder, sorted; links are no snapshots.
        std::vector<fs::path> snapshotFolders(const fs::path& bundle)
        {
            std::vector<fs::path> folders;
            std::error_code error;
            fs::directory_iterator it(bundle / "Snapshots", error);
            if (error)
                return folders;
            for (fs::directory_iterator end; it != end; it.increment(error)) {
                if (error)
                    break;
                std::error_code statusError;
                if (it->symlink_status(statusError).type() == fs::file_type::directory)
                    folders.push_back(it->path());
            }
            std::sort(folders.begin(), folders.end());
            return folders;
        }

        // The disks the engine opens as qcow2, in the package and in each snapshot (restoring one
        // puts its disk in place).
        void requireSelfContainedDisks(const fs::path& bundle, const std::vector<fs::path>& snapshots)
        {
            std::vector<fs::path> folders { bundle };
            folders.insert(folders.end(), snapshots.begin(), snapshots.end());
            for (const auto& folder : folders) {
                auto disk = folder / std::string(QEMUBundleFile::disk);
                std::error_code error;
                if (fs::exists(fs::symlink_status(disk, error)))
                    QCOW2Header::requireSelfContained(disk, DiskImageFormat::qcow2);
            }
        }

    }

    ImportedVMReview review(const fs::path& bundle)
    {
        ImportedVMReview result { reviewDocuments(bundle, true) };
        // A snapshot's settings come back when it is restored: they are reviewed as well.
        auto snapshots = snapshotFolders(bundle);
        for (const auto& folder : snapshots) {
            auto removed = reviewDocuments(folder, false);
            if (removed.empty())
                continue;
            auto phrase = snapshotPhrase(folder);
            for (auto& item : removed)
                result.removed.push_back(item + " in " + phrase);
        }
        requireSelfContainedDisks(bundle, snapshots);
        return result;
    }

    std::vector<std::string> filesOutsideBundle(const fs::path& bundle)
    {
        std::vector<std::string> links;
        auto root = bundle.lexically_normal().string();
        if (!root.empty() && root.back() == '/')
            root.pop_back();
        std::error_code error;
        fs::recursive_directory_iterator it(bundle, fs::directory_options::none, error);
        if (error)
            return links;
        for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
            if (error)
                break;
            std::error_code statusError;
            if (!it->is_symlink(statusError) || statusError)
                continue;
            auto path = it->path().lexically_normal().string();
            if (path.starts_with(root + "/"))
                links.push_back(path.substr(root.size() + 1));
            else
                links.push_back(it->path().filename().string());
        }
        std::sort(links.begin(), links.end());
        return links;
    }

}

}
