#include "Quillmoor/Shell/AppSession.h"

#include "Platform/Core/Logger.h"
#include "Quillmoor/Prompts/QtPrompter.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/LibraryStandIn.h"
#include "QuillmoorKit/EngineDriver/QEMUDriver.h"
#include "QuillmoorKit/FrameworkEngine/FrameworkMachine.h"

#include <QApplication>

namespace quillmoor {

namespace {

    const qm::Logger logger = qm::appLogger("session");

    qm::Task<> sweepOnceLoaded(std::shared_ptr<qm::AppModel> model)
    {
        co_await model->ready;
        sweepLeftoverStagingAtLaunch(*model);
    }

}

LibraryOnlyWindows::LibraryOnlyWindows(AppDelegate& delegate)
    : m_delegate(delegate)
{
}

qm::Subscription LibraryOnlyWindows::observeWindowChanges(std::function<void()> changed)
{
    auto connection = QObject::connect(
        qApp, &QApplication::focusChanged, qApp, [changed = std::move(changed)](QWidget*, QWidget*) { changed(); });
    return qm::Subscription([connection] { QObject::disconnect(connection); });
}

void LibraryOnlyWindows::show(const std::shared_ptr<qm::VMItem>& item)
{
    // Without a VM window the library, with the VM selected, is the closest view of it.
    logger.info("%s has no window of its own yet", item->name().c_str());
    showLibrary();
}

void LibraryOnlyWindows::showLibrary()
{
    m_delegate.showLibraryWindow();
}

void registerEngines()
{
    qm::FrameworkMachine::registerAsMachineMaker();
    qm::registerEngineDriver();
}

void sweepLeftoverStagingAtLaunch(qm::AppModel& model)
{
    model.sweepStaging(0);
}

AppSession::AppSession(AppDelegate& delegate, bool holdsInstanceLock)
    : m_delegate(delegate)
    , m_windows(std::make_unique<LibraryOnlyWindows>(delegate))
{
    m_prompter = std::make_unique<QtPrompter>();
    m_model = qm::AppModel::make({ .prompter = *m_prompter, .windows = *m_windows });
    m_model->holdsInstanceLock = holdsInstanceLock;
    m_model->openLibraryWindow = [this] { showLibrary(); };
    qm::AppModel::setShared(m_model);
    m_quit = std::make_unique<qm::QuitFlow>(qm::QuitFlow::Dependencies {
        .library = *m_model,
        .prompter = *m_prompter,
        .activity = m_model->activity(),
        .queue = m_model->queue(),
        .captureThumbnail = [windows = m_windows.get()](
                                const std::shared_ptr<qm::VMItem>& item) { windows->captureThumbnail(item->id()); },
    });
    delegate.setTerminateDecider([this] {
        auto decision = m_quit->shouldTerminate([this](bool quit) { m_delegate.replyToTerminate(quit); });
        switch (decision) {
        case qm::QuitFlow::Decision::now:
            return TerminateReply::now;
        case qm::QuitFlow::Decision::cancel:
            return TerminateReply::cancel;
        case qm::QuitFlow::Decision::later:
            break;
        }
        return TerminateReply::later;
    });
    sweepOnceLoaded(m_model).start(m_model->queue());
}

AppSession::~AppSession()
{
    if (qm::AppModel::shared() == m_model)
        qm::AppModel::setShared(nullptr);
}

void AppSession::showLibrary()
{
    auto* window = m_delegate.showLibraryWindow();
    // The library view takes this place once it lands; until then the stand-in lists the VMs.
    auto* content = window->centralWidget();
    if (content && content->objectName() == QStringLiteral("libraryContent")
        && !qobject_cast<LibraryStandIn*>(content)) {
        auto* standIn = new LibraryStandIn(*m_model, window);
        standIn->setMinimumSize(LibraryWindow::minimumContentSize);
        window->setCentralWidget(standIn);
    }
}

}
