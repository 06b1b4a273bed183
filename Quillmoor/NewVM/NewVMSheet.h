#pragma once

// moc reads the GNU predefines, where `linux` is a macro; the kit's GuestOS has it as a case.
#ifndef Q_MOC_RUN
#include "QuillmoorKit/NewVM/NewVMModel.h"
#endif

#include <QDialog>
#include <functional>
#include <memory>

class QAbstractButton;
class QLabel;
class QStackedLayout;

namespace tarnwell {
class SoftCapsuleButton;
}

namespace quillmoor {

class AssistantLabel;

// What the sheet asks of the application.
struct NewVMSheetActions {
    // Makes the VM in the library from the model; throws what creating it threw.
    std::function<std::shared_ptr<qm::VMItem>(qm::NewVMModel&)> create;
    // Shown after the sheet closed.
    std::function<void()> showImportPanel;
    std::function<void(const qm::VMProblem&)> presentProblem;
    // The Windows flow over the sheet; `closed` learns whether it made a VM.
    std::function<void(QWidget* over, std::function<void(bool created)> closed)> showWindowsSetup;
    // The emulated Intel Linux sheet over the sheet, offered on the Linux installer step; no
    // button without it.
    std::function<void(QWidget* over, std::function<void(bool created)> closed)> showIntelLinuxSetup;
};

// The new-VM assistant: guest, installer, then name and size, over one model.
class NewVMSheet : public QDialog {
    Q_OBJECT
public:
    // The sheet's width, and the most it grows to: a taller step scrolls.
    static constexpr QSize fixedSize { 680, 580 };
    static constexpr const char* createFailedTitle = "Couldn't Create the VM";

    NewVMSheet(std::unique_ptr<qm::NewVMModel> model, NewVMSheetActions actions, QWidget* parent = nullptr);
    ~NewVMSheet() override;

    qm::NewVMModel& model() const { return *m_model; }
    bool canContinue() const;
    void advance();
    void goBack();
    static QString title(qm::NewVMDraft::Step step);

    // For tests and snapshots.
    QString headerTitle() const;
    QString counterText() const;
    QWidget* stepView() const { return m_step; }
    QAbstractButton* intelLinuxButton() const;
    // Makes the sheet as tall as the step's content needs, up to `fixedSize`; on the same step it
    // only grows, so it doesn't jump while the user types.
    void fitToStep();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void showStep();
    void importVM();

    std::unique_ptr<qm::NewVMModel> m_model;
    NewVMSheetActions m_actions;
    qm::Subscription m_watching;
    QLabel* m_title;
    AssistantLabel* m_counter;
    QStackedLayout* m_stack;
    QWidget* m_step = nullptr;
    std::optional<qm::NewVMDraft::Step> m_shownStep;
    std::optional<qm::GuestOS> m_shownGuest;
    tarnwell::SoftCapsuleButton* m_import;
    tarnwell::SoftCapsuleButton* m_intelLinux;
    tarnwell::SoftCapsuleButton* m_back;
    tarnwell::SoftCapsuleButton* m_continue;
    tarnwell::SoftCapsuleButton* m_create;
    bool m_windowsShown = false;
    bool m_shownBefore = false;
    bool m_fitsNewStep = true;
    bool m_fitting = false;
};

}
