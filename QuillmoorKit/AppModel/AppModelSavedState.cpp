// Saved states, Recovery starts and the confirmations the operations share.
#include "Platform/Text/Text.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Library/SavedStateRestore.h"
#include "QuillmoorKit/Library/SuspendSupport.h"
#include "QuillmoorKit/Rules/VMFormat.h"

namespace qm {

namespace {
    // An error counts as rest just like a stop, so a VM whose last run failed can still be
    // restored, started or have its saved state dropped. A paused or running VM does not.
    bool atRest(const VMItem& item)
    {
        auto state = item.runner()->state();
        return state == VMState::stopped || state == VMState::error;
    }

    Alert::Button destructive(std::string title)
    {
        return { std::move(title), true };
    }
    Alert::Button plain(std::string title)
    {
        return { std::move(title), false };
    }
}

// The order of the tests matters: a null item or one without a config ends the chain with false
// before atRest dereferences the item.
bool AppModel::canStartInRecovery(const std::shared_ptr<VMItem>& item) const
{
    return item && item->config() && item->config()->guest() == GuestOS::macOS && !item->config()->pendingInstall
        && atRest(*item);
}

void AppModel::startInRecovery(const std::shared_ptr<VMItem>& item)
{
    if (!canStartInRecovery(item))
        return;
    // This comes before the question about the saved state, so a VM that can't launch anyway never
    // loses its suspended session to the attempt.
    if (auto problem = launchProblem(*item)) {
        m_prompter.presentProblem(*problem, item->id());
        return;
    }
    if (item->hasSavedState()) {
        if (!confirmRecoveryStart(*item))
            return;
        try {
            item->bundle().discardSavedState();
        } catch (const std::exception&) {
        }
        item->refresh();
    }
    // The id is entered before start() runs, so whatever reads the set during the start already
    // finds it there. recoveryCheck takes it out again if the start comes to nothing.
    recoveryBoots.modify([&](auto& ids) { ids.insert(item->id()); });
    start(item, true);
    spawn(recoveryCheck(item));
}

// The weak pointer is taken by value, so it lives in the coroutine across the sleep without
// keeping a removed VM alive. If the VM is at rest after five seconds, its Recovery mark goes; if
// it is still up, the mark stays.
Task<> AppModel::recoveryCheck(std::weak_ptr<VMItem> weak)
{
    co_await sleepFor(std::chrono::seconds(5));
    if (auto item = weak.lock(); item && atRest(*item))
        recoveryBoots.modify([&](auto& ids) { ids.erase(item->id()); });
}

bool AppModel::confirmRecoveryStart(const VMItem& item)
{
    Alert alert;
    alert.style = Alert::Style::warning;
    // The name is user text, so isolated() wraps it in direction marks (U+2068 and U+2069) that
    // keep a right-to-left name from reordering the quotes and words around it.
    alert.messageText = "Start “" + VMFormat::isolated(item.name()) + "” in Recovery?";
    alert.informativeText
        = "It's suspended. Starting in Recovery discards the saved state; unsaved work in it is lost.";
    alert.buttons = { destructive("Discard and Start"), plain("Cancel") };
    // The answer is an index into alert.buttons, so the confirming button has to stay first. The
    // other confirmations here rely on the same order.
    return m_prompter.runModal(alert).button == 0;
}

// An empty result means there is no objection. That includes a VM without a config, whose memory
// size, and so the space its state needs, is unknown. Free space is measured where the bundle
// lies.
std::optional<VMProblem> AppModel::checkSpaceToSuspend(const VMItem& item) const
{
    if (!item.config())
        return std::nullopt;
    auto free = availableCapacity(item.bundle().url());
    if (auto message = SuspendSupport::spaceProblem(item.config()->spec.memoryMB, free))
        return VMProblem("Not Enough Space to Suspend", *message);
    return std::nullopt;
}

Alert AppModel::discardSavedStateAlert(
    const VMItem& item, const std::optional<std::string>& lead, const std::string& buttonTitle) const
{
    auto disk = item.bundle().diskAllocatedSize();
    // The limit is 64 MiB (64 × 1024 × 1024) and exclusive: 67,108,863 allocated bytes count as
    // empty, 67,108,864 don't. An unknown size counts as not empty.
    bool emptyDisk = disk && *disk < 67'108'864;
    bool installerDisc = item.config() && item.config()->installerMedia;
    auto texts = SavedStateRestore::discardConfirmation(
        item.name(), lead, item.bundle().savedStateSize(), emptyDisk, installerDisc);
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.messageText = texts.title;
    alert.informativeText = texts.message;
    alert.buttons = { destructive(buttonTitle), plain("Cancel") };
    return alert;
}

bool AppModel::confirmDiscardSavedState(
    const VMItem& item, const std::optional<std::string>& lead, const std::optional<std::string>& detail)
{
    auto alert = discardSavedStateAlert(item, lead, SavedStateRestore::discardButtonTitle);
    if (detail && !detail->empty())
        alert.detail = *detail;
    return m_prompter.runModal(alert).button == 0;
}

// The state is tested again here because callers ask a question first, and the VM may have started
// while it was open. The refresh also follows a failed discard, so a caller can learn the outcome
// from item->hasSavedState().
void AppModel::discardSavedState(const std::shared_ptr<VMItem>& item)
{
    if (!atRest(*item))
        return;
    try {
        item->bundle().discardSavedState();
    } catch (const std::exception& error) {
        m_prompter.presentProblem(VMProblem("Couldn't Discard the Saved State", error.what()), item->id());
    }
    item->refresh();
    measure(item);
    m_windows.refresh(item->id());
}

void AppModel::askToDiscardSavedState(const std::shared_ptr<VMItem>& item)
{
    if (!item->hasSavedState() || !atRest(*item))
        return;
    // The sheet's answer arrives through a callback, by which time the model or the VM may be
    // gone. Weak pointers keep neither alive, and the callback does nothing unless both can still
    // be locked.
    std::weak_ptr<AppModel> model = weak_from_this();
    std::weak_ptr<VMItem> weakItem = item;
    m_prompter.runSheet(discardSavedStateAlert(*item, std::nullopt, "Discard"), std::nullopt,
        [model, weakItem](AlertResponse response) {
            auto self = model.lock();
            auto item = weakItem.lock();
            if (response.button == 0 && self && item)
                self->discardSavedState(item);
        });
}

void AppModel::discardSavedStateAndStart(const std::shared_ptr<VMItem>& item)
{
    if (!atRest(*item))
        return;
    auto& runner = *item->runner();
    // This asks the bundle rather than the item, whose own view may lag behind the disk. The else
    // branch brings the item up to date when there is nothing to discard.
    if (item->bundle().hasSavedState()) {
        std::optional<std::string> detail;
        if (runner.problem())
            detail = runner.problem()->underlying();
        if (!confirmDiscardSavedState(*item, std::nullopt, detail))
            return;
        discardSavedState(item);
        // discardSavedState() has reported any failure and refreshed the item, so a state that is
        // still there means it failed, and the VM must not start.
        if (item->hasSavedState())
            return;
    } else {
        item->refresh();
    }
    // The old problem is cleared only now because its underlying text served as the alert's detail
    // above, and a cancelled question should leave it in place.
    runner.setProblem(std::nullopt);
    start(item, false);
}

void AppModel::presentErrorAlert(const std::string& title, std::exception_ptr error, const VMItem* item)
{
    std::string message;
    try {
        // Rethrowing is how the type behind an exception_ptr is found out. The pointer must not be
        // null; anything not derived from std::exception gets the general message.
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        message = caught.what();
    } catch (...) {
        message = "An unknown error occurred.";
    }
    m_prompter.presentProblem(VMProblem(title, message), item ? std::optional(item->id()) : std::nullopt);
}

bool AppModel::confirmFullCopyClone(const std::string& verbPhrase, int64_t copyBytes)
{
    Alert alert;
    alert.messageText = verbPhrase + " Makes a Full Copy";
    // Zero or less stands for an unknown size and gives "as much space as the VM" instead of a
    // figure.
    auto size = copyBytes < 1 ? std::string("as much space as the VM") : "about " + VMFormat::bytes(copyBytes);
    // Linux volumes clone files on btrfs and XFS, not on ext4 or tmpfs: no file system is named.
    alert.informativeText
        = "This disk can't share blocks between files. The copy uses " + size + " and may take a while.";
    alert.buttons = { plain("Continue"), plain("Cancel") };
    return m_prompter.runModal(alert).button == 0;
}

// There are three outcomes: nothing when cancelled, otherwise whether to take a snapshot first.
// Callers must test the optional itself, since a contained false still means go ahead with the
// restore.
std::optional<bool> AppModel::confirmRestoreSnapshot(const VMSnapshot& snapshot, const VMItem& item)
{
    Alert alert;
    alert.messageText = "Restore “" + VMFormat::isolated(snapshot.name) + "”?";
    auto date = Text::abbreviatedDateShortTime(snapshot.createdAt);
    alert.informativeText = "“" + VMFormat::isolated(item.name()) + "” " + (atRest(item) ? "" : "stops and ")
        + "goes back to how it was on " + date + ".";
    alert.buttons = { plain("Restore"), plain("Cancel") };
    alert.checkbox = Alert::Checkbox { "Snapshot the current state first", true };
    auto answer = m_prompter.runModal(alert);
    if (answer.button != 0)
        return std::nullopt;
    return answer.checkboxChecked;
}

bool AppModel::confirmDeleteSnapshot(const VMSnapshot& snapshot, std::optional<int64_t> bytes)
{
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.messageText = "Delete “" + VMFormat::isolated(snapshot.name) + "”?";
    alert.informativeText = "You can't undo this.";
    // Small gains go unmentioned: 1,000,000 bytes add no sentence, 1,000,001 do. An unknown size
    // adds none either.
    if (bytes && *bytes >= 1'000'001)
        alert.informativeText += " This frees about " + VMFormat::bytes(*bytes) + ".";
    alert.buttons = { destructive("Delete"), plain("Cancel") };
    return m_prompter.runModal(alert).button == 0;
}

}
