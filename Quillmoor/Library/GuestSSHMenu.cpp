/*
 * Offers ssh to a VM by starting a terminal program, opening an editor link or filling the
 * clipboard. setTarget() replaces the target and calls restyle(), which decides whether the button
 * is enabled, sets its tooltip and refills the menu. A click on the button and the menu's terminal
 * entries both end in openIn(), which stores the terminal it started, so that preferredTerminal()
 * can choose it next time.
 */
#include "Quillmoor/Library/GuestSSHMenu.h"

#include "Quillmoor/VMWindow/ToolbarIcon.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace quillmoor {

using namespace tarnwell;

namespace {

    // The code editor opens its remote-SSH links when its command is installed.
    bool hasCodeEditor()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("code")).isEmpty();
    }

    void copyText(const std::string& text)
    {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    }

}

// Returns a reference to the stored function so that it can be replaced. The constructor calls it
// once and keeps the list, so a replacement affects only menus made afterwards.
std::function<std::vector<qm::TerminalApp>()>& GuestSSHMenu::installedTerminals()
{
    static std::function<std::vector<qm::TerminalApp>()> found
        = [] { return qm::TerminalApps::installed(qm::TerminalApps::applicationFolders()); };
    return found;
}

GuestSSHMenu::GuestSSHMenu(qm::Preferences& preferences, QString unavailableHelp, QWidget* parent)
    : QToolButton(parent)
    , m_preferences(preferences)
    , m_unavailableHelp(std::move(unavailableHelp))
    , m_terminals(installedTerminals()())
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
    // Refilling at each opening notices an editor installed since; the list of terminals stays as
    // it was at construction.
    connect(menu, &QMenu::aboutToShow, this, &GuestSSHMenu::fillMenu);
    connect(this, &QToolButton::clicked, this, [this] { openIn(preferredTerminal()); });
    setPaletteSymbolIcon(this, QStringLiteral("terminal"));
    fillMenu();
    restyle();
}

void GuestSSHMenu::setTarget(std::optional<qm::SSHTarget> target, std::optional<std::string> homeFolder)
{
    m_target = std::move(target);
    m_homeFolder = std::move(homeFolder);
    restyle();
}

qm::TerminalApp GuestSSHMenu::preferredTerminal() const
{
    return qm::TerminalApps::chosen(m_terminals, qm::AppPreferences::terminalID(m_preferences));
}

bool GuestSSHMenu::openIn(const qm::TerminalApp& terminal)
{
    if (!m_target || !m_target->isValid())
        return false;
    auto arguments = m_target->commandArguments({}, {});
    if (!arguments)
        return false;
    // The command stays a list of words throughout, so nothing here has to quote it for a shell.
    std::vector<std::string> program { "/usr/bin/ssh" };
    program.insert(program.end(), arguments->begin(), arguments->end());
    auto words = qm::TerminalApps::launchArguments(terminal, program);
    QStringList rest;
    // The first word is the program itself: from {a, b, c}, a is started with the arguments b and
    // c.
    for (size_t i = 1; i < words.size(); ++i)
        rest << QString::fromStdString(words[i]);
    // Success means that the terminal started, not that ssh connected.
    if (!QProcess::startDetached(QString::fromStdString(words.front()), rest))
        return false;
    // Stored only after a successful start, so a terminal that fails to launch does not replace
    // the last one that worked. restyle() then puts the new name in the tooltip.
    m_preferences.setValue(qm::AppPreferences::terminalKey, terminal.id);
    restyle();
    return true;
}

void GuestSSHMenu::fillMenu()
{
    auto* items = menu();
    items->clear();
    bool usable = m_target && m_target->isValid();
    for (const auto& terminal : m_terminals) {
        auto* action = items->addAction(QStringLiteral("Open in %1").arg(QString::fromStdString(terminal.displayName)));
        action->setEnabled(usable);
        // Captures the terminal by value, since the loop's reference may not outlive this call.
        connect(action, &QAction::triggered, this, [this, terminal] { openIn(terminal); });
    }
    if (hasCodeEditor()) {
        auto* action = items->addAction(QStringLiteral("Open in VS Code"));
        action->setEnabled(usable);
        connect(action, &QAction::triggered, this, [this] {
            if (!m_target)
                return;
            if (auto link = m_target->editorRemoteURL(m_homeFolder))
                QDesktopServices::openUrl(QUrl(QString::fromStdString(*link)));
        });
    }
    items->addSeparator();
    auto* command = items->addAction(QStringLiteral("Copy SSH Command"));
    command->setEnabled(usable);
    connect(command, &QAction::triggered, this, [this] {
        if (m_target)
            copyText(m_target->displayCommand());
    });
    // Without an address the entry is left out, while the other entries are only greyed. The URL
    // is captured as it is now, and setTarget() refills the menu when the target changes.
    auto url = usable ? m_target->sshURL() : std::nullopt;
    if (url) {
        auto* address = items->addAction(QStringLiteral("Copy SSH Address"));
        connect(address, &QAction::triggered, this, [url] { copyText(*url); });
    }
}

void GuestSSHMenu::restyle()
{
    bool usable = m_target && m_target->isValid();
    setEnabled(usable);
    // The target is read only when usable. Passing both texts to one arg() call fills them in a
    // single pass, so a "%2" inside the command is left alone.
    setToolTip(usable ? QStringLiteral("%1 in %2")
                            .arg(QString::fromStdString(m_target->displayCommand()),
                                QString::fromStdString(preferredTerminal().displayName))
                      : m_unavailableHelp);
    fillMenu();
}

}
