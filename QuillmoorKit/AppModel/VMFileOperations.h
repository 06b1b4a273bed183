#pragma once

#include "Platform/Concurrency/Task.h"
#include "Platform/Core/Preferences.h"
#include "QuillmoorKit/AppModel/Prompter.h"
#include "QuillmoorKit/Archives/VMArchive.h"
#include "QuillmoorKit/Runtime/VMActivity.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm {

class AppModel;

// Whole-package file work of the library: exporting a VM to an archive, importing archives,
// admitting packages opened from outside the library, and moving a VM to another folder. Main
// queue only; the returned tasks end when the work and its follow-up are done.
namespace VMFileOperations {

    // Whether the copy or archive work failed because it was canceled.
    bool isCancelled(const std::exception_ptr& error);
    // Why the package can't be copied or moved now. Only because it runs: `whileSuspendable` where
    // its engine can save its state now, else `whileActive`.
    std::optional<std::string> unavailableReason(
        const AppModel& model, const VMItem& item, const char* whileSuspendable, const char* whileActive);
    // Why export, move and share can't go ahead now (for menus and the control command), or none.
    std::optional<std::string> fileOperationUnavailableReason(const AppModel& model, const VMItem& item);

    // The disk that filled, named, when that is why writing `written` failed: the words for the
    // VMs' disk only when it is the one `library` is on.
    std::optional<VMProblem> fullDisk(
        const std::exception_ptr& error, const std::filesystem::path& written, const std::filesystem::path& library);

    // The export's save panel; none when the VM can't be exported.
    std::optional<SavePanelRequest> exportPanel(const AppModel& model, const VMItem& item);
    Task<> showExportPanel(AppModel& model, const std::shared_ptr<VMItem>& item);
    // Writes the archive (the writer is replaceable for tests). With `deleteAfter` the archive is
    // read back first, and the VM is deleted only when every block of it checks out: to the Trash
    // when it has snapshots or a saved state, which the archive leaves out, else for good.
    using ArchiveWriter
        = std::function<ArchiveManifest(const VMBundle&, const std::filesystem::path&, const ArchiveProgressCallback&)>;
    Task<> exportArchive(AppModel& model, const std::shared_ptr<VMItem>& item, std::filesystem::path destination,
        bool deleteAfter, ArchiveWriter writer = {});

    // Writes the package's compressed archive, reporting byte counts.
    inline void writeArchiveNow(
        const VMBundle& bundle, const std::filesystem::path& destination, const VMActivity::ProgressReporter& report)
    {
        VMArchive::write(bundle, destination, ArchiveCodec::lzfse, [&report](const ArchiveProgress& progress) {
            return report(progress.completedBytes, progress.totalBytes);
        });
    }
    // The same on `executor`; await it on the main queue.
    inline auto writeArchive(
        Executor& executor, VMBundle bundle, std::filesystem::path destination, VMActivity::ProgressReporter report)
    {
        return background(
            executor, [bundle = std::move(bundle), destination = std::move(destination), report = std::move(report)] {
                writeArchiveNow(bundle, destination, report);
            });
    }

    // Imports the archives among the paths one after another under the library's import entry.
    // Nothing happens when none is an archive or an import runs already.
    OpenPanelRequest archiveImportPanel();
    Task<> showArchiveImportPanel(AppModel& model);
    Task<> importArchives(AppModel& model, const std::vector<std::filesystem::path>& urls);
    // One archive, away from the main queue.
    VMArchive::Unpacked unpackArchive(const std::filesystem::path& archive, const std::filesystem::path& folder,
        const VMActivity::ProgressReporter& progress);
    void reportRemovedSettings(AppModel& model, const std::vector<std::string>& removed, const VMBundle& bundle);

    // A package from outside the library: refused (with an alert) when it holds links, else its
    // settings that point outside it are taken out. True when it may be listed.
    bool admitOutsideBundle(AppModel& model, const std::filesystem::path& url);
    // A package from outside holding links can't start: they could lead anywhere on this machine.
    std::optional<VMProblem> outsideLinksProblem(const AppModel& model, const VMItem& item);
    // Files opened from the desktop: archives are imported, packages listed (those from outside
    // the library only once they pass `admitOutsideBundle`), the last one selected.
    Task<> openFiles(AppModel& model, const std::vector<std::filesystem::path>& urls);

    // Work on files that a killed process leaves half done: an export into a folder, a copy into
    // the library, a move of a VM. Each is kept in "library.unfinishedWork" while it runs, so that
    // the next launch sweeps the folders, settles a move and says once which work didn't finish
    // (`settleUnfinishedWork`). An entry is on disk before the work it guards begins.
    struct UnfinishedWork {
        std::string token;
        std::filesystem::path folder;
        // A move's VM and where it came from.
        std::optional<UUID> vm;
        std::optional<std::filesystem::path> source;
        // What the move makes, the only things its settling may remove: the staging folder of a
        // copy and the target; the copy's inode is kept once the copy is whole, before it takes
        // the target's name. Entries of older versions have none of them.
        std::optional<std::filesystem::path> target;
        std::optional<std::filesystem::path> staging;
        std::optional<uint64_t> copyInode;
        // An export's or a copy's VM, by name, and the work's progress title ("Exporting…"), for
        // the next launch to say; a move says what became of it instead.
        std::optional<std::string> name;
        std::optional<std::string> title;
        // The session's end gave it up and says so at the next launch itself.
        bool toldByQuit = false;
        bool operator==(const UnfinishedWork&) const = default;
    };
    std::vector<UnfinishedWork> unfinishedWork(const Preferences& preferences);
    // The work under way of the VM called `name` with the progress title `title`, which the
    // session's end gives up and says at the next launch: that launch removes what it left
    // without saying it again.
    void markToldByQuit(Preferences& preferences, const std::string& name, const std::string& title);
    // Runs `work` (off the main queue) under an entry naming it; the entry goes, on disk, once the
    // work returns or fails, so only a killed process leaves it.
    void beginToldWork(Preferences& preferences, const std::string& token, const std::filesystem::path& folder,
        const std::string& name, const std::string& title);
    void endWork(Preferences& preferences, const std::string& token);
    template <typename Work>
    auto journaled(Preferences& preferences, const std::filesystem::path& folder, const std::string& name,
        const std::string& title, Work&& work)
    {
        struct Entry {
            Preferences& preferences;
            std::string token = UUID::random().text();
            ~Entry() { endWork(preferences, token); }
        } entry { preferences };
        beginToldWork(preferences, entry.token, folder, name, title);
        return work();
    }
    // What the next launch found of an interrupted move.
    struct SettledMove {
        enum class Kind { keptOriginal, finished } kind;
        std::string name;
        // The one kept, and where the move started.
        std::filesystem::path bundle;
        std::filesystem::path source;
        // Whether what the move had made of a copy was removed.
        bool removedCopy = false;
        bool operator==(const SettledMove&) const = default;
    };
    // Keeps one bundle of an interrupted move: the original while it is whole, else the copy the
    // move made. Removes only what the entry names as the move's own (its staging folder, and the
    // target when it is the copy the move made); a bundle is never removed for its identity. None
    // when there is nothing to tell. Runs off the main queue.
    std::optional<SettledMove> settleMove(const UnfinishedWork& move);
    // At launch: settles the moves of `work`, tells the user what became of each, has the model's
    // `tellUnfinishedWork` say which exports and copies didn't finish, and forgets the work that
    // was read.
    Task<> settleUnfinishedWork(std::shared_ptr<AppModel> model, std::vector<UnfinishedWork> work);

    OpenPanelRequest movePanel(const VMItem& item);
    Task<> showMovePanel(AppModel& model, const std::shared_ptr<VMItem>& item);
    Task<> moveVM(AppModel& model, const std::shared_ptr<VMItem>& item, std::filesystem::path destination);

}

// What the archive import sheet shows while an import runs: it follows the activity registry's
// import entry and has no state of its own.
struct ArchiveImportSheet {
    static constexpr double width = 360;
    static constexpr double padding = 20;
    static constexpr double spacing = 12;

    // Up while an import entry exists.
    bool presented = false;
    std::string title;
    // None: an indeterminate bar.
    std::optional<double> fraction;
    // "0%" with an indeterminate bar; the whole percent, rounded down, otherwise.
    std::string percentText;

    static ArchiveImportSheet of(const VMActivity& activity);
    // What the shelf's capsule shows while another manager's VM is imported: the same title, bar
    // and percentage, presented only for those imports.
    static ArchiveImportSheet capsule(const VMActivity& activity);
    // Cancel, Escape, and the sheet being taken down all only ask the run to stop.
    static void cancel(VMActivity& activity);
    static void setPresented(VMActivity& activity, bool presented);
};

}
