#pragma once

#include "QuillmoorKit/Bundles/VMLibrary.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qm {

// What one reading of the library found: each package it read, by path as text, with the
// identifier it listed it under, or none where it listed it under none of its own (a copy still
// sharing the identifier of the VM it was copied from).
using ReadIdentities = std::unordered_map<std::string, std::optional<UUID>>;

// `ListedIdentities.json`: the packages the library listed, each with the identifier it was
// listed under, so that the next launch knows which of two packages with one identifier was
// already there (the other is a copy made meanwhile). Packages a reading didn't find (another
// library's, one on a volume not there then) are kept until they are gone for good, so that
// they are still known when they come back: the volume each was read on is kept beside it, so
// that one deleted with its folder from a volume that is there is told from one on a volume
// that isn't. Advisory: without it the two are told apart as if neither were known.
struct ListedIdentities {
    static constexpr int64_t currentSchemaVersion = 1;
    static constexpr std::string_view fileName = "ListedIdentities.json";
    // In the product's folder under the user's data folder.
    static std::filesystem::path defaultURL();

    // What the file holds; nothing when it is missing or can't be read, and only the entries
    // that read as a path and an identifier. A newer version's file is read as far as it reads.
    static KnownIdentities load(const std::filesystem::path& url);

    // Whether a path is gone for good (see VMBundle::goneForGood).
    using Gone = std::function<bool(const std::string&)>;
    // The list after a reading: what it found, and of what the list held `before`, the packages
    // it didn't read but for those `gone` says are gone for good and those listed under an
    // identifier it found under another path.
    static KnownIdentities merged(const KnownIdentities& before, const ReadIdentities& read, const Gone& gone);
    // Whether a path is gone for good, given where the volume it was last read on is mounted
    // where the file says (see VMBundle::goneForGood).
    using GoneFrom = std::function<bool(const std::string& path, const std::optional<std::string>& volume)>;
    // Keeps what a reading found in the file (see `merged`), atomically, with what else the file
    // holds and the volume each package read is on. Writes nothing over a newer version's file
    // (false then); a file that can't be read as ours or a newer version's is replaced. Throws the
    // file error.
    static bool save(const std::filesystem::path& url, const ReadIdentities& read, const GoneFrom& gone);

    static KnownIdentities decode(std::string_view text);
};

// The file kept up to date with what successive reloads found, which may come to be saved on any
// thread and in any order: a reading older than one saved is dropped, and one the same as the
// last saved isn't written again.
class ListedRecord {
public:
    explicit ListedRecord(std::filesystem::path url)
        : m_url(std::move(url))
    {
    }
    const std::filesystem::path& url() const { return m_url; }
    // Saves what the reload numbered `generation` found; a failure is logged.
    void save(uint64_t generation, const ReadIdentities& read);

private:
    const std::filesystem::path m_url;
    std::mutex m_mutex;
    uint64_t m_generation = 0;
    std::optional<size_t> m_saved;
};

}
