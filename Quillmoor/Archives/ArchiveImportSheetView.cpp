/*
 * Shows the progress of an archive import in a window-modal sheet. Each change in the activity
 * registry leads to `refresh`, which reads the import's current state afresh and updates the
 * title, bar, percentage and, if asked to, the sheet's own visibility. Cancelling goes the other
 * way, to the registry, and the sheet closes through a later `refresh`.
 */
#include "Quillmoor/Archives/ArchiveImportSheetView.h"

#include "QuillmoorKit/AppModel/VMFileOperations.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace quillmoor {

using tarnwell::TarnwellButton;
using tarnwell::TarnwellType::Style;

// The activity is held by reference and must outlive the sheet.
ArchiveImportSheetView::ArchiveImportSheetView(qm::VMActivity& activity, QWidget* window, bool followsImport)
    : QDialog(window)
    , m_activity(activity)
    , m_followsImport(followsImport)
{
    setWindowModality(Qt::WindowModal);
    setFixedWidth(int(qm::ArchiveImportSheet::width));
    auto* column = new QVBoxLayout(this);
    int padding = int(qm::ArchiveImportSheet::padding);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(int(qm::ArchiveImportSheet::spacing));

    m_title = new QLabel(this);
    m_title->setFont(tarnwell::TarnwellType::font(Style::headline));
    // Plain text keeps Qt from reading markup into a title that happens to contain tags.
    m_title->setTextFormat(Qt::PlainText);
    column->addWidget(m_title);

    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(false);
    column->addWidget(m_bar);
    m_percent = new QLabel(this);
    // The kit's text faces draw digits of one width already, so the percentage doesn't jitter.
    m_percent->setFont(tarnwell::TarnwellType::font(Style::footnote));
    column->addWidget(m_percent);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new TarnwellButton(QStringLiteral("Cancel"), TarnwellButton::Kind::quiet, this);
    connect(cancel, &QAbstractButton::clicked, this, [this] { qm::ArchiveImportSheet::cancel(m_activity); });
    row->addWidget(cancel);
    column->addLayout(row);

    // Comes last because `refresh` uses the widgets made above. The direct call shows an import
    // already under way, and may open the sheet from within the constructor.
    m_watching = activity.observe([this] { refresh(); });
    refresh();
}

void ArchiveImportSheetView::refresh()
{
    auto sheet = qm::ArchiveImportSheet::of(m_activity);
    m_fullTitle = QString::fromStdString(sheet.title);
    elideTitle();
    if (sheet.fraction) {
        // The bar counts in thousandths: a fraction of 0.375 becomes 375.
        m_bar->setRange(0, 1000);
        m_bar->setValue(int(*sheet.fraction * 1000));
    } else {
        // A range of nothing is Qt's moving, indeterminate bar.
        m_bar->setRange(0, 0);
    }
    m_percent->setText(QString::fromStdString(sheet.percentText));
    // Must be set before `restyle`, which picks the colour by it.
    m_secondaryPercent = sheet.fraction.has_value();
    restyle();
    // Without following, only the contents change and showing the sheet is left to its owner.
    if (!m_followsImport)
        return;
    // The visibility tests keep repeated refreshes from opening or closing twice. Closing uses
    // `done`, since `reject` here only asks for a cancel.
    if (sheet.presented && !isVisible())
        open();
    else if (!sheet.presented && isVisible())
        done(QDialog::Accepted);
}

// Gives the text as shown, possibly shortened; the full title is in the tooltip.
QString ArchiveImportSheetView::titleText() const
{
    return m_title->text();
}

QString ArchiveImportSheetView::percentText() const
{
    return m_percent->text();
}

bool ArchiveImportSheetView::isIndeterminate() const
{
    return m_bar->maximum() == 0;
}

// The colour is copied from the theme into the label's palette, so it has to be set again whenever
// the theme changes.
void ArchiveImportSheetView::restyle()
{
    QPalette palette = m_percent->palette();
    palette.setColor(QPalette::WindowText,
        tarnwell::themeColor(
            this, m_secondaryPercent ? tarnwell::ThemeToken::textSecondary : tarnwell::ThemeToken::text));
    m_percent->setPalette(palette);
}

void ArchiveImportSheetView::changeEvent(QEvent* event)
{
    // `restyle` sets the palette of the label and not of the sheet, so it doesn't trigger this
    // event again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        restyle();
    QDialog::changeEvent(event);
}

// QDialog also comes here when the window is closed. Its own `reject` is left uncalled because it
// would hide the sheet at once.
void ArchiveImportSheetView::reject()
{
    // Escape asks the run to stop; the sheet stays until the run has ended.
    qm::ArchiveImportSheet::cancel(m_activity);
}

void ArchiveImportSheetView::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    elideTitle();
}

void ArchiveImportSheetView::elideTitle()
{
    // Uses the sheet's fixed width less the padding on both sides, so the result doesn't depend on
    // whether the label has been laid out yet.
    int width = int(qm::ArchiveImportSheet::width - 2 * qm::ArchiveImportSheet::padding);
    m_title->setText(m_title->fontMetrics().elidedText(m_fullTitle, Qt::ElideMiddle, width));
    m_title->setToolTip(m_fullTitle);
}

}
