#include "Platform/Core/Logger.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppIcon.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/ControlStartup.h"
#include "Quillmoor/Shell/SingleInstance.h"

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

    auto urls = quillmoor::AppDelegate::launchURLs(QApplication::arguments(), QDir::currentPath());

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
    // From here a SIGTERM waits in the event loop's queue for the session to be there.
    delegate.watchTerminationSignals();
    quillmoor::AppSession session(delegate, role == quillmoor::SingleInstance::Role::primary);
    delegate.receiveHandOvers(instance);
    delegate.launch();
    session.startServices();
    // The control socket, links and automation, once the delegate is up.
    quillmoor::startControl(delegate);
    session.showLibrary();
    if (!urls.isEmpty())
        delegate.openURLs(urls);
    return delegate.exec();
}
