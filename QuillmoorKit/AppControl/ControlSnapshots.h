#pragma once

#include "QuillmoorKit/AppControl/ControlDispatcher.h"
#include "QuillmoorKit/Snapshots/VMSnapshot.h"

namespace qm {

// The bodies of the snapshot and clone commands and the known-address lookup, as the dispatcher's
// handler slots hold them. Each registers its work as the VM's one operation, does the file work
// in the background and refuses with ControlFailure.
class ControlSnapshots : public SnapshotControlling {
public:
    explicit ControlSnapshots(ControlDispatcher& dispatcher);

    std::vector<SnapshotSummary> listSnapshots(std::shared_ptr<VMItem> item) override;
    Task<SnapshotSummary> createSnapshot(std::shared_ptr<VMItem> item, std::optional<std::string> name) override;
    Task<> restoreSnapshot(std::shared_ptr<VMItem> item, std::string reference) override;
    Task<> deleteSnapshot(std::shared_ptr<VMItem> item, std::string reference) override;
    Task<std::shared_ptr<VMItem>> clone(std::shared_ptr<VMItem> item, std::optional<std::string> name);
    Task<std::optional<std::string>> knownIPAddress(std::shared_ptr<VMItem> item);

    // Trimmed reference: whole id, a unique id prefix of 4 or more characters, the exact name,
    // then the name ignoring case. Throws ControlFailure.
    static VMSnapshot findSnapshot(const VMItem& item, const std::string& reference);
    static SnapshotSummary summary(const VMBundle& bundle, const VMSnapshot& snapshot);

private:
    void finishSnapshotWork(AppModel& model, const std::shared_ptr<VMItem>& item);
    ControlDispatcher& m_dispatcher;
};

}
