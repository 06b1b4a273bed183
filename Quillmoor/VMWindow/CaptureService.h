#pragma once

#include "Platform/Core/Preferences.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/VMWindow/CaptureNaming.h"

#include <QImage>
#include <QObject>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace qm {
class VMItem;
}

namespace quillmoor {

class ScreenRecorder;
class VMWindowController;
class VMWindowHost;

// Whether this program may record the screen. The desktop here has no such permission, so the
// application's provider always answers yes; the alerts stay for providers that answer no.
class ScreenCapturePermission {
public:
    virtual ~ScreenCapturePermission() = default;
    virtual bool preflight() = 0;
    virtual bool request() = 0;
    static ScreenCapturePermission& granted();
};

// Screenshots of a VM's display: the engine's frame as it is, else the display view as drawn.
// Saved as PNG in the capture folder; failures become one problem for the VM.
class CaptureService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* folderKey = "capture.folder";
    static constexpr const char* askedPermissionKey = "capture.askedPermission";
    static constexpr const char* recordsSoundKey = "capture.recordsSound";

    CaptureService(std::function<VMWindowController*(const qm::UUID&)> windows, VMWindowHost& host,
        qm::Preferences& preferences, ScreenCapturePermission& permission = ScreenCapturePermission::granted());

    void takeScreenshot(const std::shared_ptr<qm::VMItem>& item);
    bool canCapture(const std::shared_ptr<qm::VMItem>& item) const;
    bool isCapturing(const qm::UUID& vm) const { return m_capturing.count(vm) != 0; }
    // Asks for the permission when the provider says no; true when capturing may go ahead.
    bool requestPermission(const qm::UUID& vm);
    // The folder captures of a kind go to: the stored one while it is a folder, else the desktop's
    // pictures folder for screenshots and its videos folder for recordings, made on first use.
    std::filesystem::path captureFolder(qm::CaptureKind kind = qm::CaptureKind::screenshot) const
    {
        return captureFolder(m_preferences, kind);
    }
    static std::filesystem::path captureFolder(const qm::Preferences& preferences, qm::CaptureKind kind);
    // The folders' names to sit inside a menu's quotes: the chosen one's, else both defaults'
    // ("Pictures” and “Videos").
    static std::string captureFolderTitle(const qm::Preferences& preferences);

    // After each saved screenshot, with its file and image (the floating thumbnail's hook).
    std::function<void(const std::filesystem::path&, const QImage&)> onSaved;

    // Screen recordings: one per VM at most.
    void startRecording(const std::shared_ptr<qm::VMItem>& item);
    void stopRecording(const std::shared_ptr<qm::VMItem>& item);
    // Ends the VM's recording once the VM no longer runs (stopped or failed).
    void stopRecordingIfStopped(const std::shared_ptr<qm::VMItem>& item);
    bool isRecording(const qm::UUID& vm) const { return m_recorders.count(vm) != 0; }
    // When the VM's recording started; none while it isn't recorded.
    std::optional<std::chrono::system_clock::time_point> recordingStartedAt(const qm::UUID& vm) const;
    // After each saved recording, with its file and poster image (null when there is none).
    std::function<void(const std::filesystem::path&, const QImage&)> onRecordingSaved;
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };

private:
    // The VM's window when its display can be captured now, with its passing hint cleared.
    VMWindowController* captureTarget(const std::shared_ptr<qm::VMItem>& item);
    // The start both captures share: a target, the VM marked as capturing, and the permission.
    // None, with the problem under `title` or the permission alerts shown, when it can't go on.
    VMWindowController* beginCapture(const std::shared_ptr<qm::VMItem>& item, const char* title);
    std::filesystem::path destination(const qm::VMItem& item, qm::CaptureKind kind) const;
    void save(const std::shared_ptr<qm::VMItem>& item, QImage image);
    void fail(const std::shared_ptr<qm::VMItem>& item, const std::string& message);
    void fail(const std::shared_ptr<qm::VMItem>& item, const char* title, const std::string& message);

    std::function<VMWindowController*(const qm::UUID&)> m_windows;
    VMWindowHost& m_host;
    qm::Preferences& m_preferences;
    ScreenCapturePermission& m_permission;
    std::set<qm::UUID> m_capturing;
    std::map<qm::UUID, std::shared_ptr<ScreenRecorder>> m_recorders;
};

}
