/*
 * Drives the new-VM sheet, the Windows sheet, the template prompt and the presenter as real
 * widgets, through method calls, key events and clicks, and checks their texts, visibility and
 * heights. `model` makes a new-VM model with fixed answers about the host and the account, while
 * the presenter tests get a library model from their fixture. Most sheets are never shown, so
 * visibility is asked relative to the sheet. Fitting and some other work runs from the event loop,
 * so tests that depend on it process events before they look.
 */
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/NewVM/ConfigureStep.h"
#include "Quillmoor/NewVM/GuestStep.h"
#include "Quillmoor/NewVM/IntelLinuxSetupSheet.h"
#include "Quillmoor/NewVM/LinuxSourceStep.h"
#include "Quillmoor/NewVM/NewFromTemplatePrompt.h"
#include "Quillmoor/NewVM/NewVMPresenter.h"
#include "Quillmoor/NewVM/NewVMSheet.h"
#include "Quillmoor/NewVM/NewVMWidgets.h"
#include "Quillmoor/NewVM/OtherSourceStep.h"
#include "Quillmoor/NewVM/WindowsFlowSheet.h"
#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "QuillmoorKit/EngineInstallation/EngineStore.h"
#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Widgets/SoftMotion.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <functional>
#include <gtest/gtest.h>
#include <set>

using namespace quillmoor;
using qm::GuestOS;

namespace {

// A store of the test's own: opening a sheet sets the engine up, and that stays in the test's folder.
std::shared_ptr<qm::EngineStore> privateEngineStore(
    const qm::TemporaryFolder& folder, qm::EngineAssembler::Layout layout = qm::EngineAssembler::Layout::debian())
{
    qm::EngineStore::Options options;
    // The root lies inside `folder`, so the folder has to outlive the store. The tests declare it
    // first for that reason.
    options.root = folder.path() / "Engine";
    options.layout = std::move(layout);
    return qm::EngineStore::make(std::move(options));
}

}
using Step = qm::NewVMDraft::Step;

namespace {

// The host is x86-64 and Windows is offered through the engine, which gives three guest cards and
// no macOS one. The callbacks return fixed values, so the real account, its keys and the screen
// don't change the results.
std::unique_ptr<qm::NewVMModel> model(qm::NewVMRequest request = {})
{
    qm::NewVMModel::Environment env;
    env.windowsAvailability = [] { return qm::WindowsGuestAvailability::needsEngine; };
    env.screen = [] { return std::optional<qm::ScreenFrame>(); };
    // A user name and one key are enough for the quick Linux account to be complete. Tests that
    // want Create held back switch the key off or clear the list.
    env.account = [] {
        qm::QuickLinuxSetup setup;
        setup.username = "ana";
        setup.sshKeys = { "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHkq ana@desk" };
        return setup;
    };
    env.isCached = [](const std::string&) { return false; };
    return std::make_unique<qm::NewVMModel>(request, qm::HostInfo { 8, 16384, qm::CPUArch::x86_64, {} },
        qm::LibraryVolumeInfo { "Data", {}, 400'000'000'000 }, std::move(env));
}

// Finds the first button with exactly this text, hidden ones included, and gives null when there
// is none. A shortened title such as "Import" without its ellipsis finds nothing.
QAbstractButton* button(QWidget& sheet, const QString& title)
{
    for (auto* found : sheet.findChildren<QAbstractButton*>())
        if (found->text() == title)
            return found;
    return nullptr;
}

bool shows(QWidget& sheet, const QString& title)
{
    // `isVisibleTo` answers whether the button would show if the sheet did, so this works on a
    // sheet that was never shown. A missing button counts as not shown.
    auto* found = button(sheet, title);
    return found && found->isVisibleTo(&sheet);
}

void sendKey(QWidget* widget, int key)
{
    // `sendEvent` delivers at once and needs no keyboard focus, so the caller can check the result
    // on its next line. It doesn't take ownership, which is why the event can live on the stack.
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

}

// The assistant's cards lift under the pointer; its rows fill, but not the one chosen.
TEST(NewVMSheet, CardsLiftAndRowsFillUnderThePointer)
{
    // Widgets can't be made before there is a QApplication, so each test begins with this call.
    tarnwell::testApplication();
    ChoiceCard card(ChoiceCard::Kind::card);
    ChoiceCard row(ChoiceCard::Kind::row);
    auto* lift = card.findChild<tarnwell::SoftHover*>();
    auto* fill = row.findChild<tarnwell::SoftHover*>();
    ASSERT_TRUE(lift && fill);
    EXPECT_EQ(lift->effect(), tarnwell::SoftHoverEffect::lift(1.02));
    EXPECT_EQ(fill->effect(), tarnwell::SoftHoverEffect::fill(12));
    EXPECT_TRUE(fill->isEnabled());
    row.setSelected(true);
    EXPECT_FALSE(fill->isEnabled());
    // A chosen card keeps its lift; a chosen row loses its fill until it is no longer chosen.
    card.setSelected(true);
    EXPECT_TRUE(lift->isEnabled());
    row.setSelected(false);
    EXPECT_TRUE(fill->isEnabled());
}

// Walks one sheet to the last step, back to the first and on with another guest. No events are
// processed in between: a change in the model refreshes the sheet before the call returns.
TEST(NewVMSheet, StepsTitlesAndButtons)
{
    tarnwell::testApplication();
    NewVMSheet sheet(model(), {});
    auto& m = sheet.model();
    EXPECT_EQ(sheet.headerTitle(), "What would you like to run?");
    EXPECT_EQ(sheet.counterText(), "Step 1 of 3");
    EXPECT_TRUE(shows(sheet, "Import\u2026"));
    EXPECT_FALSE(shows(sheet, "Back"));
    EXPECT_TRUE(shows(sheet, "Continue"));
    EXPECT_FALSE(shows(sheet, "Create"));

    // macOS, which this computer can never run, has no card; the arrows stop at the ends.
    auto* guests = dynamic_cast<GuestStep*>(sheet.stepView());
    ASSERT_TRUE(guests);
    EXPECT_FALSE(guests->card(GuestOS::macOS));
    // Linux, Windows and other; a macOS card would make it four.
    EXPECT_EQ(guests->findChildren<ChoiceCard*>().size(), 3);
    EXPECT_EQ(guests->subtitle(GuestOS::windows), "Windows 11 in QEMU, from your own disc image");
    // Starts on Linux. Right goes to Windows, then to other, and a third press stays there; Left
    // goes back to Windows, then Linux, and again stays. The repeated last value in each direction
    // is what shows that the highlight doesn't wrap round.
    for (auto [key, expected] : { std::pair { Qt::Key_Right, GuestOS::windows }, { Qt::Key_Right, GuestOS::other },
             { Qt::Key_Right, GuestOS::other }, { Qt::Key_Left, GuestOS::windows }, { Qt::Key_Left, GuestOS::linux },
             { Qt::Key_Left, GuestOS::linux } }) {
        sendKey(guests, key);
        EXPECT_EQ(m.highlightedGuest(), expected);
    }
    EXPECT_TRUE(guests->card(GuestOS::linux)->isSelected());

    sheet.advance();
    EXPECT_EQ(sheet.headerTitle(), "Choose a Source");
    EXPECT_EQ(sheet.counterText(), "Step 2 of 3");
    EXPECT_TRUE(dynamic_cast<LinuxSourceStep*>(sheet.stepView()));
    EXPECT_FALSE(shows(sheet, "Import\u2026"));
    EXPECT_TRUE(shows(sheet, "Back"));
    EXPECT_TRUE(sheet.canContinue()) << "the first release is taken";
    // A copy, so that the comparison after Back would notice a source that was reset or chosen
    // anew.
    auto source = m.draft().source;

    sheet.advance();
    EXPECT_EQ(sheet.headerTitle(), "Name and Size");
    EXPECT_EQ(sheet.counterText(), "Step 3 of 3");
    EXPECT_TRUE(shows(sheet, "Create"));
    EXPECT_FALSE(shows(sheet, "Continue"));
    EXPECT_TRUE(dynamic_cast<ConfigureStep*>(sheet.stepView()));

    // A name of spaces alone counts as empty. The button is checked as well as `canContinue`,
    // which shows that the model's change reached the footer.
    m.setName("  ");
    EXPECT_FALSE(sheet.canContinue());
    EXPECT_FALSE(button(sheet, "Create")->isEnabled());
    m.setName("Mine");
    EXPECT_TRUE(button(sheet, "Create")->isEnabled());

    sheet.goBack();
    EXPECT_EQ(m.draft().step, Step::source);
    EXPECT_EQ(m.draft().source, source) << "Back keeps the source";
    sheet.goBack();
    EXPECT_EQ(m.draft().step, Step::guest);
    // Highlighting alone leaves the draft's guest as it was; the `advance` that follows chooses it
    // and brings up the other source view.
    m.setHighlightedGuest(GuestOS::other);
    sheet.advance();
    EXPECT_TRUE(dynamic_cast<OtherSourceStep*>(sheet.stepView()));
    EXPECT_FALSE(sheet.canContinue()) << "no installer yet";
}

namespace {

// How far the step's content reaches below the step's top, and how tall the step is.
std::pair<int, int> reachAndHeight(NewVMSheet& sheet)
{
    auto* step = sheet.stepView();
    int reach = 0;
    // Scroll areas, their viewports and their pages fill the space they are given whatever they
    // hold. Counted as content, they would hide any empty room below the real widgets.
    std::set<QWidget*> fillers;
    for (auto* scroll : step->findChildren<QScrollArea*>())
        fillers.insert({ scroll, scroll->viewport(), scroll->widget() });
    for (auto* child : step->findChildren<QWidget*>()) {
        bool bar = qobject_cast<QScrollBar*>(child) || qobject_cast<QScrollBar*>(child->parentWidget());
        // Takes the lowest bottom edge in the step's own coordinates. A child 30 high at y 40, in
        // a parent that sits at y 100 of the step, reaches 170. Hidden children and scroll bars
        // are passed over.
        if (child->isVisibleTo(step) && !bar && !fillers.count(child) && child->parentWidget() != step->parentWidget()
            && !child->inherits("QAbstractScrollAreaScrollBarContainer"))
            reach = std::max(reach, child->mapTo(step, QPoint(0, child->height())).y());
    }
    return { reach, step->height() };
}

}

// The sheet is as tall as its step's content, up to the full height, where the step scrolls
// instead: no half-empty steps and nothing cut off.
TEST(NewVMSheet, FitsItsHeightToEachStep)
{
    tarnwell::testApplication();
    NewVMSheet sheet(model(), {});
    sheet.show();
    // Lets the layout requests and the deferred fits run, so that the heights read next are final.
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet.width(), NewVMSheet::fixedSize.width());
    auto [cards, guestHeight] = reachAndHeight(sheet);
    EXPECT_LT(sheet.height(), NewVMSheet::fixedSize.height());
    // The two checks hold the height from both sides. Content that ends at 300 in a step 340 high
    // leaves 40 and passes; a step of 360 leaves 60 and fails, and one of 290 would cut the
    // content off.
    EXPECT_LE(guestHeight - cards, 48) << "space under the cards";
    EXPECT_GE(guestHeight, cards);

    auto& m = sheet.model();
    m.setHighlightedGuest(GuestOS::other);
    sheet.advance();
    QCoreApplication::processEvents();
    auto [other, otherHeight] = reachAndHeight(sheet);
    EXPECT_LE(otherHeight - other, 48) << "space under the installer choices";
    EXPECT_GE(otherHeight, other);

    // Going back and forward builds new step views, and each new view lets the sheet shrink or
    // grow. On one and the same step it could only grow.
    sheet.goBack();
    m.setHighlightedGuest(GuestOS::linux);
    sheet.advance();
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet.height(), NewVMSheet::fixedSize.height()) << "the long list of sources scrolls";
    sheet.advance();
    QCoreApplication::processEvents();
    auto* scroll = sheet.stepView()->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    // The step stays the same while the options open, so the sheet may grow from here but mustn't
    // get shorter.
    int before = sheet.height();
    EXPECT_LE(before, NewVMSheet::fixedSize.height());
    // Opening the advanced options grows the sheet up to its full height, then scrolls.
    for (auto* toggle : sheet.stepView()->findChildren<QAbstractButton*>())
        if (toggle->text().contains(QStringLiteral("Advanced")))
            toggle->click();
    QCoreApplication::processEvents();
    EXPECT_GE(sheet.height(), before);
    EXPECT_LE(sheet.height(), NewVMSheet::fixedSize.height());
    auto* page = scroll->widget();
    // Measured the way the sheet measures a page: by the viewport's width where the height depends
    // on it, otherwise by the size hint. Either the whole page fits or the scroll bar must have
    // somewhere to go.
    int need
        = page->hasHeightForWidth() ? page->heightForWidth(scroll->viewport()->width()) : page->sizeHint().height();
    EXPECT_TRUE(need <= scroll->viewport()->height() || scroll->verticalScrollBar()->maximum() > 0);
}

// Grown for the long list of sources, the sheet stays over its window: it moves up rather than
// hang past the window's foot, and over a short window it scrolls.
TEST(NewVMSheet, GrowsWithinTheWindowItStandsOver)
{
    tarnwell::testApplication();
    // A window of 640 leaves the sheet its full 580, so only its position has to give way. One of
    // 420 also lowers the height limit to 420, and the step has to scroll.
    for (int windowHeight : { 640, 420 }) {
        QWidget window;
        window.setGeometry(60, 60, 1000, windowHeight);
        window.show();
        QCoreApplication::processEvents();
        auto* sheet = new NewVMSheet(model(), {}, &window);
        sheet->show();
        QCoreApplication::processEvents();
        sheet->model().setHighlightedGuest(GuestOS::linux);
        sheet->advance();
        // The first round runs the fit that the new step asked for; the second takes in what that
        // fit queued in its turn.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        auto frame = window.frameGeometry();
        EXPECT_LE(sheet->frameGeometry().bottom(), frame.bottom()) << windowHeight << " high";
        EXPECT_GE(sheet->frameGeometry().top(), frame.top()) << windowHeight << " high";
        // Deleting the sheet also takes it off the window's list of children, so the window
        // doesn't delete it again at the end of the round.
        delete sheet;
    }
}

TEST(NewVMSheet, AFailedCreateShowsOneProblemAndStays)
{
    tarnwell::testApplication();
    std::vector<qm::VMProblem> shown;
    NewVMSheetActions actions;
    // A `std::runtime_error` is a `std::exception`, the type `advance` catches; its text should
    // come back unchanged as the problem's message.
    actions.create
        = [](qm::NewVMModel&) -> std::shared_ptr<qm::VMItem> { throw std::runtime_error("The disk is full."); };
    actions.presentProblem = [&](const qm::VMProblem& problem) { shown.push_back(problem); };
    NewVMSheet sheet(model({ qm::UUID::random(), GuestOS::linux, false }), actions);
    // The request names its guest, so the sheet opens on the source step and one `advance` reaches
    // the last step. The second one runs the create action.
    sheet.advance();
    ASSERT_EQ(sheet.model().draft().step, Step::configure);
    sheet.advance();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title(), "Couldn't Create the VM");
    EXPECT_EQ(shown[0].message(), "The disk is full.");
    EXPECT_EQ(sheet.headerTitle(), "Name and Size");
    // The sheet was never shown, so its visibility would prove nothing; the dialog's result tells
    // whether `accept` ran.
    EXPECT_NE(sheet.result(), QDialog::Accepted);
}

TEST(NewVMSheet, TheQuickLinuxAccountHoldsCreate)
{
    tarnwell::testApplication();
    NewVMSheet sheet(model({ qm::UUID::random(), GuestOS::linux, true }), {});
    sheet.advance();
    auto& m = sheet.model();
    ASSERT_TRUE(m.isQuickLinux());
    EXPECT_TRUE(sheet.canContinue()) << "the key logs in";
    // With the keys off and no password typed there is no way left to log in, and the gate closes.
    m.modifyQuickLinux([](qm::QuickLinuxSetup& s) { s.useSSHKeys = false; });
    EXPECT_FALSE(button(sheet, "Create")->isEnabled());
    // The typed password goes to the model, which the gate reads.
    QLineEdit* password = nullptr;
    for (auto* field : sheet.findChildren<QLineEdit*>())
        if (field->echoMode() == QLineEdit::Password)
            password = field;
    ASSERT_TRUE(password);
    // `setText` doesn't emit `textEdited`, which Qt keeps for edits by the user. The signal is
    // emitted by hand so that the step passes the text on to the model.
    password->setText("secret");
    Q_EMIT password->textEdited("secret");
    EXPECT_TRUE(button(sheet, "Create")->isEnabled());
}

// The configure step's styled buttons follow a switch of appearance, as the theme store makes it:
// the application's palette first, then the window's.
TEST(NewVMSheet, TheAdvancedToggleFollowsASwitchToDark)
{
    tarnwell::testApplication();
    // The palette belongs to the whole application and would carry over into later tests, so it is
    // kept here and put back at the end.
    const auto before = QApplication::palette();
    QWidget window;
    auto* sheet = new NewVMSheet(model({ qm::UUID::random(), GuestOS::linux, true }), {});
    // Given a parent this way, the dialog becomes a plain child inside the window instead of a
    // window of its own. It then takes its palette from the window, is shown with it and is
    // deleted by it.
    sheet->setParent(&window);
    sheet->advance();
    ASSERT_EQ(sheet->model().draft().step, Step::configure);
    window.show();
    QCoreApplication::processEvents();
    const auto& midnight = tarnwell::TarnwellTheme::named("midnight");
    QApplication::setPalette(tarnwell::buildPalette(midnight, true, tarnwell::accentOf(nullptr)));
    tarnwell::applyLook(&window, midnight, true, tarnwell::accentOf(nullptr));
    QCoreApplication::processEvents();
    auto* advanced = button(*sheet, "Advanced");
    ASSERT_TRUE(advanced);
    // The toggle's text should have the window's text colour. A button that held on to colours
    // from before the switch would differ here.
    EXPECT_EQ(advanced->palette().color(QPalette::ButtonText), window.palette().color(QPalette::WindowText));
    QApplication::setPalette(before);
}

// With no keys in ~/.ssh the key box is neither ticked nor usable; the line under the password
// says from the start what Create waits for, and reads as a problem once the field was left or
// Create was tried.
TEST(NewVMSheet, TheQuickLinuxPasswordNoteSaysWhatCreateWaitsFor)
{
    tarnwell::testApplication();
    for (bool byCreate : { false, true }) {
        SCOPED_TRACE(byCreate ? "Create tried" : "field left");
        NewVMSheet sheet(model({ qm::UUID::random(), GuestOS::linux, true }), {});
        sheet.advance();
        auto& m = sheet.model();
        // Only the list is emptied; the wish to use keys stays on in the model, as the next line
        // confirms. The box must therefore look at the keys there are as well as at that setting.
        m.modifyQuickLinux([](qm::QuickLinuxSetup& s) { s.sshKeys.clear(); });
        ASSERT_TRUE(m.quickLinux().useSSHKeys);
        auto* keys = dynamic_cast<QCheckBox*>(button(sheet, "Log in with my SSH keys"));
        ASSERT_TRUE(keys);
        EXPECT_FALSE(keys->isChecked());
        EXPECT_FALSE(keys->isEnabled());
        // Finds a label by its exact text among those that would be visible and returns the label
        // itself, so that its tone and its identity can be checked too.
        auto shown = [&](const QString& text) -> AssistantLabel* {
            for (auto* label : sheet.findChildren<AssistantLabel*>())
                if (label->text() == text && label->isVisibleTo(&sheet))
                    return label;
            return nullptr;
        };
        EXPECT_TRUE(shown("No public keys found in ~/.ssh."));
        const auto required = QStringLiteral("Add a password so you can log in.");
        auto* note = shown(required);
        ASSERT_TRUE(note) << "Create is greyed and nothing says why";
        EXPECT_EQ(note->tone(), AssistantLabel::Tone::secondary) << "nothing typed yet";
        EXPECT_FALSE(sheet.canContinue());
        if (byCreate) {
            // The gate is closed, so this ends in the step's `showProblems` and never reaches the
            // create action, which this sheet doesn't have.
            sheet.advance();
        } else {
            QLineEdit* password = nullptr;
            for (auto* field : sheet.findChildren<QLineEdit*>())
                if (field->echoMode() == QLineEdit::Password)
                    password = field;
            ASSERT_TRUE(password);
            // A sheet that was never shown can't take real focus, so both events are sent straight
            // to the field. Leaving it empty is what counts as having been there.
            QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
            QCoreApplication::sendEvent(password, &in);
            QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
            QCoreApplication::sendEvent(password, &out);
        }
        // The same label object has to change its tone; a second label with the same text in its
        // place would fail here.
        ASSERT_EQ(shown(required), note);
        EXPECT_EQ(note->tone(), AssistantLabel::Tone::error);
    }
}

// A fresh Windows sheet lacks a disc and a password by design; it says so only once the person has
// begun, and from then on names what is still missing, the password as soon as it is all that is.
TEST(NewVMSheet, TheWindowsSheetWaitsForInputBeforeNamingProblems)
{
    tarnwell::testApplication();
    const qm::HostInfo host { 8, 16384, qm::CPUArch::x86_64, {} };
    struct Case {
        const char* how;
        std::function<void(WindowsFlowSheet&)> act;
        QString shown;
    };
    // Each case acts once on a fresh sheet and names the line it expects. When both are missing
    // the disc is named before the password, as the first typed key and the try to create show;
    // with a disc chosen, only the password is left to name.
    const Case cases[] = {
        { "nothing done yet", [](WindowsFlowSheet&) {}, QString() },
        { "typed in the name",
            [](WindowsFlowSheet& sheet) {
                // Takes the first line edit for the name field, which depends on the order in
                // which the sheet makes its children. A real key event is sent because the sheet
                // has to see typing, not a text set by code.
                auto* name = sheet.findChildren<QLineEdit*>().front();
                QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
                QCoreApplication::sendEvent(name, &key);
            },
            QStringLiteral("Choose a Windows disc image.") },
        { "chose a disc, password untouched", [](WindowsFlowSheet& sheet) { sheet.setInstaller("/tmp/Win11.iso"); },
            QStringLiteral("Add a password so you can log in.") },
        { "chose a disc, left the password empty",
            [](WindowsFlowSheet& sheet) {
                sheet.setInstaller("/tmp/Win11.iso");
                // `editingFinished` is what a line edit emits when it loses focus or Return is
                // pressed; emitting it stands for leaving the field with nothing typed.
                for (auto* field : sheet.findChildren<QLineEdit*>())
                    if (field->echoMode() == QLineEdit::Password)
                        Q_EMIT field->editingFinished();
            },
            QStringLiteral("Add a password so you can log in.") },
        { "tried to create", [](WindowsFlowSheet& sheet) { sheet.create(); },
            QStringLiteral("Choose a Windows disc image.") },
    };
    // The folder and the store are declared outside the loop and so outlive each sheet that uses
    // them.
    qm::TemporaryFolder folder;
    auto store = privateEngineStore(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        WindowsFlowSheet sheet(
            qm::WindowsVMSetup::suggested(host, 400, "Ana Lima"), host,
            [](const std::string& name) { return std::filesystem::path("/tmp") / name; }, {}, *store);
        c.act(sheet);
        auto* problem = sheet.findChild<QLabel*>(QStringLiteral("problem"));
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->text(), c.shown);
        // Holds for all the cases, as none of them gives a password: even a sheet that shows no
        // problem yet can't create.
        EXPECT_FALSE(sheet.canCreate());
    }
}

// The Size row's boxes each carry a word beside them and a name for screen readers.
TEST(NewVMSheet, TheWindowsSizeRowLabelsEachBox)
{
    tarnwell::testApplication();
    const qm::HostInfo host { 8, 16384, qm::CPUArch::x86_64, {} };
    qm::TemporaryFolder folder;
    auto store = privateEngineStore(folder);
    WindowsFlowSheet sheet(
        qm::WindowsVMSetup::suggested(host, 400, "Ana Lima"), host,
        [](const std::string& name) { return std::filesystem::path("/tmp") / name; }, {}, *store);
    QStringList named, labelled;
    for (auto* box : sheet.findChildren<QSpinBox*>()) {
        named << box->accessibleName();
        // A label counts for a box through its buddy, not through its place on the row. A box
        // without a label shortens the list and one with two lengthens it, so the comparison below
        // also catches both.
        for (auto* label : sheet.findChildren<QLabel*>())
            if (label->buddy() == box)
                labelled << label->text();
    }
    EXPECT_EQ(named, (QStringList { "Cores", "Memory", "Disk" }));
    EXPECT_EQ(labelled, (QStringList { "cores", "memory", "disk" }));
}

// A new account has no engine set up: the Windows sheet sets it up from the system's packages as it
// opens, or says which packages are missing and how to install them, with no button to press.
TEST(NewVMSheet, TheWindowsSheetSetsTheEngineUpOrNamesThePackages)
{
    tarnwell::testApplication();
    const qm::HostInfo host { 8, 16384, qm::CPUArch::x86_64, {} };
    // A copy of the usual layout whose emulator link points to a path that doesn't exist. The
    // package then counts as missing even on a computer that has it.
    auto withoutEmulator = qm::EngineAssembler::Layout::debian();
    for (auto& link : withoutEmulator.links)
        if (link.package == "qemu-system-x86")
            link.target = "/nonexistent/qemu-system-x86_64";
    struct Case {
        const char* what;
        qm::EngineAssembler::Layout layout;
        QString engine;
        bool installed;
    };
    const Case cases[] = {
        { "packages there", qm::EngineAssembler::Layout::debian(),
            QStringLiteral("Windows runs in the Quillmoor Engine, which is installed."), true },
        { "emulator missing", withoutEmulator,
            QStringLiteral("The Quillmoor Engine needs Debian packages that aren't installed: qemu-system-x86. Install "
                           "them (sudo apt install qemu-system-x86) and try again."),
            false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Setting the engine up needs the real packages. Where they are absent only the case that
        // expects them to be missing can run.
        if (c.installed && !qm::EngineAssembler::Layout::debian().canAssemble())
            continue;
        qm::TemporaryFolder folder;
        auto store = privateEngineStore(folder, c.layout);
        // The store has to start without an engine; otherwise the check after the sheet is made
        // would prove nothing.
        ASSERT_NE(store->status().kind, qm::EngineStore::Status::Kind::installed);
        WindowsFlowSheet sheet(
            qm::WindowsVMSetup::suggested(host, 400, "Ana Lima"), host,
            [](const std::string& name) { return std::filesystem::path("/tmp") / name; }, {}, *store);
        // No event is processed after the sheet is made, so the setup has to be over when its
        // constructor returns.
        EXPECT_EQ(store->installation().has_value(), c.installed);
        auto* engine = sheet.findChild<QLabel*>(QStringLiteral("engine"));
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->text(), c.engine);
        // Only visible buttons count: the sheet may own an install button as long as it keeps it
        // hidden.
        for (auto* button : sheet.findChildren<QAbstractButton*>())
            EXPECT_FALSE(button->isVisibleTo(&sheet) && button->text().contains(QStringLiteral("Install")))
                << button->text().toStdString();
    }
}

TEST(NewFromTemplatePrompt, ProposesChecksAndAnswers)
{
    tarnwell::testApplication();
    std::vector<std::pair<std::string, bool>> answers;
    // The proposal starts from "Work". Both names given as taken count despite their case and
    // spaces: "work" rules out "Work" and " Work 2 " rules out "Work 2", which leaves "Work 3".
    NewFromTemplatePrompt prompt(
        "Work Template", { "work", " Work 2 " }, true, [&](const std::string& name, bool start) {
            answers.push_back({ name, start });
        });
    EXPECT_EQ(prompt.nameField()->text(), "Work 3");
    EXPECT_TRUE(prompt.canCreate());
    // Compared without its outer spaces and without regard to case, this is the taken name "work".
    prompt.nameField()->setText("  WORK ");
    EXPECT_FALSE(prompt.canCreate());
    EXPECT_EQ(prompt.problemText(), "A VM with this name already exists.");
    // With a name that can't be used, `answer` must not call back, even when it is called
    // directly.
    prompt.answer();
    EXPECT_TRUE(answers.empty());
    prompt.nameField()->setText("  ");
    EXPECT_FALSE(prompt.canCreate());
    EXPECT_EQ(prompt.problemText(), "") << "an empty name says nothing";
    // The spaces are cut off before the name is handed over, so the callback gets "Fresh". It gets
    // it once, with the flag as it was passed in above.
    prompt.nameField()->setText("  Fresh ");
    prompt.answer();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (std::pair<std::string, bool> { "Fresh", true }));
}

namespace {

// Inside these tests `model` is the fixture's library model, which hides the function of the same
// name above.
struct NewVMPresenterTest : qm::testing::AppModelFixture { };

}

TEST_F(NewVMPresenterTest, ARequestShowsTheSheetAndClosingClearsIt)
{
    tarnwell::testApplication();
    makeModel({ 8, 16384, qm::CPUArch::x86_64, {} });
    QWidget window;
    NewVMPresenter presenter(model, &window, { [] {}, {} });
    requestNewVM(*model, GuestOS::other);
    // The sheet is looked for only after a round of events, so the test doesn't depend on it
    // appearing within the request itself.
    QCoreApplication::processEvents();
    ASSERT_TRUE(presenter.sheet());
    EXPECT_EQ(presenter.sheet()->model().draft().guest, GuestOS::other);
    auto* sheet = presenter.sheet();
    sheet->reject();
    QCoreApplication::processEvents();
    // The presenter clears the request, not the sheet. Were it left in place, the library model
    // would still hold a request for an assistant that is gone.
    EXPECT_FALSE(model->newVMRequest()) << "closing the sheet clears the request";

    // Create goes through the library model: the new VM is in the list and selected.
    requestNewVM(*model, GuestOS::linux);
    QCoreApplication::processEvents();
    ASSERT_TRUE(presenter.sheet());
    auto& m = presenter.sheet()->model();
    // The file and the kind of choice are both set before `applyLinuxChoice` carries them over
    // into the draft. Without a complete source the `advance` calls below would stop on this step.
    m.setISOFile((folder.path() / "arch.iso").string());
    m.setLinuxChoice(qm::NewVMModel::LinuxChoice::of(qm::NewVMModel::LinuxChoice::Kind::isoFile));
    m.applyLinuxChoice();
    // The request gave the guest, so the first call leads from the source to the last step and the
    // second creates the VM.
    presenter.sheet()->advance();
    presenter.sheet()->advance();
    QCoreApplication::processEvents();
    ASSERT_EQ(model->itemList().size(), 1u);
    EXPECT_EQ(model->selection(), model->itemList().front()->id());
    EXPECT_FALSE(model->newVMRequest());
    settle();

    // The next assistant doesn't propose the name that is now on the shelf.
    requestNewVM(*model, GuestOS::linux);
    QCoreApplication::processEvents();
    ASSERT_TRUE(presenter.sheet());
    auto& next = presenter.sheet()->model();
    next.setISOFile((folder.path() / "arch.iso").string());
    next.setLinuxChoice(qm::NewVMModel::LinuxChoice::of(qm::NewVMModel::LinuxChoice::Kind::isoFile));
    next.applyLinuxChoice();
    // The first VM kept the proposed name, so the same installer now has to lead to that name with
    // " 2" after it.
    EXPECT_EQ(next.draft().spec.name, model->itemList().front()->name() + " 2");
    presenter.sheet()->reject();
    QCoreApplication::processEvents();
}

// The emulated x86-64 Linux sheet is reached from the assistant's Linux installer step, on a host
// whose own Linux VMs are of another architecture; an x86-64 host's Linux step makes that VM itself.
TEST_F(NewVMPresenterTest, TheLinuxStepOpensTheX8664LinuxSheetOnlyOnOtherHosts)
{
    tarnwell::testApplication();
    {
        // The block ends the first presenter and its window before `makeModel` puts another
        // library model in place for the second host.
        makeModel({ 8, 16384, qm::CPUArch::x86_64, {} });
        QWidget window;
        NewVMPresenter presenter(model, &window, { [] {}, {} });
        requestNewVM(*model, GuestOS::linux);
        QCoreApplication::processEvents();
        ASSERT_TRUE(presenter.sheet());
        ASSERT_EQ(presenter.sheet()->model().draft().step, Step::source);
        // The step and the guest are right for the button, so its absence means that the presenter
        // gave the sheet no action for it on this host.
        EXPECT_FALSE(presenter.sheet()->intelLinuxButton()->isVisibleTo(presenter.sheet()));
        EXPECT_EQ(presenter.sheet()->model().draft().spec.arch, qm::CPUArch::x86_64);
        presenter.sheet()->reject();
        QCoreApplication::processEvents();
    }
    makeModel({ 8, 16384, qm::CPUArch::arm64, {} });
    QWidget window;
    NewVMPresenter presenter(model, &window, { [] {}, {} });
    requestNewVM(*model, GuestOS::linux);
    QCoreApplication::processEvents();
    ASSERT_TRUE(presenter.sheet());
    auto* sheet = presenter.sheet();
    ASSERT_EQ(sheet->model().draft().step, Step::source);
    ASSERT_TRUE(sheet->intelLinuxButton()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->intelLinuxButton()->text(), QStringLiteral("x86-64 Linux\u2026"));
    // Takes the same sheet off the step and back again. The highlight is still on Linux, so
    // `advance` returns to the Linux sources and the button must come back with them.
    sheet->goBack();
    ASSERT_EQ(sheet->model().draft().step, Step::guest);
    EXPECT_FALSE(sheet->intelLinuxButton()->isVisibleTo(sheet)) << "only on the Linux installer step";
    sheet->advance();
    ASSERT_EQ(sheet->model().draft().step, Step::source);
    ASSERT_TRUE(sheet->intelLinuxButton()->isVisibleTo(sheet));
    sheet->intelLinuxButton()->click();
    // The setup sheet is opened during the click and is a child of the assistant, so it can be
    // found without processing events.
    auto* intel = sheet->findChild<IntelLinuxSetupSheet*>();
    ASSERT_NE(intel, nullptr);
    EXPECT_TRUE(intel->isVisible());
    EXPECT_EQ(intel->windowTitle(), QStringLiteral("New x86-64 Linux VM"));
    EXPECT_EQ(intel->setup().name, "Linux (x86-64)");
    // Closing it this way reports that no VM was made, and the assistant closes along only when
    // one was.
    intel->reject();
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet->isVisible()) << "closing it without a VM leaves the assistant";
    sheet->reject();
    QCoreApplication::processEvents();
}

TEST(NewVMSheet, TheNewStepFadesInAndLetsGoOfItsEffect)
{
    tarnwell::testApplication();
    NewVMSheet sheet(model(), {});
    // The first step a sheet shows never fades, so the test has to move to the second. It looks at
    // the effect at once, before events can carry the fade on.
    sheet.advance();
    auto* step = sheet.stepView();
    EXPECT_TRUE(step->graphicsEffect()) << "fading in";
    QElapsedTimer timer;
    timer.start();
    // The fade takes 150 ms and the effect is dropped a turn after its end, so the loop normally
    // stops early. The limit of 3000 ms keeps a fade that never ends from hanging the test.
    while (step->graphicsEffect() && timer.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(step->graphicsEffect());
}
