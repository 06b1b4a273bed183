/*
 * Exercises QtPrompter with real Qt widgets: alert boxes, window sheets, the delete prompt, file
 * panels and problem alerts, checking both what they show and what they answer. Some boxes are
 * made and inspected directly, while modal calls block inside their own event loop. A test that
 * makes a modal call therefore first queues a timer, which finds the open window among the
 * application's widgets, notes its state and answers it. Results come back as a return value,
 * through a callback, or as values that the timer stored in the test's locals. The application
 * object has to exist before a widget is made.
 */
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Prompts/QtPrompter.h"
#include "QuillmoorKit/AppModel/DeletePrompt.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

using namespace quillmoor;

namespace {

// Clicks the button titled `title` in the first message box that shows.
void clickWhenShown(const QString& title)
{
    // Must be queued before the call that shows the box, since that call doesn't return until the
    // box is answered; the timer fires inside its event loop. It looks once, after 50 ms, and does
    // nothing if no visible box has the button.
    QTimer::singleShot(50, [title] {
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                for (auto* button : box->buttons())
                    if (button->text() == title) {
                        button->click();
                        // Stops at the first match, because the click may close the box whose
                        // buttons are being walked.
                        return;
                    }
    });
}

// Shows the box and types `key` where the keyboard is, as a person would; the index of the
// button it pressed, or none.
std::optional<size_t> pressKey(QMessageBox& box, Qt::Key key)
{
    box.show();
    // The key goes to the focused child if there is one. A key it doesn't handle is passed up to
    // the box by Qt, so both the button's own handling and the dialog's Return and Escape handling
    // are covered.
    QWidget* target = box.focusWidget() ? box.focusWidget() : &box;
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QApplication::sendEvent(target, &up);
    // Stays null when the key pressed no button, which becomes an empty result.
    auto* clicked = box.clickedButton();
    box.hide();
    if (!clicked)
        return std::nullopt;
    // The property carries the button's place in the alert's own list, which needn't be its place
    // in the layout. A button without the property would read as 0, just like the first button.
    return size_t(clicked->property("quillmoorButtonIndex").toULongLong());
}

// The disk takes 3,000,000,000 bytes and the installer 1,000,000,000, so a prompt made from this
// plan offers to free 4 GB, or 3 GB once the installer is kept.
qm::VMRemovalPlan removalPlan(const std::string& name, const std::string& installer = "OS")
{
    qm::VMRemovalPlan plan { qm::VMBundle("/lib/" + name + ".quillmoor"), std::nullopt, name, {}, {}, {},
        qm::VMRemovalLocations("/c/D", "/s/E", "/c/I"), {} };
    plan.usage.diskAllocated = 3'000'000'000;
    plan.installers = { { { "/c/I/os.iso", 1'000'000'000, std::nullopt }, installer } };
    return plan;
}

// Looks a label up by the object name Qt gives it inside a message box; null when the box has no
// such label.
QLabel* boxLabel(QMessageBox& box, const char* name)
{
    return box.findChild<QLabel*>(QString::fromLatin1(name));
}

}

TEST(QtPrompter, AlertButtonsKeepTheirOrderAndRoles)
{
    tarnwell::testApplication();
    qm::Alert alert;
    alert.messageText = "Delete \u201CLab\u201D?";
    alert.buttons = { { "Delete", true }, { "Cancel", false } };
    // An index into the buttons: 1 is Cancel, so Return is kept off Delete although Delete comes
    // first.
    alert.returnButton = 1;
    alert.checkbox = qm::Alert::Checkbox { "Also delete snapshots", true };
    std::unique_ptr<QMessageBox> box(QtPrompter::makeBox(alert, nullptr));
    ASSERT_EQ(box->buttons().size(), 2);
    EXPECT_EQ(box->buttonRole(box->buttons()[0]), QMessageBox::DestructiveRole);
    EXPECT_EQ(box->defaultButton()->text(), "Cancel");
    // The alert names no cancel button, so this one has to be worked out from the buttons
    // themselves.
    EXPECT_EQ(box->escapeButton(), box->buttons()[1]);
    EXPECT_TRUE(box->checkBox()->isChecked());

    // Queued first, as runModal blocks until the click.
    clickWhenShown("Delete");
    auto response = QtPrompter().runModal(alert);
    EXPECT_EQ(response.button, 0u);
    // The check box starts ticked and the click on Delete doesn't touch it, so its initial state
    // is what comes back.
    EXPECT_TRUE(response.checkboxChecked);
}

TEST(QtPrompter, SheetsGoOnTheirWindowOneAtATime)
{
    tarnwell::testApplication();
    QWidget window;
    window.show();
    auto vm = *qm::UUID::parse("00000000-0000-4000-8000-000000000001");
    // The prompter asks this function which window belongs to a VM; here every VM gets the same
    // one.
    QtPrompter prompter([&](const qm::UUID&) { return &window; });
    qm::Alert alert;
    alert.messageText = "Shut down?";
    alert.buttons = { { "Shut Down", false }, { "Cancel", false } };
    std::optional<qm::AlertResponse> answer;
    // Unlike runModal this returns with the sheet still open, and the answer arrives later through
    // the callback. That is why the box can be looked up and clicked in plain sequence below.
    prompter.runSheet(alert, vm, [&](qm::AlertResponse r) { answer = r; });
    EXPECT_TRUE(QtPrompter::hasSheet(&window));
    auto* box = window.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    box->buttons()[1]->click();
    // Lets work queued by the click run before the answer and the window's state are read.
    QCoreApplication::processEvents();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->button, 1u);
    // Once answered, the window counts as free to take another sheet.
    EXPECT_FALSE(QtPrompter::hasSheet(&window));
}

TEST(QtPrompter, ProblemsOfferOnlyAnAddressAsSecondButton)
{
    // This builds alert data and no widget, so no application object is needed. A retry recovery
    // adds no button, leaving a single one.
    auto plain
        = QtPrompter::problemAlert(qm::VMProblem("Disk Full", "Free some space.", qm::VMProblem::Recovery::retry()));
    EXPECT_EQ(plain.buttons.size(), 1u);
    EXPECT_EQ(plain.style, qm::Alert::Style::warning);
    auto link = QtPrompter::problemAlert(qm::VMProblem(
        "Can't Run", "Needs files.", qm::VMProblem::Recovery::openURL("Open Downloads", "https://example.invalid/")));
    // An address recovery is the case that adds a second button, titled with the recovery's own
    // text.
    ASSERT_EQ(link.buttons.size(), 2u);
    EXPECT_EQ(link.buttons[1].title, "Open Downloads");
}

TEST(QtPrompter, DeletePromptTextsFollowItsOptions)
{
    tarnwell::testApplication();
    qm::VMRemovalPlan plan { qm::VMBundle("/lib/Lab.quillmoor"), std::nullopt, "Lab", {}, {}, {},
        qm::VMRemovalLocations("/c/D", "/s/E", "/c/I"), {} };
    plan.usage.diskAllocated = 3'000'000'000;
    plan.installers = { { { "/c/I/os.iso", 1'000'000'000, std::nullopt }, "OS" } };
    // Shared with the box, which writes each ticked choice into it; the test keeps its own hold to
    // read them back.
    auto options = std::make_shared<qm::DeleteOptions>();
    std::unique_ptr<QMessageBox> box(QtPrompter::makeDeleteBox(qm::DeletePrompt(plan), options, nullptr));
    // 3 GB of disk plus 1 GB of installer gives 4 GB. U+2068 and U+2069 around the name isolate
    // its text direction from the sentence.
    EXPECT_EQ(box->text(), "Delete \u201C\u2068Lab\u2069\u201D and free 4 GB?");
    auto checks = box->findChildren<QCheckBox*>();
    ASSERT_EQ(checks.size(), 2);
    // Searches anew on each call by what the button isn't called, because its title changes with
    // the options.
    auto destructive = [&] {
        for (auto* button : box->buttons())
            if (button->text() != "Cancel")
                return button;
        return static_cast<QAbstractButton*>(nullptr);
    };
    // The second check box is the Trash choice and the first keeps the installer, as the flags
    // checked below show. Choosing the Trash renames the button but leaves the amount at 4 GB.
    checks[1]->setChecked(true);
    EXPECT_TRUE(options->moveToTrash);
    EXPECT_EQ(destructive()->text(), "Move to Trash");
    EXPECT_EQ(box->text(), "Delete \u201C\u2068Lab\u2069\u201D and free 4 GB?");
    checks[0]->setChecked(true);
    EXPECT_TRUE(options->keepInstaller);
    // The installer's 1 GB is no longer counted, so 4 GB drops to 3 GB while the Trash choice
    // still stands.
    EXPECT_EQ(box->text(), "Delete \u201C\u2068Lab\u2069\u201D and free 3 GB?");
    // Unticking has to bring the first title back, so the text must follow the current options and
    // not just the last tick.
    checks[1]->setChecked(false);
    EXPECT_EQ(destructive()->text(), "Delete");
    EXPECT_TRUE(box->defaultButton() && box->defaultButton()->text() == "Cancel");
}

TEST(QtPrompter, PanelsShowTheirMessageAndCheckBox)
{
    tarnwell::testApplication();
    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    QtPrompter::addAccessories(dialog,
        std::string("Copy the archive to another computer and open it with Quillmoor to import."),
        qm::Alert::Checkbox { "Delete \u201CLab\u201D after exporting", false });
    // The added widgets are found by object name, so renaming them in addAccessories breaks these
    // lookups.
    auto* message = dialog.findChild<QLabel*>("panelMessage");
    auto* box = dialog.findChild<QCheckBox*>("panelCheckbox");
    ASSERT_TRUE(message && box);
    EXPECT_EQ(message->text(), "Copy the archive to another computer and open it with Quillmoor to import.");
    EXPECT_EQ(box->text(), "Delete \u201CLab\u201D after exporting");
    EXPECT_FALSE(box->isChecked());
    // A native file dialog has no Qt layout to put extra widgets in, so Qt's own dialog has to be
    // forced.
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));

    QFileDialog plain;
    QtPrompter::addAccessories(plain, std::nullopt, std::nullopt);
    // With neither a message nor a check box given, no message label is added.
    EXPECT_FALSE(plain.findChild<QLabel*>("panelMessage"));
}

// The export's save panel opens in Documents (never the working folder) with the archive type,
// and the next panel opens where the last one chose.
TEST(QtPrompter, SavePanelsOpenInDocumentsWithTheirTypeThenWhereTheLastChose)
{
    tarnwell::testApplication();
    // A fresh home keeps the user's real folders out of the test. With XDG_CONFIG_HOME unset, Qt's
    // standard paths are worked out from HOME, so Documents is the folder created below.
    qm::TemporaryFolder home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::create_directories(home.path() / "Documents");
    std::filesystem::create_directories(home.path() / "Elsewhere");
    qm::SavePanelRequest request;
    request.title = "Export \u201CLab\u201D";
    request.prompt = "Export";
    request.name = "Lab";
    request.requiredExtension = "quillmoorarchive";
    request.typeName = "Quillmoor VM archive";
    struct Seen {
        QString folder, title;
        QStringList filters;
    };
    // One entry for each panel that opened, in order: the accepted one first, then the rejected
    // one.
    std::vector<Seen> seen;
    auto answer = [&](const QString& choose) {
        // The file name is captured by value because the timer fires after this function has
        // returned, when its parameter is gone. The rest are locals of the test, which is still
        // waiting in runSavePanel.
        QTimer::singleShot(50, [&, choose] {
            for (auto* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) {
                    // Recorded before a file is selected, since selecting a full path also moves
                    // the dialog to that path's folder.
                    seen.push_back(
                        { dialog->directory().absolutePath(), dialog->windowTitle(), dialog->nameFilters() });
                    // An empty name stands for cancelling the panel.
                    if (choose.isEmpty()) {
                        dialog->reject();
                    } else {
                        dialog->selectFile(choose);
                        // QFileDialog makes accept protected, so it is called by name through the
                        // meta-object.
                        QMetaObject::invokeMethod(dialog, "accept");
                    }
                }
        });
    };
    QtPrompter prompter;
    answer(QString::fromStdString((home.path() / "Elsewhere" / "Lab.quillmoorarchive").string()));
    auto chosen = prompter.runSavePanel(request);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->url, home.path() / "Elsewhere" / "Lab.quillmoorarchive");
    answer({});
    // A rejected panel gives no result. It still opens, which is what adds the second entry
    // checked below.
    EXPECT_FALSE(prompter.runSavePanel(request));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].folder.toStdString(), (home.path() / "Documents").string());
    EXPECT_EQ(seen[0].title, QStringLiteral("Export \u201CLab\u201D"));
    // The filter joins the request's type name with its extension as a pattern.
    EXPECT_EQ(seen[0].filters, QStringList { QStringLiteral("Quillmoor VM archive (*.quillmoorarchive)") });
    // The request is the same as before, so the new starting folder can only come from the earlier
    // choice.
    EXPECT_EQ(seen[1].folder.toStdString(), (home.path() / "Elsewhere").string());
}

TEST(QtPrompter, ReturnAndEscapeNeverPressADestructiveButtonUnasked)
{
    tarnwell::testApplication();
    auto alertWith = [](std::vector<qm::Alert::Button> buttons, std::optional<size_t> returnButton,
                         std::optional<size_t> cancelButton) {
        qm::Alert alert;
        alert.messageText = "Question?";
        alert.buttons = std::move(buttons);
        alert.returnButton = returnButton;
        alert.cancelButton = cancelButton;
        return alert;
    };
    qm::DeletePrompt prompt(removalPlan("Lab"));
    // The expected values are indexes into the alert's button list; an empty one means the key
    // presses nothing.
    struct Case {
        const char* name;
        // A maker and not a finished box, because each case needs two fresh boxes, one for each
        // key.
        std::function<QMessageBox*()> make;
        std::optional<size_t> onReturn;
        std::optional<size_t> onEscape;
    };
    // The alert is copied into the maker, so it can be called again after the temporary alert is
    // gone. The caller owns each box it returns.
    auto box = [](qm::Alert alert) { return [alert] { return QtPrompter::makeBox(alert, nullptr); }; };
    // With Delete at 0 and Cancel at 1, both keys must give 1. Force Stop at 0 is reached by
    // Return just because returnButton names it, and Escape still gives 1. Where Erase at 1 is
    // named as the cancel button, Escape presses nothing and Return falls to Keep at 0.
    std::vector<Case> cases {
        { "delete prompt",
            [&] { return QtPrompter::makeDeleteBox(prompt, std::make_shared<qm::DeleteOptions>(), nullptr); }, 0, 0 },
        { "delete prompt, to the Trash",
            [&] {
                auto* made = QtPrompter::makeDeleteBox(prompt, std::make_shared<qm::DeleteOptions>(), nullptr);
                // Ticks the Trash choice, which redraws the prompt's texts and button; both keys
                // must still land on button 0.
                made->findChildren<QCheckBox*>().back()->setChecked(true);
                return made;
            },
            0, 0 },
        { "delete prompt as a plain alert", box(prompt.alert({})), 0, 0 },
        { "destructive first, Cancel by title", box(alertWith({ { "Delete", true }, { "Cancel", false } }, {}, {})), 1,
            1 },
        { "destructive first, Cancel third",
            box(alertWith({ { "Discard", true }, { "Try to Resume", false }, { "Cancel", false } }, {}, 2)), 2, 2 },
        { "destructive first, Return on Cancel",
            box(alertWith({ { "Permanently", true }, { "Move to Trash", false }, { "Cancel", false } }, 2, {})), 2, 2 },
        { "destructive made the default", box(alertWith({ { "Force Stop", true }, { "Cancel", false } }, 0, {})), 0,
            1 },
        { "destructive named to cancel", box(alertWith({ { "Keep", false }, { "Erase", true } }, {}, 1)), 0,
            std::nullopt },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Pressing a key can answer and close the box, so Escape gets a box of its own.
        std::unique_ptr<QMessageBox> returnBox(c.make());
        EXPECT_EQ(pressKey(*returnBox, Qt::Key_Return), c.onReturn);
        std::unique_ptr<QMessageBox> escapeBox(c.make());
        EXPECT_EQ(pressKey(*escapeBox, Qt::Key_Escape), c.onEscape);
    }
}

TEST(QtPrompter, OutsideTextIsShownAsWritten)
{
    tarnwell::testApplication();
    qm::Alert alert;
    // Qt's default text format guesses from the content, and tags like these would make it render
    // rich text.
    alert.messageText = "Start <b>x</b>?";
    alert.informativeText
        = "<h1>Big</h1><img src=\"/usr/share/pixmaps/debian-logo.png\"> <a href=\"file:///\">here</a>";
    alert.buttons = { { "Tom & Jerry", false }, { "Cancel", false } };
    alert.checkbox = qm::Alert::Checkbox { "Forget <i>Tom</i> & Jerry", false };
    std::unique_ptr<QMessageBox> box(QtPrompter::makeBox(alert, nullptr));
    // These are Qt's own object names for the main and the informative label.
    for (auto [name, text] : { std::pair { "qt_msgbox_label", alert.messageText },
             std::pair { "qt_msgbox_informativelabel", alert.informativeText } }) {
        SCOPED_TRACE(name);
        auto* label = boxLabel(*box, name);
        ASSERT_TRUE(label);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_FALSE(label->openExternalLinks());
        // The stored text must equal the input too, so escaping the tags into entities would fail
        // here.
        EXPECT_EQ(label->text().toStdString(), text);
    }
    // An ampersand is shown, not taken as a mnemonic.
    for (QAbstractButton* button : { static_cast<QAbstractButton*>(box->checkBox()), box->buttons().back() })
        EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty()) << button->text().toStdString();

    // The delete prompt's own rows, and its informative label after the texts are drawn again.
    auto options = std::make_shared<qm::DeleteOptions>();
    // Both the VM's name and the installer's title carry markup, so the heading and the rows are
    // put to the test together.
    std::unique_ptr<QMessageBox> deleteBox(
        QtPrompter::makeDeleteBox(qm::DeletePrompt(removalPlan("<b>Lab</b>", "<img src=x>")), options, nullptr));
    // Ticking the first box changes the options and makes the prompt write its texts again, which
    // must not lose the plain format.
    deleteBox->findChildren<QCheckBox*>().front()->setChecked(true);
    for (auto* label : deleteBox->findChildren<QLabel*>()) {
        // The icon label shows a picture and empty labels show nothing, so their format doesn't
        // matter.
        if (!label->text().isEmpty() && label->objectName() != "qt_msgbox_icon_label") {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
    EXPECT_TRUE(deleteBox->text().contains("<b>Lab</b>"));

    QFileDialog dialog;
    QtPrompter::addAccessories(dialog, std::string("Import <a href=\"x\">it</a>"), std::nullopt);
    EXPECT_EQ(dialog.findChild<QLabel*>("panelMessage")->textFormat(), Qt::PlainText);
}

TEST(QtPrompter, NamesAreSetApartFromTheQuestion)
{
    tarnwell::testApplication();
    std::unique_ptr<QMessageBox> box(QtPrompter::makeDeleteBox(
        qm::DeletePrompt(removalPlan("exe.\u202Egnp")), std::make_shared<qm::DeleteOptions>(), nullptr));
    // U+202E forces right-to-left order, so the name reads as "exe.png" on screen. The closing
    // U+2069 ends that effect, so the quote, the question and the size after it keep their order.
    EXPECT_EQ(box->text(), "Delete \u201C\u2068exe.\u202Egnp\u2069\u201D and free 4 GB?");
}

// A short title and two buttons leave the box narrow: its informative text still reads in lines
// of several words, not a tall column, and a short text keeps its own width.
TEST(QtPrompter, AlertsGiveTheirTextAReadingWidth)
{
    tarnwell::testApplication();
    qm::Alert alert;
    alert.messageText = "Open Link?";
    alert.informativeText = "A link asks Quillmoor to start \u201CTiny Box 2\u201D. Links can come from web pages, "
                            "scripts and other apps, so only allow the ones you expect.";
    alert.buttons = { { "Allow", false }, { "Cancel", false } };
    std::unique_ptr<QMessageBox> box(QtPrompter::makeBox(alert, nullptr));
    box->show();
    // The label's width and height are settled by the layout once the box is shown and its events
    // have run.
    QApplication::processEvents();
    auto* informative = boxLabel(*box, "qt_msgbox_informativelabel");
    ASSERT_NE(informative, nullptr);
    EXPECT_GE(informative->width(), 340);
    // Together with the width this rules out a tall column: the text may take up to five lines.
    EXPECT_LE(informative->height(), informative->fontMetrics().lineSpacing() * 5);
    box->hide();

    alert.informativeText = "Short.";
    std::unique_ptr<QMessageBox> small(QtPrompter::makeBox(alert, nullptr));
    small->show();
    QApplication::processEvents();
    // Same title and buttons, so the text alone makes the difference; a fixed minimum width on
    // every box would fail here.
    EXPECT_LT(small->width(), 340);
}

namespace {

// A VM window as the application makes it: it goes with its close, as VM windows close in code
// once their run has ended.
QPointer<QMainWindow> vmWindow()
{
    // Closing schedules the deletion for the event loop, so the returned QPointer turns null a
    // little after close() and not at once. A window that isn't closed has to be deleted by the
    // test.
    auto* window = new QMainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Lab"));
    window->show();
    return window;
}

// Finds a sheet, which is a child of its window; an alert standing on its own has no such parent
// and isn't found. Answered boxes that still exist are passed over by the visibility check.
QMessageBox* problemBoxOn(QWidget* window, const QString& text)
{
    for (auto* box : window->findChildren<QMessageBox*>())
        if (box->text() == text && box->isVisible())
            return box;
    return nullptr;
}

}

// A problem awaits an answer while its alert is there to answer: not once answered, and not once it
// has gone unanswered with the window it was a sheet of.
TEST(QtPrompter, AProblemAwaitsAnAnswerOnlyWhileItsAlertIsThere)
{
    tarnwell::testApplication();
    auto closing = vmWindow();
    auto staying = vmWindow();
    auto closingVM = *qm::UUID::parse("00000000-0000-4000-8000-000000000001");
    auto stayingVM = *qm::UUID::parse("00000000-0000-4000-8000-000000000002");
    // Reads the pointers at the time of the call, so a window that has gone is reported as null.
    QtPrompter prompter(
        [&](const qm::UUID& vm) -> QWidget* { return vm == closingVM ? closing.data() : staying.data(); });
    // A mark to compare against: awaitsAnswerAfter tells whether a problem shown since this point
    // is still open.
    auto before = prompter.problemsShown();
    prompter.presentProblem(qm::VMProblem("Couldn't Stop", "The guest didn't answer."), closingVM);
    prompter.presentProblem(qm::VMProblem("Disk Full", "Free some space."), stayingVM);
    ASSERT_TRUE(problemBoxOn(closing, QStringLiteral("Couldn't Stop")));
    auto* answered = problemBoxOn(staying, QStringLiteral("Disk Full"));
    ASSERT_TRUE(answered);
    EXPECT_TRUE(prompter.awaitsAnswerAfter(before));

    // One of the two is answered, so the other alone must keep the result true.
    answered->buttons().front()->click();
    EXPECT_TRUE(prompter.awaitsAnswerAfter(before)) << "the sheet on the window that closes is still open";
    closing->close();
    // The window's deletion is deferred, so events have to run until it is really gone, taking its
    // sheet along.
    ASSERT_TRUE(tarnwell::runEventsUntil([&] { return closing.isNull(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(prompter.awaitsAnswerAfter(before)) << "an alert gone with its window still awaits an answer";

    // A second mark, taken after two problems. The third problem below is later than both marks,
    // so both report it.
    auto answeredBefore = prompter.problemsShown();
    prompter.presentProblem(qm::VMProblem("Disk Full", "Free some space."), stayingVM);
    auto* open = problemBoxOn(staying, QStringLiteral("Disk Full"));
    ASSERT_TRUE(open);
    EXPECT_TRUE(prompter.awaitsAnswerAfter(before));
    EXPECT_TRUE(prompter.awaitsAnswerAfter(answeredBefore));
    EXPECT_FALSE(prompter.awaitsAnswerAfter(prompter.problemsShown())) << "shown before, not after";
    open->buttons().front()->click();
    EXPECT_FALSE(prompter.awaitsAnswerAfter(before));
    // This window was never closed, so nothing else deletes it.
    delete staying.data();
}

// A problem the window in front can't take as a sheet is an alert of its own over that window; a
// VM window that closes in code meanwhile leaves it up until it is answered.
TEST(QtPrompter, AProblemOverAWindowThatGoesStaysUntilAnswered)
{
    tarnwell::testApplication();
    auto closing = vmWindow();
    QApplication::setActiveWindow(closing);
    // Activation can arrive as a later event, and the prompter below has no window lookup and
    // depends on the active window.
    ASSERT_TRUE(
        tarnwell::runEventsUntil([&] { return QApplication::activeWindow() == closing; }, std::chrono::seconds(5)));
    QtPrompter prompter;
    // The window shows a sheet already.
    qm::Alert asked;
    asked.messageText = "Shut down?";
    // With no VM given the sheet goes on the active window, leaving it unable to take the problem
    // as a second one.
    prompter.runSheet(asked, std::nullopt, [](qm::AlertResponse) {});
    ASSERT_TRUE(QtPrompter::hasSheet(closing));
    auto before = prompter.problemsShown();
    // Optional so that a check the timers never reached stays empty and fails, instead of passing
    // for false.
    std::optional<bool> awaitedOnItsWindow, awaitedWithoutIt, shownWithoutIt, overItsWindow;
    // presentProblem blocks here until its alert is answered, so the checks and the closing of the
    // window have to happen from timers.
    QTimer::singleShot(50, [&] {
        awaitedOnItsWindow = prompter.awaitsAnswerAfter(before);
        if (!closing)
            return;
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->text() == QStringLiteral("Couldn't Stop"))
                overItsWindow
                    = box->windowHandle() && box->windowHandle()->transientParent() == closing->windowHandle();
        // Comes last, because the transient parent above can be compared only while the window
        // still exists.
        closing->close();
    });
    QTimer answer;
    answer.setInterval(20);
    // Keeps ticking until the window is deleted and the first check has been made, and only then
    // looks at the alert. The click lets presentProblem return.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (!closing.isNull() || !awaitedOnItsWindow)
            return;
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->text() == QStringLiteral("Couldn't Stop")) {
                shownWithoutIt = box->isVisible();
                awaitedWithoutIt = prompter.awaitsAnswerAfter(before);
                box->buttons().front()->click();
            }
    });
    answer.start();
    prompter.presentProblem(qm::VMProblem("Couldn't Stop", "The guest didn't answer."), std::nullopt);
    EXPECT_EQ(awaitedOnItsWindow, std::optional(true));
    EXPECT_EQ(overItsWindow, std::optional(true)) << "the alert isn't over the window in front";
    EXPECT_EQ(shownWithoutIt, std::optional(true)) << "the alert went with the window it was over";
    EXPECT_EQ(awaitedWithoutIt, std::optional(true));
    EXPECT_FALSE(prompter.awaitsAnswerAfter(before));
}

// A problem about one VM goes on that VM's window, as a sheet where the window can take one and
// over it otherwise; without a window of its own, as a sheet of the library window, and with one
// hidden or minimised, held over the library window. Never over another VM's window in front, nor
// under its title. A problem about no VM goes on the window in front; one about the library on the
// library window, whatever window is in front.
TEST(QtPrompter, AProblemAboutAVMGoesOnItsOwnWindowOrTheLibraryNeverAnothers)
{
    tarnwell::testApplication();
    auto ada = *qm::UUID::parse("00000000-0000-4000-8000-00000000000a");
    // The state of the VM's own window before the problem is presented.
    enum class Own { none, shown, minimised, showingASheet };
    enum class Over { own, library, front, nothing };
    // One arrangement of windows and where the alert must end up. A true sheet value means a child
    // of that window; false means an alert of its own, held over a window or over none.
    struct Case {
        const char* what;
        Own own;
        bool library;
        std::optional<qm::UUID> about;
        Over over;
        bool sheet;
        bool aboutTheLibrary = false;
    };
    // For example, with the VM's window minimised the alert is held over the library and isn't a
    // sheet, while with no such window it becomes a sheet of the library.
    const Case cases[] = {
        { "its window, behind the other", Own::shown, true, ada, Over::own, true },
        { "its window minimised", Own::minimised, true, ada, Over::library, false },
        { "no window of its own", Own::none, true, ada, Over::library, true },
        { "no window of its own, the library closed", Own::none, false, ada, Over::nothing, false },
        { "its window asking something already", Own::showingASheet, true, ada, Over::own, false },
        { "about no VM", Own::none, true, std::nullopt, Over::front, true },
        { "about the library", Own::shown, true, std::nullopt, Over::library, true, true },
        { "about the library, closed", Own::none, false, std::nullopt, Over::nothing, false, true },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        QMainWindow library;
        library.setObjectName(QStringLiteral("library"));
        library.setWindowTitle(QStringLiteral("Quillmoor"));
        if (test.library)
            library.show();
        QPointer<QMainWindow> own;
        if (test.own != Own::none) {
            own = vmWindow();
            own->setWindowTitle(QStringLiteral("Ada"));
        }
        auto front = vmWindow();
        front->setWindowTitle(QStringLiteral("Bea"));
        // Gives null for Ada when the case has no window for her.
        QtPrompter prompter([&](const qm::UUID& vm) -> QWidget* { return vm == ada ? own.data() : front.data(); });
        if (test.own == Own::minimised)
            own->showMinimized();
        if (test.own == Own::showingASheet) {
            qm::Alert asked;
            asked.messageText = "Shut down?";
            prompter.runSheet(asked, ada, [](qm::AlertResponse) {});
            ASSERT_TRUE(QtPrompter::hasSheet(own));
        }
        // Bea's window is made active in every case, so an alert that wrongly follows the active
        // window shows up.
        QApplication::setActiveWindow(front);
        ASSERT_TRUE(
            tarnwell::runEventsUntil([&] { return QApplication::activeWindow() == front; }, std::chrono::seconds(5)));

        // Where the alert shows, as the desktop keeps it: the window it is a sheet of, or the one
        // it is held over.
        QWidget* over = nullptr;
        QString title;
        std::optional<bool> sheet;
        QTimer answer;
        answer.setInterval(20);
        // Started before presenting, because an alert of its own blocks the call while a sheet
        // doesn't. All widgets are searched, so both kinds are found.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            for (auto* widget : QApplication::allWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (!box || !box->isVisible() || box->text() != QStringLiteral("Couldn't Start"))
                    continue;
                // A sheet has a parent widget; a held alert has none and is tied to its window
                // through the native transient parent.
                sheet = box->parentWidget() != nullptr;
                title = box->windowTitle();
                auto* held = box->windowHandle() ? box->windowHandle()->transientParent() : nullptr;
                // Turns either kind of tie into the top-level widget, and leaves it null when the
                // alert stands over nothing.
                for (auto* window : QApplication::topLevelWidgets())
                    if ((box->parentWidget() && box->parentWidget()->window() == window)
                        || (held && window->windowHandle() == held))
                        over = window;
                box->buttons().front()->click();
            }
        });
        answer.start();
        qm::VMProblem problem("Couldn't Start", "“Disk.img” couldn't be opened.");
        if (test.aboutTheLibrary)
            prompter.presentLibraryProblem(problem);
        else
            prompter.presentProblem(problem, test.about);
        // For a sheet the call has returned before the timer ticked, so events are run until the
        // alert has been seen.
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return sheet.has_value(); }, std::chrono::seconds(5)));
        answer.stop();
        QWidget* expected = test.over == Over::own ? static_cast<QWidget*>(own.data())
            : test.over == Over::library           ? &library
            : test.over == Over::front             ? front.data()
                                                   : nullptr;
        EXPECT_EQ(over, expected) << "over “" << (over ? over->windowTitle().toStdString() : "nothing") << "”";
        EXPECT_EQ(sheet, test.sheet);
        // A problem about no VM belongs on Bea's window, so its title is allowed in that case
        // alone.
        if (test.about || test.aboutTheLibrary) {
            EXPECT_NE(title, QStringLiteral("Bea")) << "under the other VM's title";
        }
        if (*sheet && expected) {
            EXPECT_EQ(title, expected->windowTitle());
        }
        // Deleted before the next case so no leftover window can be matched; deleting a null
        // pointer does nothing.
        delete front.data();
        delete own.data();
    }
}
