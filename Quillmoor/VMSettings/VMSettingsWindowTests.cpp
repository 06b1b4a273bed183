/*
 * Drives the real settings windows over a sample library and checks what they show, save and ask.
 * The fixture points the shared window manager at its own sample model and replaces the sheet
 * presenter, so alerts are recorded and answered at once instead of being shown. Tests open a
 * window by VM name, edit the model's draft or click buttons, and then look at the view, the
 * recorded alerts and the config read back from the bundle. Because the manager is shared between
 * tests, the fixture must empty it again. The last test covers the library inspector's idle and
 * nested virtualization options, which take effect without a Save button.
 */
#include "Quillmoor/Library/LibraryTestSupport.h"
#include "Quillmoor/Shell/ScreenshotPrivacySettings.h"
#include "Quillmoor/VMSettings/MachineOptionsSection.h"
#include "Quillmoor/VMSettings/VMSettingsView.h"
#include "Quillmoor/VMSettings/VMSettingsWindow.h"
#include "QuillmoorKit/Runtime/IdlePolicy.h"
#include "QuillmoorKit/VMSettings/VMSettingsModel.h"
#include "QuillmoorKit/VMWindow/ThumbnailStore.h"
#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QToolButton>
#include <cmath>
#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    using librarytest::spin;
    using Section = qm::VMSettingsSection;

    // The application's settings windows over the sample library, with their sheets answered from
    // a list and recorded.
    struct SettingsWindows {
        // Members initialize in this order: the application must exist before any widget, and
        // `privacy` needs the preferences that `sample` owns.
        QApplication& application = tarnwell::testApplication();
        SampleLibrary sample { SampleLibrary::Contents::sample };
        qm::ScreenshotPrivacy privacy { sample.preferences() };
        VMSettingsWindowManager& manager = VMSettingsWindowManager::shared();
        std::vector<qm::Alert> sheets;
        // Button indices for the coming sheets, used up from the front. When the list is empty the
        // last button is pressed.
        std::deque<size_t> answers;

        SettingsWindows()
        {
            manager.appModel = [this] { return sample.model(); };
            manager.preferences = &sample.preferences();
            manager.privacy = &privacy;
            // Runs for each new window before it shows, so no alert can reach the real message
            // box.
            manager.prepare = [this](VMSettingsWindowController& window) {
                window.presentSheet = [this](const qm::Alert& alert, std::function<void(qm::AlertResponse)> answer) {
                    sheets.push_back(alert);
                    // The default answer is the last button, which is Cancel in the sheets these
                    // tests leave unanswered. With three buttons that is index 2. An alert must
                    // have at least one button, since zero minus one would wrap around.
                    size_t button = alert.buttons.size() - 1;
                    if (!answers.empty()) {
                        button = answers.front();
                        answers.pop_front();
                    }
                    // Answers before the presenter returns, so a test can check the outcome right
                    // after the click or close that raised the sheet.
                    answer({ button, false });
                };
            };
        }
        // The windows go first, while the model and preferences they use are still alive. Closing
        // without asking keeps leftover edits in a draft from raising a sheet during cleanup.
        ~SettingsWindows()
        {
            for (auto& item : sample.model()->itemList())
                manager.closeWithoutAsking(item->id());
            // Drops the callbacks that captured this fixture, as the manager outlives it. The
            // event loop then runs once more so that pending work finishes before the members are
            // destroyed.
            manager = {};
            spin();
        }
        VMSettingsWindowController* open(const std::string& name)
        {
            // Returns null when the manager opens nothing, so tests assert the pointer before
            // using it.
            auto* window = manager.show(sample.named(name));
            spin();
            return window;
        }
    };

    TEST(VMSettingsWindow, OneWindowPerVMTitledByItsName)
    {
        SettingsWindows app;
        auto* window = app.open("Windows 11");
        ASSERT_TRUE(window);
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Windows 11 Settings"));
        EXPECT_EQ(app.open("Windows 11"), window) << "a second request only brings it forward";
        EXPECT_EQ(app.manager.count(), 1u);
        EXPECT_GE(window->minimumWidth(), 580);
        EXPECT_GE(window->minimumHeight(), 380);

        // The sidebar rows carry their titles as tooltips. Comparing the whole list checks the
        // order as well as which sections are left out.
        std::vector<QString> titles;
        for (int row = 0; row < window->view()->sidebar()->count(); ++row)
            titles.push_back(window->view()->sidebar()->item(row)->toolTip());
        EXPECT_EQ(titles,
            (std::vector<QString> {
                "General", "Hardware", "Display", "Keyboard and Pointer", "Sound", "Network", "Advanced" }))
            << "a Windows VM has no Drives or Sharing";

        // Rows count from zero, so row 3 is "Keyboard and Pointer" in the list above. Selecting it
        // in the view has to reach the model's section.
        window->view()->sidebar()->setCurrentRow(3);
        EXPECT_EQ(window->model()->section(), Section::input);

        // A rename elsewhere retitles the window.
        auto item = app.sample.named("Windows 11");
        app.sample.model()->rename(item, "Windows Lab");
        // There is no spin between the rename and this check, so the title has to follow within
        // the rename call itself.
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Windows Lab Settings"));
    }

    // Every section's title shows whole in the sidebar, also beside the mark of a section that
    // needs attention.
    TEST(VMSettingsWindow, TheSidebarShowsEveryTitleWhole)
    {
        SettingsWindows app;
        auto* window = app.open("Work Desktop");
        ASSERT_TRUE(window);
        auto* sidebar = window->view()->sidebar();
        // The marks are forced visible whatever the state of the VM, which gives each title the
        // least room it can have. The spin below lets the layout settle before widths are
        // measured.
        for (auto* mark : sidebar->findChildren<QWidget*>())
            if (mark->accessibleName() == QStringLiteral("Needs attention"))
                mark->show();
        spin();
        auto labels = sidebar->findChildren<QLabel*>(QStringLiteral("sectionTitle"));
        // Without this check the loop would pass trivially if no label were found.
        ASSERT_EQ(labels.size(), sidebar->count());
        for (auto* label : labels)
            EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()))
                << label->text().toStdString();
        EXPECT_GE(sidebar->parentWidget()->width(), VMSettingsView::sidebarWidth);
    }

    // The sections' symbols took their ink from the palette when the sidebar was filled: after a
    // change to the dark appearance the unselected ones stayed dark on the dark sidebar.
    TEST(VMSettingsWindow, TheSidebarSymbolsFollowAChangeOfAppearance)
    {
        SettingsWindows app;
        auto* window = app.open("Work Desktop");
        ASSERT_TRUE(window);
        auto* sidebar = window->view()->sidebar();
        auto symbols = sidebar->findChildren<QWidget*>(QStringLiteral("sectionSymbol"));
        // The symbols are looked up by row number below, so there must be exactly one for each
        // row.
        ASSERT_EQ(symbols.size(), sidebar->count());
        // The lightness of the symbol's strongest stroke: its pixel farthest from the sidebar's behind it.
        auto ink = [](QWidget* symbol) {
            auto image = symbol->grab().toImage();
            // The corner pixel stands for the background, so a symbol must leave its corner
            // unpainted. On a background of 0.9, a stroke of 0.2 differs by 0.7 and wins over a
            // softened edge of 0.6, which differs by only 0.3.
            double behind = image.pixelColor(0, 0).lightnessF(), strongest = behind;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    double lightness = image.pixelColor(x, y).lightnessF();
                    if (std::abs(lightness - behind) > std::abs(strongest - behind))
                        strongest = lightness;
                }
            return strongest;
        };
        auto& theme = tarnwell::TarnwellTheme::named("system");
        // Going light, dark and light again tests the change in both directions, so ink that is
        // fixed at creation or after the first switch is caught.
        for (bool dark : { false, true, false }) {
            tarnwell::applyLook(window, theme, dark, tarnwell::accentOf(nullptr));
            spin();
            for (int row = 0; row < sidebar->count(); ++row) {
                // The selected row is left out because the expectations below are about unselected
                // symbols only.
                if (row == sidebar->currentRow())
                    continue;
                auto title = sidebar->item(row)->toolTip().toStdString();
                if (dark)
                    EXPECT_GT(ink(symbols[row]), 0.5) << title << ": light ink on the dark sidebar";
                else
                    EXPECT_LT(ink(symbols[row]), 0.5) << title << ": dark ink on the light sidebar";
            }
        }
    }

    TEST(VMSettingsWindow, UnreadableVMOpensNothing)
    {
        SettingsWindows app;
        // The damaged VM is recognized by having no config. The assertion after the loop makes
        // sure the sample really holds one, so that `show` isn't tested with a null item.
        std::shared_ptr<qm::VMItem> damaged;
        for (auto& item : app.sample.model()->itemList())
            if (!item->config())
                damaged = item;
        ASSERT_TRUE(damaged);
        EXPECT_EQ(app.manager.show(damaged), nullptr);
        EXPECT_EQ(app.manager.count(), 0u);
    }

    TEST(VMSettingsWindow, RunningVMShowsLocksMarksAndTheBanner)
    {
        SettingsWindows app;
        auto* window = app.open("Work Desktop");
        ASSERT_TRUE(window);
        auto* view = window->view();
        auto* name = view->page(Section::general)->findChild<QLineEdit*>(QStringLiteral("name"));
        ASSERT_TRUE(name);
        EXPECT_FALSE(name->isEnabled()) << "a running VM keeps its name";
        auto* note = view->page(Section::general)->findChild<QLabel*>(QStringLiteral("shutDownNote"));
        ASSERT_TRUE(note);
        EXPECT_EQ(note->text(), QStringLiteral("Shut down “Work Desktop” to change these settings."));
        EXPECT_FALSE(view->saveButton()->isEnabled());
        EXPECT_FALSE(view->revertButton()->isEnabled());

        // Editing the draft through the model goes around the disabled controls. The processor
        // count is locked while the VM runs, so the section is marked and Save stays off, while
        // Revert is offered because the draft now differs.
        window->model()->editDraft([](qm::VMConfig& draft) { draft.spec.cpuCount = 2; });
        EXPECT_TRUE(view->isMarked(Section::hardware));
        EXPECT_EQ(view->banner()->text(), QStringLiteral("Fix the marked settings to save."));
        EXPECT_FALSE(view->saveButton()->isEnabled());
        EXPECT_TRUE(view->revertButton()->isEnabled());
        view->revertButton()->click();
        EXPECT_FALSE(view->isMarked(Section::hardware));
        EXPECT_TRUE(view->banner()->text().isEmpty());

        // Notes may change while the VM runs, so this edit brings up no mark or banner and can be
        // saved.
        window->model()->editDraft([](qm::VMConfig& draft) { draft.notes = "Runs nightly at two."; });
        EXPECT_TRUE(view->saveButton()->isEnabled());
        EXPECT_TRUE(view->banner()->text().isEmpty());
        view->saveButton()->click();
        // Read back from the bundle, which shows that the click wrote the config and didn't merely
        // update the draft.
        EXPECT_EQ(app.sample.named("Work Desktop")->bundle().readConfig().notes, "Runs nightly at two.");
        EXPECT_FALSE(view->saveButton()->isEnabled());
        EXPECT_TRUE(app.sheets.empty());
    }

    TEST(VMSettingsWindow, SuspendedVMWarnsAndAsksBeforeDiscarding)
    {
        SettingsWindows app;
        auto* window = app.open("Build Server");
        ASSERT_TRUE(window);
        auto* view = window->view();
        // Unlike the running VM, a suspended one accepts this change. The banner only warns, and
        // Save stays enabled.
        window->model()->editDraft([](qm::VMConfig& draft) { draft.spec.cpuCount = 6; });
        EXPECT_EQ(view->banner()->text(), QStringLiteral("Saving discards the suspended state."));
        EXPECT_TRUE(view->saveButton()->isEnabled());
        // No answer is queued, so the fixture presses the last button, Cancel, and not the first
        // one, "Discard and Save".
        view->saveButton()->click();
        ASSERT_EQ(app.sheets.size(), 1u);
        EXPECT_EQ(app.sheets.back().buttons.front().title, "Discard and Save");
        EXPECT_TRUE(app.sample.named("Build Server")->hasSavedState()) << "Cancel keeps the saved state";
        EXPECT_TRUE(window->model()->hasChanges());
    }

    TEST(VMSettingsWindow, ClosingAsksOnlyWhenSomethingWouldBeLost)
    {
        SettingsWindows app;
        auto* window = app.open("Windows 11");
        ASSERT_TRUE(window);
        window->close();
        // The window leaves the manager's map through the event loop, so the count is read only
        // after a spin.
        spin();
        EXPECT_TRUE(app.sheets.empty());
        EXPECT_EQ(app.manager.count(), 0u);

        window = app.open("Windows 11");
        window->model()->editDraft([](qm::VMConfig& draft) { draft.notes = "Kept?"; });
        window->close();
        ASSERT_EQ(app.sheets.size(), 1u);
        // The two escapes are Unicode isolate marks. They keep a right-to-left VM name from
        // reordering the text around it.
        EXPECT_EQ(app.sheets.back().messageText, "Save Changes to “\u2068Windows 11\u2069” Settings?");
        EXPECT_EQ(app.sheets.back().buttons.size(), 3u);
        EXPECT_EQ(app.manager.count(), 1u) << "Cancel keeps the window";

        // Edits that can't be saved offer only Don't Save, which reverts and closes.
        window->model()->editDraft([](qm::VMConfig& draft) { draft.spec.cpuCount = 0; });
        // Presses the first of the two buttons. The draft still holds the "Kept?" note because the
        // earlier close was cancelled, so the check of the bundle below shows that discarding
        // wrote none of it.
        app.answers = { 0 };
        window->close();
        spin();
        EXPECT_EQ(app.sheets.back().buttons.size(), 2u);
        EXPECT_EQ(app.manager.count(), 0u);
        EXPECT_NE(app.sample.named("Windows 11")->bundle().readConfig().notes, "Kept?");

        // The VM going away closes its window without a question.
        window = app.open("Windows 11");
        window->model()->editDraft([](qm::VMConfig& draft) { draft.notes = "Dropped"; });
        // The fixture keeps alerts from the earlier closes, so the count is compared with its
        // value here and not with zero.
        auto asked = app.sheets.size();
        app.manager.closeWithoutAsking(app.sample.named("Windows 11")->id());
        spin();
        EXPECT_EQ(app.sheets.size(), asked);
        EXPECT_EQ(app.manager.count(), 0u);
    }

}
}

namespace quillmoor {
namespace {

    using librarytest::spin;

    TEST(MachineOptions, InspectorChangesTheIdlePolicyAtOnce)
    {
        tarnwell::testApplication();
        SampleLibrary sample(SampleLibrary::Contents::sample);
        // Overrides the host check through the reference it returns, so the result doesn't depend
        // on the machine running the tests.
        MachineOptionsSection::hostSupportsNestedVirtualization() = true;
        MachineOptionsSection section(sample.model());
        auto build = sample.named("Build Server");
        section.setItem(build);
        EXPECT_FALSE(section.isHidden());
        EXPECT_EQ(section.idleMenu()->text(), QStringLiteral("Off"));
        EXPECT_TRUE(section.idleNote()->isHidden());
        EXPECT_FALSE(section.nestedToggle()->parentWidget()->isHidden()) << "a Linux guest is offered KVM";

        auto actions = section.idleMenu()->menu()->actions();
        auto pause = std::find_if(
            actions.begin(), actions.end(), [](QAction* action) { return action->text() == QStringLiteral("Pause"); });
        // Must hold before the iterator is dereferenced to trigger the action.
        ASSERT_NE(pause, actions.end());
        (*pause)->trigger();
        spin();
        EXPECT_EQ(section.idleMenu()->text(), QStringLiteral("Pause after 15 min"));
        EXPECT_FALSE(section.idleNote()->isHidden());
        // The policy is read from the stored config, which proves that choosing the menu item was
        // enough to save it.
        EXPECT_EQ(qm::IdlePolicy::forConfig(build->bundle().readConfig()).action, qm::IdleAction::pause);

        // Still being installed: nothing to show.
        section.setItem(sample.named("Fedora Workstation"));
        EXPECT_TRUE(section.isHidden());
        // Windows guests never get the nested switch.
        section.setItem(sample.named("Windows 11"));
        // The host check is still forced to true here, so it is the guest that hides the switch.
        EXPECT_TRUE(section.nestedToggle()->parentWidget()->isHidden());
    }

}
}
