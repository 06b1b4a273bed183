#pragma once

#include "Platform/Core/Preferences.h"
#include "Platform/Core/UUID.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QToolBar;
class QToolButton;
class QWidget;

namespace qm {
class VMItem;
}

namespace quillmoor {

class CaptureService;
class ActivityHUD;
class ChromeBorder;
class VMWindowHost;

// The CD/DVD menu of a VM window: the disc in the drive, Choose ISO…, recent discs and Eject,
// rebuilt each time it opens.
class RemovableMediaMenu : public QMenu {
    Q_OBJECT
public:
    RemovableMediaMenu(std::weak_ptr<qm::VMItem> item, QWidget* hostWindow, VMWindowHost& host,
        qm::Preferences& preferences, QWidget* parent = nullptr);
    void rebuild();
    void choose();
    void insert(const QString& path);
    void eject();

    // How a changed disc reaches the running machine; set by the application.
    static std::function<void(const std::shared_ptr<qm::VMItem>&)>& applyLive();

private:
    void change(const std::optional<std::string>& path);

    std::weak_ptr<qm::VMItem> m_item;
    QPointer<QWidget> m_hostWindow;
    VMWindowHost& m_host;
    qm::Preferences& m_preferences;
};

// Fills a USB Devices menu from the host-device record.
void fillUSBMenu(QMenu* menu, const std::shared_ptr<qm::VMItem>& item,
    const std::function<std::optional<std::string>(const qm::UUID&)>& vmName);

// What the application gives the Capture menu for recordings.
struct RecordingHooks {
    std::function<bool(const qm::UUID&)> isRecording;
    std::function<double(const qm::UUID&)> elapsedSeconds;
    std::function<void(const std::shared_ptr<qm::VMItem>&)> start;
    std::function<void(const std::shared_ptr<qm::VMItem>&)> stop;
    static RecordingHooks& shared();
};

// The toolbar entries of a VM window for its drive, sharing and captures, kept beside the ones
// the window makes itself.
class VMWindowDeviceItems : public QObject {
    Q_OBJECT
public:
    VMWindowDeviceItems(QWidget* window, QToolBar* bar, std::shared_ptr<qm::VMItem> item, VMWindowHost& host,
        qm::Preferences& preferences);
    void refresh();

    QToolButton* installer() const { return m_installer; }
    QToolButton* sharing() const { return m_sharing; }
    QToolButton* capture() const { return m_capture; }
    void fillCaptureMenu(QMenu* menu);
    void chooseCaptureFolder();
    void toggleSharingPopover();
    QWidget* sharingPopover() const { return m_popover; }
    ChromeBorder* border() const { return m_border; }
    ActivityHUD* activityHUD() const { return m_activityHUD; }

    // The application's capture service, for screenshots.
    static std::function<CaptureService*()>& captureService();
    // "Shared Folders", "Network and Shared Folders" or "Network, Clipboard and Shared Folders",
    // with the folder count.
    static QString sharingToolTip(const qm::VMItem& item);
    static QString clipboardDetail(const qm::VMItem& item, bool switchOn);
    // Where a popover of `size` goes under `anchor` (both global): centred on it, then moved
    // inside `screen`, and above the anchor when there is no room below.
    static QRect popoverFrame(const QRect& anchor, const QSize& size, const QRect& screen);

private:
    bool isRecording() const;
    void captureAction();

    QWidget* m_window;
    std::shared_ptr<qm::VMItem> m_item;
    VMWindowHost& m_host;
    qm::Preferences& m_preferences;
    QToolButton* m_installer = nullptr;
    QToolButton* m_sharing = nullptr;
    QToolButton* m_capture = nullptr;
    QPointer<QWidget> m_popover;
    ChromeBorder* m_border = nullptr;
    ActivityHUD* m_activityHUD = nullptr;
};

}
