#pragma once

#include "Platform/Core/Error.h"

#include <filesystem>
#include <string>

namespace qm {

enum class VMMoveErrorKind { originalNotRemoved, keptBoth, insideItself };

// A move of a package that couldn't finish cleanly.
class VMMoveError : public KindedError<VMMoveErrorKind> {
public:
    // The VM stayed where it was; `reason` says why the original couldn't be taken away.
    static VMMoveError originalNotRemoved(const std::string& reason)
    {
        return VMMoveError(VMMoveErrorKind::originalNotRemoved,
            "The original couldn't be removed from its current location, so it wasn't moved. " + reason, reason, {});
    }
    // The VM is now in both places; the copy at `copy` has an identity of its own.
    static VMMoveError keptBoth(const std::filesystem::path& copy)
    {
        return VMMoveError(VMMoveErrorKind::keptBoth,
            "The original couldn't be removed from its current location. The copy was added as a separate VM.", {},
            copy);
    }
    static VMMoveError insideItself()
    {
        return VMMoveError(VMMoveErrorKind::insideItself, "A VM can't be moved inside itself.", {}, {});
    }

    const std::string& reason() const { return m_reason; }
    const std::filesystem::path& copy() const { return m_copy; }

private:
    VMMoveError(VMMoveErrorKind kind, std::string text, std::string reason, std::filesystem::path copy)
        : KindedError(kind, std::move(text))
        , m_reason(std::move(reason))
        , m_copy(std::move(copy))
    {
    }
    std::string m_reason;
    std::filesystem::path m_copy;
};

}
