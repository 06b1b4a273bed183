// A kdeglobals file as the desktop (or anyone) may have left it.
#include "TarnwellUI/Widgets/SoftMotion.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)tarnwell::parseKdeReducesMotion(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    (void)tarnwell::parseGnomeAnimationsEnabled(
        QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
