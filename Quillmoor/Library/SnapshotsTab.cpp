/*
 * Builds the inspector's snapshot controls and keeps them in step with the VM shown. Data comes in
 * through refresh(), which reads the item and the model and sets the widgets; edits go out through
 * the item's saveConfig or the model's takeSnapshot, followed, for the policy, by another refresh.
 * The tab does all the observing: notifications from the model, its activity, the item and its
 * runner meet in one zero-length timer. The policy row observes nothing itself, so it is current
 * only because the tab passes setItem and refresh on to it.
 */
#include "Quillmoor/Library/SnapshotsTab.h"

#include "Quillmoor/Library/InspectorWidgets.h"
#include "Quillmoor/Library/SnapshotTimelineView.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillmoor {

using namespace tarnwell;
using Style = TarnwellType::Style;
namespace Views = qm::SnapshotViews;

namespace {

    // Draws at twice the asked size and marks the pixmap as ratio 2, so painting still uses
    // logical coordinates: size 10 makes 20 by 20 pixels painted in a 10 by 10 rectangle. The text
    // colour is fixed in the pixels, so whoever holds the icon has to make it again when the
    // palette changes.
    QIcon symbolIcon(const QString& name, const QWidget* widget, int size)
    {
        QPixmap pixmap(QSize(size, size) * 2);
        pixmap.setDevicePixelRatio(2);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        paintSymbol(painter, name, QRectF(0, 0, size, size), themeColor(widget, ThemeToken::text), 1.5);
        return QIcon(pixmap);
    }

    // Holding the button down repeats its clicked signal, so each repeat is a full step. The icon
    // is left to updateIcons, which can also redraw it later.
    QToolButton* stepButton(const QString& name, QWidget* parent)
    {
        auto* button = new QToolButton(parent);
        button->setIconSize(QSize(10, 10));
        button->setFixedSize(20, 20);
        button->setAccessibleName(name);
        button->setAutoRepeat(true);
        return button;
    }

}

// MARK: Policy row

SnapshotPolicyRow::SnapshotPolicyRow(std::shared_ptr<qm::AppModel> model, QWidget* parent)
    : QWidget(parent)
    , m_model(std::move(model))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(4);
    m_controls = new QWidget(this);
    auto* row = new QHBoxLayout(m_controls);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_check = new QCheckBox(QString::fromUtf8(Views::automaticTitle), m_controls);
    m_check->setFont(TarnwellType::font(Style::callout));
    row->addWidget(m_check);
    row->addStretch(1);
    m_stepper = new QWidget(m_controls);
    auto* stepper = new QHBoxLayout(m_stepper);
    stepper->setContentsMargins(0, 0, 0, 0);
    stepper->setSpacing(2);
    m_keep = new KitLabel(QString(), int(Style::callout), KitLabel::Tone::primary, m_stepper);
    stepper->addWidget(m_keep);
    stepper->addSpacing(4);
    m_down = stepButton(QStringLiteral("Keep Fewer"), m_stepper);
    m_up = stepButton(QStringLiteral("Keep More"), m_stepper);
    // Needs both step buttons to exist already.
    updateIcons();
    stepper->addWidget(m_down);
    stepper->addWidget(m_up);
    row->addWidget(m_stepper);
    column->addWidget(m_controls);
    m_note
        = new KitLabel(QString::fromUtf8(Views::fullCopyNote), int(Style::footnote), KitLabel::Tone::secondary, this);
    m_note->setWordWrap(true);
    column->addWidget(m_note);

    // clicked comes from the user only, while setChecked in refresh() emits just toggled, so
    // showing a configuration never saves it again.
    connect(m_check, &QCheckBox::clicked, this, [this](bool on) { setAutomatic(on); });
    // The count is read at the click, not when connecting. With 5 shown, a click asks for 6; the
    // refresh that follows stores the new count, so a repeat goes on to 7.
    connect(m_up, &QToolButton::clicked, this, [this] { setKeep(m_shown.keep + 1); });
    connect(m_down, &QToolButton::clicked, this, [this] { setKeep(m_shown.keep - 1); });
    refresh();
}

void SnapshotPolicyRow::updateIcons()
{
    m_down->setIcon(symbolIcon(QStringLiteral("minus"), this, 10));
    m_up->setIcon(symbolIcon(QStringLiteral("plus"), this, 10));
}

void SnapshotPolicyRow::changeEvent(QEvent* event)
{
    // The symbols are drawn in the text colour of the appearance shown.
    if (event->type() == QEvent::PaletteChange)
        updateIcons();
    QWidget::changeEvent(event);
}

void SnapshotPolicyRow::setItem(std::shared_ptr<qm::VMItem> item)
{
    m_item = std::move(item);
    refresh();
}

// Works without a VM too: config stays empty and policyRow decides what to show. An empty clones
// means the volume wasn't asked about, which is different from an answer of false.
void SnapshotPolicyRow::refresh()
{
    std::optional<qm::VMConfig> config;
    bool disposable = false;
    std::optional<bool> clones;
    if (m_item) {
        config = m_item->config();
        disposable = m_model->isDisposable(m_item->id());
        // Asked only while automatic snapshots are on.
        if (config && config->snapshotPolicy.automaticBeforeStart && m_model->volumeSupportsCloning)
            clones = m_model->volumeSupportsCloning(m_item->bundle().url());
    }
    // Stored whole because the step buttons count from m_shown.keep, not from the label's text.
    m_shown = Views::policyRow(config, disposable, clones);
    m_controls->setEnabled(m_shown.enabled);
    m_check->setChecked(m_shown.automatic);
    m_stepper->setVisible(m_shown.showsStepper);
    m_keep->setText(QString::fromStdString(m_shown.keepText));
    // At the maximum the plus button goes off and at the minimum the minus button does, which
    // holds clicks inside the range; setKeep itself doesn't compare against the limits.
    m_up->setEnabled(m_shown.keep < qm::SnapshotPolicy::maximumKeep);
    m_down->setEnabled(m_shown.keep > qm::SnapshotPolicy::minimumKeep);
    m_note->setVisible(m_shown.showsFullCopyNote);
}

void SnapshotPolicyRow::setAutomatic(bool on)
{
    if (!m_item)
        return;
    if (auto changed = Views::settingAutomatic(m_item->config(), on))
        m_item->saveConfig(*changed);
    // Runs even when nothing was saved: the click has already flipped the box, and this puts it
    // back to what the configuration says.
    refresh();
}

void SnapshotPolicyRow::setKeep(int64_t keep)
{
    if (!m_item)
        return;
    if (auto changed = Views::settingKeep(m_item->config(), keep))
        m_item->saveConfig(*changed);
    refresh();
}

// MARK: Tab

SnapshotsTab::SnapshotsTab(std::shared_ptr<qm::AppModel> model, QWidget* parent)
    : QWidget(parent)
    , m_model(std::move(model))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addStretch(1);
    m_take = new QPushButton(QStringLiteral("Take Snapshot"), this);
    m_take->setFont(TarnwellType::font(Style::footnote));
    m_take->setIcon(symbolIcon(QStringLiteral("plus"), this, 12));
    m_take->setIconSize(QSize(12, 12));
    m_take->setAutoDefault(false);
    header->addWidget(m_take);
    column->addLayout(header);
    m_timeline = new SnapshotTimelineList(m_model, nullptr, true, this);
    column->addWidget(m_timeline);
    m_policy = new SnapshotPolicyRow(m_model, this);
    column->addWidget(m_policy);

    // Looks up m_item at each click, so the connection outlives a change of VM.
    connect(m_take, &QPushButton::clicked, this, [this] {
        if (m_item)
            m_model->takeSnapshot(m_item, "");
    });
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &SnapshotsTab::refresh);
    auto changed = [this] { scheduleRefresh(); };
    // Kept apart from the item's subscriptions, which setItem clears each time the VM changes.
    m_subscriptions.push_back(m_model->observe(changed));
    m_subscriptions.push_back(m_model->activity().observe(changed));
    refresh();
}

void SnapshotsTab::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        m_take->setIcon(symbolIcon(QStringLiteral("plus"), this, 12));
    QWidget::changeEvent(event);
}

// A null item is allowed and leaves no item subscriptions. For the item already shown, the
// subscriptions, timeline and policy row are left alone and only the refresh runs.
void SnapshotsTab::setItem(std::shared_ptr<qm::VMItem> item)
{
    if (item != m_item) {
        m_item = std::move(item);
        m_itemSubscriptions.clear();
        if (m_item) {
            m_itemSubscriptions.push_back(m_item->observe([this] { scheduleRefresh(); }));
            // The runner is observed as well as the item because its state decides how the Take
            // Snapshot button looks.
            m_itemSubscriptions.push_back(m_item->runner()->observe([this] { scheduleRefresh(); }));
        }
        m_timeline->setItem(m_item);
        m_policy->setItem(m_item);
    }
    refresh();
}

void SnapshotsTab::scheduleRefresh()
{
    // Many changes in one turn of the event loop make one refresh.
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start(0);
}

void SnapshotsTab::refresh()
{
    // This call covers whatever was scheduled, so a change followed at once by setItem doesn't
    // refresh a second time on the next turn.
    m_refreshTimer.stop();
    if (m_item) {
        auto button = Views::takeSnapshotButton(m_model->snapshotUnavailableReason(*m_item), m_item->runner()->state());
        m_take->setEnabled(button.enabled);
        m_take->setToolTip(QString::fromStdString(button.tooltip));
    } else {
        m_take->setEnabled(false);
        // Clears the last VM's tooltip, which would otherwise stay on the disabled button.
        m_take->setToolTip(QString());
    }
    m_policy->refresh();
}

}
