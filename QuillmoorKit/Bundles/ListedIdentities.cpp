#include "QuillmoorKit/Bundles/ListedIdentities.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Json.h"
#include "Platform/Core/Logger.h"
#include "Platform/Text/UnicodeText.h"

#include <cerrno>

namespace qm {

namespace {
    // Room for a library far larger than any real one; a larger file isn't ours.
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
}

std::filesystem::path ListedIdentities::defaultURL()
{
    return AppFolders::quillmoorSupport() / fileName;
}

KnownIdentities ListedIdentities::decode(std::string_view text)
{
    KnownIdentities listed;
    auto json = document(text);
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

KnownIdentities ListedIdentities::load(const std::filesystem::path& url)
{
    try {
        return decode(FileIO::read(url, maximumBytes));
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<std::string> ListedIdentities::encode(const KnownIdentities& listed, std::string_view existing)
{
    Json json = Json::object();
    // A file that doesn't read as a list is replaced: the next launch can't use it anyway.
    if (auto read = document(existing)) {
        auto version = read->find("schemaVersion");
        if (version != read->end() && (!version->is_number() || version->get<double>() > currentSchemaVersion))
            return std::nullopt;
        json = std::move(*read);
    }
    json["schemaVersion"] = currentSchemaVersion;
    auto bundles = Json::object();
    for (auto& [path, id] : listed)
        // A path that isn't UTF-8 can't be written in JSON as it is; its package is simply not known.
        if (UnicodeText::isValidUTF8(path))
            bundles[path] = id.text();
    json["bundles"] = std::move(bundles);
    return JsonCoding::pretty(json);
}

bool ListedIdentities::save(const std::filesystem::path& url, const KnownIdentities& listed)
{
    std::string existing;
    try {
        existing = FileIO::read(url, maximumBytes);
    } catch (const FileError& error) {
        if (error.code() != ENOENT)
            throw;
    }
    auto text = encode(listed, existing);
    if (!text)
        return false;
    std::error_code ignored;
    std::filesystem::create_directories(url.parent_path(), ignored);
    FileIO::writeAtomically(url, *text, 0600);
    return true;
}

namespace {
    // The same for the same pairs in any order.
    size_t digest(const KnownIdentities& listed)
    {
        size_t sum = listed.size();
        for (auto& [path, id] : listed)
            sum += (std::hash<std::string>()(path) ^ std::hash<UUID>()(id)) * 0x9E3779B97F4A7C15ull;
        return sum;
    }
}

void ListedRecord::save(uint64_t generation, const KnownIdentities& listed)
{
    std::lock_guard lock(m_mutex);
    if (generation < m_generation)
        return;
    m_generation = generation;
    auto now = digest(listed);
    if (m_saved == now)
        return;
    try {
        if (!ListedIdentities::save(m_url, listed))
            appLogger("library").error("%s is a newer version's: the VMs listed aren't kept in it", m_url.c_str());
        m_saved = now;
    } catch (const std::exception& error) {
        appLogger("library").error("The VMs listed couldn't be kept in %s: %s", m_url.c_str(), error.what());
    }
}

}
