/*
 * Shows one VM's idle policy and nested virtualization and writes each change straight to the VM.
 * setItem picks the VM and follows it; its changes lead to refresh, which rereads the settings and
 * fills the controls, the menu included. Choices in the menu don't touch the controls themselves
 * but rely on that path. The host check and the auto-pause controller are static, so they are
 * shared by all sections.
 */
#include "Quillmoor/VMSettings/MachineOptionsSection.h"

#include "Quillmoor/Shell/ScreenshotPrivacySettings.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Runtime/NestedVirtualization.h"
#include "QuillmoorKit/VMSettings/MachineOptions.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillmoor {

namespace {

    QLabel* rowTitle(const QString& text, QWidget* parent)
    {
        auto* label = new QLabel(text, parent);
        label->setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::callout));
        return label;
    }

}

// The host is asked on the first call and the answer kept. The result is a reference, so assigning
// to it changes what every section sees at its next refresh.
bool& MachineOptionsSection::hostSupportsNestedVirtualization()
{
    static bool supports = qm::NestedVirtualization::hostSupports(15);
    return supports;
}

// Null until something assigns it, and it is handed on as it is, so the calls that take it may get
// a null pointer.
qm::AutoPauseController*& MachineOptionsSection::autoPauseController()
{
    static qm::AutoPauseController* controller = nullptr;
    return controller;
}

MachineOptionsSection::MachineOptionsSection(std::shared_ptr<qm::AppModel> model, QWidget* parent)
    : QWidget(parent)
    , m_model(std::move(model))
    , m_idle(new QToolButton(this))
    , m_note(new SecondaryNote(QString(), this))
    , m_nestedRow(new QWidget(this))
    , m_nested(new QCheckBox(QStringLiteral("Nested Virtualization"), m_nestedRow))
{
    setObjectName(QStringLiteral("machineOptions"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* idleRow = new QHBoxLayout;
    idleRow->setSpacing(8);
    idleRow->addWidget(rowTitle(QStringLiteral("When Idle"), this));
    idleRow->addStretch(1);
    m_idle->setObjectName(QStringLiteral("idlePolicy"));
    m_idle->setAutoRaise(true);
    m_idle->setPopupMode(QToolButton::InstantPopup);
    m_idle->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_idle->setToolTip(QString::fromUtf8(qm::MachineOptions::idleTooltip.data()));
    // The menu is made once and belongs to the button; rebuildMenu only replaces its contents.
    m_idle->setMenu(new QMenu(m_idle));
    idleRow->addWidget(m_idle);
    column->addLayout(idleRow);
    column->addWidget(m_note);

    auto* nestedRow = new QHBoxLayout(m_nestedRow);
    nestedRow->setContentsMargins(0, 0, 0, 0);
    nestedRow->addWidget(rowTitle(QStringLiteral("Nested Virtualization"), m_nestedRow));
    nestedRow->addStretch(1);
    m_nested->setObjectName(QStringLiteral("nestedVirtualization"));
    // The row's title says it; the switch carries the name only for assistive technology.
    m_nested->setText(QString());
    m_nested->setAccessibleName(QStringLiteral("Nested Virtualization"));
    nestedRow->addWidget(m_nested);
    column->addWidget(m_nestedRow);
    // The refresh reads the setting back, so the switch returns to its stored state if the change
    // didn't go through. Without an item nothing is written.
    connect(m_nested, &QCheckBox::toggled, this, [this](bool on) {
        if (m_item)
            qm::MachineOptions::setNestedVirtualization(m_item, on, m_model->prompter());
        refresh();
    });
    // There is no item yet, so this comes down to a refresh that hides the section.
    setItem(nullptr);
}

MachineOptionsSection::~MachineOptionsSection() = default;

void MachineOptionsSection::setItem(std::shared_ptr<qm::VMItem> item)
{
    // Setting the same item again keeps the subscription and only refreshes. The queued call is
    // tied to this widget, so Qt drops it if the section is destroyed first.
    if (item != m_item) {
        m_item = std::move(item);
        // Later, not from inside the change: the change may come from one of the menu's own actions,
        // which the refresh replaces.
        m_following = m_item ? m_item->observe([this] {
            QMetaObject::invokeMethod(
                this, [this] { refresh(); }, Qt::QueuedConnection);
        })
                             : qm::Subscription();
    }
    refresh();
}

// Needs an item with a readable configuration, since both are dereferenced unchecked; refresh
// calls it only after isShown has agreed.
void MachineOptionsSection::rebuildMenu()
{
    auto* menu = m_idle->menu();
    menu->clear();
    auto policy = qm::IdlePolicy::forConfig(*m_item->config());
    menu->addSection(QStringLiteral("When Idle"));
    auto* actions = new QActionGroup(menu);
    for (auto& choice : qm::MachineOptions::idleActions()) {
        auto* action = menu->addAction(QString::fromStdString(choice.title));
        action->setCheckable(true);
        action->setChecked(choice.action == policy.action);
        actions->addAction(action);
        // Passes the action alone and no delay; the delay entries below do the reverse, so each
        // choice names just the part it changes. The item is looked up at the click, not when the
        // menu is built.
        connect(action, &QAction::triggered, this, [this, chosen = choice.action] {
            qm::MachineOptions::setIdlePolicy(m_item, chosen, std::nullopt, autoPauseController());
        });
    }
    // With no idle action there is nothing to wait for, so the delays are left out.
    if (policy.action == qm::IdleAction::none)
        return;
    menu->addSection(QStringLiteral("After"));
    auto* delays = new QActionGroup(menu);
    for (auto minutes : qm::IdlePolicy::presetMinutes) {
        auto* action = menu->addAction(QString::fromStdString(qm::IdlePolicy::durationText(minutes)));
        action->setCheckable(true);
        // A stored delay that isn't among the presets leaves every entry unchecked.
        action->setChecked(minutes == policy.minutes);
        delays->addAction(action);
        connect(action, &QAction::triggered, this, [this, minutes] {
            qm::MachineOptions::setIdlePolicy(m_item, std::nullopt, minutes, autoPauseController());
        });
    }
}

void MachineOptionsSection::refresh()
{
    bool shown = m_item && qm::MachineOptions::isShown(*m_item);
    setVisible(shown);
    // Stops before the configuration is read: past this point the code relies on an item that can
    // be shown.
    if (!shown)
        return;
    auto summary = QString::fromStdString(qm::IdlePolicy::forConfig(*m_item->config()).summary());
    m_idle->setText(summary);
    m_idle->setAccessibleName(QStringLiteral("When Idle: ") + summary);
    rebuildMenu();
    auto note = qm::MachineOptions::idleNote(*m_item, autoPauseController());
    m_note->setText(note ? QString::fromStdString(*note) : QString());
    m_note->setVisible(note.has_value());

    bool offered = qm::MachineOptions::offersNestedVirtualization(*m_item, hostSupportsNestedVirtualization());
    m_nestedRow->setVisible(offered);
    if (offered) {
        // Without the blocker, setChecked would emit toggled, which would write the setting and
        // call refresh again from within itself.
        QSignalBlocker quiet(m_nested);
        m_nested->setChecked(qm::MachineOptions::isNestedVirtualizationEnabled(*m_item));
        // Can be switched only while the VM isn't active.
        m_nested->setEnabled(!qm::isActive(m_item->runner()->state()));
        m_nestedRow->setToolTip(QString::fromStdString(qm::MachineOptions::nestedVirtualizationTooltip(*m_item)));
    }
}

}
