#include "Quillmoor/Library/SnapshotTimelineView.h"

#include "Quillmoor/Library/InspectorWidgets.h"
#include "Quillmoor/Library/ShelfPainting.h"
#include "QuillmoorKit/Snapshots/SnapshotStore.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellAccent.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace quillmoor {

using namespace tarnwell;
using Style = TarnwellType::Style;
namespace Views = qm::SnapshotViews;

namespace {

    QString text(const std::string& value)
    {
        return QString::fromStdString(value);
    }

    QFont nameFont(bool semibold)
    {
        auto font = TarnwellType::font(Style::callout);
        if (semibold)
            font.setWeight(QFont::DemiBold);
        return font;
    }

    QFont badgeFont()
    {
        return TarnwellType::font(Style::caption);
    }

    // Two lines of text in a row: the name line and the detail line below it, 2 points apart.
    double blockHeight(const QFont& first, const QFont& second)
    {
        return QFontMetricsF(first).height() + 2 + QFontMetricsF(second).height();
    }

    // The ring inside a snapshot node takes the surface colour, so the line seems to pass behind it.
    QColor ringFill(const QWidget* widget)
    {
        return themeColor(widget, ThemeToken::surface, hexColor(isDark(widget) ? 0x262B34 : 0xFFFFFF));
    }

    // A snapshot row offers its actions to assistive technology, as its menu does.
    class SnapshotRowAccessible : public QAccessibleWidget {
    public:
        explicit SnapshotRowAccessible(SnapshotRowView* row)
            : QAccessibleWidget(row, QAccessible::ListItem)
        {
        }
        QStringList actionNames() const override
        {
            return static_cast<SnapshotRowView*>(widget())->accessibleActions();
        }
        void doAction(const QString& name) override
        {
            static_cast<SnapshotRowView*>(widget())->runAccessibleAction(name);
        }
    };

    QAccessibleInterface* accessibleRow(const QString& className, QObject* object)
    {
        if (className == QLatin1String("quillmoor::SnapshotRowView") && object && object->isWidgetType())
            return new SnapshotRowAccessible(static_cast<SnapshotRowView*>(object));
        return nullptr;
    }

}

void paintTimelineGutter(QPainter& painter, const QWidget* widget, const qm::SnapshotGutter& gutter, int maxLane,
    double height, Views::Node node)
{
    Q_UNUSED(maxLane);
    auto shape = Views::shape(gutter, height);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    for (const auto& line : shape.lines) {
        path.moveTo(line.from.x, line.from.y);
        path.lineTo(line.to.x, line.to.y);
    }
    for (const auto& curve : shape.curves) {
        path.moveTo(curve.from.x, curve.from.y);
        path.quadTo(curve.control.x, curve.control.y, curve.to.x, curve.to.y);
    }
    QPen pen(ShelfPainting::hairline(widget), Views::lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);

    bool dark = isDark(widget);
    double radius = Views::nodeRadius(node);
    QPointF centre(shape.node.x, shape.node.y);
    painter.setPen(Qt::NoPen);
    switch (node) {
    case Views::Node::now:
        painter.setBrush(tintOf(widget));
        painter.drawEllipse(centre, radius, radius);
        break;
    case Views::Node::current:
        painter.setBrush(ShelfPainting::neutralColor(dark));
        painter.drawEllipse(centre, radius, radius);
        break;
    case Views::Node::snapshot:
        painter.setBrush(ringFill(widget));
        painter.drawEllipse(centre, radius, radius);
        painter.setPen(QPen(ShelfPainting::neutralColor(dark), Views::ringWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, radius, radius);
        break;
    }
    painter.restore();
}

// MARK: Now row

NowRowView::NowRowView(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void NowRowView::set(const qm::SnapshotGutter& gutter, int maxLane, const QString& status)
{
    m_gutter = gutter;
    m_maxLane = maxLane;
    m_status = status;
    setAccessibleName(QStringLiteral("Now, ") + status);
    update();
}

QSize NowRowView::sizeHint() const
{
    double block = blockHeight(nameFont(true), TarnwellType::font(Style::footnote));
    return { int(Views::textStart(m_maxLane)) + 80, int(std::ceil(std::max(Views::nowRowHeight, block + 8))) };
}

QSize NowRowView::minimumSizeHint() const
{
    return { int(Views::textStart(m_maxLane)), sizeHint().height() };
}

void NowRowView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintTimelineGutter(painter, this, m_gutter, m_maxLane, height(), Views::Node::now);
    auto title = nameFont(true);
    auto footnote = TarnwellType::font(Style::footnote);
    double left = Views::textStart(m_maxLane);
    double top = (height() - blockHeight(title, footnote)) / 2;
    double width = std::max(0.0, this->width() - left);
    painter.setFont(title);
    painter.setPen(themeColor(this, ThemeToken::text));
    QFontMetricsF titleMetrics(title);
    painter.drawText(QRectF(left, top, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
        QString::fromUtf8(Views::nowTitle));
    painter.setFont(footnote);
    painter.setPen(themeColor(this, ThemeToken::textSecondary));
    QFontMetricsF footMetrics(footnote);
    painter.drawText(QRectF(left, top + titleMetrics.height() + 2, width, footMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter, footMetrics.elidedText(m_status, Qt::ElideRight, width));
}

// MARK: Snapshot row

SnapshotRowView::SnapshotRowView(SnapshotTimelineList* list, QWidget* parent)
    : QWidget(parent)
    , m_list(list)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    m_actions = new QToolButton(this);
    m_actions->setAutoRaise(true);
    m_actions->setToolTip(QString::fromUtf8(Views::actionsHelp));
    m_actions->setFixedSize(24, 24);
    m_actions->setIconSize(QSize(16, 16));
    m_actions->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    m_actions->hide();
    updateIcon();
    static bool installed = [] {
        QAccessible::installFactory(accessibleRow);
        return true;
    }();
    Q_UNUSED(installed);
    connect(m_actions, &QToolButton::clicked, this, [this] {
        auto* menu = m_list->makeActionsMenu(m_row, this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_actions->mapToGlobal(QPoint(0, m_actions->height())));
    });
}

void SnapshotRowView::set(
    const qm::SnapshotTimelineRow& row, const qm::SnapshotGutter& gutter, int maxLane, std::optional<int64_t> size)
{
    m_row = row;
    m_gutter = gutter;
    m_maxLane = maxLane;
    m_size = size;
    setAccessibleName(text(Views::accessibilityText(row)));
    m_actions->setAccessibleName(text(Views::actionsLabel(row.snapshot)));
    updateGeometry();
    update();
}

QStringList SnapshotRowView::accessibleActions() const
{
    std::unique_ptr<QMenu> menu(m_list->makeActionsMenu(m_row, nullptr));
    QStringList titles;
    for (auto* action : menu->actions())
        if (!action->isSeparator() && action->isEnabled())
            titles << action->text();
    return titles;
}

void SnapshotRowView::runAccessibleAction(const QString& title)
{
    std::unique_ptr<QMenu> menu(m_list->makeActionsMenu(m_row, nullptr));
    for (auto* action : menu->actions())
        if (action->text() == title && action->isEnabled())
            action->trigger();
}

void SnapshotRowView::updateIcon()
{
    QPixmap pixmap(QSize(16, 16) * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintSymbol(painter, QStringLiteral("ellipsis.circle"), QRectF(0, 0, 16, 16),
        themeColor(this, ThemeToken::textSecondary), 1.3);
    painter.end();
    m_actions->setIcon(QIcon(pixmap));
}

void SnapshotRowView::changeEvent(QEvent* event)
{
    // The symbol is drawn in the secondary text colour of the appearance shown.
    if (event->type() == QEvent::PaletteChange)
        updateIcon();
    QWidget::changeEvent(event);
}

QString SnapshotRowView::detailText() const
{
    return text(Views::detailText(m_row.snapshot, m_size));
}

QWidget* SnapshotRowView::actionsButton() const
{
    return m_actions;
}

QSize SnapshotRowView::sizeHint() const
{
    double block = blockHeight(nameFont(true), TarnwellType::font(Style::footnote));
    return { int(Views::textStart(m_maxLane)) + 160, int(std::ceil(std::max(Views::snapshotRowHeight, block + 8))) };
}

QSize SnapshotRowView::minimumSizeHint() const
{
    return { int(Views::textStart(m_maxLane)) + 40, sizeHint().height() };
}

SnapshotRowView::Layout SnapshotRowView::layoutNow() const
{
    Layout layout;
    auto name = nameFont(m_row.isCurrentParent);
    auto footnote = TarnwellType::font(Style::footnote);
    QFontMetricsF nameMetrics(name), footMetrics(footnote), badgeMetrics(badgeFont());
    double left = Views::textStart(m_maxLane);
    double right = width() - m_actions->width() - 4;
    double top = (height() - blockHeight(name, footnote)) / 2;
    double badge = std::ceil(badgeMetrics.height());
    int badges = int(m_row.snapshot.includesRunningState) + int(m_row.snapshot.isAutomatic);
    double nameRoom = std::max(0.0, right - left - badges * (badge + 6));
    layout.shownName = nameMetrics.elidedText(text(m_row.snapshot.name), Qt::ElideRight, nameRoom);
    double nameWidth = std::min(nameRoom, nameMetrics.horizontalAdvance(layout.shownName));
    layout.name = QRectF(left, top, nameWidth, nameMetrics.height());
    double x = left + nameWidth + 6;
    double badgeTop = top + (nameMetrics.height() - badge) / 2;
    if (m_row.snapshot.includesRunningState) {
        layout.running = QRectF(x, badgeTop, badge, badge);
        x += badge + 6;
    }
    if (m_row.snapshot.isAutomatic)
        layout.automatic = QRectF(x, badgeTop, badge, badge);
    layout.detail = QRectF(left, top + nameMetrics.height() + 2, std::max(0.0, right - left), footMetrics.height());
    return layout;
}

void SnapshotRowView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintTimelineGutter(painter, this, m_gutter, m_maxLane, height(),
        m_row.isCurrentParent ? Views::Node::current : Views::Node::snapshot);
    auto layout = layoutNow();
    painter.setFont(nameFont(m_row.isCurrentParent));
    painter.setPen(themeColor(this, ThemeToken::text));
    painter.drawText(layout.name.adjusted(0, 0, 2, 0), Qt::AlignLeft | Qt::AlignVCenter, layout.shownName);
    auto secondary = themeColor(this, ThemeToken::textSecondary);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!layout.running.isEmpty())
        paintSymbol(painter, QStringLiteral("memorychip"), layout.running, secondary, 1.1);
    if (!layout.automatic.isEmpty())
        paintSymbol(painter, QStringLiteral("clock"), layout.automatic, secondary, 1.1);
    auto footnote = TarnwellType::font(Style::footnote);
    painter.setFont(footnote);
    painter.setPen(secondary);
    painter.drawText(layout.detail, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(footnote).elidedText(detailText(), Qt::ElideRight, layout.detail.width()));
}

void SnapshotRowView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_actions->move(width() - m_actions->width() - 2, (height() - m_actions->height()) / 2);
}

void SnapshotRowView::setHovering(bool hovering)
{
    m_hovering = hovering;
    m_actions->setVisible(hovering);
}

void SnapshotRowView::enterEvent(QEnterEvent* event)
{
    setHovering(true);
    QWidget::enterEvent(event);
}

void SnapshotRowView::leaveEvent(QEvent* event)
{
    setHovering(false);
    QWidget::leaveEvent(event);
}

void SnapshotRowView::contextMenuEvent(QContextMenuEvent* event)
{
    auto* menu = m_list->makeActionsMenu(m_row, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

bool SnapshotRowView::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        auto layout = layoutNow();
        QString tip;
        if (layout.name.contains(help->pos()))
            tip = text(m_row.snapshot.name);
        else if (layout.running.contains(help->pos()))
            tip = QString::fromUtf8(Views::runningStateHelp);
        else if (layout.automatic.contains(help->pos()))
            tip = QString::fromUtf8(Views::automaticHelp);
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, this);
        return true;
    }
    return QWidget::event(event);
}

// MARK: The list

SnapshotTimelineList::SnapshotTimelineList(
    std::shared_ptr<qm::AppModel> model, std::shared_ptr<qm::VMItem> item, bool showsNow, QWidget* parent)
    : QWidget(parent)
    , m_model(std::move(model))
    , m_showsNow(showsNow)
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    if (m_showsNow) {
        m_now = new NowRowView(this);
        m_column->addWidget(m_now);
    }
    m_empty = new KitLabel(
        QString::fromStdString(Views::emptyText(m_showsNow)), int(Style::callout), KitLabel::Tone::secondary, this);
    m_empty->setWordWrap(true);
    m_empty->hide();
    m_column->addWidget(m_empty);
    m_subscriptions.push_back(m_model->activity().observe([this] { keyMayHaveChanged(); }));
    setItem(std::move(item));
}

SnapshotTimelineList::~SnapshotTimelineList() = default;

void SnapshotTimelineList::setItem(std::shared_ptr<qm::VMItem> item)
{
    if (item == m_item && m_item)
        return;
    m_item = std::move(item);
    ++m_generation;
    m_rows.clear();
    m_sizes.clear();
    m_loaded = false;
    m_key.clear();
    closeRename();
    for (auto& [id, view] : m_rowViews)
        delete view;
    m_rowViews.clear();
    watch();
    rebuild();
    keyMayHaveChanged();
}

void SnapshotTimelineList::watch()
{
    m_subscriptions.resize(1);
    if (!m_item)
        return;
    m_subscriptions.push_back(m_item->observe([this] {
        refreshLive();
        keyMayHaveChanged();
    }));
    m_subscriptions.push_back(m_item->runner()->observe([this] { refreshLive(); }));
}

void SnapshotTimelineList::keyMayHaveChanged()
{
    if (!m_item)
        return;
    auto key = Views::loadKey(m_item->bundle().url(), m_item->id(), m_model->activity().snapshotRevision());
    if (key == m_key)
        return;
    m_key = key;
    load();
}

void SnapshotTimelineList::load()
{
    m_model->spawn(loadTask(this, ++m_generation, m_item->bundle(), m_model));
}

qm::Task<> SnapshotTimelineList::loadTask(
    QPointer<SnapshotTimelineList> list, uint64_t generation, qm::VMBundle bundle, std::shared_ptr<qm::AppModel> model)
{
    auto reading = qm::background(model->userInitiated(), [bundle] {
        return qm::SnapshotStore { bundle, {} }.timeline();
    });
    auto rows = co_await reading;
    if (!list || list->m_generation != generation)
        co_return;
    std::vector<qm::UUID> ids;
    for (const auto& row : rows)
        ids.push_back(row.snapshot.id);
    list->applyRows(std::move(rows));

    auto measuring = qm::background(model->utility(), [bundle, ids] {
        qm::SnapshotStore store { bundle, {} };
        std::map<qm::UUID, int64_t> sizes;
        for (const auto& id : ids) {
            try {
                sizes[id] = store.allocatedSize(id);
            } catch (...) {
                // A folder that can't be measured shows no size.
            }
        }
        return sizes;
    });
    auto sizes = co_await measuring;
    if (!list || list->m_generation != generation)
        co_return;
    list->applySizes(std::move(sizes));
}

void SnapshotTimelineList::applyRows(std::vector<qm::SnapshotTimelineRow> rows)
{
    m_rows = std::move(rows);
    m_loaded = true;
    rebuild();
    Q_EMIT rowsLoaded();
}

void SnapshotTimelineList::applySizes(std::map<qm::UUID, int64_t> sizes)
{
    m_sizes = std::move(sizes);
    rebuild();
    Q_EMIT sizesMeasured();
}

void SnapshotTimelineList::refreshLive()
{
    if (!m_now)
        return;
    auto [now, gutters] = qm::SnapshotTimeline::gutters(m_rows, m_showsNow);
    m_now->set(now, maxLane(), QString::fromStdString(nowStatusText()));
}

std::string SnapshotTimelineList::nowStatusText() const
{
    if (!m_item)
        return {};
    return Views::nowStatus(m_item->runner()->state(), m_item->hasSavedState());
}

QString SnapshotTimelineList::nowStatus() const
{
    return m_now ? m_now->status() : QString();
}

QString SnapshotTimelineList::shownEmptyText() const
{
    return m_empty->isVisibleTo(this) ? m_empty->text() : QString();
}

SnapshotRowView* SnapshotTimelineList::rowView(int index) const
{
    if (index < 0 || index >= int(m_rows.size()))
        return nullptr;
    auto found = m_rowViews.find(m_rows[size_t(index)].snapshot.id);
    return found == m_rowViews.end() ? nullptr : found->second;
}

void SnapshotTimelineList::rebuild()
{
    auto [now, gutters] = qm::SnapshotTimeline::gutters(m_rows, m_showsNow);
    int lanes = maxLane();
    if (m_now)
        m_now->set(now, lanes, QString::fromStdString(nowStatusText()));
    // The empty text lines up with the rows' text.
    // Whether a snapshot shares blocks decides the text; set only when it changes, as a new text
    // lays the list out again.
    auto empty = QString::fromStdString(
        Views::emptyText(m_showsNow, m_model->volume().supportsCloning != std::optional<bool>(false)));
    if (m_empty->text() != empty)
        m_empty->setText(empty);
    m_empty->setContentsMargins(m_showsNow ? int(Views::textStart(lanes)) : 0, 8, 0, 0);
    m_empty->setVisible(m_loaded && m_rows.empty());

    std::map<qm::UUID, SnapshotRowView*> kept;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const auto& row = m_rows[i];
        auto found = m_rowViews.find(row.snapshot.id);
        SnapshotRowView* view;
        if (found != m_rowViews.end()) {
            view = found->second;
            m_rowViews.erase(found);
            m_column->removeWidget(view);
        } else {
            view = new SnapshotRowView(this, this);
        }
        auto size = m_sizes.find(row.snapshot.id);
        view->set(row, gutters[i], lanes, size == m_sizes.end() ? std::nullopt : std::optional(size->second));
        m_column->addWidget(view);
        view->show();
        kept[row.snapshot.id] = view;
    }
    for (auto& [id, view] : m_rowViews)
        view->deleteLater();
    m_rowViews = std::move(kept);
    updateGeometry();
}

QMenu* SnapshotTimelineList::makeActionsMenu(const qm::SnapshotTimelineRow& row, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    if (!m_item)
        return menu;
    auto item = m_item;
    auto snapshot = row.snapshot;
    bool busy = m_model->activity().isBusy(item->id());
    bool canRestore = !m_model->restoreUnavailableReason(*item);
    for (const auto& action : Views::rowActions(canRestore, busy)) {
        if (action.kind == Views::RowActionKind::separator) {
            menu->addSeparator();
            continue;
        }
        auto* entry = menu->addAction(text(action.title));
        entry->setEnabled(action.enabled);
        QPointer<SnapshotTimelineList> self(this);
        auto model = m_model;
        connect(entry, &QAction::triggered, this, [self, model, item, snapshot, kind = action.kind] {
            switch (kind) {
            case Views::RowActionKind::restore:
                model->restoreSnapshot(snapshot, item);
                break;
            case Views::RowActionKind::newVM:
                model->newVMFromSnapshot(snapshot, item);
                break;
            case Views::RowActionKind::rename:
                if (self)
                    self->beginRename(snapshot);
                break;
            case Views::RowActionKind::remove: {
                std::optional<int64_t> size;
                if (self)
                    if (auto found = self->m_sizes.find(snapshot.id); found != self->m_sizes.end())
                        size = found->second;
                model->deleteSnapshot(snapshot, item, size);
                break;
            }
            case Views::RowActionKind::separator:
                break;
            }
        });
    }
    return menu;
}

void SnapshotTimelineList::beginRename(const qm::VMSnapshot& snapshot)
{
    closeRename();
    m_renaming = snapshot;
    m_renameDialog = new QDialog(this);
    m_renameDialog->setWindowTitle(QString::fromUtf8(Views::renameTitle));
    m_renameDialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(m_renameDialog);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(12);
    auto* title = new KitLabel(
        QString::fromUtf8(Views::renameTitle), int(Style::headline), KitLabel::Tone::primary, m_renameDialog);
    column->addWidget(title);
    m_renameField = new QLineEdit(text(snapshot.name), m_renameDialog);
    m_renameField->setPlaceholderText(QStringLiteral("Name"));
    m_renameField->setMinimumWidth(260);
    m_renameField->selectAll();
    column->addWidget(m_renameField);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), m_renameDialog);
    cancel->setAutoDefault(false);
    m_renameButton = new QPushButton(QStringLiteral("Rename"), m_renameDialog);
    m_renameButton->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(m_renameButton);
    column->addLayout(buttons);
    auto updateButton = [this] {
        if (m_renameButton)
            m_renameButton->setEnabled(Views::canCommitRename(m_renameField->text().toStdString()));
    };
    updateButton();
    connect(m_renameField, &QLineEdit::textChanged, this, updateButton);
    connect(cancel, &QPushButton::clicked, m_renameDialog, &QDialog::reject);
    connect(m_renameButton, &QPushButton::clicked, this, [this] { commitRename(); });
    QPointer<QDialog> dialog(m_renameDialog);
    connect(m_renameDialog, &QDialog::finished, this, [this, dialog] {
        // Closing the alert by any means ends the rename.
        if (dialog == m_renameDialog) {
            m_renaming.reset();
            m_renameDialog = nullptr;
            m_renameField = nullptr;
            m_renameButton = nullptr;
        }
    });
    m_renameDialog->open();
}

void SnapshotTimelineList::commitRename()
{
    if (!m_renaming || !m_item || !m_renameField) {
        closeRename();
        return;
    }
    auto id = m_renaming->id;
    auto typed = m_renameField->text().toStdString();
    auto item = m_item;
    closeRename();
    try {
        qm::SnapshotStore { item->bundle(), {} }.rename(id, typed);
    } catch (...) {
        m_model->presentErrorAlert("Couldn't Rename", std::current_exception(), item.get());
    }
    m_model->activity().bumpSnapshotRevision(item->id());
}

void SnapshotTimelineList::closeRename()
{
    m_renaming.reset();
    if (auto* dialog = std::exchange(m_renameDialog, nullptr)) {
        m_renameField = nullptr;
        m_renameButton = nullptr;
        dialog->close();
    }
}

}
