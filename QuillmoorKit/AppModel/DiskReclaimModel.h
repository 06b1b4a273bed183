#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Platform/Concurrency/Task.h"
#include "QuillmoorKit/DiskImages/DiskReclaim.h"
#include "QuillmoorKit/Runtime/VMActivity.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qm {

class AppModel;

// The Reclaim Disk Space sheet's state: which VM it is up for and where the run stands. One per
// application, on the main queue; the sheet is up while a request is set.
class DiskReclaimModel : public std::enable_shared_from_this<DiskReclaimModel> {
public:
    struct Request {
        std::shared_ptr<VMItem> item;
        bool operator==(const Request&) const = default;
    };
    struct Working {
        // None until the first report: an indeterminate bar.
        std::optional<double> fraction;
        bool operator==(const Working&) const = default;
    };
    struct Done {
        DiskReclaimResult result;
        bool operator==(const Done&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    struct Confirm {
        bool operator==(const Confirm&) const = default;
    };
    // Confirm first: where a new model starts.
    using Phase = std::variant<Confirm, Working, Done, Failed>;

    static std::shared_ptr<DiskReclaimModel> make(AppModel& model);

    const std::optional<Request>& request() const { return m_request.get(); }
    const Phase& phase() const { return m_phase.get(); }
    const std::shared_ptr<CancelFlag>& flag() const { return m_flag; }
    // Told after the request or the phase changed.
    [[nodiscard]] Subscription observe(std::function<void()> changed);

    // Configuration read, stopped (or failed), and no other operation on it.
    static bool canReclaim(const AppModel& model, const VMItem& item);
    // The file that is reclaimed: Disk.img, or an engine VM's Disk.qcow2 when there is no Disk.img.
    static std::filesystem::path diskOf(const VMBundle& bundle);

    // Puts the sheet up in `confirm` for a VM that can be reclaimed.
    void open(const std::shared_ptr<VMItem>& item);
    // Reclaim: the run's task, none when nothing starts.
    Task<> start();
    // Stop while working (the sheet stays up to show what was done); Cancel otherwise.
    void cancel();
    // Done.
    void close();
    // The run's progress, from its thread: posted to the main queue; false once stopped.
    bool reportProgress(const UUID& id, const std::shared_ptr<CancelFlag>& flag, double fraction);

private:
    explicit DiskReclaimModel(AppModel& model);
    Task<> run(std::shared_ptr<VMItem> item, std::shared_ptr<CancelFlag> flag);

    AppModel& m_model;
    Observable<std::optional<Request>> m_request;
    Observable<Phase> m_phase;
    std::shared_ptr<CancelFlag> m_flag;
};

// What the sheet shows for the model's state; the view lays it out.
struct ReclaimDiskSpaceSheet {
    static constexpr double width = 400;
    static constexpr double padding = 20;
    static constexpr double spacing = 12;
    static constexpr const char* zeroFillCommand = "dd if=/dev/zero of=~/zero bs=1M; sync; rm ~/zero";
    // A larger gap between what was punched and what the file gave back is space still held by
    // snapshots or clones that share those blocks.
    static constexpr uint64_t sharedBlocksNoteSlack = 64ull << 20;

    enum class Kind { confirm, working, done, failed };
    Kind kind = Kind::confirm;
    std::string title = "Reclaim Disk Space";
    // The main text, wrapped.
    std::string message;
    // Smaller secondary lines below it.
    std::vector<std::string> notes;
    // The progress bar while working; none in it: indeterminate.
    std::optional<double> fraction;
    // The "Free more space" disclosure (confirm only).
    bool showsFreeMoreSpace = false;
    // Escape's button ("Cancel" or "Stop"), none when there is none.
    std::optional<std::string> cancelTitle;
    // Return's button ("Reclaim" or "Done"), none when there is none.
    std::optional<std::string> defaultTitle;
    bool defaultEnabled = true;

    static ReclaimDiskSpaceSheet of(const AppModel& model, const DiskReclaimModel& reclaim);
    static std::vector<std::string> doneNotes(const DiskReclaimResult& result, const std::string& name);
    static std::string freeMoreSpaceText();
};

}
