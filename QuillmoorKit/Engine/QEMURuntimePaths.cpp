#include "QuillmoorKit/Engine/QEMURuntimePaths.h"

#include "Platform/Core/UUID.h"

#include <algorithm>
#include <cctype>

namespace qm {

QEMURuntimePaths QEMURuntimePaths::in(const std::filesystem::path& base)
{
    std::string text = UUID::random().text();
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    text.resize(8);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return { base / ("qlm-" + text) };
}

bool QEMURuntimePaths::socketPathsFit() const
{
    // The same limit as the socket connection's: 103 bytes and the terminating zero.
    for (const auto& path : { qmpSocketPath(), vncSocketPath(), tpmSocketPath() })
        if (path.size() >= 104)
            return false;
    return true;
}

}
