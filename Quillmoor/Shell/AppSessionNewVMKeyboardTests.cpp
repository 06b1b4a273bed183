#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/NewVM/NewVMSheet.h"
#include "Quillmoor/NewVM/NewVMWidgets.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "QuillmoorKit/Provisioning/KitResource.h"
#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Theme/TarnwellThemeStore.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"
#include "TarnwellUI/Widgets/TarnwellFocusRing.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    // The shipped cloud images, every download pointed at a closed port on this computer.
    void useLoopbackCloudImages(const fs::path& folder)
    {
        auto shipped = nlohmann::json::parse(qm::KitResource::read("CloudImages", "json"));
        for (auto& image : shipped["images"]) {
            image["imageURL"] = "http://127.0.0.1:9/" + image["id"].get<std::string>() + ".qcow2";
            image["checksumURL"] = "http://127.0.0.1:9/SHA256SUMS";
        }
        fs::create_directories(folder);
        qm::FileIO::writeAtomically(folder / "CloudImages.json", shipped.dump());
        ::setenv("QUILLMOOR_RESOURCES_DIR", folder.c_str(), 1);
    }

    void typeKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        auto* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
        ASSERT_TRUE(target) << "nothing has the keyboard";
        QTest::keyClick(target, Qt::Key(key), modifiers);
        QCoreApplication::processEvents();
    }

    // Presses Tab until the focus is on what `wanted` accepts; false after a lap of the window.
    bool tabUntil(const std::function<bool(QWidget*)>& wanted)
    {
        for (int i = 0; i < 80; ++i) {
            typeKey(Qt::Key_Tab);
            if (auto* focused = QApplication::focusWidget(); focused && wanted(focused))
                return true;
        }
        return false;
    }

    // With QUILLMOOR_FOCUS_PNG set, the window as it shows the focus now, light, dark and in the
    // dark Midnight theme, for a person to look at.
    void grabFocusForLooking(QWidget* window, const char* name)
    {
        const char* prefix = std::getenv("QUILLMOOR_FOCUS_PNG");
        if (!prefix)
            return;
        auto& themes = tarnwell::TarnwellThemeStore::shared();
        auto theme = themes.themeID();
        auto grab = [&](const char* suffix) {
            tarnwell::runEventsUntil([] { return false; }, 300ms);
            window->grab().save(QString::fromUtf8(prefix) + QString::fromUtf8(name) + QString::fromUtf8(suffix));
        };
        themes.setMode(tarnwell::TarnwellAppearanceMode::light);
        grab("-light.png");
        themes.setMode(tarnwell::TarnwellAppearanceMode::dark);
        grab("-dark.png");
        themes.setThemeID("midnight");
        grab("-midnight.png");
        themes.setThemeID(theme);
        themes.setMode(tarnwell::TarnwellAppearanceMode::light);
    }

    ChoiceCard* focusedChoiceCard()
    {
        return qobject_cast<ChoiceCard*>(QApplication::focusWidget());
    }

    // The application as main() builds it, driven by keys alone: Ctrl+N opens the assistant, Tab
    // moves among the guest cards without choosing, Space chooses, and then the ready-made images, whose focus shows as
    // the kit's ring, the arrows move among them, and Tab, typing and Return make a cloud-image VM.
    TEST(AppSessionNewVM, TheAssistantWalkedByKeyboardMakesACloudImageVM)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        useLoopbackCloudImages(folder.path() / "resources");
        AppDelegate delegate;
        AppSession session(delegate, true);
        ASSERT_TRUE(SessionTesting::showsLibraryOf(session, 0));
        auto& model = session.model();
        auto* library = delegate.libraryWindow();
        library->activateWindow();
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return library->isActiveWindow(); }, 5s));

        typeKey(Qt::Key_N, Qt::ControlModifier);
        NewVMSheet* sheet = nullptr;
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] {
                sheet = library->findChild<NewVMSheet*>();
                if (sheet && sheet->isVisible() && !sheet->isActiveWindow())
                    sheet->activateWindow();
                return sheet && sheet->isActiveWindow();
            },
            5s));
        EXPECT_EQ(sheet->headerTitle(), "What would you like to run?");

        // Tab only moves the focus among the cards; Space chooses, and the choice stays while Tab
        // goes on to the buttons and back.
        auto named = [](const char* name) {
            return [name](QWidget* widget) {
                return qobject_cast<ChoiceCard*>(widget) && widget->accessibleName() == QString::fromUtf8(name);
            };
        };
        auto card = [&](const char* name) {
            for (auto* each : sheet->findChildren<ChoiceCard*>())
                if (each->accessibleName() == QString::fromUtf8(name))
                    return each;
            return static_cast<ChoiceCard*>(nullptr);
        };
        ASSERT_TRUE(card("Linux") && card("Other"));
        ASSERT_TRUE(tabUntil(named("Linux")));
        EXPECT_TRUE(tarnwell::focusRingAround(QApplication::focusWidget()));
        EXPECT_TRUE(card("Linux")->isSelected());
        ASSERT_TRUE(tabUntil(named("Other")));
        EXPECT_TRUE(card("Linux")->isSelected()) << "Tab chose the card it reached";
        EXPECT_FALSE(card("Other")->isSelected());
        typeKey(Qt::Key_Space);
        EXPECT_TRUE(card("Other")->isSelected());
        ASSERT_TRUE(tabUntil([](QWidget* widget) { return !qobject_cast<ChoiceCard*>(widget); }));
        EXPECT_TRUE(card("Other")->isSelected());
        for (int i = 0; i < 20 && !named("Linux")(QApplication::focusWidget()); ++i)
            typeKey(Qt::Key_Backtab, Qt::ShiftModifier);
        ASSERT_TRUE(named("Linux")(QApplication::focusWidget()));
        EXPECT_TRUE(card("Other")->isSelected()) << "Shift+Tab chose the card it reached";
        grabFocusForLooking(sheet, "guest");
        // Space chooses Linux again; Return continues with it.
        typeKey(Qt::Key_Space);
        EXPECT_TRUE(card("Linux")->isSelected());
        typeKey(Qt::Key_Return);
        ASSERT_EQ(sheet->headerTitle(), "Choose a Source");

        // The first ready-made image takes the focus by Tab, with its ring; Space chooses it and the
        // right arrow moves the choice and the focus to the next.
        ASSERT_TRUE(tabUntil([](QWidget* widget) { return qobject_cast<ChoiceCard*>(widget) != nullptr; }));
        auto* first = focusedChoiceCard();
        EXPECT_TRUE(tarnwell::focusRingAround(first));
        typeKey(Qt::Key_Space);
        EXPECT_TRUE(first->isSelected());
        typeKey(Qt::Key_Right);
        auto* second = focusedChoiceCard();
        ASSERT_TRUE(second);
        EXPECT_NE(second, first);
        EXPECT_TRUE(second->isSelected());
        EXPECT_FALSE(first->isSelected());
        EXPECT_TRUE(tarnwell::focusRingAround(second));
        EXPECT_FALSE(tarnwell::focusRingAround(first));
        grabFocusForLooking(sheet, "source");
        auto chosen = second->accessibleName();
        typeKey(Qt::Key_Return);
        ASSERT_EQ(sheet->headerTitle(), "Name and Size");

        // A lap of Tab over the step visits only controls a person sees, each showing its focus:
        // the kit's ring, or the frame the style draws around a field, box or slider.
        auto showsItsFocus = [](QWidget* widget) {
            if (tarnwell::focusRingAround(widget) || qobject_cast<tarnwell::TarnwellButton*>(widget))
                return true;
            bool framedByStyle = qobject_cast<QLineEdit*>(widget) || qobject_cast<QCheckBox*>(widget)
                || qobject_cast<QComboBox*>(widget) || qobject_cast<QSlider*>(widget);
            return framedByStyle && widget->styleSheet().isEmpty();
        };
        QStringList lap;
        QWidget* start = nullptr;
        for (int i = 0; i < 40; ++i) {
            typeKey(Qt::Key_Tab);
            auto* focused = QApplication::focusWidget();
            ASSERT_TRUE(focused);
            if (focused == start)
                break;
            if (!start)
                start = focused;
            auto name = QString::fromUtf8(focused->metaObject()->className()) + QLatin1Char(' ')
                + (focused->accessibleName().isEmpty() ? focused->objectName() : focused->accessibleName());
            lap << name;
            EXPECT_TRUE(focused->isVisible() && !focused->visibleRegion().isEmpty()) << name.toStdString();
            EXPECT_TRUE(showsItsFocus(focused)) << name.toStdString() << " shows no focus";
        }
        EXPECT_GE(lap.size(), 5) << lap.join(", ").toStdString();

        // No keys in this home: a password, typed into the field Tab reaches, lets Create go.
        ASSERT_TRUE(tabUntil([](QWidget* widget) {
            auto* field = qobject_cast<QLineEdit*>(widget);
            return field && field->echoMode() == QLineEdit::Password;
        }));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("pw-by-keys"));
        grabFocusForLooking(sheet, "configure");
        typeKey(Qt::Key_Return);

        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return model.itemList().size() == 1; }, 10s));
        auto item = model.itemList().front();
        ASSERT_TRUE(item->config());
        ASSERT_TRUE(item->config()->pendingInstall);
        EXPECT_EQ(item->config()->pendingInstall->source.kind, qm::InstallSource::Kind::linuxCloudImage);
        EXPECT_TRUE(QString::fromStdString(item->config()->pendingInstall->source.title).startsWith(chosen))
            << chosen.toStdString() << " / " << item->config()->pendingInstall->source.title;
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return !library->findChild<NewVMSheet*>(); }, 5s));
        // The download finds nothing on the closed port; the install stops there.
        tarnwell::runEventsUntil([&] { return model.runningTasks() == 0; }, 30s);
    }

}
}
