#include "QuillmoorKit/Provisioning/LinuxToolsDisc.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Logger.h"
#include "Platform/Crypto/SHA256Hasher.h"
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"
#include "QuillmoorKit/Provisioning/KitResource.h"

#include <mutex>
#include <sys/stat.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

    std::mutex& linuxToolsDiscLock()
    {
        static std::mutex lock;
        return lock;
    }

    // The fixed time stamp of every tools disc, so that a payload always makes the same bytes.
    Date discDate()
    {
        return Date(std::chrono::seconds(1767225600)); // 2026-01-01T00:00:00Z
    }

    // Everything an image is made from besides the fixed label and date: the payload and the README.
    std::string payloadDigest(const LinuxAgentPayload& payload)
    {
        SHA256Hasher hasher;
        auto field = [&](std::string_view bytes) {
            hasher.update(std::to_string(bytes.size()) + ":");
            hasher.update(bytes);
        };
        field(payload.version.value_or(""));
        for (const auto& [name, contents] : payload.files) {
            field(name);
            field(contents);
        }
        field(LinuxToolsDisc::readme());
        return hasher.hexDigest();
    }

    // The file as it was left: replaced or rewritten, it reads differently.
    std::optional<std::string> fileIdentity(const fs::path& path)
    {
        struct stat info { };
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return std::nullopt;
        return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + " " + std::to_string(info.st_size)
            + " " + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    }

    // Making the image copies the whole payload, and every Linux start asks for it: a note beside
    // the image (what it was made from, and the file as written) lets later starts take it as it is.
    std::optional<fs::path> imageIn(const LinuxAgentPayload& payload, const std::string& digest, const fs::path& folder)
    {
        std::lock_guard lock(linuxToolsDiscLock());
        try {
            auto path = folder / LinuxToolsDisc::fileName(payload.version);
            auto notePath = fs::path(path.string() + ".made");
            if (auto identity = fileIdentity(path)) {
                try {
                    if (FileIO::read(notePath, 4096) == digest + " " + *identity + "\n")
                        return path;
                } catch (const std::exception&) {
                }
            }
            fs::create_directories(folder);
            FileIO::writeAtomically(path, LinuxToolsDisc::makeImage(discDate(), payload), 0644);
            if (auto identity = fileIdentity(path))
                FileIO::writeAtomically(notePath, digest + " " + *identity + "\n", 0644);
            return path;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    std::string trimmed(std::string text)
    {
        auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
        while (!text.empty() && blank(text.back()))
            text.pop_back();
        size_t start = 0;
        while (start < text.size() && blank(text[start]))
            ++start;
        return text.substr(start);
    }

}

std::optional<LinuxAgentPayload> LinuxAgentPayload::load(const fs::path& directory)
{
    LinuxAgentPayload payload;
    for (const auto& name : fileNames()) {
        try {
            std::string bytes = FileIO::read(directory / name, size_t(256) << 20);
            if (bytes.empty())
                return std::nullopt;
            payload.files[name] = std::move(bytes);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    try {
        auto version = trimmed(FileIO::read(directory / std::string(versionFileName), 4096));
        if (!version.empty())
            payload.version = version;
    } catch (const std::exception&) {
    }
    return payload;
}

std::vector<std::string> LinuxAgentPayload::missingFiles(const fs::path& directory)
{
    std::vector<std::string> missing;
    for (const auto& name : fileNames()) {
        std::error_code error;
        auto size = fs::file_size(directory / name, error);
        if (error || size == 0)
            missing.push_back(name);
    }
    return missing;
}

std::optional<LinuxAgentPayload> LinuxAgentPayload::find(const std::vector<fs::path>& resourceFolders)
{
    std::string looked;
    for (const auto& folder : resourceFolders) {
        auto directory = folder / std::string(resourceFolderName);
        looked += (looked.empty() ? "" : ", ") + directory.string();
        std::error_code error;
        if (!fs::is_directory(directory, error))
            continue;
        if (auto payload = load(directory))
            return payload;
        std::string lacking;
        for (const auto& name : missingFiles(directory))
            lacking += (lacking.empty() ? "" : ", ") + name;
        appLogger("provisioning")
            .error("the Linux agent files in %s are incomplete (%s missing or empty); looking further",
                directory.c_str(), lacking.empty() ? "unreadable" : lacking.c_str());
    }
    appLogger("provisioning")
        .error("no complete Linux agent files in %s: guests get no Quillmoor agent", looked.c_str());
    return std::nullopt;
}

const std::string& LinuxToolsDisc::readme()
{
    static const std::string text = std::string(title) + "\n\n"
        + "The Quillmoor agent lets Quillmoor show this VM's IP address, set its clock after Resume,\n"
        + "shut it down cleanly and mount shared folders. To install it, run in a terminal:\n\n" + "  "
        + LinuxAgentInstall::command() + "\n\n" + "To remove it: sudo sh <this disc>/quillmoor-install.sh --uninstall\n"
        + "Shared folders to mount are listed in /etc/quillmoor-agent.conf.\n";
    return text;
}

std::string LinuxToolsDisc::fileName(const std::optional<std::string>& version)
{
    return "QuillmoorLinuxTools-" + version.value_or("0") + ".iso";
}

std::string LinuxToolsDisc::makeImage(Date date, const LinuxAgentPayload& payload)
{
    auto files = LinuxAgentPayload::discFiles(payload.files);
    files.push_back({ "README.txt", readme() });
    return ISO9660Writer::makeImage(volumeLabel, files, date);
}

std::optional<fs::path> LinuxToolsDisc::imageURL(const LinuxAgentPayload& payload, const fs::path& folder)
{
    return imageIn(payload, payloadDigest(payload), folder);
}

const std::optional<LinuxAgentPayload>& appLinuxAgentPayload()
{
    static const std::optional<LinuxAgentPayload> payload = LinuxAgentPayload::find(KitResource::folders());
    return payload;
}

std::optional<fs::path> linuxToolsDiscImageURL()
{
    const auto& payload = appLinuxAgentPayload();
    if (!payload)
        return std::nullopt;
    // The application's payload is loaded once, so its digest is taken once.
    static const std::string digest = payloadDigest(*payload);
    return imageIn(*payload, digest, AppFolders::quillmoorSupport() / "LinuxTools");
}

const std::string& LinuxAgentInstall::command()
{
    static const std::string text = "sudo sh -c 'd=$(mktemp -d) && mount -o ro LABEL="
        + std::string(LinuxToolsDisc::volumeLabel) + " \"$d\" && sh \"$d/"
        + std::string(LinuxAgentPayload::installScriptName) + "\"; umount \"$d\" 2>/dev/null; rmdir \"$d\"'";
    return text;
}

std::string LinuxAgentInstall::seedDiscScript()
{
    return CloudInitSeed::agentInstallScript();
}

}
