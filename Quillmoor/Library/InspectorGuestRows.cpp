#include "Quillmoor/Library/InspectorGuestRows.h"

#include "Quillmoor/Library/CopyButton.h"
#include "Quillmoor/Library/InspectorWidgets.h"
#include "Quillmoor/VMSettings/SharedFoldersEditor.h"
#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/GuestIntegration/GuestNetworkMonitor.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentServices.h"
#include "QuillmoorKit/Provisioning/LinuxToolsDisc.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillmoor {

using namespace tarnwell;
using Style = TarnwellType::Style;

namespace {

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

}

InspectorGuestRows::InspectorGuestRows(QWidget* parent)
    : QWidget(parent)
    , m_column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("guestRows"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(16);
    hide();
}

InspectorGuestRows::Shown InspectorGuestRows::facts(const std::shared_ptr<qm::VMItem>& item)
{
    Shown shown;
    if (!item)
        return shown;
    shown.vm = item->id();
    const auto& config = item->config();
    if (!config || !config->isInstalled() || qm::VMRunEngines::forConfig(*config) != qm::VMRunEngine::vz)
        return shown;
    shown.visible = true;
    const auto& runner = item->runner();
    shown.live = isLiveState(runner->state());
    if (shown.live)
        shown.address = qm::GuestNetworkMonitor::shared().address(*item);
    if (config->spec.guest != qm::GuestOS::linux || !qm::appLinuxAgentPayload())
        return shown;
    shown.agentRows = true;
    if (auto status = qm::LinuxAgentServices::shared().status(*item)) {
        shown.agentVersion = status->info.agentVersion;
        shown.agentOS = status->info.os;
        return shown;
    }
    shown.discAttachedNow = shown.live && runner->runningConfig() && runner->runningConfig()->attachesLinuxToolsDisc();
    shown.discSetting = config->linuxToolsDiscSetting();
    shown.takesEffectLater = shown.discSetting && (shown.live || item->hasSavedState());
    return shown;
}

void InspectorGuestRows::setItem(const std::shared_ptr<qm::VMItem>& item)
{
    auto shown = facts(item);
    m_item = item;
    if (shown == m_shown)
        return;
    // A group is closed whenever it shows anew.
    if (shown.vm != m_shown.vm || shown.agentVersion.has_value() != m_shown.agentVersion.has_value())
        m_installOpen = false;
    m_shown = std::move(shown);
    rebuild();
}

void InspectorGuestRows::rebuild()
{
    while (auto* entry = m_column->takeAt(0)) {
        if (auto* widget = entry->widget()) {
            // Gone from the rows at once; deleted later, as one of its buttons may be calling.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (auto* layout = entry->layout())
            delete layout;
        delete entry;
    }
    bool shows = m_shown.visible && (m_shown.live || m_shown.agentRows);
    setVisible(shows);
    if (!shows)
        return;
    if (m_shown.live)
        addConnect();
    if (m_shown.agentRows)
        addAgent();
}

void InspectorGuestRows::addConnect()
{
    auto* group = new QWidget(this);
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(guestDivider(group));
    column->addWidget(guestSectionTitle(QStringLiteral("Connect"), group));
    // One row of the address grid: the label, then the value taking the width left.
    auto* grid = new QHBoxLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(12);
    auto* label = new KitLabel(QStringLiteral("IP Address"), int(Style::callout), KitLabel::Tone::secondary, group);
    grid->addWidget(label, 0, Qt::AlignVCenter);
    if (m_shown.address) {
        auto* value = new QWidget(group);
        value->setObjectName(QStringLiteral("addressRow"));
        auto* row = new QHBoxLayout(value);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        auto address = QString::fromStdString(*m_shown.address);
        auto* text = new KitLabel(address, int(Style::mono), KitLabel::Tone::primary, value);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(text, 0, Qt::AlignVCenter);
        row->addWidget(new CopyButton(address, QStringLiteral("Copy IP Address"), value), 0, Qt::AlignVCenter);
        row->addStretch(1);
        grid->addWidget(value, 1);
    } else {
        auto* waiting = new KitLabel(
            QStringLiteral("Waiting for an address\u2026"), int(Style::callout), KitLabel::Tone::secondary, group);
        // The column may be narrower than the line.
        waiting->setWordWrap(true);
        grid->addWidget(waiting, 1, Qt::AlignVCenter);
    }
    column->addLayout(grid);
    m_column->addWidget(group);
}

void InspectorGuestRows::addAgent()
{
    auto* group = new QWidget(this);
    group->setObjectName(QStringLiteral("agentRows"));
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    if (!m_shown.live)
        column->addWidget(guestDivider(group));
    if (m_shown.agentVersion) {
        auto* header = new QWidget(group);
        auto* line = new QHBoxLayout(header);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        line->addWidget(new KitLabel(QStringLiteral("Quillmoor Agent"), int(Style::callout), KitLabel::Tone::primary));
        line->addStretch(1);
        auto version = QString::fromStdString(*m_shown.agentVersion);
        line->addWidget(new KitLabel(version, int(Style::callout), KitLabel::Tone::secondary));
        header->setAccessibleName(QStringLiteral("Quillmoor Agent %1").arg(version));
        column->addWidget(header);
        if (m_shown.agentOS) {
            auto* os = guestNote(QString::fromStdString(*m_shown.agentOS), group);
            os->setWordWrap(false);
            os->setToolTip(os->text());
            column->addWidget(os);
        }
        m_column->addWidget(group);
        return;
    }
    auto* disclosure = new QToolButton(group);
    disclosure->setText(QStringLiteral("Install Quillmoor Agent"));
    disclosure->setFont(TarnwellType::font(Style::callout));
    disclosure->setAutoRaise(true);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setArrowType(m_installOpen ? Qt::DownArrow : Qt::RightArrow);
    column->addWidget(disclosure);
    auto* steps = new QWidget(group);
    steps->setObjectName(QStringLiteral("agentInstallSteps"));
    auto* stack = new QVBoxLayout(steps);
    stack->setContentsMargins(0, 4, 0, 0);
    stack->setSpacing(8);
    stack->addWidget(guestNote(
        QStringLiteral("Shows the IP address, sets the clock after Resume and shuts Linux down cleanly."), steps));
    auto command = std::string(qm::LinuxAgentInstall::command());
    if (m_shown.discAttachedNow) {
        stack->addWidget(new CopyableCommandView({ command, std::string("In a terminal in Linux:") }, steps));
    } else {
        auto* disc = new QCheckBox(QStringLiteral("%1 disc").arg(QString::fromUtf8(
                                       qm::LinuxToolsDisc::title.data(), qsizetype(qm::LinuxToolsDisc::title.size()))),
            steps);
        disc->setFont(TarnwellType::font(Style::callout));
        disc->setChecked(m_shown.discSetting);
        connect(disc, &QCheckBox::toggled, this, [this](bool on) {
            if (!m_item || !m_item->config() || m_item->config()->linuxToolsDiscSetting() == on)
                return;
            auto copy = *m_item->config();
            copy.setLinuxToolsDiscSetting(on);
            m_item->saveConfig(copy);
        });
        stack->addWidget(disc);
        if (m_shown.takesEffectLater)
            stack->addWidget(guestNote(QStringLiteral("Takes effect the next time it starts."), steps));
        if (m_shown.discSetting)
            stack->addWidget(
                new CopyableCommandView({ command, std::string("After it starts, in a terminal in Linux:") }, steps));
    }
    steps->setVisible(m_installOpen);
    column->addWidget(steps);
    connect(disclosure, &QToolButton::clicked, this, [this, disclosure, steps] {
        m_installOpen = !m_installOpen;
        steps->setVisible(m_installOpen);
        disclosure->setArrowType(m_installOpen ? Qt::DownArrow : Qt::RightArrow);
    });
    m_column->addWidget(group);
}

}
