/*
 * Maps the two architectures to their stored texts and back, matching exactly, so "ARM64" or
 * "aarch64" gives none.
 */
#include "QuillmoorKit/Configuration/CPUArch.h"

namespace qm {

std::string_view toString(CPUArch arch)
{
    return arch == CPUArch::arm64 ? "arm64" : "x86_64";
}

template <> std::optional<CPUArch> fromString<CPUArch>(std::string_view text)
{
    if (text == "arm64")
        return CPUArch::arm64;
    if (text == "x86_64")
        return CPUArch::x86_64;
    return std::nullopt;
}

}
