#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Core/Error.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// One VM the system moved to the Trash.
struct TrashedVM {
    std::string name;
    // Where the package lies in the Trash.
    std::filesystem::path trashURL;
    // Where it was before; empty for a package found in the Trash without an entry.
    std::string originalPath;
    int64_t bytes = 0;
    Date trashedAt {};
    bool operator==(const TrashedVM&) const = default;
};

// Whether a trashed item is still there.
enum class TrashPresence { present, gone, unknown };
std::string_view toString(TrashPresence presence);

struct TrashRow {
    TrashedVM entry;
    TrashPresence presence = TrashPresence::unknown;
    bool operator==(const TrashRow&) const = default;
};

// The user's Trash as the system lists it for VM packages.
namespace TrashScan {

    struct Outcome {
        enum class Kind { listed, notPermitted, missing };
        Kind kind = Kind::missing;
        // The packages found (listed only), sorted by name.
        std::vector<std::filesystem::path> urls;
        // The folder that was listed.
        std::filesystem::path folder;
        bool operator==(const Outcome&) const = default;
    };

    // The folder of trashed items in the home Trash.
    std::filesystem::path userTrashURL();
    // Never fails: errors become missing or notPermitted.
    Outcome list(const std::filesystem::path& folder);
    // By lstat, so a dangling link counts as present; ENOENT and ENOTDIR say gone.
    TrashPresence probe(const std::filesystem::path& item);
    // A package name as the Trash keeps it: "<name>.quillmoor", or "<name>.quillmoor.<n>" when the
    // Trash already held that name. Gives the VM's name, or none for anything else.
    std::optional<std::string> packageName(std::string_view fileName);
    // The item lies directly in the "files" folder of a Trash of this user (links resolved).
    bool liesInTrash(const std::filesystem::path& item);
    // Deletes a VM package from the Trash with its ".trashinfo" record. Refuses (TrashLedgerError)
    // anything that isn't a package lying in a Trash, whatever a ledger says; throws the file error.
    void deleteForGood(const std::filesystem::path& item);

}

class TrashLedgerError : public Error {
public:
    using Error::Error;
};

// `Trashed.json`: the VMs the system moved to the Trash, for the storage window to list. Advisory:
// the Trash itself is the truth. Every load-change-save runs on the application's one ledger
// queue.
struct TrashLedger {
    static constexpr int64_t currentSchemaVersion = 1;

    int64_t schemaVersion = currentSchemaVersion;
    std::vector<TrashedVM> entries;
    bool operator==(const TrashLedger&) const = default;

    // "Quillmoor/Trashed.json" in the user's data folder.
    static std::filesystem::path defaultURL();
    // Never fails: a file that can't be read gives an empty ledger.
    static TrashLedger load(const std::filesystem::path& url);
    // Creates the folder and replaces the file atomically. Refuses (TrashLedgerError) to replace a
    // file it can't read or one a newer version wrote, so that their entries are never lost.
    void save(const std::filesystem::path& url) const;

    // Entry by entry: an entry with a missing key or a malformed value is dropped, the others
    // kept. Throws TrashLedgerError when the document itself isn't a ledger.
    static TrashLedger decode(std::string_view text);
    // Pretty-printed, keys sorted, "/" written "\/", dates in whole UTC seconds.
    std::string encoded() const;

    // Replaces any entry at the same standardized Trash location and appends.
    void record(const TrashedVM& entry);
    // Drops the entries whose Trash path is the entry's, compared as written.
    void forget(const TrashedVM& entry);
    // Drops the entries whose item is gone; gives the others' rows, newest first.
    std::vector<TrashRow> pruned(const std::function<TrashPresence(const std::filesystem::path&)>& probe);
    // The rows merged with a listing of the Trash, for display; touches nothing.
    static std::vector<TrashRow> reconciled(const std::vector<TrashRow>& rows, const TrashScan::Outcome& listing,
        const std::function<int64_t(const std::filesystem::path&)>& size);
};

}
