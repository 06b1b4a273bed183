#include "Quillmoor/Storage/StorageView.h"

#include "Quillmoor/Library/ShelfPainting.h"
#include "Quillmoor/Shell/AppColors.h"
#include "Quillmoor/Shell/RevealInFiles.h"
#include "Quillmoor/Storage/StorageWidgets.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/AppModel/DisposableRuns.h"
#include "QuillmoorKit/AppModel/LeftoverCleanupModel.h"
#include "QuillmoorKit/AppModel/StorageModel.h"
#include "QuillmoorKit/AppModel/VMDeletion.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/ScrolledPage.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>
#include <thread>

namespace quillmoor {

using namespace tarnwell;
using Style = TarnwellType::Style;
using Fit = StorageLabel::Fit;

namespace {

    // The VM's system glyph, or a package for a VM that left the library.
    class VMGlyph : public QWidget {
    public:
        VMGlyph(std::optional<qm::OSGlyphFace> guest, QWidget* parent)
            : QWidget(parent)
            , m_guest(guest)
        {
            setFixedSize(20, 20);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            if (m_guest)
                ShelfPainting::paintOSGlyph(painter, QRectF(rect()), *m_guest, isDark(this));
            else
                paintSymbol(painter, QStringLiteral("shippingbox"), QRectF(rect()).adjusted(1, 1, -1, -1),
                    StorageColors::icon(this));
        }

    private:
        std::optional<qm::OSGlyphFace> m_guest;
    };

    // A borderless icon button in the secondary colour.
    class IconButton : public QToolButton {
    public:
        IconButton(QString symbol, QWidget* parent)
            : QToolButton(parent)
            , m_symbol(std::move(symbol))
        {
            setFixedSize(22, 22);
            setAutoRaise(true);
            setCursor(Qt::ArrowCursor);
            setFocusPolicy(Qt::TabFocus);
        }
        // 0 draws nothing, yet the button stays in place.
        void setOpacity(double opacity)
        {
            m_opacity = opacity;
            update();
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            if (m_opacity <= 0)
                return;
            QPainter painter(this);
            painter.setOpacity(m_opacity);
            auto color = themeColor(this, ThemeToken::textSecondary);
            if (isDown())
                color = themeColor(this, ThemeToken::text);
            paintSymbol(painter, m_symbol, QRectF(rect()).adjusted(3, 3, -3, -3), color);
        }

    private:
        QString m_symbol;
        double m_opacity = 1;
    };

    // The page's buttons are the kit's quiet ones, as in the rest of the library window.
    tarnwell::TarnwellButton* smallButton(const QString& title, QWidget* parent)
    {
        return new tarnwell::TarnwellButton(title, tarnwell::TarnwellButton::Kind::quiet, parent);
    }

    // A section: a header of a title, a flexible space and a size, then its parts 8 points apart.
    QWidget* makeSection(const QString& title, const QString& size, QWidget* trailing, QVBoxLayout*& column)
    {
        auto* box = new QWidget;
        box->setObjectName(title);
        column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        auto* header = new QHBoxLayout;
        header->setSpacing(8);
        header->addWidget(new StorageLabel(title, Style::headline, false), 0, Qt::AlignBaseline);
        header->addStretch(1);
        auto* sizeLabel = new StorageLabel(size, Style::callout, true, Fit::none, true);
        sizeLabel->setObjectName(QStringLiteral("size"));
        header->addWidget(sizeLabel, 0, Qt::AlignBaseline);
        if (trailing)
            header->addWidget(trailing, 0, Qt::AlignVCenter);
        column->addLayout(header);
        return box;
    }

    QLabel* footnote(const QString& text)
    {
        auto* label = new StorageLabel(text, Style::footnote, true, Fit::wrap);
        label->setObjectName(QStringLiteral("note"));
        return label;
    }

}

VMUsageRow::VMUsageRow(const qm::StorageOverview::Entry& entry, std::shared_ptr<qm::VMItem> item, int64_t largest,
    std::shared_ptr<qm::AppModel> model, QWidget* parent)
    : QWidget(parent)
    , m_entry(entry)
    , m_item(std::move(item))
    , m_model(model)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    std::optional<qm::OSGlyphFace> guest;
    if (m_item)
        guest = qm::OSGlyphFace::of(m_item->config());
    row->addWidget(new VMGlyph(guest, this), 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    auto* name = new StorageLabel(qs(entry.name), Style::body, false, Fit::middle);
    name->setObjectName(QStringLiteral("name"));
    top->addWidget(name, 1, Qt::AlignBaseline);
    auto* total = new StorageLabel(qs(entry.usage.totalText()), Style::callout, true, Fit::none, true);
    total->setObjectName(QStringLiteral("total"));
    top->addWidget(total, 0, Qt::AlignBaseline);
    lines->addLayout(top);
    auto* breakdown
        = new StorageLabel(qs(qm::StorageViewText::breakdown(entry.usage)), Style::footnote, true, Fit::end, true);
    breakdown->setObjectName(QStringLiteral("breakdown"));
    lines->addWidget(breakdown);
    lines->addWidget(new UsageBar(entry.usage, largest, this));
    row->addLayout(lines, 1);
    setAccessibleName(
        name->fullText() + QStringLiteral(", ") + total->fullText() + QStringLiteral(", ") + breakdown->fullText());
    if (m_item)
        setCursor(Qt::PointingHandCursor);
}

void VMUsageRow::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (auto model = m_model.lock(); model && m_item && event->button() == Qt::LeftButton)
        model->setSelection(m_item->id());
}

void VMUsageRow::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_item)
        return;
    QMenu menu(this);
    auto bundle = m_item->bundle().url();
    menu.addAction(QStringLiteral("Show in Files"), [bundle] { revealInFileManager(bundle); });
    menu.exec(event->globalPos());
}

StorageFileRow::StorageFileRow(const qm::StorageViewText::FileRow& text, std::function<void()> onReveal,
    std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_onReveal(std::move(onReveal))
    , m_onDelete(std::move(onDelete))
{
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    row->addWidget(new StorageSymbol(qs(text.symbol), StorageColors::icon, QSize(20, 20), this), 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto* title = new StorageLabel(qs(text.title), Style::body, false, Fit::middle);
    title->setObjectName(QStringLiteral("title"));
    lines->addWidget(title);
    m_detail = new StorageLabel(qs(text.detail), Style::footnote, true, Fit::end, true);
    m_detail->setObjectName(QStringLiteral("detail"));
    lines->addWidget(m_detail);
    row->addLayout(lines, 1);
    auto* reveal = new IconButton(QStringLiteral("magnifyingglass"), this);
    reveal->setObjectName(QStringLiteral("reveal"));
    reveal->setToolTip(qs(text.revealTitle));
    reveal->setAccessibleName(qs(text.revealTitle));
    reveal->setOpacity(0);
    connect(reveal, &QToolButton::clicked, this, [this] { m_onReveal(); });
    m_revealButton = reveal;
    row->addWidget(reveal, 0, Qt::AlignVCenter);
    auto* remove = new IconButton(QStringLiteral("trash"), this);
    remove->setObjectName(QStringLiteral("delete"));
    remove->setToolTip(qs(text.deleteHelp));
    remove->setAccessibleName(QStringLiteral("Delete ") + qs(text.title));
    connect(remove, &QToolButton::clicked, this, [this] { m_onDelete(); });
    row->addWidget(remove, 0, Qt::AlignVCenter);
}

void StorageFileRow::setDetail(const std::string& detail)
{
    if (detail == m_text.detail)
        return;
    m_text.detail = detail;
    m_detail->setFullText(qs(detail));
}

void StorageFileRow::setHovered(bool hovered)
{
    m_hovered = hovered;
    static_cast<IconButton*>(m_revealButton)->setOpacity(hovered ? 1 : 0);
}

void StorageFileRow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setHovered(true);
}

void StorageFileRow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setHovered(false);
}

void StorageFileRow::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addAction(qs(m_text.revealTitle), [this] { m_onReveal(); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Delete\u2026"), [this] { m_onDelete(); });
    menu.exec(event->globalPos());
}

std::function<void()>& StorageView::openLeftoverSettings()
{
    static std::function<void()> hook;
    return hook;
}

StorageView::StorageView(QWidget* parent)
    : StorageView(qm::AppModel::shared(), qm::StorageModel::shared(), qm::LeftoverCleanupModel::shared(), parent)
{
}

StorageView::StorageView(std::shared_ptr<qm::AppModel> model, QWidget* parent)
    : StorageView(model, model == qm::AppModel::shared() ? qm::StorageModel::shared() : qm::StorageModel::make(model),
        model == qm::AppModel::shared() ? qm::LeftoverCleanupModel::shared() : qm::LeftoverCleanupModel::make(model),
        parent)
{
}

StorageView::StorageView(std::shared_ptr<qm::AppModel> model, std::shared_ptr<qm::StorageModel> storage,
    std::shared_ptr<qm::LeftoverCleanupModel> leftovers, QWidget* parent)
    : QWidget(parent)
    , m_model(std::move(model))
    , m_storage(std::move(storage))
    , m_leftovers(std::move(leftovers))
    , m_stack(new QStackedWidget(this))
    , m_scroll(new QScrollArea(this))
    , m_clock(new QTimer(this))
{
    // The ages read in seconds for the first minute.
    m_clock->setInterval(1000);
    connect(m_clock, &QTimer::timeout, this, [this] { refreshTrashAges(); });
    setObjectName(QStringLiteral("storage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_stack);

    auto* measuring = new QWidget;
    auto* centre = new QVBoxLayout(measuring);
    auto* spinner = new QProgressBar(measuring);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    spinner->setAccessibleName(QString::fromUtf8(qm::StorageViewText::measuring));
    centre->addStretch(1);
    centre->addWidget(spinner, 0, Qt::AlignCenter);
    centre->addStretch(1);
    m_stack->addWidget(measuring);

    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Over the page and only while it scrolls, so a bar coming and going never reflows the rows.
    tarnwell::useOverlayScrollBars(m_scroll);
    tarnwell::scrollsPastControls(m_scroll);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_stack->addWidget(m_scroll);

    if (m_model && m_model->installs())
        m_downloads = qm::LibraryDownloads::of(*m_model);
    auto changed = [this] { scheduleRebuild(); };
    if (m_storage) {
        m_subscriptions.push_back(m_storage->overview.subscribe([changed](auto&) { changed(); }));
        m_subscriptions.push_back(m_storage->trashed.subscribe([changed](auto&) { changed(); }));
        m_subscriptions.push_back(m_storage->canListTrash.subscribe([changed](auto&) { changed(); }));
    }
    if (m_leftovers) {
        m_subscriptions.push_back(m_leftovers->report.subscribe([changed](auto&) { changed(); }));
        m_subscriptions.push_back(m_leftovers->isScanning.subscribe([changed](auto&) { changed(); }));
        m_subscriptions.push_back(m_leftovers->isCleaning.subscribe([changed](auto&) { changed(); }));
    }
    if (m_downloads)
        m_subscriptions.push_back(m_downloads->observe(changed));
    rebuild();
}

StorageView::~StorageView()
{
    m_subscriptions.clear();
    m_watching.clear();
    m_itemWatching.clear();
}

bool StorageView::showsProgress() const
{
    return m_stack->currentIndex() == 0;
}

QWidget* StorageView::section(const QString& name) const
{
    return m_content ? m_content->findChild<QWidget*>(name) : nullptr;
}

void StorageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppColors::pageBackgroundColor(this));
}

size_t StorageView::activeCount() const
{
    size_t count = 0;
    auto items = m_model->itemList();
    for (auto& item : m_model->disposableItems())
        items.push_back(item);
    for (auto& item : items) {
        auto state = item->runner() ? item->runner()->state() : qm::VMState::stopped;
        if (state != qm::VMState::stopped && state != qm::VMState::error)
            ++count;
    }
    return count;
}

void StorageView::watch()
{
    // The VMs' runners come and go with the library; follow the ones there are now.
    m_itemWatching.clear();
    auto check = [this] {
        auto items = m_model->itemList().size(), active = activeCount();
        if (items != m_itemCount || active != m_activeCount) {
            bool listChanged = items != m_itemCount;
            m_itemCount = items;
            m_activeCount = active;
            if (listChanged)
                watch();
            if (m_storage)
                m_storage->scan();
        }
    };
    for (auto& item : m_model->itemList())
        if (item->runner())
            m_itemWatching.push_back(item->runner()->observe(check));
    if (m_watching.empty()) {
        m_watching.push_back(m_model->observeModel(check));
        if (auto runs = qm::DisposableRuns::shared())
            m_watching.push_back(runs->observe(check));
    }
}

void StorageView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshTrashAges();
    m_clock->start();
    if (!scansWhenShown || !m_model)
        return;
    if (m_storage)
        m_storage->scan();
    if (m_leftovers)
        m_leftovers->scan();
    if (m_downloads)
        m_downloads->refresh(true);
    // Only changes from now on ask for a new measurement.
    m_itemCount = m_model->itemList().size();
    m_activeCount = activeCount();
    watch();
    disconnect(qApp, &QGuiApplication::applicationStateChanged, this, nullptr);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && isVisible() && m_storage)
            m_storage->scan();
    });
}

void StorageView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_clock->stop();
    m_watching.clear();
    m_itemWatching.clear();
    disconnect(qApp, &QGuiApplication::applicationStateChanged, this, nullptr);
}

void StorageView::scheduleRebuild()
{
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        m_rebuildPending = false;
        rebuild();
    });
}

void StorageView::rebuild()
{
    const auto& overview = m_storage ? m_storage->overview.get() : std::optional<qm::StorageOverview> {};
    if (!overview) {
        m_stack->setCurrentIndex(0);
        return;
    }
    int scrolled = m_scroll->verticalScrollBar() ? m_scroll->verticalScrollBar()->value() : 0;
    m_trashRows.clear();
    auto* content = new QWidget;
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new QWidget(content);
    page->setMaximumWidth(760);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);
    outer->addStretch(1);
    outer->addWidget(page, 1000);
    outer->addStretch(1);

    column->addWidget(new VolumeSummary(*overview, m_model ? m_model->volume().name : std::nullopt, page));
    if (!overview->entries.empty())
        column->addWidget(makeVMs(*overview));
    column->addWidget(makeImages(*overview));
    if (m_leftovers && m_leftovers->report.get() && !m_leftovers->report.get()->isEmpty())
        column->addWidget(makeLeftovers());
    if (m_storage && !m_storage->trashed.get().empty())
        column->addWidget(makeTrash());
    column->addStretch(1);

    m_scroll->setWidget(content);
    // The scroll area fills what it holds with the window colour; the page's own shows through.
    content->setAutoFillBackground(false);
    m_content = content;
    m_stack->setCurrentIndex(1);
    m_scroll->verticalScrollBar()->setValue(scrolled);
}

QWidget* StorageView::makeVMs(const qm::StorageOverview& overview)
{
    QVBoxLayout* column = nullptr;
    auto* box = makeSection(
        QString::fromUtf8(qm::StorageViewText::vmsTitle), qs(qm::StorageViewText::vmsSize(overview)), nullptr, column);
    auto* card = new StorageCard(box);
    auto largest = qm::StorageViewText::barScale(overview);
    for (auto& entry : overview.sortedEntries())
        card->addRow(new VMUsageRow(entry, m_model ? m_model->itemWithID(entry.id) : nullptr, largest, m_model, card));
    column->addWidget(card);
    if (auto parts = qm::StorageViewText::legendParts(overview.entries); !parts.empty()) {
        auto* legend = new UsageBarLegend(std::move(parts), box);
        legend->setObjectName(QStringLiteral("barLegend"));
        column->addWidget(legend);
    }
    if (overview.mayShareBlocks())
        column->addWidget(footnote(QString::fromUtf8(qm::StorageViewText::sharingNote)));
    return box;
}

QWidget* StorageView::makeImages(const qm::StorageOverview& overview)
{
    auto* removeUnused = smallButton(QString::fromUtf8(qm::StorageViewText::removeUnused), nullptr);
    removeUnused->setObjectName(QStringLiteral("removeUnused"));
    QVBoxLayout* column = nullptr;
    auto* box = makeSection(QString::fromUtf8(qm::StorageViewText::imagesTitle),
        qs(qm::VMFormat::bytes(overview.cacheBytes)), removeUnused, column);
    qm::CacheCleanupPlan plan = m_downloads ? m_downloads->cleanup() : qm::CacheCleanupPlan {};
    removeUnused->setEnabled(!plan.isEmpty());
    removeUnused->setToolTip(qs(qm::StorageViewText::removeUnusedHelp(plan)));
    auto* downloads = m_downloads.get();
    connect(removeUnused, &QAbstractButton::clicked, this, [downloads] {
        if (downloads)
            downloads->removeUnusedImages();
    });
    std::vector<qm::DownloadsModel::ImageRow> images;
    std::vector<qm::PartialDownload> partials;
    if (m_downloads) {
        images = m_downloads->images();
        partials = m_downloads->strayPartials();
    }
    bool listsFiles = !images.empty() || !partials.empty();
    auto note = qm::StorageViewText::imagesNote(listsFiles, overview.cloudImageBytes);
    if (!listsFiles) {
        column->addWidget(footnote(qs(*note)));
        return box;
    }
    auto* card = new StorageCard(box);
    for (auto& image : images)
        card->addRow(new StorageFileRow(
            qm::StorageViewText::imageRow(image), [url = image.image.url] { revealInFileManager(url); },
            [downloads, image] { downloads->deleteImage(image); }, card));
    for (auto& partial : partials)
        card->addRow(new StorageFileRow(
            qm::StorageViewText::partialRow(partial), [url = partial.url] { revealInFileManager(url); },
            [downloads, partial] { downloads->deleteUnfinished(partial); }, card));
    column->addWidget(card);
    if (note)
        column->addWidget(footnote(qs(*note)));
    return box;
}

QWidget* StorageView::makeLeftovers()
{
    auto* card = new StorageCard;
    card->setObjectName(QStringLiteral("Leftovers"));
    auto* inner = new QWidget(card);
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    row->addWidget(
        new StorageSymbol(QStringLiteral("sparkles"), StorageColors::icon, QSize(20, 20), inner), 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(new StorageLabel(QString::fromUtf8(qm::StorageViewText::leftoversTitle), Style::body, false));
    auto* summary = new StorageLabel(qs(m_leftovers->report.get()->summary()), Style::footnote, true, Fit::wrap, true);
    summary->setObjectName(QStringLiteral("summary"));
    lines->addWidget(summary);
    row->addLayout(lines, 1);
    auto* review = smallButton(QString::fromUtf8(qm::StorageViewText::review), inner);
    connect(review, &QAbstractButton::clicked, this, [] {
        if (openLeftoverSettings())
            openLeftoverSettings()();
    });
    row->addWidget(review, 0, Qt::AlignVCenter);
    bool cleaning = m_leftovers->isCleaning.get();
    auto* clean = smallButton(cleaning ? QStringLiteral("Cleaning Up\u2026") : QStringLiteral("Clean Up"), inner);
    clean->setObjectName(QStringLiteral("cleanUp"));
    clean->setEnabled(!cleaning && !m_leftovers->isScanning.get());
    auto leftovers = m_leftovers;
    connect(clean, &QAbstractButton::clicked, this, [leftovers] { leftovers->cleanUp(); });
    row->addWidget(clean, 0, Qt::AlignVCenter);
    card->addRow(inner);
    return card;
}

QWidget* StorageView::makeTrash()
{
    const auto& rows = m_storage->trashed.get();
    QVBoxLayout* column = nullptr;
    auto* box = makeSection(QString::fromUtf8(qm::StorageViewText::trashTitle),
        qs(qm::VMFormat::bytes(qm::StorageViewText::trashBytes(rows))), nullptr, column);
    auto* card = new StorageCard(box);
    auto now = std::chrono::system_clock::now();
    auto storage = m_storage;
    std::weak_ptr<qm::AppModel> model = m_model;
    for (auto& row : rows) {
        auto* shown = new StorageFileRow(
            qm::StorageViewText::trashRow(row, now),
            [model, url = row.entry.trashURL] {
                if (auto alive = model.lock())
                    alive->deletion().toast.reveal(url);
            },
            [storage, entry = row.entry] { storage->deletePermanently(entry); }, card);
        card->addRow(shown);
        m_trashRows.emplace_back(shown, row);
    }
    column->addWidget(card);
    column->addWidget(footnote(qs(qm::StorageViewText::trashNote(m_storage->canListTrash.get()))));
    return box;
}

void StorageView::refreshTrashAges()
{
    auto now = std::chrono::system_clock::now();
    for (auto& [shown, row] : m_trashRows)
        if (shown)
            shown->setDetail(qm::StorageViewText::trashRow(row, now).detail);
}

}
