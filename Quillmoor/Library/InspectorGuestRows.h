#pragma once

#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Configuration/GuestOS.h"
#include "QuillmoorKit/GuestIntegration/RosettaSetup.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <QWidget>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace quillmoor {

class SSHMenu;

// The inspector's guest section of a VM that Apple's framework runs: how to reach the guest (its
// address, the SSH user, "Open SSH" and the serial console), its shared folders, and for Linux the
// clipboard, Rosetta and guest agent rows. Rebuilt only when what it shows changes, so a copy
// button keeps its check mark and the user field its focus across the inspector's refreshes.
class InspectorGuestRows : public QWidget {
    Q_OBJECT
public:
    explicit InspectorGuestRows(std::shared_ptr<qm::AppModel> model, QWidget* parent = nullptr);
    void setItem(const std::shared_ptr<qm::VMItem>& item);

    QLineEdit* userField() const { return m_userField; }
    SSHMenu* sshMenu() const { return m_sshMenu; }

private:
    struct Shown {
        std::optional<qm::UUID> vm;
        bool visible = false;
        bool live = false;
        qm::GuestOS guest = qm::GuestOS::linux;
        // What the address row shows, and where ssh goes.
        std::optional<std::string> address;
        std::optional<std::string> sshHost;
        int64_t sshPort = 22;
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
        bool discAttachedNow = false;
        bool discSetting = false;
        bool takesEffectLater = false;
        bool operator==(const Shown&) const = default;
    };
    Shown facts(const std::shared_ptr<qm::VMItem>& item) const;
    void rebuild();
    void addConnect();
    void addSharedFolders();
    void addLinux();
    void addAgent(QVBoxLayout* column);
    void userEdited(const QString& text);
    void updateTarget();
    void saveConfig(const std::function<void(qm::VMConfig&)>& change);

    std::shared_ptr<qm::AppModel> m_model;
    std::shared_ptr<qm::VMItem> m_item;
    Shown m_shown;
    QString m_user;
    bool m_installOpen = false;
    bool m_clipboardSetupOpen = false;
    bool m_rosettaSetupOpen = false;
    qm::RosettaGuestSetup::Family m_family = qm::RosettaGuestSetup::Family::debian;
    QVBoxLayout* m_column;
    QLineEdit* m_userField = nullptr;
    QLabel* m_userMessage = nullptr;
    SSHMenu* m_sshMenu = nullptr;
};

}
