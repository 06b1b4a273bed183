#pragma once

#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QAbstractButton>
#include <QLabel>

class QVBoxLayout;

namespace tarnwell {
class SoftHover;
}

namespace quillmoor {

// A step of the assistant: it reads the model again whenever the sheet says it changed.
class NewVMStepView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void refresh() = 0;
    // Create was tried while something was missing: what the step held back shows now.
    virtual void showProblems() { }

protected:
    // The step's content page, inside a frameless scroll area that fills the step.
    QWidget* makeScrollingPage();
};

// A label in one of the assistant's tones; the colour follows the window's theme and appearance.
class AssistantLabel : public QLabel {
    Q_OBJECT
public:
    enum class Tone { primary, secondary, warning, error };
    AssistantLabel(
        const QString& text, tarnwell::TarnwellType::Style style, Tone tone = Tone::primary, QWidget* parent = nullptr);
    void setTone(Tone tone);
    Tone tone() const { return m_tone; }
    // Sets the text only when it differs, so a redraw doesn't disturb a selection.
    void showText(const QString& text);

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    Tone m_tone;
};

// The assistant's selectable card or row: a rounded surface (radius 12) that is filled with the
// theme's surface colour when selected (always, for cards) and bordered by the accent (cards) or
// the text colour at 16 % (rows). Disabled cards draw at half opacity. Under the pointer a card
// lifts and a row that isn't chosen fills. Each card is a Tab stop with the kit's focus ring.
class ChoiceCard : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { card, row };
    explicit ChoiceCard(Kind kind, QWidget* parent = nullptr);
    QVBoxLayout* contentLayout() const { return m_content; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    Kind m_kind;
    bool m_selected = false;
    QVBoxLayout* m_content;
    tarnwell::SoftHover* m_hover;
};

// A rounded square (radius 0.28 × size) in a tint with a symbol in white at half its size.
class SymbolTile : public QWidget {
    Q_OBJECT
public:
    SymbolTile(const QString& symbol, const QColor& tint, int size, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    // A monogram instead of a symbol.
    void setMonogram(const QString& text);
    // A hairline between the sheet's parts.
    QWidget* sheetDivider(QWidget* parent = nullptr);

    // The slate tone (tone 4) when no tint is given.
    void setTint(const QColor& tint);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_symbol;
    QString m_monogram;
    QColor m_tint;
};

// A hairline between the sheet's parts.
QWidget* sheetDivider(QWidget* parent = nullptr);

// The slate tone: #4A5568 in light, #A3B1C6 in dark.
QColor slateColor(const QWidget* widget);
// Typographic quotes around a name.
QString quoted(const QString& name);

}
