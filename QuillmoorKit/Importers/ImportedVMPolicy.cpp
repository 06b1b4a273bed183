#include "QuillmoorKit/Importers/ImportedVMPolicy.h"

#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/Configuration/BundlePath.h"

#include <algorithm>

namespace qm {

namespace fs = std::filesystem;

std::optional<std::string> ImportedVMReview::message(const std::string& name) const
{
    if (removed.empty())
        return std::nullopt;
    std::string list = removed.front();
    for (size_t index = 1; index < removed.size(); ++index)
        list += (index + 1 == removed.size() ? " and " : ", ") + removed[index];
    return "To keep this Mac's files private, \u201C" + name
        + "\u201D was added without settings that point outside the VM: " + list
        + ". Add them again in VM Settings if you need them.";
}

namespace ImportedVMPolicy {

    std::pair<VMConfig, std::vector<std::string>> stripConfig(const VMConfig& original)
    {
        auto config = original;
        std::vector<std::string> removed;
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

    ImportedVMReview review(const fs::path& bundle)
    {
        auto file = bundle / "Config.json";
        std::string bytes;
        try {
            bytes = FileIO::read(file);
        } catch (const std::exception&) {
            throw VMConfigError::unreadable("Config.json is missing");
        }
        auto decoded = VMConfig::decode(bytes).config;
        auto [cleaned, removed] = stripConfig(decoded);
        if (!(cleaned == decoded))
            FileIO::writeAtomically(file, cleaned.jsonData());
        ImportedVMReview result { std::move(removed) };

        std::error_code error;
        if (!fs::exists(bundle / std::string(QEMUBundleFile::settings), error))
            return result;
        std::optional<QEMUMachineConfig> qemu;
        try {
            qemu = QEMUMachineConfig::load(bundle);
        } catch (const std::exception&) {
            return result;
        }
        auto [cleanedQEMU, removedQEMU] = stripQEMU(*qemu);
        if (!(cleanedQEMU == *qemu))
            cleanedQEMU.save(bundle);
        result.removed.insert(result.removed.end(), removedQEMU.begin(), removedQEMU.end());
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
