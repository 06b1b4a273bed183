/*
 * Shows the progress of an import as a small floating panel that follows one activity object. Each
 * change of the activity runs refresh, which reads a fresh snapshot and sets the title, bar,
 * percentage and visibility from it. The panel is in no layout of its parent, so it places itself,
 * both on a refresh and when an event filter sees the parent resize. Cancelling goes straight to
 * the activity, and the panel hides once a snapshot says it is no longer presented.
 */
#include "Quillmoor/Library/ImportActivityCapsule.h"

#include "Quillmoor/VMWindow/ToolbarIcon.h"
#include "QuillmoorKit/AppModel/VMFileOperations.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QStackedWidget>
#include <QToolButton>

namespace quillmoor {

using tarnwell::TarnwellType::Style;

namespace {
    constexpr int capsuleWidth = 360;
    constexpr int bottomInset = 20;
}

ImportActivityCapsule::ImportActivityCapsule(qm::VMActivity& activity, QWidget* parent)
    : QWidget(parent)
    , m_activity(activity)
    , m_title(new QLabel(this))
    , m_bar(new QProgressBar(this))
    , m_percent(new QLabel(this))
    , m_cancel(new QToolButton(this))
{
    setObjectName(QStringLiteral("importCapsule"));
    setFixedWidth(capsuleWidth);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 10, 10);
    row->setSpacing(10);
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    m_title->setFont(tarnwell::TarnwellType::font(Style::callout));
    m_title->setTextFormat(Qt::PlainText);
    column->addWidget(m_title);
    auto* barRow = new QHBoxLayout;
    barRow->setSpacing(8);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    barRow->addWidget(m_bar, 1);
    m_percent->setFont(tarnwell::TarnwellType::font(Style::footnote));
    // Room for the widest text is kept from the start, so the bar doesn't change length as the
    // digits grow.
    m_percent->setMinimumWidth(m_percent->fontMetrics().horizontalAdvance(QStringLiteral("100%")));
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    barRow->addWidget(m_percent);
    column->addLayout(barRow);
    row->addLayout(column, 1);
    m_cancel->setAutoRaise(true);
    m_cancel->setToolTip(QStringLiteral("Cancel Import"));
    m_cancel->setAccessibleName(QStringLiteral("Cancel Import"));
    connect(m_cancel, &QToolButton::clicked, this, [this] { qm::ArchiveImportSheet::cancel(m_activity); });
    row->addWidget(m_cancel, 0, Qt::AlignVCenter);
    // The parent must not be null: it is used here and again in place.
    parent->installEventFilter(this);
    // A page the column turns to comes up over the capsule; the capsule goes back on top.
    if (auto* pages = qobject_cast<QStackedWidget*>(parent))
        connect(pages, &QStackedWidget::currentChanged, this, [this] {
            if (isVisible())
                raise();
        });
    m_watching = activity.observe([this] { refresh(); });
    // Fills the labels from the present state instead of leaving them empty until the next change.
    refresh();
}

QString ImportActivityCapsule::titleText() const
{
    return m_fullTitle;
}

QString ImportActivityCapsule::percentText() const
{
    return m_percent->text();
}

// Qt shows a busy bar when minimum and maximum are both 0, and refresh sets that range when there
// is no fraction.
bool ImportActivityCapsule::isIndeterminate() const
{
    return m_bar->maximum() == 0;
}

void ImportActivityCapsule::refresh()
{
    auto shown = qm::ArchiveImportSheet::capsule(m_activity);
    m_fullTitle = QString::fromStdString(shown.title);
    m_title->setToolTip(m_fullTitle);
    // The label gets at most 270 pixels, 360 less 90 for the margins and the button. The full
    // title stays in m_fullTitle and the tooltip.
    m_title->setText(m_title->fontMetrics().elidedText(m_fullTitle, Qt::ElideMiddle, capsuleWidth - 90));
    if (shown.fraction) {
        // Thousandths move more smoothly than whole percents: a fraction of 0.426 sets 426. The
        // range is set again each time, as the bar may have been busy before.
        m_bar->setRange(0, 1000);
        m_bar->setValue(int(*shown.fraction * 1000));
    } else {
        m_bar->setRange(0, 0);
    }
    m_percent->setText(QString::fromStdString(shown.percentText));
    m_cancel->setIcon(toolbarSymbolIcon(
        QStringLiteral("xmark.circle.fill"), tarnwell::themeColor(this, tarnwell::ThemeToken::textSecondary)));
    setVisible(shown.presented);
    if (shown.presented) {
        place();
        raise();
    }
}

// In a parent 800 wide and 600 high, a capsule 50 high goes to x 220 and y 530. The size is
// adjusted first because y depends on the height.
void ImportActivityCapsule::place()
{
    auto* host = parentWidget();
    adjustSize();
    move((host->width() - capsuleWidth) / 2, host->height() - height() - bottomInset);
}

bool ImportActivityCapsule::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void ImportActivityCapsule::changeEvent(QEvent* event)
{
    // The cancel glyph is drawn in the text colour of the theme now in force.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refresh();
    QWidget::changeEvent(event);
}

void ImportActivityCapsule::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    tarnwell::paintHairlineOutline(
        painter, this, height() / 2.0, tarnwell::themeColor(this, tarnwell::ThemeToken::elevated));
}

}
