/*
 * Builds the disk image errors, pairing a kind with a payload and a finished sentence for the
 * user. Equality looks at kind and payload only, so the wording can change without affecting
 * comparisons.
 */
#include "QuillmoorKit/DiskImages/DiskImageError.h"

namespace qm {

DiskImageError DiskImageError::unsupportedVersion(int64_t version)
{
    auto number = std::to_string(version);
    return { DiskImageErrorKind::unsupportedVersion, number, "This qcow2 version (" + number + ") isn't supported." };
}

DiskImageError DiskImageError::unsupportedFeature(std::string phrase)
{
    // The sentence is built before the phrase is moved into the payload; the other order would
    // read a moved-from string. damaged() follows the same order.
    auto text = "The image uses " + phrase + ", which Quillmoor can't read.";
    return { DiskImageErrorKind::unsupportedFeature, std::move(phrase), std::move(text) };
}

DiskImageError DiskImageError::damaged(std::string detail)
{
    auto text = "The disk image is damaged (" + detail + ").";
    return { DiskImageErrorKind::damaged, std::move(detail), std::move(text) };
}

DiskImageError DiskImageError::notQCOW2()
{
    return { DiskImageErrorKind::notQCOW2, "", "The image isn't a qcow2 disk image." };
}

DiskImageError DiskImageError::hasBackingFile()
{
    return { DiskImageErrorKind::hasBackingFile, "",
        "The image depends on another image file, which isn't supported." };
}

DiskImageError DiskImageError::encrypted()
{
    return { DiskImageErrorKind::encrypted, "", "The image is encrypted, which isn't supported." };
}

// The image name appears only in the text. Two errors about different images therefore compare
// equal when they name the same kind of file.
DiskImageError DiskImageError::namesOtherFile(const std::string& image, const std::string& what)
{
    return { DiskImageErrorKind::namesOtherFile, what,
        "The disk image \u201C" + image + "\u201D depends on " + what
            + ", which isn't allowed: a VM's disk must hold all its data itself." };
}

}
