/*
 * Turns import formats to and from text, and walks the files a plan will read so that they can be
 * listed or checked. One walk serves both uses, so the listed files and the checked files can't
 * drift apart. For VMware and Parallels disks it opens the conversion source to learn which
 * further files it names, so walking a plan can read the disk and throw.
 */
#include "QuillmoorKit/Importers/VMImportPlan.h"

#include "QuillmoorKit/Configuration/BundlePath.h"
#include "QuillmoorKit/DiskImages/ParallelsDisk.h"
#include "QuillmoorKit/DiskImages/VMDKError.h"
#include "QuillmoorKit/DiskImages/VMDKImage.h"

namespace qm {

namespace fs = std::filesystem;

std::string_view toString(VMImportFormat format)
{
    switch (format) {
    case VMImportFormat::utm:
        return "utm";
    case VMImportFormat::virtualBuddy:
        return "virtualBuddy";
    case VMImportFormat::parallels:
        return "parallels";
    case VMImportFormat::vmware:
        return "vmware";
    }
    return "utm";
}

// Compares against toString's own spellings, so a new format needs adding there and to this list.
// The match is exact: "utm" is found, while "UTM" gives no value.
template <> std::optional<VMImportFormat> fromString<VMImportFormat>(std::string_view text)
{
    for (auto format :
        { VMImportFormat::utm, VMImportFormat::virtualBuddy, VMImportFormat::parallels, VMImportFormat::vmware })
        if (toString(format) == text)
            return format;
    return std::nullopt;
}

std::string_view displayName(VMImportFormat format)
{
    switch (format) {
    case VMImportFormat::utm:
        return "UTM";
    case VMImportFormat::virtualBuddy:
        return "VirtualBuddy";
    case VMImportFormat::parallels:
        return "Parallels Desktop";
    case VMImportFormat::vmware:
        return "VMware Fusion";
    }
    return "UTM";
}

namespace {

    // The extra files a disk reader will open besides the conversion's own source.
    std::vector<fs::path> readerFiles(const VMImportPlan::Conversion& conversion)
    {
        std::vector<fs::path> files;
        // Raw, qcow2 and ASIF conversions match neither branch and add no files here.
        if (conversion.format == ForeignDiskFormat::vmdk) {
            try {
                for (auto& extent : VMDKImage(conversion.source).extentURLs())
                    files.push_back(extent);
            } catch (const VMDKError& error) {
                // The reader refuses an extent it won't open; the file as named still goes to the
                // source check, so one outside the bundle is reported like every other such file.
                if (error.kind() != VMDKErrorKind::extentOutsideFolder)
                    throw;
                // Joining with an absolute payload replaces the folder, so "/other/a.vmdk" reaches
                // the source check as it stands, while "../a.vmdk" stays relative to the
                // descriptor's folder.
                files.push_back(conversion.source.parent_path() / error.payload());
            }
        } else if (conversion.format == ForeignDiskFormat::parallels) {
            auto disk = ParallelsDisk::load(conversion.source);
            for (auto& part : disk.parts())
                files.push_back(part.file);
        }
        return files;
    }

    // Planned writes are left out because they carry their data and have no source path. A visitor
    // that throws ends the walk at once.
    template <typename Visit> void forEachSource(const VMImportPlan& plan, Visit visit)
    {
        for (auto& copy : plan.copies)
            visit(copy.source);
        for (auto& file : plan.bundleFiles)
            visit(file.source);
        for (auto& drive : plan.driveCopies)
            visit(drive.source);
        for (auto& conversion : plan.conversions) {
            // The source is looked at before a reader opens it or the files it names.
            visit(conversion.source);
            for (auto& file : readerFiles(conversion))
                visit(file);
        }
    }

}

std::vector<fs::path> VMImportPlan::sourceFiles() const
{
    std::vector<fs::path> files;
    // Files are kept in walk order, and one named twice is listed twice.
    forEachSource(*this, [&](const fs::path& file) { files.push_back(file); });
    return files;
}

void VMImportPlan::checkSources() const
{
    const auto& name = config.spec.name;
    // Throwing from the visitor matters for order: a conversion source outside the bundle is
    // refused before readerFiles gets to open it.
    forEachSource(*this, [&](const fs::path& file) {
        if (!BundlePath::isInside(file, source))
            throw VMImportError::notSupported("\u201C" + name + "\u201D uses a file outside its bundle ("
                + file.filename().string()
                + "), so it wasn't imported. Move the file into the bundle and import it again.");
    });
    // These names are joined to the new bundle's folder when the plan is performed, so they are
    // checked apart from the source paths: a source inside the bundle says nothing about the name
    // its copy is given.
    for (auto& file : bundleFiles)
        if (!BundlePath::isSafeFileName(file.fileName))
            throw VMImportError::unreadable(
                "\u201C" + name + "\u201D names a file Quillmoor can't use (" + file.fileName + ").");
    for (auto& drive : driveCopies)
        if (!BundlePath::isSafeFileName(drive.fileName))
            throw VMImportError::unreadable(
                "\u201C" + name + "\u201D names a disk Quillmoor can't use (" + drive.fileName + ").");
}

}
