#include "Quillmoor/Shell/TextEditingGuard.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace quillmoor {

bool isEditingText(const QWidget* focus)
{
    if (auto* line = qobject_cast<const QLineEdit*>(focus))
        return !line->isReadOnly();
    if (auto* text = qobject_cast<const QTextEdit*>(focus))
        return !text->isReadOnly();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(focus))
        return !plain->isReadOnly();
    return false;
}

bool isEditingText()
{
    return isEditingText(QApplication::focusWidget());
}

}
