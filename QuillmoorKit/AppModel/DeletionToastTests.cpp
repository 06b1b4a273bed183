#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/AppModel/DeletionToast.h"
#include "QuillmoorKit/Storage/StorageTestSupport.h"
#include "QuillmoorKit/Storage/TrashLedger.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    namespace fs = std::filesystem;

    TEST(DeletionToast, AnnouncesEachNoticeAndRevealsWhatIsStillInTheTrash)
    {
        TemporaryFolder folder;
        StorageTestSupport::ScopedDataHome home(folder.path() / "data");
        DeletionToast toast;
        std::vector<std::string> announced;
        std::vector<fs::path> revealed, opened;
        toast.announce = [&](const std::string& text, int priority) {
            EXPECT_EQ(priority, 90);
            announced.push_back(text);
        };
        toast.revealItem = [&](const fs::path& item) { revealed.push_back(item); };
        toast.openFolder = [&](const fs::path& trash) { opened.push_back(trash); };

        toast.show({ UUID::random(), "first", std::nullopt, false, std::nullopt });
        toast.show({ UUID::random(), "second", std::nullopt, true, std::nullopt });
        EXPECT_EQ(announced, (std::vector<std::string> { "first", "second" }));
        EXPECT_EQ(toast.latest.get()->text, "second");

        auto trashed = TrashScan::userTrashURL() / "Alpha.quillmoor";
        fs::create_directories(trashed);
        toast.reveal(trashed);
        fs::remove_all(trashed);
        toast.reveal(trashed);
        toast.reveal(std::nullopt);
        EXPECT_EQ(revealed, std::vector<fs::path> { trashed });
        EXPECT_EQ(opened, (std::vector<fs::path> { TrashScan::userTrashURL(), TrashScan::userTrashURL() }));
    }

}
}
