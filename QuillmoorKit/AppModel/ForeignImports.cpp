/*
 * Brings chosen or dropped VM bundles into the library, one after another. Both ways in meet in
 * one coroutine, which plans each path, performs the plan in the background, waits for the library
 * to reload and then selects the new item. A plan with conversions also asks for the activity's
 * import entry, which carries its title, progress and cancel flag. A failure is shown as an alert
 * and the loop moves on to the next path. Conversion by the system's disk tools is handed to the
 * importer as a callback, so it runs on the background side.
 */
#include "QuillmoorKit/AppModel/ForeignImports.h"

#include "Platform/Crypto/CancellationError.h"
#include "Platform/Process/ChildProcess.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/DiskImages/DiskReclaim.h"
#include "QuillmoorKit/Importers/VMImporter.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <cstdlib>

namespace qm::ForeignImports {

namespace fs = std::filesystem;

namespace {

    // Rethrowing is the only portable way to look inside an exception_ptr; anything not derived
    // from std::exception has no text to show and gets the fixed sentence.
    std::string describe(std::exception_ptr error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& caught) {
            return caught.what();
        } catch (...) {
            return "An unknown error occurred.";
        }
    }

    bool isCancellation(std::exception_ptr error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const CancellationError&) {
            return true;
        } catch (...) {
            return false;
        }
    }

    // A path that ends in a slash has an empty file name, so its parent is used: "/a/Foo.utm/"
    // becomes "/a/Foo.utm" and yields "Foo".
    std::string fileName(const fs::path& url)
    {
        auto path = url.has_filename() ? url : url.parent_path();
        return path.stem().string();
    }

    // One attempt: true when the tool ran, exited 0 and left its output.
    bool runTool(const std::vector<std::string>& arguments, const fs::path& output)
    {
        std::error_code ignored;
        // An older file at this path would pass the existence test below even if the tool wrote
        // nothing.
        fs::remove(output, ignored);
        std::shared_ptr<ChildProcess> process;
        try {
            process = ChildProcess::spawn(arguments);
        } catch (const std::exception&) {
            // A tool that can't be started counts as a failed attempt, so the caller moves on to
            // the next one.
            return false;
        }
        if (process->waitForExit() == 0 && fs::exists(output, ignored))
            return true;
        // A failed tool may have written part of its output, which must not be taken for a disk
        // later.
        fs::remove(output, ignored);
        return false;
    }

}

std::optional<fs::path> wellKnownFolder(const fs::path& home)
{
    const fs::path candidates[] = {
        home / "Library/Containers" / utmBundleIdentifier / "Data/Documents",
        home / "Library/Application Support/VirtualBuddy",
        home / "Parallels",
        home / "Virtual Machines.localized",
    };
    // The order is the priority. The link itself is examined, not its target, and a lookup error
    // counts as "not there" instead of throwing.
    for (auto& candidate : candidates) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(candidate, error)))
            return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> importWellKnownFolder()
{
    const char* home = std::getenv("HOME");
    // An empty HOME would turn the candidates into paths relative to the working directory.
    if (!home || !*home)
        return std::nullopt;
    return wellKnownFolder(home);
}

VMImportOptions importOptions()
{
    return { .canConvertASIF = false };
}

void showImportPanel(AppModel& model)
{
    OpenPanelRequest request;
    request.title = panelTitle;
    request.message = panelMessage;
    request.prompt = "Import";
    request.canChooseFiles = true;
    request.canChooseFolders = true;
    request.allowsMultipleSelection = true;
    for (auto* extension : VMImporter::supportedExtensions)
        request.packageExtensions.push_back(extension);
    request.typeName = "VM Bundles";
    request.fileExtensions = request.packageExtensions;
    request.accepts = ImportPanelFilter::accepts;
    request.directory = importWellKnownFolder();
    auto urls = model.prompter().runOpenPanel(request);
    // An empty list means that nothing was chosen, so no job is started.
    if (!urls.empty())
        importForeignVMs(model, std::move(urls));
}

Task<> importForeignVMs(AppModel& model, std::vector<fs::path> urls)
{
    return model.spawn(importForeignBundles(model.shared_from_this(), std::move(urls), model.library()));
}

// The parameters are taken by value because the coroutine is suspended long after its caller has
// returned; the shared pointer keeps the model alive until the last bundle is done.
Task<> importForeignBundles(std::shared_ptr<AppModel> model, std::vector<fs::path> urls, VMLibrary library)
{
    for (auto& url : urls) {
        auto name = fileName(url);
        VMImportPlan plan;
        try {
            plan = VMImporter::makePlan(url, model->host().arch, model->now(), importOptions());
        } catch (...) {
            model->prompter().presentProblem(VMProblem("Can't Import \u201C" + VMFormat::isolated(name) + "\u201D",
                                                 describe(std::current_exception())),
                std::nullopt);
            // Nothing has been opened for this bundle yet, so there is no import entry to end.
            continue;
        }
        auto vmName = plan.config.spec.name;
        auto& activity = model->activity();
        // Stays null when the plan converts nothing, and also when another import already holds
        // the entry. The import then runs without progress, and endImport below is skipped so that
        // the other import's entry isn't closed.
        std::shared_ptr<CancelFlag> flag;
        if (!plan.conversions.empty())
            flag = activity.beginImport(
                "Importing \u201C" + vmName + "\u201D\u2026", VMActivity::ImportDisplay::capsule);
        ProgressFunction progress;
        if (flag) {
            auto report = activity.progressReporter(std::nullopt, flag);
            // The fraction is reported in whole steps out of 10000, so 0.25 becomes 2500.
            progress = [report](double fraction) { return report(int64_t(fraction * 10000), 10000); };
        }
        auto importing = background(model->userInitiated(), [plan, root = library.root, progress] {
            return VMImporter::perform(plan, root, progress,
                [](const fs::path& source, const fs::path& destination) { convertASIFDisk(source, destination); });
        });
        // The failure is kept for later, so that success, failure and cancellation all reach the
        // endImport step at the bottom of the loop.
        std::exception_ptr failure;
        fs::path made;
        try {
            made = co_await importing;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            auto reloading = model->reloadLibrary();
            // The new bundle has an item to select only once the reload has finished.
            co_await reloading;
            auto wanted = VMBundle::standardized(made);
            for (auto& item : model->itemList())
                if (item->bundle().url() == wanted) {
                    model->setSelection(item->id());
                    item->refreshAllocatedBytes();
                    break;
                }
            if (!plan.warnings.empty())
                showImportedNotice(*model, vmName, plan.warnings);
        } else if (!isCancellation(failure)) {
            // A cancelled import gets no alert, since the user asked for it.
            model->prompter().presentProblem(
                VMProblem("Couldn't Import \u201C" + VMFormat::isolated(name) + "\u201D", describe(failure)),
                std::nullopt);
        }
        if (flag)
            activity.endImport();
    }
}

void showImportedNotice(AppModel& model, const std::string& name, const std::vector<std::string>& warnings)
{
    Alert alert;
    alert.messageText = "Imported \u201C" + VMFormat::isolated(name) + "\u201D";
    // The line break goes before every warning but the first, so "a" and "b" give "a\nb" with no
    // empty line at the end.
    for (auto& warning : warnings)
        alert.informativeText += (alert.informativeText.empty() ? "" : "\n") + warning;
    alert.buttons = { { "OK", false } };
    model.prompter().runSheet(alert, std::nullopt, [](AlertResponse) {});
}

void convertASIFDisk(const fs::path& source, const fs::path& destination, const ASIFTools& tools)
{
    // hdiutil gives UDTO images the suffix ".cdr", so the name is spelled out in advance:
    // "Disk.img" is written as "Disk.img.cdr".
    auto cdr = fs::path(destination.string() + ".cdr");
    const std::pair<std::vector<std::string>, fs::path> attempts[] = {
        { { tools.diskutil.string(), "image", "convert", "--format", "RAW", source.string(), destination.string() },
            destination },
        { { tools.hdiutil.string(), "convert", source.string(), "-format", "UDTO", "-o", cdr.string(), "-quiet" },
            cdr },
    };
    // Each command is paired with the file it must leave behind; the first that succeeds ends the
    // search.
    for (auto& [arguments, output] : attempts) {
        if (!runTool(arguments, output))
            continue;
        // Only hdiutil's result has another name and has to be moved into place before its space
        // is reclaimed.
        if (output != destination) {
            std::error_code ignored;
            fs::remove(destination, ignored);
            fs::rename(output, destination);
        }
        try {
            DiskReclaim::run(destination);
        } catch (const std::exception&) {
            // The disk is whole either way; it only stays less sparse.
        }
        return;
    }
    // Reached only after both attempts failed; runTool has then removed whatever either of them
    // wrote.
    throw VMImportError::notSupported(asifConversionFailure);
}

}

namespace qm {

bool ImportPanelFilter::accepts(const std::filesystem::path& url)
{
    // A known bundle format is accepted first; otherwise only an existing folder passes, and a
    // lookup error counts as no folder.
    if (VMImporter::format(url))
        return true;
    std::error_code error;
    return std::filesystem::is_directory(url, error);
}

}
