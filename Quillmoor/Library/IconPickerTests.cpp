/*
 * Checks the icon picker and the inspector's icon drop against a sample library, with real picture
 * files on disk. The picker is handed hooks that record each call and then pass it to the real
 * model, so a test can compare both what was asked for and what the VM's configuration holds
 * afterwards. Drops go through the library window's inspector instead, which acts on the selected
 * VM. Each test builds its own sample and window, the sample first, because the window shows it.
 */
#include "Quillmoor/Library/IconPicker.h"
#include "Quillmoor/Library/InspectorView.h"
#include "Quillmoor/Library/LibraryTestSupport.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Library/ShelfModel.h"
#include "Quillmoor/Library/ShelfPainting.h"
#include "Quillmoor/Samples/SampleLibrary.h"
#include "QuillmoorKit/AppModel/TagsAndIcons.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QCoreApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QToolButton>
#include <QUrl>
#include <fstream>
#include <gtest/gtest.h>

using namespace quillmoor;

namespace {

namespace fs = std::filesystem;

using librarytest::spin;

// Returns the path it was given, so a test can create a picture and name it in one expression. The
// format is passed to save, so the bytes are PNG whatever the extension, as with green.jpg below.
fs::path writePicture(const fs::path& file, QColor color, QSize size = { 64, 64 })
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    image.save(QString::fromStdString(file.string()), "PNG");
    return file;
}

// Paints the icon as the views do and samples the pixel at 16, 16 of a 32 by 32 canvas. The canvas
// starts transparent, so an icon that painted nothing there can't match an opaque red or blue.
QColor paintedCentre(const qm::VMItem& item)
{
    QImage canvas(32, 32, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    ShelfPainting::paintVMIcon(painter, QRectF(0, 0, 32, 32), item, false);
    painter.end();
    return canvas.pixelColor(16, 16);
}

struct IconPickerTest : ::testing::Test {
    // Qt allows no widget before its application object exists, so this comes ahead of any window.
    void SetUp() override { tarnwell::testApplication(); }

    std::unique_ptr<LibraryWindow> make(SampleLibrary& sample) { return librarytest::showLibrary(sample); }
};

// A new picture over an old one leaves the configuration as it was: the views still redraw the VM
// at once, with the new picture.
TEST_F(IconPickerTest, ReplacedCustomIconRepaintsAtOnce)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    auto build = sample.named("Build Server");
    auto red = writePicture(sample.folder() / "red.png", Qt::red);
    auto blue = writePicture(sample.folder() / "blue.png", Qt::blue);
    ASSERT_TRUE(qm::TagsAndIcons::setCustomIcon(*sample.model(), red, build));
    spin();
    EXPECT_EQ(paintedCentre(*build), QColor(Qt::red));

    auto row = window->shelfModel()->rowOf(build->id());
    ASSERT_TRUE(row);
    bool rowRepainted = false;
    // Connected after the red icon was set, so that change can't raise the flag. The flag is only
    // ever raised, never lowered, so later signals for other rows don't hide a hit.
    QObject::connect(window->shelfModel(), &QAbstractItemModel::dataChanged, window.get(),
        [&](const QModelIndex& from, const QModelIndex&) { rowRepainted = rowRepainted || from.row() == *row; });
    ASSERT_TRUE(qm::TagsAndIcons::setCustomIcon(*sample.model(), blue, build));
    spin();
    EXPECT_TRUE(rowRepainted) << "the shelf redraws the VM's entry";
    EXPECT_EQ(paintedCentre(*build), QColor(Qt::blue));
}

TEST_F(IconPickerTest, SymbolsDefaultAndImages)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    auto work = sample.named("Work Desktop");
    LibraryHooks hooks;
    std::vector<std::optional<std::string>> set;
    std::vector<fs::path> pictures;
    // The picker keeps a reference to the hooks, not a copy. They and the two lists are declared
    // before the pickers, so they are still there when the last picker is destroyed.
    hooks.setIcon = [&](const std::shared_ptr<qm::VMItem>& item, std::optional<std::string> symbol) {
        set.push_back(symbol);
        qm::TagsAndIcons::setIcon(*sample.model(), symbol, item);
    };
    hooks.setCustomIcon = [&](const std::shared_ptr<qm::VMItem>& item, const fs::path& file) {
        pictures.push_back(file);
        return qm::TagsAndIcons::setCustomIcon(*sample.model(), file, item);
    };

    // Both the window and this scope would delete the picker. Being declared after the window it
    // is destroyed first, which takes it off its parent's list of children.
    IconPicker picker(work, hooks, window.get());
    ASSERT_EQ(picker.tiles().size(), 24u);
    EXPECT_EQ(picker.tiles()[1]->accessibleName(), "server rack");
    EXPECT_EQ(picker.width(), 256);
    EXPECT_FALSE(picker.useDefaultButton()->isEnabled()) << "already on the default glyph";
    picker.show();
    picker.tiles()[4]->click();
    EXPECT_EQ(set, (std::vector<std::optional<std::string>> { "hammer" }));
    EXPECT_FALSE(picker.isVisible()) << "choosing closes the picker";
    EXPECT_EQ(work->config()->appearance.icon, qm::VMIcon::symbol("hammer"));

    IconPicker again(work, hooks, window.get());
    EXPECT_TRUE(again.isCurrent(4));
    EXPECT_FALSE(again.isCurrent(5));
    EXPECT_TRUE(again.useDefaultButton()->isEnabled());
    auto green = writePicture(sample.folder() / "green.jpg", Qt::green, { 120, 60 });
    // Stands in for the open panel, which would wait for a person.
    again.chooseImage = [&] { return std::optional<fs::path>(green); };
    again.show();
    again.chooseImageButton()->click();
    EXPECT_FALSE(again.isVisible());
    EXPECT_EQ(pictures, std::vector<fs::path> { green });
    EXPECT_EQ(work->config()->appearance.icon, qm::VMIcon::image());
    EXPECT_TRUE(fs::exists(qm::VMIcon::imageURL(work->bundle().url())));

    // Never shown: click() works on a hidden button as long as it is enabled.
    IconPicker third(work, hooks, window.get());
    third.chooseImage = [] { return std::optional<fs::path>(); };
    third.chooseImageButton()->click();
    EXPECT_EQ(pictures.size(), 1u) << "a cancelled panel sets nothing";
    third.useDefaultButton()->click();
    EXPECT_EQ(set.back(), std::nullopt);
    EXPECT_FALSE(work->config()->appearance.icon);
    EXPECT_FALSE(fs::exists(qm::VMIcon::imageURL(work->bundle().url()))) << "Use Default deletes Icon.png";
}

TEST_F(IconPickerTest, DropsTakeTheFirstFile)
{
    struct Case {
        const char* name;
        QList<QUrl> urls;
        bool accepted;
    };
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    auto work = sample.named("Work Desktop");
    sample.model()->setSelection(work->id());
    spin();
    auto red = writePicture(sample.folder() / "red.png", Qt::red);
    auto text = sample.folder() / "notes.txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // drop.
    std::ofstream(text) << "not a picture";
    // The accepted case comes last, so the icon looked at after the loop is the one it set.
    std::vector<Case> cases {
        { "a web address", { QUrl("https://example.org/icon.png") }, false },
        { "a file that isn't a picture", { QUrl::fromLocalFile(QString::fromStdString(text.string())) }, false },
        { "a web address, then a picture",
            { QUrl("https://example.org/a.png"), QUrl::fromLocalFile(QString::fromStdString(red.string())) }, true },
    };
    for (auto& c : cases) {
        QMimeData data;
        data.setUrls(c.urls);
        EXPECT_EQ(window->inspector()->dropOnIcon(&data), c.accepted) << c.name;
    }
    EXPECT_EQ(work->config()->appearance.icon, qm::VMIcon::image());
}

}
