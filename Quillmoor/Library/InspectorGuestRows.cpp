/*
 * Shows a VM's guest rows in the inspector: how to connect, shared folders and, for Linux,
 * clipboard sharing, Rosetta and the agent. setItem condenses the VM into a Shown value, compares
 * it with the one on display and does as little as it can: nothing, an update of the connect
 * section, or a rebuild. The builders take most of what they show from m_shown, so it is stored
 * before they run. The connect section survives a rebuild while it is still wanted; the other
 * sections are made anew. What must outlast their widgets, such as which groups are open, is kept
 * in members.
 */
#include "Quillmoor/Library/InspectorGuestRows.h"

#include "Quillmoor/Library/CopyButton.h"
#include "Quillmoor/Library/InspectorWidgets.h"
#include "Quillmoor/Library/SSHMenu.h"
#include "Quillmoor/VMSettings/SharedFoldersEditor.h"
#include "Quillmoor/VMWindow/ConsoleWindow.h"
#include "Quillmoor/VMWindow/ToolbarIcon.h"
#include "QuillmoorKit/Configuration/RosettaCaching.h"
#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentServices.h"
#include "QuillmoorKit/GuestIntegration/LinuxGuestHints.h"
#include "QuillmoorKit/Provisioning/GuestHostKeys.h"
#include "QuillmoorKit/Provisioning/LinuxToolsDisc.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillmoor {

using namespace tarnwell;
using Style = TarnwellType::Style;

namespace {

    // Defined by exclusion, so every state other than stopped and error counts as live, including
    // any that is added to the enum later.
    bool isLiveState(qm::VMState state)
    {
        return state != qm::VMState::stopped && state != qm::VMState::error;
    }

    QFrame* guestDivider(QWidget* parent)
    {
        auto* line = new QFrame(parent);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        line->setForegroundRole(QPalette::Mid);
        return line;
    }

    KitLabel* guestSectionTitle(const QString& title, QWidget* parent)
    {
        auto* label = new KitLabel(title, int(Style::headline), KitLabel::Tone::primary, parent);
        label->setAccessibleDescription(QStringLiteral("Heading"));
        return label;
    }

    KitLabel* guestNote(const QString& text, QWidget* parent)
    {
        auto* label = new KitLabel(text, int(Style::footnote), KitLabel::Tone::secondary, parent);
        label->setWordWrap(true);
        return label;
    }

    // Giving the owner to the constructor installs the layout on it, so the owner must not have a
    // layout yet.
    QVBoxLayout* guestStack(QWidget* owner, int spacing, int top = 0)
    {
        auto* stack = new QVBoxLayout(owner);
        stack->setContentsMargins(0, top, 0, 0);
        stack->setSpacing(spacing);
        return stack;
    }

    // A disclosure's title button; `open` flips when it is clicked and `content` follows.
    QToolButton* guestDisclosure(const QString& title, bool& open, QWidget* content, QWidget* parent)
    {
        auto* button = new QToolButton(parent);
        button->setText(title);
        button->setFont(TarnwellType::font(Style::callout));
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        content->setVisible(open);
        // The flag is captured by reference and has to outlive the button; callers pass members of
        // the rows. That is also how a group stays open when a rebuild replaces its widgets. With
        // the content as context, the connection ends when the content is destroyed.
        QObject::connect(button, &QToolButton::clicked, content, [button, content, &open] {
            open = !open;
            content->setVisible(open);
            button->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        });
        return button;
    }

    // A titled switch: the title, a gap, the switch carrying the title for assistive technology.
    QCheckBox* guestSwitchRow(const QString& title, bool on, QVBoxLayout* column, QWidget* parent)
    {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(new KitLabel(title, int(Style::callout), KitLabel::Tone::primary, parent));
        row->addStretch(1);
        auto* toggle = new QCheckBox(parent);
        toggle->setAccessibleName(title);
        // Set before the caller connects to toggled, so showing the stored value doesn't save it
        // again.
        toggle->setChecked(on);
        row->addWidget(toggle);
        column->addLayout(row);
        return toggle;
    }

    // A string view need not end in a zero byte, so its length is passed along.
    QString kitText(std::string_view text)
    {
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }

    const QString takesEffectNote = QStringLiteral("Takes effect the next time it starts.");

}

InspectorGuestRows::InspectorGuestRows(std::shared_ptr<qm::AppModel> model, QWidget* parent)
    : QWidget(parent)
    , m_model(std::move(model))
    , m_column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("guestRows"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(16);
    // Stays hidden until setItem finds a VM with something to show.
    hide();
}

// Collects everything the rows depend on, without touching a widget. Each early return leaves the
// remaining fields at their defaults, so details that aren't displayed can't make two results
// differ. For a stopped Windows VM that qualifies, only the id, visible and the guest are filled
// in.
InspectorGuestRows::Shown InspectorGuestRows::facts(const std::shared_ptr<qm::VMItem>& item) const
{
    Shown shown;
    if (!item)
        return shown;
    // Stored before the checks below, so that setItem notices a change of VM even when the rows
    // stay hidden.
    shown.vm = item->id();
    const auto& config = item->config();
    if (!config || !config->isInstalled() || qm::VMRunEngines::forConfig(*config) != qm::VMRunEngine::vz)
        return shown;
    shown.visible = true;
    shown.guest = config->guest();
    const auto& runner = item->runner();
    shown.live = isLiveState(runner->state());
    if (shown.live)
        shown.connect = qm::ConnectRows::of(*item);
    // The fields from here on are used by the Linux section alone.
    if (shown.guest != qm::GuestOS::linux)
        return shown;
    // A running VM keeps the settings it started with.
    std::optional<qm::VMConfig> running;
    if (shown.live)
        running = runner->runningConfig();
    shown.clipboardSharing = config->clipboardSharing;
    // True only while the VM runs with another value than the saved one. Started with sharing on
    // and then switched off, it compares true with false and the note appears. At rest there is no
    // running configuration, so it is false.
    shown.clipboardLater = running && running->clipboardSharing != config->clipboardSharing;
    shown.distributionID = config->distributionID;
    shown.rosetta = qm::RosettaControl::resolve(
        m_model->host().arch, qm::GuestOS::linux, qm::hostRosettaAvailability, false, std::nullopt);
    bool toggles = shown.rosetta.kind == qm::RosettaControl::Kind::toggle;
    // The configuration may still ask for Rosetta where the control is no toggle. The switch then
    // shows off, and the setup steps, which depend on this flag, stay away.
    shown.rosettaOn = config->rosetta && toggles;
    shown.rosettaLater = running && running->rosetta != config->rosetta && toggles;
    shown.rosettaCaching = config->rosettaCaching();
    const auto& payload = qm::appLinuxAgentPayload();
    // Without an agent payload in the app there is nothing to install, so agentRows stays false
    // and the group is left out.
    if (!payload)
        return shown;
    shown.agentRows = true;
    const auto& agents = qm::LinuxAgentServices::shared();
    // There are three outcomes. With no status the install steps will be shown, and with a newer
    // payload the update steps; both need the disc facts below. An agent with no update on offer
    // shows no steps, so the function returns without them.
    if (auto status = agents.status(*item)) {
        shown.agentVersion = status->info.agentVersion;
        shown.agentOS = status->info.os;
        if (payload->version && agents.agentUpdateAvailable(*item, payload->version))
            shown.agentUpdate = payload->version;
        else
            return shown;
    }
    shown.discAttachedNow = shown.live && running && running->attachesLinuxToolsDisc();
    shown.discSetting = config->linuxToolsDiscSetting();
    // The note needs the setting to be on and a VM that is live or has a saved state. Ticking the
    // box for a VM that is stopped with no saved state gives no note.
    shown.takesEffectLater = shown.discSetting && (shown.live || item->hasSavedState());
    return shown;
}

// Blanks the connect part in copies of both values and compares the rest. An address that arrives
// while all else stays equal gives true, and a guest agent reporting in at the same moment gives
// false.
bool InspectorGuestRows::onlyConnectDiffers(const Shown& a, const Shown& b)
{
    auto outside = [](Shown shown) {
        shown.connect = {};
        return shown;
    };
    return outside(a) == outside(b);
}

// Brings the rows in line with the VM, or hides them for null. It can be called as often as the VM
// changes, since equal facts end it early. The new facts must be compared with m_shown before they
// replace it, as the open groups and the choice of update depend on the difference.
void InspectorGuestRows::setItem(const std::shared_ptr<qm::VMItem>& item)
{
    auto shown = facts(item);
    // Replaced even when nothing is redrawn, because the handlers of the buttons and switches read
    // m_item at the time of the click.
    m_item = item;
    bool otherVM = shown.vm != m_shown.vm;
    if (otherVM) {
        // Each VM keeps its own SSH user; loading it writes nothing back.
        m_user.clear();
        if (shown.vm)
            m_user = QString::fromStdString(
                qm::AppPreferences::sshUser(m_model->preferences(), *shown.vm).value_or(std::string()));
        // Picked from the distribution only when the VM changes, so a family chosen by hand holds
        // through later refreshes of the same VM.
        m_family = qm::RosettaGuestSetup::forDistribution(shown.distributionID);
        m_clipboardSetupOpen = false;
    }
    if (shown == m_shown && !otherVM)
        return;
    // A group is closed whenever it shows anew.
    if (otherVM || shown.agentVersion.has_value() != m_shown.agentVersion.has_value())
        m_installOpen = false;
    if (otherVM || shown.agentUpdate != m_shown.agentUpdate)
        m_updateOpen = false;
    // updateConnect uses the section's widgets without checking them, so this path is open only
    // when the section exists.
    bool onlyConnect = !otherVM && m_connect && onlyConnectDiffers(shown, m_shown);
    m_shown = std::move(shown);
    if (onlyConnect)
        updateConnect(false);
    else
        rebuild(otherVM);
}

void InspectorGuestRows::removeFromColumn(QWidget* widget)
{
    // The focus would otherwise move on to the next window.
    if (auto* focus = QApplication::focusWidget(); focus && widget->isAncestorOf(focus))
        setFocus();
    m_column->removeWidget(widget);
    // Gone from the rows at once; deleted later, as one of its buttons may be calling.
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

// Removes each section except a connect section that is still wanted, then adds the others below
// it again. The caller sets reloadUser when the name field has to take over m_user.
void InspectorGuestRows::rebuild(bool reloadUser)
{
    // At rest the address grid and the SSH menu are hidden, and the console button is for Linux
    // and other guests. For macOS and Windows the section would then be a bare heading, so it is
    // dropped.
    bool atRestWithoutConsole
        = !m_shown.live && (m_shown.guest == qm::GuestOS::macOS || m_shown.guest == qm::GuestOS::windows);
    bool wantsConnect = m_shown.visible && !atRestWithoutConsole;
    // Runs from the end because taking an entry out shifts the ones after it; the indices still to
    // come stay valid.
    for (int i = m_column->count() - 1; i >= 0; --i) {
        auto* entry = m_column->itemAt(i);
        if (auto* widget = entry->widget()) {
            if (widget != m_connect || !wantsConnect)
                removeFromColumn(widget);
        } else {
            // takeAt hands the layout item to the caller, so it is deleted here.
            delete m_column->takeAt(i);
        }
    }
    if (!wantsConnect && m_connect) {
        // The section is by now waiting for deletion and its children go with it. Every pointer
        // into it is cleared, so that the null checks in setItem, rebuild and updateTarget hold.
        m_connect = m_connectGrid = m_addressLabel = m_addressCell = m_forwardLabel = m_forwardCell = nullptr;
        m_userLabel = m_userCell = nullptr;
        m_userField = nullptr;
        m_userMessage = nullptr;
        m_sshMenu = nullptr;
        m_console = nullptr;
    }
    setVisible(m_shown.visible);
    if (!m_shown.visible)
        return;
    if (wantsConnect) {
        if (!m_connect) {
            buildConnect();
            reloadUser = true;
        }
        updateConnect(reloadUser);
    }
    addSharedFolders();
    if (m_shown.guest == qm::GuestOS::linux)
        addLinux();
}

// Creates the widgets once and leaves their visibility and the address texts to updateConnect.
// m_user must be loaded beforehand, as the name field starts with it.
void InspectorGuestRows::buildConnect()
{
    m_connect = new QWidget(this);
    m_connect->setObjectName(QStringLiteral("connectSection"));
    auto* column = guestStack(m_connect, 8);
    column->addWidget(guestDivider(m_connect));
    column->addWidget(guestSectionTitle(QStringLiteral("Connect"), m_connect));

    m_connectGrid = new QWidget(m_connect);
    auto* grid = new QGridLayout(m_connectGrid);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    auto label = [this](const QString& text) {
        return new KitLabel(text, int(Style::callout), KitLabel::Tone::secondary, m_connectGrid);
    };
    // As tall with or without the copy button, so the rows below stay put when an address comes.
    auto valueCell = [&](int row) {
        auto* cell = new QWidget(m_connectGrid);
        auto* line = new QHBoxLayout(cell);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(4);
        cell->setMinimumHeight(int(qm::CopyButtonModel::iconSide) + 6);
        grid->addWidget(cell, row, 1);
        return cell;
    };
    m_addressLabel = label(kitText(qm::ConnectRows::addressLabel));
    grid->addWidget(m_addressLabel, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    m_addressCell = valueCell(0);
    m_forwardLabel = label(kitText(qm::ConnectRows::forwardedLabel));
    grid->addWidget(m_forwardLabel, 1, 0, Qt::AlignRight | Qt::AlignVCenter);
    m_forwardCell = valueCell(1);
    // The new cells are empty. Without this reset, showAddress would skip them when the address is
    // the same as the last one drawn.
    m_addressDrawn = false;

    auto* user = new QWidget(m_connectGrid);
    m_userCell = user;
    auto* userColumn = guestStack(user, 2);
    m_userField = new QLineEdit(m_user, user);
    m_userField->setObjectName(QStringLiteral("sshUser"));
    m_userField->setPlaceholderText(QStringLiteral("user"));
    m_userField->setAccessibleName(QStringLiteral("SSH user name"));
    m_userField->setMaximumWidth(160);
    m_userField->setFont(TarnwellType::font(Style::callout));
    userColumn->addWidget(m_userField);
    // Level with the field, not with the warning under it.
    auto* userLabel = label(kitText(qm::ConnectRows::userLabel));
    m_userLabel = userLabel;
    userLabel->setMinimumHeight(m_userField->sizeHint().height());
    userLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(userLabel, 2, 0, Qt::AlignRight | Qt::AlignTop);
    m_userMessage
        = new QLabel(QStringLiteral("Use letters, digits, \u201C.\u201D, \u201C_\u201D or \u201C-\u201D."), user);
    m_userMessage->setFont(TarnwellType::font(Style::footnote));
    m_userMessage->setWordWrap(true);
    QPalette palette = m_userMessage->palette();
    palette.setColor(QPalette::WindowText, QColor(0xE5, 0x39, 0x35));
    m_userMessage->setPalette(palette);
    userColumn->addWidget(m_userMessage);
    grid->addWidget(user, 2, 1);
    grid->setColumnStretch(1, 1);
    column->addWidget(m_connectGrid);
    // textEdited is sent for typing and not for setText, so putting another VM's name into the
    // field doesn't store it as an edit.
    connect(m_userField, &QLineEdit::textEdited, this, &InspectorGuestRows::userEdited);

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    m_sshMenu = new SSHMenu(kitText(qm::ConnectRows::sshUnavailableText), m_connect);
    controls->addWidget(m_sshMenu);
    m_console = new CapsuleToolButton(m_connect);
    m_console->setObjectName(QStringLiteral("consoleButton"));
    m_console->setText(QStringLiteral("Console"));
    m_console->setFont(TarnwellType::font(Style::footnote));
    m_console->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_console->setIconSize(QSize(14, 14));
    setPaletteSymbolIcon(m_console, QStringLiteral("text.alignleft"));
    m_console->setToolTip(QStringLiteral("Serial console: boot messages and a login prompt without a display"));
    // The button may stay while the VM changes, so the handler looks up m_item when clicked
    // instead of capturing a VM.
    connect(m_console, &QToolButton::clicked, this, [this] {
        if (m_item)
            ConsoleWindowManager::shared().show(m_item);
    });
    controls->addWidget(m_console);
    controls->addStretch(1);
    column->addLayout(controls);
    // Index 0 keeps the section first, whatever else the column holds.
    m_column->insertWidget(0, m_connect);
}

// Needs the section to exist. It adjusts the widgets in place, which keeps the focus and the
// cursor in the name field.
void InspectorGuestRows::updateConnect(bool reloadUser)
{
    const auto& rows = m_shown.connect;
    m_connectGrid->setVisible(m_shown.live && rows.showsGrid());
    // The address row has three forms: absent hides it, a known text shows the address with its
    // copy button, and anything between shows the waiting text.
    m_addressLabel->setVisible(rows.address != qm::ConnectRows::Address::absent);
    m_addressCell->setVisible(rows.address != qm::ConnectRows::Address::absent);
    m_userLabel->setVisible(rows.sshRows);
    m_userCell->setVisible(rows.sshRows);
    m_sshMenu->setVisible(m_shown.live && rows.sshRows);
    // There is no test for a live VM here, so the console can also be opened at rest.
    m_console->setVisible(m_shown.guest == qm::GuestOS::linux || m_shown.guest == qm::GuestOS::other);
    // Only for another VM: setting the text would move the cursor of someone typing.
    if (reloadUser && m_userField->text() != m_user)
        m_userField->setText(m_user);
    showAddress();
    updateTarget();
}

// Refills the cells only when one of the three values it draws has changed. Otherwise a refresh
// would replace the label in which someone is selecting text.
void InspectorGuestRows::showAddress()
{
    const auto& rows = m_shown.connect;
    if (m_addressDrawn && m_connectShown.addressText == rows.addressText
        && m_connectShown.forwardedSSH == rows.forwardedSSH && m_connectShown.sshPort == rows.sshPort)
        return;
    m_addressDrawn = true;
    m_connectShown = rows;
    auto fill
        = [](QWidget* cell, const std::optional<std::string>& value, const QString& copyLabel, const QString& name) {
              // The cast relies on valueCell, which gives each cell a horizontal layout.
              auto* row = static_cast<QHBoxLayout*>(cell->layout());
              // takeAt returns null once the layout is empty, which ends the loop. Deleting the
              // entry frees the layout item and not its widget, so the widget is hidden and
              // released separately.
              while (auto* entry = row->takeAt(0)) {
                  if (auto* widget = entry->widget()) {
                      widget->hide();
                      widget->deleteLater();
                  }
                  delete entry;
              }
              if (value) {
                  auto* shown = new QWidget(cell);
                  shown->setObjectName(name);
                  auto* line = new QHBoxLayout(shown);
                  line->setContentsMargins(0, 0, 0, 0);
                  line->setSpacing(4);
                  auto text = QString::fromStdString(*value);
                  auto* label = new KitLabel(text, int(Style::mono), KitLabel::Tone::primary, shown);
                  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
                  line->addWidget(label, 0, Qt::AlignVCenter);
                  line->addWidget(new CopyButton(text, copyLabel, shown), 0, Qt::AlignVCenter);
                  line->addStretch(1);
                  row->addWidget(shown);
              } else {
                  auto* waiting = new KitLabel(
                      kitText(qm::ConnectRows::waitingText), int(Style::callout), KitLabel::Tone::secondary, cell);
                  // The column may be narrower than the line.
                  waiting->setWordWrap(true);
                  row->addWidget(waiting, 1, Qt::AlignVCenter);
              }
          };
    fill(m_addressCell, rows.addressText, QStringLiteral("Copy IP Address"), QStringLiteral("addressRow"));
    // With no forwarded address the row is hidden and its cell is left as it was. The cell is
    // emptied and filled again when an address comes back.
    m_forwardLabel->setVisible(rows.forwardedSSH.has_value());
    m_forwardCell->setVisible(rows.forwardedSSH.has_value());
    if (rows.forwardedSSH) {
        fill(m_forwardCell, rows.forwardedSSH, QStringLiteral("Copy Forwarded SSH Address"),
            QStringLiteral("forwardedSSHRow"));
        m_forwardCell->setToolTip(
            QStringLiteral("This computer's port %1 leads to the VM's SSH port.").arg(rows.sshPort));
    }
}

// Runs for every keystroke and stores the name under the VM's id, writing only when it differs
// from the stored one. The SSH menu follows at once.
void InspectorGuestRows::userEdited(const QString& text)
{
    m_user = text;
    if (m_shown.vm && qm::AppPreferences::sshUser(m_model->preferences(), *m_shown.vm) != text.toStdString())
        qm::AppPreferences::setSSHUser(m_model->preferences(), text.toStdString(), *m_shown.vm);
    updateTarget();
}

// Passes the name and the address on to the SSH menu, and decides about the warning. It runs after
// typing and after each update of the connect section, as either can change the target.
void InspectorGuestRows::updateTarget()
{
    std::string user = m_user.toStdString();
    // An empty field gets no warning, since nothing wrong has been typed yet.
    if (m_userMessage)
        m_userMessage->setVisible(!user.empty() && !qm::SSHTarget::isValidUser(user));
    if (!m_sshMenu)
        return;
    const auto& rows = m_shown.connect;
    // With no host there is nothing to connect to, so the menu's earlier target is taken away.
    if (!rows.sshHost) {
        m_sshMenu->setTarget(std::nullopt, std::nullopt);
        return;
    }
    auto target = qm::SSHTarget::make(user, *rows.sshHost, rows.sshPort);
    // The host key is looked up by alias and not by address, and only when the rows carry an
    // alias.
    if (rows.hostKeyAlias)
        target.hostKey = qm::SSHHostKey::make(*rows.hostKeyAlias, qm::GuestHostKeys::defaultURL());
    m_sshMenu->setTarget(target, target.homeFolder(m_shown.guest));
}

// Wraps the divider and the group in one widget, so that rebuild removes both together. The editor
// and the hint are bound to the m_item of this moment, and setItem rebuilds when the VM changes.
void InspectorGuestRows::addSharedFolders()
{
    auto* divided = new QWidget(this);
    auto* outer = guestStack(divided, 16);
    outer->addWidget(guestDivider(divided));
    auto* group = new QWidget(divided);
    group->setObjectName(QStringLiteral("sharedFoldersSection"));
    auto* column = guestStack(group, 8);
    column->addWidget(guestSectionTitle(QStringLiteral("Shared Folders"), group));
    auto* editor = new SharedFoldersEditor(m_item, group);
    // The column can be narrower than the settings window the editor was made for.
    editor->nextStartNote()->setWordWrap(true);
    column->addWidget(editor);
    column->addWidget(new SharedFoldersGuestHint(m_item, group));
    outer->addWidget(group);
    m_column->addWidget(divided);
}

// Applies a change to a copy of the current configuration and saves it only if the copy came out
// different. Starting from the configuration as it is now keeps settings changed elsewhere since
// the rows were drawn. Turning on a switch that is already on in the configuration writes nothing.
void InspectorGuestRows::saveConfig(const std::function<void(qm::VMConfig&)>& change)
{
    if (!m_item || !m_item->config())
        return;
    auto copy = *m_item->config();
    auto before = copy;
    change(copy);
    if (!(copy == before))
        m_item->saveConfig(copy);
}

// Builds the Linux group from m_shown: clipboard sharing, then Rosetta, then the agent. A switch
// doesn't alter the rows itself; its notes and steps appear when setItem is next called with the
// saved configuration.
void InspectorGuestRows::addLinux()
{
    auto* divided = new QWidget(this);
    auto* outer = guestStack(divided, 16);
    outer->addWidget(guestDivider(divided));
    auto* group = new QWidget(divided);
    group->setObjectName(QStringLiteral("linuxSection"));
    auto* column = guestStack(group, 12);
    column->addWidget(guestSectionTitle(QStringLiteral("Linux"), group));

    auto* clipboard = new QWidget(group);
    auto* clipboardColumn = guestStack(clipboard, 4);
    auto* sharing
        = guestSwitchRow(QStringLiteral("Clipboard sharing"), m_shown.clipboardSharing, clipboardColumn, clipboard);
    sharing->setObjectName(QStringLiteral("clipboardSharing"));
    connect(sharing, &QCheckBox::toggled, this,
        [this](bool on) { saveConfig([on](qm::VMConfig& config) { config.clipboardSharing = on; }); });
    if (m_shown.clipboardLater)
        clipboardColumn->addWidget(guestNote(takesEffectNote, clipboard));
    if (m_shown.clipboardSharing) {
        // The steps are made before their disclosure button, which needs them as its content, and
        // are added to the column after it so that they open underneath.
        auto* steps = new QWidget(clipboard);
        auto* stack = guestStack(steps, 8, 4);
        stack->addWidget(new CopyableCommandView(
            { qm::ClipboardAgent::installCommand(m_shown.distributionID), std::nullopt }, steps));
        stack->addWidget(guestNote(
            QStringLiteral("Most desktop installs already include %1.").arg(qm::ClipboardAgent::packageName), steps));
        clipboardColumn->addWidget(
            guestDisclosure(QStringLiteral("Set Up in Linux"), m_clipboardSetupOpen, steps, clipboard));
        clipboardColumn->addWidget(steps);
    }
    column->addWidget(clipboard);

    using Kind = qm::RosettaControl::Kind;
    const auto& control = m_shown.rosetta;
    if (control.kind == Kind::installing) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* busy = new QProgressBar(group);
        // An empty range makes the bar a busy indicator, as no progress figure is at hand.
        busy->setRange(0, 0);
        busy->setMaximumSize(16, 16);
        row->addWidget(busy);
        row->addWidget(new KitLabel(
            QStringLiteral("Installing Rosetta\u2026"), int(Style::callout), KitLabel::Tone::secondary, group));
        row->addStretch(1);
        column->addLayout(row);
    } else if (control.kind != Kind::hidden) {
        auto* rosetta = new QWidget(group);
        auto* rosettaColumn = guestStack(rosetta, 4);
        bool toggles = control.kind == Kind::toggle;
        auto* toggle
            = guestSwitchRow(QStringLiteral("Rosetta for Intel programs"), m_shown.rosettaOn, rosettaColumn, rosetta);
        // Kinds other than toggle still show the row, greyed out and switched off, with the
        // message below giving the reason if there is one.
        toggle->setEnabled(toggles);
        toggle->setToolTip(QStringLiteral("Run x86-64 Linux programs with Rosetta"));
        connect(toggle, &QCheckBox::toggled, this,
            [this](bool on) { saveConfig([on](qm::VMConfig& config) { config.rosetta = on; }); });
        if (auto message = control.message()) {
            rosettaColumn->addWidget(guestNote(QString::fromStdString(*message), rosetta));
            auto* install = new QPushButton(QStringLiteral("Install Rosetta\u2026"), rosetta);
            install->setFont(TarnwellType::font(Style::footnote));
            // Rosetta for Linux can't be installed on this kind of host; the button stays for the
            // look and does nothing.
            rosettaColumn->addWidget(install, 0, Qt::AlignLeft);
        }
        if (m_shown.rosettaLater)
            rosettaColumn->addWidget(guestNote(takesEffectNote, rosetta));
        if (m_shown.rosettaOn) {
            auto* steps = new QWidget(rosetta);
            auto* stack = guestStack(steps, 8, 4);
            QStringList labels;
            for (auto family : qm::RosettaGuestSetup::allFamilies)
                labels << QString::fromUtf8(qm::RosettaGuestSetup::title(family).data(),
                    qsizetype(qm::RosettaGuestSetup::title(family).size()));
            // The picker works with titles, so the current family is handed over by its title too.
            auto title = qm::RosettaGuestSetup::title(m_family);
            auto* picker = new SoftSegmented(labels, QString::fromUtf8(title.data(), qsizetype(title.size())), steps);
            picker->setAccessibleName(QStringLiteral("Distribution"));
            stack->addWidget(picker, 0, Qt::AlignLeft);
            auto* commands = new QWidget(steps);
            auto* commandColumn = guestStack(commands, 8);
            for (const auto& step : qm::RosettaGuestSetup::steps(m_family))
                commandColumn->addWidget(new CopyableCommandView({ step.command, step.title }, commands));
            stack->addWidget(commands);
            stack->addWidget(guestNote(QStringLiteral("Then run x86-64 programs as usual."), steps));
            // The caching command is extra, shown after the steps that are needed and only when
            // the configuration has caching on.
            if (m_shown.rosettaCaching) {
                stack->addWidget(new CopyableCommandView(
                    { qm::RosettaCaching::installCommand(), std::string("Optional: Faster Start-Up") }, steps));
                stack->addWidget(guestNote(QStringLiteral("Keeps translated programs in a cache. Run once; it starts "
                                                          "with Linux from then on."),
                    steps));
            }
            // The picker reports a title, which is matched back to its family, so no two families
            // may share one. The commands depend on the family, hence the rebuild; the picker that
            // sent the signal is deleted later, after the handler has returned.
            connect(picker, &SoftSegmented::selectionChanged, this, [this](const QString& value) {
                for (auto family : qm::RosettaGuestSetup::allFamilies)
                    if (QString::fromUtf8(qm::RosettaGuestSetup::title(family).data()) == value)
                        m_family = family;
                rebuild();
            });
            // The open flag is a member, so the steps are still unfolded after the rebuild that
            // follows a change of distribution.
            rosettaColumn->addWidget(
                guestDisclosure(QStringLiteral("Set Up in Linux"), m_rosettaSetupOpen, steps, rosetta));
            rosettaColumn->addWidget(steps);
        }
        column->addWidget(rosetta);
    }
    if (m_shown.agentRows)
        addAgent(column);
    outer->addWidget(group);
    m_column->addWidget(divided);
}

void InspectorGuestRows::addAgent(QVBoxLayout* parentColumn)
{
    auto* group = new QWidget(this);
    group->setObjectName(QStringLiteral("agentRows"));
    auto* column = guestStack(group, 4);
    parentColumn->addWidget(group);
    if (!m_shown.agentVersion) {
        auto* steps = new QWidget(group);
        steps->setObjectName(QStringLiteral("agentInstallSteps"));
        auto* stack = guestStack(steps, 8, 4);
        stack->addWidget(guestNote(
            QStringLiteral("Shows the IP address, sets the clock after Resume and shuts Linux down cleanly."), steps));
        addInstallSteps(stack, steps);
        column->addWidget(guestDisclosure(QStringLiteral("Install Quillmoor Agent"), m_installOpen, steps, group));
        column->addWidget(steps);
        return;
    }
    auto* header = new QWidget(group);
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    // Made without a parent; the layout gives the label to the header when it is added.
    line->addWidget(new KitLabel(QStringLiteral("Quillmoor Agent"), int(Style::callout), KitLabel::Tone::primary));
    line->addStretch(1);
    auto version = QString::fromStdString(*m_shown.agentVersion);
    auto* versionLabel = new KitLabel(version, int(Style::callout), KitLabel::Tone::secondary);
    versionLabel->setObjectName(QStringLiteral("agentVersion"));
    versionLabel->setFont(TarnwellType::spec(Style::callout).withTabularDigits(true).font());
    line->addWidget(versionLabel);
    header->setAccessibleName(QStringLiteral("Quillmoor Agent %1").arg(version));
    column->addWidget(header);
    if (m_shown.agentOS) {
        auto* os = guestNote(QString::fromStdString(*m_shown.agentOS), group);
        // guestNote wraps its text by default. The system's name is kept on one line, and the
        // tooltip carries it in full for a narrow column.
        os->setWordWrap(false);
        os->setToolTip(os->text());
        column->addWidget(os);
    }
    if (!m_shown.agentUpdate)
        return;
    auto* steps = new QWidget(group);
    steps->setObjectName(QStringLiteral("agentUpdateSteps"));
    auto* stack = guestStack(steps, 8, 4);
    addInstallSteps(stack, steps);
    column->addWidget(guestDisclosure(
        QStringLiteral("Update to %1").arg(QString::fromStdString(*m_shown.agentUpdate)), m_updateOpen, steps, group));
    column->addWidget(steps);
}

// Shared by the install and the update group, which are never built together. With the disc
// attached the command can be run now, so it stands alone; otherwise the checkbox asking for the
// disc comes first.
void InspectorGuestRows::addInstallSteps(QVBoxLayout* stack, QWidget* owner)
{
    auto command = std::string(qm::LinuxAgentInstall::command());
    if (m_shown.discAttachedNow) {
        stack->addWidget(new CopyableCommandView({ command, std::string("In a terminal in Linux:") }, owner));
        return;
    }
    // The only place the tools disc is asked for.
    auto* disc = new QCheckBox(QStringLiteral("%1 disc").arg(QString::fromUtf8(
                                   qm::LinuxToolsDisc::title.data(), qsizetype(qm::LinuxToolsDisc::title.size()))),
        owner);
    disc->setObjectName(QStringLiteral("toolsDisc"));
    disc->setFont(TarnwellType::font(Style::callout));
    disc->setChecked(m_shown.discSetting);
    connect(disc, &QCheckBox::toggled, this, [this](bool on) {
        // Reads the configuration at the time of the click and stops if it already holds this
        // value, so a repeated signal saves nothing.
        if (!m_item || !m_item->config() || m_item->config()->linuxToolsDiscSetting() == on)
            return;
        auto copy = *m_item->config();
        copy.setLinuxToolsDiscSetting(on);
        m_item->saveConfig(copy);
    });
    stack->addWidget(disc);
    if (m_shown.takesEffectLater)
        stack->addWidget(guestNote(takesEffectNote, owner));
    // The disc is wanted but not attached yet, so the command is labelled for after the next
    // start. Ticking the box on a running VM saves the setting; the next setItem then finds it on
    // and the VM live, and both the note and this command appear.
    if (m_shown.discSetting)
        stack->addWidget(
            new CopyableCommandView({ command, std::string("After it starts, in a terminal in Linux:") }, owner));
}

}
