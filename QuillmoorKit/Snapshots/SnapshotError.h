#pragma once

#include "Platform/Core/Error.h"

#include <filesystem>
#include <string>

namespace qm {

class SnapshotError : public Error {
public:
    enum class Kind { damaged, snapshotsKept, notFound };

    static SnapshotError damaged(const std::string& reason)
    {
        return SnapshotError(Kind::damaged, "The snapshot is damaged (" + reason + ").", reason);
    }
    static SnapshotError snapshotsKept(const std::string& path)
    {
        return SnapshotError(Kind::snapshotsKept,
            "The snapshots couldn't be put back into the VM. They're kept in \u201C"
                + std::filesystem::path(path).filename().string() + "\u201D in the same folder as the VM.",
            path);
    }
    static SnapshotError notFound() { return SnapshotError(Kind::notFound, "That snapshot no longer exists.", {}); }

    // The one reason `damaged` is used with.
    static constexpr const char* unreadableSettings = "its settings can't be read";

    Kind kind() const { return m_kind; }
    const std::string& payload() const { return m_payload; }
    bool operator==(const SnapshotError& other) const { return m_kind == other.m_kind && m_payload == other.m_payload; }

private:
    SnapshotError(Kind kind, std::string text, std::string payload)
        : Error(std::move(text))
        , m_kind(kind)
        , m_payload(std::move(payload))
    {
    }
    Kind m_kind;
    std::string m_payload;
};

}
