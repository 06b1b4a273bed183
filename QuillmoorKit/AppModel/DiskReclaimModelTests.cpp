#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "QuillmoorKit/AppModel/DiskReclaimModel.h"
#include "QuillmoorKit/DiskImages/DiskImageTestSupport.h"
#include "QuillmoorKit/Rules/VMFormat.h"

namespace qm::testing {
namespace {

    namespace fs = std::filesystem;
    using Sheet = ReclaimDiskSpaceSheet;

    struct DiskReclaimModelTest : AppModelFixture {
        std::shared_ptr<DiskReclaimModel> reclaim;

        void makeReclaimModel()
        {
            makeModel();
            reclaim = DiskReclaimModel::make(*model);
        }
        // Data, then zeros written out for real, then data again.
        static void writeDisk(const fs::path& path, size_t zeros, size_t data = 1 << 20)
        {
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            file << std::string(data, 'q') << std::string(zeros, '\0') << std::string(data, 'q');
        }
        static std::string contents(const fs::path& path)
        {
            std::ifstream file(path, std::ios::binary);
            return { std::istreambuf_iterator<char>(file), {} };
        }
        Sheet sheet() const { return Sheet::of(*model, *reclaim); }
    };

    TEST_F(DiskReclaimModelTest, OnlyAReadableStoppedIdleVMOpensTheSheet)
    {
        addBundle(config(GuestOS::linux, "Stopped"));
        addBundle(config(GuestOS::linux, "Running"));
        addBundle(config(GuestOS::linux, "Busy"));
        auto suspended = config(GuestOS::linux, "Suspended");
        writeSavedState(addBundle(suspended), suspended);
        fs::create_directories(libraryFolder() / "Damaged.quillmoor");
        std::ofstream(libraryFolder() / "Damaged.quillmoor" / "Config.json") << "{ not json";
        makeReclaimModel();
        model->start(item("Running"), false);
        ASSERT_TRUE(runUntil([&] { return item("Running")->runner()->state() == VMState::running; }));
        activity.begin(item("Busy")->id(), "Cloning\u2026", false);
        std::shared_ptr<VMItem> damaged;
        for (auto& candidate : model->itemList())
            if (!candidate->hasConfig())
                damaged = candidate;
        ASSERT_TRUE(damaged);

        for (auto [vm, opens] :
            std::vector<std::pair<std::shared_ptr<VMItem>, bool>> { { item("Running"), false }, { item("Busy"), false },
                { damaged, false }, { item("Suspended"), true }, { item("Stopped"), true } }) {
            reclaim->close();
            reclaim->open(vm);
            EXPECT_EQ(reclaim->request().has_value(), opens) << vm->name();
            EXPECT_EQ(DiskReclaimModel::canReclaim(*model, *vm), opens) << vm->name();
        }
        EXPECT_EQ(reclaim->request()->item, item("Stopped"));

        // Started elsewhere while the sheet waits: Reclaim turns off, and pressing it anyway does nothing.
        model->start(item("Stopped"), false);
        ASSERT_TRUE(runUntil([&] { return item("Stopped")->runner()->state() == VMState::running; }));
        EXPECT_FALSE(sheet().defaultEnabled);
        EXPECT_FALSE(reclaim->start().isValid());
        EXPECT_TRUE(std::holds_alternative<DiskReclaimModel::Confirm>(reclaim->phase()));
        reclaim->cancel();
        EXPECT_FALSE(reclaim->request());
        activity.end(item("Busy")->id());
        for (auto name : { "Running", "Stopped" })
            model->perform(VMAction::forceStop, item(name));
        settle();
    }

    TEST_F(DiskReclaimModelTest, ARawDiskGivesItsZerosBackAndKeepsItsBytes)
    {
        auto bundle = addBundle(config(GuestOS::linux, "Raw"));
        writeDisk(bundle.disk(), 8 << 20);
        auto before = contents(bundle.disk());
        makeReclaimModel();
        auto vm = item("Raw");
        ASSERT_TRUE(runUntil([&] { return vm->allocatedBytes() > (8 << 20); }));
        reclaim->open(vm);
        auto confirm = sheet();
        EXPECT_EQ(confirm.kind, Sheet::Kind::confirm);
        EXPECT_EQ(confirm.message,
            "Frees the parts of \u201CRaw\u201D\u2019s disk that only hold zeros. Nothing inside the VM changes.");
        EXPECT_EQ(confirm.notes,
            std::vector<std::string> { "Uses " + VMFormat::bytes(vm->allocatedBytes()) + " on this computer now." });
        EXPECT_EQ(confirm.cancelTitle, "Cancel");
        EXPECT_EQ(confirm.defaultTitle, "Reclaim");
        EXPECT_TRUE(confirm.defaultEnabled);
        auto usedBefore = vm->allocatedBytes();

        std::vector<std::optional<double>> fractions;
        auto watching = reclaim->observe([&] {
            if (auto* working = std::get_if<DiskReclaimModel::Working>(&reclaim->phase()))
                fractions.push_back(working->fraction);
        });
        reclaim->start();
        EXPECT_EQ(activity.entries().at(vm->id()).title, "Reclaiming Disk Space\u2026");
        EXPECT_EQ(sheet().cancelTitle, "Stop");
        EXPECT_FALSE(sheet().defaultTitle);
        EXPECT_FALSE(reclaim->start().isValid()) << "one run at a time";
        settle();
        ASSERT_TRUE(runUntil([&] { return vm->allocatedBytes() < usedBefore; }));
        ASSERT_FALSE(fractions.empty());
        EXPECT_FALSE(fractions.front()) << "indeterminate until the first report";
        auto* done = std::get_if<DiskReclaimModel::Done>(&reclaim->phase());
        ASSERT_TRUE(done);
        EXPECT_GE(done->result.reclaimedBytes(), 7 << 20);
        EXPECT_EQ(contents(bundle.disk()), before);
        EXPECT_TRUE(activity.entries().empty());
        EXPECT_FALSE(reclaim->flag());
        auto shown = sheet();
        EXPECT_EQ(shown.kind, Sheet::Kind::done);
        EXPECT_EQ(shown.message, done->result.summary());
        ASSERT_EQ(shown.notes.size(), 1u);
        EXPECT_EQ(shown.notes[0],
            "\u201CRaw\u201D now uses " + VMFormat::bytes(done->result.allocatedAfter) + " on this computer.");
        EXPECT_EQ(shown.defaultTitle, "Done");
        EXPECT_FALSE(shown.cancelTitle);

        reclaim->close();
        EXPECT_FALSE(reclaim->request());
        reclaim->open(vm);
        EXPECT_TRUE(std::holds_alternative<DiskReclaimModel::Confirm>(reclaim->phase()));
        EXPECT_EQ(sheet().notes.front(), "Uses " + VMFormat::bytes(vm->allocatedBytes()) + " on this computer now.");

        // Nothing left to find the second time.
        reclaim->start();
        settle();
        ASSERT_TRUE(std::holds_alternative<DiskReclaimModel::Done>(reclaim->phase()));
        EXPECT_EQ(sheet().message, "There was no space to reclaim.");
        EXPECT_TRUE(sheet().notes.empty());
    }

    TEST_F(DiskReclaimModelTest, AnEngineVMsQcow2DiskStaysTheSameImage)
    {
        if (!hasTool("qemu-img") || !hasTool("qemu-io"))
            GTEST_SKIP() << "qemu-img and qemu-io are not installed";
        auto bundle = addBundle(config(GuestOS::linux, "Engine"));
        fs::remove(bundle.disk());
        auto disk = bundle.url() / "Disk.qcow2";
        ASSERT_EQ(run({ "qemu-img", "create", "-q", "-f", "qcow2", disk.string(), "64M" }), 0);
        // Written zeros take real clusters, as a guest's zeroed free space does.
        ASSERT_EQ(run({ "qemu-io", "-f", "qcow2", "-c", "write -P 0x5a 0 2M", "-c", "write -P 0 2M 16M", "-c",
                      "write -P 0xa5 18M 1M", disk.string() }),
            0);
        auto copy = folder.path() / "before.qcow2";
        fs::copy_file(disk, copy);
        makeReclaimModel();
        EXPECT_EQ(DiskReclaimModel::diskOf(bundle), disk);
        reclaim->open(item("Engine"));
        reclaim->start();
        settle();
        auto* done = std::get_if<DiskReclaimModel::Done>(&reclaim->phase());
        ASSERT_TRUE(done);
        EXPECT_GE(done->result.reclaimedBytes(), 15 << 20);
        EXPECT_EQ(run({ "qemu-img", "check", "-q", disk.string() }), 0);
        EXPECT_EQ(run({ "qemu-img", "compare", "-q", copy.string(), disk.string() }), 0);
        EXPECT_EQ(contents(copy), contents(disk)) << "only holes where zeros were";

        // Without either disk it can't be read.
        fs::remove(disk);
        reclaim->close();
        reclaim->open(item("Engine"));
        reclaim->start();
        settle();
        auto* failed = std::get_if<DiskReclaimModel::Failed>(&reclaim->phase());
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->message, "The disk couldn't be read (No such file or directory).");
        EXPECT_EQ(sheet().message, failed->message);
        EXPECT_EQ(sheet().defaultTitle, "Done");
        EXPECT_TRUE(activity.entries().empty());
    }

    TEST_F(DiskReclaimModelTest, StopKeepsWhatWasFreedAndTheSheetUp)
    {
        auto bundle = addBundle(config(GuestOS::linux, "Large"));
        writeDisk(bundle.disk(), 64 << 20);
        makeReclaimModel();
        auto vm = item("Large");
        reclaim->open(vm);
        reclaim->start();
        // Stop before the first report: the run ends at that report.
        reclaim->cancel();
        EXPECT_TRUE(reclaim->request()) << "Stop never closes the sheet";
        settle();
        auto* done = std::get_if<DiskReclaimModel::Done>(&reclaim->phase());
        ASSERT_TRUE(done);
        EXPECT_GT(done->result.punchedBytes, 0u);
        EXPECT_LT(done->result.punchedBytes, uint64_t(64 << 20));
        EXPECT_TRUE(reclaim->request());
        EXPECT_TRUE(activity.entries().empty());
        // Escape has no button now; Done closes.
        EXPECT_FALSE(sheet().cancelTitle);
        reclaim->close();
        EXPECT_FALSE(reclaim->request());
    }

    TEST(ReclaimDiskSpaceSheet, TheSharedBlocksNoteNeedsMoreThanItsSlack)
    {
        constexpr int64_t mib = 1 << 20;
        struct Case {
            DiskReclaimResult result;
            bool nowUses;
            bool sharedNote;
        };
        for (auto [result, nowUses, sharedNote] : std::vector<Case> {
                 { { 100 * mib, 100 * mib, 0 }, false, false },
                 { { 100 * mib, 90 * mib, 10 * mib + 64 * mib }, true, false },
                 { { 100 * mib, 90 * mib, 10 * mib + 64 * mib + 1 }, true, true },
                 { { 100 * mib, 100 * mib, 64 * mib + 1 }, false, true },
                 { { 100 * mib, 120 * mib, 64 * mib }, false, false },
             }) {
            auto notes = ReclaimDiskSpaceSheet::doneNotes(result, "VM");
            EXPECT_EQ(notes.size(), size_t(nowUses) + size_t(sharedNote)) << result.punchedBytes;
            if (nowUses) {
                EXPECT_EQ(notes.front(),
                    "\u201CVM\u201D now uses " + VMFormat::bytes(result.allocatedAfter) + " on this computer.");
            }
            if (sharedNote) {
                EXPECT_EQ(
                    notes.back(), "Some of it is shared with snapshots or clones, so it's freed when they're deleted.");
            }
        }
    }

}
}
