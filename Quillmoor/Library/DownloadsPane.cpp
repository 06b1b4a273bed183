#include "Quillmoor/Library/DownloadsPane.h"

#include "Quillmoor/Library/RunInTurn.h"
#include "Quillmoor/Library/ShelfPainting.h"
#include "Quillmoor/Shell/AppColors.h"
#include "Quillmoor/Shell/RevealInFiles.h"
#include "QuillmoorKit/Downloads/DownloadsViewText.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellAccent.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"
#include "TarnwellUI/Widgets/TarnwellCard.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>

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

    struct DownloadButtonSpec {
        QString symbol;
        QString help;
        QString label;
        DownloadsPane::Action action;
    };

    // The buttons of a row, left to right; the words are in the help and the label, not on the button.
    std::vector<DownloadButtonSpec> downloadRowButtons(const DownloadsListModel::Row& row, const QString& title)
    {
        using Action = DownloadsPane::Action;
        return std::visit(
            Visit {
                [](const DownloadsListModel::Section&) { return std::vector<DownloadButtonSpec> {}; },
                [](const DownloadsListModel::Download& d) {
                    DownloadButtonSpec pause { QStringLiteral("pause.circle.fill"), QStringLiteral("Pause Download"),
                        {}, Action::pause };
                    if (d.paused)
                        pause = { QStringLiteral("play.circle.fill"), QStringLiteral("Resume Download"), {},
                            Action::resume };
                    return std::vector<DownloadButtonSpec> { pause,
                        { QStringLiteral("xmark.circle.fill"), QStringLiteral("Cancel Download"), {},
                            Action::cancel } };
                },
                [&](const qm::DownloadsModel::ImageRow&) {
                    return std::vector<DownloadButtonSpec> {
                        { QStringLiteral("magnifyingglass"), QStringLiteral("Show in Files"),
                            QStringLiteral("Show %1 in Files").arg(title), Action::reveal },
                        { QStringLiteral("trash"), QStringLiteral("Delete"), QStringLiteral("Delete %1").arg(title),
                            Action::deleteImage },
                    };
                },
                [&](const qm::PartialDownload&) {
                    return std::vector<DownloadButtonSpec> { { QStringLiteral("trash"), QStringLiteral("Delete"),
                        QStringLiteral("Delete unfinished %1").arg(title), Action::deleteUnfinished } };
                },
            },
            row);
    }

    constexpr int downloadButtonSize = 24;
    constexpr int downloadButtonSpacing = 8;

    int downloadButtonsWidth(size_t count)
    {
        return count == 0 ? 0 : int(count) * downloadButtonSize + (int(count) - 1) * downloadButtonSpacing;
    }

    // Where a bar of unknown length has its moving segment, from 0 to 1, one sweep a second and a half.
    double downloadSweepPhase()
    {
        static const auto start = std::chrono::steady_clock::now();
        auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return std::fmod(elapsed / 1.5, 1.0);
    }

    // A borderless button that shows its symbol alone.
    class DownloadRowButton : public QAbstractButton {
    public:
        DownloadRowButton(const DownloadButtonSpec& button, QWidget* parent)
            : QAbstractButton(parent)
            , m_symbol(button.symbol)
        {
            setObjectName(button.symbol);
            setFixedSize(downloadButtonSize, downloadButtonSize);
            setCursor(Qt::ArrowCursor);
            setFocusPolicy(Qt::TabFocus);
            setAttribute(Qt::WA_Hover);
            setToolTip(button.help);
            setAccessibleName(button.label.isEmpty() ? button.help : button.label);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            bool hot = underMouse() || isDown();
            if (hasFocus()) {
                painter.setPen(QPen(accentOf(this).dark, 1.5));
                painter.setBrush(Qt::NoBrush);
                painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
            }
            paintSymbol(painter, m_symbol, QRectF(rect()).adjusted(2, 2, -2, -2),
                themeColor(this, hot ? ThemeToken::text : ThemeToken::textSecondary), 1.5);
        }

    private:
        QString m_symbol;
    };

    class DownloadsDelegate : public QStyledItemDelegate {
    public:
        using QStyledItemDelegate::QStyledItemDelegate;

        QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
        {
            auto* model = static_cast<const DownloadsListModel*>(index.model());
            bool section = std::holds_alternative<DownloadsListModel::Section>(model->rowAt(index.row()));
            return { option.rect.width(), section ? 36 : 52 };
        }

        // The row's buttons sit at its trailing edge, centred.
        void updateEditorGeometry(
            QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override
        {
            Q_UNUSED(index);
            auto size = editor->sizeHint();
            editor->setGeometry(option.rect.right() - 16 - size.width() + 1,
                option.rect.top() + (option.rect.height() - size.height()) / 2, size.width(), size.height());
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
                ShelfPainting::paintOSGlyph(*painter, icon, qm::OSGlyphFace::of(download->item->config()), dark);
            } else if (auto* image = std::get_if<qm::DownloadsModel::ImageRow>(&row)) {
                paintSymbol(*painter, QString::fromStdString(qm::DownloadsViewText::imageSymbol(image->image)), icon,
                    ShelfPainting::neutralColor(dark));
            } else {
                paintSymbol(*painter, QStringLiteral("arrow.down.circle.dotted"), icon, secondary);
            }
            double right = rect.right() - downloadButtonsWidth(downloadRowButtons(row, {}).size()) - 12;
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
                } else {
                    // Unknown length: a segment a third of the bar wide sweeps across it.
                    double width = bar.width() / 3;
                    double left = bar.left() - width + (bar.width() + width) * downloadSweepPhase();
                    QRectF segment(std::max(left, bar.left()), bar.top(),
                        std::min(left + width, bar.right()) - std::max(left, bar.left()), bar.height());
                    painter->setBrush(accentOf(widget).dark);
                    if (segment.width() > 0)
                        painter->drawPath(capsule(segment));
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

    class PaneBackground : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.fillRect(rect(), AppColors::pageBackgroundColor(this));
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
    m_downloads = qm::LibraryDownloads::of(*m_model);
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
    auto* view = new QListView(listPage);
    m_view = view;
    view->setModel(m_list);
    view->setItemDelegate(new DownloadsDelegate(view));
    view->setFrameShape(QFrame::NoFrame);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setMouseTracking(true);
    view->viewport()->setAttribute(Qt::WA_Hover);
    view->viewport()->setAutoFillBackground(false);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        auto index = m_view->indexAt(at);
        if (!index.isValid())
            return;
        std::unique_ptr<QMenu> menu(contextMenu(index.row(), this));
        if (menu)
            menu->exec(m_view->viewport()->mapToGlobal(at));
    });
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
    m_removeUnused = new TarnwellButton(QStringLiteral("Remove Unused\u2026"), TarnwellButton::Kind::quiet, listPage);
    bar->addWidget(m_removeUnused);
    listColumn->addLayout(bar);
    connect(m_removeUnused, &QAbstractButton::clicked, this, [this] { m_downloads->removeUnusedImages(); });
    m_stack->addWidget(listPage);
    m_sweep = new QTimer(this);
    m_sweep->setInterval(30);
    connect(m_sweep, &QTimer::timeout, this, [this] { m_view->viewport()->update(); });
    // Coming back to the application may find files added or removed meanwhile.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && isVisible())
            m_downloads->refresh(false);
    });

    auto changed = [this] { runInTurn(this, [this] { rebuild(); }); };
    m_subscriptions.push_back(m_downloads->observe(changed));
    m_subscriptions.push_back(m_model->installs()->phases.subscribe([changed](auto&) { changed(); }));
    m_subscriptions.push_back(m_model->observeModel(changed));
    m_runningCount = m_model->installs()->activeDownloads().size();
    m_vmCount = m_model->itemList().size();
    rebuild();
}

DownloadsPane::~DownloadsPane()
{
    m_subscriptions.clear();
}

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
    bool sweeping = std::any_of(rows.begin(), rows.end(), [](const DownloadsListModel::Row& row) {
        auto* download = std::get_if<DownloadsListModel::Download>(&row);
        return download && !qm::DownloadsViewText::progressValue(download->progress, download->paused);
    });
    m_list->setRows(std::move(rows));
    addRowButtons();
    if (sweeping && !m_sweep->isActive())
        m_sweep->start();
    else if (!sweeping)
        m_sweep->stop();
    bool empty = qm::DownloadsViewText::isEmpty(running.size(), paused.size(), images.size(), partials.size());
    m_stack->setCurrentIndex(empty ? 0 : 1);
    m_usage->setText(QString::fromStdString(qm::DownloadsViewText::cacheSize(m_downloads->cacheBytes())));
    m_usage->setToolTip(m_usage->text());
    QPalette palette = m_usage->palette();
    palette.setColor(QPalette::WindowText, themeColor(this, ThemeToken::textSecondary));
    m_usage->setPalette(palette);
    const auto& plan = m_downloads->cleanup();
    m_removeUnused->setEnabled(!plan.isEmpty());
    m_removeUnused->setToolTip(QString::fromStdString(qm::DownloadsViewText::removeUnusedHelp(plan)));
}

bool DownloadsPane::showsEmptyState() const
{
    return m_stack->currentIndex() == 0;
}

void DownloadsPane::addRowButtons()
{
    for (int i = 0; i < m_list->rowCount(); ++i) {
        const auto& row = m_list->rowAt(i);
        auto buttons = downloadRowButtons(row, m_list->title(i));
        if (buttons.empty())
            continue;
        auto* strip = new QWidget;
        auto* layout = new QHBoxLayout(strip);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(downloadButtonSpacing);
        for (const auto& button : buttons) {
            auto* widget = new DownloadRowButton(button, strip);
            connect(
                widget, &QAbstractButton::clicked, this, [this, row, action = button.action] { perform(row, action); });
            layout->addWidget(widget);
        }
        m_view->setIndexWidget(m_list->index(i), strip);
    }
}

QMenu* DownloadsPane::contextMenu(int row, QWidget* parent)
{
    const auto& chosen = m_list->rowAt(row);
    if (!std::holds_alternative<qm::DownloadsModel::ImageRow>(chosen))
        return nullptr;
    auto* menu = new QMenu(parent);
    menu->addAction(QStringLiteral("Show in Files"), this, [this, chosen] { perform(chosen, Action::reveal); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Delete\u2026"), this, [this, chosen] { perform(chosen, Action::deleteImage); });
    return menu;
}

void DownloadsPane::perform(const DownloadsListModel::Row& row, Action action)
{
    auto* download = std::get_if<DownloadsListModel::Download>(&row);
    auto* image = std::get_if<qm::DownloadsModel::ImageRow>(&row);
    auto* partial = std::get_if<qm::PartialDownload>(&row);
    switch (action) {
    case Action::pause:
        if (download)
            m_downloads->pauseDownload(download->item);
        break;
    case Action::resume:
        if (download)
            m_downloads->resumeDownload(download->item);
        break;
    case Action::cancel:
        if (download)
            m_downloads->cancelDownload(download->item);
        break;
    case Action::reveal:
        if (image)
            revealInFileManager(image->image.url);
        break;
    case Action::deleteImage:
        if (image)
            m_downloads->deleteImage(*image);
        break;
    case Action::deleteUnfinished:
        if (partial)
            m_downloads->deleteUnfinished(*partial);
        break;
    }
}

}
