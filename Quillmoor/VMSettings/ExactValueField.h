#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

class QLineEdit;
class QSpinBox;

namespace qm::ExactValue {
enum class Kind;
}

namespace quillmoor {

// The small entry beside a size slider: takes an exact value with or without a unit, steps it with
// the arrow keys, and always shows the bound value in its canonical form. Typing is committed on
// Return and when the field loses the focus; text that doesn't read as a value turns back into the
// current one.
class ExactValueField : public QWidget {
    Q_OBJECT
public:
    ExactValueField(qm::ExactValue::Kind kind, const QString& title, std::function<int64_t()> read,
        std::function<void(int64_t)> write, QWidget* parent = nullptr);

    QLineEdit* edit() const { return m_edit; }
    // For a disk: the size it has now, which a typed size below it stays below, so that the review
    // says it can only grow rather than the field rounding it up to that size.
    void setDiskNow(std::function<int64_t()> diskNowGB) { m_diskNow = std::move(diskNowGB); }
    // Shows the bound value again unless the person is typing.
    void refreshText();
    void commit();
    void step(int delta);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showValue();

    qm::ExactValue::Kind m_kind;
    std::function<int64_t()> m_read;
    std::function<void(int64_t)> m_write;
    std::function<int64_t()> m_diskNow;
    QLineEdit* m_edit;
    QSpinBox* m_stepper = nullptr;
};

}
