// The commands that change a VM's files or the library: set, delete, ip, export and import.
#include "Platform/Crypto/CancellationError.h"
#include "Platform/Text/Text.h"
#include "Platform/Virtualization/VirtualMachine.h"
#include "QuillmoorKit/AppControl/ControlDispatcher.h"
#include "QuillmoorKit/AppModel/VMFileOperations.h"
#include "QuillmoorKit/Archives/VMArchive.h"
#include "QuillmoorKit/Archives/VMArchiveError.h"
#include "QuillmoorKit/Control/CLISettingsPlanner.h"
#include "QuillmoorKit/Control/CLIValue.h"
#include "QuillmoorKit/GuestIntegration/GuestNetworkMonitor.h"
#include "QuillmoorKit/Importers/VMImporter.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/VMSettings/VMSettingsSave.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

    // The base with every setting the change set can reach taken from `planned` where it differs
    // from `before`; everything else stays as the base has it now.
    VMConfig carryChanges(VMConfig base, const VMConfig& before, const VMConfig& planned)
    {
        // Each test compares `before` with `planned`, never with `base`, so a value the plan left
        // alone keeps whatever the base holds now. With 4 CPUs before and 4 planned, a base that
        // has since moved to 6 stays at 6; with 8 planned it becomes 8.
        if (before.spec.cpuCount != planned.spec.cpuCount)
            base.spec.cpuCount = planned.spec.cpuCount;
        if (before.spec.memoryMB != planned.spec.memoryMB)
            base.spec.memoryMB = planned.spec.memoryMB;
        if (before.spec.diskGB != planned.spec.diskGB)
            base.spec.diskGB = planned.spec.diskGB;
        // Width, height and density move as one set. If only the width was planned to change, the
        // base still takes all three from `planned`, so the result never mixes the size of one
        // display with the density of another.
        if (before.display.widthPixels != planned.display.widthPixels
            || before.display.heightPixels != planned.display.heightPixels
            || before.display.pixelsPerInch != planned.display.pixelsPerInch) {
            base.display.widthPixels = planned.display.widthPixels;
            base.display.heightPixels = planned.display.heightPixels;
            base.display.pixelsPerInch = planned.display.pixelsPerInch;
        }
        if (before.display.autoResize != planned.display.autoResize)
            base.display.autoResize = planned.display.autoResize;
        if (before.sound.output != planned.sound.output)
            base.sound.output = planned.sound.output;
        if (before.sound.input != planned.sound.input)
            base.sound.input = planned.sound.input;
        if (before.clipboardSharing != planned.clipboardSharing)
            base.clipboardSharing = planned.clipboardSharing;
        if (before.runsInBackground() != planned.runsInBackground())
            base.setRunsInBackground(planned.runsInBackground());
        return base;
    }

    std::string describe(std::exception_ptr error)
    {
        // Rethrowing is how the type behind an exception_ptr is recovered. The pointer must not be
        // null, since rethrowing a null one is undefined; callers pass a freshly caught exception
        // or test the pointer first.
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& thrown) {
            return thrown.what();
        } catch (...) {
            return "An unknown error occurred.";
        }
    }

    bool isCancellation(std::exception_ptr error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const VMArchiveError& archive) {
            // An archive error counts as a cancellation only when its kind says so; its other
            // kinds are ordinary failures and give false.
            return archive.kind() == VMArchiveErrorKind::cancelled;
        } catch (const CancellationError&) {
            return true;
        } catch (...) {
            return false;
        }
    }

}

ControlResponse ControlDispatcher::applySettings(const std::shared_ptr<VMItem>& item, const ControlRequest& request)
{
    auto model = this->model();
    auto name = item->name();
    // A settings object with nothing in it is treated like a missing one, so the planner is only
    // asked about a real request.
    if (!request.settings || request.settings->isEmpty())
        throw ControlFailure("Say what to change, for example --cpus 4.");
    if (!item->config())
        throw ControlFailure("“" + name + "” can't be opened.");
    if (model->activity().isBusy(item->id()))
        throw ControlFailure(busyText(model->activity(), item->id(), name));
    if (model->isDisposable(item->id()))
        throw ControlFailure("“" + name + "” is running without saving changes. Shut it down first.");
    // This is a copy, so it stays a fixed reference for working out which values the plan changed,
    // even if the item's config is replaced later.
    auto before = *item->config();
    VMSettingsContext context;
    context.hostCPUs = model->host().cpuCount;
    context.hostMemoryMB = model->host().memoryMB;
    // Both the callback and its answer are optional. Without either, `freeDiskGB` keeps its
    // default. The unit is the decimal gigabyte: 250,000,000,000 bytes gives 250.
    if (model->availableCapacity)
        if (auto free = model->availableCapacity(item->bundle().url()))
            context.freeDiskGB = *free / 1'000'000'000;
    context.isActive = !isAtRest(item->runner()->state());
    context.hasSavedState = item->hasSavedState();
    auto decision = CLISettingsPlanner::plan(before, *request.settings, context);
    if (auto* refused = std::get_if<CLISettingsDecision::Refused>(&decision.value))
        throw ControlFailure(refused->text);
    // Asking for what is already set is a success, and it returns before anything is saved.
    if (std::holds_alternative<CLISettingsDecision::Unchanged>(decision.value))
        return ControlResponse::success("“" + name + "” already has these settings.", summary(*item));
    // With the other two outcomes handled above, the plan must be an Apply; `std::get` would throw
    // on anything else.
    auto& apply = std::get<CLISettingsDecision::Apply>(decision.value);

    // What is stored is the base as it is now, with the planned changes on it.
    auto current = item->config() ? *item->config() : before;
    auto saved = VMSettingsSave::perform(
        *item, carryChanges(current, before, apply.config), apply.review, std::nullopt, engineRoot);
    // Any outcome but a refusal refreshes the disk size and the window, even one that is about to
    // be reported as a failure just below.
    if (saved.outcome != VMSettingsSave::Outcome::refused) {
        item->refreshAllocatedBytes();
        model->windows().refresh(item->id());
    }
    if (saved.outcome != VMSettingsSave::Outcome::saved)
        throw ControlFailure(saved.failure);
    // The summary is built from the config the item holds after the save, so it reports what was
    // stored; the planned config stands in only if the item has none.
    auto after = item->config() ? *item->config() : apply.config;
    return ControlResponse::success(
        CLISettingsPlanner::changeSummary(name, before, after, apply.review), summary(*item));
}

// The arguments are taken by value so that the coroutine owns them across its suspension; the
// shared pointer keeps the item alive until the removal has finished.
Task<ControlResponse> ControlDispatcher::deleteVM(
    std::shared_ptr<VMItem> item, std::optional<VMRemovalMode> removal, bool keepInstaller)
{
    auto name = item->name();
    // Nothing is deleted on a default: the caller must say how.
    if (!removal)
        throw ControlFailure(
            "Say how to delete “" + name + "”: permanently (frees the space now and can't be undone) or to the Trash.");
    if (!removalHandler)
        throw ControlFailure("Deleting VMs isn't available in this version of Quillmoor.");
    // The last argument has the opposite sense of `keepInstaller`: keeping the installer passes
    // false.
    auto removing = removalHandler(item, *removal, !keepInstaller);
    auto outcome = co_await removing;
    auto message = outcome.headline;
    // The installer is mentioned only if the caller asked to keep it and the outcome counted at
    // least one.
    if (keepInstaller && outcome.installerCount > 0)
        message += " Kept its downloaded installer (" + VMFormat::bytes(outcome.installerBytes) + ").";
    co_return ControlResponse::success(message);
}

Task<ControlResponse> ControlDispatcher::ipAddress(std::shared_ptr<VMItem> item)
{
    if (!ipAddressHandler)
        throw ControlFailure("Looking up a VM's IP address isn't available in this version of Quillmoor.");
    auto run = runOf(item);
    if (isAtRest(run->runner()->state()))
        throw ControlFailure("“" + item->name() + "” isn't running.");
    auto looking = ipAddressHandler(run);
    auto address = co_await looking;
    // With user-mode NAT the guest's own address can't be reached from here: ssh goes through the
    // loopback port the machine forwards to it.
    auto endpoint = GuestNetworkMonitor::forwardedSSH(*run);
    // Either route is enough. With no guest address but a forwarded port of 2222, the reply
    // succeeds with the ssh host and port filled in and `ip` left unset. An empty address string
    // counts as none.
    if ((!address || address->empty()) && !endpoint)
        throw ControlFailure("“" + item->name() + "” has no IP address yet. Wait for it to finish starting.");
    ControlResponse response;
    response.ok = true;
    if (address && !address->empty())
        response.ip = *address;
    if (endpoint) {
        response.sshHost = endpoint->host;
        response.sshPort = endpoint->port;
    }
    // The run's own: a throwaway copy's guest may have booted its seed under a name of its own.
    if (const auto& running = run->runner()->runningConfig())
        response.sshHostKeyAlias = running->hostKeyAlias();
    co_return response;
}

Task<ControlResponse> ControlDispatcher::exportVM(std::shared_ptr<VMItem> item, std::optional<std::string> path)
{
    auto model = this->model();
    auto name = item->name();
    // Only an absolute path is accepted, because a relative one would be resolved against this
    // process's working directory. A path starting with “~” is refused too, as nothing here
    // expands it.
    if (!path || !path->starts_with("/"))
        throw ControlFailure("Say where to save the archive.");
    if (auto doing = model->activity().doing(item->id()); doing && !doing->empty())
        throw ControlFailure("“" + name + "” can't be exported now (busy " + *doing + ").");
    if (auto reason = VMFileOperations::fileOperationUnavailableReason(*model, *item))
        throw ControlFailure("“" + name + "” can't be exported now (" + Text::lowercased(*reason) + ").");
    std::error_code error;
    // The error_code overload returns false for a path that doesn't exist instead of throwing,
    // which is the normal case when the caller names a new file.
    bool isFolder = fs::is_directory(*path, error);
    fs::path destination = CLIArchivePath::destination(*path, name, isFolder);
    // `symlink_status` looks at the link itself, so a symlink whose target is gone still counts as
    // existing and is not written through.
    if (fs::exists(fs::symlink_status(destination, error)))
        throw ControlFailure("“" + destination.string() + "” already exists. Choose another name.");
    if (!fs::is_directory(destination.parent_path(), error))
        throw ControlFailure("The folder “" + destination.parent_path().string() + "” doesn't exist.");
    // The checks above give specific messages, but this call is what claims the VM, and it can
    // still be refused. Once it succeeds, the claim lasts until `end` below.
    auto flag = model->activity().begin(item->id(), "Exporting…", true);
    if (!flag)
        throw ControlFailure(busyText(model->activity(), item->id(), name));
    // The prunes are awaited after the VM is claimed and before the archive is started, so writing
    // doesn't begin until that wait is over.
    auto pruning = model->waitForSnapshotPrunes(item->id());
    co_await pruning;
    auto report = model->activity().progressReporter(item->id(), flag);
    auto bundle = item->bundle();
    std::exception_ptr failure;
    auto& preferences = model->preferences();
    // The bundle, destination, reporter and name are copied into the job, but the preferences are
    // held by reference and must outlive it.
    auto writing = background(model->userInitiated(), [bundle, destination, report, &preferences, name] {
        VMFileOperations::journaled(preferences, destination.parent_path(), name, "Exporting…",
            [&] { VMFileOperations::writeArchiveNow(bundle, destination, report); });
    });
    try {
        co_await writing;
    } catch (...) {
        // The exception is kept rather than handled here so that success and failure both pass
        // through `end` before any reply is made.
        failure = std::current_exception();
    }
    model->activity().end(item->id());
    if (failure) {
        // Cancellation is sorted out first, then a full disk, which gets its own message; any
        // other error goes on to the caller unchanged.
        if (isCancellation(failure))
            throw ControlFailure(flag->cause() == CancelFlag::Cause::quit
                    ? "Quillmoor quit before “" + name + "” was exported, and nothing of the archive was kept."
                    : "The export was canceled.");
        if (auto full = VMFileOperations::fullDisk(failure, destination, model->library().root))
            throw *full;
        std::rethrow_exception(failure);
    }
    auto message = "Exported “" + name + "” to " + destination.string() + ".";
    if (item->hasSavedState())
        message += " The suspended state isn't included.";
    co_return ControlResponse::success(message, summary(*item));
}

Task<ControlResponse> ControlDispatcher::importVM(std::optional<std::string> path)
{
    auto model = this->model();
    if (!path || !path->starts_with("/"))
        throw ControlFailure("Name the archive or VM to import.");
    fs::path source = *path;
    std::error_code error;
    if (!fs::exists(source, error))
        throw ControlFailure("“" + *path + "” doesn't exist.");
    // Only the last extension is dropped: a file called Dev.box.zip is shown as “Dev.box”.
    auto display = fs::path(source).filename().replace_extension().string();
    auto flag = model->activity().beginImport("Importing “" + display + "”…");
    if (!flag)
        throw ControlFailure("Another import is running. Try again when it has finished.");
    // There is no library item to attach progress to yet, so the reporter is given no id.
    auto report = model->activity().progressReporter(std::nullopt, flag);
    auto libraryRoot = model->library().root;
    std::exception_ptr failure;
    fs::path made;
    std::vector<std::string> notices;
    // Both branches leave their result the same way: `made` and `notices` on success, or
    // `failure`, which is looked at only after the import has been ended.
    if (VMArchive::isArchive(source)) {
        auto unpacking = background(model->userInitiated(), [source, libraryRoot, report] {
            return VMArchive::unpack(source, libraryRoot, [report](const ArchiveProgress& progress) {
                return report(progress.completedBytes, progress.totalBytes);
            });
        });
        try {
            auto unpacked = co_await unpacking;
            made = unpacked.bundle.url();
            model->placedCopy(made);
            std::string vmName = made.filename().replace_extension().string();
            // The copy is already in place here, so an unreadable config doesn't fail the import;
            // the notice then uses the bundle's file name without its extension.
            try {
                vmName = unpacked.bundle.readConfig().spec.name;
            } catch (...) {
            }
            if (auto notice = unpacked.review.message(vmName))
                notices.push_back(*notice);
        } catch (...) {
            failure = std::current_exception();
        }
    } else {
        std::optional<VMImportPlan> plan;
        try {
            plan = VMImporter::makePlan(source, model->host().arch, model->now());
        } catch (...) {
            // This path leaves before the shared `endImport` below, so it has to end the import
            // itself; otherwise later imports would be turned away as if one were still running.
            model->activity().endImport();
            throw ControlFailure(describe(std::current_exception()));
        }
        // The job gets its own copy of the plan, and the local one stays available for its
        // warnings afterwards.
        auto importing = background(model->userInitiated(), [plan = *plan, libraryRoot, report] {
            // The importer reports a fraction while the reporter takes completed and total counts,
            // so it is scaled to ten thousandths: 0.25 becomes 2500 of 10000.
            return VMImporter::perform(
                plan, libraryRoot, [report](double fraction) { return report(int64_t(fraction * 10000), 10000); });
        });
        try {
            made = co_await importing;
            notices = plan->warnings;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    model->activity().endImport();
    if (failure) {
        if (isCancellation(failure))
            throw ControlFailure("The import was canceled.");
        std::rethrow_exception(failure);
    }
    // The new VM is looked up in the item list, so the library has to be reloaded before the
    // search.
    auto reloading = model->reloadLibrary();
    co_await reloading;
    // The match is on the exact path string.
    for (auto& candidate : model->itemList())
        if (candidate->bundle().url().string() == made.string()) {
            model->setSelection(candidate->id());
            candidate->refreshAllocatedBytes();
            auto message = "Imported “" + candidate->name() + "”.";
            for (auto& notice : notices)
                message += " " + notice;
            co_return ControlResponse::success(message, summary(*candidate));
        }
    // If no item matches, the import still counts as a success, but the reply has no summary,
    // leaves out the notices and doesn't change the selection.
    co_return ControlResponse::success("Imported " + made.filename().string() + ".");
}

}
