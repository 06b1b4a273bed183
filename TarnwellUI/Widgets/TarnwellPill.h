#pragma once

#include <QVariantAnimation>
#include <QWidget>
#include <algorithm>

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

// A check mark that pops up each time `pop` is called and hides 1.2 s later: it springs in from a
// fifth of its size with the bouncy spring while it fades in, and leaves with the smooth one. Under
// reduce motion, read at each of the two moments, it just shows and hides.
class TarnwellCheckPop : public QWidget {
    Q_OBJECT
public:
    static constexpr int hideAfterMs = 1200;
    static constexpr double hiddenScale = 0.2;

    explicit TarnwellCheckPop(const QColor& color, QWidget* parent = nullptr);
    // Each change of the caller's trigger.
    void pop();
    bool isShown() const { return m_shown; }
    // What is drawn now.
    double scale() const { return hiddenScale + (1 - hiddenScale) * m_level; }
    double opacity() const { return std::clamp(m_level, 0.0, 1.0); }
    const QVariantAnimation& animation() const { return m_animation; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void moveTo(bool shown, double response, double dampingFraction);

    QColor m_color;
    bool m_shown = false;
    // 0 hidden, 1 shown; a spring passes 1 on its way in.
    double m_level = 0;
    double m_from = 0;
    double m_response = 1, m_damping = 1;
    QVariantAnimation m_animation;
};

}
