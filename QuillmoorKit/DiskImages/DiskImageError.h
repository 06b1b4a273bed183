#pragma once

#include "Platform/Core/Error.h"

#include <cstdint>
#include <string>

namespace qm {

enum class DiskImageErrorKind {
    unsupportedVersion,
    unsupportedFeature,
    damaged,
    notQCOW2,
    hasBackingFile,
    encrypted,
    namesOtherFile
};

// Why a qcow2 image (or a conversion of one) cannot be read.
class DiskImageError : public KindedError<DiskImageErrorKind> {
public:
    static DiskImageError unsupportedVersion(int64_t version);
    static DiskImageError unsupportedFeature(std::string phrase);
    static DiskImageError damaged(std::string detail);
    static DiskImageError notQCOW2();
    static DiskImageError hasBackingFile();
    static DiskImageError encrypted();
    // A disk the emulator would open names another file to read or write through it; `image` is
    // the disk's file name, `what` says which file ("a backing file", "an external data file").
    static DiskImageError namesOtherFile(const std::string& image, const std::string& what);

    // The version number, feature phrase, damage detail or named file's kind; empty for the other cases.
    const std::string& payload() const noexcept { return m_payload; }
    bool operator==(const DiskImageError& other) const
    {
        return kind() == other.kind() && m_payload == other.m_payload;
    }

private:
    DiskImageError(DiskImageErrorKind kind, std::string payload, std::string text)
        : KindedError(kind, std::move(text))
        , m_payload(std::move(payload))
    {
    }
    std::string m_payload;
};

}
