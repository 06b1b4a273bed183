/*
 * Maps the removal modes to their coded words and back; matching is exact, so "Trash" with a
 * capital gives none.
 */
#include "QuillmoorKit/Control/VMRemovalMode.h"

namespace qm {

std::string_view toString(VMRemovalMode mode)
{
    return mode == VMRemovalMode::permanent ? "permanent" : "trash";
}

template <> std::optional<VMRemovalMode> fromString<VMRemovalMode>(std::string_view text)
{
    if (text == "permanent")
        return VMRemovalMode::permanent;
    if (text == "trash")
        return VMRemovalMode::trash;
    return std::nullopt;
}

}
