#pragma once

#include "QuillmoorKit/GuestIntegration/SSHTarget.h"
#include "QuillmoorKit/GuestIntegration/TerminalApps.h"

#include <QToolButton>
#include <functional>
#include <optional>
#include <string>

namespace quillmoor {

// "Open SSH" for a VM or a remote machine: the button opens ssh in the preferred terminal; its
// menu opens it in each installed terminal or the code editor, or copies the command. Every open
// goes through RemoteLaunch's terminal script. Unavailable, with `unavailableHelp` as its
// tooltip, while there is no usable target.
class SSHMenu : public QToolButton {
    Q_OBJECT
public:
    explicit SSHMenu(QString unavailableHelp, QWidget* parent = nullptr);
    void setTarget(std::optional<qm::SSHTarget> target, std::optional<std::string> homeFolder);
    const std::optional<qm::SSHTarget>& target() const { return m_target; }
    // Runs after an open reported success.
    void setOnConnect(std::function<void()> onConnect) { m_onConnect = std::move(onConnect); }

    // Opens ssh to the target in that terminal; false when nothing was started.
    bool openIn(const qm::TerminalApp& terminal);

private:
    void fillMenu();
    void restyle();

    QString m_unavailableHelp;
    std::optional<qm::SSHTarget> m_target;
    std::optional<std::string> m_homeFolder;
    std::function<void()> m_onConnect;
};

}
