#include "Quillmoor/VMWindow/CaptureService.h"

#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "Quillmoor/VMWindow/VMWindowHost.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "QuillmoorKit/VMWindow/CaptureNaming.h"

#include <QApplication>
#include <QImageWriter>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <thread>

namespace quillmoor {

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

std::filesystem::path CaptureService::captureFolder() const
{
    std::filesystem::path desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
    auto stored = m_preferences.stringValue(folderKey, "");
    return qm::CaptureDestination::folder(stored, desktop, [](const std::filesystem::path& path) {
        std::error_code error;
        return std::filesystem::is_directory(path, error);
    });
}

bool CaptureService::requestPermission(const qm::UUID& vm)
{
    if (m_permission.preflight())
        return true;
    qm::Alert alert;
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

void CaptureService::takeScreenshot(const std::shared_ptr<qm::VMItem>& item)
{
    auto id = item->id();
    if (m_capturing.count(id))
        return;
    auto& runner = *item->runner();
    auto* window = m_windows(id);
    auto* view = window ? window->guestView() : nullptr;
    // The engine's frame needs no permission and is saved as it is, at its own size.
    if (runner.engineSession() && view) {
        auto frame = view->currentImage();
        if (!frame.isNull()) {
            m_capturing.insert(id);
            save(item, std::move(frame));
            return;
        }
    }
    if (!canCapture(item) || view->width() <= 1 || view->height() <= 1) {
        fail(item, qm::CaptureErrors::message(qm::CaptureError::notShowing));
        return;
    }
    m_capturing.insert(id);
    // The passing hint is not part of the guest's screen.
    if (window->hint())
        window->clearHint();
    if (!requestPermission(id)) {
        m_capturing.erase(id);
        return;
    }
    auto size = qm::CaptureGeometry::evenVideoSize(8192, view->width(), view->height(), view->devicePixelRatioF());
    auto image = view->grab().toImage().scaled(size.first, size.second, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    save(item, std::move(image));
}

void CaptureService::save(const std::shared_ptr<qm::VMItem>& item, QImage image)
{
    auto name = qm::CaptureNaming::fileName(
        item->name(), now(), qm::CaptureKind::screenshot, qm::CaptureNaming::localTimeZone());
    auto url = qm::CaptureNaming::uniqueURL(captureFolder(), name, [](const std::filesystem::path& path) {
        std::error_code error;
        return std::filesystem::exists(std::filesystem::symlink_status(path, error));
    });
    QPointer<CaptureService> self = this;
    std::thread([self, item, url, image = std::move(image)] {
        // Written whole beside its place and renamed into it, so no half file is ever seen.
        QSaveFile file(QString::fromStdString(url.string()));
        bool written = file.open(QIODevice::WriteOnly) && QImageWriter(&file, "png").write(image) && file.commit();
        QMetaObject::invokeMethod(
            qApp,
            [self, item, url, image, written] {
                if (!self)
                    return;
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
    m_host.prompter().presentProblem(qm::VMProblem(qm::CaptureErrors::screenshotTitle, message), item->id());
}

}
