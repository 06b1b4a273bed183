#pragma once

#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Configuration/GuestOS.h"
#include "QuillmoorKit/GuestIntegration/ConnectRows.h"
#include "QuillmoorKit/GuestIntegration/RosettaSetup.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <QWidget>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace quillmoor {

class SSHMenu;

// The inspector's guest section of a VM that Apple's framework runs: how to reach the guest (its
// address, the SSH user, "Open SSH" and the serial console), its shared folders, and for Linux the
// clipboard, Rosetta and guest agent rows. Rebuilt only when what it shows changes, so a copy
// button keeps its check mark across the inspector's refreshes; the connect group is kept and
// updated in place, so the user field keeps its focus and cursor while the address or the run
// state changes.
class InspectorGuestRows : public QWidget {
    Q_OBJECT
public:
    explicit InspectorGuestRows(std::shared_ptr<qm::AppModel> model, QWidget* parent = nullptr);
    void setItem(const std::shared_ptr<qm::VMItem>& item);

    QLineEdit* userField() const { return m_userField; }
    // None while the VM isn't live.
    SSHMenu* sshMenu() const { return m_shown.live ? m_sshMenu : nullptr; }
    QToolButton* consoleButton() const { return m_console; }

private:
    struct Shown {
        std::optional<qm::UUID> vm;
        bool visible = false;
        bool live = false;
        qm::GuestOS guest = qm::GuestOS::linux;
        // The address, the forwarded port and where ssh goes, while live.
        qm::ConnectRows connect;
        // The Linux group.
        bool clipboardSharing = false;
        bool clipboardLater = false;
        std::optional<std::string> distributionID;
        qm::RosettaControl rosetta;
        bool rosettaOn = false;
        bool rosettaLater = false;
        bool rosettaCaching = true;
        // The agent rows.
        bool agentRows = false;
        std::optional<std::string> agentVersion;
        std::optional<std::string> agentOS;
        // The version the application carries, when the connected agent is older.
        std::optional<std::string> agentUpdate;
        bool discAttachedNow = false;
        bool discSetting = false;
        bool takesEffectLater = false;
        bool operator==(const Shown&) const = default;
    };
    Shown facts(const std::shared_ptr<qm::VMItem>& item) const;
    static bool onlyConnectDiffers(const Shown& a, const Shown& b);
    void rebuild(bool reloadUser = false);
    void removeFromColumn(QWidget* widget);
    void buildConnect();
    void updateConnect(bool reloadUser);
    void showAddress();
    void addSharedFolders();
    void addLinux();
    void addAgent(QVBoxLayout* column);
    void addInstallSteps(QVBoxLayout* stack, QWidget* owner);
    void userEdited(const QString& text);
    void updateTarget();
    void saveConfig(const std::function<void(qm::VMConfig&)>& change);

    std::shared_ptr<qm::AppModel> m_model;
    std::shared_ptr<qm::VMItem> m_item;
    Shown m_shown;
    QString m_user;
    bool m_installOpen = false;
    bool m_updateOpen = false;
    bool m_clipboardSetupOpen = false;
    bool m_rosettaSetupOpen = false;
    qm::RosettaGuestSetup::Family m_family = qm::RosettaGuestSetup::Family::debian;
    QVBoxLayout* m_column;
    // The connect group and its parts, made once and kept while the group shows.
    QWidget* m_connect = nullptr;
    QWidget* m_connectGrid = nullptr;
    QWidget* m_addressLabel = nullptr;
    QWidget* m_addressCell = nullptr;
    QWidget* m_forwardLabel = nullptr;
    QWidget* m_forwardCell = nullptr;
    QWidget* m_userLabel = nullptr;
    QWidget* m_userCell = nullptr;
    bool m_addressDrawn = false;
    qm::ConnectRows m_connectShown;
    QLineEdit* m_userField = nullptr;
    QLabel* m_userMessage = nullptr;
    SSHMenu* m_sshMenu = nullptr;
    QToolButton* m_console = nullptr;
};

}
