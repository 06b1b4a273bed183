/*
 * Builds the archive code's errors with the text a person sees. The constructor is private, so the
 * named functions fix the pairing of kind and text, and only damaged carries a detail, which
 * equality also compares.
 */
#include "QuillmoorKit/Archives/VMArchiveError.h"

#include <cstring>

namespace qm {

VMArchiveError::VMArchiveError(VMArchiveErrorKind kind, std::string text, std::string detail)
    : KindedError(kind, std::move(text))
    , m_detail(std::move(detail))
{
}

VMArchiveError VMArchiveError::damaged(std::string detail)
{
    // The detail "ends early" gives "The archive is damaged (ends early)."; the bare detail is
    // kept beside it.
    return { VMArchiveErrorKind::damaged, "The archive is damaged (" + detail + ").", detail };
}

VMArchiveError VMArchiveError::notAnArchive()
{
    return { VMArchiveErrorKind::notAnArchive, "This isn't a Quillmoor archive." };
}

VMArchiveError VMArchiveError::newerFormat()
{
    return { VMArchiveErrorKind::newerFormat,
        "This archive was made by a newer version of Quillmoor. Update Quillmoor to import it." };
}

VMArchiveError VMArchiveError::unsupportedCodec()
{
    return { VMArchiveErrorKind::unsupportedCodec, "This archive uses a compression Quillmoor can't read." };
}

VMArchiveError VMArchiveError::cancelled()
{
    return { VMArchiveErrorKind::cancelled, "Canceled." };
}

// The error code is an argument, so callers pass errno before the message is built.
FileError archiveFileError(const std::string& call, const char* verb, const std::filesystem::path& path, int code)
{
    return FileError(call, path, code,
        std::string("Couldn't ") + verb + " \u201C" + path.string() + "\u201D: " + std::strerror(code) + ".");
}

}
