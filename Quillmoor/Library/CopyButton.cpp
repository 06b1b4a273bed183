#include "Quillmoor/Library/CopyButton.h"

#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"

#include <QApplication>
#include <QClipboard>
#include <QPainter>

namespace quillmoor {

namespace {

    // The kit has no "doc.on.doc": two sheets, the front one over the back one.
    void paintTwoSheets(QPainter& painter, const QRectF& box, const QColor& color)
    {
        double side = box.width() * 0.68;
        QRectF back(box.right() - side, box.top(), side, side);
        QRectF front(box.left(), box.bottom() - side, side, side);
        painter.setPen(QPen(color, 1.3));
        painter.setBrush(Qt::NoBrush);
        QPainterPath hidden;
        hidden.addRect(QRectF(box).adjusted(-1, -1, 1, 1));
        QPainterPath cut;
        cut.addRoundedRect(front.adjusted(-1.5, -1.5, 1.5, 1.5), 3, 3);
        painter.save();
        painter.setClipPath(hidden.subtracted(cut));
        painter.drawRoundedRect(back, 2.5, 2.5);
        painter.restore();
        painter.drawRoundedRect(front, 2.5, 2.5);
    }

}

CopyButton::CopyButton(const QString& text, const QString& label, QWidget* parent)
    : QToolButton(parent)
    , m_model(std::make_unique<qm::CopyButtonModel>(text.toStdString(), label.toStdString(),
          [](const std::string& copied) { QApplication::clipboard()->setText(QString::fromStdString(copied)); }))
{
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QToolButton::clicked, this, [this] { m_model->copy(); });
    m_watching = m_model->observe([this] { restyle(); });
    restyle();
}

QSize CopyButton::sizeHint() const
{
    // The icon's frame and a little room for the pressed look.
    int side = qm::CopyButtonModel::iconSide + 6;
    return { side, side };
}

void CopyButton::restyle()
{
    auto tip = QString::fromStdString(m_model->tooltip());
    setToolTip(tip);
    setAccessibleName(tip);
    QToolButton::update();
}

void CopyButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown() || (underMouse() && isEnabled())) {
        auto hover = tarnwell::themeColor(this, tarnwell::ThemeToken::text);
        hover.setAlphaF(isDown() ? 0.14 : 0.07);
        painter.fillPath(tarnwell::roundedRect(QRectF(rect()), 5), hover);
    }
    double side = qm::CopyButtonModel::iconSide;
    QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    auto symbol = QString::fromUtf8(m_model->symbolName().c_str());
    if (m_model->copied()) {
        tarnwell::paintSymbol(painter, symbol, box, tarnwell::accentOf(this).dark, 1.8);
        return;
    }
    auto color = tarnwell::themeColor(this, tarnwell::ThemeToken::textSecondary);
    if (tarnwell::hasSymbol(symbol))
        tarnwell::paintSymbol(painter, symbol, box, color, 1.5);
    else
        paintTwoSheets(painter, box.adjusted(1, 1, -1, -1), color);
}

}
