#include "QuillmoorKit/AppModel/ShareSession.h"

#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/AppModel/VMFileOperations.h"
#include "QuillmoorKit/Archives/VMArchive.h"

namespace qm {

namespace fs = std::filesystem;

namespace ShareSession {

    namespace {
        bool writingWasStopped(const std::exception_ptr& error)
        {
            try {
                std::rethrow_exception(error);
            } catch (const VMArchiveError& caught) {
                return caught.kind() == VMArchiveErrorKind::cancelled;
            } catch (...) {
                return false;
            }
        }

        Task<> shareTask(std::shared_ptr<AppModel> model, std::shared_ptr<VMItem> item, ShareArchiveFolder folder,
            fs::path archive, VMActivity::ProgressReporter report)
        {
            auto prunes = model->waitForSnapshotPrunes(item->id());
            co_await prunes;
            // The package as it was when the share began.
            auto bundle = item->bundle();
            auto writing = VMFileOperations::writeArchive(model->userInitiated(), bundle, archive, report);
            std::exception_ptr failure;
            try {
                co_await writing;
            } catch (...) {
                failure = std::current_exception();
            }
            model->activity().end(item->id());
            if (failure) {
                folder.discard(archive);
                if (!writingWasStopped(failure))
                    model->presentErrorAlert(failureTitle(*item), failure, item.get());
                co_return;
            }
            if (!model->services.revealInFileManager) {
                folder.discard(archive);
                co_return;
            }
            model->services.revealInFileManager({ archive });
        }
    }

    std::string failureTitle(const VMItem& item)
    {
        return "Couldn't Share \u201C" + item.name() + "\u201D";
    }

    Task<> shareVM(AppModel& model, const std::shared_ptr<VMItem>& item, ShareArchiveFolder folder)
    {
        if (VMFileOperations::fileOperationUnavailableReason(model, *item) || !item->config())
            return {};
        folder.sweep(model.now(), leftoverAge);
        fs::path archive;
        try {
            archive = folder.makeArchiveURL(item->config()->name());
        } catch (...) {
            model.presentErrorAlert(failureTitle(*item), std::current_exception(), item.get());
            return {};
        }
        auto flag = model.activity().begin(item->id(), "Preparing to Share\u2026", true);
        if (!flag) {
            folder.discard(archive);
            return {};
        }
        auto report = model.activity().progressReporter(item->id(), flag);
        return model.spawn(shareTask(model.shared_from_this(), item, std::move(folder), archive, std::move(report)));
    }

}

}
