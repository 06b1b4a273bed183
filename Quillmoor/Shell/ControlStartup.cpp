#include "Quillmoor/Shell/ControlStartup.h"

#include "Quillmoor/Shell/AppDelegate.h"
#include "QuillmoorKit/AppControl/AutomationBus.h"
#include "QuillmoorKit/AppControl/ControlServer.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/EngineInstallation/EngineStore.h"
#include "QuillmoorKit/GuestIntegration/GuestNetworkMonitor.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace quillmoor {

void startControl(AppDelegate& delegate)
{
    auto& dispatcher = qm::ControlDispatcher::shared();
    dispatcher.configure();
    dispatcher.application.isActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    dispatcher.application.present = [&delegate](bool activate) {
        if (!activate)
            return;
        if (auto* window = QApplication::activeWindow() ? QApplication::activeWindow() : delegate.libraryWindow()) {
            window->raise();
            window->activateWindow();
        }
    };
    dispatcher.guestAddress = [](const qm::VMItem& item) { return qm::GuestNetworkMonitor::shared().address(item); };
    dispatcher.engineRoot = []() -> std::optional<std::filesystem::path> {
        // Set up from the system's packages here too, rather than asked for first.
        if (auto installation = qm::EngineStore::shared().setUpNow())
            return installation->root;
        return std::nullopt;
    };
    if (QGuiApplication::applicationState() == Qt::ApplicationActive)
        dispatcher.applicationDidBecomeActive();
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, &delegate, [](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            qm::ControlDispatcher::shared().applicationDidBecomeActive();
        else
            qm::ControlDispatcher::shared().applicationDidResignActive();
    });
    delegate.setLinkHandler([](const std::string& link) { qm::ControlDispatcher::shared().openLink(link); });

    qm::ControlServer::shared().start();
    // Said once, over the library once it is up, rather than only in the log.
    if (auto problem = qm::ControlServer::shared().startProblem())
        QTimer::singleShot(0, &delegate, [problem = *problem] {
            if (const auto& model = qm::AppModel::shared())
                model->prompter().presentProblem(problem, std::nullopt);
        });
    static auto* actions = new qm::AutomationActions(dispatcher);
    static auto* bus = new qm::AutomationBus(*actions);
    bus->start();
    QObject::connect(&delegate, &AppDelegate::willTerminate, [] {
        bus->stop();
        qm::ControlServer::shared().stop();
    });
}

}
