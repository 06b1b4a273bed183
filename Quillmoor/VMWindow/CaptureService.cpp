/*
 * Saves screenshots and recordings of VM screens, with at most one recorder per VM. A screenshot
 * prefers the frame the display already holds; otherwise it grabs the view, which, like a
 * recording, first needs a showing window and permission. `m_capturing` holds the VMs with a
 * capture being set up or written, and `m_recorders` those being recorded; both turn repeated
 * requests away. PNG files are written on a worker thread, and results return to the application's
 * thread before they touch the service, which may be gone by then.
 */
#include "Quillmoor/VMWindow/CaptureService.h"

#include "Platform/Core/AppFolders.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "Quillmoor/VMWindow/ScreenRecorder.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "Quillmoor/VMWindow/VMWindowHost.h"
#include "QuillmoorKit/Engine/QEMUEngine.h"
#include "QuillmoorKit/EngineDriver/QEMUSession.h"
#include "QuillmoorKit/FrameworkEngine/FrameworkMachine.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "QuillmoorKit/VMWindow/CaptureNaming.h"
#include "QuillmoorKit/VMWindow/RecordingSink.h"

#include <QApplication>
#include <QImageWriter>
#include <QPointer>
#include <QSaveFile>
#include <thread>

namespace quillmoor {

// A provider that says yes to everything, for use where no permission has to be asked. The one
// instance is shared and lives until the program ends.
ScreenCapturePermission& ScreenCapturePermission::granted()
{
    struct Granted : ScreenCapturePermission {
        bool preflight() override { return true; }
        bool request() override { return true; }
    };
    static Granted provider;
    return provider;
}

CaptureService::CaptureService(std::function<VMWindowController*(const qm::UUID&)> windows, VMWindowHost& host,
    qm::Preferences& preferences, ScreenCapturePermission& permission)
    : m_windows(std::move(windows))
    , m_host(host)
    , m_preferences(preferences)
    , m_permission(permission)
{
}

namespace {

    bool isDisplaying(const qm::VMRunner& runner)
    {
        // A display machine is enough by itself. With an engine session the state decides as well,
        // and anything but stopped or error counts, so a paused VM still has a screen to capture.
        if (runner.displayMachine())
            return true;
        return runner.engineSession() && runner.state() != qm::VMState::stopped && runner.state() != qm::VMState::error;
    }

}

bool CaptureService::canCapture(const std::shared_ptr<qm::VMItem>& item) const
{
    if (!item || !isDisplaying(*item->runner()))
        return false;
    auto* window = m_windows(item->id());
    return window && window->guestView() && window->guestView()->window();
}

std::filesystem::path CaptureService::captureFolder(const qm::Preferences& preferences, qm::CaptureKind kind)
{
    auto stored = preferences.stringValue(folderKey, "");
    auto fallback = kind == qm::CaptureKind::recording ? qm::AppFolders::videos() : qm::AppFolders::pictures();
    // The stored folder is offered together with a fallback that depends on the kind and a test
    // for existing directories. The error code overload makes an unreadable path count as no
    // directory instead of throwing.
    return qm::CaptureDestination::folder(stored, fallback, [](const std::filesystem::path& path) {
        std::error_code error;
        return std::filesystem::is_directory(path, error);
    });
}

std::string CaptureService::captureFolderTitle(const qm::Preferences& preferences)
{
    auto screenshots = captureFolder(preferences, qm::CaptureKind::screenshot);
    auto recordings = captureFolder(preferences, qm::CaptureKind::recording);
    if (screenshots == recordings)
        return screenshots.filename().string();
    // The inner quotation marks are included and the outer pair is left to the caller. Folders
    // named Pictures and Videos give Pictures” and “Videos, which reads correctly only between an
    // opening and a closing mark.
    return screenshots.filename().string() + "” and “" + recordings.filename().string();
}

bool CaptureService::requestPermission(const qm::UUID& vm)
{
    if (m_permission.preflight())
        return true;
    qm::Alert alert;
    // The explanation comes before the first system request. Cancelling it isn't remembered, so
    // the next capture explains again; after Continue the key is set, and later captures without
    // permission get the notice below instead.
    if (!m_preferences.boolValue(askedPermissionKey, false)) {
        alert.messageText = "Allow Screen Recording?";
        alert.informativeText = "To capture a VM's screen, Quillmoor needs permission to record the screen. "
                                "Quillmoor only captures VM windows, and only when you ask.";
        alert.buttons = { { "Continue" }, { "Cancel" } };
        auto response = m_host.prompter().runModal(alert);
        if (response.button != 0)
            return false;
        m_preferences.setValue(askedPermissionKey, true);
        return m_permission.request();
    }
    alert.messageText = "Screen Recording Is Off for Quillmoor";
    alert.informativeText = "Turn on Quillmoor in the desktop's screen recording settings, then reopen Quillmoor.";
    alert.buttons = { { "Cancel" } };
    m_host.prompter().runModal(alert);
    (void)vm;
    return false;
}

VMWindowController* CaptureService::captureTarget(const std::shared_ptr<qm::VMItem>& item)
{
    if (!canCapture(item))
        return nullptr;
    auto* window = m_windows(item->id());
    auto* view = window->guestView();
    // A view this small has no picture worth taking. The null result makes `beginCapture` report
    // that the VM isn't showing.
    if (view->width() <= 1 || view->height() <= 1)
        return nullptr;
    // The passing hint is not part of the guest's screen.
    if (window->hint())
        window->clearHint();
    return window;
}

VMWindowController* CaptureService::beginCapture(const std::shared_ptr<qm::VMItem>& item, const char* title)
{
    auto* window = captureTarget(item);
    if (!window) {
        fail(item, title, qm::CaptureErrors::message(qm::CaptureError::notShowing));
        return nullptr;
    }
    auto id = item->id();
    // Marked before permission is asked, so a second request for this VM is turned away while the
    // question is open. On success the mark stays, and the caller has to see that it is removed.
    m_capturing.insert(id);
    if (!requestPermission(id)) {
        m_capturing.erase(id);
        return nullptr;
    }
    return window;
}

std::filesystem::path CaptureService::destination(const qm::VMItem& item, qm::CaptureKind kind) const
{
    auto name = qm::CaptureNaming::fileName(item.name(), now(), kind, qm::CaptureNaming::localTimeZone());
    auto folder = captureFolder(kind);
    // A new home has no pictures or videos folder until something is saved there.
    std::error_code error;
    // A failure is not reported here. It shows up when the file itself can't be written.
    std::filesystem::create_directories(folder, error);
    return qm::CaptureNaming::uniqueURL(folder, name, [](const std::filesystem::path& path) {
        std::error_code error;
        // Looks at the entry itself without following links, so a dangling symbolic link also
        // counts as a taken name.
        return std::filesystem::exists(std::filesystem::symlink_status(path, error));
    });
}

void CaptureService::takeScreenshot(const std::shared_ptr<qm::VMItem>& item)
{
    auto id = item->id();
    if (m_capturing.count(id))
        return;
    auto* window = m_windows(id);
    auto* view = window ? window->guestView() : nullptr;
    // The frame from the display socket needs no permission and is saved as it is, at its own size.
    if (view && isDisplaying(*item->runner())) {
        // A null image means no frame has arrived yet, and the code falls through to grabbing the
        // view.
        auto frame = view->currentImage();
        if (!frame.isNull()) {
            m_capturing.insert(id);
            save(item, std::move(frame));
            return;
        }
    }
    window = beginCapture(item, qm::CaptureErrors::screenshotTitle);
    if (!window)
        return;
    view = window->guestView();
    auto size = qm::CaptureGeometry::evenVideoSize(8192, view->width(), view->height(), view->devicePixelRatioF());
    // The aspect ratio is ignored so that the image gets exactly the computed size, even where
    // rounding to even numbers shifts the proportions slightly.
    auto image
        = view->grab().toImage().scaled(size.first, size.second, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    save(item, std::move(image));
}

void CaptureService::save(const std::shared_ptr<qm::VMItem>& item, QImage image)
{
    auto url = destination(*item, qm::CaptureKind::screenshot);
    // The worker only carries this guarded pointer along. It is tested and used in the queued call
    // on the application's thread, where the service may have been deleted in the meantime.
    QPointer<CaptureService> self = this;
    std::thread([self, item, url, image = std::move(image)] {
        // Written whole beside its place and renamed into it, so no half file is ever seen.
        QSaveFile file(QString::fromStdString(url.string()));
        // The steps stop at the first failure, so the rename in `commit` happens only after a
        // complete image. Without a commit the temporary file is discarded.
        bool written = file.open(QIODevice::WriteOnly) && QImageWriter(&file, "png").write(image) && file.commit();
        QMetaObject::invokeMethod(
            qApp,
            [self, item, url, image, written] {
                if (!self)
                    return;
                // Ends the mark set before `save` was called, whether or not the write succeeded,
                // so the VM can be captured again.
                self->m_capturing.erase(item->id());
                if (!written)
                    self->fail(item, qm::CaptureErrors::message(qm::CaptureError::writeFailed));
                else if (self->onSaved)
                    self->onSaved(url, image);
            },
            Qt::QueuedConnection);
    }).detach();
}

void CaptureService::fail(const std::shared_ptr<qm::VMItem>& item, const std::string& message)
{
    fail(item, qm::CaptureErrors::screenshotTitle, message);
}

void CaptureService::fail(const std::shared_ptr<qm::VMItem>& item, const char* title, const std::string& message)
{
    m_host.prompter().presentProblem(qm::VMProblem(title, message), item->id());
}

void CaptureService::startRecording(const std::shared_ptr<qm::VMItem>& item)
{
    auto id = item->id();
    if (m_recorders.count(id) || m_capturing.count(id))
        return;
    auto* window = beginCapture(item, qm::CaptureErrors::startRecordingTitle);
    if (!window)
        return;
    auto* view = window->guestView();
    auto url = destination(*item, qm::CaptureKind::recording);
    bool sound = m_preferences.boolValue(recordsSoundKey, true);
    // A display that goes away ends the recording as the user's stop would, with what it has.
    QPointer<CaptureService> self = this;
    // Queued, so the recorder map is touched on the application's thread and not from inside the
    // recorder's callback. If the recording has already been stopped by then, nothing happens.
    auto onStreamError = [self, item](const std::string&) {
        QMetaObject::invokeMethod(
            qApp,
            [self, item] {
                if (self && self->m_recorders.count(item->id()))
                    self->stopRecording(item);
            },
            Qt::QueuedConnection);
    };
    try {
        std::shared_ptr<ScreenRecorder> recorder = ScreenRecorder::start(view, url, sound, onStreamError);
        // The guest's sound comes from the emulator of either engine, on the sink's clock.
        if (recorder->sink().recordsSound()) {
            // The sample callback keeps a bare pointer into the recorder, so it must not be called
            // once the recorder is gone. The tap is handed to the recorder below for that reason
            // and ends with it.
            auto* sink = &recorder->sink();
            auto samples
                = [sink](std::vector<float> block, int64_t time) { sink->appendAudio(std::move(block), time); };
            std::shared_ptr<qm::GuestSoundCapture> tap;
            if (auto machine = std::dynamic_pointer_cast<qm::FrameworkMachine>(item->runner()->displayMachine()))
                tap = machine->tapSound(samples);
            else if (auto& session = item->runner()->engineSession())
                if (auto engine = std::dynamic_pointer_cast<qm::QEMUEngine>(session->engine()))
                    tap = engine->tapSound(samples);
            recorder->keepSoundTap(std::move(tap));
        }
        // Stored only when everything above went through. After an exception the map has no entry,
        // and the VM doesn't count as being recorded.
        m_recorders[id] = std::move(recorder);
        window->refreshWindow();
    } catch (const std::exception& error) {
        fail(item, qm::CaptureErrors::startRecordingTitle, error.what());
    }
    // Reached after success and after a caught failure alike. From here on `m_recorders` alone
    // blocks a second recording.
    m_capturing.erase(id);
}

void CaptureService::stopRecording(const std::shared_ptr<qm::VMItem>& item)
{
    auto found = m_recorders.find(item->id());
    if (found == m_recorders.end())
        return;
    auto recorder = std::move(found->second);
    // Taken out of the map before finishing, so a second stop finds nothing and the refreshed
    // window no longer sees a recording.
    m_recorders.erase(found);
    if (auto* window = m_windows(item->id()))
        window->refreshWindow();
    QPointer<CaptureService> self = this;
    // The callback holds the recorder, which has left the map and must live until its file is
    // finished. Its URL and poster are also still needed for `onRecordingSaved`.
    recorder->finish([self, item, recorder](bool written) {
        if (!self)
            return;
        if (!written) {
            self->fail(item, qm::CaptureErrors::saveRecordingTitle,
                qm::CaptureErrors::message(qm::CaptureError::nothingRecorded));
            return;
        }
        if (self->onRecordingSaved)
            self->onRecordingSaved(recorder->url(), recorder->poster());
    });
}

void CaptureService::stopRecordingIfStopped(const std::shared_ptr<qm::VMItem>& item)
{
    auto state = item->runner()->state();
    // Other states, such as paused, leave the recording running. The map is checked as well, so
    // this may be called on any state change.
    if ((state == qm::VMState::stopped || state == qm::VMState::error) && m_recorders.count(item->id()))
        stopRecording(item);
}

std::optional<std::chrono::system_clock::time_point> CaptureService::recordingStartedAt(const qm::UUID& vm) const
{
    auto found = m_recorders.find(vm);
    if (found == m_recorders.end())
        return std::nullopt;
    // The start time exists only while the recorder is in the map, so it disappears as soon as a
    // stop begins and not when the file is finished.
    return found->second->startedAt();
}

}
