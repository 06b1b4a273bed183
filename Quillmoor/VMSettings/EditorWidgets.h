#pragma once

#include "Quillmoor/Shell/ScreenshotPrivacySettings.h"

#include <QColor>
#include <QLabel>
#include <QToolButton>
#include <QWidget>
#include <string>

namespace quillmoor {

// A kit glyph in a fixed box, coloured by the theme's secondary text unless tinted.
class EditorGlyph : public QWidget {
    Q_OBJECT
public:
    EditorGlyph(const QString& symbol, int width, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol, const QColor& tint = {});
    QString symbol() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_symbol;
    QColor m_tint;
};

// A borderless button that draws one glyph: a kit symbol, or "minus.circle" and
// "minus.circle.fill", which the editors' remove buttons use.
class GlyphButton : public QToolButton {
    Q_OBJECT
public:
    GlyphButton(const QString& symbol, const QString& toolTip, QWidget* parent = nullptr);
    // Drawn this strong while the pointer is elsewhere; full strength under it.
    void setRestingOpacity(double opacity);
    double restingOpacity() const { return m_resting; }
    void setHovered(bool hovered);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_symbol;
    double m_resting = 1;
    bool m_hovered = false;
};

namespace EditorText {
    inline QString qs(const std::string& text)
    {
        return QString::fromStdString(text);
    }
    SecondaryNote* note(const QString& text, QWidget* parent);
    QLabel* headline(const QString& text, QWidget* parent);
    // The system red and orange, readable on light and dark windows.
    QColor problemRed(const QWidget* widget);
    QColor warningOrange(const QWidget* widget);
}

}
