/*
 * Exports, imports, opens and moves VM packages, and settles at launch what an earlier session
 * left unfinished. An operation first checks whether it may run, then claims an entry in the
 * model's activity, does the file work in the background and ends the entry when it is done.
 * Exports and moves are also noted in a journal in the preferences before their files are touched;
 * the journal is changed from several threads under one lock. After a kill, `settleUnfinishedWork`
 * takes the entries read from it, decides for each move which package counts, and then forgets
 * them.
 */
#include "QuillmoorKit/AppModel/VMFileOperations.h"

#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/AppModel/VMCopies.h"
#include "QuillmoorKit/AppModel/VMDeletion.h"
#include "QuillmoorKit/Bundles/FileClonerError.h"
#include "QuillmoorKit/Bundles/VMMoveError.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/Importers/ImportedVMPolicy.h"
#include "QuillmoorKit/Rules/VMErrorExplainer.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <sys/stat.h>

namespace qm {

namespace fs = std::filesystem;

namespace VMFileOperations {

    namespace {
        // Rethrowing is the only standard way to look inside an exception pointer. The pointer
        // must hold an exception; a null one is undefined behaviour here.
        std::string errorText(const std::exception_ptr& error)
        {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& caught) {
                return caught.what();
            } catch (...) {
                return "An unknown error occurred.";
            }
        }

        // A snapshot's folder, even one too damaged to list, is still the person's to get back.
        bool hasSnapshots(const VMBundle& bundle)
        {
            // With the `error_code` forms a missing snapshots folder ends the loop at once and
            // counts as no snapshots. Only a visible directory named by a UUID counts, so stray
            // files don't.
            std::error_code error;
            for (fs::directory_iterator it(bundle.snapshots(), error), end; !error && it != end; it.increment(error)) {
                auto name = it->path().filename().string();
                if (!name.starts_with(".") && UUID::parse(name) && it->is_directory(error))
                    return true;
            }
            return false;
        }

        // The name of a package for titles: its VM's, else its file name.
        std::string bundleName(const VMBundle& bundle)
        {
            try {
                return bundle.readConfig().name();
            } catch (const std::exception&) {
                return bundle.url().stem().string();
            }
        }

        // Passes the reporter's own result back to the archive code unchanged, so whatever it
        // answers to a progress step reaches the code that is copying.
        ArchiveProgressCallback archiveProgress(VMActivity::ProgressReporter report)
        {
            return [report = std::move(report)](const ArchiveProgress& progress) {
                return report(progress.completedBytes, progress.totalBytes);
            };
        }

        // Both sides are standardised first, so two spellings of the same folder compare equal.
        bool isLibraryFolder(const AppModel& model, const fs::path& folder)
        {
            return VMBundle::standardized(folder) == VMBundle::standardized(model.library().root);
        }
    }

    // Turns a failed write for lack of space into a problem that explains it. Other failures give
    // nothing, and the caller then goes on to its general alert. `error` must not be null.
    std::optional<VMProblem> fullDisk(const std::exception_ptr& error, const fs::path& written, const fs::path& library)
    {
        try {
            std::rethrow_exception(error);
        } catch (const FileError& caught) {
            // ENOSPC means the volume is full. EDQUOT means the user's quota is used up, which can
            // happen while the volume still has room.
            if (caught.code() == ENOSPC || caught.code() == EDQUOT)
                return VMErrorExplainer::diskFullWriting(written, library, caught.what());
        } catch (...) {
        }
        return std::nullopt;
    }

    namespace {
        // Holds a JSON array with one object for each piece of work. An entry has a token and a
        // folder; its other fields are there only when the work has them.
        const char* const unfinishedWorkKey = "library.unfinishedWork";

        // The entries are changed from the main queue and from the work they guard.
        std::mutex& journalLock()
        {
            static std::mutex lock;
            return lock;
        }

        // A missing value and one that isn't an array both read as an empty list, so the next
        // write replaces them. Callers that change the list hold `journalLock` from this read to
        // their write.
        Json storedWork(const Preferences& preferences)
        {
            auto stored = preferences.value(unfinishedWorkKey).value_or(Json::array());
            return stored.is_array() ? stored : Json::array();
        }

        // Adds the entry and returns once it is on disk.
        void beginWork(Preferences& preferences, const UnfinishedWork& work)
        {
            {
                // The lock spans the read, the change and the write. Otherwise two operations
                // starting together could read the same list, and the later write would drop the
                // other's entry. The flush comes after the lock is released, so others needn't
                // wait for the disk.
                std::lock_guard lock(journalLock());
                auto stored = storedWork(preferences);
                Json entry { { "token", work.token }, { "folder", work.folder.string() } };
                if (work.vm)
                    entry["vm"] = work.vm->text();
                if (work.source)
                    entry["source"] = work.source->string();
                if (work.target)
                    entry["target"] = work.target->string();
                if (work.staging)
                    entry["staging"] = work.staging->string();
                if (work.name)
                    entry["name"] = *work.name;
                if (work.title)
                    entry["title"] = *work.title;
                stored.push_back(entry);
                preferences.setValue(unfinishedWorkKey, stored);
            }
            preferences.flush();
        }

        // Keeps the inode of a move's whole copy with its entry, on disk before the copy is renamed.
        void recordCopy(Preferences& preferences, const std::string& token, const fs::path& copy)
        {
            // `lstat` describes the item at this path itself and not what a link points to.
            // `settleMove` later compares the same kind of number before it removes anything.
            struct stat info { };
            if (::lstat(copy.c_str(), &info) != 0)
                throw FileError("stat", copy, errno);
            {
                std::lock_guard lock(journalLock());
                auto stored = storedWork(preferences);
                // The default in `value` lets an entry without a token be passed over instead of
                // throwing.
                for (auto& entry : stored)
                    if (entry.is_object() && entry.value("token", Json()) == Json(token))
                        entry["copyInode"] = static_cast<uint64_t>(info.st_ino);
                preferences.setValue(unfinishedWorkKey, stored);
            }
            preferences.flush();
        }

        // Drops the entries with these tokens and keeps the rest, including ones it can't read. It
        // doesn't flush: a caller that needs the entry off the disk at once must do so itself.
        void forgetWork(Preferences& preferences, const std::set<std::string>& tokens)
        {
            std::lock_guard lock(journalLock());
            auto stored = preferences.value(unfinishedWorkKey);
            if (!stored || !stored->is_array())
                return;
            Json kept = Json::array();
            for (const auto& entry : *stored)
                if (!entry.is_object() || !entry.contains("token") || !entry["token"].is_string()
                    || !tokens.count(entry["token"].get<std::string>()))
                    kept.push_back(entry);
            // The key goes away with the last entry, so an empty list is never stored.
            if (kept.empty())
                preferences.remove(unfinishedWorkKey);
            else
                preferences.setValue(unfinishedWorkKey, kept);
        }

        // The bundle's VM, when its settings read.
        std::optional<VMConfig> configAt(const fs::path& bundle)
        {
            // A missing bundle, a damaged file and an unreadable one all come out the same: no
            // configuration.
            try {
                return VMBundle(bundle).readConfig();
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }

        // Identity is decided by the id in the configuration, since a package's name and place can
        // change while it stays the same VM.
        bool holdsVM(const fs::path& bundle, const UUID& vm)
        {
            auto config = configAt(bundle);
            return config && config->id == vm;
        }

        // An entry names its folder's own items only, and a staging folder by a staging name.
        bool liesIn(const fs::path& item, const fs::path& folder)
        {
            // Only direct children count: `/vms/a` lies in `/vms`, but `/vms/a/b` has `/vms/a` as
            // its parent and doesn't.
            return VMBundle::standardized(item).parent_path() == VMBundle::standardized(folder);
        }
    }

    void beginToldWork(Preferences& preferences, const std::string& token, const fs::path& folder,
        const std::string& name, const std::string& title)
    {
        // The five empty fields are the VM, source, target, staging and copy inode. Without a VM
        // and a source `settleMove` has nothing to settle, so such an entry only leads to the
        // message that the work didn't finish.
        beginWork(preferences, { token, folder, {}, {}, {}, {}, {}, name, title });
    }

    void endWork(Preferences& preferences, const std::string& token)
    {
        forgetWork(preferences, { token });
        // Off the disk too: a kill after the work never makes the next launch say it didn't finish.
        preferences.flush();
    }

    // Marks by name and title, without a token, so two entries that share both are marked
    // together. `settleUnfinishedWork` then leaves them out of what it tells, because the person
    // has heard it already.
    void markToldByQuit(Preferences& preferences, const std::string& name, const std::string& title)
    {
        std::lock_guard lock(journalLock());
        auto stored = storedWork(preferences);
        bool marked = false;
        for (auto& entry : stored)
            if (entry.is_object() && entry.value("name", Json()) == Json(name)
                && entry.value("title", Json()) == Json(title)) {
                entry["toldByQuit"] = true;
                marked = true;
            }
        // Preferences are written only when an entry matched.
        if (marked)
            preferences.setValue(unfinishedWorkKey, stored);
    }

    // Reads the journal leniently: a damaged field costs that field, and an entry is dropped only
    // when it isn't an object or lacks its token or folder.
    std::vector<UnfinishedWork> unfinishedWork(const Preferences& preferences)
    {
        std::vector<UnfinishedWork> work;
        auto stored = preferences.value(unfinishedWorkKey);
        if (!stored || !stored->is_array())
            return work;
        // Missing, of another type or empty all count as absent, so no caller gets an empty path.
        auto text = [](const Json& entry, const char* key) -> std::optional<std::string> {
            if (!entry.contains(key) || !entry[key].is_string() || entry[key].get<std::string>().empty())
                return std::nullopt;
            return entry[key].get<std::string>();
        };
        for (const auto& entry : *stored) {
            if (!entry.is_object())
                continue;
            auto token = text(entry, "token");
            auto folder = text(entry, "folder");
            // A skipped entry never reaches the set of tokens to forget, so it stays in the
            // preferences.
            if (!token || !folder)
                continue;
            UnfinishedWork item { *token, *folder, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                text(entry, "name"), text(entry, "title") };
            // Text that doesn't parse as an identity leaves `vm` empty, and `settleMove` then
            // leaves the entry alone.
            if (auto vm = text(entry, "vm"))
                item.vm = UUID::parse(*vm);
            if (auto source = text(entry, "source"))
                item.source = fs::path(*source);
            if (auto target = text(entry, "target"))
                item.target = fs::path(*target);
            if (auto staging = text(entry, "staging"))
                item.staging = fs::path(*staging);
            // Any other type is ignored. Without the inode, `settleMove` never removes the target
            // while the original is whole.
            if (auto inode = entry.find("copyInode"); inode != entry.end() && inode->is_number_unsigned())
                item.copyInode = inode->get<uint64_t>();
            item.toldByQuit = entry.value("toldByQuit", Json(false)) == Json(true);
            work.push_back(std::move(item));
        }
        return work;
    }

    // Decides how an interrupted move ended. If the original still reads and has the VM's
    // identity, it wins; otherwise the move counts as finished, provided the target holds that VM.
    // Gives nothing when the entry isn't a move or neither place can be vouched for. It reads and
    // deletes files, so it runs in the background.
    std::optional<SettledMove> settleMove(const UnfinishedWork& move)
    {
        if (!move.vm || !move.source)
            return std::nullopt;
        auto source = VMBundle::standardized(*move.source);
        auto original = configAt(source);
        // A readable package isn't enough: another VM may have taken the old path since, and its
        // id would differ.
        bool originalWhole = original && original->id == *move.vm;
        std::error_code error;
        if (!move.target) {
            // An older version's entry names nothing the move made: nothing is removed, and a
            // bundle of the VM's identity stands for the move only where the original is gone.
            std::optional<fs::path> copy;
            // An unreadable folder gives an empty iteration here, and so no outcome.
            for (auto& entry : fs::directory_iterator(move.folder, error)) {
                auto path = VMBundle::standardized(entry.path());
                if (path.filename().string().starts_with(".")
                    || path.extension() != "." + std::string(VMBundle::fileExtension) || path == source)
                    continue;
                // The first package with the identity is taken. Hidden items, other extensions and
                // the source itself were passed over above.
                if (holdsVM(path, *move.vm)) {
                    copy = path;
                    break;
                }
            }
            if (!copy)
                return std::nullopt;
            // Both packages exist, and with no record of who made the second one it stays. The
            // last field is false because nothing was removed.
            if (originalWhole)
                return SettledMove { SettledMove::Kind::keptOriginal, original->name(), source, source, false };
            auto moved = configAt(*copy);
            return SettledMove { SettledMove::Kind::finished, moved ? moved->name() : copy->stem().string(), *copy,
                source, false };
        }
        auto target = VMBundle::standardized(*move.target);
        // Checked before anything is deleted, because the paths come from stored text. A target
        // that isn't a direct child of the folder, or isn't named like a bundle, stops the
        // settling with no file touched.
        if (!liesIn(target, move.folder) || !VMBundle::hasBundleExtension(target))
            return std::nullopt;
        bool removed = false;
        // Staging is removed only if it lies directly in the move's folder, has a staging name and
        // exists. `symlink_status` looks at the item itself, so a link whose target is gone still
        // counts as existing.
        if (move.staging && liesIn(*move.staging, move.folder)
            && BundleStaging::isStagingName(move.staging->filename().string())
            && fs::exists(fs::symlink_status(*move.staging, error))) {
            fs::remove_all(*move.staging, error);
            // After a failed removal this stays false, so the notice doesn't claim that the copy
            // was removed.
            removed = !error;
        }
        if (originalWhole) {
            // The move never got as far as taking the original away: that one stays whole. The
            // target goes only when it is the very copy the move made.
            struct stat info { };
            // Several things must agree before the target goes: the recorded inode, a real
            // directory and the VM's identity. The number alone wouldn't do, since file systems
            // reuse inodes, and the identity alone wouldn't either, since another copy can carry
            // it.
            if (move.copyInode && ::lstat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)
                && static_cast<uint64_t>(info.st_ino) == *move.copyInode && holdsVM(target, *move.vm)) {
                fs::remove_all(target, error);
                removed = removed || !error;
            }
            return SettledMove { SettledMove::Kind::keptOriginal, original->name(), source, source, removed };
        }
        // The original is gone or unreadable, so the target is the only candidate. If it doesn't
        // hold the VM, no outcome is claimed.
        if (!holdsVM(target, *move.vm))
            return std::nullopt;
        return SettledMove { SettledMove::Kind::finished, configAt(target)->name(), target, source, removed };
    }

    // Settles the moves in the background, then updates the external list, forgets the entries,
    // tells the person and reloads the library, in that order. The shared pointer in the
    // coroutine's parameters keeps the model alive across the waits.
    Task<> settleUnfinishedWork(std::shared_ptr<AppModel> shared, std::vector<UnfinishedWork> read)
    {
        auto settling = background(shared->userInitiated(), [read] {
            std::vector<SettledMove> moves;
            for (auto& item : read)
                if (auto settled = settleMove(item))
                    moves.push_back(*settled);
            return moves;
        });
        auto moves = co_await settling;
        auto& model = *shared;
        // Takes every entry that was read, settled or not, so none is brought up again at the next
        // launch. Entries added since then have other tokens and stay.
        std::set<std::string> tokens;
        for (auto& work : read)
            tokens.insert(work.token);
        auto externals = AppPreferences::externalBundles(model.preferences());
        bool changed = false;
        std::vector<VMProblem> notices;
        for (auto& move : moves) {
            auto folder = move.bundle.parent_path();
            if (move.kind == SettledMove::Kind::finished) {
                // The old path leaves the external list, and the new one joins it only outside the
                // library folder. A VM moved from an external disk into the library is therefore
                // just taken off the list.
                std::erase_if(externals, [&](auto& path) { return VMBundle::standardized(path) == move.source; });
                if (!isLibraryFolder(model, folder))
                    externals.push_back(move.bundle);
                changed = true;
            }
            auto name = "\u201C" + VMFormat::isolated(move.name) + "\u201D";
            auto stays = "Quillmoor stopped while moving it. It stays in \u201C" + folder.string() + "\u201D";
            notices.push_back(move.kind == SettledMove::Kind::keptOriginal
                    ? VMProblem(name + " Wasn't Moved",
                        move.removedCopy ? stays + "; the unfinished copy was removed." : stays + ".")
                    : VMProblem(name + " Was Moved",
                        "Quillmoor stopped as it finished moving it. It is now in \u201C" + folder.string()
                            + "\u201D."));
        }
        // Stored before the entries are forgotten. If the session ends in between, the journal
        // still has the move and it can be settled again.
        if (changed)
            AppPreferences::setExternalBundles(model.preferences(), externals);
        // The sweep below removes what they left; the person hears once that they didn't finish,
        // where the session's end that gave them up doesn't say so itself.
        std::vector<std::pair<std::string, std::string>> cutShort;
        // Only entries with a title are told here. The ones `moveTask` writes have none, because a
        // move is reported by its own notice above.
        for (auto& work : read)
            if (work.title && !work.toldByQuit)
                cutShort.emplace_back(work.name.value_or(""), *work.title);
        forgetWork(model.preferences(), tokens);
        // Said once: a kill of this launch doesn't say it again.
        model.preferences().flush();
        // Said on a pass of their own: a notice may wait for its answer, and the sweep doesn't.
        model.queue().async([weak = std::weak_ptr(shared), notices, cutShort] {
            auto model = weak.lock();
            if (!model)
                return;
            for (auto& notice : notices)
                model->prompter().presentProblem(notice, std::nullopt);
            if (!cutShort.empty() && model->services.tellUnfinishedWork)
                model->services.tellUnfinishedWork(cutShort);
        });
        // Without a settled move no package has changed its place, so the listing needn't be read
        // again.
        if (!moves.empty()) {
            auto reloading = model.reloadLibrary();
            co_await reloading;
        }
    }

    // Archives and file copies report cancelling with different error types, and both count.
    // Callers use this to stay silent about something the person chose. `error` must not be null.
    bool isCancelled(const std::exception_ptr& error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const VMArchiveError& caught) {
            return caught.kind() == VMArchiveErrorKind::cancelled;
        } catch (const FileClonerError& caught) {
            return caught.kind() == FileClonerError::Kind::cancelled;
        } catch (...) {
            return false;
        }
    }

    // Gives the first reason that applies, so the order decides what the person reads; no value
    // means the operation may go ahead. The two texts are the caller's wording for a running VM
    // that can be suspended and one that can't.
    std::optional<std::string> unavailableReason(
        const AppModel& model, const VMItem& item, const char* whileSuspendable, const char* whileActive)
    {
        if (model.installFailure(item))
            return AppModel::failedInstallReason;
        // A VM whose configuration can't be read has none here and is refused with the same words.
        if (!item.config() || !item.config()->isInstalled())
            return "Available once it's installed";
        if (model.isDisposable(item.id()))
            return "Changes in this run aren't kept";
        if (model.activity().isBusy(item.id()))
            return "Busy";
        if (auto& runner = item.runner(); isActive(runner->state()))
            // Neither engine here saves a running guest's state: suspending is offered only where
            // the VM's engine can.
            return runner->driver() && !runner->suspendUnavailableReason() ? whileSuspendable : whileActive;
        return std::nullopt;
    }

    std::optional<std::string> fileOperationUnavailableReason(const AppModel& model, const VMItem& item)
    {
        return unavailableReason(model, item, "Shut down or suspend first", "Shut down first");
    }

    std::optional<SavePanelRequest> exportPanel(const AppModel& model, const VMItem& item)
    {
        // The configuration is dereferenced on the next line, so it has to be there at this point.
        if (fileOperationUnavailableReason(model, item) || !item.config())
            return std::nullopt;
        const auto& config = *item.config();
        SavePanelRequest request;
        request.name = VMLibrary::sanitizedName(config.name());
        request.requiredExtension = std::string(VMArchive::fileExtension);
        request.typeName = "Quillmoor VM archive";
        request.title = "Export \u201C" + VMFormat::isolated(config.name()) + "\u201D";
        request.prompt = "Export";
        // Collects what the archive will lack or where it can run. The general advice is shown
        // only when there is nothing of this kind to say.
        std::vector<std::string> notes;
        if (config.guest() == GuestOS::macOS)
            notes.push_back("macOS VMs run only on Macs that support their hardware model.");
        if (item.hasSavedState())
            notes.push_back("The suspended state isn't included; it starts fresh.");
        if (hasSnapshots(item.bundle()))
            notes.push_back("The snapshots aren't included; deleting the VM after exporting moves it to the Trash.");
        std::string message;
        // Puts a space between notes but none before the first, so two notes read as two
        // sentences.
        for (auto& note : notes)
            message += (message.empty() ? "" : " ") + note;
        request.message
            = notes.empty() ? "Copy the archive to another computer and open it with Quillmoor to import." : message;
        request.checkbox
            = Alert::Checkbox { "Delete “" + VMFormat::isolated(config.name()) + "” after exporting", false };
        return request;
    }

    Task<> showExportPanel(AppModel& model, const std::shared_ptr<VMItem>& item)
    {
        auto request = exportPanel(model, *item);
        if (!request)
            return {};
        auto answer = model.prompter().runSavePanel(*request);
        // No answer means the panel was cancelled. The empty task returned then has nothing to
        // wait for.
        if (!answer)
            return {};
        return exportArchive(model, item, answer->url, answer->checkboxChecked);
    }

    namespace {
        // Why the VM stays after an export with "Delete … after exporting" ticked.
        VMProblem deleteAfterExportingProblem(const VMItem& item, const VMProblem& refusal, bool exported)
        {
            auto name = "\u201C" + VMFormat::isolated(item.name()) + "\u201D";
            return exported
                ? VMProblem(name + " Was Exported but Not Deleted", refusal.message())
                : VMProblem("Can't Export and Delete " + name, refusal.message() + " Nothing was exported.");
        }

        Alert exportedAlert(const std::string& name, const fs::path& archive)
        {
            Alert alert;
            alert.messageText = "Exported \u201C" + VMFormat::isolated(name) + "\u201D";
            alert.informativeText = "The archive is at \u201C" + archive.string() + "\u201D.";
            alert.buttons = { { "OK", false } };
            return alert;
        }

        // Writes the archive, reports where it went and, if asked, hands the VM on for deletion.
        // The caller has already begun the activity entry, so each path out of here has to end it.
        Task<> exportTask(std::shared_ptr<AppModel> model, std::shared_ptr<VMItem> item, fs::path destination,
            bool deleteAfter, ArchiveWriter writer, ArchiveProgressCallback progress)
        {
            // Snapshot pruning works on the same package, so it has to be over before the archive
            // is read from it.
            auto prunes = model->waitForSnapshotPrunes(item->id());
            co_await prunes;
            auto bundle = item->bundle();
            auto& preferences = model->preferences();
            auto writing = background(model->userInitiated(), [=, &preferences, name = item->name()] {
                // Where the file system can't make unnamed files, a kill leaves the hidden partial.
                auto folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
                journaled(preferences, folder, name, "Exporting…", [&] { writer(bundle, destination, progress); });
                // Only an archive that reads back whole may stand in for the VM it replaces.
                if (deleteAfter)
                    VMArchive::verify(destination);
            });
            std::exception_ptr failure;
            try {
                co_await writing;
            } catch (...) {
                failure = std::current_exception();
            }
            // A full disk gets its own explanation, a cancelled export ends without a word, and
            // the rest becomes an alert with the error. All of them leave the VM in place.
            if (failure) {
                if (auto full = fullDisk(failure, destination, model->library().root))
                    model->prompter().presentProblem(*full, item->id());
                else if (!isCancelled(failure))
                    model->presentErrorAlert(
                        "Couldn't Export “" + VMFormat::isolated(item->name()) + "”", failure, item.get());
                model->activity().end(item->id());
                co_return;
            }
            // Ended before the deletion is considered: `deleteProblem` refuses a busy VM, and the
            // export's own entry would make it one.
            model->activity().end(item->id());
            // Where it went, in words, also for a desktop without a file manager to show it.
            DeletionToast::Message notice;
            notice.text
                = "Exported \u201C" + VMFormat::isolated(item->name()) + "\u201D to " + destination.string() + ".";
            notice.shownFile = destination;
            model->deletion().toast.show(notice);
            // Its notice is the library window's: with that window closed, an alert says it.
            if (!model->deletion().toast.isSeen())
                model->prompter().runSheet(exportedAlert(item->name(), destination), std::nullopt, {});
            if (model->services.revealInFileManager)
                model->services.revealInFileManager({ destination });
            if (!deleteAfter)
                co_return;
            // Something may have started while the archive was written (a run of a copy of it):
            // the VM then stays, and the person hears why.
            if (auto refused = model->deletion().deleteProblem(*item)) {
                model->prompter().presentProblem(deleteAfterExportingProblem(*item, *refused, true), item->id());
                co_return;
            }
            // What the archive leaves out of value stays recoverable: the VM goes to the Trash.
            auto mode
                = hasSnapshots(bundle) || bundle.hasSavedState() ? VMRemovalMode::trash : VMRemovalMode::permanent;
            if (model->services.requestDelete)
                model->services.requestDelete(item, mode);
        }
    }

    // Checks, claims the VM and starts the export; a refused one returns an empty task. An empty
    // `writer` stands for the real archive writer, so a caller can put in another.
    Task<> exportArchive(AppModel& model, const std::shared_ptr<VMItem>& item, fs::path destination, bool deleteAfter,
        ArchiveWriter writer)
    {
        // An export the VM can't be deleted after doesn't start: the ticked box asked for both. A VM
        // that is busy is refused below, silently, as any export of it is.
        if (deleteAfter && !model.activity().isBusy(item->id()))
            // Nothing is exported yet: both are what is left to do.
            if (auto refused = model.deletion().deleteProblem(*item, "export and delete it")) {
                model.prompter().presentProblem(deleteAfterExportingProblem(*item, *refused, false), item->id());
                return {};
            }
        // Begun before the task is spawned, so a second request made right away already finds the
        // VM busy. No flag means the entry wasn't given and nothing may start.
        auto flag = model.activity().begin(item->id(), "Exporting…", true);
        if (!flag)
            return {};
        if (!writer)
            writer = [](const VMBundle& bundle, const fs::path& destination, const ArchiveProgressCallback& progress) {
                return VMArchive::write(bundle, destination, ArchiveCodec::lzfse, progress);
            };
        auto progress = archiveProgress(model.activity().progressReporter(item->id(), flag));
        return model.spawn(exportTask(
            model.shared_from_this(), item, std::move(destination), deleteAfter, std::move(writer), progress));
    }

    OpenPanelRequest archiveImportPanel()
    {
        OpenPanelRequest request;
        request.title = "Import Archives";
        request.prompt = "Import";
        request.typeName = "Quillmoor Archives";
        request.fileExtensions = { std::string(VMArchive::fileExtension) };
        request.canChooseFiles = true;
        request.canChooseFolders = false;
        request.allowsMultipleSelection = true;
        request.accepts = [](const fs::path& path) { return VMArchive::isArchive(path); };
        return request;
    }

    Task<> showArchiveImportPanel(AppModel& model)
    {
        auto chosen = model.prompter().runOpenPanel(archiveImportPanel());
        if (chosen.empty())
            return {};
        return importArchives(model, chosen);
    }

    VMArchive::Unpacked unpackArchive(
        const fs::path& archive, const fs::path& folder, const VMActivity::ProgressReporter& progress)
    {
        return VMArchive::unpack(archive, folder, archiveProgress(progress));
    }

    namespace {
        // Unpacks the archives one after another into the folder. One that fails is reported and
        // the next is tried, while cancelling gives up the rest and keeps what was already
        // imported.
        Task<> importRun(std::shared_ptr<AppModel> model, std::vector<fs::path> archives, fs::path folder,
            std::shared_ptr<CancelFlag> flag)
        {
            auto& activity = model->activity();
            std::optional<VMBundle> last;
            for (auto& archive : archives) {
                // Clears the fraction left by the archive before, so the next one doesn't start
                // out showing its progress. The entry may be gone by now, hence the check.
                if (activity.importing())
                    activity.setImportFraction(std::nullopt);
                auto report = activity.progressReporter(std::nullopt, flag);
                auto unpacking
                    = background(model->userInitiated(), [=] { return unpackArchive(archive, folder, report); });
                std::exception_ptr failure;
                std::optional<VMArchive::Unpacked> unpacked;
                try {
                    unpacked = co_await unpacking;
                } catch (...) {
                    failure = std::current_exception();
                }
                if (unpacked) {
                    // Each copy is announced to the model as soon as it is in place, so a later
                    // failure or cancel doesn't affect it.
                    model->placedCopy(unpacked->bundle.url());
                    reportRemovedSettings(*model, unpacked->review.removed, unpacked->bundle);
                    last = unpacked->bundle;
                    continue;
                }
                // Leaves the loop but not the task: the last imported VM still gets selected, and
                // the import entry is still ended.
                if (isCancelled(failure))
                    break;
                model->prompter().presentProblem(
                    VMProblem(
                        "Couldn't Import “" + VMFormat::isolated(archive.stem().string()) + "”", errorText(failure)),
                    std::nullopt);
            }
            // Empty when no archive came through; the selection then stays as it was.
            if (last) {
                auto selecting = VMCopies::selectCopy(*model, last->url());
                co_await selecting;
            }
            activity.endImport();
        }
    }

    // Files that aren't archives are dropped silently, which lets `openFiles` pass on its whole
    // list. The title names only the first archive, however many follow.
    Task<> importArchives(AppModel& model, const std::vector<fs::path>& urls)
    {
        std::vector<fs::path> archives;
        for (auto& url : urls)
            if (VMArchive::isArchive(url))
                archives.push_back(url);
        if (archives.empty())
            return {};
        if (model.openLibraryWindow)
            model.openLibraryWindow();
        // One flag covers the whole run, so cancelling applies to all the archives and not just
        // the current one.
        auto flag = model.activity().beginImport("Importing “" + archives.front().stem().string() + "”…");
        if (!flag)
            return {};
        return model.spawn(importRun(model.shared_from_this(), std::move(archives), model.library().root, flag));
    }

    // Tells which settings were taken out of a package as it came in. When the review has no
    // message for the list, nothing is shown.
    void reportRemovedSettings(AppModel& model, const std::vector<std::string>& removed, const VMBundle& bundle)
    {
        auto name = bundleName(bundle);
        auto message = ImportedVMReview { removed }.message(name);
        if (!message)
            return;
        model.prompter().presentProblem(
            VMProblem("“" + VMFormat::isolated(name) + "” Was Added Without Some Settings", *message), std::nullopt);
    }

    namespace {
        std::string outsideLinksMessage(const std::vector<std::string>& links)
        {
            // Names at most three links to keep the alert short: of five, the first three are
            // listed, separated by commas.
            std::string listed;
            for (size_t i = 0; i < links.size() && i < 3; ++i)
                listed += (i ? ", " : "") + links[i];
            return "It contains links to files outside the VM (" + listed
                + "), which could expose this computer's files. Ask whoever sent it for a Quillmoor archive instead.";
        }
    }

    // Decides whether a package from outside may join the library. On false the person has already
    // been told why, so callers just skip it.
    bool admitOutsideBundle(AppModel& model, const fs::path& url)
    {
        // Both checks look at the same standardised package, so that the one reviewed is the one
        // whose links were counted.
        VMBundle bundle(VMBundle::standardized(url));
        auto name = bundleName(bundle);
        auto links = ImportedVMPolicy::filesOutsideBundle(bundle.url());
        // Links that lead out of the package refuse it as a whole, before its settings are looked
        // at.
        if (!links.empty()) {
            model.prompter().presentProblem(
                VMProblem("Can't Open “" + VMFormat::isolated(name) + "”", outsideLinksMessage(links)), std::nullopt);
            return false;
        }
        // A review that throws means the settings couldn't be checked, and an unchecked package is
        // refused, not let in.
        try {
            auto review = ImportedVMPolicy::review(bundle.url());
            reportRemovedSettings(model, review.removed, bundle);
            return true;
        } catch (const std::exception& error) {
            model.prompter().presentProblem(VMProblem("Can't Open “" + VMFormat::isolated(name) + "”",
                                                "Quillmoor couldn't check its settings (" + std::string(error.what())
                                                    + "). Copy it to a folder on this computer and open it again."),
                std::nullopt);
            return false;
        }
    }

    // Repeats the link check for a listed VM but shows nothing itself. VMs directly in the library
    // folder are exempt; for others the files are looked at on each call.
    std::optional<VMProblem> outsideLinksProblem(const AppModel& model, const VMItem& item)
    {
        if (isLibraryFolder(model, item.bundle().url().parent_path()))
            return std::nullopt;
        auto links = ImportedVMPolicy::filesOutsideBundle(item.bundle().url());
        if (links.empty())
            return std::nullopt;
        return VMProblem("Can't Open “" + item.name() + "”", outsideLinksMessage(links));
    }

    namespace {
        // Selects the last accepted package and brings the library forward. `accepted` must not be
        // empty, because `back` is undefined on an empty vector.
        Task<> openFilesTask(std::shared_ptr<AppModel> model, std::vector<fs::path> accepted)
        {
            auto selecting = VMCopies::selectCopy(*model, accepted.back());
            co_await selecting;
            if (model->openLibraryWindow)
                model->openLibraryWindow();
            if (model->services.activateApplication)
                model->services.activateApplication();
        }
    }

    // Takes a mixed list: archives go to `importArchives`, bundles are handled here and other
    // files are ignored. The returned task covers the bundles only, so it can be empty while an
    // import is still running.
    Task<> openFiles(AppModel& model, const std::vector<fs::path>& urls)
    {
        importArchives(model, urls);
        // The packages already in the library. They skip the review, so opening a known VM just
        // selects it.
        std::set<fs::path> listed;
        for (auto& item : model.itemList())
            listed.insert(item->bundle().url());
        std::vector<fs::path> accepted;
        for (auto& url : urls) {
            if (!VMBundle::hasBundleExtension(url))
                continue;
            auto candidate = VMBundle::standardized(url);
            // Almost nothing on this system carries a mark of where a file came from, so every
            // package not listed yet is treated as one from outside.
            if (listed.count(candidate) || admitOutsideBundle(model, candidate))
                accepted.push_back(candidate);
        }
        if (accepted.empty())
            return {};
        auto externals = AppPreferences::externalBundles(model.preferences());
        bool added = false;
        // Only packages outside the library folder need an entry in the external list, and the
        // list is written only when something was added.
        for (auto& bundle : accepted)
            if (!isLibraryFolder(model, bundle.parent_path())) {
                externals.push_back(bundle);
                added = true;
            }
        if (added)
            AppPreferences::setExternalBundles(model.preferences(), externals);
        return model.spawn(openFilesTask(model.shared_from_this(), std::move(accepted)));
    }

    OpenPanelRequest movePanel(const VMItem& item)
    {
        OpenPanelRequest request;
        request.prompt = "Move Here";
        request.canChooseFiles = false;
        request.canChooseFolders = true;
        request.allowsMultipleSelection = false;
        request.message
            = "Choose a folder for “" + VMFormat::isolated(item.name()) + "”, for example on an external disk.";
        request.directory = item.bundle().url().parent_path();
        return request;
    }

    Task<> showMovePanel(AppModel& model, const std::shared_ptr<VMItem>& item)
    {
        if (fileOperationUnavailableReason(model, *item))
            return {};
        auto chosen = model.prompter().runOpenPanel(movePanel(*item));
        if (chosen.empty())
            return {};
        return moveVM(model, item, chosen.front());
    }

    namespace {
        // Adds the path without looking at where it lies; the caller has to make sure it isn't in
        // the library folder.
        void addExternal(AppModel& model, const fs::path& bundle)
        {
            auto externals = AppPreferences::externalBundles(model.preferences());
            externals.push_back(bundle);
            AppPreferences::setExternalBundles(model.preferences(), externals);
        }

        // Moves the package in the background, then brings the external list, the item and the
        // windows in line with its new place. The journal entry spans the risky part, and the VM
        // stays busy until everything agrees.
        Task<> moveTask(std::shared_ptr<AppModel> model, std::shared_ptr<VMItem> item, fs::path destination,
            VMActivity::ProgressReporter report)
        {
            auto prunes = model->waitForSnapshotPrunes(item->id());
            co_await prunes;
            // Taken after the pruning and kept for the rest of the task, because the old path is
            // still needed once the item points to the new one.
            auto before = item->bundle();
            auto work = UUID::random().text();
            auto& preferences = model->preferences();
            auto moving = background(model->userInitiated(), [=, &preferences, id = item->id()] {
                auto plan = VMBundle::planMove(before, destination);
                // No plan means there is nothing to move, so the bundle is returned as it was and
                // no entry is written. The code below then treats it as a success: an external
                // path is taken off the list and put straight back.
                if (!plan)
                    return before;
                // On disk before the package is touched, naming what the move will make.
                beginWork(
                    preferences, { work, destination, id, before.url(), plan->target, plan->staging, {}, {}, {} });
                // The total is passed as 0 because `moveVM` gave the reporter its total already.
                // The last callback notes the finished copy's inode, by which a later launch can
                // recognise that copy.
                return VMBundle::move(
                    before, *plan, [&](int64_t copied) { return report(copied, 0); }, BundleStaging::move,
                    [&](const fs::path& copy) { recordCopy(preferences, work, copy); });
            });
            // The error is carried out of the handler because the failure path may have to wait
            // for a reload, and C++ doesn't allow `co_await` inside a catch block.
            std::exception_ptr failure;
            std::optional<VMBundle> moved;
            try {
                moved = co_await moving;
            } catch (...) {
                failure = std::current_exception();
            }
            // The entry goes only after the new place is listed: whatever reaches the disk first,
            // the next launch finds the VM.
            if (moved) {
                auto externals = AppPreferences::externalBundles(model->preferences());
                std::erase_if(externals, [&](auto& path) { return VMBundle::standardized(path) == before.url(); });
                if (!isLibraryFolder(*model, moved->url().parent_path()))
                    externals.push_back(moved->url());
                AppPreferences::setExternalBundles(model->preferences(), externals);
                forgetWork(model->preferences(), { work });
                // The item learns its new place before the library is read again, so it already
                // matches the path that is now listed.
                item->reload(*moved);
                auto reloading = model->reloadLibrary();
                co_await reloading;
                model->windows().refresh(item->id());
                model->activity().end(item->id());
                co_return;
            }
            if (!isCancelled(failure)) {
                // Set in the handler below and acted on after it, since the reload it calls for is
                // awaited.
                bool keptBoth = false;
                try {
                    std::rethrow_exception(failure);
                } catch (const VMMoveError& error) {
                    if (error.kind() == VMMoveErrorKind::keptBoth) {
                        keptBoth = true;
                        // Whole, and told of in the move's own alert.
                        model->placedCopy(error.copy());
                        if (!isLibraryFolder(*model, error.copy().parent_path()))
                            addExternal(*model, error.copy());
                    }
                } catch (...) {
                }
                // Forgotten only after a kept copy has joined the external list, so there is no
                // moment when neither the list nor the journal knows of it.
                forgetWork(model->preferences(), { work });
                if (keptBoth) {
                    auto reloading = model->reloadLibrary();
                    co_await reloading;
                }
                model->presentErrorAlert(
                    "Couldn't Move “" + VMFormat::isolated(item->name()) + "”", failure, item.get());
            } else {
                // A cancelled move needs no alert, but its entry has to go or the next launch
                // would try to settle it.
                forgetWork(model->preferences(), { work });
            }
            model->activity().end(item->id());
        }
    }

    Task<> moveVM(AppModel& model, const std::shared_ptr<VMItem>& item, fs::path destination)
    {
        // Asked again even after `showMovePanel` did so, because the VM may have been started
        // while the panel was open, and other callers come here directly.
        if (fileOperationUnavailableReason(model, *item))
            return {};
        auto flag = model.activity().begin(item->id(), "Moving…", true);
        if (!flag)
            return {};
        // At least 1, so the reporter never gets a total of zero for a VM with no allocated bytes.
        auto total = std::max<int64_t>(1, item->allocatedBytes());
        auto report = model.activity().progressReporter(item->id(), flag, total);
        return model.spawn(moveTask(model.shared_from_this(), item, std::move(destination), report));
    }

}

// Takes a snapshot of the import for display. Title and fraction are filled in even when the sheet
// itself isn't presented, because `capsule` builds on the same values.
ArchiveImportSheet ArchiveImportSheet::of(const VMActivity& activity)
{
    ArchiveImportSheet sheet;
    const auto& entry = activity.importing();
    sheet.presented = entry.has_value() && activity.importDisplay() == VMActivity::ImportDisplay::sheet;
    sheet.title = entry ? entry->title : "Importing…";
    sheet.fraction = entry ? entry->fraction : std::nullopt;
    if (sheet.fraction) {
        char text[32];
        // Rounds down, so a fraction of 0.999 shows 99% and 100% appears only when the fraction
        // reaches 1.
        std::snprintf(text, sizeof text, "%lld%%", static_cast<long long>(std::floor(*sheet.fraction * 100)));
        sheet.percentText = text;
    } else {
        // An unknown fraction has no percentage to show; the text falls back to 0% while
        // `fraction` stays empty, so the two cases can be told apart.
        sheet.percentText = "0%";
    }
    return sheet;
}

ArchiveImportSheet ArchiveImportSheet::capsule(const VMActivity& activity)
{
    auto shown = of(activity);
    // Replaces only the presented state. The activity has one display mode at a time, so the sheet
    // and the capsule are never both presented.
    shown.presented
        = activity.importing().has_value() && activity.importDisplay() == VMActivity::ImportDisplay::capsule;
    return shown;
}

void ArchiveImportSheet::cancel(VMActivity& activity)
{
    activity.cancelImport();
}

// Dismissing the sheet cancels the import. Passing true does nothing, because whether it shows is
// decided by the activity.
void ArchiveImportSheet::setPresented(VMActivity& activity, bool presented)
{
    if (!presented)
        activity.cancelImport();
}

}
