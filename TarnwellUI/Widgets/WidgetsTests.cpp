/*
 * Checks the widget kit by what can be seen from outside: pixels of drawn images, sizes, signals,
 * colours and files written by the snapshot code. Tests that create widgets call testApplication()
 * first, while those that only draw into a QImage or compare names do without. Settings live in
 * memory and pictures in temporary folders, so neither carries over between tests. The
 * application's style is shared by the whole process, so the tests that install the kit's style
 * set Fusion at their end.
 */
#include "Platform/Core/Preferences.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "TarnwellUI/Snapshot/TarnwellSnapshot.h"
#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellThemeStore.h"
#include "TarnwellUI/Widgets/SoftGlassCatalog.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"
#include "TarnwellUI/Widgets/TarnwellAppearanceSettings.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"
#include "TarnwellUI/Widgets/TarnwellCard.h"
#include "TarnwellUI/Widgets/TarnwellFocusRing.h"
#include "TarnwellUI/Widgets/TarnwellLinkLabel.h"
#include "TarnwellUI/Widgets/TarnwellPill.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <gtest/gtest.h>

using namespace tarnwell;

namespace {

// Sends a left press and no release, which is enough for controls that choose on the press. `at`
// is in the widget's own coordinates, and the event is handled before the call returns, so the
// result can be checked on the next line.
void click(QWidget* widget, QPointF at)
{
    QMouseEvent press(
        QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
}

}

// A shadow fades out alike on every side of its shape, and covers the shape's middle wholly.
TEST(TarnwellPainting, ShadowFadesAlikeOnEverySide)
{
    // On a transparent canvas the alpha of a pixel is the shadow's own strength there.
    QImage canvas(120, 100, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        // The block ends the painter before the pixels are read.
        QPainter painter(&canvas);
        paintShadow(painter, roundedRect(QRectF(30, 30, 60, 40), 0), SoftShadowLayer { 1.0, 8, 0 });
    }
    auto alpha = [&](int x, int y) { return qAlpha(canvas.pixel(x, y)); };
    // The shape covers x 30 to 89 and y 30 to 69, so (60, 50) is its middle, and the other two
    // points lie 25 pixels outside its left and top edges.
    EXPECT_EQ(alpha(60, 50), 255);
    EXPECT_EQ(alpha(5, 50), 0);
    EXPECT_EQ(alpha(60, 5), 0);
    int previous = 255;
    // Walks from 4 pixels inside the left edge to 11 outside it, x 34 down to 19, and compares the
    // pixels equally far from the other edges. On the right that is x 85 up to 100, counted from
    // 89, the last column inside. One step of difference is allowed for rounding.
    for (int k = 0; k < 16; ++k) {
        SCOPED_TRACE(k);
        int left = alpha(30 + 4 - k, 50);
        EXPECT_LE(left, previous);
        previous = left;
        EXPECT_NEAR(alpha(89 - 4 + k, 50), left, 1);
        EXPECT_NEAR(alpha(60, 30 + 4 - k), left, 1);
        EXPECT_NEAR(alpha(60, 69 - 4 + k), left, 1);
    }
    // Right at the edge a blurred shadow is about half strength, 128 of 255; the limits leave 64
    // on either side.
    EXPECT_GT(alpha(30, 50), 64);
    EXPECT_LT(alpha(30, 50), 192);
}

// Blurs are kept between paints: a shape drawn again elsewhere casts the same shadow, and another
// shape of the same size casts its own.
TEST(TarnwellPainting, AShadowFollowsItsShapeWhereverItIsDrawn)
{
    // Each call draws on a fresh canvas, so only blurs kept by paintShadow() can link one picture
    // to another.
    auto shadowOf = [](const QPainterPath& shape) {
        QImage canvas(160, 120, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        paintShadow(painter, shape, SoftShadowLayer { 1.0, 8, 3 });
        painter.end();
        return canvas;
    };
    QImage square = shadowOf(roundedRect(QRectF(30, 30, 60, 40), 0));
    QImage rounded = shadowOf(roundedRect(QRectF(30, 30, 60, 40), 20));
    EXPECT_NE(square, rounded);
    // This pixel is 2 in and 4 down from the shape's corner. A radius of 20 cuts that corner away,
    // so the rounded shape must cast clearly less there.
    EXPECT_GT(qAlpha(square.pixel(32, 34)), qAlpha(rounded.pixel(32, 34)) + 16);
    QImage moved = shadowOf(roundedRect(QRectF(50, 40, 60, 40), 0));
    // The shape moved by (20, 10), so the copy starts there; 140 by 110 is what remains of the
    // canvas from that point.
    EXPECT_EQ(moved.copy(20, 10, 140, 110), square.copy(0, 0, 140, 110));
    // Drawn a second time after other shapes of its size, the rounded one must get its own blur
    // back.
    EXPECT_EQ(shadowOf(roundedRect(QRectF(30, 30, 60, 40), 20)), rounded);
}

TEST(TarnwellWidgets, SegmentedWritesOnlyANewChoice)
{
    testApplication();
    SoftSegmented control({ "Day", "Week", "Month" }, "Day");
    int changes = 0;
    QObject::connect(&control, &SoftSegmented::selectionChanged, [&] { ++changes; });
    // "Day" is already chosen, so clicking it must not signal a change; only the click on the
    // third segment counts.
    click(&control, control.segmentRect(0).center());
    EXPECT_EQ(changes, 0);
    click(&control, control.segmentRect(2).center());
    EXPECT_EQ(control.selection(), "Month");
    EXPECT_EQ(changes, 1);
    // No segments and a selection that matches none: the control must still give a size, the 6 by
    // 6 that is left without content.
    SoftSegmented empty({}, "x");
    EXPECT_EQ(empty.sizeHint(), QSize(6, 6));
}

TEST(TarnwellWidgets, IconButtonFillsOnlyWhenAsked)
{
    testApplication();
    SoftIconButton plain("plus", "Attach");
    // A plain button reports no fill at rest. The second one asks for it with its last argument.
    EXPECT_FALSE(plain.fillRole());
    SoftIconButton share("square.and.arrow.up", "Share", 28, 8, true);
    EXPECT_EQ(share.fillRole(), SoftFillRole::rest);
    // setDown() gives the pressed look without any mouse events.
    share.setDown(true);
    EXPECT_EQ(share.fillRole(), SoftFillRole::pressed);
    EXPECT_EQ(plain.accessibleName(), "Attach");
}

// shownTitle() is what the user reads: "Recent VMs" becomes "RECENT VMS", plural s included.
TEST(TarnwellWidgets, SectionHeaderUpperCasesItsTitle)
{
    testApplication();
    TarnwellSectionHeader header("Recent VMs");
    EXPECT_EQ(header.shownTitle(), "RECENT VMS");
}

TEST(TarnwellWidgets, AppearanceSettingsFollowTheStore)
{
    testApplication();
    qm::MemoryPreferences defaults;
    TarnwellThemeStore store(defaults);
    TarnwellAppearanceSettings settings(store);
    // The clicks below pick swatches by position, so the count and order of the themes matter to
    // this test.
    EXPECT_EQ(settings.swatches().size(), 8);
    EXPECT_TRUE(settings.modePicker()->isEnabled());
    settings.swatches()[5]->click(); // Midnight
    EXPECT_EQ(store.themeID(), "midnight");
    // A theme with only a dark look leaves nothing to choose, so the picker is disabled, yet it
    // keeps showing the stored mode and does not switch to dark.
    EXPECT_FALSE(settings.modePicker()->isEnabled());
    EXPECT_EQ(settings.modePicker()->selection(), "System");
    EXPECT_EQ(settings.footer(), "Midnight is a dark-only theme.");
    EXPECT_TRUE(settings.swatches()[5]->isSelected());
    settings.swatches()[3]->click(); // Paper
    EXPECT_EQ(settings.footer(), "Paper is a light-only theme.");
    // A theme with both looks clears the footer again and makes the picker usable for the click
    // that follows.
    settings.swatches()[1]->click(); // Graphite
    EXPECT_EQ(settings.footer(), "");
    click(settings.modePicker(), settings.modePicker()->segmentRect(2).center());
    EXPECT_EQ(store.mode(), TarnwellAppearanceMode::dark);
    // The choice must reach the preferences under the store's key, as well as the store's own
    // state.
    EXPECT_EQ(defaults.stringValue(TarnwellThemeStore::appearanceKey, ""), "dark");
}

TEST(TarnwellWidgets, ThemedWindowsResolveTokensFromTheirOwnTheme)
{
    testApplication();
    QWidget window;
    applyLook(&window, TarnwellTheme::named("nord"), false, TarnwellAccent::violet());
    // Declared after its parent so that it is destroyed first; in the other order the window would
    // delete an object on the stack.
    QLabel child(&window);
    // A dark-only theme draws dark even when asked for light.
    EXPECT_EQ(themeColor(&child, ThemeToken::background), hexColor(0x2E3440));
    // The same child is asked again after each change, which shows that it reads its window's look
    // afresh and holds no colours of its own.
    applyLook(&window, TarnwellTheme::named("graphite"), true, TarnwellAccent::violet());
    EXPECT_TRUE(isDark(&child));
    // Violet was passed, but this theme is expected to answer with its own tint. The system theme
    // below uses the accent it is given.
    EXPECT_EQ(tintOf(&child), hexColor(0xA8A8B3));
    applyLook(&window, TarnwellTheme::named("system"), false, TarnwellAccent::teal());
    EXPECT_EQ(tintOf(&child), TarnwellAccent::teal().dark);
}

// An empty state's message keeps inside a pane narrower than its usual width, centred, with all
// its lines.
TEST(TarnwellWidgets, AnEmptyStateFitsItsMessageToANarrowPane)
{
    testApplication();
    // Two widths below the message's limit of 320 and one well above it.
    for (int width : { 260, 300, 700 }) {
        TarnwellEmptyState state(QStringLiteral("shippingbox"), QStringLiteral("No Selection"),
            QStringLiteral("Select a VM to see its details."));
        state.resize(width, 500);
        state.show();
        QCoreApplication::processEvents();
        // The message is found by how its text begins, among all labels of the empty state.
        QLabel* message = nullptr;
        for (auto* label : state.findChildren<QLabel*>())
            if (label->text().startsWith(QStringLiteral("Select")))
                message = label;
        ASSERT_TRUE(message);
        // The label's content area, moved into the coordinates of the widget around it, so that it
        // can be compared with the pane's edges.
        auto lines = message->contentsRect().translated(message->pos());
        EXPECT_GE(lines.left(), 0) << width;
        EXPECT_LE(lines.right(), width - 1) << width;
        // Centred means equal gaps: at width 300, lines from 20 to 279 leave 20 on the left and
        // 299 - 279 = 20 on the right.
        EXPECT_NEAR(lines.left(), width - 1 - lines.right(), 1) << width;
        EXPECT_LE(lines.width(), 320) << width;
        // A label lower than its wrapped text needs would cut off the last line.
        EXPECT_GE(message->height(), message->heightForWidth(message->width())) << width;
    }
}

TEST(TarnwellWidgets, GalleryStartsAsDescribed)
{
    testApplication();
    SoftGlassCatalog catalog;
    EXPECT_EQ(catalog.segment(), "Day");
    EXPECT_EQ(catalog.note(), "");
    EXPECT_EQ(catalog.noteField()->placeholderText(), "Note to Maren…");
    EXPECT_TRUE(catalog.showsCard());
    EXPECT_EQ(catalog.toggleButton()->text(), "Hide");
    // One click must change both the card's visibility and the button's word, as the word names
    // what the next click does.
    catalog.toggleButton()->click();
    EXPECT_FALSE(catalog.showsCard());
    EXPECT_EQ(catalog.toggleButton()->text(), "Show");
    catalog.noteField()->setText("hello");
    // Typing alone doesn't store the note. The signal is emitted directly, so the test needs
    // neither a key event nor the focus.
    Q_EMIT catalog.noteField()->returnPressed();
    EXPECT_EQ(catalog.note(), "hello");
}

TEST(TarnwellSnapshot, NameFilter)
{
    // A plain entry matches a name with its light or dark ending; one that ends in a star matches
    // whatever begins with the text before it.
    QStringList entries { "Library", "Settings*" };
    for (auto name : { "Library-light", "Library-dark", "SettingsGeneral-dark" })
        EXPECT_TRUE(TarnwellSnapshot::shouldRender(name, entries)) << name;
    // "Library" has to match the whole name without its ending, so a longer word with a similar
    // start is left out.
    EXPECT_FALSE(TarnwellSnapshot::shouldRender("Libraries-light", entries));
    // These cases fit endings that come off in a fixed order, "-light" first and then "-dark":
    // "Foo-dark-light" shrinks to "Foo", but "Foo-light-dark" only to "Foo-light".
    EXPECT_TRUE(TarnwellSnapshot::shouldRender("Foo-dark-light", QStringList { "Foo" }));
    EXPECT_FALSE(TarnwellSnapshot::shouldRender("Foo-light-dark", QStringList { "Foo" }));
    EXPECT_TRUE(TarnwellSnapshot::shouldRender("Foo-light-dark", QStringList { "Foo-light" }));
    EXPECT_TRUE(TarnwellSnapshot::shouldRender("x", QStringList { "*" }));

    qm::MemoryPreferences defaults;
    // Blank entries are dropped, and the empty list that remains means no filter, so any name is
    // rendered.
    defaults.setValue(TarnwellSnapshot::onlyKey, " , ,  ");
    EXPECT_EQ(TarnwellSnapshot::only(defaults), QStringList {});
    EXPECT_TRUE(TarnwellSnapshot::shouldRender("Anything", TarnwellSnapshot::only(defaults)));
    defaults.setValue(TarnwellSnapshot::onlyKey, "Library, Settings*");
    EXPECT_EQ(TarnwellSnapshot::only(defaults), entries);
    // These preferences name no folder, and none is made up.
    EXPECT_FALSE(TarnwellSnapshot::folder(defaults));
}

TEST(TarnwellSnapshot, CapturesRestoresTheThemeAndSkipsFilteredNames)
{
    testApplication();
    qm::TemporaryFolder folder;
    qm::MemoryPreferences defaults;
    TarnwellThemeStore store(defaults);
    auto make = [] { return new QLabel("Hello"); };
    // The subfolder doesn't exist yet, so rendering has to create it. The theme asked for applies
    // to this picture alone, and the next line expects the system theme back.
    EXPECT_TRUE(TarnwellSnapshot::renderTheme(make, "Label-nord", "nord", folder.path() / "deep", 200, 100, "", store));
    EXPECT_EQ(currentTheme().id, "system");
    QImage image(QString::fromStdString((folder.path() / "deep" / "Label-nord.png").string()));
    EXPECT_FALSE(TarnwellSnapshot::problemWith(image, 200, 100));
    // A pixel close to the corner, away from the words, shows the theme's background and proves
    // that the picture was taken in that theme.
    EXPECT_EQ(image.pixelColor(2, 2), hexColor(0x2E3440));
    // The name to filter is the file's, and "Other" doesn't match "Label": the capture returns
    // false and must leave no file behind.
    EXPECT_FALSE(
        TarnwellSnapshot::capture(make, folder.path() / "Other.png", false, "", 50, 50, 0, QStringList { "Label" }));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "Other.png"));
    QImage blank(20, 20, QImage::Format_RGB32);
    blank.fill(Qt::white);
    // A picture of one colour counts as a failed rendering, and so does one whose width is off by
    // a single pixel.
    EXPECT_TRUE(TarnwellSnapshot::problemWith(blank, 20, 20));
    EXPECT_TRUE(TarnwellSnapshot::problemWith(image, 201, 100));
}

// The first picture is taken as soon as the window has handled what showing it posted; a view that
// changes once shortly after, as one filled in from a worker does, is still captured as it ends up.
TEST(TarnwellSnapshot, CapturesAViewThatChangesAfterShowingAsItEndsUp)
{
    testApplication();
    qm::TemporaryFolder folder;
    auto ready = [] { return new QLabel(QStringLiteral("Ready")); };
    auto later = [] {
        auto* label = new QLabel(QStringLiteral("Waiting"));
        // The label is the timer's context, so the change is dropped if the label is deleted
        // before the 150 ms have passed.
        QTimer::singleShot(150, label, [label] { label->setText(QStringLiteral("Ready")); });
        return label;
    };
    // Here the change waits in the event queue and runs as soon as events are processed, earlier
    // than the timed one.
    auto posted = [] {
        auto* label = new QLabel(QStringLiteral("Waiting"));
        QMetaObject::invokeMethod(
            label, [label] { label->setText(QStringLiteral("Ready")); }, Qt::QueuedConnection);
        return label;
    };
    auto image = [&](const std::function<QWidget*()>& make, const std::string& name) {
        auto file = folder.path() / (name + ".png");
        EXPECT_TRUE(TarnwellSnapshot::capture(make, file, false, "", 200, 100, 0.6)) << name;
        return QImage(QString::fromStdString(file.string()));
    };
    // Whole images are compared, so a picture taken while the label still read "Waiting" would
    // differ from this one.
    QImage expected = image(ready, "Ready");
    EXPECT_EQ(image(later, "Later"), expected);
    EXPECT_EQ(image(posted, "Posted"), expected);
}

// A window that drew only its menu bar passed as long as any pixel differed; the check looks where
// a person looks, at the window's middle, and for words to read there.
TEST(TarnwellSnapshot, FindsNothingToSeeWhereAPersonLooks)
{
    testApplication();
    qm::TemporaryFolder folder;
    // The menu bar gives every such window some differing pixels at its top, whatever its centre
    // holds.
    auto window = [](QWidget* central) {
        auto* main = new QMainWindow;
        for (auto* title : { "File", "Edit", "View", "Window", "Help" })
            main->menuBar()->addMenu(QString::fromLatin1(title));
        main->setCentralWidget(central);
        return main;
    };
    // A block of one colour: it stands out from the background but holds nothing to read.
    auto picture = [] {
        QPixmap pixmap(200, 120);
        pixmap.fill(QColor(0x3A6EA5));
        auto* label = new QLabel;
        label->setPixmap(pixmap);
        label->setAlignment(Qt::AlignCenter);
        return label;
    };
    auto form = [] {
        auto* label = new QLabel(QStringLiteral("Name: Work Desktop\nMemory: 8 GB\nDisk: 64 GB"));
        label->setAlignment(Qt::AlignCenter);
        return label;
    };
    struct Case {
        const char* name;
        std::function<QWidget*()> make;
        bool showsText;
        std::optional<QString> problem;
    };
    // The picture appears twice: it is a problem when text is expected and fine when it isn't. The
    // form has words in the middle and passes. The two messages tell an empty centre from one
    // without words.
    const Case cases[] = {
        { "MenuBarOnly", [&] { return window(new QWidget); }, true,
            QStringLiteral("nothing shows in the window's central area") },
        { "MenuBarAndForm", [&] { return window(form()); }, true, std::nullopt },
        { "PictureWithoutText", [&] { return window(picture()); }, true,
            QStringLiteral("no legible text below the window's top edge") },
        { "PictureOnly", picture, false, std::nullopt },
    };
    for (const auto& c : cases)
        for (bool dark : { false, true }) {
            auto file = folder.path() / (std::string(c.name) + (dark ? "-dark.png" : "-light.png"));
            // Stops the test here, because without a file the checks below would judge an empty
            // image.
            ASSERT_TRUE(TarnwellSnapshot::capture(c.make, file, dark, "", 400, 300, 0)) << c.name;
            QImage image(QString::fromStdString(file.string()));
            EXPECT_EQ(TarnwellSnapshot::problemWith(image, 400, 300, c.showsText), c.problem) << c.name << dark;
        }
}

// A shadowed widget asks itself for its shadow on every update, and deleting a focused one makes one
// (it loses the focus) after its own part is gone: the VM window's Start button took the
// application down that way when a VM started.
TEST(TarnwellWidgets, ShadowedWidgetsCanBeDeletedWhileFocusedAndShown)
{
    testApplication();
    // Each maker hands its widget to the parent it is given, so one loop can treat the different
    // types alike.
    const std::vector<std::pair<const char*, std::function<QWidget*(QWidget*)>>> makers = {
        { "SoftCapsuleButton",
            [](QWidget* parent) {
                return new SoftCapsuleButton(QStringLiteral("Start"), SoftCapsuleButton::Prominence::primary,
                    SoftCapsuleButton::Size::regular, std::nullopt, parent);
            } },
        { "TarnwellButton",
            [](QWidget* parent) {
                return new TarnwellButton(QStringLiteral("Start"), TarnwellButton::Kind::prominent, parent);
            } },
        { "TarnwellCard", [](QWidget* parent) { return new TarnwellCard(true, 16, parent); } },
        { "SoftCard", [](QWidget* parent) { return new SoftCard(20, 8, std::nullopt, SoftElevation::card, parent); } },
        { "SoftGlassPanel",
            [](QWidget* parent) {
                return new SoftGlassPanel(20, SoftElevation::panel, SoftGlassMaterial::regular, std::nullopt, parent);
            } },
    };
    for (const auto& [name, make] : makers) {
        QWidget window;
        window.resize(300, 200);
        auto* widget = make(&window);
        widget->setGeometry(40, 40, 160, 60);
        // Cards and panels may not take the focus by themselves; with this policy setFocus() works
        // on each of them.
        widget->setFocusPolicy(Qt::StrongFocus);
        window.show();
        // Events are processed after showing and again after focusing, so the widget has been
        // shown and the focus request handled before it is deleted.
        QCoreApplication::processEvents();
        widget->setFocus();
        QCoreApplication::processEvents();
        // Deleting a child takes it off its parent's list, so the window won't delete it again at
        // the end of the loop.
        delete widget;
        QCoreApplication::processEvents();
        // Getting here is the result: the test has no value to compare, it only has to survive the
        // deletion and the events after it.
        SUCCEED() << name;
    }
}

// Links used the accent's deep shade on every window, which is barely visible on dark ones.
TEST(TarnwellWidgets, LinksReadOnEveryThemeAndFollowTheirWindow)
{
    testApplication();
    for (auto& theme : TarnwellTheme::all())
        for (bool dark : { false, true })
            for (auto* accent : { &TarnwellAccent::violet(), &TarnwellAccent::amber(), &TarnwellAccent::blue() }) {
                // The link is measured against the background of the same theme and mode; 4.5:1 is
                // the usual accessibility minimum for normal text.
                auto window = paletteColor(ThemeToken::background, theme.palette(dark));
                EXPECT_GE(contrastRatio(linkColor(theme, dark, *accent), window), 4.5) << theme.id << " " << dark;
            }
    // The pale shade on a dark window, the deep one on a light window, when both read.
    auto slate = TarnwellAccent { hexColor(0xA3B1C6), hexColor(0x4A5568) };
    auto& system = TarnwellTheme::named("system");
    EXPECT_EQ(linkColor(system, true, slate), slate.light);
    EXPECT_EQ(linkColor(system, false, slate), slate.dark);
    // The palette's link role must agree with linkColor(), as Qt draws links in other widgets with
    // that role.
    EXPECT_EQ(buildPalette(system, true, slate).color(QPalette::Link), slate.light);

    QWidget window;
    applyLook(&window, system, true, slate);
    TarnwellLinkLabel link(QStringLiteral("https://example.invalid/a?b=1&c=2"), QStringLiteral("Guide <1>"), &window);
    // The colour is written into the link's markup by name, so the text shows which shade is in
    // use.
    EXPECT_TRUE(link.text().contains(slate.light.name()));
    // The caption is plain text inside markup, so its angle brackets have to be escaped to appear
    // as typed.
    EXPECT_TRUE(link.text().contains(QStringLiteral("Guide &lt;1&gt;")));
    // The same label must rewrite its markup when its window turns light, without being created
    // again.
    applyLook(&window, system, false, slate);
    EXPECT_TRUE(link.text().contains(slate.dark.name())) << link.text().toStdString();
}

// Selected rows drew white words on the accent, and the dark themes' pale accents gave them 2:1
// (Nord) to 3.2:1 (Solarized Dark).
TEST(TarnwellWidgets, SelectedWordsReadOnEveryThemesAccent)
{
    testApplication();
    // A floor of 3.5:1 for each theme in both modes, taken straight from the built palette.
    for (auto& theme : TarnwellTheme::all())
        for (bool dark : { false, true }) {
            auto palette = buildPalette(theme, dark, TarnwellAccent::violet());
            EXPECT_GE(contrastRatio(palette.color(QPalette::HighlightedText), palette.color(QPalette::Highlight)), 3.5)
                << theme.id << (dark ? " dark" : " light");
        }
    // These themes have to reach 4.5:1, and here the palette is read from a window, so applyLook()
    // is tested along with it.
    for (auto* id : { "nord", "midnight", "graphite", "rose-pine", "solarized-dark" }) {
        QWidget window;
        applyLook(&window, TarnwellTheme::named(id), true, TarnwellAccent::violet());
        auto palette = window.palette();
        EXPECT_GE(contrastRatio(palette.color(QPalette::HighlightedText), palette.color(QPalette::Highlight)), 4.5)
            << id;
    }
    // Where white reads best it stays.
    auto slate
        = buildPalette(TarnwellTheme::named("system"), true, TarnwellAccent { hexColor(0xA3B1C6), hexColor(0x4A5568) });
    EXPECT_EQ(slate.color(QPalette::HighlightedText), QColor(Qt::white));
}

// Prominent buttons and accent capsules drew white words on the accent, which the dark themes' pale
// accents gave 2:1 (Nord) to 3.2:1 (Solarized Dark); white stays wherever it reads at 3:1.
TEST(TarnwellWidgets, WordsOnTheAccentReadOnEveryTheme)
{
    testApplication();
    struct Case {
        const char* theme;
        bool dark;
        // Whether white is the expected ink; where it isn't, another colour has to reach the
        // contrast.
        bool white;
    };
    for (auto [id, dark, white] : { Case { "nord", true, false }, Case { "midnight", true, false },
             Case { "graphite", true, false }, Case { "rose-pine", true, false }, Case { "solarized-dark", true, true },
             Case { "system", false, true }, Case { "system", true, true } }) {
        QWidget window;
        applyLook(&window, TarnwellTheme::named(id), dark, TarnwellAccent::violet());
        auto* button = new TarnwellButton(QStringLiteral("Save"), TarnwellButton::Kind::prominent, &window);
        auto* capsule = new SoftCapsuleButton(QStringLiteral("Start"), SoftCapsuleButton::Prominence::accent,
            SoftCapsuleButton::Size::regular, std::nullopt, &window);
        button->resize(button->sizeHint());
        capsule->resize(capsule->sizeHint());
        // The capsule sits 4 pixels below the button, so the two don't overlap in the picture
        // taken of the window.
        capsule->move(0, button->height() + 4);
        window.resize(std::max(button->width(), capsule->width()), capsule->geometry().bottom() + 1);
        window.show();
        QCoreApplication::processEvents();
        auto fill = tintOf(button);
        auto ink = inkOnAccent(button, fill);
        EXPECT_EQ(ink == QColor(Qt::white), white) << id << (dark ? " dark" : " light");
        EXPECT_GE(contrastRatio(ink, fill), 3.0) << id;
        // rgb() leaves the alpha out of the comparison; button and capsule must choose the same
        // ink on the same fill.
        EXPECT_EQ(capsule->foreground().rgb(), ink.rgb()) << id;
        // The words as drawn: the pixels in the button's middle that stand out most from its fill
        // (smoothed, they don't reach their full ink).
        auto image = window.grab().toImage();
        // 1 is the lowest contrast there is. The search keeps to the middle, away from the
        // button's borders: with a height of 30 it covers rows 9 to 20, and across it the middle
        // half of the width.
        double best = 1;
        for (int y = button->height() * 3 / 10; y < button->height() * 7 / 10; ++y)
            for (int x = button->width() / 4; x < button->width() * 3 / 4; ++x)
                best = std::max(best, contrastRatio(image.pixelColor(x, y), fill));
        EXPECT_GE(best, 3.0) << id << ": the button's words on its fill";
    }
}

// A tinted pill's words read on a dark window as on a light one: the accent's deep shade alone all
// but vanishes on dark.
TEST(TarnwellWidgets, TintedPillsReadOnDarkWindows)
{
    testApplication();
    for (bool dark : { false, true }) {
        QWidget window;
        applyLook(
            &window, TarnwellTheme::named("system"), dark, TarnwellAccent { hexColor(0xA3B1C6), hexColor(0x4A5568) });
        auto* pill = new TarnwellPill(
            QStringLiteral("Recommended for this computer"), QStringLiteral("checkmark"), true, &window);
        pill->resize(pill->sizeHint());
        window.resize(pill->size());
        auto background = paletteColor(ThemeToken::background, TarnwellTheme::named("system").palette(dark));
        // The background is filled in by hand and the pill drawn on top without a window
        // background, so its translucent fill blends with exactly the colour it is measured
        // against.
        QImage image(pill->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(background);
        pill->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // The strongest pixel stands for the words, as smoothed edges and the faint fill have less
        // contrast.
        double best = 1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                best = std::max(best, contrastRatio(image.pixelColor(x, y), background));
        EXPECT_GE(best, 4.5) << (dark ? "dark" : "light");
    }
}

// Under the kit's style a label or a message box shows its text as plain text unless its maker
// asked for rich text for text of its own, and a link label keeps its link.
TEST(TarnwellWidgets, LabelsAndMessageBoxesShowMarkupAsTextUnlessAskedForRichText)
{
    testApplication();
    // Applies to the whole process and must be in place before the widgets are shown, because a
    // style adjusts a widget when it is polished.
    QApplication::setStyle(makeStyle());
    const QString markup
        = QStringLiteral("<h1>PWNED</h1><img src='/usr/share/pixmaps/x.png'><a href='smb://e/'>fix</a>");
    QWidget window;
    // Left at its default format, a QLabel would recognise this text as markup and render it.
    auto* plain = new QLabel(markup, &window);
    auto* rich = new QLabel(&window);
    // An explicit choice made by the label's owner, which the style has to respect.
    rich->setTextFormat(Qt::RichText);
    rich->setText(QStringLiteral("<b>ours</b>"));
    auto* link = new TarnwellLinkLabel(QStringLiteral("https://tarnwell.example/"), QStringLiteral("Site"), &window);
    window.show();
    EXPECT_EQ(plain->textFormat(), Qt::PlainText);
    // The text is kept character for character; only the format it is read with changes.
    EXPECT_EQ(plain->text(), markup);
    EXPECT_EQ(rich->textFormat(), Qt::RichText);
    EXPECT_EQ(link->textFormat(), Qt::RichText);

    QMessageBox box(QMessageBox::Warning, QStringLiteral("Update Error"), markup, QMessageBox::Ok);
    box.setInformativeText(markup);
    box.show();
    int shown = 0;
    // The message box creates its labels itself, so they are found among its children. None may be
    // rich text, and those holding the markup must be plain.
    for (auto* label : box.findChildren<QLabel*>()) {
        EXPECT_NE(label->textFormat(), Qt::RichText) << label->objectName().toStdString();
        if (label->text() == markup) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
            ++shown;
        }
    }
    // The main text and the informative text; a lower count would mean that a label was missed or
    // its text altered.
    EXPECT_EQ(shown, 2);
    box.close();
    // Puts one of Qt's built-in styles in place so that later tests don't run under the kit's
    // style.
    QApplication::setStyle(QStringLiteral("Fusion"));
}

// A tooltip is outside text as often as a label is (a VM's name, a feed's version): under the kit's
// style it shows the characters it holds, whether a widget's, an item view's or one shown while
// another tip is still up.
TEST(TarnwellWidgets, ToolTipsShowMarkupAsText)
{
    testApplication();
    QApplication::setStyle(makeStyle());
    const QString markup = QStringLiteral("<b>x</b><img src='/usr/share/pixmaps/debian-logo.png'>");
    const QString other = QStringLiteral("<h1>second</h1><a href='smb://e/'>fix</a>");
    QWidget window;
    window.resize(300, 200);
    auto* button = new QWidget(&window);
    button->setGeometry(0, 0, 100, 40);
    button->setToolTip(markup);
    QStandardItemModel model;
    // A second text, different from the button's, makes it clear which tip is up when the label is
    // reused.
    auto* item = new QStandardItem(QStringLiteral("row"));
    item->setToolTip(other);
    model.appendRow(item);
    auto* view = new QListView(&window);
    view->setGeometry(0, 50, 300, 150);
    view->setModel(&model);
    window.show();
    // The window has to be on screen before a tip is asked for, so the test stops here if it never
    // appears.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Qt offers no access to its tip label, so it is found among the top-level widgets by the
    // object name Qt gives it. Null means that no tip is visible.
    auto shownTip = []() -> QLabel* {
        for (auto* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("qtooltip_label") && widget->isVisible())
                return qobject_cast<QLabel*>(widget);
        return nullptr;
    };
    // Sends the event that resting the mouse would cause, without waiting for the hover delay.
    auto ask = [](QWidget* widget, QPoint at) {
        QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
        QApplication::sendEvent(widget, &help);
    };
    ask(button, QPoint(10, 10));
    auto* tip = shownTip();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->text(), markup);
    EXPECT_EQ(tip->textFormat(), Qt::PlainText);
    // The tip still up is reused for the next one.
    ask(view->viewport(), view->visualRect(model.index(0, 0)).center());
    tip = shownTip();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->text(), other);
    EXPECT_EQ(tip->textFormat(), Qt::PlainText);
    // Takes the tip down so that none is left over for the next test.
    QToolTip::hideText();
    QApplication::setStyle(QStringLiteral("Fusion"));
}

// On every dark theme the focus ring, as it shows over the window, is another colour than the
// accent that borders a chosen card or row, so the two can be told apart.
TEST(TarnwellWidgets, TheFocusRingIsNotTheSelectionsAccentOnDarkWindows)
{
    tarnwell::testApplication();
    using namespace tarnwell;
    for (const auto& theme : TarnwellTheme::all()) {
        // Only themes with a dark look matter here.
        if (!theme.dark)
            continue;
        SCOPED_TRACE(theme.id);
        QWidget window;
        applyLook(&window, theme, true, TarnwellAccent::violet());
        auto ring = focusRingColor(&window);
        auto background = themeColor(&window, ThemeToken::background);
        // The ring may be translucent, so each channel is mixed with the background as on screen:
        // at alpha 0.5, a ring channel of 200 over 40 shows as 120.
        auto shown = [&](int ringChannel, int backgroundChannel) {
            return int(ring.alphaF() * ringChannel + (1 - ring.alphaF()) * backgroundChannel);
        };
        auto accent = tintOf(&window);
        // The largest gap among red, green and blue counts; one channel that differs by 48 of 255
        // is enough to tell the colours apart.
        int difference = std::max({ std::abs(shown(ring.red(), background.red()) - accent.red()),
            std::abs(shown(ring.green(), background.green()) - accent.green()),
            std::abs(shown(ring.blue(), background.blue()) - accent.blue()) });
        EXPECT_GE(difference, 48) << ring.name().toStdString() << " against " << accent.name().toStdString();
    }
}
