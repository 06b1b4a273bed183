/*
 * Builds the parts of a VM window that deal with its drive, host USB devices, sharing and
 * captures. Toolbar buttons and the chrome over the content are made once, and refresh() then
 * brings their icons, tooltips and enabled states up to date from the VM's configuration, its
 * runner and the preferences. The drive, USB and capture menus are filled from current state when
 * asked, so an entry shows how things stood at that moment. Work is handed to services and hooks
 * that the application sets through static accessors; these may be unset, so callers test them
 * first. Failed disc changes go to the window host's prompter.
 */
#include "Quillmoor/VMWindow/VMWindowDeviceItems.h"

#include "Quillmoor/Prompts/QtPrompter.h"
#include "Quillmoor/Shell/QtText.h"
#include "Quillmoor/VMWindow/CaptureService.h"
#include "Quillmoor/VMWindow/SharingPopover.h"
#include "Quillmoor/VMWindow/ToolbarIcon.h"
#include "Quillmoor/VMWindow/VMWindowChromeViews.h"
#include "Quillmoor/VMWindow/VMWindowHost.h"
#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/GuestIntegration/LinuxGuestHints.h"
#include "QuillmoorKit/RemovableMedia/RemovableMedia.h"
#include "QuillmoorKit/RemovableMedia/USBHostMonitor.h"
#include "QuillmoorKit/RemovableMedia/VMWindowChrome.h"
#include "QuillmoorKit/Runtime/VMItem.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"
#include "QuillmoorKit/VMWindow/CaptureNaming.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>

namespace quillmoor {

using namespace tarnwell;

namespace {

    // The keys as the menus write them on this desktop.
    QString shortcutToolTip(const char* title, const char* keys)
    {
        // The two-argument arg() fills both places in one pass, so a percent sign inside the title
        // can't be taken for the second place.
        return QStringLiteral("%1 (%2)").arg(
            QString::fromUtf8(title), QKeySequence(QString::fromUtf8(keys)).toString(QKeySequence::NativeText));
    }

    QString fileName(const std::string& path)
    {
        // Keeps the last part of the path: "/srv/discs/debian.iso" gives "debian.iso".
        return qs(std::filesystem::path(path).filename().string());
    }

    bool isActive(const qm::VMItem& item)
    {
        // Whatever isn't stopped or failed counts as active, which is wider than the running state
        // that fillUSBMenu asks for.
        auto state = item.runner()->state();
        return state != qm::VMState::stopped && state != qm::VMState::error;
    }

    // The action of the widget put on the bar as `name`, to place new entries before it.
    QAction* actionOf(QToolBar* bar, const QString& name)
    {
        // The name sits on the widget, not on the action that the bar wraps around it, so each
        // action has to be mapped to its widget first. An action without a widget is passed over.
        for (auto* action : bar->actions())
            if (auto* widget = bar->widgetForAction(action); widget && widget->objectName() == name)
                return action;
        // The constructor takes null to mean that there is no such place, and appends its button
        // instead.
        return nullptr;
    }

}

std::function<void(const std::shared_ptr<qm::VMItem>&)>& RemovableMediaMenu::applyLive()
{
    // One function shared by the menus of all windows. It is returned by reference so that the
    // application can assign to it, and it stays empty until then, which is why change() tests it.
    static std::function<void(const std::shared_ptr<qm::VMItem>&)> apply;
    return apply;
}

// The menu holds the VM weakly and so doesn't keep it alive; each method that needs the VM locks
// the pointer again. The host and the preferences are held by reference and must outlive the menu.
RemovableMediaMenu::RemovableMediaMenu(std::weak_ptr<qm::VMItem> item, QWidget* hostWindow, VMWindowHost& host,
    qm::Preferences& preferences, QWidget* parent)
    : QMenu(QStringLiteral("CD/DVD"), parent)
    , m_item(std::move(item))
    , m_hostWindow(hostWindow)
    , m_host(host)
    , m_preferences(preferences)
{
    // QMenu doesn't show the tooltips of its actions unless told to, and the full disc paths are
    // given there.
    setToolTipsVisible(true);
    connect(this, &QMenu::aboutToShow, this, &RemovableMediaMenu::rebuild);
    // Filled once here as well, so the menu has entries before it is first opened.
    rebuild();
}

void RemovableMediaMenu::rebuild()
{
    // Clearing comes before the check on the VM, so a menu whose VM is gone ends up empty instead
    // of offering actions that can do nothing.
    clear();
    auto item = m_item.lock();
    if (!item)
        return;
    auto menu = qm::RemovableMedia::menu(
        item.get(), m_preferences, [](const std::string& path) { return QFileInfo::exists(qs(path)); });
    auto* disc = addAction(qs(menu.discTitle));
    disc->setObjectName(QStringLiteral("disc"));
    // The title tells what is in the drive and isn't a command, so it can't be clicked. The note
    // below is disabled in the same way.
    disc->setEnabled(false);
    if (menu.discPath)
        disc->setToolTip(qs(*menu.discPath));
    if (menu.note) {
        auto* note = addAction(qs(*menu.note));
        note->setObjectName(QStringLiteral("note"));
        note->setEnabled(false);
    }
    addSeparator();
    addAction(QStringLiteral("Choose ISO…"), this, &RemovableMediaMenu::choose)
        ->setObjectName(QStringLiteral("choose"));
    if (!menu.recent.empty()) {
        // A section is drawn as a separator with its title.
        addSection(QStringLiteral("Recent"));
        for (auto& path : menu.recent) {
            // The path is captured by copy because the list it comes from is gone when this method
            // returns, long before the entry is clicked.
            auto* recent = addAction(fileName(path), this, [this, path] { insert(qs(path)); });
            // Entries show the bare file name, so two discs called "install.iso" in different
            // folders can be told apart by the tooltip alone.
            recent->setToolTip(qs(path));
            recent->setData(qs(path));
        }
    }
    addSeparator();
    auto* eject = addAction(QStringLiteral("Eject"), this, &RemovableMediaMenu::eject);
    eject->setObjectName(QStringLiteral("eject"));
    eject->setEnabled(menu.canEject);
}

void RemovableMediaMenu::choose()
{
    auto item = m_item.lock();
    if (!item)
        return;
    QStringList patterns;
    // Builds the filter from the known extensions: "iso" and "img" would give "Disc Images (*.iso
    // *.img)".
    for (auto& extension : qm::RemovableMedia::discExtensions())
        patterns << QStringLiteral("*.") + qs(extension);
    // A sheet on the VM window when it is free, else a window of its own.
    bool sheet = m_hostWindow && !QtPrompter::hasSheet(m_hostWindow);
    // The parent is null when the window is gone or already has a sheet, which makes the dialog a
    // window of its own.
    auto* dialog = new QFileDialog(sheet ? m_hostWindow.data() : nullptr, qs(qm::RemovableMedia::panelMessage(*item)),
        QString(), QStringLiteral("Disc Images (%1)").arg(patterns.join(QLatin1Char(' '))));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Insert"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(sheet ? Qt::WindowModal : Qt::ApplicationModal);
    // The choice arrives after this method has returned. With the menu as context, the connection
    // goes away if the menu is destroyed while the dialog is open, and change() locks the VM again
    // because it may be gone by then.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        if (!path.isEmpty())
            insert(path);
    });
    dialog->open();
}

void RemovableMediaMenu::insert(const QString& path)
{
    change(path.toStdString());
}

void RemovableMediaMenu::eject()
{
    change(std::nullopt);
}

// Both insert() and eject() end here; an empty optional means an empty drive.
void RemovableMediaMenu::change(const std::optional<std::string>& path)
{
    auto item = m_item.lock();
    if (!item)
        return;
    std::optional<std::filesystem::path> disc;
    if (path)
        disc = *path;
    // The callback is given a plain reference, but applyLive() needs a shared pointer, so the
    // locked one is captured. That also keeps the VM alive for as long as the callback exists.
    auto problem = qm::RemovableMedia::changeDisc(*item, disc, m_preferences, [item](qm::VMItem&) {
        if (auto& apply = applyLive())
            apply(item);
    });
    // A returned problem is the sign of failure, and it is shown under this VM's id.
    if (problem)
        m_host.prompter().presentProblem(*problem, item->id());
}

// Replaces the menu's contents with one action per host device. A click passes the device's
// registry id and the VM to the monitor, which makes the change; the menu itself is brought up to
// date the next time it is filled.
void fillUSBMenu(QMenu* menu, const std::shared_ptr<qm::VMItem>& item,
    const std::function<std::optional<std::string>(const qm::UUID&)>& vmName)
{
    menu->clear();
    menu->setToolTipsVisible(true);
    bool running = item->runner()->state() == qm::VMState::running;
    auto entries = qm::USBMenu::entries(qm::USBHostMonitor::shared(), item->id(), running, vmName);
    if (entries.empty()) {
        // With no devices, one disabled line stands in for the list, so the menu doesn't open
        // blank.
        menu->addAction(QString::fromUtf8(qm::USBMenu::emptyTitle))->setEnabled(false);
        return;
    }
    // The actions hold the VM weakly, so an open or forgotten menu doesn't keep it alive.
    std::weak_ptr<qm::VMItem> weak = item;
    for (auto& entry : entries) {
        auto* action = menu->addAction(qs(entry.title));
        // Unchecked entries aren't made checkable, so clicking one doesn't put a tick on it before
        // the device has been dealt with.
        action->setCheckable(entry.checked);
        action->setChecked(entry.checked);
        action->setEnabled(entry.enabled);
        action->setData(QVariant::fromValue<qulonglong>(entry.registryID));
        if (entry.toolTip)
            action->setToolTip(qs(*entry.toolTip));
        // The id is copied out of the entry, which lives no longer than this call. The menu is the
        // context, so the connection ends with it.
        QObject::connect(action, &QAction::triggered, menu, [weak, id = entry.registryID] {
            if (auto item = weak.lock())
                qm::USBHostMonitor::shared().choose(id, *item);
        });
    }
}

RecordingHooks& RecordingHooks::shared()
{
    // One set of hooks for the whole process. Its functions are empty until the application sets
    // them, so each is tested before it is called.
    static RecordingHooks hooks;
    return hooks;
}

std::function<CaptureService*()>& VMWindowDeviceItems::captureService()
{
    // There are two ways to have no service: the function may be unset, or it may return null.
    // Callers check for both.
    static std::function<CaptureService*()> service;
    return service;
}

// The window is the parent and so deletes this object. Buttons are made first without icons or
// tooltips, then the chrome, and refresh() comes last because it uses the sharing and capture
// buttons without a null check.
VMWindowDeviceItems::VMWindowDeviceItems(
    QWidget* window, QToolBar* bar, std::shared_ptr<qm::VMItem> item, VMWindowHost& host, qm::Preferences& preferences)
    : QObject(window)
    , m_window(window)
    , m_item(std::move(item))
    , m_host(host)
    , m_preferences(preferences)
{
    auto& config = m_item->config();
    auto* sendKeys = actionOf(bar, QStringLiteral("sendKeys"));
    // The CD/DVD entry only for the framework engine's VMs (and unread configurations).
    if (!config || qm::VMRunEngines::forConfig(*config) == qm::VMRunEngine::vz) {
        m_installer = new QToolButton;
        m_installer->setObjectName(QStringLiteral("installer"));
        m_installer->setAccessibleName(QStringLiteral("CD/DVD"));
        // A tool button doesn't own the menu it is given, so the button is made the menu's parent
        // to have both deleted together.
        m_installer->setMenu(new RemovableMediaMenu(m_item, window, m_host, m_preferences, m_installer));
        m_installer->setPopupMode(QToolButton::InstantPopup);
        if (sendKeys)
            bar->insertWidget(sendKeys, m_installer);
        else
            bar->addWidget(m_installer);
    }

    m_sharing = new QToolButton;
    m_sharing->setObjectName(QStringLiteral("sharedFolders"));
    m_sharing->setAccessibleName(QStringLiteral("Sharing"));
    connect(m_sharing, &QToolButton::clicked, this, &VMWindowDeviceItems::toggleSharingPopover);
    bar->addWidget(m_sharing);

    auto* captureMenu = new QMenu(QStringLiteral("Capture"), window);
    captureMenu->setObjectName(QStringLiteral("capture"));
    // Filled at each opening, so that the recording state, the elapsed time and the save folder
    // are current.
    connect(captureMenu, &QMenu::aboutToShow, this, [this, captureMenu] { fillCaptureMenu(captureMenu); });
    m_capture = new QToolButton;
    m_capture->setObjectName(QStringLiteral("capture"));
    m_capture->setAccessibleName(QStringLiteral("Capture"));
    m_capture->setMenu(captureMenu);
    // Splits the button: the main part runs captureAction(), the arrow opens the menu. The CD/DVD
    // button has no action of its own and opens its menu at once.
    m_capture->setPopupMode(QToolButton::MenuButtonPopup);
    connect(m_capture, &QToolButton::clicked, this, &VMWindowDeviceItems::captureAction);
    bar->addWidget(m_capture);

    // A throw-away run takes no snapshots, so its window has no such entry.
    if (m_host.isDisposable(m_item->id()))
        for (auto* action : bar->actions())
            if (action->objectName() == QLatin1String("snapshot"))
                action->setVisible(false);

    // The window's chrome: the border over the content, the badge of a throw-away run.
    if (auto* main = qobject_cast<QMainWindow*>(window); main && main->centralWidget()) {
        // The progress panel needs an activity registry. Without one, or when the window has no
        // central widget, activityHUD() stays null.
        if (auto* activity = m_host.activity())
            m_activityHUD = new ActivityHUD(main->centralWidget(), *activity, m_item->id());
        m_border = new ChromeBorder(main->centralWidget());
    }
    if (m_host.isDisposable(m_item->id())) {
        auto* badge = new DisposableBadge;
        // The holder is there to put margins around the badge; the bar takes the holder as one
        // widget.
        auto* holder = new QWidget;
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(6, 6, 12, 6);
        row->addWidget(badge);
        bar->addWidget(holder);
    }
    refresh();
}

bool VMWindowDeviceItems::isRecording() const
{
    auto& hooks = RecordingHooks::shared();
    // Without a hook, nothing counts as being recorded.
    return hooks.isRecording && hooks.isRecording(m_item->id());
}

// The first text is for Linux and macOS guests and for a VM without a configuration; Windows and
// other guests replace it. A count follows when there are folders: a Linux guest with two gives
// "Network, Clipboard and Shared Folders · 2 folders".
QString VMWindowDeviceItems::sharingToolTip(const qm::VMItem& item)
{
    auto& config = item.config();
    QString base = QStringLiteral("Network, Clipboard and Shared Folders");
    if (config && config->guest() == qm::GuestOS::windows)
        base = QStringLiteral("Shared Folders");
    else if (config && config->guest() == qm::GuestOS::other)
        base = QStringLiteral("Network and Shared Folders");
    auto count = config ? config->sharedFolders.size() : 0;
    if (count == 1)
        return base + QStringLiteral(" · 1 folder");
    if (count > 1)
        return base + QStringLiteral(" · %1 folders").arg(count);
    return base;
}

// The order of the checks decides which hint wins. A macOS guest gets its own hint whatever the
// state. Then comes a switch that differs from what the live machine was started with: started
// with sharing on and now switched off, it says that a restart is needed. Switched back on, it
// agrees again and names the package.
QString VMWindowDeviceItems::clipboardDetail(const qm::VMItem& item, bool switchOn)
{
    auto& config = item.config();
    if (config && config->guest() == qm::GuestOS::macOS)
        return QStringLiteral("Needs Quillmoor Guest in the VM.");
    auto& running = item.runner()->runningConfig();
    if (isActive(item) && running && running->clipboardSharing != switchOn)
        return QStringLiteral("Takes effect the next time it starts.");
    return QStringLiteral("Needs %1 in Linux.").arg(QLatin1String(qm::ClipboardAgent::packageName));
}

// Reads everything anew and can be called at any time after construction. Parts that this window
// lacks, the border or the CD/DVD button, are skipped.
void VMWindowDeviceItems::refresh()
{
    if (m_border) {
        auto border = qm::VMWindowChrome::borderColor(m_host.isDisposable(m_item->id()),
            m_preferences.boolValue(qm::VMWindowChrome::tintsBorderKey, false), m_item->config());
        // No colour clears the border, so turning the tint off takes effect here too.
        m_border->setColor(
            border ? std::optional<QColor>(QColor(border->red, border->green, border->blue)) : std::nullopt);
    }
    // Icons are made in the window's current text colour, so after a change of palette they need
    // another refresh.
    auto color = m_window->palette().color(QPalette::WindowText);
    if (m_installer) {
        m_installer->setIcon(toolbarSymbolIcon(QStringLiteral("opticaldisc"), color));
        m_installer->setToolTip(qs(qm::RemovableMedia::toolTip(*m_item)));
        m_installer->setEnabled(m_item->hasConfig());
    }
    m_sharing->setIcon(toolbarSymbolIcon(QStringLiteral("folder.badge.person.crop"), color));
    m_sharing->setToolTip(sharingToolTip(*m_item));
    m_sharing->setEnabled(m_item->hasConfig());
    auto state = m_item->runner()->state();
    if (isRecording()) {
        m_capture->setIcon(toolbarSymbolIcon(QStringLiteral("stop.circle.fill"), QColor(0xFF, 0x3B, 0x30)));
        m_capture->setToolTip(shortcutToolTip("Stop Recording", "Ctrl+Alt+Shift+S"));
        // Stop stays available whatever the machine's state, so a recording can still be ended
        // once the VM has stopped. A screenshot needs an active machine.
        m_capture->setEnabled(true);
    } else {
        m_capture->setIcon(toolbarSymbolIcon(QStringLiteral("camera"), color));
        m_capture->setToolTip(shortcutToolTip("Take Screenshot", "Ctrl+Alt+S"));
        m_capture->setEnabled(state != qm::VMState::stopped && state != qm::VMState::error);
    }
}

// While recording, a click stops the recording and does nothing more, even if no stop hook is set;
// it doesn't fall through to a screenshot.
void VMWindowDeviceItems::captureAction()
{
    auto& hooks = RecordingHooks::shared();
    if (isRecording()) {
        if (hooks.stop)
            hooks.stop(m_item);
        return;
    }
    if (auto* service = captureService() ? captureService()() : nullptr)
        service->takeScreenshot(m_item);
}

void VMWindowDeviceItems::fillCaptureMenu(QMenu* menu)
{
    menu->clear();
    auto* service = captureService() ? captureService()() : nullptr;
    bool canCapture = service && service->canCapture(m_item);
    // The action asks for the service again when clicked instead of keeping the pointer found
    // while filling, which might no longer be valid.
    auto* screenshot = menu->addAction(QStringLiteral("Take Screenshot"), this, [this] {
        if (auto* service = captureService() ? captureService()() : nullptr)
            service->takeScreenshot(m_item);
    });
    screenshot->setEnabled(canCapture);
    auto& hooks = RecordingHooks::shared();
    if (isRecording()) {
        // The time is read once, so the text stands still while the menu is open.
        double seconds = hooks.elapsedSeconds ? hooks.elapsedSeconds(m_item->id()) : 0;
        menu->addAction(
            QStringLiteral("Stop Recording (%1)").arg(qs(qm::CaptureNaming::elapsedText(seconds))), this, [this] {
                if (auto& stop = RecordingHooks::shared().stop)
                    stop(m_item);
            });
    } else {
        auto* record = menu->addAction(QStringLiteral("Start Recording"), this, [this] {
            if (auto& start = RecordingHooks::shared().start)
                start(m_item);
        });
        // Recording needs both a service that can capture this VM now and a start hook.
        record->setEnabled(canCapture && bool(hooks.start));
    }
    menu->addSeparator();
    auto* sound = menu->addAction(QStringLiteral("Record Sound"), this, [this] {
        // Flips the stored value, not the tick on the action. The tick is set from the same value
        // at each fill, so the two agree.
        m_preferences.setValue(qm::AppPreferences::recordsSoundKey, !qm::AppPreferences::recordsSound(m_preferences));
    });
    sound->setCheckable(true);
    sound->setChecked(qm::AppPreferences::recordsSound(m_preferences));
    // The title can hold two folder names together with the quotes between them, which fit inside
    // the outer quotes of the entry: Save To “Pictures” and “Videos”…
    auto folder = CaptureService::captureFolderTitle(m_preferences);
    menu->addAction(QStringLiteral("Save To “%1”…").arg(qs(folder)), this, &VMWindowDeviceItems::chooseCaptureFolder);
}

void VMWindowDeviceItems::chooseCaptureFolder()
{
    if (!m_window)
        return;
    auto* service = captureService() ? captureService()() : nullptr;
    auto* dialog = new QFileDialog(m_window, QStringLiteral("Choose where screenshots and recordings are saved."),
        service ? qs(service->captureFolder().string()) : QString());
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        // Only the preference is written here; the menu shows the new folder when it is next
        // filled.
        if (!path.isEmpty())
            m_preferences.setValue(CaptureService::folderKey, path.toStdString());
    });
    dialog->open();
}

void VMWindowDeviceItems::toggleSharingPopover()
{
    // Being visible is checked as well as being there, because a closed popover is deleted a
    // little later and the pointer isn't null until then.
    if (m_popover && m_popover->isVisible()) {
        m_popover->close();
        return;
    }
    if (!m_sharing)
        return;
    // A new popover is made at each opening, so its rows follow the configuration of that moment.
    // Qt closes a popup on a click outside it, and closing deletes it.
    auto* popover = new QFrame(m_window, Qt::Popup);
    popover->setObjectName(QStringLiteral("sharingPopover"));
    popover->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(popover);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SharedFoldersPopoverContent(m_item, popover));
    m_popover = popover;
    // The size must be settled before popoverFrame() is asked for a place, since both the centring
    // and the check for room use it.
    popover->adjustSize();
    QRect anchor(m_sharing->mapToGlobal(QPoint(0, 0)), m_sharing->size());
    auto* screen = m_sharing->screen();
    // With no screen known, a square of 10000 pixels around the button stands in, large enough
    // that the popover isn't pushed aside.
    QRect available
        = screen ? screen->availableGeometry() : QRect(anchor.center() - QPoint(5000, 5000), QSize(10000, 10000));
    popover->move(popoverFrame(anchor, popover->size(), available).topLeft());
    popover->show();
}

QRect VMWindowDeviceItems::popoverFrame(const QRect& anchor, const QSize& size, const QRect& screen)
{
    // QRect's right() and bottom() are the last pixels inside, hence the + 1 where an outer edge
    // is meant. A button at 780, 40 sized 32 by 28 has its centre at x 795, so a popover 360 wide
    // starts at 615, and at y 67 + 1 = 68.
    constexpr int inset = 8;
    int x = anchor.center().x() - size.width() / 2;
    // The left limit is applied last and so wins when the popover is too wide for the screen: it
    // then sticks out on the right.
    x = std::max(screen.left() + inset, std::min(x, screen.right() + 1 - inset - size.width()));
    int y = anchor.bottom() + 1;
    // It moves above only when it fits there. With room on neither side it stays below and runs
    // off the bottom.
    if (y + size.height() > screen.bottom() + 1 && anchor.top() - size.height() >= screen.top())
        y = anchor.top() - size.height();
    return { QPoint(x, y), size };
}

}
