#pragma once

#include "Quillmoor/NewVM/NewVMWidgets.h"
// moc reads the GNU predefines, where `linux` is a macro; the kit's GuestOS has it as a case.
#ifndef Q_MOC_RUN
#include "QuillmoorKit/Control/ExactValue.h"
#include "QuillmoorKit/NewVM/NewVMModel.h"
#endif

#include <vector>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLineEdit;
class QSlider;
class QToolButton;

namespace tarnwell {
class TarnwellPill;
}

namespace quillmoor {

// The last step: name, hardware with its issues, the quick Linux account and the advanced options.
class ConfigureStep : public NewVMStepView {
    Q_OBJECT
public:
    explicit ConfigureStep(qm::NewVMModel& model, QWidget* parent = nullptr);
    void refresh() override;
    void showProblems() override;
    // "N GB free on VOLUME. Space is used only as the VM fills its disk."; empty without a figure.
    static QString freeSpaceNote(const qm::NewVMModel& model);
    // "fit" or a preset's size text.
    static QString displayChoice(const qm::NewVMModel& model);
    void setShowsAdvanced(bool shows);

private:
    struct SizeRow {
        qm::ExactValue::Kind kind;
        QSlider* slider;
        QLineEdit* field;
        QWidget* issues;
        std::vector<AssistantLabel*> issueLabels;
    };
    SizeRow addSizeRow(QGridLayout* grid, int row, const QString& title, qm::ExactValue::Kind kind);
    void write(qm::ExactValue::Kind kind, int64_t value);
    void refreshSizes();
    void refreshAccount();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

    qm::NewVMModel& m_model;
    QLineEdit* m_name;
    tarnwell::TarnwellPill* m_recommended;
    QAbstractButton* m_useRecommended;
    std::vector<SizeRow> m_sizes;
    AssistantLabel* m_freeSpace;
    // Quick Linux account rows.
    std::vector<QWidget*> m_accountRows;
    QLineEdit* m_user = nullptr;
    AssistantLabel* m_userProblem = nullptr;
    QLineEdit* m_password = nullptr;
    AssistantLabel* m_passwordNote = nullptr;
    // A missing password is pointed out once the field was left or typed in, or Create was tried.
    bool m_passwordTouched = false;
    QCheckBox* m_desktop = nullptr;
    QCheckBox* m_keys = nullptr;
    AssistantLabel* m_keyList = nullptr;
    // Advanced.
    QToolButton* m_advancedToggle;
    QWidget* m_advanced;
    QCheckBox* m_sound;
    QComboBox* m_display;
    AssistantLabel* m_mac;
};

}
