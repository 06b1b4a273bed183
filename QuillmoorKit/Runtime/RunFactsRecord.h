#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Core/Error.h"
#include "Platform/Core/Json.h"
#include "Platform/Core/UUID.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class RunFactsRecordError : public Error {
public:
    using Error::Error;
};

// `UnsavedRuns.json`: what runs of VMs told that their Config.json couldn't take (a package that
// can't be written), by VM identifier, so that the next launch still has it. An entry goes once
// its package has taken it. Main queue only; one instance writes it, the one holding the lock.
class RunFactsRecord {
public:
    static constexpr int64_t currentSchemaVersion = 1;
    static constexpr std::string_view fileName = "UnsavedRuns.json";
    // In the product's folder under the user's data folder.
    static std::filesystem::path defaultURL();

    struct Entry {
        UUID vm;
        // The VM's name and package then, for what is said of it.
        std::string name;
        std::filesystem::path package;
        std::optional<Date> lastRunAt;
        // The name its guest's host keys are kept under: its disk has booted its seed.
        std::optional<std::string> bootedAlias;
        bool operator==(const Entry&) const = default;
    };

    explicit RunFactsRecord(std::filesystem::path url);
    const std::filesystem::path& url() const { return m_url; }

    // What the file keeps for the VM; none where it keeps nothing or can't be read.
    std::optional<Entry> find(const UUID& vm) const;
    std::vector<Entry> entries() const;
    // Keeps the VM's entry in place of any it had, atomically, with whatever else the file holds.
    // Fails (RunFactsRecordError, its text a clause naming the file) where it can't be written,
    // and writes nothing over a newer version's file or one it can't read.
    void keep(const Entry& entry);
    // Drops the VM's entry; a file left empty goes. Fails as `keep` does.
    void forget(const UUID& vm);

    static std::vector<Entry> decode(std::string_view text);

private:
    // The file as last read or written; none when it is missing.
    const std::optional<Json>& document() const;
    void write(Json json);

    std::filesystem::path m_url;
    mutable bool m_read = false;
    mutable std::optional<Json> m_document;
};

}
