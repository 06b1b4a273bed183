#pragma once

#include "Quillmoor/VMWindow/CaptureService.h"
#include "QuillmoorKit/VMWindow/ThumbnailStore.h"

#include <QImage>
#include <QObject>
#include <functional>
#include <memory>

namespace qm {
class AppModel;
class Preferences;
}

namespace quillmoor {

class QtVMWindowManager;
class VMWindowHost;
struct MainMenuActions;

// Tells when a library window comes into view (shown, brought back from minimised or made active
// after another window), the moments its pictures should be fresh. Tells once per return.
class LibraryViewWatch : public QObject {
public:
    explicit LibraryViewWatch(std::function<void()> cameIntoView);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_cameIntoView;
    bool m_pending = false;
};

// The application's screenshots, recordings and screen thumbnails, joined to the VM windows, the
// library model's hooks and the toolbar's Capture menu.
class CaptureWiring {
public:
    CaptureWiring(qm::AppModel& model, QtVMWindowManager& windows, VMWindowHost& host, qm::Preferences& preferences,
        std::function<bool()> isLibraryVisible);
    ~CaptureWiring();

    CaptureService& captures() { return *m_captures; }
    qm::ThumbnailStore& thumbnails() { return *m_thumbnails; }

    // The display of the VM's window as it is now, at most 960 pixels wide; none without a window
    // that is on screen.
    static std::optional<qm::RGBAImage> displayImage(QtVMWindowManager& windows, const qm::UUID& vm);

private:
    qm::AppModel& m_model;
    std::unique_ptr<CaptureService> m_captures;
    std::unique_ptr<qm::ThumbnailStore> m_thumbnails;
    std::unique_ptr<LibraryViewWatch> m_libraryWatch;
};

// The File menu's Take Screenshot and recording toggle, for the VM whose window is in front.
void wireCaptureCommands(MainMenuActions& actions, CaptureService& captures, qm::AppModel& model);

}
