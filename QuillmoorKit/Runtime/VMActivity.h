#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Observable.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Rules/VMProblem.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qm {

// The cancel request of one registered operation; shared with its background work. Never reset.
class CancelFlag {
public:
    // Who stopped the work: the person, or the application as it quits.
    enum class Cause { person, quit };
    void cancel(Cause cause = Cause::person);
    bool isCancelled() const;
    // The first cancel's; none until canceled.
    std::optional<Cause> cause() const;
    // The work's own question as it goes: true once canceled, and the work then stops short and
    // keeps nothing of what it made.
    bool stopsWork();
    // The work was told to stop: it didn't finish whole. A cancel that came after its last
    // question found it finishing.
    bool stoppedWork() const;

private:
    mutable std::mutex m_lock;
    std::optional<Cause> m_cause;
    bool m_stoppedWork = false;
};

// The registry of long operations: at most one per VM, plus one library-wide import. Used on the
// main queue; the progress reporter may be called from any thread.
class VMActivity {
public:
    // What a progress display shows.
    struct Entry {
        std::string title;
        // Absent: indeterminate.
        std::optional<double> fraction;
        bool canCancel = false;
        // A NaN fraction never equals anything.
        bool operator==(const Entry& other) const
        {
            return title == other.title && canCancel == other.canCancel
                && fraction.has_value() == other.fraction.has_value() && (!fraction || *fraction == *other.fraction);
        }
    };
    // Returns true to go on, false once the operation was cancelled.
    using ProgressReporter = std::function<bool(int64_t completed, int64_t total)>;

    static VMActivity& shared();
    explicit VMActivity(MainQueue& queue = MainQueue::shared());

    const std::map<UUID, Entry>& entries() const { return m_entries; }
    const std::map<UUID, int64_t>& snapshotRevision() const { return m_snapshotRevision; }
    const std::optional<Entry>& importing() const { return m_importing; }
    // What cancels the VM's operation under way, or the import's where `id` is none: one operation
    // and no later one. None while there is none.
    std::shared_ptr<CancelFlag> flag(const std::optional<UUID>& id) const;
    // Told after entries, snapshot revisions or the import changed.
    [[nodiscard]] Subscription observe(std::function<void()> changed);

    bool isBusy(const UUID& id) const { return m_entries.count(id) != 0; }
    // What the VM's operation under way does, in words that follow "finish" or "busy": its title
    // without the ellipsis, with its capitalised words in lower case ("Taking Snapshot…" gives
    // "taking snapshot", "Creating VM…" "creating VM"). None while it has none.
    std::optional<std::string> doing(const UUID& id) const;
    // None, and no change, when the VM already has an operation.
    std::shared_ptr<CancelFlag> begin(const UUID& id, const std::string& title, bool canCancel);
    void update(const UUID& id, const std::optional<std::string>& title, std::optional<double> fraction);
    void end(const UUID& id);
    void cancel(const UUID& id);

    // Where a running import shows: archives in their sheet, other managers' VMs in the shelf's capsule.
    enum class ImportDisplay { sheet, capsule };
    std::shared_ptr<CancelFlag> beginImport(const std::string& title, ImportDisplay display = ImportDisplay::sheet);
    ImportDisplay importDisplay() const { return m_importDisplay; }
    // The import's own work changes its entry in place.
    void setImportFraction(std::optional<double> fraction);
    void endImport();
    void cancelImport();

    void bumpSnapshotRevision(const UUID& id);
    // Posts at most one update per whole percent (and 1.0 once) to the main queue.
    ProgressReporter progressReporter(
        std::optional<UUID> id, std::shared_ptr<CancelFlag> flag, std::optional<int64_t> fixedTotal = std::nullopt);

    static const VMProblem& busyProblem();
    // The busy problem of a VM named `name`, naming what holds it ("Wait for “Box” to finish
    // cloning, then try again."): the VM itself isn't what is busy starting or deleting.
    VMProblem busyProblem(const UUID& id, const std::string& name) const;

    // Whether a fraction moves far enough from the last one passed on to be shown: by at least
    // one hundredth, or to completion for the first time.
    static bool passes(double fraction, double last);

private:
    void changed() { m_revision.set(m_revision.get() + 1); }

    MainQueue& m_queue;
    std::map<UUID, Entry> m_entries;
    std::map<UUID, int64_t> m_snapshotRevision;
    std::optional<Entry> m_importing;
    std::map<UUID, std::shared_ptr<CancelFlag>> m_flags;
    std::shared_ptr<CancelFlag> m_importFlag;
    ImportDisplay m_importDisplay = ImportDisplay::sheet;
    Observable<uint64_t> m_revision { 0 };
    // Posted progress must not outlive the registry.
    std::shared_ptr<VMActivity*> m_self = std::make_shared<VMActivity*>(this);
};

}
