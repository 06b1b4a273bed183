#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "QuillmoorKit/AppModel/ShareSession.h"
#include "QuillmoorKit/Archives/VMArchive.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace qm::testing {
namespace {

    namespace fs = std::filesystem;

    struct ShareSessionTest : AppModelFixture {
        std::vector<std::vector<fs::path>> revealed;
        ShareArchiveFolder share() const { return { folder.path() / "Caches" / "Share" }; }

        void makeShareModel()
        {
            makeModel();
            model->services.revealInFileManager
                = [&](const std::vector<fs::path>& paths) { revealed.push_back(paths); };
        }
        std::vector<fs::path> shareFolders() const
        {
            std::vector<fs::path> found;
            std::error_code error;
            for (fs::directory_iterator it(share().root, error), end; !error && it != end; it.increment(error))
                found.push_back(it->path());
            std::sort(found.begin(), found.end());
            return found;
        }
        void setModified(const fs::path& path, std::chrono::hours ago)
        {
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>((time.date - ago).time_since_epoch());
            struct timespec times[2] = { { seconds.count(), 0 }, { seconds.count(), 0 } };
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
    };

    TEST_F(ShareSessionTest, ABundleIsArchivedIntoItsOwnFolderAndRevealed)
    {
        auto bundle = addBundle(config(GuestOS::linux, "Alpha/Beta"), libraryFolder() / "AlphaBeta.quillmoor");
        std::ofstream(bundle.disk(), std::ios::binary) << std::string(3 << 20, 'q');
        addBundle(config(GuestOS::linux, "  "), libraryFolder() / "Nameless.quillmoor");
        makeShareModel();
        auto old = share().makeArchiveURL("Old").parent_path();
        auto recent = share().makeArchiveURL("Recent").parent_path();
        setModified(old, std::chrono::hours(25));
        setModified(recent, std::chrono::hours(23));

        auto vm = item("Alpha/Beta");
        ShareSession::shareVM(*model, vm, share());
        EXPECT_FALSE(fs::exists(old)) << "a day-old leftover goes first";
        EXPECT_TRUE(fs::exists(recent));
        EXPECT_EQ(activity.entries().at(vm->id()).title, "Preparing to Share\u2026");
        EXPECT_TRUE(activity.entries().at(vm->id()).canCancel);
        EXPECT_FALSE(ShareSession::shareVM(*model, vm, share()).isValid()) << "busy";
        settle();
        ASSERT_EQ(revealed.size(), 1u);
        ASSERT_EQ(revealed[0].size(), 1u);
        auto archive = revealed[0][0];
        EXPECT_EQ(archive.filename(), "Alpha-Beta.quillmoorarchive");
        EXPECT_EQ(archive.parent_path().parent_path(), share().root);
        EXPECT_TRUE(UUID::parse(archive.parent_path().filename().string()));
        EXPECT_NO_THROW(VMArchive::verify(archive));
        EXPECT_TRUE(activity.entries().empty());
        EXPECT_TRUE(prompter.problems.empty());
        EXPECT_EQ(shareFolders().size(), 2u);

        std::shared_ptr<VMItem> nameless;
        for (auto& candidate : model->itemList())
            if (candidate->bundle().url().filename() == "Nameless.quillmoor")
                nameless = candidate;
        ASSERT_TRUE(nameless);
        ShareSession::shareVM(*model, nameless, share());
        settle();
        ASSERT_EQ(revealed.size(), 2u);
        EXPECT_EQ(revealed[1].at(0).filename(), "Virtual Machine.quillmoorarchive");
    }

    TEST_F(ShareSessionTest, NothingIsLeftWhenTheShareCannotFinish)
    {
        auto bundle = addBundle(config(GuestOS::linux, "Alpha"));
        std::ofstream(bundle.disk(), std::ios::binary) << std::string(3 << 20, 'q');
        addBundle(config(GuestOS::linux, "Running"));
        makeShareModel();
        auto vm = item("Alpha");

        // Cancelled while it prepares: no alert, no folder.
        ShareSession::shareVM(*model, vm, share());
        activity.cancel(vm->id());
        settle();
        EXPECT_TRUE(shareFolders().empty());
        EXPECT_TRUE(prompter.problems.empty());
        EXPECT_TRUE(revealed.empty());
        EXPECT_TRUE(activity.entries().empty());

        // A running VM can't be shared: nothing is made.
        model->start(item("Running"), false);
        ASSERT_TRUE(runUntil([&] { return item("Running")->runner()->state() == VMState::running; }));
        EXPECT_FALSE(ShareSession::shareVM(*model, item("Running"), share()).isValid());
        EXPECT_TRUE(shareFolders().empty());
        model->perform(VMAction::forceStop, item("Running"));
        settle();

        // No file manager to hand it to: the archive goes again.
        model->services.revealInFileManager = nullptr;
        ShareSession::shareVM(*model, vm, share());
        settle();
        EXPECT_TRUE(shareFolders().empty());

        // The package was damaged since the library read it: the alert names the VM.
        std::ofstream(bundle.config()) << "{ not json";
        ShareSession::shareVM(*model, vm, share());
        settle();
        EXPECT_EQ(prompter.problemTitles(), std::vector<std::string> { "Couldn't Share \u201CAlpha\u201D" });
        EXPECT_TRUE(shareFolders().empty());
        EXPECT_TRUE(activity.entries().empty());

        // The share folder can't be made.
        prompter.problems.clear();
        fs::create_directories(share().root.parent_path());
        fs::remove_all(share().root);
        std::ofstream(share().root) << "in the way";
        EXPECT_FALSE(ShareSession::shareVM(*model, vm, share()).isValid());
        EXPECT_EQ(prompter.problemTitles(), std::vector<std::string> { "Couldn't Share \u201CAlpha\u201D" });
        EXPECT_TRUE(activity.entries().empty());
    }

}
}
