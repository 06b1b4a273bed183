#include "Quillmoor/Library/LibraryTestSupport.h"
#include "Quillmoor/Library/ShelfModel.h"
#include "Quillmoor/Samples/SampleLibrary.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "QuillmoorKit/Shelf/ShelfFacts.h"
#include "QuillmoorKit/VMWindow/ThumbnailStore.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <gtest/gtest.h>

using namespace quillmoor;

namespace {

// The shelf shows a running VM's live picture only while its screenshots aren't private: by its
// own setting when it has one, else by the application's default.
TEST(LibraryScreenPrivacy, ALiveScreenIsShownOnlyWhileNotPrivate)
{
    tarnwell::testApplication();
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto& model = *sample.model();
    auto work = sample.named("Work Desktop");
    ASSERT_NE(work, nullptr);
    ASSERT_EQ(work->runner()->state(), qm::VMState::running);
    work->setLiveThumbnail(std::make_shared<qm::VMThumbnail>(qm::VMThumbnail { 2, 1, std::string(8, '\x7f') }));
    ShelfModel shelf(sample.model());
    shelf.reload();
    auto row = [&] {
        auto index = shelf.rowOf(work->id());
        EXPECT_TRUE(index.has_value());
        return shelf.rowAt(index.value_or(0));
    };
    auto& privacy = qm::ScreenshotPrivacy::shared(model.preferences());

    struct Case {
        std::optional<bool> own;
        bool byDefault;
        bool shown;
    };
    for (auto [own, byDefault, shown] : { Case { std::nullopt, false, true }, Case { true, false, false },
             Case { std::nullopt, true, false }, Case { false, true, true } }) {
        auto config = *work->config();
        config.setPrivateScreenshots(own);
        work->saveConfig(config);
        privacy.setPrivateByDefault(byDefault);
        shelf.reload();
        SCOPED_TRACE(::testing::Message()
            << "own " << (own ? (*own ? "private" : "open") : "none") << ", default " << byDefault);
        EXPECT_EQ(qm::ShelfFacts::of(model, *work).hasThumbnail, shown);
        EXPECT_EQ(row().thumbnail != nullptr, shown);
        EXPECT_EQ(qm::ShelfFacts::thumbnail(model, *work) != nullptr, shown);
    }
    privacy.setPrivateByDefault(false);
}

}
