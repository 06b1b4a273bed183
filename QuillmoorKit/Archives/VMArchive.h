#pragma once

#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Archives/ArchiveCodec.h"
#include "QuillmoorKit/Archives/ArchiveManifest.h"
#include "QuillmoorKit/Archives/ArchiveProgress.h"
#include "QuillmoorKit/Archives/VMArchiveError.h"
#include "QuillmoorKit/Bundles/VMBundle.h"
#include "QuillmoorKit/Importers/ImportedVMPolicy.h"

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
    // Distinct paths a reader accepts; a package holds a few dozen items.
    inline constexpr size_t maxEntries = 65'536;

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

    // Cleaned copies (relative path → bytes) of the bundle's settings documents, without the
    // settings that point outside it; a document with nothing to clean is left out.
    std::map<std::string, std::string> cleanedDocuments(const VMBundle& bundle, const VMConfig& config);

    // Writes the bundle into `destination`, which is replaced in one rename when the archive is
    // complete. Each block is tried with `codec`; the compressed form is kept only when shorter.
    // Fails with VMConfigError or DecodingError for unreadable settings, VMArchiveError::cancelled
    // when `progress` answers false, else with the file system's error; nothing is left behind.
    ArchiveManifest write(const VMBundle& bundle, const std::filesystem::path& destination, ArchiveCodec codec,
        const ArchiveProgressCallback& progress = {});

    // The manifest of an archive, checked as unpacking would; nothing else is read.
    ArchiveManifest readManifest(const std::filesystem::path& archive);

    // Reads the whole archive back, as unpacking would, and checks every block's checksum; writes
    // nothing. Throws what unpacking would throw for the same bytes.
    ArchiveManifest verify(const std::filesystem::path& archive);

    // A package unpacked into the library, and the settings its review took out.
    struct Unpacked {
        VMBundle bundle;
        ImportedVMReview review;
    };

    // Unpacks the archive into a new package inside `destinationFolder` under a name no package
    // there has, and reviews it as a VM from outside. Everything is built in a hidden staging
    // folder that is removed on any failure; nothing is written outside it.
    Unpacked unpack(const std::filesystem::path& archive, const std::filesystem::path& destinationFolder,
        const ArchiveProgressCallback& progress = {});

}

}
