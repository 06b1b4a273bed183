#include "QuillmoorKit/RemoteMachines/RemoteMachineStore.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/Configuration/DecodingError.h"

#include <cerrno>

namespace qm {

namespace {
    // Far beyond any real shelf; a file this large isn't ours.
    constexpr size_t maxFileSize = size_t(64) << 20;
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
}

void RemoteMachineStore::save(const std::vector<RemoteMachine>& machines) const
{
    std::optional<int64_t> storedVersion;
    try {
        std::string existing = FileIO::read(url, maxFileSize);
        (void)decode(existing);
        storedVersion = documentVersion(JsonCoding::parse(existing));
    } catch (const Error&) {
        // Missing, unreadable or not ours: replaced below.
    } catch (const Json::exception&) {
    }
    if (storedVersion && *storedVersion > currentVersion)
        throw RemoteMachineStoreError(*storedVersion);

    std::error_code error;
    std::filesystem::create_directories(url.parent_path(), error);
    if (error)
        throw FileError("mkdir", url.parent_path(), error.value());
    // Whatever mode the old file had, the new one is private.
    FileIO::writeAtomically(url, encode(machines), 0600);
}

std::string RemoteMachineStore::encode(const std::vector<RemoteMachine>& machines)
{
    Json list = Json::array();
    for (const RemoteMachine& machine : machines)
        list.push_back(machine.toJson());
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
