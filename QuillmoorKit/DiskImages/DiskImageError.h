#pragma once

#include "Platform/Core/Error.h"

#include <cstdint>
#include <string>

namespace qm {

enum class DiskImageErrorKind { unsupportedVersion, unsupportedFeature, damaged, notQCOW2, hasBackingFile, encrypted };

// Why a qcow2 image (or a conversion of one) cannot be read.
class DiskImageError : public KindedError<DiskImageErrorKind> {
public:
    static DiskImageError unsupportedVersion(int64_t version);
    static DiskImageError unsupportedFeature(std::string phrase);
    static DiskImageError damaged(std::string detail);
    static DiskImageError notQCOW2();
    static DiskImageError hasBackingFile();
    static DiskImageError encrypted();

    // The version number, feature phrase or damage detail; empty for the other cases.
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
