#pragma once

#include <QString>
#include <string>

namespace quillmoor {

// The kit's texts are UTF-8 std::strings; Qt's widgets take QStrings.
inline QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

}
