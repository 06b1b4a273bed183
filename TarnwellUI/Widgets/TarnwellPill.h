#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace tarnwell {

// A capsule label, tinted with the accent or neutral.
class TarnwellPill : public QWidget {
    Q_OBJECT
public:
    TarnwellPill(const QString& text, const QString& symbol = {}, bool tinted = false, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    void setText(const QString& text);
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont textFont() const;
    QString m_text;
    QString m_symbol;
    bool m_tinted;
};

// A dot with a halo that grows and fades once every 1.4 s; a plain dot under reduce motion.
class TarnwellPulseDot : public QWidget {
    Q_OBJECT
public:
    TarnwellPulseDot(const QColor& color, double size, QWidget* parent = nullptr);
    bool isAnimating() const { return m_animation.state() == QAbstractAnimation::Running; }

protected:
    void showEvent(QShowEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_color;
    double m_size;
    QVariantAnimation m_animation;
};

// A check mark that pops up each time `pop` is called and hides 1.2 s later.
class TarnwellCheckPop : public QWidget {
    Q_OBJECT
public:
    explicit TarnwellCheckPop(const QColor& color, QWidget* parent = nullptr);
    void pop();
    bool isShown() const { return m_shown; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_color;
    bool m_shown = false;
};

}
