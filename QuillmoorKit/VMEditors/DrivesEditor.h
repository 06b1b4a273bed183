#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Observable.h"
#include "QuillmoorKit/AppModel/Prompter.h"
#include "QuillmoorKit/Bundles/FileCloner.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// An image being added to a VM as a drive. The copy runs off the main queue and only reads the
// cancel flag; the fraction changes on the main queue.
class DriveImport {
public:
    explicit DriveImport(std::string title)
        : m_title(std::move(title))
    {
    }
    const std::string& title() const { return m_title; }
    Observable<double> fraction { 0.0 };
    void cancel() { m_cancelled.store(true); }
    bool isCancelled() const { return m_cancelled.load(); }
    // Called by the copy on its own thread: posts the fraction and says whether to go on.
    static bool report(const std::shared_ptr<DriveImport>& import, double value, MainQueue& queue);

private:
    std::string m_title;
    std::atomic<bool> m_cancelled { false };
};

// The rules of a VM's drives list: every change is written at once to the VM's configuration,
// only while the VM is shut down, and a suspended VM first loses its saved state with the
// person's consent. Main queue only.
class DrivesEditor : public std::enable_shared_from_this<DrivesEditor> {
public:
    struct Environment {
        // Moves a file to the Trash; throws when it can't.
        std::function<void(const std::filesystem::path&)> moveToTrash;
        std::function<bool(const std::filesystem::path&)> exists;
        // The device path and URL checks behind the configuration's drive problems.
        DriveChecks checks;
        // Runs the image copies; the shared user-initiated pool when unset.
        Executor* background = nullptr;
        // Where the import hands its results back; the shared main queue when unset.
        MainQueue* queue = nullptr;
        FileCloner cloner;
    };

    static std::shared_ptr<DrivesEditor> make(std::shared_ptr<VMItem> item, Prompter& prompter);
    static std::shared_ptr<DrivesEditor> make(
        std::shared_ptr<VMItem> item, Prompter& prompter, Environment environment);

    const std::shared_ptr<VMItem>& item() const { return m_item; }
    // Stopped or failed: every state in between counts as running.
    bool isEditable() const;
    std::vector<DriveConfig> drives() const;
    // The configuration's message for the drive, else "Can't be found." for a missing image.
    std::map<UUID, std::string> problems() const;
    // "Startup disk · 64 GB · Virtio".
    std::string startupDiskDetail() const;
    std::optional<std::string> footer() const;
    bool canAddDrive() const { return isEditable() && !m_importing.get() && m_item->hasConfig(); }

    // The one path of every change; true when it was saved.
    bool applyDriveChange(const std::function<void(std::vector<DriveConfig>&)>& mutation);
    bool appendDrive(const DriveConfig& drive);
    bool changeDrive(const UUID& id, const std::function<void(DriveConfig&)>& change);
    void removeDrive(const DriveConfig& drive);
    void createBlankDisk(int64_t sizeGB);
    // Free space of the VM's volume in whole decimal GB, none when it can't be read.
    std::optional<int64_t> freeGB() const;

    // The import in progress, if any; changes are announced on the main queue.
    Observable<std::shared_ptr<DriveImport>>& importing() { return m_importing; }
    void startImport(const std::filesystem::path& image, bool copyIntoBundle);

    static constexpr const char* missingText = "Can't be found.";
    static constexpr const char* chooserMessage = "Choose a disk image (.img, .raw, .iso, .dmg or .qcow2).";
    static constexpr const char* copyCheckbox = "Copy into the VM";
    static constexpr const char* copyToolTip
        = "Snapshots, clones and exports include copied disks. Discs (ISO) are always used in place.";

private:
    DrivesEditor(std::shared_ptr<VMItem> item, Prompter& prompter, Environment environment);
    void problem(const std::string& title, const std::string& message);

    std::shared_ptr<VMItem> m_item;
    Prompter& m_prompter;
    Environment m_environment;
    Observable<std::shared_ptr<DriveImport>> m_importing;
};

}
