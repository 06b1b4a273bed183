#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "QuillmoorKit/AppModel/VMCopies.h"
#include "QuillmoorKit/Bundles/SparseFile.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <algorithm>
#include <cmath>
#include <future>

namespace qm::testing {
namespace {

    namespace fs = std::filesystem;

    struct CopiesTest : AppModelFixture {
        // A disk with data, so that a copy reports progress.
        void fillDisk(const VMBundle& bundle, size_t bytes = 4 << 20)
        {
            std::ofstream(bundle.disk(), std::ios::binary) << std::string(bytes, 'q');
        }
        std::vector<std::string> bundleNames()
        {
            std::vector<std::string> names;
            for (auto& entry : fs::directory_iterator(libraryFolder()))
                names.push_back(entry.path().filename().string());
            std::sort(names.begin(), names.end());
            return names;
        }
        void waitForStart(const std::shared_ptr<VMItem>& vm)
        {
            EXPECT_TRUE(runUntil([&] { return vm->runner()->state() == VMState::running; }));
        }
    };

    TEST_F(CopiesTest, ClonesAreNamedAfterTheSourceAndSelected)
    {
        auto bundle = addBundle(config(GuestOS::linux, "Alpha"));
        fillDisk(bundle);
        makeModel();
        VMCopies::clone(*model, item("Alpha"));
        EXPECT_EQ(activity.entries().at(item("Alpha")->id()).title, "Cloning…");
        settle();
        ASSERT_TRUE(item("Alpha copy"));
        EXPECT_EQ(model->selection(), item("Alpha copy")->id());
        EXPECT_NE(item("Alpha copy")->config()->id, item("Alpha")->config()->id);
        VMCopies::clone(*model, item("Alpha"));
        settle();
        VMCopies::clone(*model, item("Alpha copy"));
        settle();
        EXPECT_EQ(bundleNames(),
            (std::vector<std::string> {
                "Alpha copy 2.quillmoor", "Alpha copy 3.quillmoor", "Alpha copy.quillmoor", "Alpha.quillmoor" }))
            << "a copy of a copy is not \"copy copy\"";
        EXPECT_TRUE(activity.entries().empty());
        EXPECT_TRUE(prompter.asked.empty()) << "an unknown cloning ability asks nothing";
        EXPECT_TRUE(prompter.problems.empty());
    }

    TEST_F(CopiesTest, RefusalsMakeNoCopy)
    {
        auto pending = config(GuestOS::linux, "Pending");
        pending.pendingInstall = PendingInstall {};
        addBundle(pending);
        addBundle(config(GuestOS::linux, "Running"));
        addBundle(config(GuestOS::linux, "Busy"));
        auto suspended = config(GuestOS::linux, "Suspended");
        writeSavedState(addBundle(suspended), suspended);
        makeModel();
        model->start(item("Running"), false);
        waitForStart(item("Running"));
        activity.begin(item("Busy")->id(), "Other…", false);
        // Its install, with nothing to install from, failed at the launch.
        EXPECT_EQ(VMCopies::cloneUnavailableReason(*model, *item("Pending")), AppModel::failedInstallReason);
        EXPECT_EQ(VMCopies::cloneUnavailableReason(*model, *item("Running")), "Shut down or suspend to clone");
        EXPECT_EQ(VMCopies::cloneUnavailableReason(*model, *item("Busy")), "Busy");
        EXPECT_EQ(VMCopies::cloneUnavailableReason(*model, *item("Suspended")), std::nullopt);
        for (auto name : { "Pending", "Running", "Busy" })
            EXPECT_FALSE(VMCopies::clone(*model, item(name)).isValid()) << name;
        settle();
        EXPECT_FALSE(item("Running copy"));

        VMCopies::clone(*model, item("Suspended"));
        settle();
        ASSERT_TRUE(item("Suspended copy"));
        EXPECT_FALSE(item("Suspended copy")->hasSavedState()) << "the clone of a suspended VM starts fresh";
        activity.end(item("Busy")->id());
        model->perform(VMAction::forceStop, item("Running"));
        settle();
    }

    TEST_F(CopiesTest, TheFullCopyQuestionAndCancelLeaveNothingBehind)
    {
        auto bundle = addBundle(config(GuestOS::linux, "Alpha"));
        fillDisk(bundle, 8 << 20);
        clones = false;
        makeModel();
        auto alpha = item("Alpha");
        alpha->refreshAllocatedBytes();
        ASSERT_TRUE(runUntil([&] { return alpha->allocatedBytes() > 0; }));
        VMCopies::clone(*model, alpha);
        settle();
        EXPECT_EQ(prompter.askedTitles(), std::vector<std::string> { "Cloning Makes a Full Copy" });
        EXPECT_EQ(prompter.asked.at(0).alert.informativeText,
            "This disk can't share blocks between files. The copy uses about "
                + VMFormat::bytes(alpha->allocatedBytes()) + " and may take a while.");
        EXPECT_EQ(bundleNames(), std::vector<std::string> { "Alpha.quillmoor" }) << "Cancel makes no copy";

        prompter.answer("Cloning Makes a Full Copy", 0);
        auto copying = VMCopies::clone(*model, alpha);
        ASSERT_TRUE(copying.isValid());
        activity.cancel(alpha->id());
        settle();
        EXPECT_EQ(bundleNames(), std::vector<std::string> { "Alpha.quillmoor" }) << "nothing left after a cancel";
        EXPECT_TRUE(prompter.problems.empty()) << "a cancel shows nothing";
        EXPECT_TRUE(activity.entries().empty());
        EXPECT_EQ(model->itemList().size(), 1u);
    }

    // Against the data the copy walks, or one byte while it isn't measured: the bar fills and never
    // overflows.
    TEST_F(CopiesTest, ProgressReachesTheActivity)
    {
        auto bundle = addBundle(config(GuestOS::linux, "Alpha"));
        fillDisk(bundle);
        makeModel();
        auto alpha = item("Alpha");
        std::vector<std::optional<double>> fractions;
        auto watching = activity.observe([&] {
            if (auto found = activity.entries().find(alpha->id()); found != activity.entries().end())
                fractions.push_back(found->second.fraction);
        });
        VMCopies::copyVM(*model, alpha, "Beta", "Cloning…", {});
        settle();
        ASSERT_FALSE(fractions.empty());
        ASSERT_TRUE(fractions.back());
        EXPECT_GE(*fractions.back(), 0.99);
        for (auto& fraction : fractions)
            EXPECT_TRUE(!fraction || (*fraction >= 0 && *fraction <= 1));
        EXPECT_TRUE(fs::exists(libraryFolder() / "Beta.quillmoor"));
    }

    // A sparse raw disk: 2 GiB long, 3 MiB of data at its start, middle and end. The bar moves
    // with the data copied, not with the offset reached, and is full only once the copy is done.
    TEST_F(CopiesTest, ProgressOfASparseDiskMovesWithItsDataAndFillsAtTheEnd)
    {
        auto bundle = addBundle(config(GuestOS::linux, "Alpha"));
        {
            std::ofstream disk(bundle.disk(), std::ios::binary | std::ios::trunc);
            for (int64_t offset : { int64_t(0), int64_t(1) << 30, (int64_t(2) << 30) - (1 << 20) }) {
                disk.seekp(offset);
                disk << std::string(1 << 20, 'q');
            }
        }
        ASSERT_EQ(fs::file_size(bundle.disk()), uintmax_t(2) << 30);
        ASSERT_LT(SparseFile::dataSize(bundle.disk()), int64_t(64) << 20) << "the disk isn't sparse here";
        makeModel();
        auto alpha = item("Alpha");
        std::vector<double> fractions;
        auto watching = activity.observe([&] {
            if (auto found = activity.entries().find(alpha->id()); found != activity.entries().end())
                if (found->second.fraction && (fractions.empty() || fractions.back() != *found->second.fraction))
                    fractions.push_back(*found->second.fraction);
        });
        VMCopies::copyVM(*model, alpha, "Beta", "Cloning…", {});
        settle();
        ASSERT_TRUE(fs::exists(libraryFolder() / "Beta.quillmoor"));
        ASSERT_FALSE(fractions.empty());
        EXPECT_EQ(fractions.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
        // A third of the data after the first run of it, two thirds after the second: not full
        // once the offset passes the middle.
        for (double third : { 1.0 / 3, 2.0 / 3 })
            EXPECT_TRUE(
                std::any_of(fractions.begin(), fractions.end(), [&](double f) { return std::abs(f - third) < 0.02; }))
                << "no fraction near " << third;
    }

    // The total is measured on the copy's own queue as the copy begins, not on the main queue when
    // the copy is asked for: a disk that grew from 4 to 8 MiB meanwhile is measured as it is
    // copied, so the first mebibyte copied (one report) is an eighth of the bar, not a quarter.
    TEST_F(CopiesTest, TheTotalIsMeasuredWithTheCopy)
    {
        auto bundle = addBundle(config(GuestOS::linux, "Alpha"));
        fillDisk(bundle, 4 << 20);
        makeModel();
        auto alpha = item("Alpha");
        std::vector<double> fractions;
        auto watching = activity.observe([&] {
            if (auto found = activity.entries().find(alpha->id()); found != activity.entries().end())
                if (found->second.fraction && (fractions.empty() || fractions.back() != *found->second.fraction))
                    fractions.push_back(*found->second.fraction);
        });
        std::promise<void> release;
        background.async([held = release.get_future().share()] { held.wait(); });
        VMCopies::copyVM(*model, alpha, "Beta", "Cloning…", {});
        fillDisk(bundle, 8 << 20);
        release.set_value();
        settle();
        ASSERT_TRUE(fs::exists(libraryFolder() / "Beta.quillmoor"));
        ASSERT_FALSE(fractions.empty());
        EXPECT_EQ(fractions.back(), 1.0);
        EXPECT_TRUE(std::any_of(fractions.begin(), fractions.end(), [](double f) {
            return std::abs(f - 1.0 / 8) < 0.01;
        })) << "the bar went by the disk as it was before the copy began";
    }

    TEST_F(CopiesTest, TemplatesAskForANameAndStartTheCopyWithTheirRecoveryFlag)
    {
        auto templ = config(GuestOS::linux, "Base Template");
        templ.isTemplate = true;
        addBundle(templ);
        addBundle(config(GuestOS::linux, "Base"));
        makeModel();
        std::vector<std::string> offered;
        bool answerStart = true;
        std::string answerName = "Worker";
        model->services.newFromTemplatePrompt
            = [&](const std::shared_ptr<VMItem>& t, const std::vector<std::string>& names, bool startNow,
                  std::function<void(std::string, bool)> answer) {
                  EXPECT_EQ(t->name(), "Base Template");
                  EXPECT_TRUE(startNow);
                  offered = names;
                  answer(answerName, answerStart);
              };
        model->start(item("Base Template"), false);
        EXPECT_EQ(activity.entries().at(item("Base Template")->id()).title, "Creating VM…");
        settle();
        EXPECT_EQ(offered, (std::vector<std::string> { "Base", "Base Template" }));
        auto worker = item("Worker");
        ASSERT_TRUE(worker);
        EXPECT_EQ(model->selection(), worker->id());
        EXPECT_FALSE(worker->config()->isTemplate);
        waitForStart(worker);
        EXPECT_EQ(item("Base Template")->runner()->state(), VMState::stopped) << "the template itself never runs";

        answerStart = false;
        answerName = "Idle";
        model->start(item("Base Template"), false);
        settle();
        ASSERT_TRUE(item("Idle"));
        EXPECT_EQ(item("Idle")->runner()->state(), VMState::stopped);
        EXPECT_EQ(model->selection(), item("Idle")->id());
        model->perform(VMAction::forceStop, item("Worker"));
        settle();
    }

    TEST_F(CopiesTest, AFailedTemplateCopyNamesTheTemplate)
    {
        auto templ = config(GuestOS::linux, "Base Template");
        templ.isTemplate = true;
        auto bundle = addBundle(templ);
        makeModel();
        model->services.newFromTemplatePrompt
            = [&](auto&, auto&, bool, std::function<void(std::string, bool)> answer) { answer("Typed", true); };
        fs::remove(bundle.config());
        model->start(item("Base Template"), false);
        settle();
        ASSERT_EQ(prompter.problemTitles(), std::vector<std::string> { "Couldn't Clone “\u2068Base Template\u2069”" });
        EXPECT_EQ(prompter.problems.at(0).vm, item("Base Template")->id());
        EXPECT_FALSE(fs::exists(libraryFolder() / "Typed.quillmoor"));
        EXPECT_TRUE(activity.entries().empty());
    }

}
}
