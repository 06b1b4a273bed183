/*
 * Draws named symbols into icons with a normal and a disabled look, and keeps a button's icon in
 * step with its palette. setPaletteSymbolIcon() gives a button one PaletteSymbol child, which
 * watches the button's events and redraws through toolbarSymbolIcon() when its role's colour has
 * changed.
 */
#include "Quillmoor/VMWindow/ToolbarIcon.h"

#include "TarnwellUI/Theme/TarnwellSymbol.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QPixmap>

namespace quillmoor {

namespace {

    QPixmap symbolPixmap(const QString& symbol, const QColor& color)
    {
        QPixmap pixmap(36, 36);
        // Set before painting starts, so 36 pixels count as 18 units and the 14-unit symbol has a
        // margin of 2 all round.
        pixmap.setDevicePixelRatio(2);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        tarnwell::paintSymbol(painter, symbol, QRectF(2, 2, 14, 14), color, 1.6);
        return pixmap;
    }

    class PaletteSymbol : public QObject {
    public:
        PaletteSymbol(QAbstractButton* button, QString symbol, QPalette::ColorRole role)
            : QObject(button)
            , m_button(button)
            , m_symbol(std::move(symbol))
            , m_role(role)
        {
            setObjectName(QStringLiteral("paletteSymbol"));
            button->installEventFilter(this);
        }
        void set(QString symbol, QPalette::ColorRole role)
        {
            m_symbol = std::move(symbol);
            m_role = role;
            // An invalid colour equals no palette colour, so draw() runs even if only the symbol
            // changed.
            m_drawn = QColor();
            draw();
        }
        void draw()
        {
            auto color = m_button->palette().color(m_role);
            if (color == m_drawn)
                return;
            m_drawn = color;
            m_button->setIcon(toolbarSymbolIcon(m_symbol, color));
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (watched == m_button
                && (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange
                    || event->type() == QEvent::Show))
                draw();
            return QObject::eventFilter(watched, event);
        }

    private:
        QAbstractButton* m_button;
        QString m_symbol;
        QPalette::ColorRole m_role;
        QColor m_drawn;
    };

}

QColor disabledSymbolColor(const QColor& color)
{
    QColor faded = color;
    // Scales the colour's own opacity: 0.8 becomes 0.4.
    faded.setAlphaF(color.alphaF() * 0.5);
    return faded;
}

QIcon toolbarSymbolIcon(const QString& symbol, const QColor& color)
{
    QIcon icon;
    icon.addPixmap(symbolPixmap(symbol, color), QIcon::Normal);
    icon.addPixmap(symbolPixmap(symbol, disabledSymbolColor(color)), QIcon::Disabled);
    return icon;
}

void setPaletteSymbolIcon(QAbstractButton* button, const QString& symbol, QPalette::ColorRole role)
{
    auto* follower = button->findChild<QObject*>(QStringLiteral("paletteSymbol"), Qt::FindDirectChildrenOnly);
    // Reuses the follower from an earlier call, so two never compete for one icon. PaletteSymbol
    // has no Q_OBJECT, hence the name lookup and dynamic_cast.
    if (auto* own = dynamic_cast<PaletteSymbol*>(follower)) {
        own->set(symbol, role);
        return;
    }
    (new PaletteSymbol(button, symbol, role))->draw();
}

}
