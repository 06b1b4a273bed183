#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QLineEdit;

namespace tarnwell {
class SoftCapsuleButton;
}

namespace quillmoor {

class ToneLabel;

// Asks for the name of a VM made from a template: a free name proposed, checked against the
// library's names as the user types, and "Start it now".
class NewFromTemplatePrompt : public QDialog {
    Q_OBJECT
public:
    // The answer: the trimmed name and whether to start the new VM.
    using Create = std::function<void(const std::string& name, bool startNow)>;

    NewFromTemplatePrompt(const std::string& templateName, std::vector<std::string> existing, bool startNow,
        Create create, QWidget* parent = nullptr);

    // As a sheet on the active window when it is visible and shows no other sheet, else
    // application-modal (and then it returns once answered). Cancel calls nothing.
    static void run(const std::string& templateName, std::vector<std::string> existing, bool startNow, Create create);

    QLineEdit* nameField() const { return m_name; }
    QString problemText() const;
    bool canCreate() const;
    void answer();

private:
    void validate();

    std::vector<std::string> m_existing;
    Create m_create;
    QLineEdit* m_name;
    ToneLabel* m_problem;
    QCheckBox* m_start;
    tarnwell::SoftCapsuleButton* m_createButton;
};

}
