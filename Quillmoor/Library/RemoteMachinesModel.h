#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/AppModel/Prompter.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachineStore.h"
#include "QuillmoorKit/Rules/VMProblem.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

// Asks the application to show the remote-machine editor. Each request has its own id, so asking
// twice for the same machine shows the editor twice.
struct RemoteEditorRequest {
    qm::UUID id = qm::UUID::random();
    // None: a new machine.
    std::optional<qm::RemoteMachine> editing;
    // The editor opens on the hosts of ~/.ssh/config.
    bool startsWithImport = false;

    bool operator==(const RemoteEditorRequest&) const = default;
};

// The application's one list of remote machines and the only writer of RemoteMachines.json. The
// list only ever shows what is on disk: a change is written first and published once written. A
// file that couldn't be read at start is never overwritten in that run. Main queue only.
class RemoteMachines {
public:
    // What it needs from the rest of the application; each unset one does nothing.
    struct Hooks {
        std::function<void(const qm::VMProblem&)> presentProblem;
        std::function<qm::AlertResponse(const qm::Alert&)> runModal;
        std::function<std::optional<qm::UUID>()> selection;
        std::function<void(std::optional<qm::UUID>)> setSelection;
        std::function<void()> showLibraryWindow;
        // The connection tests drop a removed machine's running test and last report.
        std::function<void(const qm::UUID&)> forgetConnectionTest;
    };

    // Reads the store once; a failed read is shown from the main queue, not from here.
    explicit RemoteMachines(qm::RemoteMachineStore store = {}, Hooks hooks = {});

    // The application's instance; made with the standard store on first use.
    static std::shared_ptr<RemoteMachines> shared();
    static void setShared(std::shared_ptr<RemoteMachines> machines);

    const std::vector<qm::RemoteMachine>& machines() const { return m_machines.get(); }
    [[nodiscard]] qm::Subscription observeMachines(std::function<void(const std::vector<qm::RemoteMachine>&)> handler)
    {
        return m_machines.subscribe(std::move(handler));
    }
    // While set, the application shows the editor for it; the editor sets it back to none when
    // it closes.
    qm::Observable<std::optional<RemoteEditorRequest>> editorRequest;

    const qm::RemoteMachineStore& store() const { return m_store; }
    const std::optional<std::string>& readError() const { return m_readError; }
    Hooks& hooks() { return m_hooks; }

    std::optional<qm::RemoteMachine> machineWithID(const std::optional<qm::UUID>& id) const;
    // Writes the whole list; true when it was written and published.
    bool save(std::vector<qm::RemoteMachine> machines);
    // Replaces the stored machine of the same id; nothing when there is none.
    void update(const qm::RemoteMachine& machine);
    // The editor's Save: replaces or appends, selects it and checks it afresh.
    void addOrUpdate(const qm::RemoteMachine& machine);
    // The import from ~/.ssh/config: appends all, selects the first, checks each.
    void addAll(const std::vector<qm::RemoteMachine>& machines);
    void remove(const qm::UUID& id);
    // Stamps the machine's last connection with now.
    void recordConnection(const qm::UUID& id);
    // "Remove “name”?"; true for Remove.
    bool confirmRemove(const qm::RemoteMachine& machine) const;
    // Brings the library window forward and asks for the editor: on the machine, or a new one.
    void requestEditor(std::optional<qm::RemoteMachine> editing, bool startsWithImport = false);

private:
    void present(const std::string& title, const std::string& message) const;

    qm::RemoteMachineStore m_store;
    Hooks m_hooks;
    qm::Observable<std::vector<qm::RemoteMachine>> m_machines;
    std::optional<std::string> m_readError;
    // Lets the deferred read alert find out whether the model is still there.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}
