#include "Platform/Core/Logger.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppIcon.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/ControlStartup.h"
#include "Quillmoor/Shell/SingleInstance.h"
#include "QuillmoorKit/Shell/OpenedURLs.h"

#include <QApplication>
#include <QDir>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmoor"));
    QApplication::setOrganizationDomain(QStringLiteral("tarnwell.app"));
    QApplication::setDesktopFileName(QStringLiteral("quillmoor"));
    QApplication::setWindowIcon(quillmoor::appIcon());
    // Closing the last window leaves VMs, the status item and the hot key running.
    QApplication::setQuitOnLastWindowClosed(false);

    QStringList urls;
    auto arguments = QApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i)
        urls << QString::fromStdString(
            qm::argumentAsURL(arguments[i].toStdString(), QDir::currentPath().toStdString()));

    quillmoor::SingleInstance instance(quillmoor::SingleInstance::defaultFolder());
    auto role = instance.claim(urls);
    switch (role) {
    case quillmoor::SingleInstance::Role::handedOver:
        return 0;
    case quillmoor::SingleInstance::Role::failed:
        qm::appLogger("instance").error("running without the one-instance guard");
        break;
    case quillmoor::SingleInstance::Role::primary:
        break;
    }

    quillmoor::registerEngines();
    quillmoor::AppDelegate delegate;
    quillmoor::AppSession session(delegate, role == quillmoor::SingleInstance::Role::primary);
    QObject::connect(&instance, &quillmoor::SingleInstance::urlsReceived, &delegate, [&](const QStringList& handed) {
        if (handed.isEmpty())
            delegate.reopen();
        else
            delegate.openURLs(handed);
    });
    delegate.watchTerminationSignals();
    delegate.launch();
    session.startServices();
    // The control socket, links and automation, once the delegate is up.
    quillmoor::startControl(delegate);
    session.showLibrary();
    if (!urls.isEmpty())
        delegate.openURLs(urls);
    return QApplication::exec();
}
