#include "Quillmoor/Prompts/QtPrompter.h"
#include "QuillmoorKit/AppModel/DeletePrompt.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

using namespace quillmoor;

namespace {

// Clicks the button titled `title` in the first message box that shows.
void clickWhenShown(const QString& title)
{
    QTimer::singleShot(50, [title] {
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                for (auto* button : box->buttons())
                    if (button->text() == title) {
                        button->click();
                        return;
                    }
    });
}

}

TEST(QtPrompter, AlertButtonsKeepTheirOrderAndRoles)
{
    tarnwell::testApplication();
    qm::Alert alert;
    alert.messageText = "Delete \u201CLab\u201D?";
    alert.buttons = { { "Delete", true }, { "Cancel", false } };
    alert.returnButton = 1;
    alert.checkbox = qm::Alert::Checkbox { "Also delete snapshots", true };
    std::unique_ptr<QMessageBox> box(QtPrompter::makeBox(alert, nullptr));
    ASSERT_EQ(box->buttons().size(), 2);
    EXPECT_EQ(box->buttonRole(box->buttons()[0]), QMessageBox::DestructiveRole);
    EXPECT_EQ(box->defaultButton()->text(), "Cancel");
    EXPECT_EQ(box->escapeButton(), box->buttons()[1]);
    EXPECT_TRUE(box->checkBox()->isChecked());

    clickWhenShown("Delete");
    auto response = QtPrompter().runModal(alert);
    EXPECT_EQ(response.button, 0u);
    EXPECT_TRUE(response.checkboxChecked);
}

TEST(QtPrompter, SheetsGoOnTheirWindowOneAtATime)
{
    tarnwell::testApplication();
    QWidget window;
    window.show();
    auto vm = *qm::UUID::parse("00000000-0000-4000-8000-000000000001");
    QtPrompter prompter([&](const qm::UUID&) { return &window; });
    qm::Alert alert;
    alert.messageText = "Shut down?";
    alert.buttons = { { "Shut Down", false }, { "Cancel", false } };
    std::optional<qm::AlertResponse> answer;
    prompter.runSheet(alert, vm, [&](qm::AlertResponse r) { answer = r; });
    EXPECT_TRUE(QtPrompter::hasSheet(&window));
    auto* box = window.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    box->buttons()[1]->click();
    QCoreApplication::processEvents();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->button, 1u);
    EXPECT_FALSE(QtPrompter::hasSheet(&window));
}

TEST(QtPrompter, ProblemsOfferOnlyAnAddressAsSecondButton)
{
    auto plain
        = QtPrompter::problemAlert(qm::VMProblem("Disk Full", "Free some space.", qm::VMProblem::Recovery::retry()));
    EXPECT_EQ(plain.buttons.size(), 1u);
    EXPECT_EQ(plain.style, qm::Alert::Style::warning);
    auto link = QtPrompter::problemAlert(qm::VMProblem(
        "Can't Run", "Needs files.", qm::VMProblem::Recovery::openURL("Open Downloads", "https://example.invalid/")));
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
    auto options = std::make_shared<qm::DeleteOptions>();
    std::unique_ptr<QMessageBox> box(QtPrompter::makeDeleteBox(qm::DeletePrompt(plan), options, nullptr));
    EXPECT_EQ(box->text(), "Delete \u201CLab\u201D and free 4 GB?");
    auto checks = box->findChildren<QCheckBox*>();
    ASSERT_EQ(checks.size(), 2);
    auto destructive = [&] {
        for (auto* button : box->buttons())
            if (button->text() != "Cancel")
                return button;
        return static_cast<QAbstractButton*>(nullptr);
    };
    checks[1]->setChecked(true);
    EXPECT_TRUE(options->moveToTrash);
    EXPECT_EQ(destructive()->text(), "Move to Trash");
    EXPECT_EQ(box->text(), "Delete \u201CLab\u201D and free 4 GB?");
    checks[0]->setChecked(true);
    EXPECT_TRUE(options->keepInstaller);
    EXPECT_EQ(box->text(), "Delete \u201CLab\u201D and free 3 GB?");
    checks[1]->setChecked(false);
    EXPECT_EQ(destructive()->text(), "Delete");
    EXPECT_TRUE(box->defaultButton() && box->defaultButton()->text() == "Cancel");
}

TEST(QtPrompter, PanelsShowTheirMessageAndCheckBox)
{
    tarnwell::testApplication();
    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    QtPrompter::addAccessories(dialog, std::string("Copy the archive to another Mac and double-click it to import."),
        qm::Alert::Checkbox { "Delete \u201CLab\u201D after exporting", false });
    auto* message = dialog.findChild<QLabel*>("panelMessage");
    auto* box = dialog.findChild<QCheckBox*>("panelCheckbox");
    ASSERT_TRUE(message && box);
    EXPECT_EQ(message->text(), "Copy the archive to another Mac and double-click it to import.");
    EXPECT_EQ(box->text(), "Delete \u201CLab\u201D after exporting");
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));

    QFileDialog plain;
    QtPrompter::addAccessories(plain, std::nullopt, std::nullopt);
    EXPECT_FALSE(plain.findChild<QLabel*>("panelMessage"));
}
