#include "QuillmoorKit/RemoteMachines/RemoteMachineStore.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/Configuration/DecodingError.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace qm {

namespace {
    // Thousands of machines, far beyond any real shelf, and read in a moment at launch, on the main
    // thread; a file this large isn't ours.
    constexpr size_t maxFileSize = size_t(4) << 20;
}

std::filesystem::path RemoteMachineStore::defaultURL()
{
    return AppFolders::quillmoorSupport() / fileName;
}

std::vector<RemoteMachine> RemoteMachineStore::load() const
{
    std::string bytes;
    try {
        bytes = FileIO::read(url, maxFileSize);
    } catch (const FileError& error) {
        if (error.code() == ENOENT)
            return {};
        if (error.code() == EFBIG)
            throw FileError(error.call(), url, EFBIG,
                url.filename().string()
                    + " is larger than 4 MiB, far more than any list of remote machines, so it wasn't read.");
        throw;
    }
    return decode(bytes);
}

namespace {
    // The version a store document declares; absent or null counts as the first.
    int64_t documentVersion(const Json& file)
    {
        if (!file.is_object())
            throw DecodingError("Expected a dictionary.");
        return JsonRead::optionalInteger(file, "version").value_or(1);
    }

    // A version above ours, however the file writes it: read apart from the rest, which a newer
    // version may have shaped otherwise. A whole number beyond 64 bits counts as the largest.
    std::optional<int64_t> newerVersion(const Json& file)
    {
        const Json* version = file.is_object() ? JsonRead::member(file, "version") : nullptr;
        double number = 0;
        if (!version) {
            return std::nullopt;
        } else if (version->is_number_unsigned()) {
            uint64_t value = version->get<uint64_t>();
            return value > uint64_t(RemoteMachineStore::currentVersion)
                ? std::optional(int64_t(std::min<uint64_t>(value, INT64_MAX)))
                : std::nullopt;
        } else if (version->is_number()) {
            number = version->get<double>();
        } else if (version->is_string()) {
            const std::string& text = version->get_ref<const std::string&>();
            char* end = nullptr;
            number = std::strtod(text.c_str(), &end);
            if (text.empty() || end != text.c_str() + text.size())
                return std::nullopt;
        }
        // NaN fails the comparison.
        if (!(number > double(RemoteMachineStore::currentVersion)))
            return std::nullopt;
        return number >= 0x1p63 ? INT64_MAX
                                : std::max<int64_t>(int64_t(number), RemoteMachineStore::currentVersion + 1);
    }

    // The entries of a stored list that don't decode, which no one could see or change, but which
    // a fixed reader may read again: they are written back rather than lost.
    std::vector<Json> undecodedEntries(const Json& file, const std::vector<RemoteMachine>& machines)
    {
        const Json* list = file.is_object() ? JsonRead::member(file, "machines") : nullptr;
        if (!list || !list->is_array())
            return {};
        std::vector<Json> kept;
        for (const Json& entry : *list) {
            try {
                (void)RemoteMachine::fromJson(entry);
                continue;
            } catch (const Error&) {
            } catch (const Json::exception&) {
            }
            // The same machine in the new list replaces it.
            const Json* id = entry.is_object() ? JsonRead::member(entry, "id") : nullptr;
            auto uuid = id && id->is_string() ? UUID::parse(id->get<std::string>()) : std::nullopt;
            if (uuid && std::any_of(machines.begin(), machines.end(), [&](auto& each) { return each.id == *uuid; }))
                continue;
            kept.push_back(entry);
        }
        return kept;
    }
}

void RemoteMachineStore::save(const std::vector<RemoteMachine>& machines) const
{
    std::vector<Json> kept;
    try {
        Json existing = JsonCoding::parse(FileIO::read(url, maxFileSize));
        if (auto version = newerVersion(existing))
            throw RemoteMachineStoreError(*version);
        kept = undecodedEntries(existing, machines);
    } catch (const RemoteMachineStoreError&) {
        throw;
    } catch (const Error&) {
        // Missing, unreadable or not ours: replaced below.
    } catch (const Json::exception&) {
    }

    std::error_code error;
    std::filesystem::create_directories(url.parent_path(), error);
    if (error)
        throw FileError("mkdir", url.parent_path(), error.value());
    // Whatever mode the old file had, the new one is private.
    FileIO::writeAtomically(url, encode(machines, kept), 0600);
}

std::string RemoteMachineStore::encode(const std::vector<RemoteMachine>& machines)
{
    return encode(machines, {});
}

std::string RemoteMachineStore::encode(const std::vector<RemoteMachine>& machines, const std::vector<Json>& undecoded)
{
    Json list = Json::array();
    for (const RemoteMachine& machine : machines)
        list.push_back(machine.toJson());
    for (const Json& entry : undecoded)
        list.push_back(entry);
    return JsonCoding::pretty(Json { { "version", currentVersion }, { "machines", std::move(list) } });
}

std::vector<RemoteMachine> RemoteMachineStore::decode(std::string_view bytes)
{
    Json file = JsonCoding::parse(bytes);
    // Only its type matters here: a newer version's entries are read as far as they decode.
    (void)documentVersion(file);
    const Json* machines = JsonRead::member(file, "machines");
    if (!machines || machines->is_null())
        return {};
    if (!machines->is_array())
        throw DecodingError("Expected an array for machines.");
    std::vector<RemoteMachine> result;
    for (const Json& entry : *machines) {
        try {
            result.push_back(RemoteMachine::fromJson(entry));
        } catch (const Error&) {
        } catch (const Json::exception&) {
        }
    }
    return result;
}

}
