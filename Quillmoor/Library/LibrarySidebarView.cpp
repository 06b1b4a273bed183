#include "Quillmoor/Library/LibrarySidebarView.h"

#include "Quillmoor/Library/ShelfPainting.h"
#include "QuillmoorKit/Configuration/VMSupport.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachineList.h"
#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellAccent.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

namespace quillmoor {

using namespace tarnwell;

namespace {

    enum Role { SymbolRole = Qt::UserRole + 1, CountRole, DotRole, HeaderRole, ItemRole };

    class SidebarDelegate : public QStyledItemDelegate {
    public:
        using QStyledItemDelegate::QStyledItemDelegate;

        QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
        {
            bool header = index.data(HeaderRole).toBool();
            return { option.rect.width(), header ? 30 : 28 };
        }

        void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
        {
            const QWidget* widget = option.widget;
            bool dark = isDark(widget);
            QRectF rect = QRectF(option.rect).adjusted(8, 1, -8, -1);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            if (index.data(HeaderRole).toBool()) {
                auto font = TarnwellType::font(TarnwellType::Style::sectionLabel);
                painter->setFont(font);
                painter->setPen(themeColor(widget, ThemeToken::textTertiary));
                painter->drawText(rect.adjusted(8, 8, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                    index.data(Qt::DisplayRole).toString().toUpper());
                painter->restore();
                return;
            }
            bool selected = option.state & QStyle::State_Selected;
            QColor text = themeColor(widget, ThemeToken::text);
            QColor secondary = themeColor(widget, ThemeToken::textSecondary);
            if (selected) {
                QColor fill = accentOf(widget).dark;
                fill.setAlphaF(dark ? 0.32 : 0.16);
                painter->setPen(Qt::NoPen);
                painter->setBrush(fill);
                painter->drawPath(roundedRect(rect, 6));
            } else if (option.state & QStyle::State_MouseOver) {
                QColor fill = text;
                fill.setAlphaF(0.05);
                painter->setPen(Qt::NoPen);
                painter->setBrush(fill);
                painter->drawPath(roundedRect(rect, 6));
            }
            // The row the arrows move from, while Tab has brought the keyboard here.
            if ((option.state & QStyle::State_HasFocus) && widget && widget->hasFocus()
                && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange))
                strokeInside(*painter, rect, 6, tintOf(widget), 2);
            QRectF icon(rect.left() + 8, rect.center().y() - 8, 16, 16);
            auto dot = index.data(DotRole);
            if (dot.isValid()) {
                QColor color = dot.value<QColor>();
                painter->setPen(Qt::NoPen);
                painter->setBrush(color);
                painter->drawEllipse(icon.center(), 5, 5);
            } else {
                paintSymbol(*painter, index.data(SymbolRole).toString(), icon,
                    selected ? accentOf(widget).dark : secondary, 1.5);
            }
            auto count = index.data(CountRole).toLongLong();
            double right = rect.right() - 8;
            auto font = TarnwellType::font(TarnwellType::Style::body);
            if (count > 0) {
                auto badgeFont = TarnwellType::font(TarnwellType::Style::footnote);
                QString number = QString::number(count);
                double width = std::max(20.0, QFontMetricsF(badgeFont).horizontalAdvance(number) + 12);
                QRectF badge(right - width, rect.center().y() - 9, width, 18);
                QColor fill = text;
                fill.setAlphaF(0.08);
                painter->setPen(Qt::NoPen);
                painter->setBrush(fill);
                painter->drawPath(capsule(badge));
                painter->setFont(badgeFont);
                painter->setPen(secondary);
                painter->drawText(badge, Qt::AlignCenter, number);
                right = badge.left() - 6;
            }
            painter->setFont(font);
            painter->setPen(text);
            double left = icon.right() + 10;
            painter->drawText(QRectF(left, rect.top(), right - left, rect.height()), Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetricsF(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, right - left));
            painter->restore();
        }
    };

}

LibrarySidebarView::LibrarySidebarView(std::shared_ptr<qm::AppModel> model, QWidget* parent)
    : QListView(parent)
    , m_model(std::move(model))
{
    setObjectName(QStringLiteral("sidebar"));
    setModel(&m_rows);
    setItemDelegate(new SidebarDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    viewport()->setAutoFillBackground(false);
    m_tags = [model = m_model] {
        std::vector<const qm::VMConfig*> configs;
        configs.reserve(model->itemList().size());
        for (const auto& item : model->itemList())
            if (item->config())
                configs.push_back(&*item->config());
        return qm::Tags::summarize(configs);
    };
    auto changed = [this] { scheduleRebuild(); };
    m_subscriptions.push_back(m_model->observe(changed));
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (m_rebuilding || !current.isValid())
            return;
        auto row = current.data(ItemRole);
        if (!row.isValid())
            return;
        m_selection = m_items.at(size_t(row.toInt()));
        Q_EMIT sidebarSelectionChanged(m_selection);
        // The Windows and Remote rows hide once another row is chosen.
        scheduleRebuild();
    });
    rebuild();
}

void LibrarySidebarView::setTagSource(std::function<std::vector<qm::TagSummary>()> source)
{
    m_tags = std::move(source);
    m_tagsFromItems = false;
    rebuild();
}

void LibrarySidebarView::setRemoteMachines(std::vector<qm::RemoteMachine> machines)
{
    m_machines = std::move(machines);
    rebuild();
}

void LibrarySidebarView::setSidebarSelection(std::optional<qm::SidebarItem> selection)
{
    m_selection = std::move(selection);
    rebuild();
}

void LibrarySidebarView::changeEvent(QEvent* event)
{
    // A tag without a colour of its own takes the secondary text colour of the appearance shown.
    if (event->type() == QEvent::PaletteChange)
        scheduleRebuild();
    QListView::changeEvent(event);
}

void LibrarySidebarView::scheduleRebuild()
{
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    runInTurn(this, [this] {
        if (m_rebuildPending)
            rebuild();
    });
}

LibrarySidebarView::CountedFacts LibrarySidebarView::countedFacts(const qm::VMItem& item)
{
    CountedFacts facts;
    auto state = item.runner()->state();
    facts.active = state != qm::VMState::stopped && state != qm::VMState::error;
    if (const auto& config = item.config()) {
        facts.guest = config->spec.guest;
        facts.tags = config->tags;
        facts.tagColors = config->appearance.tagColors;
    }
    return facts;
}

void LibrarySidebarView::watchItems()
{
    bool more = watchInTurns(m_model->itemList(), m_watched, 250, [this](const auto& item) {
        Watched watched;
        watched.facts = countedFacts(*item);
        auto changed = [this, weak = std::weak_ptr<qm::VMItem>(item)] { itemChanged(weak); };
        watched.subscriptions.push_back(item->observe(changed));
        watched.subscriptions.push_back(item->runner()->observe(changed));
        return watched;
    });
    if (more)
        watchRestLater(
            this, m_watchPending, [this] { watchItems(); }, [this] { scheduleRebuild(); });
}

void LibrarySidebarView::itemChanged(std::weak_ptr<qm::VMItem> item)
{
    // Changes of many VMs at once are counted again in one turn.
    m_changedItems.push_back(std::move(item));
    if (m_changedItems.size() > 1)
        return;
    runInTurn(this, [this] {
        auto changed = std::exchange(m_changedItems, {});
        // The facts are kept even where a rebuild is due: it counts only VMs new to the list again.
        bool differs = false;
        for (auto& weak : changed) {
            auto item = weak.lock();
            if (!item)
                continue;
            auto watched = m_watched.find(item.get());
            if (watched == m_watched.end() || !watched->second.isFor(item))
                continue;
            auto facts = countedFacts(*item);
            auto& counted = watched->second.held.facts;
            if (m_tagsFromItems && facts == counted)
                continue;
            counted = std::move(facts);
            differs = true;
        }
        if (differs && !m_rebuildPending && (currentCounts() != m_shownCounts || currentTags() != m_shownTags))
            scheduleRebuild();
    });
}

std::map<qm::ShelfFilter, int64_t> LibrarySidebarView::currentCounts() const
{
    std::vector<qm::SidebarCountedVM> counted;
    counted.reserve(m_model->itemList().size());
    for (const auto& item : m_model->itemList()) {
        auto state = item->runner()->state();
        counted.push_back({ state != qm::VMState::stopped && state != qm::VMState::error,
            item->config() ? std::optional(item->config()->spec.guest) : std::nullopt });
    }
    return qm::LibrarySidebar::counts(counted, m_machines.size());
}

std::vector<qm::TagSummary> LibrarySidebarView::currentTags() const
{
    return qm::RemoteMachineList::tagSummaries(m_tags ? m_tags() : std::vector<qm::TagSummary> {}, m_machines);
}

void LibrarySidebarView::addHeader(const QString& title)
{
    auto* row = new QStandardItem(title);
    row->setData(true, HeaderRole);
    row->setFlags(Qt::NoItemFlags);
    m_rows.appendRow(row);
}

void LibrarySidebarView::addRow(
    const QString& title, const QString& symbol, const qm::SidebarItem& item, int64_t count, std::optional<QColor> dot)
{
    auto* row = new QStandardItem(title);
    row->setData(symbol, SymbolRole);
    row->setData(qlonglong(count), CountRole);
    if (dot)
        row->setData(*dot, DotRole);
    row->setData(int(m_items.size()), ItemRole);
    row->setToolTip(title);
    row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    m_items.push_back(item);
    m_rows.appendRow(row);
    if (m_selection == item || (!m_selection && item == qm::SidebarItem::shelf(qm::ShelfFilter::all)))
        selectionModel()->setCurrentIndex(row->index(), QItemSelectionModel::ClearAndSelect);
}

void LibrarySidebarView::rebuild()
{
    m_rebuildPending = false;
    m_rebuilding = true;
    m_rows.clear();
    m_items.clear();
    watchItems();
    auto counts = currentCounts();
    m_shownCounts = counts;
    addHeader(QStringLiteral("Library"));
    bool macOSHost = qm::VMSupport::hostRunsMacOS(m_model->host().arch);
    for (auto filter : qm::LibrarySidebar::visibleFilters(counts, m_selection, macOSHost)) {
        auto found = counts.find(filter);
        addRow(QString::fromUtf8(qm::title(filter).data()),
            QString::fromUtf8(qm::LibrarySidebar::symbolName(filter).data()), qm::SidebarItem::shelf(filter),
            found == counts.end() ? 0 : found->second);
    }
    auto tags = currentTags();
    m_shownTags = tags;
    if (!tags.empty()) {
        addHeader(QStringLiteral("Tags"));
        for (const auto& tag : tags) {
            QColor dot;
            if (tag.color) {
                dot = ShelfPainting::swatch(*tag.color);
            } else {
                dot = themeColor(this, ThemeToken::textSecondary);
                dot.setAlphaF(0.5);
            }
            addRow(QString::fromStdString(tag.name), QString(), qm::SidebarItem::forTag(tag.name), tag.count, dot);
        }
    }
    addHeader(QString());
    addRow(QStringLiteral("Snapshots"), QStringLiteral("clock.arrow.circlepath"), qm::SidebarItem::snapshots(), 0);
    addRow(QStringLiteral("Downloads"), QStringLiteral("arrow.down.circle"), qm::SidebarItem::downloads(),
        int64_t(m_model->installs()->activeDownloads().size()));
    addRow(QStringLiteral("Storage"), QStringLiteral("internaldrive"), qm::SidebarItem::storage(), 0);
    m_rebuilding = false;
}

QStringList LibrarySidebarView::shownRows() const
{
    QStringList rows;
    for (int i = 0; i < m_rows.rowCount(); ++i) {
        auto* row = m_rows.item(i);
        if (row->data(HeaderRole).toBool()) {
            if (!row->text().isEmpty())
                rows << QStringLiteral("[%1]").arg(row->text());
            continue;
        }
        auto count = row->data(CountRole).toLongLong();
        rows << (count > 0 ? QStringLiteral("%1 %2").arg(row->text()).arg(count) : row->text());
    }
    return rows;
}

}
