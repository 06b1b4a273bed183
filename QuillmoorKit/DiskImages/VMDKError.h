#pragma once

#include "Platform/Core/Error.h"

#include <string>

namespace qm {

enum class VMDKErrorKind { damaged, unsupported, missingExtent, extentOutsideFolder, notVMDK };

// Why a VMware disk cannot be read.
class VMDKError : public KindedError<VMDKErrorKind> {
public:
    static VMDKError damaged(std::string detail)
    {
        auto text = "The VMware disk is damaged (" + detail + ").";
        return { VMDKErrorKind::damaged, std::move(detail), std::move(text) };
    }
    // `sentence` is the whole user text.
    static VMDKError unsupported(std::string sentence) { return { VMDKErrorKind::unsupported, sentence, sentence }; }
    static VMDKError missingExtent(std::string name)
    {
        auto text = "Part of the VMware disk (" + name + ") is missing.";
        return { VMDKErrorKind::missingExtent, std::move(name), std::move(text) };
    }
    // `name` as the descriptor gives it: an absolute name, a ".." or a link leading out of the
    // descriptor's folder, or anything there but a regular file.
    static VMDKError extentOutsideFolder(std::string name)
    {
        auto text = "Part of the VMware disk (" + name
            + ") isn't a file in the disk's own folder, so Quillmoor won't read it.";
        return { VMDKErrorKind::extentOutsideFolder, std::move(name), std::move(text) };
    }
    static VMDKError notVMDK() { return { VMDKErrorKind::notVMDK, "", "The disk isn't a VMware disk (VMDK)." }; }

    static VMDKError extentType(const std::string& kind)
    {
        return unsupported("Its disk uses a VMware extent type (" + kind + ") Quillmoor can't read.");
    }

    const std::string& payload() const noexcept { return m_payload; }
    bool operator==(const VMDKError& other) const { return kind() == other.kind() && m_payload == other.m_payload; }

private:
    VMDKError(VMDKErrorKind kind, std::string payload, std::string text)
        : KindedError(kind, std::move(text))
        , m_payload(std::move(payload))
    {
    }
    std::string m_payload;
};

}
