#pragma once

#include "QuillmoorKit/AppModel/CopyableCommand.h"

#include <QToolButton>
#include <memory>

namespace quillmoor {

// A borderless icon button that puts its text on the clipboard and shows a check mark, with
// "Copied" as its tooltip and accessible name, until 1.5 s after the last click.
class CopyButton : public QToolButton {
    Q_OBJECT
public:
    CopyButton(const QString& text, const QString& label, QWidget* parent = nullptr);
    const qm::CopyButtonModel& model() const { return *m_model; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void restyle();

    std::unique_ptr<qm::CopyButtonModel> m_model;
    qm::Subscription m_watching;
};

}
