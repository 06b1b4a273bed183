#pragma once

#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Archives/ArchiveCodec.h"
#include "QuillmoorKit/Archives/ArchiveManifest.h"
#include "QuillmoorKit/Archives/ArchiveProgress.h"
#include "QuillmoorKit/Archives/VMArchiveError.h"
#include "QuillmoorKit/Configuration/GuestOS.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The single-file VM archive (".quillmoorarchive"): a VM package folder with its data blocks,
// written and read here. All integers are little-endian; see VMArchive.cpp for the layout.
namespace VMArchive {

    inline constexpr std::string_view fileExtension = "quillmoorarchive";
    inline constexpr std::string_view typeIdentifier = "app.tarnwell.quillmoor.archive";
    inline constexpr std::string_view magic = "QLMARC01";

    // Package items that are never archived, matched against the whole relative path.
    inline constexpr std::array<std::string_view, 5> excludedPaths { "Snapshots", "SavedState.vzvmsave",
        "SavedState.json", "Unattend.iso", "Engine.log" };

    inline constexpr uint32_t maxManifestLength = (1u << 20) - 1;
    inline constexpr uint32_t maxBlockLength = 64u << 20;
    inline constexpr uint32_t writtenBlockLength = 1u << 20;

    enum class EntryKind : uint8_t { folder = 1, file = 2 };
    inline constexpr uint8_t endMark = 255;
    inline constexpr size_t blockHeaderSize = 21;

    // The CRC-32 a block carries, over its raw bytes.
    uint32_t crc32(std::span<const uint8_t> bytes);

    // One LZFSE stream of the bytes into `output`; false when compression fails.
    bool compress(std::span<const uint8_t> bytes, std::vector<uint8_t>& output);

    // True when the extension, lower-cased, is "quillmoorarchive"; the file isn't looked at.
    bool isArchive(const std::filesystem::path& path);

    // A relative path that stays inside its folder: no empty, "." or ".." component, no leading
    // or trailing "/", no "\" or NUL, valid UTF-8.
    bool isSafePath(std::string_view path);

    // One item of a package being written.
    struct Entry {
        std::filesystem::path url;
        std::string path;
        bool isDirectory = false;
        int permissions = 0644;
        bool operator==(const Entry&) const = default;
    };

    // Folders and regular files of the package, depth first, names in code-point order. Hidden
    // items, excluded paths and anything else (links, sockets, devices) are left out.
    std::vector<Entry> collectEntries(const std::filesystem::path& package);

    // What the writer needs of the VM besides its folder: the facts of its configuration and the
    // cleaned settings documents (relative path → bytes) that replace the ones on disk.
    struct Package {
        std::filesystem::path folder;
        UUID vmID;
        std::string name;
        GuestOS guest = GuestOS::other;
        std::optional<std::string> osVersion;
        bool privateScreenshots = false;
        std::map<std::string, std::string> cleanedDocuments;
    };

    // Writes the package into `destination`, which is replaced in one rename when the archive is
    // complete. Each block is tried with `codec`; the compressed form is kept only when shorter.
    // Fails with VMArchiveError::cancelled when `progress` answers false, else with the file
    // system's error; nothing is left behind but, after a failed final rename, the partial file.
    ArchiveManifest write(const Package& package, const std::filesystem::path& destination, ArchiveCodec codec,
        const ArchiveProgressCallback& progress = {});

    // The manifest of an archive, checked as unpacking would; nothing else is read.
    ArchiveManifest readManifest(const std::filesystem::path& archive);

    // Checks the staged package before it is named and moved into place; DecodingError and
    // JsonError from it mean the archive's settings are bad.
    using StagedReview = std::function<void(const std::filesystem::path& stagedPackage)>;

    // Unpacks the archive into a new package inside `destinationFolder` under a name no package
    // there has, and answers its path. Everything is built in a hidden staging folder that is
    // removed on any failure; nothing is written outside it.
    std::filesystem::path unpack(const std::filesystem::path& archive, const std::filesystem::path& destinationFolder,
        const ArchiveProgressCallback& progress = {}, const StagedReview& review = {});

}

}
