#include "Quillmoor/Samples/RemoteMachineEditorSamples.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Core/FileIO.h"
#include "Quillmoor/Library/RemoteMachineEditorView.h"
#include "Quillmoor/Library/RemoteMachinesModel.h"
#include "Quillmoor/Samples/SampleFolder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <filesystem>

namespace quillmoor {

namespace {

    namespace fs = std::filesystem;

    // A home folder of the sample's own with a small ssh configuration.
    std::string remoteEditorSampleHome()
    {
        fs::path home = sampleFolder("quillmoor-remote-editor-sample");
        fs::create_directories(home / ".ssh");
        qm::FileIO::writeAtomically(home / ".ssh" / "config",
            "Host build\n  HostName build.example.com\n  User ci\n"
            "Host db-primary\n  HostName 10.0.4.12\n  User postgres\n  Port 2222\n"
            "Host staging-web-with-a-rather-long-alias\n  HostName ec2-203-0-113-25.eu-west-1.compute.amazonaws.com\n"
            "  User ubuntu\n"
            "Host *.internal\n  User admin\n");
        return home.string();
    }

    RemoteEditorEnvironment remoteEditorSampleEnvironment(std::shared_ptr<qm::RemoteConnectionTests> tests = {})
    {
        RemoteEditorEnvironment environment;
        static auto machines = [] {
            auto made = std::make_shared<RemoteMachines>(
                qm::RemoteMachineStore { sampleFolder("quillmoor-remote-editor-sample") / "RemoteMachines.json" });
            return made;
        }();
        environment.machines = machines;
        environment.tests = tests ? tests : qm::RemoteConnectionTests::make();
        environment.home = remoteEditorSampleHome();
        environment.loginName = "ann";
        return environment;
    }

    void remoteEditorTypeInto(QWidget* view, const char* field, const QString& text)
    {
        auto* edit = view->findChild<QLineEdit*>(QString::fromLatin1(field));
        if (!edit)
            return;
        edit->setText(text);
        Q_EMIT edit->textEdited(text);
    }

    QWidget* remoteEditorEmpty()
    {
        return new RemoteMachineEditorView(std::nullopt, false, remoteEditorSampleEnvironment());
    }

    QWidget* remoteEditorFilled()
    {
        auto tests = qm::RemoteConnectionTests::make();
        qm::RemoteMachine machine;
        machine.name = "Build Server";
        machine.host = "build.example.com";
        machine.user = "ci";
        machine.viaProxy = true;
        machine.tags = { "ci" };
        // A machine behind a proxy is answered at once, so the report shows without a network.
        tests->run(machine);
        return new RemoteMachineEditorView(machine, false, remoteEditorSampleEnvironment(tests));
    }

    QWidget* remoteEditorWithProblems()
    {
        auto* view = new RemoteMachineEditorView(std::nullopt, false, remoteEditorSampleEnvironment());
        remoteEditorTypeInto(view, "Host", QStringLiteral("bad host name"));
        remoteEditorTypeInto(view, "User", QStringLiteral("-oProxyCommand"));
        remoteEditorTypeInto(view, "Port", QStringLiteral("70000"));
        remoteEditorTypeInto(view, "SSH Command", QStringLiteral("ssh"));
        if (auto* fillIn = view->findChild<QPushButton*>(QStringLiteral("fillIn")))
            fillIn->click();
        return view;
    }

    QWidget* remoteEditorWithOptions()
    {
        auto* view = new RemoteMachineEditorView(std::nullopt, false, remoteEditorSampleEnvironment());
        remoteEditorTypeInto(view, "SSH Command",
            QStringLiteral("ssh -i ~/.ssh/id_ed25519 -L 8080:localhost:80 -L 5432:db.internal:5432 -J "
                           "ann@bastion.example.com -o ServerAliveInterval=30 ubuntu@203.0.113.10"));
        if (auto* fillIn = view->findChild<QPushButton*>(QStringLiteral("fillIn")))
            fillIn->click();
        remoteEditorTypeInto(view, "Tags", QStringLiteral("web, staging"));
        return view;
    }

    QWidget* remoteEditorImporting()
    {
        auto* view = new RemoteMachineEditorView(std::nullopt, true, remoteEditorSampleEnvironment());
        auto* list = view->findChild<RemoteConfigImportView*>();
        QElapsedTimer timer;
        timer.start();
        while (list && !list->isLoaded() && timer.elapsed() < 5000) {
            qm::MainQueue::shared().drain();
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return view;
    }

}

std::vector<Snapshot> remoteMachineEditorSnapshots()
{
    QString title = QStringLiteral("New Remote Machine");
    return {
        { QStringLiteral("RemoteMachineEditorEmpty"), title, 480, 640, [] { return remoteEditorEmpty(); }, {} },
        { QStringLiteral("RemoteMachineEditorFilled"), QStringLiteral("Edit Remote Machine"), 480, 820,
            [] { return remoteEditorFilled(); }, {} },
        { QStringLiteral("RemoteMachineEditorProblems"), title, 480, 780, [] { return remoteEditorWithProblems(); },
            {} },
        { QStringLiteral("RemoteMachineEditorOptions"), title, 480, 820, [] { return remoteEditorWithOptions(); }, {} },
        { QStringLiteral("RemoteMachineEditorImport"), title, 480, 460, [] { return remoteEditorImporting(); }, {} },
    };
}

}
