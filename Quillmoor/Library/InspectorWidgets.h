#pragma once

#include "QuillmoorKit/Rules/VMStatus.h"
#include "QuillmoorKit/Runtime/VMItem.h"
#include "QuillmoorKit/Shelf/VMPresentation.h"

#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

namespace quillmoor {

// A VM's screen at 16:10 with its overlay, and the round primary action button over it.
class ScreenWidget : public QWidget {
    Q_OBJECT
public:
    ScreenWidget(double radius, QWidget* parent = nullptr);
    // `picture`: the screen picture to show, none while the VM's screenshots are private.
    void show(std::shared_ptr<qm::VMItem> item, std::shared_ptr<const qm::VMThumbnail> picture,
        const qm::VMPresentation& shown, const qm::OSGlyphFace& glyph, bool offersAction);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return int(width / 1.6); }
    QSize sizeHint() const override { return { 300, 188 }; }
    QRectF buttonRect() const;

signals:
    void actionClicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::shared_ptr<qm::VMItem> m_item;
    std::shared_ptr<const qm::VMThumbnail> m_picture;
    qm::VMPresentation m_shown;
    qm::OSGlyphFace m_glyph;
    double m_radius;
    bool m_offersAction = false;
};

// The state pill as a widget.
class PillWidget : public QWidget {
    Q_OBJECT
public:
    explicit PillWidget(QWidget* parent = nullptr);
    void setPresentation(const qm::VMPresentation& shown);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    QString text() const;
    const qm::VMPresentation& presentation() const { return m_shown; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    qm::VMPresentation m_shown;
};

// A wrapping line with a symbol in a status tone before it: save errors and storage warnings.
class InspectorNoticeLabel : public QWidget {
    Q_OBJECT
public:
    explicit InspectorNoticeLabel(QWidget* parent = nullptr);
    void set(const QString& symbol, const QString& text, qm::VMStatus::Tone tone);
    QString text() const { return m_label->text(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_symbol;
    qm::VMStatus::Tone m_tone = qm::VMStatus::Tone::none;
    QLabel* m_label;
};

// The facts grid: labels right-aligned in a column of their own beside their values.
class FactsGrid : public QWidget {
    Q_OBJECT
public:
    explicit FactsGrid(QWidget* parent = nullptr);
    // Takes both widgets. A value given a bleed reaches that far past its cell on every side, into
    // the grid's spacing, so a focus ring around a control in it is not cut off; its content keeps
    // the cell's place when its layout's margins are the bleed.
    void addRow(QLabel* label, QWidget* value, int bleed = 0);
    // Removes the rows; their widgets go once the current event is handled.
    void clear();

private:
    struct Row {
        QLabel* label;
        QWidget* value;
    };
    QGridLayout* m_grid;
    std::vector<Row> m_rows;
};

// Children in wrapping rows, at their ideal sizes, as the shared flow rule places them.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 6);
    ~FlowLayout() override;
    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return {}; }

private:
    std::vector<QLayoutItem*> m_items;
    int m_spacing;
};

// A label in one of the kit's type styles, in the secondary or tertiary text colour when asked;
// follows the window's theme.
class KitLabel : public QLabel {
    Q_OBJECT
public:
    enum class Tone { primary, secondary, tertiary };
    KitLabel(const QString& text, int style, Tone tone = Tone::primary, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void restyle();
    Tone m_tone;
};

}
