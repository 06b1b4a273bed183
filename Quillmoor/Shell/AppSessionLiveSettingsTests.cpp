/*
 * Changes settings while a session is running and checks that windows already open, the shelf and
 * the VM's settings page follow without a restart. Each test claims the private home, creates a
 * bundle on disk, starts a session and waits for that bundle's item before touching any window.
 * The home is shared by the tests of one process, so each one uses a VM name of its own and finds
 * its item by the bundle's path, not by its place in the library.
 */
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Core/AppFolders.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Library/ShelfModel.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/ScreenshotPrivacySettings.h"
#include "Quillmoor/Shell/SettingsWindow.h"
#include "Quillmoor/VMSettings/VMSettingsPage.h"
#include "Quillmoor/VMSettings/VMSettingsView.h"
#include "Quillmoor/VMSettings/VMSettingsWindow.h"
#include "Quillmoor/VMWindow/QtVMWindowManager.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "Quillmoor/VMWindow/VMWindowChromeViews.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "Quillmoor/VMWindow/VMWindowDeviceItems.h"
#include "QuillmoorKit/Library/Tags.h"
#include "QuillmoorKit/NewVM/WelcomeController.h"
#include "QuillmoorKit/VMSettings/VMSettingsModel.h"
#include "QuillmoorKit/VMWindow/ThumbnailStore.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    // The application's stores live in a home of this process's own, set before anything reads them.
    bool livesInItsOwnHome()
    {
        // Static, so the folder outlives the single test that first asks for it: the preferences
        // opened there stay in use until the process ends.
        static qm::TemporaryFolder folder;
        return SessionTesting::usePrivateHome(folder.path());
    }

    // A VM in the library whose one tag is red.
    fs::path makeRedTaggedVM(const std::string& name)
    {
        // Reads the standard preferences, so livesInItsOwnHome() has to have succeeded first, or
        // the bundle would go to a library outside the test's home.
        auto library = qm::AppPreferences::libraryPath(qm::Preferences::standard());
        fs::create_directories(library);
        // The disk of 20 GB is what the disk size test measures its typed values against.
        qm::VMSpec spec { name, qm::GuestOS::linux, qm::CPUArch::x86_64, 2, 2048, 20 };
        qm::VMConfig config(qm::UUID::random(), spec, qm::DisplaySettings { 1280, 800, 144 });
        qm::setTags(config, { "Work" });
        qm::setTagColor(config, qm::TagColor::red, "Work");
        return qm::VMBundle::create(config, library / (name + ".quillmoor")).url();
    }

    // The border toggle in Settings redraws the VM windows already open, both ways.
    TEST(AppSessionLiveSettings, TheTagColourBorderFollowsTheSettingInOpenWindows)
    {
        tarnwell::testApplication();
        if (!livesInItsOwnHome())
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto bundle = makeRedTaggedVM("Bordered");
        SessionTesting::RunningSession app;
        auto item = app.waitForItem(bundle);
        ASSERT_NE(item, nullptr);
        app.model().windows().show(item);
        auto* windows = dynamic_cast<QtVMWindowManager*>(&app.model().windows());
        ASSERT_NE(windows, nullptr);
        // A QPointer turns null if the window is destroyed, so the check below can't read a dead
        // window.
        QPointer<VMWindowController> window = windows->window(item->id());
        ASSERT_TRUE(window && window->deviceItems() && window->deviceItems()->border());
        auto* border = window->deviceItems()->border();
        EXPECT_EQ(border->color(), std::nullopt) << "off by default";

        app.delegate.showSettings();
        QCheckBox* toggle = nullptr;
        // The check box is found by its visible text in a settings window that is showing. If the
        // wording changes, toggle stays null and the test stops at the assertion.
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* settings = qobject_cast<SettingsWindow*>(widget); settings && settings->isVisible())
                for (auto* box : settings->findChildren<QCheckBox*>())
                    if (box->text() == QStringLiteral("Show tag color around VM windows"))
                        toggle = box;
        ASSERT_NE(toggle, nullptr);
        for (bool on : { true, false }) {
            // The border is read straight after this call with no events run in between, so the
            // change has to reach the open window synchronously. Starting from off, true and then
            // false are both real changes, which a check box needs before it signals.
            toggle->setChecked(on);
            EXPECT_EQ(border->color().has_value(), on) << "setting " << on;
        }
        window->close();
    }

    // Making screenshots private by default takes a VM's picture off the shelf at once, and turning
    // it back brings the picture back, with nothing else changing in the library.
    TEST(AppSessionLiveSettings, ThePrivacyDefaultHidesAndShowsShelfPicturesAtOnce)
    {
        tarnwell::testApplication();
        if (!livesInItsOwnHome())
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto bundle = makeRedTaggedVM("Pictured");
        SessionTesting::RunningSession app;
        auto item = app.waitForItem(bundle);
        ASSERT_NE(item, nullptr);
        auto* shelf = app.delegate.libraryWindow()->shelfModel();
        // Looks the row up afresh on each call, so the answer holds even if the shelf reorders or
        // rebuilds its rows between two checks.
        auto shownPicture = [&] {
            auto row = shelf->rowOf(item->id());
            return row && shelf->rowAt(*row).thumbnail != nullptr;
        };
        item->setLiveThumbnail(std::make_shared<qm::VMThumbnail>(qm::VMThumbnail { 2, 1, std::string(8, '\x7f') }));
        ASSERT_TRUE(tarnwell::runEventsUntil(shownPicture, 5s));

        auto& privacy = qm::ScreenshotPrivacy::shared(app.model().preferences());
        // Hiding comes first because the picture is showing now. No new thumbnail is set before
        // the second pass, so the picture has to come back from what is already held.
        for (bool hidden : { true, false }) {
            privacy.setPrivateByDefault(hidden);
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return shownPicture() != hidden; }, 3s))
                << (hidden ? "the picture stays while private" : "the picture stays away");
        }
    }

    // A disk size typed in the Settings window below the size the disk has, one that rounds to that
    // size included, is said to be one a disk can't shrink to, and can't be saved; one above it is
    // taken.
    TEST(AppSessionLiveSettings, ADiskTypedBelowItsSizeSaysItCanOnlyGrow)
    {
        tarnwell::testApplication();
        if (!livesInItsOwnHome())
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto bundle = makeRedTaggedVM("Sized");
        SessionTesting::RunningSession app;
        auto item = app.waitForItem(bundle);
        ASSERT_NE(item, nullptr);
        auto* window = VMSettingsWindowManager::shared().show(item);
        ASSERT_NE(window, nullptr);
        auto* page = window->view()->page(qm::VMSettingsSection::hardware);
        ASSERT_NE(page, nullptr);
        QLineEdit* field = nullptr;
        if (auto* cell = page->findChild<QWidget*>(QStringLiteral("disk")))
            field = cell->findChild<QLineEdit*>();
        FieldMessageLabel* words = nullptr;
        for (auto* label : page->findChildren<FieldMessageLabel*>())
            if (label->field() == qm::VMSettingsField::disk)
                words = label;
        ASSERT_TRUE(field && words);
        const QString shrinks = QStringLiteral("Disks can only grow. It is 20 GB now.");
        // 19.5 and 19999 MB both round to 20, the present size, and are still refused because the
        // typed amount is smaller. 20.4 is accepted but rounds to 20, so there is nothing to save,
        // while 20.5 rounds to 21 and is the one value that enables Save.
        const std::pair<QString, bool> typed[] = {
            { QStringLiteral("19.5"), true },
            { QStringLiteral("19999 MB"), true },
            { QStringLiteral("19"), true },
            { QStringLiteral("20.4"), false },
            { QStringLiteral("20.5"), false },
        };
        for (const auto& [text, refused] : typed) {
            SCOPED_TRACE(text.toStdString());
            // Puts the draft back first, so that no row is judged by what the row before it left.
            window->model()->revert();
            field->setFocus();
            field->setText(text);
            // Return commits the text, since setText alone doesn't count as finished editing.
            QTest::keyClick(field, Qt::Key_Return);
            EXPECT_EQ(words->messages()->text().contains(shrinks), refused) << words->messages()->text().toStdString();
            EXPECT_EQ(window->view()->saveButton()->isEnabled(), !refused && text == QStringLiteral("20.5"));
        }
        // Holds because 20.5 is the last row: the loop reverts before each row but not after the
        // last.
        EXPECT_EQ(window->model()->draft().spec.diskGB, 21);
        // The draft still differs from the saved disk size, so the window is closed by the call
        // that puts no question.
        VMSettingsWindowManager::shared().closeWithoutAsking(item->id());
    }

}
}
