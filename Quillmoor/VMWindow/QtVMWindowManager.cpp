/*
 * Connects VM windows to the app model and keeps track of which are open. AppModelWindowHost
 * fetches the model anew for each call that needs it, and the queries that test for a missing
 * model have a neutral answer ready. QtVMWindowManager lists at most one window per VM id: show
 * adds it, and the window's onClose or destruction takes it out again. Changes to that list raise
 * m_openings, which is how observers hear of them. m_alive tells callbacks that outlast the
 * manager to do nothing.
 */
#include "Quillmoor/VMWindow/QtVMWindowManager.h"

#include "Platform/Core/Logger.h"
#include "Quillmoor/Shell/WindowFrame.h"
#include "Quillmoor/VMSettings/VMSettingsWindow.h"
#include "Quillmoor/VMWindow/QEMUVMView.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "Quillmoor/VMWindow/VMWindowContent.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/AppModel/InstallerSessions.h"
#include "QuillmoorKit/AppModel/WindowsInstaller.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "QuillmoorKit/VMSettings/VMSettingsModel.h"

#include <QApplication>
#include <QGuiApplication>
#include <QInputEvent>
#include <QWindow>

namespace quillmoor {

// Without a model the action is dropped in silence, as in the other commands here that test for
// one.
void AppModelWindowHost::perform(qm::VMAction action, const std::shared_ptr<qm::VMItem>& item)
{
    if (auto model = m_model())
        model->perform(action, item);
}

void AppModelWindowHost::shutDownToClose(const std::shared_ptr<qm::VMItem>& item)
{
    if (auto model = m_model())
        model->shutDownToClose(item);
}

void AppModelWindowHost::takeSnapshot(const std::shared_ptr<qm::VMItem>& item)
{
    if (auto model = m_model())
        model->takeSnapshot(item, "");
}

void AppModelWindowHost::discardSavedStateAndStart(const std::shared_ptr<qm::VMItem>& item)
{
    if (auto model = m_model())
        model->discardSavedStateAndStart(item);
}

void AppModelWindowHost::finishInstallerSession(const std::shared_ptr<qm::VMItem>& item)
{
    if (auto model = m_model())
        model->finishInstallerSession(item);
}

void AppModelWindowHost::retryInstall(const std::shared_ptr<qm::VMItem>& item)
{
    // The failed install itself: the model's resume at launch leaves failed ones alone.
    auto model = m_model();
    if (model && model->installs() && item)
        model->installs()->retry(item, model->host());
}

void AppModelWindowHost::resumeDownload(const std::shared_ptr<qm::VMItem>& item)
{
    if (resumeDownloadHook)
        resumeDownloadHook(item);
}

bool AppModelWindowHost::windowsInstallerIsAttached(const qm::VMItem& item) const
{
    return qm::WindowsInstaller::isAttached(item);
}

bool AppModelWindowHost::ejectWindowsInstaller(const std::shared_ptr<qm::VMItem>& item)
{
    auto model = m_model();
    return model && item && qm::WindowsInstaller::eject(*model, *item);
}

std::optional<qm::InstallPhase> AppModelWindowHost::installPhase(const qm::UUID& vm) const
{
    auto model = m_model();
    // No model, no installs and no entry for this VM all read the same to the caller: no phase.
    if (!model || !model->installs())
        return std::nullopt;
    auto& phases = model->installs()->phases.get();
    auto found = phases.find(vm);
    if (found == phases.end())
        return std::nullopt;
    return found->second;
}

bool AppModelWindowHost::isDownloadPaused(const qm::UUID& vm) const
{
    auto model = m_model();
    return model && model->installs() && model->installs()->isPaused(vm);
}

qm::InstallerSession::Stage AppModelWindowHost::installerStage(const qm::VMItem& item) const
{
    if (!item.config())
        return qm::InstallerSession::Stage::none;
    return qm::InstallerSession::stage(*item.config(), item.diskAllocatedBytes());
}

std::string AppModelWindowHost::distributionName(const qm::VMItem& item) const
{
    return qm::InstallerSessions::distributionName(item);
}

bool AppModelWindowHost::hasTrayIcon() const
{
    auto model = m_model();
    return model && model->services.trayIconShown && model->services.trayIconShown();
}

bool AppModelWindowHost::isBusy(const qm::UUID& vm) const
{
    auto model = m_model();
    return model && model->activity().isBusy(vm);
}

bool AppModelWindowHost::isDisposable(const qm::UUID& vm) const
{
    auto model = m_model();
    return model && model->isDisposable(vm);
}

void AppModelWindowHost::setKeyWindowVM(std::optional<qm::UUID> vm)
{
    if (auto model = m_model())
        model->setKeyWindowVM(std::move(vm));
}

std::optional<qm::UUID> AppModelWindowHost::keyWindowVM() const
{
    auto model = m_model();
    return model ? model->keyWindowVM() : std::nullopt;
}

qm::Prompter& AppModelWindowHost::prompter()
{
    return m_model()->prompter();
}

// The answer is reversed: checkSpaceToSuspend yields something when there is a problem with space
// and nothing when there is room. With no model the answer is yes.
bool AppModelWindowHost::hasSpaceToSuspend(const qm::VMItem& item) const
{
    auto model = m_model();
    return !model || !model->checkSpaceToSuspend(item);
}

void AppModelWindowHost::confirmStopAndDiscard(const std::shared_ptr<qm::VMItem>& item)
{
    if (stopAndDiscardHook)
        stopAndDiscardHook(item);
}

qm::VMActivity* AppModelWindowHost::activity()
{
    auto model = m_model();
    return model ? &model->activity() : nullptr;
}

// Points at a member of the model, so it is valid only as long as the model lives.
qm::Observable<std::set<qm::UUID>>* AppModelWindowHost::recoveryBoots()
{
    auto model = m_model();
    return model ? &model->recoveryBoots : nullptr;
}

void AppModelWindowHost::openCustomKeys(const std::shared_ptr<qm::VMItem>& item)
{
    if (auto* window = VMSettingsWindowManager::shared().show(item))
        window->model()->setSection(qm::VMSettingsSection::input);
}

QtVMWindowManager::QtVMWindowManager(VMWindowHost& host, qm::Preferences& preferences)
    : m_host(host)
    , m_preferences(preferences)
{
}

// The flag drops first: the windows deleted next emit destroyed, and their handlers must not touch
// the members of a manager on its way out.
QtVMWindowManager::~QtVMWindowManager()
{
    *m_alive = false;
    deleteAll();
}

void QtVMWindowManager::deleteAll()
{
    // Both lists are emptied before the first delete, so a handler that runs during it finds no
    // entry. m_made also covers windows that have left m_controllers but were not deleted yet.
    auto controllers = std::exchange(m_controllers, {});
    for (auto& controller : std::exchange(m_made, {}))
        if (controller) {
            controller->onClose = nullptr;
            delete controller;
        }
    if (!controllers.empty())
        m_openings.set(m_openings.get() + 1);
}

VMWindowController* QtVMWindowManager::window(const qm::UUID& vm) const
{
    auto found = m_controllers.find(vm);
    // A window deleted elsewhere leaves a cleared QPointer behind, so null covers both a missing
    // entry and a dead one.
    return found == m_controllers.end() ? nullptr : found->second.data();
}

void QtVMWindowManager::show(const std::shared_ptr<qm::VMItem>& item)
{
    if (auto* existing = window(item->id())) {
        auto state = existing->item()->runner()->state();
        // The same item, or an old one that is neither stopped nor in error, keeps its window, so
        // a running VM doesn't lose its screen. Only an idle window that belongs to another object
        // with this id is closed and built again.
        if (existing->item() == item || (state != qm::VMState::stopped && state != qm::VMState::error)) {
            WindowFrame::bringForward(*existing);
            return;
        }
        qm::appLogger("runner").error("VM window for %s belonged to a stale item; reopening it", item->name().c_str());
        // Without onClose the old window can't take its entry out by closing, so that is done by
        // hand below.
        existing->onClose = nullptr;
        existing->forceClose = true;
        existing->close();
        m_controllers.erase(item->id());
        m_openings.set(m_openings.get() + 1);
    }
    auto* controller = new VMWindowController(item, m_host, m_preferences);
    std::erase_if(m_made, [](const QPointer<VMWindowController>& made) { return !made; });
    m_made.emplace_back(controller);
    auto gone = [alive = std::weak_ptr<bool>(m_alive), this, id = item->id(), controller] {
        // Not while the manager itself goes, deleting its windows.
        auto living = alive.lock();
        // An expired pointer means the manager is gone; false means it is in its destructor.
        if (!living || !*living)
            return;
        auto found = m_controllers.find(id);
        // The entry goes only if it is this window's own or its pointer is already cleared, as it
        // is when destroyed is emitted. An old window destroyed after its id passed to a new one
        // finds the new pointer here and leaves it listed.
        if (found != m_controllers.end() && (!found->second || found->second == controller)) {
            m_controllers.erase(found);
            m_openings.set(m_openings.get() + 1);
        }
    };
    controller->onClose = gone;
    // A window deleted without closing is gone too: what hasWindow answers changes with it.
    QObject::connect(controller, &QObject::destroyed, gone);
    // Listed before the menu is added and the window presented, so lookups made during either
    // already find it.
    m_controllers[item->id()] = controller;
    m_openings.set(m_openings.get() + 1);
    if (addMainMenu)
        addMainMenu(*controller);
    controller->present();
}

void QtVMWindowManager::close(const std::shared_ptr<qm::VMItem>& item, bool force)
{
    auto* controller = window(item->id());
    if (!controller)
        return;
    // Written on each call, so an earlier forced close doesn't carry over to an ordinary one. The
    // entry isn't erased here, since a window may refuse to close; it goes when the window reports
    // itself gone.
    controller->forceClose = force;
    controller->close();
}

void QtVMWindowManager::refresh(const qm::UUID& vm)
{
    if (auto* controller = window(vm))
        controller->refreshWindow();
}

void QtVMWindowManager::closeSettings(const qm::UUID& vm)
{
    if (closeSettingsWindow)
        closeSettingsWindow(vm);
}

void QtVMWindowManager::showLibrary()
{
    if (showLibraryWindow)
        showLibraryWindow();
}

bool QtVMWindowManager::hasWindow(const qm::UUID& vm) const
{
    return window(vm) != nullptr;
}

bool QtVMWindowManager::isInFront(const qm::UUID& vm) const
{
    auto* controller = window(vm);
    // Stricter than keyWindowVM: the application must be active as well.
    return controller && controller->isActiveWindow() && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

std::optional<qm::UUID> QtVMWindowManager::keyWindowVM() const
{
    for (auto& [id, controller] : m_controllers)
        if (controller && controller->isActiveWindow())
            return id;
    return std::nullopt;
}

namespace {

    // Sees input as the window system hands it to a VM window, before any of its widgets, so an
    // event is reported once and, when the handler keeps it, reaches none of them.
    class WindowInputFilter : public QObject {
    public:
        WindowInputFilter(std::function<std::optional<qm::WindowInputEvent>(QObject*, QEvent*)> describe,
            std::function<bool(const qm::WindowInputEvent&)> handler)
            : m_describe(std::move(describe))
            , m_handler(std::move(handler))
        {
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            auto type = event->type();
            if (type != QEvent::MouseButtonPress && type != QEvent::KeyPress && type != QEvent::Wheel)
                return false;
            if (!qobject_cast<QWindow*>(watched))
                return false;
            auto described = m_describe(watched, event);
            // True stops the event. Input for a window that matches no listed VM isn't described
            // and goes on as usual.
            return described && m_handler(*described);
        }

    private:
        std::function<std::optional<qm::WindowInputEvent>(QObject*, QEvent*)> m_describe;
        std::function<bool(const qm::WindowInputEvent&)> m_handler;
    };

    // Gives the widget's place in the window's coordinates. The widget must sit inside that
    // window, as mapTo requires. A 640 by 480 view that starts 30 below the window's top left
    // corner gives { 0, 30, 640, 480 }.
    qm::WindowRect windowRect(const QWidget* widget, const QWidget* window)
    {
        auto origin = widget->mapTo(window, QPoint(0, 0));
        return { double(origin.x()), double(origin.y()), double(widget->width()), double(widget->height()) };
    }

}

std::optional<qm::WindowInputEvent> QtVMWindowManager::describeInput(QObject* window, QEvent* event) const
{
    for (auto& [id, controller] : m_controllers) {
        if (!controller || controller->windowHandle() != window)
            continue;
        qm::WindowInputEvent input;
        input.vm = id;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            input.kind = qm::WindowInputEvent::Kind::mouseDown;
            break;
        case QEvent::KeyPress:
            input.kind = qm::WindowInputEvent::Kind::keyDown;
            break;
        // WindowInputFilter lets three types through, so what is left here is the wheel.
        default:
            input.kind = qm::WindowInputEvent::Kind::scrollWheel;
            break;
        }
        if (auto* keyed = dynamic_cast<QInputEvent*>(event))
            input.commandModifier = keyed->modifiers().testFlag(Qt::ControlModifier);
        // A key event has no position and fails this cast, leaving location as it was built.
        if (auto* pointer = dynamic_cast<QSinglePointEvent*>(event))
            input.location = { pointer->position().x(), pointer->position().y() };
        QWidget* content = controller->content();
        input.contentRect = windowRect(content ? content : controller->centralWidget(), controller);
        // The view counts only while it is visible and inside this window; if it sat in another
        // one, windowRect couldn't map it.
        if (auto* screen = controller->guestView(); screen && screen->window() == controller && screen->isVisible())
            input.guestView = windowRect(screen, controller);
        return input;
    }
    return std::nullopt;
}

qm::Subscription QtVMWindowManager::monitorInput(std::function<bool(const qm::WindowInputEvent&)> handler)
{
    auto alive = std::weak_ptr<bool>(m_alive);
    // The returned subscription's closure holds the filter, which keeps it alive after this
    // function ends. The weak flag lets the subscription outlast the manager: once it has expired,
    // input is no longer described and the handler isn't called.
    auto filter = std::make_shared<WindowInputFilter>(
        [this, alive](QObject* window, QEvent* event) -> std::optional<qm::WindowInputEvent> {
            if (!alive.lock())
                return std::nullopt;
            return describeInput(window, event);
        },
        std::move(handler));
    qApp->installEventFilter(filter.get());
    return qm::Subscription([filter] {
        if (qApp)
            qApp->removeEventFilter(filter.get());
    });
}

qm::Subscription QtVMWindowManager::observeWindowChanges(std::function<void()> changed)
{
    // Fires when the focus moves between widgets, also within one window, so changed must expect
    // calls where the active window is still the same.
    auto connection
        = QObject::connect(qApp, &QApplication::focusChanged, qApp, [changed](QWidget*, QWidget*) { changed(); });
    return qm::Subscription([connection] { QObject::disconnect(connection); });
}

qm::Subscription QtVMWindowManager::observeOpenWindows(std::function<void()> changed)
{
    // The count itself means nothing to observers; only the fact that it changed is passed on.
    return m_openings.subscribe([changed = std::move(changed)](const uint64_t&) { changed(); });
}

void QtVMWindowManager::captureThumbnail(const qm::UUID& vm)
{
    if (captureThumbnailHook)
        captureThumbnailHook(vm);
}

}
