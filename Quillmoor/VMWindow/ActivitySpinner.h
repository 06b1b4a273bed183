#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace quillmoor {

// A small indeterminate progress indicator drawn in light strokes for dark backdrops.
class ActivitySpinner : public QWidget {
    Q_OBJECT
public:
    explicit ActivitySpinner(int diameter = 20, QWidget* parent = nullptr);
    QSize sizeHint() const override { return { m_diameter, m_diameter }; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int m_diameter;
    int m_step = 0;
    QTimer m_timer;
};

// One of the kit's line symbols at a fixed size.
class SymbolView : public QWidget {
public:
    SymbolView(QString symbol, int size, QColor color, double weight = 1.5, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_symbol;
    QColor m_color;
    double m_weight;
};

}
