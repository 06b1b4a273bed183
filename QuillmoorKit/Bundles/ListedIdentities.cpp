#include "QuillmoorKit/Bundles/ListedIdentities.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Json.h"
#include "Platform/Core/Logger.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>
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

    using Volumes = std::unordered_map<std::string, std::string>;

    // The document for `listed` and the volumes its packages were read on over `existing`, its
    // other keys kept.
    std::string encoded(const KnownIdentities& listed, const Volumes& volumes, std::optional<Json> existing)
    {
        // A file that doesn't read as a list is replaced: the next launch can't use it anyway.
        Json json = existing ? std::move(*existing) : Json::object();
        json["schemaVersion"] = ListedIdentities::currentSchemaVersion;
        auto bundles = Json::object();
        auto mounts = Json::object();
        for (auto& [path, id] : listed) {
            // A path that isn't UTF-8 can't be written in JSON as it is; its package is simply not known.
            if (!UnicodeText::isValidUTF8(path))
                continue;
            bundles[path] = id.text();
            if (auto volume = volumes.find(path); volume != volumes.end() && UnicodeText::isValidUTF8(volume->second))
                mounts[path] = volume->second;
        }
        json["bundles"] = std::move(bundles);
        json["volumes"] = std::move(mounts);
        return JsonCoding::pretty(json);
    }

    Volumes decodedVolumes(const std::optional<Json>& json)
    {
        Volumes volumes;
        if (!json)
            return volumes;
        auto found = json->find("volumes");
        if (found == json->end() || !found->is_object())
            return volumes;
        for (auto& [path, volume] : found->items())
            if (volume.is_string() && !volume.get_ref<const std::string&>().empty())
                volumes.emplace(path, volume.get<std::string>());
        return volumes;
    }

    // Where the volume of each package read is mounted, the packages in one folder told at the cost
    // of a look at each.
    Volumes volumesOf(const KnownIdentities& listed, const ReadIdentities& read, Volumes before)
    {
        Volumes volumes;
        std::unordered_map<std::string, std::pair<dev_t, std::string>> folders;
        for (auto& [path, id] : listed) {
            if (!read.count(path)) {
                if (auto volume = before.find(path); volume != before.end())
                    volumes.emplace(path, std::move(volume->second));
                continue;
            }
            struct stat own { };
            if (::stat(path.c_str(), &own) != 0)
                continue;
            auto folder = std::filesystem::path(path).parent_path().native();
            auto known = folders.find(folder);
            if (known != folders.end() && known->second.first == own.st_dev) {
                volumes.emplace(path, known->second.second);
            } else if (auto volume = VMBundle::volumeOf(path)) {
                volumes.emplace(path, volume->native());
                if (*volume != std::filesystem::path(path))
                    folders.insert_or_assign(folder, std::pair(own.st_dev, volume->native()));
            }
        }
        return volumes;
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

bool ListedIdentities::save(const std::filesystem::path& url, const ReadIdentities& read, const GoneFrom& gone)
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
    auto volumes = decodedVolumes(json);
    auto listed = merged(decoded(json), read, [&](const std::string& path) {
        auto volume = volumes.find(path);
        return gone(path, volume == volumes.end() ? std::nullopt : std::optional(volume->second));
    });
    auto text = encoded(listed, volumesOf(listed, read, std::move(volumes)), std::move(json));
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
        auto gone = [](const std::string& path, const std::optional<std::string>& volume) {
            return VMBundle::goneForGood(path, volume ? std::optional<std::filesystem::path>(*volume) : std::nullopt);
        };
        if (!ListedIdentities::save(m_url, read, gone))
            appLogger("library").error("%s is a newer version's: the VMs listed aren't kept in it", m_url.c_str());
        m_saved = now;
    } catch (const std::exception& error) {
        appLogger("library").error("The VMs listed couldn't be kept in %s: %s", m_url.c_str(), error.what());
    }
}

}
