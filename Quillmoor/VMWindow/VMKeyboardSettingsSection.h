#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QAbstractButton;
class QPushButton;
class QVBoxLayout;

namespace qm {
enum class GuestOS;
struct KeyboardOptions;
class KeyComboRecorder;
}

namespace quillmoor {

// Records one new Send Keys entry from the keys the user presses: a sheet that listens from the
// moment it shows, swallowing every key it hears, and adds the combination with "Add".
class KeyComboRecorderSheet : public QDialog {
    Q_OBJECT
public:
    // The VM switcher's global hot key, suspended while the sheet records (the shell sets these).
    struct SwitcherHotKey {
        std::function<void()> suspend;
        std::function<void()> resume;
    };
    static SwitcherHotKey& switcherHotKey();

    KeyComboRecorderSheet(qm::GuestOS guest, const qm::KeyboardOptions& options,
        std::function<void(const qm::KeyboardOptions&)> write, QWidget* parent = nullptr);
    ~KeyComboRecorderSheet() override;

    qm::KeyComboRecorder& recorder() { return *m_recorder; }
    QPushButton* field() const { return m_field; }
    QPushButton* addButton() const { return m_add; }
    QLabel* note() const { return m_note; }
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    qm::GuestOS m_guest;
    std::unique_ptr<qm::KeyComboRecorder> m_recorder;
    std::function<void(const qm::KeyboardOptions&)> m_write;
    QPushButton* m_field;
    QLabel* m_note;
    QPushButton* m_add;
    bool m_filtering = false;
};

// The keyboard part of one VM's settings: the Command/Control swap, the ISO key fix and the VM's
// own Send Keys entries, all written through `write` at once.
class VMKeyboardSettingsSection : public QWidget {
    Q_OBJECT
public:
    VMKeyboardSettingsSection(qm::GuestOS guest, std::function<qm::KeyboardOptions()> read,
        std::function<void(const qm::KeyboardOptions&)> write, QWidget* parent = nullptr);

    QCheckBox* swapToggle() const { return m_swap; }
    QCheckBox* isoToggle() const { return m_iso; }
    QAbstractButton* addKeysButton() const { return m_addKeys; }
    // Opens the recorder sheet (what "Add Keys…" does).
    KeyComboRecorderSheet* addKeys();
    void reload();

private:
    qm::GuestOS m_guest;
    std::function<qm::KeyboardOptions()> m_read;
    std::function<void(const qm::KeyboardOptions&)> m_write;
    QCheckBox* m_swap;
    QCheckBox* m_iso;
    QVBoxLayout* m_rows;
    QAbstractButton* m_addKeys;
};

}
