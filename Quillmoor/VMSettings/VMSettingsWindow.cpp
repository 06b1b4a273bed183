/*
 * Hosts the settings view in a window of its own, asks about unsaved changes before closing, and
 * keeps at most one window registered per VM. The manager's show() either brings the registered
 * window forward or builds model and window and wires its callbacks. Every way of closing ends in
 * tearDown, which runs once, detaches the window from the model and the app, and calls onClose so
 * that the manager forgets it.
 */
#include "Quillmoor/VMSettings/VMSettingsWindow.h"

#include "Platform/Core/Preferences.h"
#include "Quillmoor/Prompts/QtPrompter.h"
#include "Quillmoor/Shell/WindowFrame.h"
#include "Quillmoor/VMSettings/VMSettingsView.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/VMSettings/VMSettingsModel.h"
#include "QuillmoorKit/VMSettings/VMSettingsTexts.h"
#include "QuillmoorKit/VMWindow/ThumbnailStore.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>

namespace quillmoor {

VMSettingsWindowController::VMSettingsWindowController(std::shared_ptr<qm::VMSettingsModel> model,
    std::weak_ptr<qm::AppModel> app, const VMSettingsEditors& editors, qm::ScreenshotPrivacy& privacy,
    qm::Preferences& preferences, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_model(std::move(model))
    , m_app(std::move(app))
    , m_preferences(preferences)
    , m_view(new VMSettingsView(m_model, editors, privacy, this))
{
    setObjectName(QStringLiteral("QuillmoorVMSettings"));
    // Closing does not delete the window by default; the manager turns deletion on for the windows
    // it opens.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    resize(760, 520);
    setMinimumSize(580, 380);

    // open() returns at once, so the answer arrives through finished. The response is read before
    // the box is scheduled for deletion, and deletion is deferred because the box is still
    // emitting its signal.
    presentSheet = [this](const qm::Alert& alert, std::function<void(qm::AlertResponse)> completion) {
        auto* box = QtPrompter::makeBox(alert, this);
        box->setWindowModality(Qt::WindowModal);
        QObject::connect(box, &QMessageBox::finished, box, [box, alert, completion] {
            auto response = QtPrompter::responseOf(box, alert);
            box->deleteLater();
            if (completion)
                completion(response);
        });
        box->open();
    };
    // The model is shared and may outlive the window. A QPointer turns null when the window is
    // destroyed, so a late callback does nothing. presentSheet is looked up at each alert, so
    // replacing it takes effect for the model's alerts as well.
    QPointer<VMSettingsWindowController> self(this);
    m_model->presentAlert = [self](const qm::Alert& alert, std::function<void(qm::AlertResponse)> answer) {
        if (self && self->presentSheet)
            self->presentSheet(alert, std::move(answer));
    };
    // The title follows the VM's name, whoever renames it.
    auto subscription = std::make_shared<qm::Subscription>(m_model->item()->observe([self] {
        if (self)
            self->refreshTitle();
    }));
    m_following = subscription;
    refreshTitle();
}

VMSettingsWindowController::~VMSettingsWindowController()
{
    tearDown();
}

void VMSettingsWindowController::refreshTitle()
{
    auto title = QString::fromStdString(qm::VMSettingsTexts::windowTitle(m_model->item()->name()));
    if (windowTitle() != title)
        setWindowTitle(title);
}

void VMSettingsWindowController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show places the window; later ones leave it where the user put it.
    if (std::exchange(m_placed, true))
        return;
    // One remembered size for every VM's settings; a new window opens centred.
    auto saved = QByteArray::fromBase64(QByteArray::fromStdString(m_preferences.stringValue(frameKey, "")));
    if (!saved.isEmpty())
        restoreGeometry(saved);
    // The restored geometry brings a position too, which this overrides so that only the size is
    // remembered. A 760 by 520 window on an available area of 1920 by 1040 at the origin moves to
    // 580, 260.
    if (auto* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void VMSettingsWindowController::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || m_tornDown)
        return;
    // The app records which VM's settings window is active. On losing activation the record is
    // cleared only if it still names this VM, since another settings window may have claimed it
    // already. After tearDown these events are ignored, so a closing window cannot register itself
    // again.
    auto app = m_app.lock();
    if (!app)
        return;
    auto id = m_model->item()->id();
    if (isActiveWindow())
        app->setKeySettingsVM(id);
    else if (app->keySettingsVM() == id)
        app->setKeySettingsVM(std::nullopt);
}

void VMSettingsWindowController::closeEvent(QCloseEvent* event)
{
    // The size is stored only when the window really closes. With unsaved changes the event is
    // refused and the prompt decides, closing the window later through closeWithoutAsking.
    if (m_closesWithoutAsking || m_tornDown || !m_model->hasChanges()) {
        m_preferences.setValue(frameKey, saveGeometry().toBase64().toStdString());
        event->accept();
        tearDown();
        return;
    }
    event->ignore();
    askBeforeClosing();
}

void VMSettingsWindowController::askBeforeClosing()
{
    bool canApply = m_model->review().canApply();
    auto alert = qm::VMSettingsTexts::closePrompt(m_model->item()->name(), canApply);
    QPointer<VMSettingsWindowController> self(this);
    // The answer is read against the buttons shown, even if the VM changed state meanwhile.
    presentSheet(alert, [self, canApply](qm::AlertResponse response) {
        if (!self)
            return;
        switch (qm::VMSettingsTexts::closeAnswer(canApply, response.button)) {
        case qm::VMSettingsTexts::CloseAnswer::save:
            // Saving finishes later, so the window is checked again then. A failed save leaves it
            // open with its draft and reports false, the same as Cancel.
            self->m_model->requestSaveAndClose([self](bool saved) {
                if (!self)
                    return;
                if (saved)
                    self->closeWithoutAsking();
                Q_EMIT self->closeAnswered(saved);
            });
            break;
        case qm::VMSettingsTexts::CloseAnswer::dontSave:
            self->m_model->revert();
            // Deletion on close is deferred to the event loop, so self is still there for the
            // signal that follows.
            self->closeWithoutAsking();
            Q_EMIT self->closeAnswered(true);
            break;
        case qm::VMSettingsTexts::CloseAnswer::cancel:
            Q_EMIT self->closeAnswered(false);
            break;
        }
    });
}

void VMSettingsWindowController::closeWithoutAsking()
{
    // The flag must be set before close(), or closeEvent would prompt about the changes again. The
    // tearDown after it does nothing if closeEvent has already done the work.
    m_closesWithoutAsking = true;
    close();
    tearDown();
}

void VMSettingsWindowController::tearDown()
{
    // The close event, closeWithoutAsking and the destructor may each get here for the same
    // window; only the first goes on.
    if (std::exchange(m_tornDown, true))
        return;
    if (auto app = m_app.lock(); app && app->keySettingsVM() == m_model->item()->id())
        app->setKeySettingsVM(std::nullopt);
    m_following.reset();
    m_model->presentAlert = nullptr;
    if (m_view) {
        m_view->hide();
        m_view->deleteLater();
        m_view = nullptr;
    }
    // The callback is moved out before it is called, so it cannot run twice and stays alive while
    // it runs. The local name hides QWidget::close() here.
    if (auto close = std::exchange(onClose, nullptr))
        close();
}

VMSettingsWindowManager& VMSettingsWindowManager::shared()
{
    static VMSettingsWindowManager manager;
    return manager;
}

VMSettingsWindowController* VMSettingsWindowManager::controller(const qm::UUID& vm) const
{
    auto found = m_controllers.find(vm);
    // The map holds guarded pointers, so an entry whose window was destroyed also gives null.
    return found == m_controllers.end() ? nullptr : found->second.data();
}

VMSettingsWindowController* VMSettingsWindowManager::show(const std::shared_ptr<qm::VMItem>& item)
{
    if (!item)
        return nullptr;
    // An open window keeps its model, and with it any unsaved draft; a new model would start again
    // from the stored configuration.
    if (auto* open = controller(item->id())) {
        WindowFrame::bringForward(*open);
        return open;
    }
    if (!item->config())
        return nullptr;
    auto app = appModel ? appModel() : qm::AppModel::shared();
    if (!app)
        return nullptr;
    // Without stores of its own the manager uses the shared ones, and the default privacy store is
    // taken for the same preferences the window remembers its size in.
    auto& store = preferences ? *preferences : qm::Preferences::standard();
    auto& privacyStore = privacy ? *privacy : qm::ScreenshotPrivacy::shared(store);
    auto model = qm::VMSettingsModel::make(item, *item->config(), app);
    auto* window = new VMSettingsWindowController(model, app, editors, privacyStore, store);
    window->setAttribute(Qt::WA_DeleteOnClose, true);
    window->view()->privacyChanged = privacyChanged;
    auto id = item->id();
    // Erasing the entry drops only the guarded pointer; the window deletes itself. The id is
    // copied so the callback does not need the item.
    window->onClose = [this, id] { m_controllers.erase(id); };
    m_controllers[id] = window;
    if (addMainMenu)
        addMainMenu(*window);
    // Runs before the window is shown, so whatever it sets up is there at the first appearance.
    if (prepare)
        prepare(*window);
    if (activateApplication)
        activateApplication();
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void VMSettingsWindowManager::closeWithoutAsking(const qm::UUID& vm)
{
    if (auto* open = controller(vm))
        open->closeWithoutAsking();
    // Usually onClose has removed the entry already; erasing a missing key does nothing, and an
    // entry whose window is gone is cleared here.
    m_controllers.erase(vm);
}

}
