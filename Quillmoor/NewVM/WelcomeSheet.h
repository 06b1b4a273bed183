#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>
#include <functional>

namespace quillmoor {

// The first-run welcome: what the application does in three lines, then New VM or Import.
class WelcomeSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr QSize fixedSize { 520, 400 };
    WelcomeSheet(std::function<void()> newVM, std::function<void()> importVM, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<QAbstractButton> m_create;
};

}
