#include "QuillmoorKit/Provisioning/GuestHostKeys.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/UUID.h"
#include "Platform/Text/Text.h"

namespace qm::GuestHostKeys {

std::filesystem::path defaultURL()
{
    return AppFolders::applicationSupport() / "Quillmoor" / "KnownHosts";
}

std::string alias(std::string_view vmID)
{
    return Text::lowercased(vmID);
}

std::string newAlias(std::string_view vmID)
{
    // Random rather than counted: no count has to survive a restore, a copy or a throwaway run.
    unsigned char bytes[6];
    secureRandomBytes(bytes, sizeof bytes);
    static constexpr char digits[] = "0123456789abcdef";
    std::string name = alias(vmID) + "-";
    for (unsigned char byte : bytes) {
        name += digits[byte >> 4];
        name += digits[byte & 15];
    }
    return name;
}

}
