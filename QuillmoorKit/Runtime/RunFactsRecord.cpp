/*
 * Keeps a JSON file of facts by VM identifier, with a copy in memory. Lookups use the copy, loaded
 * on first need. A change reads the file anew, edits one entry and hands the whole document to
 * write, so members this code doesn't know survive. The write step replaces the file, or removes
 * it when nothing worth keeping is left, and then updates the copy.
 */
#include "QuillmoorKit/Runtime/RunFactsRecord.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Text/UnicodeText.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace qm {

namespace fs = std::filesystem;

namespace {

    // Far more than a record we write ever holds.
    constexpr size_t maximumBytes = size_t(16) << 20;

    // A version is a whole number from 1 on: one said any other way is damage, not a newer version.
    bool isNewer(const Json& json)
    {
        auto version = json.find("schemaVersion");
        if (version == json.end() || !version->is_number())
            return false;
        // Against a current version of 1, 2 is newer, while 1.5 is greater but not whole and so
        // isn't.
        auto number = version->get<double>();
        return number > double(RunFactsRecord::currentSchemaVersion) && std::floor(number) == number;
    }

    std::optional<RunFactsRecord::Entry> decodeEntry(const std::string& key, const Json& json)
    {
        auto vm = UUID::parse(key);
        if (!vm || !json.is_object())
            return std::nullopt;
        RunFactsRecord::Entry entry { *vm, {}, {}, std::nullopt, std::nullopt };
        auto text = [&](const char* name) -> std::optional<std::string> {
            auto found = json.find(name);
            if (found == json.end() || !found->is_string())
                return std::nullopt;
            return found->get<std::string>();
        };
        entry.name = text("name").value_or("");
        entry.package = text("path").value_or("");
        if (auto date = text("lastRunAt"))
            entry.lastRunAt = ISO8601::parse(*date);
        if (auto alias = text("hostKeyAlias"); alias && !alias->empty())
            entry.bootedAlias = alias;
        // A name and path alone tell nothing: an entry needs a run date that parses or a non-empty
        // alias.
        if (!entry.lastRunAt && !entry.bootedAlias)
            return std::nullopt;
        return entry;
    }

    std::string quoted(const fs::path& path)
    {
        return "\u201C" + path.string() + "\u201D";
    }

    std::string reason(int code)
    {
        std::string text = std::strerror(code);
        // The text follows a colon, so "Permission denied" becomes "permission denied".
        if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
            text[0] = char(text[0] - 'A' + 'a');
        return text;
    }

}

fs::path RunFactsRecord::defaultURL()
{
    return AppFolders::quillmoorSupport() / fileName;
}

RunFactsRecord::RunFactsRecord(fs::path url)
    : m_url(std::move(url))
{
}

std::vector<RunFactsRecord::Entry> RunFactsRecord::decode(std::string_view text)
{
    std::vector<Entry> entries;
    Json json;
    try {
        json = JsonCoding::parse(text);
    } catch (const JsonError&) {
        return entries;
    }
    if (!json.is_object())
        return entries;
    auto vms = json.find("vms");
    if (vms == json.end() || !vms->is_object())
        return entries;
    for (auto& [key, value] : vms->items())
        if (auto entry = decodeEntry(key, value))
            entries.push_back(*entry);
    return entries;
}

const std::optional<Json>& RunFactsRecord::document() const
{
    // Marks the attempt, not its success: a missing or damaged file is remembered as no document
    // instead of being read at each lookup.
    if (m_read)
        return m_document;
    m_read = true;
    try {
        auto json = JsonCoding::parse(FileIO::read(m_url, maximumBytes));
        if (json.is_object())
            m_document = std::move(json);
    } catch (const std::exception&) {
    }
    return m_document;
}

std::optional<RunFactsRecord::Entry> RunFactsRecord::find(const UUID& vm) const
{
    for (auto& entry : entries())
        if (entry.vm == vm)
            return entry;
    return std::nullopt;
}

std::vector<RunFactsRecord::Entry> RunFactsRecord::entries() const
{
    auto& json = document();
    // Passes through text so that the entries are picked by the same rules as in decode.
    return json ? decode(JsonCoding::compact(*json)) : std::vector<Entry> {};
}

void RunFactsRecord::write(Json changed)
{
    auto vms = changed.find("vms");
    std::error_code error;
    // A member outside these two, such as one called "later", keeps the file in place even when no
    // entries are left.
    bool onlyOurs = true;
    for (auto& [key, value] : changed.items())
        onlyOurs = onlyOurs && (key == "schemaVersion" || key == "vms");
    if (onlyOurs && (vms == changed.end() || !vms->is_object() || vms->empty())) {
        // Removing a file that is already gone counts as success.
        if (!fs::remove(m_url, error) && error && error != std::errc::no_such_file_or_directory)
            throw RunFactsRecordError(quoted(m_url) + " couldn't be removed: " + reason(error.value()));
        m_document.reset();
        return;
    }
    // An error here isn't reported by itself; only the write's own failure is.
    fs::create_directories(m_url.parent_path(), error);
    try {
        FileIO::writeAtomically(m_url, JsonCoding::pretty(changed), 0600);
    } catch (const FileError& failure) {
        throw RunFactsRecordError(quoted(m_url) + " couldn't be written: " + reason(failure.code()));
    }
    // Reached only once the write has gone through, so the copy doesn't take on an entry the file
    // failed to get.
    m_document = std::move(changed);
}

namespace {

    // The file as it is now, for a change to it: what else it holds is kept. Refuses one a newer
    // version wrote or one that can't be read; a damaged one is replaced.
    Json current(const fs::path& url)
    {
        std::string text;
        try {
            text = FileIO::read(url, maximumBytes);
        } catch (const FileError& error) {
            if (error.code() == ENOENT)
                return Json::object();
            // A file over the size limit falls through with `text` empty; that doesn't parse, so
            // the file is treated like a damaged one.
            if (error.code() != EFBIG)
                throw RunFactsRecordError(quoted(url) + " can't be read: " + reason(error.code()));
        }
        try {
            auto json = JsonCoding::parse(text);
            if (!json.is_object())
                return Json::object();
            // This error isn't a JsonError, so it passes the handler below and reaches the caller.
            if (isNewer(json))
                throw RunFactsRecordError(quoted(url) + " was saved by a newer version of Quillmoor");
            return json;
        } catch (const JsonError&) {
            return Json::object();
        }
    }

}

void RunFactsRecord::keep(const Entry& entry)
{
    // Throws before anything is changed, in the file or in memory.
    auto json = current(m_url);
    m_read = true;
    json["schemaVersion"] = currentSchemaVersion;
    if (!json.contains("vms") || !json["vms"].is_object())
        json["vms"] = Json::object();
    // Edits the stored entry in place, so members that Entry has no field for stay.
    auto& kept = json["vms"][entry.vm.text()];
    if (!kept.is_object())
        kept = Json::object();
    kept["name"] = entry.name;
    // A path that isn't UTF-8 can't be written in JSON as it is; the identifier is what counts.
    kept["path"] = UnicodeText::isValidUTF8(entry.package.string()) ? entry.package.string() : std::string();
    // A fact the new entry lacks is erased, not left from before: keeping an entry without a date
    // drops the stored date.
    if (entry.lastRunAt)
        kept["lastRunAt"] = ISO8601::format(*entry.lastRunAt);
    else
        kept.erase("lastRunAt");
    if (entry.bootedAlias)
        kept["hostKeyAlias"] = *entry.bootedAlias;
    else
        kept.erase("hostKeyAlias");
    write(std::move(json));
}

void RunFactsRecord::forget(const UUID& vm)
{
    // This instance is the file's one writer: what it last read or wrote is what the file has.
    auto& known = document();
    // A VM the copy doesn't hold ends here, with no write and no error. The contains tests must
    // precede the lookups, since a const document can't gain a missing key.
    if (!known || !known->contains("vms") || !(*known)["vms"].is_object() || !(*known)["vms"].contains(vm.text()))
        return;
    auto json = current(m_url);
    m_read = true;
    auto vms = json.find("vms");
    // The copy had the entry but the file no longer does: the copy is brought up to date and
    // nothing is written.
    if (vms == json.end() || !vms->is_object() || !vms->contains(vm.text())) {
        m_document = json.empty() ? std::nullopt : std::optional(json);
        return;
    }
    vms->erase(vm.text());
    write(std::move(json));
}

}
