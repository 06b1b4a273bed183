/*
 * Drives the Settings window and its input page through the widgets a user would touch, then reads
 * the stores back to check that each change was written at once. Widgets are mostly found by their
 * visible text, so rewording a control means changing these tests too. A window keeps references
 * to its preferences and theme stores, so the stores are made before it and outlive it. The
 * library test takes its preferences, folder and model from a fixture, while the others make their
 * own stores. Only the tests that measure heights or scrolling show the window.
 */
#include "Quillmoor/Shell/InputSettingsView.h"
#include "Quillmoor/Shell/SettingsForm.h"
#include "Quillmoor/Shell/SettingsWindow.h"
#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/RemovableMedia/USBHostMonitor.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"
#include "QuillmoorKit/VMWindow/InputPreferences.h"
#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Theme/TarnwellThemeStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace quillmoor;

namespace {

// Returns the first match in child order, or null. A combo box matches when one of its items has
// the text, whether or not it is the chosen one: searching for "30%" finds the battery level menu
// while it reads "10%". Other widgets must have exactly this text.
template <typename W> W* find(QWidget* root, const QString& text)
{
    // The search goes down through all descendants and includes hidden widgets, so finding one
    // doesn't prove that it shows.
    for (auto* widget : root->findChildren<W*>())
        if constexpr (std::is_same_v<W, QComboBox>) {
            // The branch has to be chosen at compile time, because QComboBox has no text() and the
            // other branch wouldn't compile for it.
            if (widget->findText(text) >= 0)
                return widget;
        } else if (widget->text() == text) {
            return widget;
        }
    return nullptr;
}

// Titles come in display order, so comparing the list checks both which tabs exist and how they
// are arranged.
QStringList tabTitles(const SettingsWindow& window)
{
    QStringList titles;
    for (int index = 0; index < window.tabs()->count(); ++index)
        titles << window.tabs()->tabText(index);
    return titles;
}

// GoogleTest wants one fixture class per suite name, so the fixture test needs a name other than
// the SettingsWindow used by the plain tests.
struct SettingsWindowTest : qm::testing::AppModelFixture { };

// A Settings window over a preferences file of its own, without a library.
struct PlainSettings {
    // Members are built in this order and destroyed in reverse: the application must exist before
    // any widget, the folder before the file in it, and both stores before the window that refers
    // to them.
    QApplication& application = tarnwell::testApplication();
    qm::TemporaryFolder folder;
    qm::FilePreferences store { folder.path() / "defaults.json" };
    tarnwell::TarnwellThemeStore themes { store };
    SettingsWindow window { SettingsWindow::Context(store, themes) };
};

}

// Both halves share one store, but the first only looks and changes nothing, so the second still
// starts from the defaults.
TEST(SettingsWindow, TabsBatteryAndCaptureRowsStoreAtOnce)
{
    tarnwell::testApplication();
    qm::TemporaryFolder folder;
    qm::FilePreferences store(folder.path() / "defaults.json");
    tarnwell::TarnwellThemeStore themes(store);
    auto desktop = folder.path() / "Desktop";
    auto shots = folder.path() / "A folder with a rather long name for screenshots";
    std::filesystem::create_directories(desktop);
    std::filesystem::create_directories(shots);

    // No battery: neither the toggle, the level nor the footer.
    {
        SettingsWindow::Context context(store, themes);
        context.desktop = desktop;
        SettingsWindow window(std::move(context));
        EXPECT_EQ(tabTitles(window), (QStringList { "General", "Input", "Capture", "Advanced" }));
        EXPECT_EQ(window.tabs()->currentIndex(), 0);
        EXPECT_FALSE(find<QCheckBox>(&window, "Suspend VMs when the battery is low"));
        auto* keepAwake = find<QComboBox>(window.page(SettingsWindow::Tab::general), "Never");
        ASSERT_TRUE(keepAwake);
        // Without a battery the on-power choice isn't offered.
        EXPECT_EQ(keepAwake->count(), 2);
    }

    // The callbacks capture these two by reference, so they are declared before the window and can
    // be changed after the context has been moved into it. An empty answer stands for a cancelled
    // chooser.
    int checks = 0;
    std::optional<std::filesystem::path> answer;
    SettingsWindow::Context context(store, themes);
    context.hasBattery = true;
    context.batterySettingsChanged = [&] { ++checks; };
    context.desktop = desktop;
    context.videos = folder.path() / "Videos";
    context.chooseCaptureFolder = [&](QWidget*, const std::filesystem::path&) { return answer; };
    SettingsWindow window(std::move(context));
    auto* general = window.page(SettingsWindow::Tab::general);
    auto* suspend = find<QCheckBox>(general, "Suspend VMs when the battery is low");
    auto* level = find<QComboBox>(general, "30%");
    ASSERT_TRUE(suspend && level);
    EXPECT_TRUE(suspend->isChecked());
    EXPECT_EQ(level->currentText(), "10%");
    // Setting the index from code emits the same signal as a user's choice. This is the first of
    // the two battery checks counted below; switching the toggle off is the second.
    level->setCurrentIndex(level->findText("20%"));
    EXPECT_EQ(qm::AppPreferences::batteryThreshold(store), 20);
    suspend->setChecked(false);
    // Switching the toggle off disables the level but keeps the 20, so switching it on again would
    // find the earlier choice.
    EXPECT_FALSE(level->isEnabled());
    EXPECT_EQ(qm::AppPreferences::batteryThreshold(store), 20);
    EXPECT_FALSE(qm::AppPreferences::suspendsOnBattery(store));
    EXPECT_EQ(checks, 2);

    auto* capture = window.page(SettingsWindow::Tab::capture);
    auto* saveTo = capture->findChild<MiddleElidedLabel*>();
    ASSERT_TRUE(saveTo);
    // By default screenshots go to the pictures folder and recordings to the videos folder.
    EXPECT_EQ(saveTo->fullText(), "Desktop and Videos");
    EXPECT_EQ(saveTo->toolTip(), QString::fromStdString(desktop.string() + "\n" + (folder.path() / "Videos").string()));
    auto* change = find<QAbstractButton>(capture, "Change…");
    // The answer is still empty, so this click is a cancel: the label stays as it was and the key
    // stays absent, rather than being written as an empty text.
    change->click();
    EXPECT_EQ(saveTo->fullText(), "Desktop and Videos");
    EXPECT_FALSE(store.value(qm::AppPreferences::captureFolderKey));
    answer = shots;
    change->click();
    EXPECT_EQ(store.stringValue(qm::AppPreferences::captureFolderKey, ""), shots.string());
    EXPECT_EQ(saveTo->fullText(), QString::fromStdString(shots.filename().string()));
    EXPECT_EQ(saveTo->toolTip(), QString::fromStdString(shots.string()));
    // The long folder name no longer fits in 120 pixels, so the shown text gets an ellipsis
    // (0x2026), while fullText() is what the other checks read.
    saveTo->resize(120, saveTo->height());
    EXPECT_TRUE(saveTo->text().contains(QChar(0x2026)));
    // Choosing the pictures folder outright differs from leaving the default: the label then names
    // that one folder and no longer mentions Videos.
    answer = desktop;
    change->click();
    EXPECT_EQ(saveTo->fullText(), "Desktop");

    auto* sound = find<QCheckBox>(capture, "Record sound from the VM");
    sound->setChecked(false);
    EXPECT_FALSE(qm::AppPreferences::recordsSound(store));
}

// The view is made directly over preferences in memory, as it needs neither a window nor a file.
TEST(SettingsWindow, InputTabWritesEachPreference)
{
    tarnwell::testApplication();
    qm::MemoryPreferences store;
    InputSettingsView view(store);
    auto* capture = find<QComboBox>(&view, "Only in full screen");
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->currentText(), "When the window is focused");
    auto* note = view.findChild<QLabel*>(QString(), Qt::FindChildrenRecursively);
    Q_UNUSED(note);
    capture->setCurrentIndex(capture->findText("Only in full screen"));
    EXPECT_EQ(qm::AppPreferences::captureMode(store), qm::KeyboardCaptureMode::fullScreenOnly);

    // This menu is found by position, the second in the view, and its choice by index 2, so
    // reordering either breaks the test. value() gives null when there is no second menu, which
    // the assertion catches.
    auto* release = view.findChildren<QComboBox*>().value(1);
    ASSERT_TRUE(release);
    release->setCurrentIndex(2);
    EXPECT_EQ(qm::AppPreferences::releaseShortcut(store), qm::ReleaseShortcut::controlCommand);

    find<QCheckBox>(&view, "Invert scrolling")->setChecked(true);
    find<QCheckBox>(&view, "Ctrl-click is a right-click")->setChecked(true);
    // The first option stays false because its control wasn't touched; the other two follow the
    // boxes just ticked.
    EXPECT_EQ(qm::AppPreferences::inputOptions(store), (qm::PointerOptions { false, true, true }));
    find<QCheckBox>(&view, "Use Alt as Meta")->setChecked(true);
    EXPECT_TRUE(store.boolValue(InputSettingsView::optionIsMetaKey, false));
}

TEST_F(SettingsWindowTest, LibraryFolderRowFollowsTheModel)
{
    tarnwell::testApplication();
    tarnwell::TarnwellThemeStore themes(preferences);
    // The note shows only when the library's volume is known not to clone (here, as the real
    // volume of the test folder reads).
    makeModel();
    {
        SettingsWindow::Context context(preferences, themes);
        context.model = model;
        SettingsWindow window(std::move(context));
        auto* note = find<QLabel>(window.page(SettingsWindow::Tab::general),
            "This disk can't clone files, so clones and snapshots will be full copies.");
        ASSERT_TRUE(note);
        // The window is never shown, so isVisible() would be false in any case; isHidden() tells
        // whether the note itself was hidden. An unknown cloning answer is an empty optional,
        // which isn't equal to false, so the note stays hidden then too.
        EXPECT_EQ(!note->isHidden(), model->volume().supportsCloning == std::optional<bool>(false));
    }
    // The window in the block above held a second reference and is gone by now, so this lets go of
    // the first model before another is made over the same library.
    model.reset();

    makeModel();
    auto moved = folder.path() / "Elsewhere";
    std::optional<std::filesystem::path> answer;
    SettingsWindow::Context context(preferences, themes);
    context.model = model;
    context.chooseLibraryFolder = [&](QWidget*, const std::filesystem::path&) { return answer; };
    SettingsWindow window(std::move(context));
    auto* general = window.page(SettingsWindow::Tab::general);
    auto* path = general->findChild<MiddleElidedLabel*>();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->toolTip(), QString::fromStdString(libraryFolder().string()));
    auto* change = find<QAbstractButton>(general, "Change…");
    // Cancelled, as the answer is still empty: the model must keep its folder.
    change->click();
    EXPECT_EQ(model->libraryRoot(), libraryFolder());
    answer = moved;
    change->click();
    // The new folder is checked only after settling, unlike the cancelled choice, which leaves
    // nothing to wait for. Model, preference and label must then all agree.
    settle();
    EXPECT_EQ(model->libraryRoot(), moved);
    EXPECT_EQ(qm::AppPreferences::libraryPath(preferences), moved);
    EXPECT_EQ(path->toolTip(), QString::fromStdString(moved.string()));

    // Keep Running in Background is stored under its raw text.
    auto* close = find<QComboBox>(general, "Keep Running in Background");
    EXPECT_EQ(close->currentText(), "Ask");
    close->setCurrentIndex(close->findText("Keep Running in Background"));
    EXPECT_EQ(preferences.stringValue(qm::AppPreferences::closeActionKey, ""), "keepRunning");
}

// Scrolling a tab with the pointer over a menu scrolls the tab and leaves the menu alone; a tab
// scrolls no further than its last section.
TEST(SettingsWindow, TheWheelScrollsTabsPastTheirMenus)
{
    tarnwell::testApplication();
    qm::TemporaryFolder folder;
    qm::FilePreferences store(folder.path() / "defaults.json");
    tarnwell::TarnwellThemeStore themes(store);
    SettingsWindow::Context context(store, themes);
    context.hasBattery = true;
    context.desktop = folder.path();
    SettingsWindow window(std::move(context));
    // Visibility, geometry and scroll ranges mean something only once the window is shown and its
    // layouts have run, hence the event processing after each tab change.
    window.show();
    for (int index = 0; index < window.tabs()->count(); ++index) {
        window.tabs()->setCurrentIndex(index);
        QCoreApplication::processEvents();
        auto* area = qobject_cast<QScrollArea*>(window.tabs()->widget(index));
        ASSERT_TRUE(area);
        auto* page = area->widget();
        // Finds the lower edge of the lowest visible section. Hidden sections are skipped, since
        // they take no room.
        int lastBottom = 0;
        for (auto* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isVisible())
                lastBottom = std::max(lastBottom, child->geometry().bottom());
        // A page may fill its viewport or end up to 24 points below its last section, whichever is
        // more. In a viewport 500 high, a last section ending at 700 allows 724, and one ending at
        // 300 allows 500.
        EXPECT_LE(page->height(), std::max(area->viewport()->height(), lastBottom + 24))
            << window.tabs()->tabText(index).toStdString() << " is " << page->height()
            << " tall, its last section ends at " << lastBottom;
    }

    window.tabs()->setCurrentIndex(0);
    QCoreApplication::processEvents();
    auto* area = qobject_cast<QScrollArea*>(window.tabs()->widget(0));
    auto* close = find<QComboBox>(window.page(SettingsWindow::Tab::general), "Keep Running in Background");
    ASSERT_TRUE(close && area);
    // If the tab fitted its window, the scroll bar couldn't move and the last check would say
    // nothing about the wheel.
    ASSERT_GT(area->verticalScrollBar()->maximum(), 0) << "the General tab is taller than its window";
    area->verticalScrollBar()->setValue(0);
    int before = area->verticalScrollBar()->value();
    auto chosen = close->currentIndex();
    auto stored = qm::AppPreferences::windowCloseAction(store);
    for (int step = 0; step < 2; ++step) {
        QPointF centre = QRectF(close->rect()).center();
        // An angle of -120 is one ordinary wheel notch downwards. The event goes straight to the
        // menu, so the tab moves only if the menu passes it on.
        QWheelEvent wheel(centre, close->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(close, &wheel);
    }
    EXPECT_EQ(close->currentIndex(), chosen);
    EXPECT_EQ(qm::AppPreferences::windowCloseAction(store), stored);
    EXPECT_GT(area->verticalScrollBar()->value(), before) << "the tab scrolls instead";
}

// Each tab carries its own glyph beside its title.
TEST(SettingsWindow, TabsShowTheirSymbols)
{
    PlainSettings settings;
    auto& window = settings.window;
    // Equal pictures collapse into one entry, so two tabs sharing a glyph would leave the set
    // smaller than the number of tabs.
    std::set<QByteArray> pictures;
    for (int index = 0; index < window.tabs()->count(); ++index) {
        auto icon = window.tabs()->tabIcon(index);
        ASSERT_FALSE(icon.isNull()) << window.tabs()->tabText(index).toStdString();
        // Every icon is drawn at the same size so that the raw bytes can be compared; the byte
        // array makes its own copy, as the image is gone after each round.
        auto image = icon.pixmap(18, 18).toImage();
        pictures.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    }
    EXPECT_EQ(pictures.size(), size_t(window.tabs()->count()));
}

// The Advanced tab opens with what a plugged-in USB device does; the choice is stored at once and
// is what routing reads.
TEST(SettingsWindow, TheAdvancedTabStartsWithTheUSBChoice)
{
    PlainSettings settings;
    // The names bind to the members of PlainSettings by position, so adding or moving a member
    // there has to be repeated here.
    auto& [application, folder, store, themes, window] = settings;
    auto* page = window.page(SettingsWindow::Tab::advanced);
    ASSERT_TRUE(page);
    auto* picker = page->findChild<QComboBox*>(QStringLiteral("usbConnectPreference"));
    ASSERT_TRUE(picker);
    // The topmost menu is found by its position within the page, not by child order, which follows
    // creation and needn't match the layout. On equal heights the earlier one stays.
    QComboBox* first = nullptr;
    for (auto* menu : page->findChildren<QComboBox*>())
        if (!first || menu->mapTo(page, QPoint()).y() < first->mapTo(page, QPoint()).y())
            first = menu;
    EXPECT_EQ(first, picker);
    QStringList options;
    for (int index = 0; index < picker->count(); ++index)
        options << picker->itemText(index);
    EXPECT_EQ(options, (QStringList { "Ask", "Keep It on This Computer", "Connect It to the VM" }));
    EXPECT_EQ(picker->currentText(), "Ask");

    picker->setCurrentIndex(picker->findText("Keep It on This Computer"));
    // What is stored is a short raw value, not the menu's text, so the wording can change without
    // losing the choice.
    EXPECT_EQ(store.stringValue(qm::USBHostMonitor::preferenceKey, ""), "mac");
    qm::USBDeviceInfo stick;
    stick.vendorID = 0x1a2b;
    stick.productID = 0xc3;
    // The same identifier is passed as the front one and in the list, so keeping the device here
    // comes from the stored choice and not from having no VM to offer.
    auto front = qm::UUID::random();
    EXPECT_EQ(qm::USBHostMonitor::route(stick, store, front, { front }).kind, qm::USBRouteDecision::Kind::keepOnMac);

    // The opposite direction: a value written straight to the store is what a newly made window
    // starts with.
    store.setValue(qm::USBHostMonitor::preferenceKey, std::string("vm"));
    SettingsWindow again(SettingsWindow::Context(store, themes));
    EXPECT_EQ(again.page(SettingsWindow::Tab::advanced)
                  ->findChild<QComboBox*>(QStringLiteral("usbConnectPreference"))
                  ->currentText(),
        "Connect It to the VM");
}

// The window's height follows the tab shown: each tab's form and no blank band under a short one.
TEST(SettingsWindow, TheHeightFollowsTheSelectedTab)
{
    PlainSettings settings;
    auto& window = settings.window;
    window.show();
    QCoreApplication::processEvents();
    std::map<int, int> heights;
    // The first round records the heights and the second compares them, with General now reached
    // from the last tab instead of at the start. A height that depended on the tab before would
    // differ.
    for (int round = 0; round < 2; ++round)
        for (int index = 0; index < window.tabs()->count(); ++index) {
            window.tabs()->setCurrentIndex(index);
            QCoreApplication::processEvents();
            // The tab is read from a property because index and enum value can differ: with
            // Storage absent, Advanced sits at index 3 but has the value 4.
            auto tab = SettingsWindow::Tab(window.tabs()->widget(index)->property("settingsTab").toInt());
            // All of the window's height that isn't the current page, such as the tab bar and
            // margins. A blank band under a short form would push it past the limit.
            int chrome = window.height() - window.tabs()->currentWidget()->height();
            EXPECT_EQ(window.tabs()->currentWidget()->height(), SettingsWindow::formHeight(tab))
                << window.tabs()->tabText(index).toStdString();
            EXPECT_LT(chrome, 80) << window.tabs()->tabText(index).toStdString();
            if (round == 1) {
                EXPECT_EQ(window.height(), heights[index]) << "the same height each time";
            }
            heights[index] = window.height();
        }
    EXPECT_LT(heights[2], heights[0]) << "Capture is shorter than General";
}
