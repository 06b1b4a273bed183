#pragma once

#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace qm {

// Reads RemoteMachines.json, the user's remote machines. Leniency is the point: one entry that
// can't be read costs only that entry.
struct RemoteMachineStore {
    static constexpr std::string_view fileName = "RemoteMachines.json";
    // "RemoteMachines.json" in the product's folder under the user's data folder.
    static std::filesystem::path defaultURL();

    std::filesystem::path url = defaultURL();

    // The machines in file order, without the entries that don't decode; none when there is no
    // file. Fails with FileError when the file can't be read, JsonError or DecodingError when it
    // isn't a store document at all.
    std::vector<RemoteMachine> load() const;

    // The same for bytes already read. Any version is read as far as its entries decode.
    static std::vector<RemoteMachine> decode(std::string_view bytes);
};

}
