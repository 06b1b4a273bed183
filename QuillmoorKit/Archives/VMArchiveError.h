#pragma once

#include "Platform/Core/Error.h"
#include "Platform/Core/FileIO.h"

#include <filesystem>
#include <string>

namespace qm {

enum class VMArchiveErrorKind { damaged, notAnArchive, newerFormat, unsupportedCodec, cancelled };

class VMArchiveError : public KindedError<VMArchiveErrorKind> {
public:
    static VMArchiveError damaged(std::string detail);
    static VMArchiveError notAnArchive();
    static VMArchiveError newerFormat();
    static VMArchiveError unsupportedCodec();
    static VMArchiveError cancelled();

    // The lower-case detail of `damaged`; empty for the other cases.
    const std::string& detail() const noexcept { return m_detail; }

    bool operator==(const VMArchiveError& other) const { return kind() == other.kind() && m_detail == other.m_detail; }

private:
    VMArchiveError(VMArchiveErrorKind kind, std::string text, std::string detail = {});
    std::string m_detail;
};

// A file the archive code read, wrote or created that failed, in words that name it:
// "Couldn't write “/x/Box.qmarchive”: Permission denied." `verb` is "read", "write" or "create".
FileError archiveFileError(const std::string& call, const char* verb, const std::filesystem::path& path, int code);

}
