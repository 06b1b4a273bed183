#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace qm {
enum class DriveSheet;
struct DriveConfig;
struct DriveChecks;
struct DriveSheetInput;
}

namespace quillmoor {

class ProblemNote;

// The small sheet for a new blank disk, a physical disk or a network disk. It never closes
// itself: the drives list hears the answer and closes it.
class DriveSheetDialog : public QDialog {
    Q_OBJECT
public:
    DriveSheetDialog(
        qm::DriveSheet kind, std::optional<int64_t> freeGB, const qm::DriveChecks& checks, QWidget* parent = nullptr);
    ~DriveSheetDialog() override;

    // With a drive (physical, network) or none (Cancel).
    std::function<void(std::optional<qm::DriveConfig>)> done;
    // The size in GB of a blank disk to make.
    std::function<void(int64_t)> create;

    const qm::DriveSheetInput& input() const { return *m_input; }
    QSpinBox* sizeField() const { return m_size; }
    QLineEdit* textField() const { return m_text; }
    QCheckBox* readOnlyToggle() const { return m_readOnly; }
    QPushButton* primaryButton() const { return m_primary; }
    QString caption() const;
    void confirm();
    void cancel();

protected:
    void reject() override { cancel(); }

private:
    void refresh();

    std::unique_ptr<qm::DriveSheetInput> m_input;
    std::unique_ptr<qm::DriveChecks> m_checks;
    QSpinBox* m_size = nullptr;
    QLineEdit* m_text = nullptr;
    QCheckBox* m_readOnly = nullptr;
    ProblemNote* m_caption = nullptr;
    QPushButton* m_primary = nullptr;
};

}
