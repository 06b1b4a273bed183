#pragma once

#include "TarnwellUI/Tokens/SoftGlass.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMargins>
#include <QStringList>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;
class QHBoxLayout;

namespace tarnwell {

// Room a widget leaves around its surface so the elevation's shadow fits inside it.
QMargins shadowMargins(SoftElevation elevation);

// A translucent panel: the blurred-material look (a translucent fill with the kit's shadow and
// hairline), or an opaque canvas under reduce transparency. Linux has no system glass.
class SoftGlassPanel : public QWidget {
    Q_OBJECT
public:
    SoftGlassPanel(double radius, SoftElevation elevation = SoftElevation::panel,
        SoftGlassMaterial material = SoftGlassMaterial::regular, std::optional<QColor> tint = std::nullopt,
        QWidget* parent = nullptr);
    ~SoftGlassPanel() override;
    // Lays the caller's content inside the panel, `padding` in from its edge.
    QVBoxLayout* contentLayout() const { return m_content; }
    void setPadding(double padding);
    SoftSurfaceKind surfaceKind() const;
    QRectF surfaceRect() const;
    // Whether panels below this widget may use the system glass effect.
    static constexpr const char* allowsLiquidGlassProperty = "softGlassAllowsLiquidGlass";
    // Set on a window whose see-through parts the desktop can't show (no compositor): its panels
    // are drawn opaque.
    static constexpr const char* opaqueWindowProperty = "softGlassOpaqueWindow";

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double m_radius;
    SoftElevation m_elevation;
    SoftGlassMaterial m_material;
    std::optional<QColor> m_tint;
    QVBoxLayout* m_content;
};

// The fill a material of a given thickness draws here, where nothing behind it is blurred.
QColor materialFill(SoftGlassMaterial material, bool dark);

// An opaque rounded card with the elevation's shadow and a faint inner line.
class SoftCard : public QWidget {
    Q_OBJECT
public:
    explicit SoftCard(double radius = 20, std::optional<double> padding = std::nullopt,
        std::optional<QColor> fill = std::nullopt, SoftElevation elevation = SoftElevation::card,
        QWidget* parent = nullptr);
    ~SoftCard() override;
    QVBoxLayout* contentLayout() const { return m_content; }
    QRectF surfaceRect() const;
    // A card that grows slightly under the pointer (`softHover` with a lift).
    void setHoverLift(double scale) { m_lift = scale; }

protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* event) override;

private:
    double m_radius;
    std::optional<QColor> m_fill;
    SoftElevation m_elevation;
    double m_lift = 1;
    QVBoxLayout* m_content;
};

// A capsule text button in three prominences and sizes, with an optional key hint.
class SoftCapsuleButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Prominence { primary, accent, secondary };
    enum class Size { small, regular, large };
    SoftCapsuleButton(const QString& text, Prominence prominence = Prominence::primary, Size size = Size::regular,
        std::optional<QString> keycap = std::nullopt, QWidget* parent = nullptr);
    ~SoftCapsuleButton() override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Room left around the capsule.
    void setMargin(int margin);
    static double fontSize(Size size);
    static double padding(Size size);
    static double height(Size size);
    QColor foreground() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont labelFont() const;
    Prominence m_prominence;
    Size m_size;
    std::optional<QString> m_keycap;
    int m_margin = 0;
};

// A round or rounded-square button for one glyph; transparent at rest unless asked otherwise.
class SoftIconButton : public QAbstractButton {
    Q_OBJECT
public:
    SoftIconButton(const QString& symbol, const QString& label, double diameter = SoftGlass::Size::controlRegular,
        std::optional<double> cornerRadius = std::nullopt, bool showsRestingFill = false, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // The fill drawn now, if any.
    std::optional<SoftFillRole> fillRole() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_symbol;
    double m_diameter;
    std::optional<double> m_cornerRadius;
    bool m_showsRestingFill;
};

// A segmented picker: a capsule track with a white selection pill that slides between options.
class SoftSegmented : public QWidget {
    Q_OBJECT
public:
    SoftSegmented(QStringList options, QString selection, QWidget* parent = nullptr);
    QString selection() const { return m_selection; }
    void setSelection(const QString& value);
    QStringList options() const { return m_options; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    QRectF segmentRect(int index) const;
    // The pill's move from one segment to the next: a slide, or a cross-fade under reduce motion.
    const QVariantAnimation& selectionAnimation() const { return m_slide; }
    bool crossFades() const { return m_slide.property("crossFade").toBool(); }

signals:
    void selectionChanged(const QString& value);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void choose(int index);
    int indexAt(const QPointF& point) const;
    QFont labelFont() const;
    QStringList m_options;
    QString m_selection;
    int m_hovered = -1;
    QVariantAnimation m_slide;
};

// A plain single-line field for the input dock: no frame, placeholder in the tertiary colour.
class SoftDockTextField : public QLineEdit {
    Q_OBJECT
public:
    SoftDockTextField(const QString& placeholder, std::function<void()> onSubmit, QWidget* parent = nullptr);
};

// The glass kit's composer: an entry line over a row of accessories.
class SoftInputDock : public QWidget {
    Q_OBJECT
public:
    enum class Surface { panel, inset };
    SoftInputDock(Surface surface, double radius, QWidget* field, QList<QWidget*> leading, QList<QWidget*> trailing,
        QWidget* parent = nullptr);
    Surface surface() const { return m_surface; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Surface m_surface;
    double m_radius;
};

}
