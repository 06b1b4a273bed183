#pragma once

#include <QFrame>
#include <functional>

class QLineEdit;

namespace quillmoor {

class ToneLabel;

// The small window that takes an installer link under a button: a field, the refusal text and
// "Use Link". It stays open with the text as typed until the link is accepted.
class LinkPopover : public QFrame {
    Q_OBJECT
public:
    LinkPopover(const QString& title, const QString& refusal, std::function<bool(const QString&)> submit,
        QWidget* parent = nullptr);
    void showUnder(QWidget* anchor);
    QLineEdit* field() const { return m_field; }
    bool showsRefusal() const;
    void submit();

private:
    std::function<bool(const QString&)> m_submit;
    QLineEdit* m_field;
    ToneLabel* m_refusal;
};

}
