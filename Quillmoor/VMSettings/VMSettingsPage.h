#pragma once

#include "Quillmoor/Shell/SettingsForm.h"
#include "QuillmoorKit/Rules/VMSettingsSection.h"
#include "QuillmoorKit/Rules/VMSettingsValidator.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QCheckBox;

namespace qm {
struct VMConfig;
class VMSettingsModel;
}

namespace quillmoor {

class SecondaryNote;

// A row title with the field's messages on a second line under it, in the colour of the most
// severe one (red errors, orange warnings, secondary notes).
class FieldMessageLabel : public QWidget {
    Q_OBJECT
public:
    FieldMessageLabel(const QString& title, qm::VMSettingsField field, QWidget* parent = nullptr);
    qm::VMSettingsField field() const { return m_field; }
    QLabel* title() const { return m_title; }
    SecondaryNote* messages() const { return m_messages; }
    void refresh(const qm::VMSettingsReview& review);

private:
    qm::VMSettingsField m_field;
    QLabel* m_title;
    SecondaryNote* m_messages;
};

// One section of a VM's settings, shown right of the sidebar. Pages are built once when the window
// opens; after every change of the model, the VM or its state, `refresh` runs each binding the
// page registered with the review of that moment, so that controls follow the draft and the
// locks without being rebuilt (a field being typed in keeps its focus).
class VMSettingsPage : public QWidget {
    Q_OBJECT
public:
    VMSettingsPage(
        std::shared_ptr<qm::VMSettingsModel> model, qm::VMSettingsSection section, QWidget* parent = nullptr);
    ~VMSettingsPage() override;

    const std::shared_ptr<qm::VMSettingsModel>& model() const { return m_model; }
    qm::VMSettingsSection section() const { return m_section; }
    // The column the page's form sections go in (each separated by a hairline).
    SettingsPage* column() const { return m_column; }
    void refresh(const qm::VMSettingsReview& review);

    // Runs at every refresh.
    void onRefresh(std::function<void(const qm::VMSettingsReview&)> binding);
    // A form section with an optional header; added to the column.
    SettingsSection* addSection(const QString& header = {});
    // A row label carrying the field's message line.
    FieldMessageLabel* messageLabel(const QString& title, qm::VMSettingsField field);
    // The "Shut down … to change these settings." footnote of this page's section, shown while the
    // VM is active; added under `section`.
    SecondaryNote* addShutDownNote(SettingsSection* section);
    // A widget of its own (an editor that stores at once) added to the column.
    void addWidget(QWidget* widget);

    // Bindings of common controls to the draft. A locked field disables its control.
    QLineEdit* bindText(QLineEdit* edit, qm::VMSettingsField field,
        std::function<std::string(const qm::VMConfig&)> read,
        std::function<void(qm::VMConfig&, const std::string&)> write);
    QCheckBox* bindToggle(QCheckBox* toggle, qm::VMSettingsField field, std::function<bool(const qm::VMConfig&)> read,
        std::function<void(qm::VMConfig&, bool)> write);
    // Disables a control while the field is locked.
    void lockWith(QWidget* control, qm::VMSettingsField field);

private:
    std::shared_ptr<qm::VMSettingsModel> m_model;
    qm::VMSettingsSection m_section;
    SettingsPage* m_column;
    std::vector<std::function<void(const qm::VMSettingsReview&)>> m_bindings;
};

// Builds the page of one section; the view asks for each section the VM's guest shows.
using VMSettingsPageFactory = std::function<VMSettingsPage*(std::shared_ptr<qm::VMSettingsModel>, QWidget* parent)>;

}
