#include "Quillmoor/Samples/SampleLibrary.h"
#include "Quillmoor/Shell/AppColors.h"
#include "Quillmoor/Storage/LeftoversSection.h"
#include "Quillmoor/Storage/StorageView.h"
#include "Quillmoor/Storage/StorageWidgets.h"
#include "QuillmoorKit/AppModel/AppModelTestSupport.h"
#include "QuillmoorKit/AppModel/LeftoverCleanupModel.h"
#include "QuillmoorKit/AppModel/StorageModel.h"
#include "QuillmoorKit/AppModel/VMDeletion.h"
#include "QuillmoorKit/Downloads/DownloadsScan.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"
#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

using namespace quillmoor;
namespace fs = std::filesystem;

namespace {

// The storage page over the sample library, with every folder it looks in inside the sample's.
struct StoragePage : ::testing::Test {
    SampleLibrary sample { SampleLibrary::Contents::sample };
    std::shared_ptr<qm::StorageModel> storage = qm::StorageModel::make(sample.model());
    std::shared_ptr<qm::LeftoverCleanupModel> leftovers = qm::LeftoverCleanupModel::make(sample.model());
    fs::path root = sample.folder();

    void SetUp() override
    {
        tarnwell::testApplication();
        auto& environment = sample.model()->deletion().environment;
        environment.ledgerURL = root / "Trashed.json";
        environment.trashFolder = root / "Trash/files";
        storage->imageCache = root / "Images";
        leftovers->locations = { root / "Disposable", root / "EngineRuns", root / "Images", root / "Share" };
    }

    bool wait(const std::function<bool()>& condition)
    {
        return sample.settle([&] {
            QCoreApplication::processEvents();
            return condition();
        });
    }

    // Lets queued work and deferred redraws run a little.
    void spin()
    {
        int turns = 0;
        sample.settle([&] {
            QCoreApplication::processEvents();
            return ++turns > 20;
        });
    }

    std::unique_ptr<StorageView> showPage()
    {
        auto page = std::make_unique<StorageView>(sample.model(), storage, leftovers);
        page->resize(820, 900);
        page->show();
        EXPECT_TRUE(wait([&] { return storage->finishedScans() > 0 && !leftovers->isScanning.get(); }));
        spin();
        return page;
    }

    template <typename T> static std::vector<T*> rows(QWidget* section)
    {
        auto found = section ? section->findChildren<T*>() : QList<T*> {};
        return { found.begin(), found.end() };
    }
};

TEST_F(StoragePage, MeasuresWhenShownAndListsVMsLargestFirst)
{
    StorageView page(sample.model(), storage, leftovers);
    EXPECT_TRUE(page.showsProgress());
    {
        std::ofstream big(sample.named("Work Desktop")->bundle().disk(), std::ios::binary);
        big << std::string(3'000'000, 'w');
    }
    auto shown = showPage();
    EXPECT_FALSE(shown->showsProgress());
    auto vms = rows<VMUsageRow>(shown->section(QStringLiteral("VMs")));
    ASSERT_EQ(vms.size(), sample.model()->itemList().size());
    EXPECT_EQ(vms.front()->entry().name, "Work Desktop");
    for (size_t i = 1; i < vms.size(); ++i)
        EXPECT_GE(vms[i - 1]->entry().usage.total(), vms[i]->entry().usage.total());

    // A click on a row selects its VM.
    auto* row = vms.back();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(30, 10), row->mapToGlobal(QPointF(30, 10)), Qt::LeftButton,
        Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(row, &press);
    EXPECT_EQ(sample.model()->selection(), row->entry().id);

    // Nothing downloaded and nothing left over: the note, a disabled clean-up, no leftovers card.
    auto* images = shown->section(QStringLiteral("Downloaded Images"));
    ASSERT_NE(images, nullptr);
    auto* removeUnused = images->findChild<QAbstractButton*>(QStringLiteral("removeUnused"));
    ASSERT_NE(removeUnused, nullptr);
    EXPECT_FALSE(removeUnused->isEnabled());
    EXPECT_EQ(removeUnused->toolTip(), QStringLiteral("Every image is used by a VM"));
    EXPECT_EQ(images->findChild<QLabel*>(QStringLiteral("note"))->text().toStdString(),
        "No installers are kept. New VMs download what they need.");
    EXPECT_EQ(shown->section(QStringLiteral("Leftovers")), nullptr);
    EXPECT_EQ(shown->section(QStringLiteral("In the Trash")), nullptr);
}

// The cloud images a cloud-image VM was made from stay in the cache, where no installer row lists
// them: the section's note says what they take, alone or under the installers' card.
TEST_F(StoragePage, SaysWhatTheCloudImagesKeptTake)
{
    auto write = [](const fs::path& file, size_t bytes) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << std::string(bytes, 'x');
    };
    write(root / "Images/debian-13-genericcloud-amd64.qcow2", 3'000'000);
    auto cloud = qm::VMFormat::bytes(qm::cloudImageBytes(qm::ImageCache { root / "Images" }));
    ASSERT_EQ(cloud, "3 MB");
    auto note = [](StorageView& page) {
        auto* images = page.section(QStringLiteral("Downloaded Images"));
        auto* label = images ? images->findChild<QLabel*>(QStringLiteral("note")) : nullptr;
        return label ? label->text().toStdString() : std::string("(no note)");
    };
    {
        auto page = showPage();
        EXPECT_EQ(note(*page), "No installers are kept. Cloud images kept for new VMs take " + cloud + ".");
    }
    write(root / "Images/debian-13.2.0-amd64-netinst.iso", 2'000'000);
    auto page = showPage();
    ASSERT_TRUE(wait([&] { return page->downloads() && !page->downloads()->images().empty(); }));
    page->rebuild();
    spin();
    EXPECT_EQ(rows<StorageFileRow>(page->section(QStringLiteral("Downloaded Images"))).size(), 1u);
    EXPECT_EQ(note(*page), "Cloud images kept for new VMs take " + cloud + ".");
}

TEST_F(StoragePage, ShowsFilesLeftoversAndTheTrash)
{
    auto write = [](const fs::path& file, size_t bytes) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << std::string(bytes, 'x');
    };
    write(root / "Images/UniversalMac.IPSW", 2'000'000);
    write(root / "Images/it's \"odd\".iso.download", 1'200'000);
    auto page = showPage();
    ASSERT_TRUE(wait([&] { return page->downloads() && !page->downloads()->images().empty(); }));
    spin();

    auto files = rows<StorageFileRow>(page->section(QStringLiteral("Downloaded Images")));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]->text().symbol, "apple.logo");
    EXPECT_EQ(files[1]->text().title, "it's \"odd\".iso");
    // The reveal button shows only under the pointer; the delete button always.
    EXPECT_FALSE(files[0]->isHovered());

    auto* card = page->section(QStringLiteral("Leftovers"));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(
        card->findChild<QLabel*>(QStringLiteral("summary"))->text().toStdString(), leftovers->report.get()->summary());
    auto* clean = card->findChild<QAbstractButton*>(QStringLiteral("cleanUp"));
    ASSERT_NE(clean, nullptr);
    EXPECT_TRUE(clean->isEnabled());

    // The Trash as the ledger knows it, and a Trash that can't be listed.
    storage->trashed.set({ { { "Old Lab", root / "Trash/files/Old Lab.quillmoor", "", 5'000'000, qm::Date::min() },
        qm::TrashPresence::unknown } });
    storage->canListTrash.set(false);
    spin();
    auto* trash = page->section(QStringLiteral("In the Trash"));
    ASSERT_NE(trash, nullptr);
    auto trashed = rows<StorageFileRow>(trash);
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_EQ(trashed[0]->text().detail, qm::VMFormat::bytes(5'000'000) + " \u00b7 May already be emptied");
    EXPECT_TRUE(trash->findChild<QLabel*>(QStringLiteral("note"))->text().contains("isn't allowed"));

    // Cleaning up keeps the card with its button off until the next look finds nothing.
    clean = page->section(QStringLiteral("Leftovers"))->findChild<QAbstractButton*>(QStringLiteral("cleanUp"));
    clean->click();
    EXPECT_TRUE(leftovers->isCleaning.get());
    ASSERT_TRUE(wait([&] { return !leftovers->isCleaning.get() && leftovers->report.get(); }));
    spin();
    EXPECT_FALSE(fs::exists(root / "Images/UniversalMac.IPSW"));
    EXPECT_EQ(page->section(QStringLiteral("Leftovers")), nullptr);
}

// A VM moved to the Trash a moment after the page was built was moved now, not "in 0 seconds";
// while the page is open its age moves on in the same row, the list not built again.
TEST_F(StoragePage, TheTrashSaysHowLongAgoEachVMWasMovedAndMovesOn)
{
    auto page = showPage();
    auto moved = std::chrono::system_clock::now() + std::chrono::milliseconds(300);
    storage->trashed.set({ { { "Old Lab", root / "Trash/files/Old Lab.quillmoor", "", 5'000'000, moved },
        qm::TrashPresence::present } });
    spin();
    auto trashed = rows<StorageFileRow>(page->section(QStringLiteral("In the Trash")));
    ASSERT_EQ(trashed.size(), 1u);
    QPointer<StorageFileRow> row = trashed[0];
    auto* detail = row->findChild<QLabel*>(QStringLiteral("detail"));
    ASSERT_NE(detail, nullptr);
    const auto size = qm::VMFormat::bytes(5'000'000);
    EXPECT_EQ(row->text().detail, size + " \u00b7 Moved now");
    auto ago = [&] { return row && row->text().detail.ends_with(" seconds ago"); };
    ASSERT_TRUE(tarnwell::runEventsUntil(ago, std::chrono::seconds(30))) << row->text().detail;
    EXPECT_EQ(rows<StorageFileRow>(page->section(QStringLiteral("In the Trash"))), std::vector<StorageFileRow*> { row })
        << "the list was built again";
    EXPECT_EQ(dynamic_cast<StorageLabel*>(detail)->fullText().toStdString(), row->text().detail);
}

TEST_F(StoragePage, MeasuresAgainWhenTheLibraryChangesWhileShown)
{
    auto page = showPage();
    auto before = storage->finishedScans();
    // A VM added on disk and found by a reload: one more measurement, with it in the list.
    auto config = qm::testing::makeConfig(qm::GuestOS::linux, "Fresh Install");
    qm::VMBundle::create(config, sample.folder() / "Library/Fresh Install.quillmoor");
    sample.model()->spawn(sample.model()->reloadLibrary());
    ASSERT_TRUE(wait([&] { return storage->finishedScans() > before && !storage->isScanning.get(); }));
    spin();
    auto& entries = storage->overview.get()->entries;
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](auto& entry) { return entry.name == "Fresh Install"; }));

    // A VM that stops is one active VM fewer: one more measurement.
    auto work = sample.named("Work Desktop");
    ASSERT_EQ(work->runner()->state(), qm::VMState::running);
    before = storage->finishedScans();
    sample.model()->perform(qm::VMAction::forceStop, work);
    ASSERT_TRUE(wait([&] { return work->runner()->state() == qm::VMState::stopped; }));
    ASSERT_TRUE(wait([&] { return storage->finishedScans() > before && !storage->isScanning.get(); }));

    // Hidden, the page asks for nothing.
    page->hide();
    before = storage->finishedScans();
    fs::remove_all(sample.folder() / "Library/Fresh Install.quillmoor");
    sample.model()->spawn(sample.model()->reloadLibrary());
    spin();
    EXPECT_EQ(storage->finishedScans(), before);
}

// The scroll area filled the rows it holds with the window colour, so the page showed another
// background than the shelf and the Downloads pane beside it.
TEST_F(StoragePage, TheScrolledRowsShowThePageBackground)
{
    auto page = showPage();
    for (bool dark : { false, true }) {
        tarnwell::applyLook(page.get(), tarnwell::TarnwellTheme::named("system"), dark, tarnwell::accentOf(nullptr));
        spin();
        auto image = page->grab().toImage();
        // Inside the rows' margin, beside the first section.
        EXPECT_EQ(image.pixelColor(8, 8).name().toStdString(),
            AppColors::pageBackgroundColor(page.get()).name().toStdString())
            << dark;
        EXPECT_NE(
            image.pixelColor(8, 8).name().toStdString(), page->palette().color(QPalette::Window).name().toStdString())
            << dark;
    }
}

TEST_F(StoragePage, TheLeftoversSectionFollowsItsModel)
{
    StorageSettingsSection section(leftovers);
    section.resize(480, 400);
    section.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(section.stateText().toStdString(), "Looking for leftovers\u2026");
    ASSERT_TRUE(wait([&] { return leftovers->report.get().has_value(); }));
    spin();
    EXPECT_EQ(section.stateText().toStdString(), "No leftovers. Quillmoor's folders hold only what your VMs use.");
    EXPECT_FALSE(section.cleanUpButton()->isEnabled());

    qm::LeftoverReport report;
    report.items
        = { { qm::LeftoverItem::Kind::installer, "a.iso", "Not used by any VM", { root / "Images/a.iso" }, 600'000 },
              { qm::LeftoverItem::Kind::engineRunRecord, "Beta", "From an engine run that has ended", {}, 400'000 } };
    report.staleIndexIDs.insert(qm::UUID::random());
    leftovers->report.set(report);
    spin();
    auto groups = section.groupRows();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0]->title(), QStringLiteral("Downloaded installers (1)"));
    EXPECT_FALSE(groups[0]->isExpanded());
    EXPECT_TRUE(section.cleanUpButton()->isEnabled());
    EXPECT_EQ(section.cleanUpButton()->text().toStdString(), "Clean Up " + qm::VMFormat::bytes(1'000'000));
    EXPECT_EQ(section.cleanUpButton()->toolTip().toStdString(), report.summary());

    leftovers->isScanning.set(true);
    spin();
    EXPECT_FALSE(section.rescanButton()->isEnabled());
    EXPECT_FALSE(section.cleanUpButton()->isEnabled());
    EXPECT_EQ(section.stateText().toStdString(), "Looking for leftovers\u2026");
    leftovers->isScanning.set(false);
}

TEST(StorageBars, WidthsFollowTheSharedScale)
{
    using Kind = qm::StorageOverview::Segment::Kind;
    auto boxes = VolumeSummary::barLayout(
        { { Kind::vms, 50, 0.5 }, { Kind::cache, 1, 0.0001 }, { Kind::other, 0, 0 }, { Kind::free, 49, 0.49 } }, 200);
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_DOUBLE_EQ(boxes[0].width(), 100);
    EXPECT_DOUBLE_EQ(boxes[1].width(), 2);
    EXPECT_DOUBLE_EQ(boxes[2].width(), 0);
    EXPECT_DOUBLE_EQ(boxes[1].left(), 101);
    // No gap after an empty segment: the free space follows the cache straight after its one gap.
    EXPECT_DOUBLE_EQ(boxes[3].left(), 104);

    qm::BundleUsage usage;
    usage.diskAllocated = 100;
    usage.other = 1;
    auto parts = UsageBar::layout(usage, 200, 300);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_DOUBLE_EQ(parts[0].second.width(), 150);
    EXPECT_DOUBLE_EQ(parts[1].second.width(), 1.5);
    EXPECT_DOUBLE_EQ(
        UsageBar::layout(usage, 101, 300)[0].second.width() + 1 + UsageBar::layout(usage, 101, 300)[1].second.width(),
        301);
    // Every VM measuring nothing: empty tracks.
    EXPECT_TRUE(UsageBar::layout({}, 1, 300).empty());
}

}
