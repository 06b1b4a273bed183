/*
 * Edits one VM's drives by copying its configuration, changing the copied list and saving it
 * through applyDriveChange, which also settles what happens to a saved state. Blank disks and
 * imports create their file first and append the drive afterwards, so a refused or failed change
 * is followed by deleting the new file. Removal runs the other way: the list is saved before the
 * file is touched. Imports copy in the background and finish on the main queue, with m_importing
 * holding the one in progress.
 */
#include "QuillmoorKit/VMEditors/DrivesEditor.h"

#include "Platform/Concurrency/Task.h"
#include "QuillmoorKit/Bundles/FreedesktopTrash.h"
#include "QuillmoorKit/DiskImages/DriveImages.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/VMEditors/DriveRowModel.h"
#include "QuillmoorKit/VMEditors/DriveSheetInput.h"

#include <algorithm>
#include <sys/statvfs.h>

namespace qm {

namespace fs = std::filesystem;

// The fraction is only posted, so the copy never waits for the main queue, and the captured
// pointer keeps the import alive until the post runs. The cancel flag is read at once, so a cancel
// shows at the next report.
bool DriveImport::report(const std::shared_ptr<DriveImport>& import, double value, MainQueue& queue)
{
    queue.async([import, value] { import->fraction.set(value); });
    return !import->isCancelled();
}

std::shared_ptr<DrivesEditor> DrivesEditor::make(std::shared_ptr<VMItem> item, Prompter& prompter)
{
    return make(std::move(item), prompter, Environment {});
}

std::shared_ptr<DrivesEditor> DrivesEditor::make(
    std::shared_ptr<VMItem> item, Prompter& prompter, Environment environment)
{
    return std::shared_ptr<DrivesEditor>(new DrivesEditor(std::move(item), prompter, std::move(environment)));
}

// Gaps in the environment are filled once here, so the other methods can call its functions
// without testing them. A null background executor stays null; runImport handles it.
DrivesEditor::DrivesEditor(std::shared_ptr<VMItem> item, Prompter& prompter, Environment environment)
    : m_item(std::move(item))
    , m_prompter(prompter)
    , m_environment(std::move(environment))
{
    if (!m_environment.moveToTrash)
        m_environment.moveToTrash = [](const fs::path& path) { FreedesktopTrash::moveToTrash(path); };
    // physicalDiskProblem stands for the whole set: when it is empty, all the checks are replaced
    // by the defaults.
    if (!m_environment.checks.physicalDiskProblem)
        m_environment.checks = defaultDriveChecks();
    if (!m_environment.queue)
        m_environment.queue = &MainQueue::shared();
    if (!m_environment.exists)
        m_environment.exists = [](const fs::path& path) {
            // The error_code overload makes a path that can't be examined count as absent instead
            // of throwing.
            std::error_code error;
            return fs::exists(path, error);
        };
}

bool DrivesEditor::isEditable() const
{
    auto state = m_item->runner()->state();
    return state == VMState::stopped || state == VMState::error;
}

// Returns a copy, empty without a configuration, so changing the result leaves the VM's list
// alone.
std::vector<DriveConfig> DrivesEditor::drives() const
{
    return m_item->config() ? m_item->config()->drives() : std::vector<DriveConfig> {};
}

std::map<UUID, std::string> DrivesEditor::problems() const
{
    std::map<UUID, std::string> problems;
    if (!m_item->config())
        return problems;
    auto list = drives();
    for (const auto& drive : DriveImages::missingDrives(list, m_item->bundle().url(), m_environment.exists))
        problems[drive.id] = missingText;
    // Must run after the loop above: for an id in both lists, this assignment overwrites
    // missingText.
    for (const auto& [id, message] : m_item->config()->driveProblems(m_environment.checks))
        problems[id] = message;
    return problems;
}

std::string DrivesEditor::startupDiskDetail() const
{
    auto size = m_item->config() ? m_item->config()->spec.diskGB : 0;
    return "Startup disk" + std::string(VMFormat::separator) + std::to_string(size) + " GB" + VMFormat::separator
        + DriveRowModel::interfaceLabel(DriveInterface::virtio);
}

std::optional<std::string> DrivesEditor::footer() const
{
    // Checked first, so a running VM with a USB drive shows the shutdown hint and not the USB one.
    if (!isEditable())
        return "Shut down \u201C" + m_item->name() + "\u201D to change its drives.";
    auto list = drives();
    if (std::any_of(list.begin(), list.end(), [](const DriveConfig& drive) { return drive.isUSB(); }))
        return "VMs with USB drives can't be suspended.";
    return std::nullopt;
}

void DrivesEditor::problem(const std::string& title, const std::string& message)
{
    m_prompter.presentProblem(VMProblem(title, message), m_item->id());
}

bool DrivesEditor::applyDriveChange(const std::function<void(std::vector<DriveConfig>&)>& mutation)
{
    if (!m_item->config() || !isEditable())
        return false;
    if (m_item->hasSavedState()) {
        Alert alert;
        alert.style = Alert::Style::warning;
        alert.messageText = "Change the Drives of \u201C" + VMFormat::isolated(m_item->name()) + "\u201D?";
        alert.informativeText = "It is suspended. Changing its drives discards the saved state, so it starts fresh "
                                "and unsaved work in it is lost.";
        alert.buttons = { { "Discard and Change", true }, { "Cancel", false } };
        alert.returnButton = 1;
        // The answer is an index into alert.buttons: 0 is "Discard and Change"; any other leaves
        // configuration and saved state as they were.
        if (m_prompter.runModal(alert).button != 0)
            return false;
        // The question let the event loop run: the VM may have started meanwhile.
        if (!m_item->config() || !isEditable())
            return false;
        // Discarding comes before saving, so this method never stores a new drives list beside a
        // state saved with the old one. If it throws, the configuration is still unchanged.
        try {
            m_item->bundle().discardSavedState();
        } catch (const std::exception& error) {
            problem("Couldn't Change the Drives", error.what());
            return false;
        }
        m_item->refresh();
        if (!m_item->config())
            return false;
    }
    // The mutation works on copies; the item itself changes only through saveConfig.
    auto config = *m_item->config();
    auto list = config.drives();
    mutation(list);
    config.setDrives(list);
    m_item->saveConfig(config);
    // saveConfig reports failure through saveError(), so it has to be read straight after the
    // save.
    if (auto error = m_item->saveError()) {
        problem("Couldn't Change the Drives", *error);
        return false;
    }
    m_item->refreshAllocatedBytes();
    return true;
}

bool DrivesEditor::appendDrive(const DriveConfig& drive)
{
    return applyDriveChange([&](std::vector<DriveConfig>& list) { list.push_back(drive); });
}

// An unknown id leaves the list as it is, but the list still goes through applyDriveChange and is
// saved, so the result can be true.
bool DrivesEditor::changeDrive(const UUID& id, const std::function<void(DriveConfig&)>& change)
{
    return applyDriveChange([&](std::vector<DriveConfig>& list) {
        auto found = std::find_if(list.begin(), list.end(), [&](const DriveConfig& drive) { return drive.id == id; });
        if (found != list.end())
            change(*found);
    });
}

void DrivesEditor::removeDrive(const DriveConfig& drive)
{
    if (!isEditable())
        return;
    auto removing = [&](std::vector<DriveConfig>& list) {
        std::erase_if(list, [&](const DriveConfig& each) { return each.id == drive.id; });
    };
    // A drive that isn't stored in the bundle only leaves the list; its file is neither asked
    // about nor touched.
    if (drive.source != DriveSource::bundle) {
        applyDriveChange(removing);
        return;
    }
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.messageText = "Remove \u201C" + VMFormat::isolated(drive.reference) + "\u201D?";
    alert.informativeText = "The disk is stored inside \u201C" + VMFormat::isolated(m_item->name())
        + "\u201D. Move it to the Trash too, or keep the file?";
    alert.buttons = { { "Move to Trash", true }, { "Keep File", false }, { "Cancel", false } };
    alert.returnButton = 2;
    auto answer = m_prompter.runModal(alert).button;
    if (answer == 1) {
        applyDriveChange(removing);
        return;
    }
    // The file may go only once the list without it is saved. Otherwise the configuration would
    // still refer to a file in the Trash.
    if (answer != 0 || !applyDriveChange(removing))
        return;
    auto file = drive.fileURL(m_item->bundle().url());
    if (!file)
        return;
    try {
        m_environment.moveToTrash(*file);
    } catch (const std::exception&) {
        // Without a working Trash the file is deleted outright, as the person chose to be rid of
        // it. Only a failure of this second attempt is shown.
        try {
            DriveImages::removeDriveFile(drive, m_item->bundle().url(), true);
        } catch (const std::exception& error) {
            problem("Couldn't Delete the Disk", error.what());
        }
    }
    // applyDriveChange counted the bytes while the file was still in place, so they are counted
    // again.
    m_item->refreshAllocatedBytes();
}

void DrivesEditor::createBlankDisk(int64_t sizeGB)
{
    if (!isEditable() || !m_item->config())
        return;
    DriveConfig drive;
    try {
        drive = DriveImages::createBlankDrive(m_item->bundle().url(), sizeGB, drives(), DriveInterface::virtio);
    } catch (const std::exception& error) {
        problem("Couldn't Create the Disk", error.what());
        return;
    }
    // The file already exists here, so a cancelled or failed append must delete it. appendDrive
    // has shown any save error itself, and a failed clean-up stays silent.
    if (!appendDrive(drive)) {
        try {
            DriveImages::removeDriveFile(drive, m_item->bundle().url(), true);
        } catch (const std::exception&) {
        }
    }
}

std::optional<int64_t> DrivesEditor::freeGB() const
{
    struct statvfs facts { };
    if (::statvfs(m_item->bundle().url().c_str(), &facts) != 0)
        return std::nullopt;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. 25,000,000 blocks
    // of 4096 bytes are 102,400,000,000 bytes, which gives 102; the division drops the rest.
    return int64_t(uint64_t(facts.f_bavail) * uint64_t(facts.f_frsize) / 1'000'000'000ULL);
}

namespace {

    // Parameters are taken by value because the coroutine outlives the call that started it.
    Task<void> runImport(std::shared_ptr<DrivesEditor> editor, std::shared_ptr<DriveImport> import, fs::path image,
        fs::path bundle, std::vector<DriveConfig> drives, bool copy, Executor* executor, FileCloner cloner,
        MainQueue* queue, std::function<bool(const DriveConfig&)> finish, std::function<void(const std::string&)> fail)
    {
        // Copies only what the lambda uses, which leaves the editor out: the background work never
        // touches main-queue state.
        auto work = [=] {
            return DriveImages::addImageFile(image, bundle, drives, copy, cloner,
                [import, queue](double value) { return DriveImport::report(import, value, *queue); });
        };
        std::optional<DriveConfig> drive;
        std::string failure;
        try {
            if (executor) {
                auto copying = background(*executor, work);
                drive = co_await copying;
            } else {
                auto copying = background(TaskPriority::userInitiated, work);
                drive = co_await copying;
            }
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // Cleared before finish or fail, since both can open a dialog that lets the event loop
        // run, and the import is over by then.
        editor->importing().set(nullptr);
        if (!drive) {
            // A cancelled copy also ends without a drive, but that is what the person asked for,
            // so no problem is shown.
            if (!import->isCancelled())
                fail(failure);
            co_return;
        }
        if (!finish(*drive)) {
            try {
                DriveImages::removeDriveFile(*drive, bundle, true);
            } catch (const std::exception&) {
            }
        }
    }

}

void DrivesEditor::startImport(const fs::path& image, bool copyIntoBundle)
{
    if (!isEditable() || !m_item->config() || m_importing.get())
        return;
    auto import = std::make_shared<DriveImport>(image.filename().string());
    // Set before the task starts, so a second startImport is turned away by the guard above.
    m_importing.set(import);
    auto self = shared_from_this();
    auto* queue = m_environment.queue;
    // drives() is a snapshot for the copy, while appendDrive later adds to the list as it stands
    // then. The captured self keeps the editor alive until the import ends.
    auto task = runImport(
        self, import, image, m_item->bundle().url(), drives(), copyIntoBundle, m_environment.background,
        m_environment.cloner, queue, [self](const DriveConfig& drive) { return self->appendDrive(drive); },
        [self](const std::string& message) { self->problem("Couldn't Add the Image", message); });
    task.start(*queue);
}

}
