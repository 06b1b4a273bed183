#include "QuillmoorKit/Storage/TrashLedger.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Core/Hex.h"
#include "Platform/Core/Json.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/Bundles/FreedesktopTrash.h"
#include "QuillmoorKit/Bundles/QuillmoorPaths.h"
#include "QuillmoorKit/Bundles/VMBundle.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

    constexpr size_t maximumLedgerBytes = 16 << 20;

    // A directory's file URL: "file://" + the escaped path + "/".
    std::string fileURL(const fs::path& path)
    {
        auto text = path.string();
        if (!text.ends_with('/'))
            text += '/';
        return "file://" + FreedesktopTrash::percentEncoded(text);
    }

    std::optional<fs::path> pathOfFileURL(const std::string& url)
    {
        if (!url.starts_with("file:///"))
            return std::nullopt;
        auto decoded = percentDecoded(std::string_view(url).substr(7));
        if (!decoded || decoded->find('\0') != std::string::npos)
            return std::nullopt;
        return VMBundle::standardized(*decoded);
    }

    std::optional<TrashedVM> decodeEntry(const Json& json)
    {
        if (!json.is_object())
            return std::nullopt;
        for (auto key : { "name", "trashURL", "originalPath", "trashedAt" })
            if (!json.contains(key) || !json[key].is_string())
                return std::nullopt;
        if (!json.contains("bytes") || !json["bytes"].is_number_integer())
            return std::nullopt;
        auto url = pathOfFileURL(json["trashURL"].get<std::string>());
        auto date = ISO8601::parse(json["trashedAt"].get<std::string>());
        if (!url || !date)
            return std::nullopt;
        return TrashedVM { json["name"].get<std::string>(), *url, json["originalPath"].get<std::string>(),
            json["bytes"].get<int64_t>(), *date };
    }

    Date trashModificationDate(const fs::path& item)
    {
        struct stat info { };
        if (::lstat(item.c_str(), &info) != 0)
            return Date::min();
        return Date(std::chrono::duration_cast<Date::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    }

}

std::string_view toString(TrashPresence presence)
{
    switch (presence) {
    case TrashPresence::present:
        return "present";
    case TrashPresence::gone:
        return "gone";
    case TrashPresence::unknown:
        return "unknown";
    }
    return {};
}

fs::path TrashScan::userTrashURL()
{
    return FreedesktopTrash::homeTrash() / "files";
}

TrashPresence TrashScan::probe(const fs::path& item)
{
    struct stat info { };
    if (::lstat(item.c_str(), &info) == 0)
        return TrashPresence::present;
    return errno == ENOENT || errno == ENOTDIR ? TrashPresence::gone : TrashPresence::unknown;
}

std::optional<std::string> TrashScan::packageName(std::string_view fileName)
{
    auto name = std::string(fileName);
    // The Trash's own way of keeping two items of one name: a ".<n>" after the whole name.
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot + 1 < name.size()
        && std::all_of(name.begin() + dot + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        name.resize(dot);
    auto extension = fs::path(name).extension().string();
    if (extension.empty() || Text::lowercased(extension.substr(1)) != "quillmoor")
        return std::nullopt;
    return fs::path(name).stem().string();
}

TrashScan::Outcome TrashScan::list(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    Outcome outcome;
    outcome.folder = folder;
    if (error) {
        if (error.value() == ENOENT || error.value() == ENOTDIR || probe(folder) == TrashPresence::gone)
            outcome.kind = Outcome::Kind::missing;
        else
            outcome.kind = Outcome::Kind::notPermitted;
        return outcome;
    }
    std::vector<std::string> names;
    for (fs::directory_iterator end; !error && it != end; it.increment(error))
        if (packageName(it->path().filename().string()))
            names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    outcome.kind = Outcome::Kind::listed;
    for (auto& name : names)
        outcome.urls.push_back(folder / name);
    return outcome;
}

bool TrashScan::liesInTrash(const fs::path& item)
{
    std::error_code error;
    auto resolved = fs::weakly_canonical(fs::absolute(item), error);
    if (error)
        return false;
    auto files = resolved.parent_path();
    if (files.filename() != "files" || resolved.filename().empty())
        return false;
    auto trash = files.parent_path();
    auto uid = std::to_string(::getuid());
    auto home = fs::weakly_canonical(FreedesktopTrash::homeTrash(), error);
    if (!error && trash == home)
        return true;
    return trash.filename() == ".Trash-" + uid
        || (trash.filename() == uid && trash.parent_path().filename() == ".Trash");
}

fs::path TrashLedger::defaultURL()
{
    return QuillmoorPaths::applicationSupport() / "Quillmoor" / "Trashed.json";
}

TrashLedger TrashLedger::decode(std::string_view text)
{
    Json json;
    try {
        json = JsonCoding::parse(text);
    } catch (const JsonError& error) {
        throw TrashLedgerError("The Trash ledger can't be read: " + error.text());
    }
    if (!json.is_object() || !json.contains("schemaVersion") || !json["schemaVersion"].is_number_integer()
        || !json.contains("entries") || !json["entries"].is_array())
        throw TrashLedgerError("The Trash ledger can't be read.");
    TrashLedger ledger;
    ledger.schemaVersion = json["schemaVersion"].get<int64_t>();
    for (auto& element : json["entries"])
        if (auto entry = decodeEntry(element))
            ledger.entries.push_back(*entry);
    return ledger;
}

std::string TrashLedger::encoded() const
{
    auto list = Json::array();
    for (auto& entry : entries)
        list.push_back(
            { { "name", entry.name }, { "trashURL", fileURL(entry.trashURL) }, { "originalPath", entry.originalPath },
                { "bytes", entry.bytes }, { "trashedAt", ISO8601::format(entry.trashedAt) } });
    auto text = JsonCoding::pretty(Json { { "schemaVersion", schemaVersion }, { "entries", list } });
    // A "/" only ever stands inside a string in JSON text, so escaping every one is exact.
    std::string escaped;
    escaped.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '/')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

TrashLedger TrashLedger::load(const fs::path& url)
{
    try {
        return decode(FileIO::read(url, maximumLedgerBytes));
    } catch (const std::exception&) {
        return {};
    }
}

void TrashLedger::save(const fs::path& url) const
{
    std::string existing;
    try {
        existing = FileIO::read(url, maximumLedgerBytes);
    } catch (const FileError& error) {
        if (error.code() != ENOENT)
            throw TrashLedgerError("The Trash ledger can't be read, so it isn't replaced.");
    } catch (const std::exception&) {
        throw TrashLedgerError("The Trash ledger can't be read, so it isn't replaced.");
    }
    if (!existing.empty() || fs::exists(url)) {
        auto stored = decode(existing);
        if (stored.schemaVersion > currentSchemaVersion)
            throw TrashLedgerError("The Trash ledger was saved by a newer version of Quillmoor.");
    }
    QuillmoorPaths::createDirectory(url.parent_path());
    FileIO::writeAtomically(url, encoded());
}

void TrashLedger::record(const TrashedVM& entry)
{
    auto location = VMBundle::standardized(entry.trashURL);
    std::erase_if(entries, [&](const TrashedVM& other) { return VMBundle::standardized(other.trashURL) == location; });
    entries.push_back(entry);
}

void TrashLedger::forget(const TrashedVM& entry)
{
    std::erase_if(entries, [&](const TrashedVM& other) { return other.trashURL.string() == entry.trashURL.string(); });
}

std::vector<TrashRow> TrashLedger::pruned(const std::function<TrashPresence(const fs::path&)>& probe)
{
    std::vector<TrashRow> rows;
    std::vector<TrashedVM> kept;
    for (auto& entry : entries) {
        auto presence = probe(entry.trashURL);
        if (presence == TrashPresence::gone)
            continue;
        kept.push_back(entry);
        rows.push_back({ entry, presence });
    }
    entries = std::move(kept);
    std::stable_sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.entry.trashedAt > b.entry.trashedAt; });
    return rows;
}

std::vector<TrashRow> TrashLedger::reconciled(const std::vector<TrashRow>& rows, const TrashScan::Outcome& listing,
    const std::function<int64_t(const fs::path&)>& size)
{
    if (listing.kind != TrashScan::Outcome::Kind::listed)
        return rows;
    std::set<std::string> listed;
    for (auto& url : listing.urls)
        listed.insert(VMBundle::standardized(url).string());
    auto folder = VMBundle::standardized(listing.folder).string() + "/";
    std::vector<TrashRow> merged;
    std::set<std::string> shown;
    for (auto& row : rows) {
        auto path = VMBundle::standardized(row.entry.trashURL).string();
        if (listed.count(path)) {
            merged.push_back({ row.entry, TrashPresence::present });
            shown.insert(path);
        } else if (!listing.folder.empty() && !path.starts_with(folder)) {
            // Trashed from another volume: that volume's Trash wasn't listed, so the probe decides.
            merged.push_back(row);
        }
    }
    for (auto& url : listing.urls) {
        auto path = VMBundle::standardized(url).string();
        if (shown.count(path))
            continue;
        auto name = TrashScan::packageName(url.filename().string()).value_or(url.stem().string());
        merged.push_back({ { name, url, "", size(url), trashModificationDate(url) }, TrashPresence::present });
    }
    return merged;
}

void TrashScan::deleteForGood(const fs::path& item)
{
    if (!packageName(item.filename().string()))
        throw TrashLedgerError("It isn't a Quillmoor VM.");
    if (!liesInTrash(item))
        throw TrashLedgerError("It isn't in the Trash.");
    std::error_code error;
    fs::remove_all(item, error);
    if (error)
        throw FileError("remove", item, error.value());
    // The record of where it came from goes with it, so the Trash doesn't list a ghost.
    auto info = item.parent_path().parent_path() / "info" / (item.filename().string() + ".trashinfo");
    fs::remove(info, error);
}

}
