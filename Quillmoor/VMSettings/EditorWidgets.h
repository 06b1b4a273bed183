#pragma once

#include "Quillmoor/Shell/QtText.h"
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
    // The colour, worked out for the appearance the glyph is painted in.
    enum class Tint { secondary, problem, warning, folder };
    EditorGlyph(const QString& symbol, int width, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol, Tint tint = Tint::secondary);
    QString symbol() const { return m_symbol; }
    Tint tint() const { return m_tint; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_symbol;
    Tint m_tint = Tint::secondary;
};

// A one-point line in the theme's separator colour between rows.
class EditorDivider : public QWidget {
    Q_OBJECT
public:
    explicit EditorDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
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

// A footnote that turns the system red while it reports a problem, in the red of the window's
// current appearance.
class ProblemNote : public SecondaryNote {
    Q_OBJECT
public:
    explicit ProblemNote(const QString& text = {}, QWidget* parent = nullptr);
    void setProblem(bool problem);
    bool isProblem() const { return m_problem; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void retint();
    bool m_problem = true;
    QColor m_shown;
};

namespace EditorText {
    using quillmoor::qs;
    SecondaryNote* note(const QString& text, QWidget* parent);
    QLabel* headline(const QString& text, QWidget* parent);
    // The system red and orange, readable on light and dark windows.
    QColor problemRed(const QWidget* widget);
    QColor warningOrange(const QWidget* widget);
}

}
