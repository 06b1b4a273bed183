#pragma once

#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace qm {

// Saving was refused: a newer version of the product wrote the file.
class RemoteMachineStoreError : public Error {
public:
    enum class Kind { newerFormat };

    explicit RemoteMachineStoreError(int64_t foundVersion)
        : Error("Remote machines were saved by a newer version of Quillmoor. Update Quillmoor to change them.")
        , m_version(foundVersion)
    {
    }
    Kind kind() const noexcept { return Kind::newerFormat; }
    int64_t version() const noexcept { return m_version; }

private:
    int64_t m_version;
};

// Reads and writes RemoteMachines.json, the user's remote machines. Leniency is the point: one entry that
// can't be read costs only that entry.
struct RemoteMachineStore {
    static constexpr int64_t currentVersion = 1;
    static constexpr std::string_view fileName = "RemoteMachines.json";
    // "RemoteMachines.json" in the product's folder under the user's data folder.
    static std::filesystem::path defaultURL();

    std::filesystem::path url = defaultURL();

    // The machines in file order, without the entries that don't decode; none when there is no
    // file. Fails with FileError when the file can't be read, isn't a regular file or is larger than
    // 4 MiB, JsonError or DecodingError when it isn't a store document at all.
    std::vector<RemoteMachine> load() const;

    // Replaces the file whole with version 1 and these machines: sorted pretty JSON, written
    // atomically, then made private (0600). Refuses, writing nothing, when the file in place says
    // it is from a newer version (RemoteMachineStoreError), whatever else it holds. Entries of the
    // file in place that don't decode are written back after the machines, unless one of them has
    // the same id. A file in place that can't be read or isn't JSON is replaced: keeping it is the
    // caller's decision, made when its load failed. Fails with FileError when the folder or the
    // file can't be written.
    void save(const std::vector<RemoteMachine>& machines) const;

    // The same for bytes already read. Any version is read as far as its entries decode.
    static std::vector<RemoteMachine> decode(std::string_view bytes);
    // The document `save` writes; `undecoded` entries follow the machines as they are.
    static std::string encode(const std::vector<RemoteMachine>& machines);
    static std::string encode(const std::vector<RemoteMachine>& machines, const std::vector<Json>& undecoded);
};

}
