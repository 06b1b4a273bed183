#pragma once

#include "Platform/Core/Preferences.h"
#include "QuillmoorKit/GuestIntegration/SSHTarget.h"
#include "QuillmoorKit/GuestIntegration/TerminalApps.h"

#include <QToolButton>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

// "Open SSH" for a VM: the button opens ssh in the user's terminal; its menu opens it in another
// terminal or the code editor, or copies the command or the ssh:// address. Unavailable, with
// `unavailableHelp` as its tooltip, while there is no usable target.
class GuestSSHMenu : public QToolButton {
    Q_OBJECT
public:
    GuestSSHMenu(qm::Preferences& preferences, QString unavailableHelp, QWidget* parent = nullptr);
    void setTarget(std::optional<qm::SSHTarget> target, std::optional<std::string> homeFolder);
    const std::optional<qm::SSHTarget>& target() const { return m_target; }

    // Opens ssh to the target in that terminal, its program run with an argument list, and makes
    // it the terminal used next time. False when nothing was started.
    bool openIn(const qm::TerminalApp& terminal);
    // The terminal the button opens: the one used last while it is installed, else the system's.
    qm::TerminalApp preferredTerminal() const;
    // The terminals installed, looked up when a menu is made; replaced in tests.
    static std::function<std::vector<qm::TerminalApp>()>& installedTerminals();

private:
    void fillMenu();
    void restyle();

    qm::Preferences& m_preferences;
    QString m_unavailableHelp;
    std::optional<qm::SSHTarget> m_target;
    std::optional<std::string> m_homeFolder;
    std::vector<qm::TerminalApp> m_terminals;
};

}
