/*
 * Paints two small fixed-size indicators, an animated ring of twelve strokes and a still symbol.
 * The ring's timer runs only between the show and hide events, and each tick moves the brightest
 * stroke on by one and asks for a repaint.
 */
#include "Quillmoor/VMWindow/ActivitySpinner.h"


#include "TarnwellUI/Theme/TarnwellSymbol.h"

#include <QPainter>
#include <cmath>

namespace quillmoor {

ActivitySpinner::ActivitySpinner(int diameter, QWidget* parent)
    : QWidget(parent)
    , m_diameter(diameter)
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TranslucentBackground);
    // Twelve steps of 80 ms make one turn in 960 ms.
    m_timer.setInterval(80);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % 12;
        update();
    });
}

void ActivitySpinner::showEvent(QShowEvent*)
{
    m_timer.start();
}

void ActivitySpinner::hideEvent(QHideEvent*)
{
    m_timer.stop();
}

void ActivitySpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    // At diameter 20 a stroke runs from radius 4.5 to 9 and is 2 wide, so its round cap ends just
    // at the widget's edge.
    double outer = m_diameter / 2.0 - 1, inner = outer * 0.5;
    for (int n = 0; n < 12; ++n) {
        // Steps since this stroke was the brightest; adding 12 keeps the remainder from going
        // negative. At step 2, stroke 2 has age 0 and alpha 255, while stroke 3, next in turn, has
        // age 11 and alpha 57.
        int age = (m_step - n + 12) % 12;
        QColor color(255, 255, 255, 255 - age * 18);
        painter.setPen(QPen(color, std::max(1.5, m_diameter / 10.0), Qt::SolidLine, Qt::RoundCap));
        double angle = n * M_PI / 6;
        // The y axis points down, so the negated cosine puts stroke 0 at the top and the others
        // follow clockwise, 30 degrees apart.
        painter.drawLine(QPointF(std::sin(angle) * inner, -std::cos(angle) * inner),
            QPointF(std::sin(angle) * outer, -std::cos(angle) * outer));
    }
}

SymbolView::SymbolView(QString symbol, int size, QColor color, double weight, QWidget* parent)
    : QWidget(parent)
    , m_symbol(std::move(symbol))
    , m_color(color)
    , m_weight(weight)
{
    setFixedSize(size, size);
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The one pixel inset leaves room for strokes that run along the symbol's edge.
    tarnwell::paintSymbol(painter, m_symbol, QRectF(rect()).adjusted(1, 1, -1, -1), m_color, m_weight);
}

}
