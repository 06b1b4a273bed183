#include "Quillmoor/Library/SSHMenu.h"

#include "Quillmoor/Library/RemoteLaunch.h"
#include "Quillmoor/VMWindow/ToolbarIcon.h"
#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/SoftGlass.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

namespace quillmoor {

using namespace tarnwell;

CapsuleToolButton::CapsuleToolButton(QWidget* parent)
    : QToolButton(parent)
{
    setAttribute(Qt::WA_Hover);
    setAutoRaise(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize CapsuleToolButton::sizeHint() const
{
    QFontMetrics metrics(font());
    int width = 12 + metrics.horizontalAdvance(text());
    width += popupMode() == QToolButton::MenuButtonPopup ? labelGap + chevronWidth : 12;
    if (!icon().isNull())
        width += iconSize().width() + 5;
    return { width, std::max(24, metrics.height() + 10) };
}

QRectF CapsuleToolButton::chevronArea() const
{
    QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    return { body.right() - chevronWidth, body.top(), double(chevronWidth), body.height() };
}

void CapsuleToolButton::mousePressEvent(QMouseEvent* event)
{
    // The whole part past the divider opens the menu, not only the narrower part the style
    // would take for it.
    if (event->button() == Qt::LeftButton && popupMode() == QToolButton::MenuButtonPopup && menu()
        && chevronArea().contains(event->position())) {
        showMenu();
        return;
    }
    QToolButton::mousePressEvent(event);
}

void CapsuleToolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    bool dark = isDark(this), contrast = increasedContrast(), enabled = isEnabled();
    bool hovered = underMouse() && enabled;
    QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setOpacity(enabled ? 1.0 : 0.45);
    auto role = isDown() ? SoftFillRole::pressed : hovered ? SoftFillRole::hover : SoftFillRole::rest;
    painter.fillPath(capsule(body), fillColor(role, dark, contrast));
    if (contrast)
        strokeInside(painter, body, body.height() / 2, dark ? QColor(255, 255, 255, 72) : QColor(0, 0, 0, 56), 1);
    QColor ink = themeColor(this, ThemeToken::text);
    QRectF label = body.adjusted(12, 0, -12, 0);
    bool split = popupMode() == QToolButton::MenuButtonPopup;
    if (split) {
        QRectF chevron = chevronArea();
        QColor line = ink;
        line.setAlphaF(0.2f);
        painter.setPen(QPen(line, 1));
        painter.drawLine(QPointF(chevron.left(), body.top() + 5), QPointF(chevron.left(), body.bottom() - 5));
        // A little left of the middle: the capsule's round end takes some of the part's room.
        QPointF c = chevron.center() + QPointF(-1, 0.5);
        painter.setPen(QPen(ink, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygonF { c + QPointF(-3, -1.5), c + QPointF(0, 1.5), c + QPointF(3, -1.5) });
        label.setRight(chevron.left() - labelGap);
    }
    if (!icon().isNull()) {
        QSize size = iconSize();
        QRectF at(label.left(), body.center().y() - size.height() / 2.0, size.width(), size.height());
        icon().paint(&painter, at.toRect(), Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
        label.setLeft(at.right() + 5);
    }
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft, text());
}

SSHMenu::SSHMenu(QString unavailableHelp, QWidget* parent)
    : CapsuleToolButton(parent)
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
