/*
 * Defines the error thrown when a VM's settings document can't be loaded, made only through two
 * factories because the constructor is private.
 */
#pragma once

#include "Platform/Core/Error.h"

#include <cstdint>
#include <string>

namespace qm {

enum class VMConfigErrorKind { newerSchema, unreadable };

// Why a Config.json can't be loaded; the text is what users see.
class VMConfigError : public KindedError<VMConfigErrorKind> {
public:
    static VMConfigError newerSchema(int64_t version);
    static VMConfigError unreadable(std::string detail);

    // 0 for an unreadable document, which carries a detail instead; a newerSchema error leaves the
    // detail empty.
    int64_t schemaVersion() const { return m_version; }
    const std::string& detail() const { return m_detail; }

    // The text takes no part, so code that cares about the wording has to compare text() as well.
    friend bool operator==(const VMConfigError& a, const VMConfigError& b)
    {
        return a.kind() == b.kind() && a.m_version == b.m_version && a.m_detail == b.m_detail;
    }

private:
    VMConfigError(VMConfigErrorKind kind, std::string text, int64_t version, std::string detail)
        : KindedError(kind, std::move(text))
        , m_version(version)
        , m_detail(std::move(detail))
    {
    }
    int64_t m_version;
    std::string m_detail;
};

}
