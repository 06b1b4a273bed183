#pragma once

#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Tokens/SoftGlass.h"
#include "TarnwellUI/Tokens/TarnwellAccent.h"

#include <QGraphicsEffect>
#include <QPointer>
#include <QProcess>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <optional>

namespace tarnwell {

// How long a curve runs, in milliseconds, and the easing that stands in for it.
int durationMs(const SoftMotionCurve& curve);
int durationMs(const TarnwellSpring& spring);
QEasingCurve easingOf(const SoftMotionCurve& curve);

// --- The desktop's reduce-motion wish ---------------------------------------------------------

// GNOME's `enable-animations` as `gsettings get` prints it; nullopt when unreadable.
std::optional<bool> parseGnomeAnimationsEnabled(const QString& gsettingsOutput);
// Whether kdeglobals text turns animations off (AnimationDurationFactor = 0 in [KDE]); nullopt when
// it says nothing.
std::optional<bool> parseKdeReducesMotion(const QByteArray& kdeglobals);
std::optional<bool> kdeReducesMotion(const QString& kdeglobalsPath);
// Follows the desktop's reduce-motion wish without holding up its caller: KDE's settings file is
// read at once, GNOME's setting by a `gsettings get` that runs in the background (ended after 2 s),
// and both again each time the application becomes active, as the user may have changed them
// meanwhile. `changed` hears the wish (true when either desktop turns animations off) once it is
// first known and whenever it changes after that.
class DesktopMotionWatch : public QObject {
    Q_OBJECT
public:
    DesktopMotionWatch(
        QProcessEnvironment environment, std::function<void(bool reduces)> changed, QObject* parent = nullptr);
    ~DesktopMotionWatch() override;
    // Reads both again; a GNOME read still running is not started twice.
    void refresh();
    // None until a first read has finished.
    std::optional<bool> reduces() const { return m_reported; }
    bool isReading() const { return m_reading != nullptr; }

private:
    void report();

    QProcessEnvironment m_environment;
    std::function<void(bool)> m_changed;
    bool m_kde = false;
    std::optional<bool> m_gnome;
    std::optional<bool> m_reported;
    QProcess* m_reading = nullptr;
};

// --- Drawing a widget moved, scaled and faded --------------------------------------------------

// The motion effect of a widget (its shadow effect where it has one), made on first use; nullptr
// when the widget draws through an effect of another kind.
SoftMotionEffect* motionEffectOf(QWidget* widget);

// --- Hover feedback ----------------------------------------------------------------------------

struct SoftHoverEffect {
    enum class Kind { lift, fill, liftAndFill };
    Kind kind = Kind::lift;
    double scale = 1.02;
    double radius = 0;
    static SoftHoverEffect lift(double scale) { return { Kind::lift, scale, 0 }; }
    static SoftHoverEffect fill(double radius) { return { Kind::fill, 1, radius }; }
    static SoftHoverEffect liftAndFill(double scale, double radius) { return { Kind::liftAndFill, scale, radius }; }
    bool hasFill() const { return kind != Kind::lift; }
    bool operator==(const SoftHoverEffect&) const = default;
};

// Follows the pointer over a widget and eases a lift and a fill in and out while it is inside.
class SoftHover : public QObject {
    Q_OBJECT
    Q_PROPERTY(double level READ level WRITE setLevel)
public:
    SoftHover(QWidget* target, SoftHoverEffect effect = {}, bool isEnabled = true);
    SoftHoverEffect effect() const { return m_effect; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool isHovering() const { return m_hovering; }
    bool isActive() const { return m_hovering && m_enabled; }
    // 0 at rest, 1 fully hovered.
    double level() const { return m_level; }
    void setLevel(double level);
    // What is drawn now.
    double scale() const;
    double fillOpacity() const;
    const QVariantAnimation& animation() const { return m_animation; }

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    QPointer<QWidget> m_target;
    SoftHoverEffect m_effect;
    bool m_enabled;
    bool m_hovering = false;
    double m_level = 0;
    QVariantAnimation m_animation;
};

// Gives a widget hover feedback drawn by its motion effect.
SoftHover* softHover(QWidget* widget, SoftHoverEffect effect = {}, bool isEnabled = true);

// --- Appearing ---------------------------------------------------------------------------------

// Where an appearing widget starts and how it comes in.
struct AppearMotion {
    double delay = 0;
    double startOpacity = 0;
    double startScale = 1;
    double startOffsetY = 0;
    int duration = 0;
    QEasingCurve easing;
    QPointF anchor { 0.5, 0.5 };
};

// Fades (and grows or rises) a widget into place the first time it is shown, once per object.
class SoftAppear : public QObject {
    Q_OBJECT
    Q_PROPERTY(double progress READ progress WRITE setProgress)
public:
    SoftAppear(QWidget* target, AppearMotion motion);
    bool isShown() const { return m_shown; }
    double progress() const { return m_progress; }
    void setProgress(double progress);
    const AppearMotion& motion() const { return m_motion; }
    const QVariantAnimation& animation() const { return m_animation; }
    // For a widget that stands for a view made anew each time it is shown (an overlay): hiding it
    // forgets that it has appeared.
    void setReplaysOnShow(bool replays) { m_replays = replays; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start();
    QPointer<QWidget> m_target;
    AppearMotion m_motion;
    bool m_shown = false;
    bool m_scheduled = false;
    bool m_replays = false;
    int m_generation = 0;
    double m_progress = 1;
    QVariantAnimation m_animation;
};

// The glass kit's appear: fade and grow from 0.96 after `delay` seconds, or only fade under
// reduce motion.
AppearMotion softAppearMotion(double delay, bool reduceMotion, QPointF anchor = { 0.5, 0.5 });
SoftAppear* softAppear(QWidget* widget, double delay, QPointF anchor = { 0.5, 0.5 });
// The staggered list appear: rise 10 points and fade in, 40 ms after the previous item up to the
// thirteenth; already in place under reduce motion.
AppearMotion tarnwellAppearMotion(int index, bool reduceMotion);
SoftAppear* tarnwellAppear(QWidget* widget, int index);

// Shows or hides a widget with the glass kit's insert and remove transition: in with a fade and a
// scale from 0.96, out with a fade and a scale to 0.97; only the fade under reduce motion.
class SoftTransition : public QObject {
    Q_OBJECT
public:
    SoftTransition(QWidget* target, bool reduceMotion);
    void setShown(bool shown, const SoftMotionCurve& curve);
    bool isShown() const { return m_shown; }
    const QVariantAnimation& animation() const { return m_animation; }

private:
    QPointer<QWidget> m_target;
    bool m_reduceMotion;
    bool m_shown = true;
    QVariantAnimation m_animation;
};

// --- Small animated pieces ---------------------------------------------------------------------

// A number whose changed digits roll in the direction of the change.
class TarnwellRollingNumber : public QWidget {
    Q_OBJECT
public:
    TarnwellRollingNumber(double value, std::function<QString(double)> format, QWidget* parent = nullptr);
    double value() const { return m_value; }
    void setValue(double value);
    QString text() const { return m_format(m_value); }
    const QVariantAnimation& animation() const { return m_roll; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::function<QString(double)> m_format;
    double m_value;
    QString m_previous;
    bool m_rising = true;
    QVariantAnimation m_roll;
};

// The flat style draws no shimmer: the content comes back as it was.
inline QWidget* tarnwellShimmer(QWidget* content)
{
    return content;
}

// A background glow, which the flat style leaves clear; clicks and hover pass through it.
class TarnwellGlowBackground : public QWidget {
    Q_OBJECT
public:
    explicit TarnwellGlowBackground(QWidget* parent = nullptr);
};

}
