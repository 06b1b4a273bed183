#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Quillmoor/Library/RemoteConnectionTestRow.h"
#include "QuillmoorKit/RemoteMachines/ConnectionReport.h"
#include "QuillmoorKit/RemoteMachines/RemoteConnectionTesting.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachineEditor.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QAbstractButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QKeyEvent;
class QVBoxLayout;

namespace quillmoor {

class ProblemNote;
class RemoteMachines;

// What the editor reaches outside itself.
struct RemoteEditorEnvironment {
    std::shared_ptr<RemoteMachines> machines;
    std::shared_ptr<qm::RemoteConnectionTests> tests;
    // The user's home folder and login name.
    std::string home;
    std::string loginName;
    // The key file the user picks, starting in `folder`; none when cancelled.
    std::function<std::optional<std::string>(QWidget* parent, const QString& folder)> chooseFile;
    // Closes the sheet.
    std::function<void()> dismiss;

    // The application's list and tests, this user's home, and a file dialog.
    static RemoteEditorEnvironment standard(std::shared_ptr<RemoteMachines> machines);
};

// Hosts of ~/.ssh/config to tick and put on the shelf, in place of the editor's form.
class RemoteConfigImportView : public QWidget {
    Q_OBJECT
public:
    RemoteConfigImportView(const RemoteEditorEnvironment& environment, std::function<void()> onBack,
        std::function<void()> onDone, QWidget* parent = nullptr);
    ~RemoteConfigImportView() override;
    bool isLoaded() const { return m_loaded; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showHosts();
    void refreshRows();
    void importChosen();

    RemoteEditorEnvironment m_environment;
    std::function<void()> m_onBack;
    std::function<void()> m_onDone;
    struct Loaded;
    std::shared_ptr<Loaded> m_hosts;
    std::set<std::string> m_chosen;
    bool m_loaded = false;
    QStackedWidget* m_area = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QAbstractButton* m_import = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    qm::Subscription m_shelf;
};

// The sheet that adds a remote machine or edits one.
class RemoteMachineEditorView : public QWidget {
    Q_OBJECT
public:
    RemoteMachineEditorView(std::optional<qm::RemoteMachine> editing, bool startsWithImport,
        RemoteEditorEnvironment environment, QWidget* parent = nullptr);

    const qm::RemoteMachineEditor& editor() const { return m_editor; }
    // Save: stores the built machine and closes.
    void save();
    // Cancel: forgets a new machine's test and closes.
    void cancel();

protected:
    // Return in the command and host fields runs their own action, not the default button.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildForm(QVBoxLayout* form);
    QWidget* buildMoreOptions();
    void rebuildForwardRows();
    void refreshSymbols();
    void refresh();
    void setImporting(bool importing);
    void changed();
    std::string home() const { return m_environment.home; }

    RemoteEditorEnvironment m_environment;
    qm::RemoteMachineEditor m_editor;
    bool m_refreshing = false;

    QStackedWidget* m_pages = nullptr;
    QPointer<RemoteConfigImportView> m_import;
    QScrollArea* m_scroll = nullptr;
    QLineEdit* m_command = nullptr;
    QAbstractButton* m_fillIn = nullptr;
    ProblemNote* m_commandNote = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_host = nullptr;
    ProblemNote* m_hostLine = nullptr;
    QLineEdit* m_user = nullptr;
    ProblemNote* m_userLine = nullptr;
    QLineEdit* m_port = nullptr;
    ProblemNote* m_portLine = nullptr;
    QWidget* m_googleHint = nullptr;
    QButtonGroup* m_system = nullptr;
    QComboBox* m_provider = nullptr;
    QWidget* m_windowsBlock = nullptr;
    QLineEdit* m_rdpPort = nullptr;
    ProblemNote* m_rdpLine = nullptr;
    QWidget* m_macBlock = nullptr;
    QLineEdit* m_macVNCPort = nullptr;
    ProblemNote* m_macVNCLine = nullptr;
    QCheckBox* m_vncToggle = nullptr;
    QWidget* m_linuxVNCBlock = nullptr;
    QLineEdit* m_linuxVNCPort = nullptr;
    ProblemNote* m_linuxVNCLine = nullptr;
    RemoteConnectionTestRow* m_testRow = nullptr;
    QToolButton* m_moreHeader = nullptr;
    QWidget* m_more = nullptr;
    QLineEdit* m_identity = nullptr;
    QWidget* m_keyRow = nullptr;
    ProblemNote* m_keyNote = nullptr;
    QAbstractButton* m_makePrivate = nullptr;
    QWidget* m_aliasBlock = nullptr;
    QLineEdit* m_alias = nullptr;
    ProblemNote* m_aliasLine = nullptr;
    ProblemNote* m_aliasNote = nullptr;
    QWidget* m_jumpBlock = nullptr;
    QLineEdit* m_jump = nullptr;
    ProblemNote* m_jumpLine = nullptr;
    QVBoxLayout* m_forwardRows = nullptr;
    std::vector<qm::UUID> m_shownRows;
    ProblemNote* m_forwardsNote = nullptr;
    QLineEdit* m_tags = nullptr;
    QPlainTextEdit* m_notes = nullptr;
    QAbstractButton* m_importButton = nullptr;
    QAbstractButton* m_saveButton = nullptr;
    // A report's lines: the SSH port's and the screen's.
    static constexpr size_t reservedReportLines = 2;
    int m_formHeight = 0;
    // The form's height follows the tests' reports.
    qm::Subscription m_testsChanged;
};

// Shows the editor over `window` while the list's editor request is set, and clears the request
// when the sheet closes.
class RemoteMachineSheet : public QObject {
    Q_OBJECT
public:
    RemoteMachineSheet(QWidget* window, std::shared_ptr<RemoteMachines> machines);
    // The shown sheet, if any.
    QDialog* dialog() const { return m_dialog; }

private:
    void present();

    QWidget* m_window;
    std::shared_ptr<RemoteMachines> m_machines;
    QPointer<QDialog> m_dialog;
    std::optional<qm::UUID> m_shownID;
    qm::Subscription m_subscription;
};

}
