/*
 * Connects the capture service, the thumbnail store and the preview panel to the rest of the
 * application through callbacks. CaptureWiring creates the services, and its callbacks hold plain
 * pointers to them. Menu commands look up the key window's VM each time and pass it to the
 * service. Library thumbnails take their pictures from displayImage() and are refreshed when
 * LibraryViewWatch sees a library window come into view.
 */
#include "Quillmoor/VMWindow/CaptureWiring.h"

#include "Platform/Concurrency/ThreadPool.h"
#include "Quillmoor/Shell/MainMenu.h"
#include "Quillmoor/VMWindow/CaptureThumbnailPanel.h"
#include "Quillmoor/VMWindow/QtVMWindowManager.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "Quillmoor/VMWindow/VMWindowDeviceItems.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Shell/ManageMenu.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>
#include <cstring>

namespace quillmoor {

// Gives the VM's current frame as tightly packed RGBA, or none when there is no window on screen
// or no frame yet. Frames wider than the store's limit are scaled down with their aspect kept;
// smaller ones are never enlarged.
std::optional<qm::RGBAImage> CaptureWiring::displayImage(QtVMWindowManager& windows, const qm::UUID& vm)
{
    auto* window = windows.window(vm);
    auto* view = window ? window->guestView() : nullptr;
    // Only a window that is open and at least partly on screen is captured.
    if (!view || !window->isVisible() || window->isMinimized() || !window->windowHandle()
        || !window->windowHandle()->isExposed() || view->width() <= 1 || view->height() <= 1)
        return std::nullopt;
    auto frame = view->currentImage();
    if (frame.isNull())
        return std::nullopt;
    if (frame.width() > qm::ThumbnailStore::maxWidth)
        frame = frame.scaledToWidth(qm::ThumbnailStore::maxWidth, Qt::SmoothTransformation);
    frame = frame.convertToFormat(QImage::Format_RGBA8888);
    // size_t comes first in the product, so the multiplication is done in size_t and not in int.
    qm::RGBAImage image { frame.width(), frame.height(),
        std::vector<uint8_t>(size_t(frame.width()) * frame.height() * 4) };
    // Copied row by row, because a QImage decides its own row stride while the target has exactly
    // 4 * width bytes per row.
    for (int y = 0; y < frame.height(); ++y)
        std::memcpy(image.pixel(0, y), frame.constScanLine(y), size_t(frame.width()) * 4);
    return image;
}

// A filter on the application object sees the events of the widgets in its thread, so library
// windows created later are covered too. Without an application nothing is installed.
LibraryViewWatch::LibraryViewWatch(std::function<void()> cameIntoView)
    : m_cameIntoView(std::move(cameIntoView))
{
    if (auto* application = QCoreApplication::instance())
        application->installEventFilter(this);
}

// Returns false on every path, so the watch observes events and never swallows one. The type is
// tested first because this runs for every event the application delivers.
bool LibraryViewWatch::eventFilter(QObject* watched, QEvent* event)
{
    auto type = event->type();
    if (type != QEvent::Show && type != QEvent::Hide && type != QEvent::WindowActivate
        && type != QEvent::WindowDeactivate && type != QEvent::WindowStateChange)
        return false;
    auto* window = qobject_cast<QWidget*>(watched);
    if (!window || !window->isWindow() || !window->objectName().startsWith(QLatin1String("library")))
        return false;
    // Out of view once hidden, minimised or behind another active window; in view again once
    // shown, brought back or activated. Only that change tells.
    static constexpr const char* inViewProperty = "quillmoorInView";
    // WindowStateChange arrives both for minimising and for restoring, so the window's present
    // state decides which it is.
    if (type == QEvent::Hide || type == QEvent::WindowDeactivate || window->isMinimized()) {
        window->setProperty(inViewProperty, false);
        return false;
    }
    // A property that was never set reads as false, so a new window counts as out of view. On
    // opening, Show sets the mark and the WindowActivate that follows stops here.
    if (!window->isVisible() || window->property(inViewProperty).toBool())
        return false;
    window->setProperty(inViewProperty, true);
    // Several library windows coming into view together share one queued call.
    if (m_pending)
        return false;
    m_pending = true;
    // The filter runs before the window itself handles the event, so the callback is queued until
    // that is over. With `this` as context, the call is dropped if the watch is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the callback, so a window that comes into view during it can queue
            // another call.
            m_pending = false;
            if (m_cameIntoView)
                m_cameIntoView();
        },
        Qt::QueuedConnection);
    return false;
}

// The services are created before the callbacks that capture their pointers. RecordingHooks and
// the device items' service are shared by the whole process, so a second CaptureWiring would take
// them over from the first.
CaptureWiring::CaptureWiring(qm::AppModel& model, QtVMWindowManager& windows, VMWindowHost& host,
    qm::Preferences& preferences, std::function<bool()> isLibraryVisible)
    : m_model(model)
{
    auto* manager = &windows;
    m_captures = std::make_unique<CaptureService>(
        [manager](const qm::UUID& vm) { return manager->window(vm); }, host, preferences);
    m_captures->onSaved
        = [](const std::filesystem::path& url, const QImage& image) { CaptureThumbnailPanel::show(url, image, false); };
    // Without a poster there is nothing to preview, so the file is shown in the file manager
    // instead.
    m_captures->onRecordingSaved = [](const std::filesystem::path& url, const QImage& poster) {
        if (poster.isNull())
            CaptureThumbnailPanel::revealHook()(url);
        else
            CaptureThumbnailPanel::show(url, poster, true);
    };
    auto* captures = m_captures.get();
    auto& recording = RecordingHooks::shared();
    recording.isRecording = [captures](const qm::UUID& vm) { return captures->isRecording(vm); };
    recording.elapsedSeconds = [captures](const qm::UUID& vm) {
        // The recording may have ended before the caller asks, and the elapsed time is then 0.
        auto started = captures->recordingStartedAt(vm);
        return started ? std::chrono::duration<double>(std::chrono::system_clock::now() - *started).count() : 0.0;
    };
    recording.start = [captures](const std::shared_ptr<qm::VMItem>& item) { captures->startRecording(item); };
    recording.stop = [captures](const std::shared_ptr<qm::VMItem>& item) { captures->stopRecording(item); };
    VMWindowDeviceItems::captureService() = [captures] { return captures; };

    qm::ThumbnailStore::Hooks hooks;
    hooks.displayImage = [manager](const qm::VMItem& item) { return displayImage(*manager, item.id()); };
    hooks.isLibraryVisible = std::move(isLibraryVisible);
    hooks.items = [&model] { return model.items(); };
    m_thumbnails = std::make_unique<qm::ThumbnailStore>(qm::ScreenshotPrivacy::shared(preferences), std::move(hooks),
        qm::ThreadPool::shared(qm::TaskPriority::utility));
    auto* thumbnails = m_thumbnails.get();
    model.services.updateThumbnails
        = [thumbnails](const std::shared_ptr<qm::VMItem>& item, bool active) { thumbnails->update(item, active); };
    model.services.captureThumbnailNow
        = [thumbnails](const std::shared_ptr<qm::VMItem>& item) { thumbnails->capture(item); };
    // The window side knows only the VM's id, and a VM that is no longer in the model is skipped.
    windows.captureThumbnailHook = [thumbnails, &model](const qm::UUID& vm) {
        if (auto item = model.itemWithID(vm))
            thumbnails->capture(item);
    };
    model.services.stopRecordingIfStopped
        = [captures](const std::shared_ptr<qm::VMItem>& item) { captures->stopRecordingIfStopped(item); };
    m_libraryWatch = std::make_unique<LibraryViewWatch>([thumbnails] { thumbnails->refreshAll(); });
}

// The callbacks reset here point into the two services. The body runs before the members are
// destroyed, so they are gone before what they point to.
CaptureWiring::~CaptureWiring()
{
    auto& recording = RecordingHooks::shared();
    recording = {};
    VMWindowDeviceItems::captureService() = nullptr;
    m_model.services.updateThumbnails = nullptr;
    m_model.services.captureThumbnailNow = nullptr;
    m_model.services.stopRecordingIfStopped = nullptr;
}

// The actions keep a pointer to the service and a reference to the model, so both must outlive
// them.
void wireCaptureCommands(MainMenuActions& actions, CaptureService& captures, qm::AppModel& model)
{
    auto* service = &captures;
    // Looked up on each call and not stored, so a command acts on the VM whose window is in front
    // at that moment. The result can be null.
    auto keyVM = [&model] { return model.itemWithID(model.keyWindowVM()); };
    actions.screenshotEntry = [keyVM] { return qm::ExtrasMenu::screenshot(keyVM().get()); };
    actions.recordingEntry = [keyVM, service] {
        auto item = keyVM();
        // The null test comes first, because item->id() needs a VM; without one the entry is built
        // as not recording.
        return qm::ExtrasMenu::recording(item.get(), item && service->isRecording(item->id()));
    };
    actions.takeScreenshot = [keyVM, service] {
        if (auto item = keyVM())
            service->takeScreenshot(item);
    };
    actions.toggleRecording = [keyVM, service] {
        auto item = keyVM();
        if (!item)
            return;
        if (service->isRecording(item->id()))
            service->stopRecording(item);
        else
            service->startRecording(item);
    };
}

}
