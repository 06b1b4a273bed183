#include "QuillmoorKit/Bundles/ListedIdentities.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Json.h"
#include "Platform/Core/Logger.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <unordered_set>

namespace qm {

namespace {
    // Room for a library far larger than any real one; no record we wrote is larger.
    constexpr size_t maximumBytes = size_t(64) << 20;

    std::optional<Json> document(std::string_view text)
    {
        try {
            auto json = JsonCoding::parse(text);
            if (json.is_object())
                return json;
        } catch (const JsonError&) {
        }
        return std::nullopt;
    }

    // A version is a whole number from 1 on: a document that says its version any other way is
    // damaged, not a newer version's.
    bool isNewer(const Json& json)
    {
        auto version = json.find("schemaVersion");
        if (version == json.end() || !version->is_number())
            return false;
        auto number = version->get<double>();
        return number > double(ListedIdentities::currentSchemaVersion) && std::floor(number) == number;
    }

    // The document for `listed` over `existing`, its other keys kept.
    std::string encoded(const KnownIdentities& listed, std::optional<Json> existing)
    {
        // A file that doesn't read as a list is replaced: the next launch can't use it anyway.
        Json json = existing ? std::move(*existing) : Json::object();
        json["schemaVersion"] = ListedIdentities::currentSchemaVersion;
        auto bundles = Json::object();
        for (auto& [path, id] : listed)
            // A path that isn't UTF-8 can't be written in JSON as it is; its package is simply not known.
            if (UnicodeText::isValidUTF8(path))
                bundles[path] = id.text();
        json["bundles"] = std::move(bundles);
        return JsonCoding::pretty(json);
    }

    KnownIdentities decoded(const std::optional<Json>& json)
    {
        KnownIdentities listed;
        if (!json)
            return listed;
        auto bundles = json->find("bundles");
        if (bundles == json->end() || !bundles->is_object())
            return listed;
        listed.reserve(bundles->size());
        for (auto& [path, id] : bundles->items())
            if (id.is_string())
                if (auto parsed = UUID::parse(id.get_ref<const std::string&>()))
                    listed.emplace(path, *parsed);
        return listed;
    }
}

std::filesystem::path ListedIdentities::defaultURL()
{
    return AppFolders::quillmoorSupport() / fileName;
}

KnownIdentities ListedIdentities::decode(std::string_view text)
{
    return decoded(document(text));
}

KnownIdentities ListedIdentities::load(const std::filesystem::path& url)
{
    try {
        return decode(FileIO::read(url, maximumBytes));
    } catch (const std::exception&) {
        return {};
    }
}

KnownIdentities ListedIdentities::merged(const KnownIdentities& before, const ReadIdentities& read, const Gone& gone)
{
    KnownIdentities listed;
    listed.reserve(std::max(before.size(), read.size()));
    std::unordered_set<UUID> found;
    for (auto& [path, id] : read)
        if (id) {
            listed.emplace(path, *id);
            found.insert(*id);
        }
    // A package listed under an identifier the reading found elsewhere was superseded by that one,
    // the one used since: known still, it would claim the identifier back when it returns.
    for (auto& [path, id] : before)
        if (!read.count(path) && !found.count(id) && !gone(path))
            listed.emplace(path, id);
    return listed;
}

bool ListedIdentities::save(const std::filesystem::path& url, const ReadIdentities& read, const Gone& gone)
{
    std::string existing;
    try {
        existing = FileIO::read(url, maximumBytes);
    } catch (const FileError& error) {
        // One too large to be a record we wrote can't be read as one, and is replaced.
        if (error.code() != ENOENT && error.code() != EFBIG)
            throw;
    }
    auto json = document(existing);
    if (json && isNewer(*json))
        return false;
    auto listed = merged(decoded(json), read, gone);
    auto text = encoded(listed, std::move(json));
    std::error_code ignored;
    std::filesystem::create_directories(url.parent_path(), ignored);
    FileIO::writeAtomically(url, text, 0600);
    return true;
}

namespace {
    // The same for the same pairs in any order.
    size_t digest(const ReadIdentities& read)
    {
        size_t sum = read.size();
        for (auto& [path, id] : read)
            sum += (std::hash<std::string>()(path) ^ (id ? std::hash<UUID>()(*id) : 0)) * 0x9E3779B97F4A7C15ull;
        return sum;
    }
}

void ListedRecord::save(uint64_t generation, const ReadIdentities& read)
{
    std::lock_guard lock(m_mutex);
    if (generation < m_generation)
        return;
    m_generation = generation;
    auto now = digest(read);
    if (m_saved == now)
        return;
    try {
        auto gone = [](const std::string& path) { return VMBundle::goneForGood(path); };
        if (!ListedIdentities::save(m_url, read, gone))
            appLogger("library").error("%s is a newer version's: the VMs listed aren't kept in it", m_url.c_str());
        m_saved = now;
    } catch (const std::exception& error) {
        appLogger("library").error("The VMs listed couldn't be kept in %s: %s", m_url.c_str(), error.what());
    }
}

}
