#include "Quillmoor/Shell/DesktopKeyNames.h"

#include <QCoreApplication>
#include <QTranslator>
#include <cstring>

namespace quillmoor {

namespace {

    // QKeySequence's native text asks the translators for its modifier and key names.
    class DesktopKeyNameTranslator : public QTranslator {
    public:
        using QTranslator::QTranslator;
        bool isEmpty() const override { return false; }
        QString translate(const char* context, const char* source, const char*, int) const override
        {
            if (context && source && std::strcmp(context, "QShortcut") == 0 && std::strcmp(source, "Meta") == 0)
                return QStringLiteral("Super");
            return {};
        }
    };

}

void useDesktopKeyNames(QCoreApplication& application)
{
    static const char* const installed = "quillmoorDesktopKeyNames";
    if (application.property(installed).toBool())
        return;
    application.setProperty(installed, true);
    QCoreApplication::installTranslator(new DesktopKeyNameTranslator(&application));
}

}
