#include "Quillmoor/Shell/RemoteMachinesWiring.h"

#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Library/RemoteLaunch.h"
#include "Quillmoor/Library/RemoteMachineEditorView.h"
#include "Quillmoor/Library/RemoteMachinesModel.h"
#include "Quillmoor/Library/RemoteReachability.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/RemoteStatusMenuSection.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/RemoteMachines/RemoteConnectionTesting.h"
#include "QuillmoorKit/RemoteMachines/RemoteLaunch.h"

namespace quillmoor {

RemoteMachinesWiring::RemoteMachinesWiring(
    AppDelegate& delegate, qm::AppModel& model, std::function<void()> showLibrary)
    : m_delegate(delegate)
    , m_model(model)
    , m_showLibrary(std::move(showLibrary))
{
    RemoteMachines::Hooks hooks;
    hooks.presentProblem
        = [this](const qm::VMProblem& problem) { m_model.prompter().presentProblem(problem, std::nullopt); };
    hooks.runModal = [this](const qm::Alert& alert) { return m_model.prompter().runModal(alert); };
    hooks.selection = [this] { return m_model.selection(); };
    hooks.setSelection = [this](std::optional<qm::UUID> id) { m_model.setSelection(std::move(id)); };
    hooks.showLibraryWindow = [this] { m_showLibrary(); };
    hooks.forgetConnectionTest = [](const qm::UUID& id) { qm::RemoteConnectionTests::shared()->forget(id); };
    // The store's folder is the user's data folder as it is now, not as an earlier session found it.
    m_machines = std::make_shared<RemoteMachines>(qm::RemoteMachineStore {}, std::move(hooks));
    RemoteMachines::setShared(m_machines);

    auto& launch = RemoteLaunch::hooks();
    launch.presentProblem
        = [this](const qm::VMProblem& problem) { m_model.prompter().presentProblem(problem, std::nullopt); };
    launch.preferences = &m_model.preferences();
    launch.ask = [this](const qm::Alert& alert, std::function<void(size_t)> answer) {
        m_model.prompter().runSheet(
            alert, std::nullopt, [answer = std::move(answer)](qm::AlertResponse response) { answer(response.button); });
    };
    // Remote Desktop files and vnc:// links open in whatever the desktop has for them.
    if (!qm::RemoteLaunch::opener())
        qm::RemoteLaunch::setOpener(std::make_shared<qm::XdgDesktopOpener>(qm::DesktopHandlers::dataFolders()));
    RemoteReachabilityMonitor::shared().machines = [machines = std::weak_ptr(m_machines)] {
        auto alive = machines.lock();
        return alive ? alive->machines() : std::vector<qm::RemoteMachine> {};
    };

    m_model.services.isRemoteMachine = [machines = std::weak_ptr(m_machines)](const qm::UUID& id) {
        auto alive = machines.lock();
        return alive && alive->machineWithID(id).has_value();
    };
    m_delegate.libraryHooks.remoteMachines = [machines = std::weak_ptr(m_machines)] {
        auto alive = machines.lock();
        return alive ? alive->machines() : std::vector<qm::RemoteMachine> {};
    };
    auto newMachine = [machines = std::weak_ptr(m_machines)] {
        if (auto alive = machines.lock())
            alive->requestEditor(std::nullopt);
    };
    m_delegate.libraryHooks.newRemoteMachine = newMachine;
    m_delegate.menuActions.newRemoteMachine = newMachine;
    m_changes = m_machines->observeMachines([this](auto&) {
        if (auto* library = m_delegate.libraryWindow())
            library->reloadRemoteMachines();
    });
}

RemoteMachinesWiring::~RemoteMachinesWiring()
{
    m_changes.reset();
    auto& monitor = RemoteReachabilityMonitor::shared();
    monitor.stopAll();
    monitor.machines = nullptr;
    RemoteLaunch::hooks() = {};
    m_model.services.isRemoteMachine = nullptr;
    RemoteMachines::setShared(nullptr);
}

void RemoteMachinesWiring::addStatusMenuItems(QMenu* menu)
{
    RemoteStatusMenuSection::addItems(menu, [this](const qm::UUID& id) {
        m_model.setSelection(id);
        m_showLibrary();
    });
}

void RemoteMachinesWiring::libraryWindowShown()
{
    if (auto* library = m_delegate.libraryWindow()) {
        RemoteReachabilityMonitor::shared().track(library);
        // The editor shows over the library window whenever the list asks for it.
        if (!library->findChild<RemoteMachineSheet*>())
            new RemoteMachineSheet(library, m_machines);
    }
}

}
