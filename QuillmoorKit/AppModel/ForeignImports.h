#pragma once

#include "Platform/Concurrency/Task.h"
#include "QuillmoorKit/Bundles/VMLibrary.h"
#include "QuillmoorKit/Importers/VMImportPlan.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

class AppModel;

// The import panel's filter: another manager's bundle can be chosen, a folder entered, and
// every other file is shown disabled.
struct ImportPanelFilter {
    static bool accepts(const std::filesystem::path& url);
};

// Bringing VMs of UTM, VirtualBuddy, VMware Fusion and Parallels Desktop into the library, one
// bundle after another: plan on the main queue, import in the background, then select the new VM.
namespace ForeignImports {

    inline constexpr const char* panelTitle = "Import VMs";
    inline constexpr const char* panelMessage
        = "Choose a VM from UTM, VirtualBuddy, VMware Fusion or Parallels Desktop to import.";
    inline constexpr const char* utmBundleIdentifier = "com.utmapp.UTM";
    inline constexpr const char* asifConversionFailure
        = "This computer couldn't convert its ASIF disk to a disk Quillmoor can use.";

    // The folder under `home` where the panel opens: the first of the peers' usual folders that
    // exists, or none.
    std::optional<std::filesystem::path> wellKnownFolder(const std::filesystem::path& home);
    // The same under the user's home folder.
    std::optional<std::filesystem::path> importWellKnownFolder();

    // Asks for bundles and starts importing the chosen ones; nothing when the panel was cancelled.
    void showImportPanel(AppModel& model);
    // Bundles dropped on the library window. The returned task is already running.
    Task<> importForeignVMs(AppModel& model, std::vector<std::filesystem::path> urls);
    // The job itself, against the library as it was when the job began. Each bundle's refusal
    // or failure is shown and the next one goes on; nothing escapes.
    Task<> importForeignBundles(
        std::shared_ptr<AppModel> model, std::vector<std::filesystem::path> urls, VMLibrary library);
    void showImportedNotice(AppModel& model, const std::string& name, const std::vector<std::string>& warnings);

    // Only a Mac of macOS 26 or later has the tools that read ASIF images; none here.
    VMImportOptions importOptions();

    // The system's tools that turn an ASIF image into a raw disk.
    struct ASIFTools {
        std::filesystem::path diskutil = "/usr/sbin/diskutil";
        std::filesystem::path hdiutil = "/usr/bin/hdiutil";
    };
    // Tries diskutil, then hdiutil; the raw disk is made sparse. Throws VMImportError when both fail.
    void convertASIFDisk(
        const std::filesystem::path& source, const std::filesystem::path& destination, const ASIFTools& tools = {});

}

}
