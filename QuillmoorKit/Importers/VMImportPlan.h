#pragma once

#include "Platform/Core/Error.h"
#include "QuillmoorKit/Bundles/VMBundle.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/DiskImages/ForeignDiskFormat.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The application that made a foreign VM.
enum class VMImportFormat { utm, virtualBuddy, parallels, vmware };

std::string_view toString(VMImportFormat format);
template <> std::optional<VMImportFormat> fromString<VMImportFormat>(std::string_view text);
std::string_view displayName(VMImportFormat format);

enum class VMImportErrorKind { notSupported, unreadable };

// Why a foreign VM isn't imported; the text is shown unchanged.
class VMImportError : public KindedError<VMImportErrorKind> {
public:
    static VMImportError notSupported(std::string text) { return { VMImportErrorKind::notSupported, std::move(text) }; }
    static VMImportError unreadable(std::string text) { return { VMImportErrorKind::unreadable, std::move(text) }; }
    bool operator==(const VMImportError& other) const { return kind() == other.kind() && text() == other.text(); }

private:
    VMImportError(VMImportErrorKind kind, std::string text)
        : KindedError(kind, std::move(text))
    {
    }
};

struct VMImportOptions {
    // Whether this host can turn an ASIF image into a raw one.
    bool canConvertASIF = false;
    bool operator==(const VMImportOptions&) const = default;
};

// Everything an import will do, settled before the library is touched.
struct VMImportPlan {
    struct Copy {
        std::filesystem::path source;
        VMBundle::File destination = VMBundle::File::disk;
        bool operator==(const Copy&) const = default;
    };
    struct Write {
        std::string data;
        VMBundle::File destination = VMBundle::File::machineIdentifier;
        bool operator==(const Write&) const = default;
    };
    struct Conversion {
        std::filesystem::path source;
        ForeignDiskFormat format = ForeignDiskFormat::rawOrQCOW2;
        VMBundle::File destination = VMBundle::File::disk;
        bool operator==(const Conversion&) const = default;
    };
    // A file copied to the top of the new bundle under a plain name.
    struct BundleFile {
        std::filesystem::path source;
        std::string fileName;
        bool operator==(const BundleFile&) const = default;
    };
    // An extra disk copied into the new bundle's Drives folder.
    struct DriveCopy {
        std::filesystem::path source;
        std::string fileName;
        bool operator==(const DriveCopy&) const = default;
    };

    std::filesystem::path source;
    VMImportFormat format = VMImportFormat::utm;
    VMConfig config;
    std::vector<Copy> copies;
    std::vector<Write> writes;
    std::vector<std::string> warnings;
    std::vector<Conversion> conversions;
    std::vector<BundleFile> bundleFiles;
    std::vector<DriveCopy> driveCopies;

    bool operator==(const VMImportPlan&) const = default;

    // Every file the import will read, the extents and parts of VMware and Parallels disks
    // included. Throws what opening those disks throws.
    std::vector<std::filesystem::path> sourceFiles() const;
    // Refuses (VMImportError) a plan that reads a file outside its source folder or names a file
    // that can't live in a bundle.
    void checkSources() const;
};

}
