#include "Platform/Core/Logger.h"
#include "Quillmoor/Prompts/QtPrompter.h"
#include "Quillmoor/Shell/AppColors.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppIcon.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/ControlStartup.h"
#include "Quillmoor/Shell/SingleInstance.h"
#include "Quillmoor/Shell/StartupNotification.h"
#include "QuillmoorKit/Control/CLIAppLaunch.h"
#include "TarnwellUI/Theme/TarnwellThemeStore.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <cstdio>
#include <memory>
#include <string_view>

namespace {

constexpr const char* usage = "Usage: Quillmoor [FILE or LINK...]\n"
                              "       Quillmoor --background\n"
                              "\n"
                              "Opens the Quillmoor library window. VMs (.quillmoor) named here are added to the\n"
                              "library, archives (.quillmoorarchive) are imported and quillmoor: links are\n"
                              "followed; a Quillmoor that already runs is handed them and comes forward.\n"
                              "\n"
                              "  --background  start without showing the library window, as the quillmoor tool\n"
                              "                does when it needs Quillmoor\n"
                              "  --version     print the version\n"
                              "\n"
                              "To work with VMs from a terminal, use the quillmoor tool: quillmoor help\n";

}

int main(int argc, char** argv)
{
    // Answered before the toolkit starts, which needs a display.
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (argument == "--version") {
            std::fputs("Quillmoor " QUILLMOOR_VERSION "\n", stdout);
            return 0;
        }
    }
    // The toolkit takes the launch's id out of the environment as it starts.
    auto launchID = quillmoor::StartupNotification::launchID();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmoor"));
    QApplication::setOrganizationDomain(QStringLiteral("tarnwell.app"));
    QApplication::setDesktopFileName(QStringLiteral("quillmoor"));
    QApplication::setWindowIcon(quillmoor::appIcon());
    // Closing the last window leaves VMs, the status item and the hot key running.
    QApplication::setQuitOnLastWindowClosed(false);

    auto arguments = QApplication::arguments();
    // Started by the quillmoor tool for a request: no window of its own comes up or takes focus.
    bool background = arguments.removeAll(QString::fromLatin1(qm::CLIAppLaunch::backgroundFlag)) > 0;
    auto urls = quillmoor::AppDelegate::launchURLs(arguments, QDir::currentPath());

    quillmoor::SingleInstance instance(quillmoor::SingleInstance::defaultFolder());
    auto role = instance.claim(urls, background);
    switch (role) {
    case quillmoor::SingleInstance::Role::handedOver:
        quillmoor::StartupNotification::complete(launchID);
        return 0;
    case quillmoor::SingleInstance::Role::failed:
        // Never a session beside the one that holds the library.
        std::fprintf(stderr, "Quillmoor: %s\n", quillmoor::SingleInstance::stillHeldText);
        quillmoor::StartupNotification::complete(launchID);
        if (!background) {
            // Drawn as the application's own alerts are, though no session is up.
            tarnwell::TarnwellThemeStore::shared().setAppAccent(quillmoor::AppColors::appAccent());
            tarnwell::TarnwellThemeStore::shared().apply();
            qm::Alert alert;
            alert.style = qm::Alert::Style::warning;
            alert.messageText = quillmoor::SingleInstance::stillHeldTitle;
            alert.informativeText = quillmoor::SingleInstance::stillHeldText;
            std::unique_ptr<QMessageBox> box(quillmoor::QtPrompter::makeBox(alert, nullptr));
            box->setWindowTitle(QStringLiteral("Quillmoor"));
            box->exec();
        }
        return 1;
    case quillmoor::SingleInstance::Role::primary:
        // A worker given up as the application quits writes on until the process has gone.
        instance.holdLockUntilExit();
        break;
    }

    quillmoor::registerEngines();
    quillmoor::AppDelegate delegate;
    // From here a SIGTERM waits in the event loop's queue for the session to be there.
    delegate.watchTerminationSignals();
    quillmoor::AppSession session(delegate, true);
    delegate.receiveHandOvers(instance);
    delegate.launch();
    session.startServices();
    // The control socket, links and automation, once the delegate is up.
    quillmoor::startControl(delegate);
    if (!background)
        session.showLibrary();
    if (!urls.isEmpty())
        delegate.openURLs(urls);
    int status = delegate.exec();
    // From here a launch waits for the lock: this instance would open nothing it is handed.
    instance.stopListening();
    return status;
}
