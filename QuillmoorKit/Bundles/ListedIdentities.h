#pragma once

#include "QuillmoorKit/Bundles/VMLibrary.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// `ListedIdentities.json`: the packages the library last listed, each with the identifier it was
// listed under, so that the next launch knows which of two packages with one identifier was
// already there (the other is a copy made meanwhile). Advisory: without it the two are told
// apart as if neither were known.
struct ListedIdentities {
    static constexpr int64_t currentSchemaVersion = 1;
    static constexpr std::string_view fileName = "ListedIdentities.json";
    // In the product's folder under the user's data folder.
    static std::filesystem::path defaultURL();

    // What the file holds; nothing when it is missing or can't be read, and only the entries
    // that read as a path and an identifier. A newer version's file is read as far as it reads.
    static KnownIdentities load(const std::filesystem::path& url);
    // Replaces the list, atomically, keeping what else the file holds. Writes nothing over a newer
    // version's file (false then); throws the file error.
    static bool save(const std::filesystem::path& url, const KnownIdentities& listed);

    static KnownIdentities decode(std::string_view text);
    // The document for `listed` over `existing`, its other keys kept; none when `existing` is a
    // newer version's (or says its version in a way no version does).
    static std::optional<std::string> encode(const KnownIdentities& listed, std::string_view existing = {});
};

// The file kept up to date with the lists of successive reloads, which may come to be saved on
// any thread and in any order: a list older than one saved is dropped, and a list already saved
// isn't written again.
class ListedRecord {
public:
    explicit ListedRecord(std::filesystem::path url)
        : m_url(std::move(url))
    {
    }
    const std::filesystem::path& url() const { return m_url; }
    // Saves the list of the reload numbered `generation`; a failure is logged.
    void save(uint64_t generation, const KnownIdentities& listed);

private:
    const std::filesystem::path m_url;
    std::mutex m_mutex;
    uint64_t m_generation = 0;
    std::optional<size_t> m_saved;
};

}
