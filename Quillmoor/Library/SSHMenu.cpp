#include "Quillmoor/Library/SSHMenu.h"

#include "Quillmoor/Library/RemoteLaunch.h"
#include "Quillmoor/VMWindow/ToolbarIcon.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QMenu>

namespace quillmoor {

using namespace tarnwell;

SSHMenu::SSHMenu(QString unavailableHelp, QWidget* parent)
    : QToolButton(parent)
    , m_unavailableHelp(std::move(unavailableHelp))
{
    setObjectName(QStringLiteral("sshMenu"));
    setText(QStringLiteral("Open SSH"));
    setFont(TarnwellType::font(TarnwellType::Style::footnote));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setPopupMode(QToolButton::MenuButtonPopup);
    setIconSize(QSize(14, 14));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* menu = new QMenu(this);
    setMenu(menu);
    // The installed terminals and the editor are looked up when the menu opens.
    connect(menu, &QMenu::aboutToShow, this, &SSHMenu::fillMenu);
    connect(this, &QToolButton::clicked, this, [this] { openIn(RemoteLaunch::preferredTerminalApp()); });
    setPaletteSymbolIcon(this, QStringLiteral("terminal"));
    restyle();
}

void SSHMenu::setTarget(std::optional<qm::SSHTarget> target, std::optional<std::string> homeFolder)
{
    m_target = std::move(target);
    m_homeFolder = std::move(homeFolder);
    restyle();
}

bool SSHMenu::openIn(const qm::TerminalApp& terminal)
{
    if (!m_target)
        return false;
    if (m_target->isValid() && !RemoteLaunch::canRun(terminal)) {
        RemoteLaunch::offerSSHCommand(*m_target);
        return false;
    }
    if (!RemoteLaunch::openSSHInTerminal(*m_target, terminal))
        return false;
    restyle();
    if (m_onConnect)
        m_onConnect();
    return true;
}

void SSHMenu::fillMenu()
{
    auto* items = menu();
    items->clear();
    bool usable = m_target && m_target->isValid();
    for (const auto& terminal : RemoteLaunch::installedTerminalApps()) {
        auto* action = items->addAction(QStringLiteral("Open in %1").arg(QString::fromStdString(terminal.displayName)));
        action->setEnabled(usable);
        connect(action, &QAction::triggered, this, [this, terminal] { openIn(terminal); });
    }
    if (RemoteLaunch::isVSCodeInstalled()) {
        auto* action = items->addAction(QStringLiteral("Open in VS Code"));
        action->setEnabled(usable);
        connect(action, &QAction::triggered, this, [this] {
            if (m_target && RemoteLaunch::openInVSCode(*m_target, m_homeFolder) && m_onConnect)
                m_onConnect();
        });
    }
    items->addSeparator();
    auto* command = items->addAction(QStringLiteral("Copy SSH Command"));
    command->setEnabled(usable);
    connect(command, &QAction::triggered, this, [this] {
        if (m_target)
            RemoteLaunch::copySSHCommand(*m_target);
    });
}

void SSHMenu::restyle()
{
    bool usable = m_target && m_target->isValid();
    setEnabled(usable);
    if (usable) {
        setToolTip(QStringLiteral("%1 in %2")
                       .arg(QString::fromStdString(m_target->displayCommand()),
                           QString::fromStdString(RemoteLaunch::preferredTerminalApp().displayName)));
        return;
    }
    // A user name ssh won't take is the reason whatever else is missing; the caller's help is
    // about the host or address. Through an alias the user isn't passed to ssh.
    using Target = qm::SSHTarget;
    bool refusedUser = m_target && !m_target->alias && !m_target->user.empty()
        && (!Target::isSafeArgument(m_target->user) || !Target::isUserSSHTakes(m_target->user));
    setToolTip(refusedUser ? QString::fromUtf8(Target::refusedUserMessage.data(), Target::refusedUserMessage.size())
                           : m_unavailableHelp);
}

}
