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

std::vector<RemoteMachine> RemoteMachineStore::decode(std::string_view bytes)
{
    Json file = JsonCoding::parse(bytes);
    if (!file.is_object())
        throw DecodingError("Expected a dictionary.");
    // Only its type matters here: a newer version's entries are read as far as they decode.
    (void)JsonRead::optionalInteger(file, "version");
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
