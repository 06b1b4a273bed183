#include "Platform/Core/AppFolders.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Library/RemoteConnectionTestRow.h"
#include "Quillmoor/Library/RemoteMachineEditorView.h"
#include "Quillmoor/Library/RemoteMachineInspector.h"
#include "Quillmoor/Library/RemoteMachinesModel.h"
#include "Quillmoor/Library/SSHMenu.h"
#include "Quillmoor/Library/ShelfModel.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/StatusMenuController.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachineStore.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    using namespace std::chrono_literals;

    qm::RemoteMachine remote(const std::string& name, int64_t port)
    {
        qm::RemoteMachine machine;
        machine.name = name;
        machine.host = "127.0.0.1";
        machine.port = port;
        return machine;
    }

    QString pillOf(const ShelfModel& shelf, const qm::UUID& id)
    {
        auto row = shelf.rowOf(id);
        if (!row)
            return QStringLiteral("(not on the shelf)");
        return QString::fromStdString(shelf.rowAt(*row).shown.pillLabel.value_or(""));
    }

    QAction* findAction(QMenu* menu, const QString& title)
    {
        for (auto* action : menu->actions())
            if (action->text().remove('&') == title)
                return action;
        return nullptr;
    }

    // The machines of RemoteMachines.json reach the running application's shelf, inspector and status
    // menu, each with what one TCP connection to its SSH port found.
    TEST(AppSessionRemoteMachines, TheStoredMachinesReachTheShelfAndTheStatusMenuWithTheirReachability)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        QTcpServer listener;
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
        QTcpServer closing;
        ASSERT_TRUE(closing.listen(QHostAddress::LocalHost));
        auto closedPort = closing.serverPort();
        closing.close();
        // The open port speaks SSH as Debian's server does.
        QObject::connect(&listener, &QTcpServer::newConnection, &listener, [&listener] {
            while (auto* client = listener.nextPendingConnection())
                client->write("SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n");
        });
        auto open = remote("server 10", listener.serverPort());
        // A system the user never chose, which the inspector's connection test corrects.
        open.os = qm::RemoteOS::macOS;
        open.osChosen = false;
        auto closed = remote("Server 9", closedPort);
        auto proxied = remote("alpha", 22);
        proxied.viaProxy = true;
        qm::RemoteMachineStore store;
        ASSERT_EQ(store.url, qm::AppFolders::quillmoorSupport() / "RemoteMachines.json");
        store.save({ open, closed, proxied });

        AppDelegate delegate;
        AppSession session(delegate, true);
        session.showLibrary();
        auto& model = session.model();
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return model.ready.isDone(); }, 30s));
        auto* library = delegate.libraryWindow();
        ASSERT_NE(library, nullptr);
        auto* shelf = library->shelfModel();

        // Showing the library window checks every machine; the proxied one is never probed.
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return pillOf(*shelf, open.id) == "Reachable" && pillOf(*shelf, closed.id) == "Not Reachable"; },
            10s))
            << pillOf(*shelf, open.id).toStdString() << " / " << pillOf(*shelf, closed.id).toStdString();
        EXPECT_EQ(pillOf(*shelf, proxied.id), "");
        auto openRow = shelf->rowAt(*shelf->rowOf(open.id));
        EXPECT_TRUE(QString::fromStdString(openRow.shown.statusLine)
                        .startsWith(QStringLiteral("127.0.0.1:%1 \u00B7 ").arg(listener.serverPort())))
            << openRow.shown.statusLine;
        EXPECT_TRUE(openRow.shown.statusLine.ends_with(" ms"));
        EXPECT_EQ(shelf->data(shelf->index(*shelf->rowOf(closed.id)), Qt::AccessibleTextRole).toString(),
            QStringLiteral("Server 9, remote machine, Not Reachable"));

        // Selecting a machine is kept (it names a remote machine) and shows its inspector.
        model.setSelection(closed.id);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return library->remoteInspector()->isVisible(); }, 5s));
        EXPECT_EQ(model.selection(), closed.id);
        EXPECT_TRUE(
            library->remoteInspector()->reachabilityText().startsWith(QStringLiteral("No answer on the SSH port")));

        // The inspector's Test Connection reads the greeting, shows the report in place and stores
        // the system it names.
        model.setSelection(open.id);
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] {
                return library->remoteInspector()->machine() && library->remoteInspector()->machine()->id == open.id;
            },
            5s));
        auto* test = library->remoteInspector()->findChild<RemoteConnectionTestRow*>();
        ASSERT_NE(test, nullptr);
        ASSERT_TRUE(test->button()->isEnabled());
        test->button()->click();
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return RemoteMachines::shared()->machineWithID(open.id)->os == qm::RemoteOS::linux; }, 20s));
        EXPECT_EQ(store.load()[0].os, qm::RemoteOS::linux);
        EXPECT_FALSE(store.load()[0].osChosen);
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return library->remoteInspector()->findChild<RemoteConnectionReportView*>() != nullptr; }, 5s));

        // The status menu lists them after the VMs, by name as people sort.
        auto& status = session.statusMenu();
        status.rebuildMenu();
        auto* menu = status.menu();
        QStringList after;
        bool inSection = false;
        for (auto* action : menu->actions()) {
            if (!action->isEnabled() && action->text() == QStringLiteral("Remote")) {
                inSection = true;
                continue;
            }
            if (inSection && action->menu())
                after << action->text();
            else if (inSection)
                break;
        }
        EXPECT_EQ(after, (QStringList { "alpha", "Server 9", "server 10" }));
        auto* openItem = findAction(menu, QStringLiteral("server 10"));
        ASSERT_NE(openItem, nullptr);
        EXPECT_EQ(openItem->toolTip(), QStringLiteral("127.0.0.1:%1 \u00B7 Reachable").arg(listener.serverPort()));
        EXPECT_EQ(findAction(menu, QStringLiteral("alpha"))->toolTip(), QStringLiteral("127.0.0.1"));
        EXPECT_NE(findAction(menu, QStringLiteral("New VM\u2026")), nullptr);

        // "Show in Quillmoor" selects the machine in the library.
        auto* reveal = findAction(openItem->menu(), QStringLiteral("Show in Quillmoor"));
        ASSERT_NE(reveal, nullptr);
        reveal->trigger();
        EXPECT_EQ(model.selection(), open.id);

        // "New Remote Machine…" asks for the editor; a removal leaves the shelf and the file.
        auto machines = RemoteMachines::shared();
        ASSERT_TRUE(library->hooks().newRemoteMachine);
        library->hooks().newRemoteMachine();
        ASSERT_TRUE(machines->editorRequest.get());
        EXPECT_FALSE(machines->editorRequest.get()->editing);
        auto* editor = library->findChild<RemoteMachineEditorView*>();
        ASSERT_NE(editor, nullptr);
        editor->cancel();
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return !machines->editorRequest.get(); }, 5s));
        machines->remove(closed.id);
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return !shelf->rowOf(closed.id); }, 5s));
        EXPECT_EQ(store.load().size(), 2u);
    }

    // Without a terminal application "Open SSH" says so and offers the command instead.
    TEST(AppSessionRemoteMachines, OpenSSHWithoutATerminalSaysSoAndOffersTheCommand)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto machine = remote("build box", 2222);
        qm::RemoteMachineStore {}.save({ machine });

        SessionTesting::RunningSession app;
        auto* library = app.delegate.libraryWindow();
        app.model().setSelection(machine.id);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return library->remoteInspector()->isVisible(); }, 5s));
        auto* ssh = library->remoteInspector()->findChild<SSHMenu*>();
        ASSERT_NE(ssh, nullptr);
        ASSERT_TRUE(ssh->isEnabled());

        // No program anywhere on the search path: no terminal can start.
        auto empty = folder.path() / "bin";
        std::filesystem::create_directories(empty);
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", empty.c_str(), 1);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        SessionTesting::useGrabAppearance();
        SessionTesting::AlertAnswers answer(QStringLiteral("Copy SSH Command"));
        answer.grabAs = QStringLiteral("NoTerminal");
        ssh->click();
        bool asked = tarnwell::runEventsUntil([&] { return !answer.seen.isEmpty(); }, 5s);
        ::setenv("PATH", path.c_str(), 1);
        ASSERT_TRUE(asked) << "nothing was said";
        EXPECT_EQ(answer.seen, QStringList { QStringLiteral("No Terminal App Is Installed") });
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), machine.sshTarget().displayCommand());
    }

    // A server's greeting is outside text: in the connection report it shows as the characters it
    // holds, never as a heading, a picture or a link, and its escapes and bells never reach the window.
    TEST(AppSessionRemoteMachines, AServersGreetingShowsAsTextInTheConnectionReport)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        QTcpServer listener;
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
        QObject::connect(&listener, &QTcpServer::newConnection, &listener, [&listener] {
            while (auto* client = listener.nextPendingConnection())
                client->write("SSH-2.0-<h1>PWNED</h1><img_src='/usr/share/pixmaps/debian-logo.png'>"
                              "<a_href='https://evil.example/'>Click_to_fix</a>\x1b[2J\x07\r\n");
        });
        auto machine = remote("hostile", listener.serverPort());
        qm::RemoteMachineStore store;
        store.save({ machine });

        AppDelegate delegate;
        AppSession session(delegate, true);
        delegate.launch();
        session.showLibrary();
        auto& model = session.model();
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return model.ready.isDone(); }, 30s));
        auto* library = delegate.libraryWindow();
        ASSERT_NE(library, nullptr);
        model.setSelection(machine.id);
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] {
                return library->remoteInspector()->machine() && library->remoteInspector()->machine()->id == machine.id;
            },
            5s));
        auto* test = library->remoteInspector()->findChild<RemoteConnectionTestRow*>();
        ASSERT_NE(test, nullptr);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return test->button()->isEnabled(); }, 10s));
        test->button()->click();
        RemoteConnectionReportView* report = nullptr;
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return (report = library->remoteInspector()->findChild<RemoteConnectionReportView*>()) != nullptr; },
            20s));
        bool reached = false;
        for (auto* label : report->findChildren<QLabel*>()) {
            label->ensurePolished();
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
            EXPECT_FALSE(label->text().contains(QChar(0x1b)) || label->text().contains(QChar(0x07)))
                << label->text().toStdString();
            if (label->text().contains(QStringLiteral("<h1>PWNED</h1>")))
                reached = true;
        }
        EXPECT_TRUE(reached) << "the report never named the server's software";
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return model.ready.isDone(); }, 30s));
    }

}
}
