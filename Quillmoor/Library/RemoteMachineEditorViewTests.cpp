#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Library/RemoteMachineEditorView.h"
#include "Quillmoor/Library/RemoteMachinesModel.h"
#include "Quillmoor/VMSettings/EditorWidgets.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quillmoor;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s)
{
    return tarnwell::runEventsUntil(
        [&] {
            qm::MainQueue::shared().drain();
            return done();
        },
        timeout);
}

// A real list over a store in a temporary folder, and the editor's surroundings with `home`.
struct Sheet {
    qm::TemporaryFolder folder;
    std::vector<std::string> problems;
    std::shared_ptr<RemoteMachines> machines;
    int dismissed = 0;

    Sheet()
    {
        tarnwell::testApplication();
        RemoteMachines::Hooks hooks;
        hooks.presentProblem
            = [this](const qm::VMProblem& problem) { problems.push_back(problem.title() + " / " + problem.message()); };
        machines = std::make_shared<RemoteMachines>(
            qm::RemoteMachineStore { folder.path() / "RemoteMachines.json" }, std::move(hooks));
        fs::create_directories(home());
    }
    fs::path home() const { return folder.path() / "home"; }

    RemoteEditorEnvironment environment(std::shared_ptr<qm::RemoteConnectionTests> tests = {})
    {
        RemoteEditorEnvironment made;
        made.machines = machines;
        made.tests = tests ? tests : qm::RemoteConnectionTests::make();
        made.home = home().string();
        made.loginName = "ann";
        made.dismiss = [this] { ++dismissed; };
        return made;
    }
};

template <typename T> T* child(QWidget* parent, const QString& name)
{
    T* found = parent->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

QString shownText(QWidget* view, const QString& name)
{
    auto* label = child<QLabel>(view, name);
    return label && label->isVisibleTo(view) ? label->text() : QString();
}

void keyClick(QWidget* widget, int key, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &release);
}

// Types as a person would, one key at a time.
void keyClicks(QWidget* widget, const QString& text)
{
    for (QChar character : text)
        keyClick(widget, Qt::Key_unknown, QString(character));
}

void type(QWidget* view, const QString& field, const QString& text)
{
    auto* edit = child<QLineEdit>(view, field);
    edit->selectAll();
    keyClicks(edit, text);
}

TEST(RemoteMachineEditorView, ValidationMessagesGateSaveAndSaveStoresTheBuiltMachine)
{
    Sheet sheet;
    RemoteMachineEditorView view(std::nullopt, false, sheet.environment());
    view.show();
    auto* save = child<QAbstractButton>(&view, "save");
    EXPECT_EQ(save->text(), "Add");
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(save->toolTip(), "Enter a host name or IP address.");
    EXPECT_EQ(child<QLineEdit>(&view, "Port")->text(), "22");
    EXPECT_FALSE(child<QWidget>(&view, "moreOptions")->property("expanded").toBool());

    // A pasted destination is summed up under the field until Return splits it.
    type(&view, "Host", "ann@127.0.0.1:2222");
    EXPECT_EQ(shownText(&view, "hostLine"), "Connects to 127.0.0.1 as ann on port 2222.");
    keyClick(child<QLineEdit>(&view, "Host"), Qt::Key_Return);
    EXPECT_EQ(child<QLineEdit>(&view, "Host")->text(), "127.0.0.1");
    EXPECT_EQ(child<QLineEdit>(&view, "User")->text(), "ann");
    EXPECT_EQ(child<QLineEdit>(&view, "Port")->text(), "2222");
    EXPECT_EQ(shownText(&view, "hostLine"), "");
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(save->toolTip(), "");
    EXPECT_EQ(sheet.dismissed, 0);

    // Text that isn't a port shows the range message and blocks Save; so does a bad user.
    struct Case {
        QString field;
        QString text;
        QString line;
    } cases[] = { { "Port", "ssh", "portLine" }, { "Port", "70000", "portLine" }, { "User", "-oProxy", "userLine" } };
    for (const Case& c : cases) {
        type(&view, c.field, c.text);
        auto* line = child<ProblemNote>(&view, c.line);
        EXPECT_TRUE(line->isVisibleTo(&view) && line->isProblem()) << c.text.toStdString();
        EXPECT_FALSE(save->isEnabled()) << c.text.toStdString();
        EXPECT_EQ(save->toolTip(), line->text());
        type(&view, c.field, c.field == "Port" ? "2222" : "ann");
        EXPECT_TRUE(save->isEnabled());
    }

    type(&view, "Name", "Build Box");
    save->click();
    EXPECT_EQ(sheet.dismissed, 1);
    ASSERT_EQ(sheet.machines->machines().size(), 1u);
    const qm::RemoteMachine& stored = sheet.machines->machines()[0];
    EXPECT_EQ(stored.id, view.editor().draft.id);
    EXPECT_EQ(stored.name, "Build Box");
    EXPECT_EQ(stored.host, "127.0.0.1");
    EXPECT_EQ(stored.user, "ann");
    EXPECT_EQ(stored.port, 2222);
    EXPECT_TRUE(sheet.problems.empty());

    // Editing it opens on the form with Save and no import.
    RemoteMachineEditorView edit(stored, true, sheet.environment());
    EXPECT_EQ(child<QAbstractButton>(&edit, "save")->text(), "Save");
    EXPECT_EQ(edit.findChild<QAbstractButton*>("importFromConfig"), nullptr);
    EXPECT_EQ(edit.findChild<QWidget*>("importList"), nullptr);
}

TEST(RemoteMachineEditorView, FillInCopiesAPastedSshCommandIntoTheForm)
{
    Sheet sheet;
    RemoteMachineEditorView view(std::nullopt, false, sheet.environment());
    view.show();
    auto* fillIn = child<QAbstractButton>(&view, "fillIn");
    EXPECT_FALSE(fillIn->isEnabled());

    type(&view, "SSH Command", "ssh");
    fillIn->click();
    EXPECT_EQ(shownText(&view, "commandNote"), "That isn't an ssh command with a host, e.g. ssh user@host.");
    EXPECT_EQ(child<QLineEdit>(&view, "SSH Command")->text(), "ssh");

    type(&view, "SSH Command", "ssh -p 2200 -i ~/.ssh/missing -L 8080:localhost:80 ubuntu@127.0.0.1");
    keyClick(child<QLineEdit>(&view, "SSH Command"), Qt::Key_Return);
    EXPECT_EQ(child<QLineEdit>(&view, "SSH Command")->text(), "");
    EXPECT_EQ(shownText(&view, "commandNote"), "Filled in from the command. Check the fields, then Add.");
    EXPECT_EQ(child<QLineEdit>(&view, "Host")->text(), "127.0.0.1");
    EXPECT_EQ(child<QLineEdit>(&view, "User")->text(), "ubuntu");
    EXPECT_EQ(child<QLineEdit>(&view, "Port")->text(), "2200");
    EXPECT_EQ(child<QLineEdit>(&view, "Identity File")->text(), "~/.ssh/missing");
    EXPECT_TRUE(child<QWidget>(&view, "moreOptions")->property("expanded").toBool());
    auto locals = view.findChildren<QLineEdit*>("Local Port");
    ASSERT_EQ(locals.size(), 1);
    EXPECT_EQ(locals[0]->text(), "8080");
    EXPECT_TRUE(shownText(&view, "forwardsNote").startsWith("Open while the SSH session is open"));
    // The key check reports the missing file, without a repair.
    EXPECT_FALSE(shownText(&view, "keyNote").isEmpty());
    EXPECT_TRUE(child<ProblemNote>(&view, "keyNote")->isProblem());
    EXPECT_FALSE(child<QAbstractButton>(&view, "makePrivate")->isVisibleTo(&view));

    // A new forward row mirrors its local port into the remote one.
    child<QAbstractButton>(&view, "addForward")->click();
    locals = view.findChildren<QLineEdit*>("Local Port");
    ASSERT_EQ(locals.size(), 2);
    keyClicks(locals[1], "9090");
    EXPECT_EQ(view.findChildren<QLineEdit*>("Remote Port")[1]->text(), "9090");
}

TEST(RemoteMachineEditorView, MakePrivateRestrictsAKeyTheCheckFindsTooOpen)
{
    Sheet sheet;
    fs::create_directories(sheet.home() / ".ssh");
    fs::path key = sheet.home() / ".ssh" / "id_test";
    qm::FileIO::writeAtomically(key, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    ::chmod(key.c_str(), 0644);
    RemoteMachineEditorView view(std::nullopt, false, sheet.environment());
    view.show();
    child<QToolButton>(&view, "moreOptions")->click();
    type(&view, "Identity File", "~/.ssh/id_test");
    auto* makePrivate = child<QAbstractButton>(&view, "makePrivate");
    EXPECT_TRUE(makePrivate->isVisibleTo(&view));
    EXPECT_TRUE(makePrivate->toolTip().startsWith("chmod 600 "));
    makePrivate->click();
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(makePrivate->isVisibleTo(&view));
    EXPECT_EQ(shownText(&view, "keyNote"), "Only the path is saved. Quillmoor never reads or copies the key.");
}

TEST(RemoteMachineEditorView, TheImportListReadsTheUsersSshConfig)
{
    Sheet sheet;
    {
        RemoteMachineEditorView noConfig(std::nullopt, false, sheet.environment());
        auto* button = child<QAbstractButton>(&noConfig, "importFromConfig");
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(button->toolTip(), "There is no ~/.ssh/config");
    }
    fs::create_directories(sheet.home() / ".ssh");
    qm::FileIO::writeAtomically(sheet.home() / ".ssh" / "config",
        "Host web\n  HostName 127.0.0.1\n  User deploy\n  Port 2222\n"
        "Host db\n  HostName 127.0.0.1\n"
        "Host *.internal\n  User admin\n");
    qm::RemoteMachine onShelf;
    onShelf.name = "DB";
    onShelf.host = "127.0.0.1";
    onShelf.sshAlias = "Web";
    sheet.machines->addAll({ onShelf });
    ASSERT_EQ(sheet.machines->machines().size(), 1u);

    RemoteMachineEditorView view(std::nullopt, true, sheet.environment());
    view.show();
    auto* list = child<QWidget>(&view, "importList");
    ASSERT_TRUE(runUntil([&] { return static_cast<RemoteConfigImportView*>(list)->isLoaded(); }));
    auto* web = child<QWidget>(list, "host:web");
    auto* db = child<QWidget>(list, "host:db");
    QStringList rows;
    for (QWidget* row : list->findChildren<QWidget*>(QRegularExpression("^host:")))
        rows << row->objectName();
    EXPECT_EQ(rows, (QStringList { "host:web", "host:db" }));
    auto* webBox = web->findChild<QCheckBox*>();
    EXPECT_TRUE(webBox->isChecked());
    EXPECT_FALSE(webBox->isEnabled());
    EXPECT_EQ(web->findChild<QLabel*>("summary")->text(), "Already on the shelf");
    EXPECT_EQ(web->findChild<QLabel*>("summary")->toolTip(), "deploy@127.0.0.1:2222");
    auto* import = child<QAbstractButton>(list, "importChosen");
    EXPECT_EQ(import->text(), "Import");
    EXPECT_FALSE(import->isEnabled());
    db->findChild<QCheckBox*>()->click();
    EXPECT_EQ(import->text(), "Import 1");
    import->click();
    EXPECT_EQ(sheet.dismissed, 1);
    ASSERT_EQ(sheet.machines->machines().size(), 2u);
    const qm::RemoteMachine& added = sheet.machines->machines()[1];
    EXPECT_EQ(added.name, "db 2");
    EXPECT_EQ(added.host, "127.0.0.1");
    EXPECT_EQ(added.sshAlias, "db");
    EXPECT_EQ(added.port, 22);
    EXPECT_EQ(added.user, "");
}

TEST(RemoteMachineEditorView, TheConnectionTestReportsAnOpenAndAClosedLoopbackPort)
{
    Sheet sheet;
    auto tests = qm::RemoteConnectionTests::make();
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        while (QTcpSocket* socket = server.nextPendingConnection())
            socket->write("SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n");
    });
    quint16 closedPort = 0;
    {
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
        closedPort = closed.serverPort();
    }

    struct Case {
        quint16 port;
        qm::ConnectionReport::Tone tone;
    } cases[] = { { server.serverPort(), qm::ConnectionReport::Tone::success },
        { closedPort, qm::ConnectionReport::Tone::failure } };
    for (const Case& c : cases) {
        RemoteMachineEditorView view(std::nullopt, false, sheet.environment(tests));
        view.show();
        // Add stays where the pointer is through the edits and the test's report.
        auto* add = child<QAbstractButton>(&view, "save");
        // Read once the editor is laid out: the report, made from another thread's answer, takes
        // its place a level of layouts at a turn of the event loop.
        auto addAt = [&] {
            EXPECT_TRUE(tarnwell::runEventsUntilLaidOut(&view, 10s));
            return add->mapTo(&view, QPoint());
        };
        QPoint before = addAt();
        auto* button = child<QAbstractButton>(&view, "testConnection");
        EXPECT_FALSE(button->isEnabled());
        type(&view, "Host", "127.0.0.1");
        type(&view, "Port", QString::number(c.port));
        EXPECT_EQ(addAt(), before) << "after the edits";
        ASSERT_TRUE(button->isEnabled());
        button->click();
        qm::UUID id = view.editor().draft.id;
        EXPECT_TRUE(tests->isRunning(id) || tests->report(id));
        ASSERT_TRUE(runUntil([&] { return tests->report(id).has_value(); }, 20s));
        EXPECT_EQ(tests->report(id)->overallTone(), c.tone) << c.port;
        EXPECT_TRUE(runUntil([&] { return view.findChild<QWidget*>("connectionReport") != nullptr; }));
        EXPECT_FALSE(child<QWidget>(&view, "testing")->isVisibleTo(&view));
        EXPECT_EQ(addAt(), before) << "after the report";

        // Cancel forgets a new machine's report.
        child<QAbstractButton>(&view, "cancel")->click();
        EXPECT_EQ(tests->report(id), std::nullopt);
    }
}

TEST(RemoteMachineEditorView, TheSheetFollowsTheListsEditorRequest)
{
    Sheet sheet;
    QWidget window;
    window.show();
    RemoteMachineSheet presenter(&window, sheet.machines);
    EXPECT_EQ(presenter.dialog(), nullptr);
    sheet.machines->editorRequest.set(RemoteEditorRequest {});
    ASSERT_NE(presenter.dialog(), nullptr);
    auto* editor = presenter.dialog()->findChild<RemoteMachineEditorView*>();
    ASSERT_NE(editor, nullptr);
    editor->cancel();
    EXPECT_TRUE(runUntil([&] { return !sheet.machines->editorRequest.get().has_value(); }));
    EXPECT_EQ(presenter.dialog(), nullptr);
}

}
