#pragma once

#include "Platform/Core/Error.h"
#include "QuillmoorKit/EngineInstallation/QEMUEngineInstallation.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm {

enum class EngineAssemblyErrorKind { packagesMissing, failed };

class EngineAssemblyError : public KindedError<EngineAssemblyErrorKind> {
public:
    using KindedError::KindedError;
    // Names the Debian packages to install.
    static EngineAssemblyError packagesMissing(const std::vector<std::string>& packages);
    static EngineAssemblyError failed(const std::string& detail);
};

// Makes the engine folder out of the system's QEMU packages: links to their programs and
// firmware, their licence text, our own launcher and a record of what was assembled.
class EngineAssembler {
public:
    // One file the engine folder links to, and the Debian package that ships it.
    struct Link {
        std::string enginePath; // relative to the engine root
        std::filesystem::path target; // absolute
        std::string package;
        bool required; // without it no engine can be made; others are left out when missing
        bool operator==(const Link&) const = default;
    };
    // Where the system keeps what the engine needs.
    struct Layout {
        std::vector<Link> links;
        // Candidates for LICENSES/COPYING, the first readable one is copied.
        std::vector<std::filesystem::path> licenceTexts;
        std::filesystem::path packageDatabase; // dpkg's administrative folder
        // The package whose version the engine reports.
        std::string emulatorPackage;

        // Debian's packages at their usual places.
        static Layout debian();

        // Packages with a missing file, each once, in the order of `links`.
        std::vector<std::string> missingPackages() const;
        // Every required file exists.
        bool canAssemble() const;
    };

    // The version the engine reports when the package database doesn't know the emulator.
    static constexpr const char* unknownVersion = "unknown";

    // Assembles the engine at `root`: built in a hidden sibling folder and then moved into place,
    // replacing an earlier engine in one step, so `root` is always a whole engine or none.
    // `launcher` is our launcher program to copy into bin/ (none: the engine runs without one).
    // Throws EngineAssemblyError; EngineMarkerError `newerVersion` when a later version of the
    // application made the engine at `root`, which is then left alone.
    static QEMUEngineInstallation assemble(
        const std::filesystem::path& root, const std::optional<std::filesystem::path>& launcher, const Layout& layout);

    // The engine at `root` as its record describes it; none when there is no readable record.
    // Throws EngineMarkerError `newerVersion` for a record written by a later version.
    static std::optional<QEMUEngineInstallation> installed(const std::filesystem::path& root);

    // Deletes the engine folder: first moved aside in one step, then removed. Nothing at `root`
    // is not an error. Throws FileError.
    static void remove(const std::filesystem::path& root);

    // Largest launcher we copy.
    static constexpr size_t maxLauncherBytes = size_t(64) << 20;
};

}
