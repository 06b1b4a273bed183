#include "Quillmoor/Library/DownloadsPane.h"

#include "Quillmoor/Library/ShelfPainting.h"
#include "QuillmoorKit/Downloads/DownloadsViewText.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellAccent.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"
#include "TarnwellUI/Widgets/TarnwellCard.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>

namespace quillmoor {

using namespace tarnwell;

namespace {

    template <typename... F> struct Visit : F... {
        using F::operator()...;
    };
    template <typename... F> Visit(F...) -> Visit<F...>;

    QString dateText(const std::optional<qm::Date>& date)
    {
        if (!date)
            return {};
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count();
        return QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds).date(), QLocale::ShortFormat);
    }

    // The buttons of a row, right to left.
    std::vector<QString> buttonSymbols(const DownloadsListModel::Row& row)
    {
        return std::visit(
            Visit {
                [](const DownloadsListModel::Section&) { return std::vector<QString> {}; },
                [](const DownloadsListModel::Download& d) {
                    return std::vector<QString> { QStringLiteral("xmark.circle.fill"),
                        d.paused ? QStringLiteral("play.circle") : QStringLiteral("pause.circle") };
                },
                [](const qm::DownloadsModel::ImageRow&) {
                    return std::vector<QString> { QStringLiteral("trash"), QStringLiteral("magnifyingglass") };
                },
                [](const qm::PartialDownload&) { return std::vector<QString> { QStringLiteral("trash") }; },
            },
            row);
    }

    QRectF buttonRect(const QRect& rect, size_t index)
    {
        return { rect.right() - 16.0 - 24 - index * 32.0, rect.center().y() - 12.0, 24, 24 };
    }

    class DownloadsDelegate : public QStyledItemDelegate {
    public:
        using QStyledItemDelegate::QStyledItemDelegate;

        QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
        {
            auto* model = static_cast<const DownloadsListModel*>(index.model());
            bool section = std::holds_alternative<DownloadsListModel::Section>(model->rowAt(index.row()));
            return { option.rect.width(), section ? 36 : 52 };
        }

        void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
        {
            auto* model = static_cast<const DownloadsListModel*>(index.model());
            const auto& row = model->rowAt(index.row());
            const QWidget* widget = option.widget;
            bool dark = isDark(widget);
            QColor text = themeColor(widget, ThemeToken::text);
            QColor secondary = themeColor(widget, ThemeToken::textSecondary);
            QRectF rect = QRectF(option.rect).adjusted(16, 0, -16, 0);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            if (auto* section = std::get_if<DownloadsListModel::Section>(&row)) {
                painter->setFont(TarnwellType::font(TarnwellType::Style::sectionLabel));
                painter->setPen(themeColor(widget, ThemeToken::textTertiary));
                painter->drawText(
                    rect.adjusted(0, 12, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, section->title.toUpper());
                painter->restore();
                return;
            }
            if (option.state & QStyle::State_MouseOver) {
                QColor hover = text;
                hover.setAlphaF(0.04);
                painter->setPen(Qt::NoPen);
                painter->setBrush(hover);
                painter->drawPath(roundedRect(QRectF(option.rect).adjusted(8, 2, -8, -2), 8));
            }
            QRectF icon(rect.left(), rect.center().y() - 10, 20, 20);
            if (auto* download = std::get_if<DownloadsListModel::Download>(&row)) {
                auto guest = download->item->config() ? download->item->config()->spec.guest : qm::GuestOS::linux;
                ShelfPainting::paintOSGlyph(*painter, icon, guest, dark);
            } else if (auto* image = std::get_if<qm::DownloadsModel::ImageRow>(&row)) {
                paintSymbol(*painter, QString::fromStdString(qm::DownloadsViewText::imageSymbol(image->image)), icon,
                    ShelfPainting::neutralColor(dark));
            } else {
                paintSymbol(*painter, QStringLiteral("arrow.down.circle"), icon, secondary);
            }
            auto symbols = buttonSymbols(row);
            double right = rect.right() - 8;
            for (size_t i = 0; i < symbols.size(); ++i) {
                auto button = buttonRect(option.rect, i);
                paintSymbol(*painter, symbols[i], button.adjusted(3, 3, -3, -3), secondary, 1.5);
                right = button.left() - 8;
            }
            double left = icon.right() + 12;
            QFont body = TarnwellType::font(TarnwellType::Style::body);
            QFont footnote = TarnwellType::font(TarnwellType::Style::footnote);
            painter->setFont(body);
            painter->setPen(text);
            painter->drawText(QRectF(left, rect.top() + 6, right - left, 20), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetricsF(body).elidedText(model->title(index.row()), Qt::ElideMiddle, right - left));
            double detailTop = rect.top() + 28;
            if (auto* download = std::get_if<DownloadsListModel::Download>(&row)) {
                // The bar between the title and the status.
                QRectF bar(left, rect.top() + 27, right - left, 4);
                QColor track = text;
                track.setAlphaF(0.1);
                painter->setPen(Qt::NoPen);
                painter->setBrush(track);
                painter->drawPath(capsule(bar));
                auto value = qm::DownloadsViewText::progressValue(download->progress, download->paused);
                if (value) {
                    QRectF done(bar.left(), bar.top(), bar.width() * std::clamp(*value, 0.0, 1.0), bar.height());
                    painter->setBrush(download->paused ? secondary : accentOf(widget).dark);
                    painter->drawPath(capsule(done));
                }
                detailTop = rect.top() + 32;
            }
            painter->setFont(footnote);
            painter->setPen(secondary);
            painter->drawText(QRectF(left, detailTop, right - left, 16), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetricsF(footnote).elidedText(model->detail(index.row()), Qt::ElideRight, right - left));
            painter->restore();
        }
    };

    class DownloadsView : public QListView {
    public:
        std::function<void(int row, int button)> pressed;

        using QListView::QListView;

    protected:
        void mouseReleaseEvent(QMouseEvent* event) override
        {
            auto at = indexAt(event->position().toPoint());
            if (at.isValid() && pressed) {
                auto* list = static_cast<DownloadsListModel*>(model());
                auto symbols = buttonSymbols(list->rowAt(at.row()));
                for (size_t i = 0; i < symbols.size(); ++i)
                    if (buttonRect(visualRect(at), i).adjusted(-4, -4, 4, 4).contains(event->position())) {
                        pressed(at.row(), int(i));
                        return;
                    }
            }
            QListView::mouseReleaseEvent(event);
        }
    };

    class PaneBackground : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.fillRect(
                rect(), themeColor(this, ThemeToken::background, hexColor(isDark(this) ? 0x1B1F26 : 0xF3F0EB)));
        }
    };

}

void DownloadsListModel::setRows(std::vector<Row> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int DownloadsListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QString DownloadsListModel::title(int row) const
{
    return std::visit(Visit {
                          [](const Section& s) { return s.title; },
                          [](const Download& d) {
                              return QString::fromStdString(
                                  qm::DownloadsViewText::downloadTitle(d.item->config(), d.item->name()));
                          },
                          [](const qm::DownloadsModel::ImageRow& r) { return QString::fromStdString(r.title); },
                          [](const qm::PartialDownload& p) { return QString::fromStdString(p.url.stem().string()); },
                      },
        rowAt(row));
}

QString DownloadsListModel::detail(int row) const
{
    return std::visit(
        Visit {
            [](const Section&) { return QString(); },
            [](const Download& d) {
                return QString::fromStdString(qm::DownloadsViewText::downloadStatus(d.progress, d.paused));
            },
            [](const qm::DownloadsModel::ImageRow& r) {
                auto date = dateText(r.image.modified);
                return QString::fromStdString(qm::DownloadsViewText::imageDetail(
                    r.image, date.isEmpty() ? std::nullopt : std::optional(date.toStdString()), r.references));
            },
            [](const qm::PartialDownload& p) {
                return QString::fromStdString(qm::DownloadsViewText::unfinishedDetail(p));
            },
        },
        rowAt(row));
}

QVariant DownloadsListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return title(index.row());
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        return detail(index.row());
    default:
        return {};
    }
}

DownloadsPane::DownloadsPane(std::shared_ptr<qm::AppModel> model, const LibraryHooks& hooks, QWidget* parent)
    : QWidget(parent)
    , m_model(std::move(model))
    , m_hooks(hooks)
    , m_list(new DownloadsListModel(this))
    , m_stack(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("downloads"));
    auto start = std::chrono::steady_clock::now();
    m_downloads = std::make_unique<qm::LibraryDownloads>(*m_model, m_model->installs()->cache(),
        [start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() + 1000; });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_stack);

    auto* emptyPage = new PaneBackground;
    auto* emptyColumn = new QVBoxLayout(emptyPage);
    emptyColumn->addWidget(new TarnwellEmptyState(QString::fromUtf8(qm::DownloadsViewText::emptySymbol),
        QString::fromUtf8(qm::DownloadsViewText::emptyTitle),
        QString::fromUtf8(qm::DownloadsViewText::emptyDescription)));
    m_stack->addWidget(emptyPage);

    auto* listPage = new PaneBackground;
    auto* listColumn = new QVBoxLayout(listPage);
    listColumn->setContentsMargins(0, 8, 0, 0);
    listColumn->setSpacing(0);
    auto* view = new DownloadsView(listPage);
    m_view = view;
    view->setModel(m_list);
    view->setItemDelegate(new DownloadsDelegate(view));
    view->setFrameShape(QFrame::NoFrame);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setMouseTracking(true);
    view->viewport()->setAttribute(Qt::WA_Hover);
    view->setStyleSheet(QStringLiteral("QListView { background: transparent; outline: 0; }"));
    view->pressed = [this](int row, int button) { press(row, button); };
    listColumn->addWidget(view, 1);
    auto* line = new QFrame(listPage);
    line->setFrameShape(QFrame::HLine);
    line->setForegroundRole(QPalette::Mid);
    listColumn->addWidget(line);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 8, 16, 8);
    bar->setSpacing(8);
    m_usage = new QLabel(listPage);
    m_usage->setFont(TarnwellType::font(TarnwellType::Style::callout));
    bar->addWidget(m_usage, 1);
    m_removeUnused = new QPushButton(QStringLiteral("Remove Unused\u2026"), listPage);
    m_removeUnused->setAutoDefault(false);
    bar->addWidget(m_removeUnused);
    listColumn->addLayout(bar);
    m_stack->addWidget(listPage);

    auto changed = [this] { QTimer::singleShot(0, this, [this] { rebuild(); }); };
    m_subscriptions.push_back(m_downloads->observe(changed));
    m_subscriptions.push_back(m_model->installs()->phases.subscribe([changed](auto&) { changed(); }));
    m_subscriptions.push_back(m_model->observeModel(changed));
    m_runningCount = m_model->installs()->activeDownloads().size();
    m_vmCount = m_model->itemList().size();
    rebuild();
}

DownloadsPane::~DownloadsPane() = default;

void DownloadsPane::showEvent(QShowEvent* event)
{
    m_downloads->refresh(false);
    QWidget::showEvent(event);
}

void DownloadsPane::rebuild()
{
    auto running = m_model->installs()->activeDownloads();
    // A download that starts or ends, or a VM that comes or goes, changes what the cache holds.
    if (running.size() != m_runningCount || m_model->itemList().size() != m_vmCount) {
        m_runningCount = running.size();
        m_vmCount = m_model->itemList().size();
        m_downloads->refresh(true);
    }
    std::vector<DownloadsListModel::Row> rows;
    const auto& paused = m_downloads->paused();
    if (!running.empty() || !paused.empty()) {
        rows.push_back(DownloadsListModel::Section { QString::fromUtf8(qm::DownloadsViewText::downloadingSection) });
        for (const auto& active : running)
            if (auto item = m_model->itemWithID(active.id))
                rows.push_back(DownloadsListModel::Download { item, active.progress, false });
        for (const auto& row : paused)
            rows.push_back(DownloadsListModel::Download { row.item, row.progress, true });
    }
    const auto& images = m_downloads->images();
    const auto& partials = m_downloads->strayPartials();
    if (!images.empty() || !partials.empty()) {
        rows.push_back(DownloadsListModel::Section { QString::fromUtf8(qm::DownloadsViewText::downloadedSection) });
        for (const auto& image : images)
            rows.push_back(image);
        for (const auto& partial : partials)
            rows.push_back(partial);
    }
    m_list->setRows(std::move(rows));
    bool empty = qm::DownloadsViewText::isEmpty(running.size(), paused.size(), images.size(), partials.size());
    m_stack->setCurrentIndex(empty ? 0 : 1);
    m_usage->setText(QString::fromStdString(qm::DownloadsViewText::cacheSize(m_downloads->cacheBytes())));
    m_usage->setToolTip(m_usage->text());
    QPalette palette = m_usage->palette();
    palette.setColor(QPalette::WindowText, themeColor(this, ThemeToken::textSecondary));
    m_usage->setPalette(palette);
    const auto& plan = m_downloads->cleanup();
    m_removeUnused->setEnabled(!plan.isEmpty() && bool(m_hooks.removeUnusedImages));
    m_removeUnused->setToolTip(QString::fromStdString(qm::DownloadsViewText::removeUnusedHelp(plan)));
}

bool DownloadsPane::showsEmptyState() const
{
    return m_stack->currentIndex() == 0;
}

void DownloadsPane::press(int row, int button)
{
    std::visit(Visit {
                   [](const DownloadsListModel::Section&) {},
                   [&](const DownloadsListModel::Download& d) {
                       if (button == 0)
                           m_downloads->cancelDownload(d.item);
                       else if (d.paused)
                           m_downloads->resumeDownload(d.item);
                       else
                           m_downloads->pauseDownload(d.item);
                   },
                   [&](const qm::DownloadsModel::ImageRow& r) {
                       if (button == 1)
                           QDesktopServices::openUrl(
                               QUrl::fromLocalFile(QString::fromStdString(r.image.url.parent_path().string())));
                       else if (m_hooks.deleteImage)
                           m_hooks.deleteImage(r);
                   },
                   [&](const qm::PartialDownload& p) {
                       if (m_hooks.deleteUnfinished)
                           m_hooks.deleteUnfinished(p);
                   },
               },
        m_list->rowAt(row));
}

}
