/*
 * Builds the scrolling column that describes one remote machine and offers ways to open, test,
 * edit or remove it. setMachine stores the machine, and rebuild then throws the whole content
 * widget away and lays out a new one, with rows and buttons chosen from that machine's fields.
 * Reachability alone changes in place: refreshReachability rewrites the status line, the pill and
 * the check button whenever the monitor reports, the timer fires or a rebuild ends. The small
 * widgets at the top paint or measure themselves, so rebuild only has to arrange them.
 */
#include "Quillmoor/Library/RemoteMachineInspector.h"

#include "Quillmoor/Library/RemoteConnectionTestRow.h"
#include "Quillmoor/Library/RemoteMachineActions.h"
#include "Quillmoor/Library/RemoteMachinesModel.h"
#include "Quillmoor/Library/RemotePainting.h"
#include "Quillmoor/Library/RemoteReachability.h"
#include "Quillmoor/Library/SSHMenu.h"
#include "Quillmoor/Library/ShelfPainting.h"
#include "Quillmoor/Storage/StorageWidgets.h"
#include "Quillmoor/VMWindow/ToolbarIcon.h"
#include "QuillmoorKit/RemoteMachines/RemoteConnectionTesting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillmoor {

using namespace tarnwell;

namespace {

    QString remoteText(const std::string& text)
    {
        return QString::fromStdString(text);
    }

    // The machine's screen, 1.6 : 1 across the column.
    class RemoteScreenView : public QWidget {
    public:
        RemoteScreenView(qm::RemoteProvider provider, QWidget* parent)
            : QWidget(parent)
            , m_provider(provider)
        {
            setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        }
        bool hasHeightForWidth() const override { return true; }
        // Truncates to whole pixels: a width of 240 gives 150, which matches the size hint below.
        int heightForWidth(int width) const override { return int(width / 1.6); }
        QSize sizeHint() const override { return { 240, 150 }; }

    protected:
        // Pins the height to the width just received. Fixing the height can trigger another
        // resize, but the result depends on the width alone, so the second pass changes nothing.
        void resizeEvent(QResizeEvent*) override { setFixedHeight(heightForWidth(width())); }
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            RemotePainting::paintScreen(painter, QRectF(rect()), 12, m_provider, isDark(this));
        }

    private:
        qm::RemoteProvider m_provider;
    };

    // Paints the provider's glyph in a fixed square. The appearance is read at each paint, so
    // switching between light and dark needs a repaint and no new widget.
    class RemoteGlyphView : public QWidget {
    public:
        RemoteGlyphView(qm::RemoteProvider provider, int size, QWidget* parent)
            : QWidget(parent)
            , m_provider(provider)
        {
            setFixedSize(size, size);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            RemotePainting::paintGlyph(painter, QRectF(rect()), m_provider, isDark(this));
        }

    private:
        qm::RemoteProvider m_provider;
    };

    // The reachability pill; takes no space without a label.
    class RemotePillView : public QWidget {
    public:
        explicit RemotePillView(QWidget* parent)
            : QWidget(parent)
        {
            setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        }
        // Copies the label and tone into m_shown first, because both the size computed here and
        // the later painting are taken from it.
        void setState(const RemoteReachability& state)
        {
            m_shown.pillLabel = state.label();
            m_shown.pillTone = state.tone();
            auto size = ShelfPainting::pillSize(m_shown);
            // toSize rounds to the nearest pixel, so the extra one keeps a fraction from being cut
            // off: a width of 41.4 becomes 41, then 42.
            setFixedSize(size.toSize() + QSize(1, 1));
            // The added pixel means even an empty pill has a size of at least 1 by 1. Hiding it is
            // what takes it out of the row, along with the row's spacing.
            setVisible(!size.isEmpty());
            update();
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            ShelfPainting::paintStatePill(
                painter, QPointF(0, 0), m_shown, isDark(this), themeColor(this, ThemeToken::textSecondary));
        }

    private:
        qm::VMPresentation m_shown;
    };

    // Asks for the width of its text on one line and wraps only when the column is narrower.
    class OneLineFirstLabel : public QLabel {
    public:
        using QLabel::QLabel;
        // A wrapping QLabel would otherwise suggest a narrower, multi-line shape of its own
        // choosing. Only the hint is replaced, so once the column forces a smaller width, QLabel's
        // own height-for-width still makes room for the wrapped lines.
        QSize sizeHint() const override
        {
            return { fontMetrics().horizontalAdvance(text()) + 2, fontMetrics().height() };
        }
    };

    // Makes a selectable value for the details grid. The label has no parent yet; it gets one when
    // the grid is added to the content's layout.
    QLabel* remoteValueLabel(const QString& text, TarnwellType::Style style)
    {
        auto* label = new QLabel;
        label->setFont(TarnwellType::font(style));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setToolTip(text);
        // Measured with the label's own metrics, so the font has to be set before this. The cut is
        // made once, at 180 pixels, and is not redone when the column widens.
        label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, 180));
        // Never wider than the column; the whole value is in the help text.
        label->setMinimumWidth(0);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        return label;
    }

    QWidget* remoteDivider(const QColor& color)
    {
        auto* line = new QWidget;
        line->setObjectName(QStringLiteral("remoteDivider"));
        line->setFixedHeight(1);
        line->setAttribute(Qt::WA_StyledBackground);
        // HexArgb keeps the alpha: half-transparent black is written as #80000000, while the
        // default form would drop the transparency and draw a solid line.
        line->setStyleSheet(QStringLiteral("background: %1").arg(color.name(QColor::HexArgb)));
        return line;
    }

    // Gives no title for the catch-all provider, so the caption under the name ends after "Remote
    // Machine" with no dot and nothing trailing it.
    std::optional<std::string> remoteProviderTitle(qm::RemoteProvider provider)
    {
        if (provider == qm::RemoteProvider::other)
            return std::nullopt;
        return qm::title(provider);
    }

}

RemoteMachineInspector::RemoteMachineInspector(QWidget* parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("remoteMachineInspector"));
    // The content follows the viewport's width. With the horizontal bar switched off, long texts
    // have to wrap or be cut, since there is no way to scroll sideways to them.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // As the VM inspector: over the column and only while it scrolls.
    useOverlayScrollBars(this);
    viewport()->setAutoFillBackground(false);
    m_ageTimer = new QTimer(this);
    m_ageTimer->setInterval(std::chrono::seconds(30));
    // The wording depends on the current time, so it goes out of date without any event from the
    // monitor. Ticks that come before a machine is set return early in refreshReachability.
    connect(m_ageTimer, &QTimer::timeout, this, [this] { refreshReachability(); });
    m_ageTimer->start();
    // The callback carries no data and doesn't say which machine changed, so the refresh asks the
    // monitor again for the state of the machine on show.
    m_results = RemoteReachabilityMonitor::shared().observe([this] { refreshReachability(); });
}

// Skips the rebuild when the same machine is set again, which spares the scroll position and any
// text selection. The m_content test matters on the first call: an empty machine equals the
// initial empty member, yet the blank content still has to be made.
void RemoteMachineInspector::setMachine(std::optional<qm::RemoteMachine> machine)
{
    if (machine == m_machine && m_content)
        return;
    m_machine = std::move(machine);
    rebuild();
}

// Palette events can arrive without the secondary colour having changed, so the colour is compared
// with the one used at the last build. Without that test, each such event would recreate every
// widget in the column.
void RemoteMachineInspector::changeEvent(QEvent* event)
{
    QScrollArea::changeEvent(event);
    // The quiet texts take their colour as they are made: made again in a new appearance.
    if (event->type() == QEvent::PaletteChange && m_content && m_machine
        && themeColor(this, ThemeToken::textSecondary) != m_builtSecondary)
        rebuild();
}

QString RemoteMachineInspector::reachabilityText() const
{
    // The tooltip always gets the same string as the label, so it stands for the shown line. With
    // no machine there is no label, and the result is empty.
    return m_reachability ? m_reachability->toolTip() : QString();
}

// Recreates the column from m_machine. Sections are added from top to bottom, and the widgets that
// refreshReachability needs are kept in members along the way.
void RemoteMachineInspector::rebuild()
{
    // Takes all child widgets and layouts with it. On the first call the pointer is null, and
    // deleting null does nothing.
    delete m_content;
    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    // These three pointed into the content just deleted. They are cleared before the early return
    // below, because the timer keeps running and would otherwise reach freed widgets through them.
    m_reachability = nullptr;
    m_checkNow = nullptr;
    m_pill = nullptr;
    // The scroll area owns the content from here on. Without a machine it stays in place as a
    // blank page.
    setWidget(m_content);
    if (!m_machine)
        return;
    const auto& machine = *m_machine;
    auto target = machine.sshTarget();
    auto secondary = themeColor(this, ThemeToken::textSecondary);
    // Remembered for changeEvent, which compares it with the theme's current colour to decide
    // whether the texts are out of date.
    m_builtSecondary = secondary;

    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    column->addWidget(new RemoteScreenView(machine.provider, m_content));

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(new RemoteGlyphView(machine.provider, 24, m_content));
    // One line, cut in the middle to the width the row leaves, as the VM inspector's name.
    auto* name = new StorageLabel(
        remoteText(machine.name), TarnwellType::Style::title3, false, StorageLabel::Fit::middle, false, m_content);
    name->setObjectName(QStringLiteral("remoteName"));
    name->setToolTip(remoteText(machine.name));
    // The stretch hands the name all the width that the glyph and pill leave over, so a long name
    // is shortened before the pill is squeezed.
    titleRow->addWidget(name, 1);
    auto* pill = new RemotePillView(m_content);
    // Held as a plain QWidget because the pill's class is local to this source file and the header
    // can't name it. refreshReachability casts it back.
    m_pill = pill;
    titleRow->addWidget(pill);
    header->addLayout(titleRow);
    auto kind = QStringLiteral("Remote Machine");
    if (auto provider = remoteProviderTitle(machine.provider))
        kind += QStringLiteral(" \u00B7 ") + remoteText(*provider);
    auto* kindLabel = new QLabel(kind);
    kindLabel->setFont(TarnwellType::font(TarnwellType::Style::callout));
    kindLabel->setStyleSheet(QStringLiteral("color: %1").arg(secondary.name(QColor::HexArgb)));
    header->addWidget(kindLabel);
    column->addLayout(header);

    // Actions.
    auto* actions = new QVBoxLayout;
    actions->setSpacing(8);
    auto* openRow = new QHBoxLayout;
    openRow->setSpacing(8);
    // Captures the machine by value. The local name is a reference into m_machine, which the next
    // setMachine overwrites, while the click handlers run long after this function has returned.
    // Each handler below copies this lambda, and the machine with it.
    auto connectThrough = [machine](const std::function<bool(const qm::RemoteMachine&)>& launcher) {
        RemoteMachineActions::recordConnectionIfOpened(machine, launcher);
    };
    auto* ssh = new SSHMenu(QStringLiteral("Check the host name in Edit\u2026"), m_content);
    ssh->setTarget(target, machine.homeFolder());
    // Only the id is captured. recordConnection looks the entry up at the time of the connection,
    // so a copy taken now can't overwrite later edits.
    ssh->setOnConnect([id = machine.id] { RemoteMachines::shared()->recordConnection(id); });
    openRow->addWidget(ssh);
    // Enables or disables the two direct launchers below. The SSH menu doesn't use it and is given
    // the target instead.
    bool validHost = qm::SSHTarget::isValidHost(machine.host);
    // Windows is tested first, so such a machine gets the Remote Desktop button even when it also
    // has a screen sharing port. Another system gets Screen Sharing if it has a port, and
    // otherwise only the SSH menu.
    if (machine.os == qm::RemoteOS::windows) {
        auto* desktop = new CapsuleToolButton;
        desktop->setObjectName(QStringLiteral("remoteDesktop"));
        desktop->setText(QStringLiteral("Remote Desktop"));
        desktop->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        setPaletteSymbolIcon(desktop, QStringLiteral("display"));
        desktop->setIconSize(QSize(14, 14));
        desktop->setFont(TarnwellType::font(TarnwellType::Style::footnote));
        desktop->setEnabled(validHost);
        desktop->setToolTip(QStringLiteral("Opens a .rdp file in a Remote Desktop client"));
        connect(desktop, &QToolButton::clicked, this,
            [connectThrough] { connectThrough(RemoteMachineActions::openRemoteDesktop); });
        openRow->addWidget(desktop);
    } else if (machine.screenSharingPort()) {
        auto* sharing = new CapsuleToolButton;
        sharing->setObjectName(QStringLiteral("screenSharing"));
        sharing->setText(QStringLiteral("Screen Sharing"));
        sharing->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // Splits the button in two: the main part opens Screen Sharing directly, and the arrow
        // shows the menu with the tunnel.
        sharing->setPopupMode(QToolButton::MenuButtonPopup);
        setPaletteSymbolIcon(sharing, QStringLiteral("display"));
        sharing->setIconSize(QSize(14, 14));
        sharing->setFont(TarnwellType::font(TarnwellType::Style::footnote));
        sharing->setEnabled(validHost);
        sharing->setToolTip(
            QStringLiteral("Opens Screen Sharing (VNC). For cloud servers, use Open via SSH Tunnel from the menu."));
        // QToolButton::setMenu doesn't take ownership, so the button is made the menu's parent and
        // both are deleted together on the next rebuild.
        auto* tunnelMenu = new QMenu(sharing);
        auto* tunnel = tunnelMenu->addAction(QStringLiteral("Open via SSH Tunnel"));
        tunnel->setEnabled(target.isValid());
        connect(tunnel, &QAction::triggered, this,
            [connectThrough] { connectThrough(RemoteMachineActions::openScreenSharingTunnel); });
        sharing->setMenu(tunnelMenu);
        connect(sharing, &QToolButton::clicked, this,
            [connectThrough] { connectThrough(RemoteMachineActions::openScreenSharing); });
        openRow->addWidget(sharing);
    }
    openRow->addStretch(1);
    actions->addLayout(openRow);
    auto* editRow = new QHBoxLayout;
    editRow->setSpacing(8);
    using tarnwell::TarnwellButton;
    auto* edit = new TarnwellButton(QStringLiteral("Edit\u2026"), TarnwellButton::Kind::quiet);
    edit->setObjectName(QStringLiteral("editRemote"));
    // The handler has its own copy, so the editor is given the machine as it was when this column
    // was built.
    connect(edit, &QAbstractButton::clicked, this, [machine] { RemoteMachineActions::editRemoteMachine(machine); });
    auto* remove = new TarnwellButton(QStringLiteral("Remove\u2026"), TarnwellButton::Kind::quiet);
    remove->setObjectName(QStringLiteral("removeRemote"));
    connect(remove, &QAbstractButton::clicked, this, [machine] { RemoteMachineActions::removeRemoteMachine(machine); });
    editRow->addWidget(edit);
    editRow->addWidget(remove);
    editRow->addStretch(1);
    actions->addLayout(editRow);
    column->addLayout(actions);
    column->addWidget(remoteDivider(themeColor(this, ThemeToken::separator)));

    // Details.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    // Advanced only by addRow, so a detail that is left out leaves no gap: without an alias, Host
    // takes row 0 instead of row 1.
    int rowIndex = 0;
    // A value that wraps fills its column, so it wraps only at the column's edge.
    auto addRow = [&](const QString& label, QWidget* value, bool fills = false) {
        auto* title = new QLabel(label);
        title->setFont(TarnwellType::font(TarnwellType::Style::callout));
        title->setStyleSheet(QStringLiteral("color: %1").arg(secondary.name(QColor::HexArgb)));
        title->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(title, rowIndex, 0, Qt::AlignRight | Qt::AlignBaseline);
        // A horizontal alignment holds a widget at its preferred width, and leaving it out
        // stretches the widget across the cell. Baseline alignment keeps titles level with values
        // set in a different font.
        grid->addWidget(value, rowIndex, 1, fills ? Qt::AlignBaseline : Qt::AlignLeft | Qt::AlignBaseline);
        ++rowIndex;
    };
    auto mono = TarnwellType::Style::mono;
    auto callout = TarnwellType::Style::callout;
    if (machine.sshAlias)
        addRow(QStringLiteral("SSH Config"),
            remoteValueLabel(QStringLiteral("Host ") + remoteText(*machine.sshAlias), mono));
    addRow(QStringLiteral("Host"),
        remoteValueLabel(machine.host.empty() ? QStringLiteral("\u2013") : remoteText(machine.host), mono));
    // An empty user is a valid state, in which ssh picks the name. The explanation is set in the
    // text font and real names in the monospaced one, so it isn't mistaken for a user name.
    if (machine.user.empty())
        addRow(QStringLiteral("User"),
            remoteValueLabel(
                machine.sshAlias ? QStringLiteral("From ~/.ssh/config") : QStringLiteral("ssh's default"), callout));
    else
        addRow(QStringLiteral("User"), remoteValueLabel(remoteText(machine.user), mono));
    addRow(QStringLiteral("Port"), remoteValueLabel(QString::number(machine.port), mono));
    addRow(QStringLiteral("System"), remoteValueLabel(remoteText(qm::title(machine.os)), callout));
    if (machine.os == qm::RemoteOS::windows)
        addRow(QStringLiteral("Remote Desktop"), remoteValueLabel(QString::number(machine.rdpPort), mono));
    // Independent of the button choice above: a Windows machine with a screen sharing port shows
    // both port rows.
    if (auto port = machine.screenSharingPort())
        addRow(QStringLiteral("Screen Sharing"), remoteValueLabel(QString::number(*port), mono));
    // With an SSH alias the row is left out, even if a jump host is stored.
    if (!machine.sshAlias && machine.jumpHost)
        addRow(QStringLiteral("Jump Host"), remoteValueLabel(remoteText(*machine.jumpHost), mono));
    // All forwards share one value, so a long list is cut in the middle like any other and can be
    // read in full in the tooltip.
    if (!machine.portForwards.empty()) {
        QStringList forwards;
        for (const auto& forward : machine.portForwards)
            forwards << remoteText(forward.displayText());
        addRow(QStringLiteral("Forwards"), remoteValueLabel(forwards.join(QStringLiteral(", ")), mono));
    }
    if (machine.identityFile)
        addRow(QStringLiteral("Key"), remoteValueLabel(remoteText(*machine.identityFile), mono));
    // A grid cell holds one item, so the line and its button are wrapped in a widget of their own.
    auto* reach = new QWidget;
    auto* reachRow = new QHBoxLayout(reach);
    reachRow->setContentsMargins(0, 0, 0, 0);
    reachRow->setSpacing(4);
    m_reachability = new OneLineFirstLabel;
    m_reachability->setObjectName(QStringLiteral("reachability"));
    m_reachability->setFont(TarnwellType::font(TarnwellType::Style::callout));
    m_reachability->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Wraps rather than widen a narrow pane.
    m_reachability->setWordWrap(true);
    reachRow->addWidget(m_reachability);
    // Without a direct endpoint no button is made and m_checkNow stays null, which
    // refreshReachability allows for.
    if (machine.directEndpoint()) {
        m_checkNow = new QToolButton;
        m_checkNow->setObjectName(QStringLiteral("checkNow"));
        m_checkNow->setAutoRaise(true);
        m_checkNow->setToolTip(QStringLiteral("Check Now"));
        m_checkNow->setAccessibleName(QStringLiteral("Check reachability now"));
        setPaletteSymbolIcon(m_checkNow, QStringLiteral("arrow.clockwise"));
        m_checkNow->setIconSize(QSize(12, 12));
        connect(m_checkNow, &QToolButton::clicked, this,
            [machine] { RemoteReachabilityMonitor::shared().check(machine, true); });
        reachRow->addWidget(m_checkNow);
    }
    reachRow->addStretch(1);
    addRow(QStringLiteral("Reachability"), reach, true);
    // Spare width goes to the values, so the titles stay as narrow as their longest text.
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);

    // Its report shows inline; a detected system is stored while the user never chose one.
    auto* test = new RemoteConnectionTestRow(qm::RemoteConnectionTests::shared(), m_content);
    test->setMachine(machine);
    column->addWidget(test);

    if (!machine.notes.empty() || !machine.tags.empty()) {
        column->addWidget(remoteDivider(themeColor(this, ThemeToken::separator)));
        auto* extras = new QVBoxLayout;
        extras->setSpacing(8);
        if (!machine.tags.empty()) {
            QStringList tags;
            for (const auto& tag : machine.tags)
                tags << remoteText(tag);
            auto joined = tags.join(QStringLiteral(", "));
            auto* label = new QLabel(joined);
            label->setFont(TarnwellType::font(callout));
            label->setWordWrap(true);
            // Room for two lines, with the font set first because the metrics come from it: a line
            // spacing of 17 gives 36 pixels. Further lines are clipped, and the tooltip holds the
            // full list.
            label->setMaximumHeight(label->fontMetrics().lineSpacing() * 2 + 2);
            label->setToolTip(joined);
            label->setAccessibleName(QStringLiteral("Tags: ") + joined);
            extras->addWidget(label);
        }
        if (!machine.notes.empty()) {
            auto* notes = new QLabel(remoteText(machine.notes));
            notes->setFont(TarnwellType::font(callout));
            notes->setWordWrap(true);
            notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
            notes->setStyleSheet(QStringLiteral("color: %1").arg(secondary.name(QColor::HexArgb)));
            extras->addWidget(notes);
        }
        column->addLayout(extras);
    }
    // Absorbs leftover height in a tall pane, so the sections stay together at the top instead of
    // spreading apart.
    column->addStretch(1);
    // Has to come last, once the line, button and pill exist. Without it they would stay blank
    // until the monitor reports or the timer fires, up to 30 seconds later.
    refreshReachability();
}

// Brings the line, check button and pill up to date without touching the rest of the column. It
// can be called at any time, including before the first rebuild and while no machine is set.
void RemoteMachineInspector::refreshReachability()
{
    if (!m_machine || !m_reachability)
        return;
    auto state = RemoteReachabilityMonitor::shared().reachability(*m_machine);
    auto text = remoteText(state.detail(std::chrono::system_clock::now()));
    m_reachability->setText(text);
    m_reachability->setToolTip(text);
    // Disabled while a check is running, so clicks can't ask for another. A later refresh that
    // finds a different state enables it again.
    if (m_checkNow)
        m_checkNow->setEnabled(state.kind != RemoteReachability::Kind::checking);
    // The cast gives null for a null pointer, so it also covers a missing pill. The class has no
    // Q_OBJECT macro, which qobject_cast would need.
    if (auto* pill = dynamic_cast<RemotePillView*>(m_pill))
        pill->setState(state);
}

}
