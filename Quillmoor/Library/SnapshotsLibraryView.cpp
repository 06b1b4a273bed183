/*
 * Builds a scrolling page with a card for each VM that has snapshots, or an empty message once a
 * reading has found none. Model and activity notifications lead to a comparison with the list last
 * gathered; a difference starts a background reading of the packages, and its ids come back
 * through apply(). That step puts light slots in the column in place of cards. A later pass, run
 * from the event loop after scrolling, resizing or relayout, turns slots near the viewport into
 * real cards. Slots are keyed by VM id and survive gatherings, so a card and its timeline are not
 * rebuilt each time.
 */
#include "Quillmoor/Library/SnapshotsLibraryView.h"

#include "Quillmoor/Library/ShelfPainting.h"
#include "Quillmoor/Library/SnapshotTimelineView.h"
#include "Quillmoor/Shell/AppColors.h"
#include "QuillmoorKit/Snapshots/SnapshotStore.h"
#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellAccent.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/ScrolledPage.h"
#include "TarnwellUI/Widgets/TarnwellCard.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <unordered_set>

namespace quillmoor {

using namespace tarnwell;
using Style = TarnwellType::Style;
namespace Views = qm::SnapshotViews;

namespace {

    // The card's heading: the VM's icon and name; a click selects the VM.
    class CardHeading : public QWidget {
    public:
        CardHeading(std::shared_ptr<qm::AppModel> model, std::shared_ptr<qm::VMItem> item, QWidget* parent)
            : QWidget(parent)
            , m_model(std::move(model))
            , m_item(std::move(item))
        {
            setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            setCursor(Qt::PointingHandCursor);
            setAccessibleName(QString::fromStdString(m_item->name()));
            setAccessibleDescription(QStringLiteral("Heading"));
        }

        QSize sizeHint() const override
        {
            // The height never falls below the 20-pixel icon, and rounds up so that a fractional
            // font height isn't clipped.
            return { 200, int(std::ceil(std::max(20.0, QFontMetricsF(font()).height()))) };
        }
        QSize minimumSizeHint() const override { return { 60, sizeHint().height() }; }

    protected:
        // Hides QWidget::font(), so the size hint, the eliding and the painting in this class all
        // measure with the headline style. Setting a font on the widget has no effect on them.
        QFont font() const { return TarnwellType::font(Style::headline); }

        // The name starts after the 20-pixel icon and an 8-pixel gap, and leaves 8 pixels free at
        // the right: a heading 300 wide gives 264 for the name. Below 36 the width stays at 0 and
        // never goes negative.
        QRectF nameRect() const { return QRectF(28, 0, std::max(0, width() - 28 - 8), height()); }

        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            ShelfPainting::paintVMIcon(painter, QRectF(0, (height() - 20) / 2.0, 20, 20), *m_item, isDark(this));
            painter.setFont(font());
            painter.setPen(themeColor(this, ThemeToken::text));
            auto name = QString::fromStdString(m_item->name());
            auto box = nameRect();
            painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetricsF(font()).elidedText(name, Qt::ElideRight, box.width()));
        }

        void mouseReleaseEvent(QMouseEvent* event) override
        {
            // Selection happens on release, and only inside the heading, so dragging off before
            // letting go cancels the click.
            if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
                m_model->setSelection(m_item->id());
        }

        // Tooltips are answered here because only the name's area has one; over the icon a tooltip
        // still showing is hidden. Returning true ends the handling of the event in both cases.
        bool event(QEvent* event) override
        {
            if (event->type() == QEvent::ToolTip) {
                auto* help = static_cast<QHelpEvent*>(event);
                if (nameRect().contains(help->pos()))
                    QToolTip::showText(help->globalPos(), QString::fromStdString(m_item->name()), this);
                else
                    QToolTip::hideText();
                return true;
            }
            return QWidget::event(event);
        }

    private:
        std::shared_ptr<qm::AppModel> m_model;
        std::shared_ptr<qm::VMItem> m_item;
    };

    QColor pageColor(const QWidget* widget)
    {
        return AppColors::pageBackgroundColor(widget);
    }

    // Paints the page colour behind the scrolled column too.
    class PageSurface : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.fillRect(rect(), pageColor(this));
        }
    };

}

// MARK: Card

SnapshotCard::SnapshotCard(std::shared_ptr<qm::AppModel> model, std::shared_ptr<qm::VMItem> item, QWidget* parent)
    : QWidget(parent)
    , m_item(std::move(item))
{
    auto* column = new QVBoxLayout(this);
    int padding = int(Views::cardPadding);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(8);
    m_heading = new CardHeading(model, m_item, this);
    column->addWidget(m_heading);
    // The false argument gives the timeline its card form: the status of the current state stays
    // empty and the text for no snapshots is the short one, unlike the inspector's tab, which
    // passes true.
    m_timeline = new SnapshotTimelineList(model, m_item, false, this);
    column->addWidget(m_timeline);
}

void SnapshotCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF box = rect();
    bool dark = isDark(this);
    painter.fillPath(roundedRect(box, Views::cardRadius),
        themeColor(this, ThemeToken::surface, hexColor(dark ? 0x262B34 : 0xFFFFFF)));
    strokeInside(painter, box, Views::cardRadius, ShelfPainting::hairline(this), 1);
}

// MARK: Slot

SnapshotCardSlot::SnapshotCardSlot(std::shared_ptr<qm::VMItem> item, QWidget* parent)
    : QWidget(parent)
    , m_item(std::move(item))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // An unfilled slot has no content to give it a height. Without this minimum the slots would
    // collapse, nearly all would count as in view, and the scroll range would say nothing about
    // the number of VMs.
    setMinimumHeight(placeholderHeight);
}

// Safe to repeat: a slot makes its card once and keeps it until the slot itself is deleted.
void SnapshotCardSlot::fill(const std::shared_ptr<qm::AppModel>& model)
{
    if (m_card)
        return;
    m_card = new SnapshotCard(model, m_item, this);
    layout()->addWidget(m_card);
    // The card's own layout decides the height from here on; the placeholder's minimum would
    // otherwise hold a short card open.
    setMinimumHeight(0);
}

// MARK: Page

SnapshotsLibraryView::SnapshotsLibraryView(std::shared_ptr<qm::AppModel> model, QWidget* parent)
    : QWidget(parent)
    , m_model(std::move(model))
{
    setObjectName(QStringLiteral("snapshotsLibrary"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The surface follows the viewport's width, so the column reflows on resize. This matters
    // because the horizontal scroll bar is off and wider content could not be reached.
    m_scroll->setWidgetResizable(true);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tarnwell::scrollsPastControls(m_scroll);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* surface = new PageSurface;
    auto* centring = new QHBoxLayout(surface);
    int spacing = int(Views::columnSpacing);
    centring->setContentsMargins(spacing, spacing, spacing, spacing);
    centring->setSpacing(0);
    auto* columnHolder = new QWidget(surface);
    columnHolder->setMaximumWidth(int(Views::columnMaxWidth));
    columnHolder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_column = new QVBoxLayout(columnHolder);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(spacing);
    // The stretch stays the last item and takes the spare height, so a few cards sit at the top.
    // apply() inserts slots by index from 0, which keeps them before it.
    m_column->addStretch(1);
    // The holder has the only non-zero stretch and so takes the width first; past its maximum
    // width the two side stretches share the rest and centre it.
    centring->addStretch(0);
    centring->addWidget(columnHolder, 1);
    centring->addStretch(0);
    m_scroll->setWidget(surface);
    m_surface = surface;
    m_stack->addWidget(m_scroll);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scheduleFill(); });
    // Two objects are watched: the viewport for its size, and the surface for layout changes made
    // by cards that load or grow.
    m_scroll->viewport()->installEventFilter(this);
    surface->installEventFilter(this);

    auto* emptyPage = new PageSurface(this);
    auto* emptyColumn = new QVBoxLayout(emptyPage);
    emptyColumn->addWidget(new TarnwellEmptyState(QString::fromUtf8(Views::libraryEmptySymbol),
        QString::fromUtf8(Views::libraryEmptyTitle),
        // The shortcut stays on one line with the word before it.
        QString::fromUtf8(Views::libraryEmptyText).replace(QStringLiteral(" Ctrl+"), QStringLiteral("\u00A0Ctrl+")),
        emptyPage));
    m_empty = emptyPage;
    m_stack->addWidget(m_empty);
    m_stack->setCurrentWidget(m_scroll);

    auto changed = [this] { keyMayHaveChanged(); };
    m_subscriptions.push_back(m_model->observe(changed));
    m_subscriptions.push_back(m_model->activity().observe(changed));
    keyMayHaveChanged();
}

// Both watched widgets are children, deleted by the QWidget destructor after this class's members
// are gone. Removing the filters first keeps events during that teardown from coming back here.
SnapshotsLibraryView::~SnapshotsLibraryView()
{
    m_scroll->viewport()->removeEventFilter(this);
    m_surface->removeEventFilter(this);
}

void SnapshotsLibraryView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), pageColor(this));
}

bool SnapshotsLibraryView::showsEmptyState() const
{
    return m_stack->currentWidget() == m_empty;
}

// Follows the order of the gathered ids, not that of the map, and leaves out slots not filled yet.
// The result can therefore be shorter than the list of VMs with snapshots.
std::vector<SnapshotCard*> SnapshotsLibraryView::cards() const
{
    std::vector<SnapshotCard*> result;
    for (const auto& id : m_withSnapshots)
        if (auto found = m_cards.find(id); found != m_cards.end() && found->second->card())
            result.push_back(found->second->card());
    return result;
}

void SnapshotsLibraryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Changes that came while the page was hidden were skipped, so the comparison is made up for
    // here. The widget already counts as visible when its show event arrives.
    keyMayHaveChanged();
    scheduleFill();
}

bool SnapshotsLibraryView::eventFilter(QObject* watched, QEvent* event)
{
    // The viewport's size, or the column's layout (a card that grew), may bring slots into view.
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
        scheduleFill();
    return QWidget::eventFilter(watched, event);
}

// Joins a burst of scroll, resize and layout events into one pass from the event loop. With this
// view as the timer's context, a pending pass is dropped if the view is destroyed.
void SnapshotsLibraryView::scheduleFill()
{
    if (m_fillPending)
        return;
    m_fillPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the pass, so that a layout change caused by filling can schedule the next
        // one.
        m_fillPending = false;
        fillVisible();
    });
}

void SnapshotsLibraryView::fillVisible()
{
    if (!isVisible() || m_stack->currentWidget() != m_scroll)
        return;
    // Slots just added have no place until the column lays them out, which it would do only later,
    // and every one of them would look in view.
    if (auto* layout = m_surface->layout())
        layout->activate();
    m_column->activate();
    auto* viewport = m_scroll->viewport();
    // A screen's worth ahead, so that scrolling finds the next cards made.
    int ahead = viewport->height();
    // With a viewport 700 high, the range wanted runs from 700 above its top to 700 below its
    // bottom, 2100 in all.
    QRect wanted = viewport->rect().adjusted(0, -ahead, 0, ahead);
    // The map is ordered by id, not by place, so the loop can't stop at the first slot out of
    // range.
    for (auto& [id, slot] : m_cards) {
        if (slot->card())
            continue;
        // Places are taken from the layout as it stood before this pass. Cards made now may push
        // later slots away; the relayout that follows schedules another pass with the new places.
        QRect place(slot->mapTo(viewport, QPoint(0, 0)), slot->size());
        if (place.intersects(wanted))
            slot->fill(m_model);
    }
}

void SnapshotsLibraryView::keyMayHaveChanged()
{
    // Gathering reads every package's snapshots: a page not shown waits until it is.
    if (!isVisible())
        return;
    // Most changes of the model touch neither the list nor a package's place (a selection, a
    // size measured): the list is compared where it stands, and copied only when it moved.
    const auto& list = m_model->itemList();
    const auto& revisions = m_model->activity().snapshotRevision();
    // A VM without an entry counts as revision 0, so a missing entry and an explicit 0 compare
    // equal.
    auto revisionOf = [](const std::map<qm::UUID, int64_t>& revisions, const qm::UUID& id) {
        auto found = revisions.find(id);
        return found == revisions.end() ? int64_t(0) : found->second;
    };
    // The comparison goes by position, so a reordered list counts as changed too. If one VM's
    // revision goes from 1 to 2, the maps differ and the loop finds that VM; if the maps differ
    // just for ids not in the list, nothing is gathered.
    auto same = [&] {
        if (!m_gathered || m_gathered->size() != list.size())
            return false;
        const bool revisionsSame = revisions == m_gatheredRevisions;
        for (size_t i = 0; i < list.size(); ++i) {
            auto& before = (*m_gathered)[i];
            // The gathered copy mostly shares the item's path: the text is compared only where not.
            const auto &now = list[i]->bundle().url(), &then = before.bundle.url();
            if (&now != &then && now.native() != then.native())
                return false;
            if (!revisionsSame && revisionOf(revisions, list[i]->id()) != revisionOf(m_gatheredRevisions, before.id))
                return false;
        }
        return true;
    };
    if (same()) {
        // Storing the newer map lets the next call find the maps equal and skip the lookups for
        // each VM.
        m_gatheredRevisions = revisions;
        return;
    }
    // A VM that left the library loses its card at once.
    if (!m_withSnapshots.empty()) {
        std::unordered_set<qm::UUID> listed;
        for (const auto& item : list)
            listed.insert(item->id());
        std::vector<qm::UUID> present;
        for (const auto& id : m_withSnapshots)
            if (listed.count(id) || m_model->itemWithID(id))
                present.push_back(id);
        if (present.size() != m_withSnapshots.size())
            apply(std::move(present));
    }
    // The entries are copies, so the background reading works from this snapshot of the list while
    // the model's own list goes on changing.
    auto items = std::make_shared<std::vector<Views::GatherEntry>>();
    items->reserve(list.size());
    for (const auto& item : list)
        items->push_back({ item->id(), item->bundle(), item->hasConfig() });
    // Recorded when the reading starts, not when it ends: further notifications in the meantime
    // then compare equal and don't start a second one. It must also come before items is moved
    // away below.
    m_gathered = items;
    m_gatheredRevisions = revisions;
    // The higher generation makes the result of a reading still under way count as outdated.
    m_model->spawn(gatherTask(this, ++m_generation, std::move(items), m_model));
}

// Takes a guarded pointer to the view, since the page may be destroyed during the reading, and
// shares ownership of the model and the entries so that both outlast it.
qm::Task<> SnapshotsLibraryView::gatherTask(QPointer<SnapshotsLibraryView> view, uint64_t generation,
    std::shared_ptr<const std::vector<Views::GatherEntry>> items, std::shared_ptr<qm::AppModel> model)
{
    auto gathering = qm::background(model->userInitiated(), [items] {
        // A package counts as having snapshots when its store lists at least one record.
        return Views::withSnapshots(*items, [](const std::filesystem::path& bundle) {
            return !qm::SnapshotStore { qm::VMBundle(bundle), {} }.list().empty();
        });
    });
    auto ids = co_await gathering;
    // If two changes start generations 4 and 5, the result of 4 is dropped even when it arrives
    // last, so older ids never replace newer ones.
    if (!view || view->m_generation != generation)
        co_return;
    // Set before apply(), which chooses between the scrolled page and the empty one by it. The
    // signal comes last, when the slots are already in place.
    view->m_loaded = true;
    view->apply(std::move(ids));
    Q_EMIT view->gathered();
}

// Also called before a gathering, with the present ids less those of VMs gone, so it must work
// without a fresh result.
void SnapshotsLibraryView::apply(std::vector<qm::UUID> ids)
{
    m_withSnapshots = std::move(ids);
    std::map<qm::UUID, SnapshotCardSlot*> kept;
    // Taking the slots out of the layout neither deletes nor hides them; it lets the loop below
    // insert from index 0 in the new order.
    for (auto& [id, slot] : m_cards)
        m_column->removeWidget(slot);
    int at = 0;
    for (const auto& id : m_withSnapshots) {
        auto item = m_model->itemWithID(id);
        if (!item)
            continue;
        SnapshotCardSlot* slot;
        // The item must be the same object, not just have the same id: a slot and its card hold
        // the item they were made with, so a VM loaded anew under its old id gets a new slot.
        if (auto found = m_cards.find(id); found != m_cards.end() && found->second->item() == item) {
            slot = found->second;
            // Reused slots leave the old map, so what remains in it after the loop is exactly what
            // has to be deleted.
            m_cards.erase(found);
        } else {
            slot = new SnapshotCardSlot(item);
        }
        m_column->insertWidget(at++, slot);
        slot->show();
        kept[id] = slot;
    }
    // Deletion waits for the event loop, since this may run while an event or signal from one of
    // these widgets is still being handled.
    for (auto& [id, slot] : m_cards)
        slot->deleteLater();
    m_cards = std::move(kept);
    // Until a first result has arrived, an empty list of ids still shows the scrolled page, so the
    // empty message can't flash up during loading.
    m_stack->setCurrentWidget(m_loaded && m_withSnapshots.empty() ? m_empty : static_cast<QWidget*>(m_scroll));
    scheduleFill();
}

}
