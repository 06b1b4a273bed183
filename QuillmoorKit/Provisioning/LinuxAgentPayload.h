#pragma once

#include "QuillmoorKit/Provisioning/ISO9660Writer.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// The guest agent's files as they go onto a disc, and their version.
struct LinuxAgentPayload {
    std::map<std::string, std::string> files;
    std::optional<std::string> version;

    bool operator==(const LinuxAgentPayload&) const = default;

    // The six payload names in disc order.
    static const std::vector<std::string>& fileNames();
    static constexpr std::string_view installScriptName = "quillmoor-install.sh";
    static constexpr std::string_view resourceFolderName = "LinuxAgentTools";
    static constexpr std::string_view versionFileName = "VERSION";

    // The six files of a folder, each non-empty, and its trimmed "VERSION"; none when a file is
    // missing, unreadable or empty.
    static std::optional<LinuxAgentPayload> load(const std::filesystem::path& directory);
    // The names of the six that are missing or empty in the folder.
    static std::vector<std::string> missingFiles(const std::filesystem::path& directory);
    // The payload of the first resources folder whose "LinuxAgentTools" is complete. A folder that
    // has one but lacks some of its files is passed over and named in the log with what it lacks, as
    // is the lack of any complete one: without it guests get no agent.
    static std::optional<LinuxAgentPayload> find(const std::vector<std::filesystem::path>& resourceFolders);

    // A share the agent mounts: virtiofs tag, guest path, read-only.
    struct Mount {
        std::string tag;
        std::string path;
        bool readOnly = false;
    };

    // The files in disc order: the six payload names first, in their fixed order, then any other
    // name in ascending text order.
    static std::vector<ISO9660Writer::File> discFiles(const std::map<std::string, std::string>& files);

    // The agent's configuration: a header line, then "mount TAG PATH[ ro]" per share.
    static std::string configText(const std::vector<Mount>& mounts);
};

}
