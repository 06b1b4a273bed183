/*
 * Draws theme previews and ties them, with a mode picker, to a theme store. Control runs in a
 * loop: a click or a picker change writes to the store, the store's changed signal calls
 * refresh(), and refresh() reads mode and theme back into the picker, swatches and footer. The
 * grid places its swatches itself on each resize instead of using a layout.
 */
#include "TarnwellUI/Widgets/TarnwellAppearanceSettings.h"

#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellThemeStore.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace tarnwell {

namespace {
    constexpr int columnMin = 104, columnMax = 140, columnGap = 10, rowGap = 12, gridInset = 4;
    // Preview, gap and caption add up to 80. ThemeSwatch paints and hints with the same split, so
    // a change here has to be made there too.
    constexpr int swatchHeight = 58 + 6 + 16;

    // The factor multiplies the token's own alpha rather than replacing it: 0.5 at a factor of 0.4
    // gives 0.2.
    QColor swatchColor(ThemeToken token, const TarnwellPalette& palette, double opacity = 1)
    {
        QColor color = paletteColor(token, palette);
        color.setAlphaF(float(color.alphaF() * opacity));
        return color;
    }
}

namespace {

    // A row of n columns needs 104n + 10(n - 1) points, so one gap is added to the width before
    // dividing by 114. A width of 332 gives 342 / 114 = 3 columns and 331 gives 2; a very narrow
    // grid still gets 1.
    int columnsFor(int width)
    {
        return std::max(1, (width + columnGap) / (columnMin + columnGap));
    }

    // As many columns as fit, each 104 to 140 points wide.
    class SwatchGrid : public QWidget {
    public:
        using QWidget::QWidget;
        QList<ThemeSwatch*> swatches;

        bool hasHeightForWidth() const override { return true; }
        // Rows are rounded up: nine swatches at width 590 fall into five columns, (9 + 4) / 5 = 2
        // rows, so the height is 8 + 160 + 12 = 180. With no swatches the two insets remain.
        int heightForWidth(int width) const override
        {
            int columns = columnsFor(width);
            int rows = int((swatches.size() + columns - 1) / columns);
            return 2 * gridInset + rows * swatchHeight + std::max(0, rows - 1) * rowGap;
        }
        QSize sizeHint() const override
        {
            int width = 4 * columnMax + 3 * columnGap;
            return QSize(width, heightForWidth(width));
        }
        // The height at the widest, not at one column: layouts give a height-for-width widget its
        // height for the width it gets, while a scrolled page never shrinks below the minimums
        // of its parts, so a one-column minimum left a tall blank stretch under the page.
        QSize minimumSizeHint() const override { return QSize(columnMin, heightForWidth(sizeHint().width())); }

    protected:
        void resizeEvent(QResizeEvent*) override
        {
            int columns = columnsFor(width());
            // The cap leaves space at the right when few columns fit: at width 200 the single cell
            // is 140. At 590 five columns get (590 - 40) / 5 = 110 each, and the swatch at index 6
            // lands at x 120, y 4 + 92 = 96.
            int cell = std::min(columnMax, (width() - columnGap * (columns - 1)) / columns);
            for (int i = 0; i < swatches.size(); ++i)
                swatches[i]->setGeometry((i % columns) * (cell + columnGap),
                    gridInset + (i / columns) * (swatchHeight + rowGap), cell, swatchHeight);
        }
    };

}

ThemeSwatch::ThemeSwatch(const TarnwellTheme& theme, QWidget* parent)
    : QAbstractButton(parent)
    , m_themeID(theme.id)
{
    setText(QString::fromStdString(theme.name));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

// The button is not made checkable, so the state is kept here and passed to assistive tools
// through the description.
void ThemeSwatch::setSelected(bool selected)
{
    m_selected = selected;
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    update();
}

void ThemeSwatch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The theme is looked up by its identifier on every paint. The preview takes its colours from
    // that theme's palette, while border, focus ring and name use colours resolved for the widget.
    auto& palette = TarnwellTheme::named(m_themeID).palette(isDark(this));
    QRectF preview(0, 0, width(), 58);
    painter.fillPath(roundedRect(preview, 8), swatchColor(ThemeToken::background, palette));
    // A negative radius asks for fully rounded ends.
    auto bar = [&](double x, double y, double w, double h, const QColor& color, double radius) {
        painter.fillPath(radius < 0 ? capsule(QRectF(x, y, w, h)) : roundedRect(QRectF(x, y, w, h), radius), color);
    };
    bar(8, 8, 34, 4, swatchColor(ThemeToken::text, palette, 0.85), -1);
    bar(8, 16, 48, 4, swatchColor(ThemeToken::text, palette, 0.4), -1);
    bar(8, 24, 30, 14, swatchColor(ThemeToken::surface, palette), 3);
    bar(42, 24, 18, 14, swatchColor(ThemeToken::accent, palette), 3);
    if (m_selected) {
        strokeInside(painter, preview, 8, tintOf(this), 2);
    } else {
        QColor border = themeColor(this, ThemeToken::text);
        border.setAlphaF(0.12f);
        strokeInside(painter, preview, 8, border, 1);
    }
    if (hasFocus()) {
        QColor ring = tintOf(this);
        ring.setAlphaF(0.45f);
        strokeInside(painter, preview.adjusted(-1, -1, 1, 1), 9, ring, 1);
    }
    painter.setFont(TarnwellType::font(TarnwellType::Style::caption));
    painter.setPen(themeColor(this, m_selected ? ThemeToken::text : ThemeToken::textSecondary));
    QRectF name(0, 58 + 6, width(), height() - 58 - 6);
    painter.drawText(
        name, Qt::AlignLeft | Qt::AlignTop, painter.fontMetrics().elidedText(text(), Qt::ElideRight, width()));
}

// The store is held by reference and must outlive this widget.
TarnwellAppearanceSettings::TarnwellAppearanceSettings(TarnwellThemeStore& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* header = new QLabel(QStringLiteral("Appearance"), this);
    header->setFont(TarnwellType::font(TarnwellType::Style::headline));
    column->addWidget(header);
    auto* pickerRow = new QHBoxLayout;
    auto* pickerLabel = new QLabel(QStringLiteral("Appearance"), this);
    pickerRow->addWidget(pickerLabel);
    pickerRow->addStretch(1);
    QStringList modes;
    for (auto mode : allAppearanceModes)
        modes << title(mode);
    m_picker = new SoftSegmented(modes, title(store.mode()), this);
    m_picker->setAccessibleName(QStringLiteral("Appearance"));
    pickerRow->addWidget(m_picker);
    column->addLayout(pickerRow);
    auto* grid = new SwatchGrid(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    grid->setSizePolicy(policy);
    m_grid = grid;
    for (auto& theme : TarnwellTheme::all()) {
        auto* swatch = new ThemeSwatch(theme, m_grid);
        grid->swatches << swatch;
        // The click only writes to the store; the swatch is marked by refresh(). The identifier is
        // copied into the handler, which outlives the loop.
        connect(swatch, &QAbstractButton::clicked, this, [this, id = theme.id] { m_store.setThemeID(id); });
        m_swatches << swatch;
    }
    column->addWidget(m_grid);
    m_footer = new QLabel(this);
    m_footer->setFont(TarnwellType::font(TarnwellType::Style::caption));
    column->addWidget(m_footer);
    // The picker reports a title, so the mode is found by comparing titles, which therefore have
    // to differ between modes.
    connect(m_picker, &SoftSegmented::selectionChanged, this, [this](const QString& value) {
        for (auto mode : allAppearanceModes)
            if (title(mode) == value)
                m_store.setMode(mode);
    });
    connect(&store, &TarnwellThemeStore::changed, this, &TarnwellAppearanceSettings::refresh);
    refresh();
}

// Visibility is asked relative to this widget, so the answer holds even before the section is
// shown on screen.
QString TarnwellAppearanceSettings::footer() const
{
    return m_footer->isVisibleTo(const_cast<TarnwellAppearanceSettings*>(this)) ? m_footer->text() : QString();
}

void TarnwellAppearanceSettings::refresh()
{
    auto& theme = m_store.theme();
    m_picker->setSelection(title(m_store.mode()));
    // The mode stays displayed while a single-appearance theme disables the picker.
    m_picker->setEnabled(!theme.isSingleAppearance());
    for (auto* swatch : m_swatches)
        swatch->setSelected(swatch->themeID() == m_store.themeID());
    if (theme.isSingleAppearance()) {
        m_footer->setText(QStringLiteral("%1 is a %2-only theme.")
                              .arg(QString::fromStdString(theme.name), theme.light ? "light" : "dark"));
        m_footer->show();
    } else {
        m_footer->hide();
    }
    // Only the footer's palette is set, which sends this widget no palette change, so
    // changeEvent() does not call back here.
    QPalette p = m_footer->palette();
    p.setColor(QPalette::WindowText, themeColor(this, ThemeToken::textSecondary));
    m_footer->setPalette(p);
    update();
}

void TarnwellAppearanceSettings::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        refresh();
    QWidget::changeEvent(event);
}

}
