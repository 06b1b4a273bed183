/*
 * Builds a popup for choosing a VM's icon from a grid of symbols, from an image file or by going
 * back to the default. The constructor reads the VM's configuration once, so the ringed tile, the
 * tint and the state of the default button show how things stood then. A choice closes the popup
 * and is passed to a library hook if that hook is set; the picker itself changes nothing in the
 * VM. popUp() places it beside an anchor widget and keeps it on the screen.
 */
#include "Quillmoor/Library/IconPicker.h"

#include "Quillmoor/Library/InspectorWidgets.h"
#include "Quillmoor/Library/ShelfPainting.h"
#include "QuillmoorKit/Library/Tags.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellAccent.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"

#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillmoor {

namespace {

    using tarnwell::accentOf;
    using tarnwell::isDark;
    using tarnwell::TarnwellType::Style;

    class Divider : public QWidget {
    public:
        explicit Divider(QWidget* parent)
            : QWidget(parent)
        {
            setFixedHeight(1);
        }

    protected:
        // Asks for the colour at each paint, so the line follows a change of appearance.
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ShelfPainting::hairline(this)); }
    };

    // One symbol of the grid: the tile at 28 points with 2 around it, ringed in the accent when
    // it is the VM's icon now.
    class SymbolButton : public QToolButton {
    public:
        SymbolButton(QString symbol, std::optional<QColor> tint, bool current, QWidget* parent)
            : QToolButton(parent)
            , m_symbol(std::move(symbol))
            , m_tint(std::move(tint))
            , m_current(current)
        {
            setFixedSize(IconPicker::tileSide, IconPicker::tileSide);
            setAutoRaise(true);
            setCursor(Qt::PointingHandCursor);
            // Makes Qt repaint the button when the pointer enters or leaves; the hover ring
            // depends on it.
            setAttribute(Qt::WA_Hover);
            // Turns a dotted name into words for screen readers, "pause.circle.fill" into "pause
            // circle fill". It works on a copy, as replace() changes the string in place, and uses
            // the member because the parameter has been moved from.
            setAccessibleName(QString(m_symbol).replace(QLatin1Char('.'), QLatin1Char(' ')));
            if (current)
                setAccessibleDescription(QStringLiteral("Selected"));
        }
        bool isCurrent() const { return m_current; }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            // Without a tag colour the tint follows the appearance.
            ShelfPainting::paintSymbolTile(
                painter, QRectF(2, 2, 28, 28), m_symbol, m_tint.value_or(ShelfPainting::neutralColor(isDark(this))));
            if (m_current || underMouse()) {
                QPainterPath ring;
                // The pen is 2 wide and centred on a path inset by 1, so the ring covers 0 to 2
                // from the edge: unclipped, and ending where the tile begins.
                ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 9, 9);
                QColor color = accentOf(this).dark;
                // A tile that is only hovered gets a faint ring, so it is not mistaken for the
                // current icon.
                if (!m_current)
                    color.setAlphaF(0.35);
                painter.setPen(QPen(color, 2));
                painter.setBrush(Qt::NoBrush);
                painter.drawPath(ring);
            }
        }

    private:
        QString m_symbol;
        std::optional<QColor> m_tint;
        bool m_current;
    };

    // A cancelled dialog returns an empty name, which becomes nullopt here.
    std::optional<std::filesystem::path> runImagePanel(QWidget* parent)
    {
        // Only what the icon writer decodes is offered.
        auto file = QFileDialog::getOpenFileName(
            parent, QString(), QString(), QStringLiteral("Images (*.png *.jpg *.jpeg *.PNG *.JPG *.JPEG)"));
        if (file.isEmpty())
            return std::nullopt;
        return std::filesystem::path(file.toStdString());
    }

}

IconPicker::IconPicker(std::shared_ptr<qm::VMItem> item, const LibraryHooks& hooks, QWidget* parent)
    : QFrame(parent, Qt::Popup)
    , m_item(std::move(item))
    , m_hooks(hooks)
{
    setObjectName(QStringLiteral("iconPicker"));
    // Closing only hides the picker, so a handler can go on using its members after close().
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFrameShape(QFrame::StyledPanel);
    if (parent)
        setPalette(parent->window()->palette());
    setAutoFillBackground(true);
    // The configuration may be absent; then no tile is ringed, the neutral tint is used and the
    // default button is disabled.
    const auto& config = m_item->config();
    if (config)
        m_current = config->appearance.icon;
    auto tag = config ? qm::primaryTagColor(*config) : std::nullopt;
    auto tint = tag ? std::optional(ShelfPainting::swatch(*tag)) : std::nullopt;
    chooseImage = [this] { return runImagePanel(this); };

    setFixedWidth(pickerWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(12);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    const auto& symbols = qm::VMIcon::symbolChoices();
    for (size_t i = 0; i < symbols.size(); ++i) {
        // The kind is checked as well as the name, so a VM with a custom image has no ringed tile.
        bool current = m_current && m_current->kind == qm::VMIcon::Kind::symbol && m_current->symbolName == symbols[i];
        auto* tile = new SymbolButton(QString::fromStdString(symbols[i]), tint, current, this);
        std::string name = symbols[i];
        connect(tile, &QToolButton::clicked, this, [this, name] {
            if (m_hooks.setIcon)
                m_hooks.setIcon(m_item, name);
            close();
        });
        // Six tiles to a row: symbol 8 goes to row 8 / 6 = 1, column 8 % 6 = 2.
        grid->addWidget(tile, int(i / 6), int(i % 6), Qt::AlignCenter);
        // Added in the order of the symbol choices, so a position here is also the symbol's index,
        // which isCurrent() takes.
        m_tiles.push_back(tile);
    }
    column->addLayout(grid);

    auto* divider = new Divider(this);
    column->addWidget(divider);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    m_chooseImage = new tarnwell::TarnwellButton(
        QStringLiteral("Choose Image\u2026"), tarnwell::TarnwellButton::Kind::quiet, this);
    m_useDefault
        = new tarnwell::TarnwellButton(QStringLiteral("Use Default"), tarnwell::TarnwellButton::Kind::quiet, this);
    m_useDefault->setEnabled(m_current.has_value());
    buttons->addWidget(m_chooseImage);
    buttons->addStretch(1);
    buttons->addWidget(m_useDefault);
    column->addLayout(buttons);
    connect(m_chooseImage, &QAbstractButton::clicked, this, [this] {
        // Closes first, because an open popup grabs mouse and keyboard and would compete with the
        // file dialog. If the dialog is cancelled, the hook is not called and the icon stays.
        close();
        auto file = chooseImage ? chooseImage() : std::nullopt;
        if (file && m_hooks.setCustomIcon)
            m_hooks.setCustomIcon(m_item, *file);
    });
    connect(m_useDefault, &QAbstractButton::clicked, this, [this] {
        if (m_hooks.setIcon)
            m_hooks.setIcon(m_item, std::nullopt);
        close();
    });

    auto* note = new KitLabel(
        QStringLiteral("Or drop an image on the icon."), int(Style::footnote), KitLabel::Tone::secondary, this);
    note->setWordWrap(true);
    column->addWidget(note);
    adjustSize();
}

bool IconPicker::isCurrent(size_t tile) const
{
    // The cast holds because the constructor puts only SymbolButtons into the list. An index past
    // the end gives false.
    return tile < m_tiles.size() && static_cast<SymbolButton*>(m_tiles[tile])->isCurrent();
}

void IconPicker::popUp(QWidget* anchor)
{
    // Settles the size first, as the placement below uses width() and height().
    adjustSize();
    QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height() + 6));
    if (auto* screen = anchor->screen()) {
        auto area = screen->availableGeometry();
        // Keeps the popup between the screen's sides: with an area from 0 to 1919 and a width of
        // 260, x is at most 1919 - 260 + 1 = 1660. The max() keeps the bounds in order when the
        // popup is wider than the screen, since clamp() is undefined for a low bound above the
        // high one.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width() + 1)));
        // Flips above the anchor when there is no room below. With the anchor's top at 1000, its
        // height 28, a popup 300 high and the area's bottom at 1079, y = 1034 would reach 1334, so
        // it becomes 1000 - 300 - 6 = 694.
        if (at.y() + height() > area.bottom())
            at.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - height() - 6);
    }
    move(at);
    show();
}

}
