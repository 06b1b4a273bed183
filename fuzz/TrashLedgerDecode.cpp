// The Trash ledger is a file in the user's folder, so anything may be in it.
#include "QuillmoorKit/Storage/TrashLedger.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        auto ledger = qm::TrashLedger::decode(std::string_view(reinterpret_cast<const char*>(data), size));
        (void)ledger.encoded();
    } catch (const qm::TrashLedgerError&) {
    }
    return 0;
}
