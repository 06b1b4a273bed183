/*
 * Turns the desktop's animation settings into one reduce-motion answer and animates widgets
 * through the graphics effect installed on them. The hover, appear and transition helpers are
 * children of their target. Each drives a QVariantAnimation and writes its value onto the target's
 * SoftMotionEffect, looked up again on every tick, so a widget or effect that has gone is skipped.
 * Hover writes lift and fill, while appear and transition both write opacity and scale and would
 * overwrite each other on one widget. The desktop watch stores a KDE and a GNOME answer, which
 * meet in report(). The rolling number needs no effect and paints its own digits.
 */
#include "TarnwellUI/Widgets/SoftMotion.h"

#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace tarnwell {

int durationMs(const SoftMotionCurve& curve)
{
    // The curve counts in seconds. Rounding keeps a product that lands just under a whole
    // millisecond from losing one, as a plain cast would.
    return int(std::lround(curve.totalDuration() * 1000));
}

int durationMs(const TarnwellSpring& spring)
{
    // An animation needs a fixed length, so the time the spring takes to settle serves as its
    // duration.
    return int(std::lround(SoftSpring { spring.response, spring.dampingFraction }.settleDuration() * 1000));
}

QEasingCurve easingOf(const SoftMotionCurve& curve)
{
    switch (curve.kind) {
    // OutCubic slows into its end value without passing it, so a spring played this way shows no
    // overshoot.
    case SoftMotionCurve::Kind::spring:
        return QEasingCurve::OutCubic;
    case SoftMotionCurve::Kind::easeOut:
        return QEasingCurve::OutQuad;
    case SoftMotionCurve::Kind::easeInOut:
        return QEasingCurve::InOutQuad;
    }
    return QEasingCurve::Linear;
}

std::optional<bool> parseGnomeAnimationsEnabled(const QString& gsettingsOutput)
{
    // `gsettings get` ends its answer with a newline, which would defeat the exact comparisons
    // below.
    QString value = gsettingsOutput.trimmed();
    if (value == QLatin1String("true"))
        return true;
    if (value == QLatin1String("false"))
        return false;
    // Error text and empty output land here. Keeping them apart from false lets the watch hold on
    // to its last known answer.
    return std::nullopt;
}

std::optional<bool> parseKdeReducesMotion(const QByteArray& kdeglobals)
{
    // The key counts only between a [KDE] header and the next header; the same key under [General]
    // is passed over.
    bool inKDE = false;
    std::optional<bool> result;
    for (const QByteArray& raw : kdeglobals.split('\n')) {
        QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inKDE = line == "[KDE]";
            continue;
        }
        // The line splits at its first '=', and both halves are trimmed: "AnimationDurationFactor
        // = 0.0" gives the key and 0.0, hence true, while 0.5 gives false.
        qsizetype eq = line.indexOf('=');
        if (!inKDE || eq < 0 || line.left(eq).trimmed() != "AnimationDurationFactor")
            continue;
        bool ok = false;
        // A value that is no number leaves the result as it was, so the last readable entry wins.
        double factor = line.mid(eq + 1).trimmed().toDouble(&ok);
        if (ok)
            result = factor == 0;
    }
    return result;
}

std::optional<bool> kdeReducesMotion(const QString& kdeglobalsPath)
{
    // A missing, unreadable or oversized file (above 1,048,576 bytes) gives the same nullopt as a
    // file without the key, so callers need a single fallback.
    QFile file(kdeglobalsPath);
    // A settings file is small; one that is not is no settings file.
    if (!file.open(QIODevice::ReadOnly) || file.size() > (1 << 20))
        return std::nullopt;
    return parseKdeReducesMotion(file.readAll());
}

DesktopMotionWatch::DesktopMotionWatch(
    QProcessEnvironment environment, std::function<void(bool)> changed, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_changed(std::move(changed))
{
    // Without a QGuiApplication there is no state signal to follow, and new reads then come only
    // from calls to refresh().
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                refresh();
        });
    // When no gsettings program is found, this call reports before the constructor returns, so
    // whatever `changed` uses must exist before the watch does.
    refresh();
}

DesktopMotionWatch::~DesktopMotionWatch()
{
    // Disconnecting comes first: waitForFinished() can emit finished, and its handler would then
    // call `changed` from a watch being destroyed. The process is a child object, so the short
    // wait lets it end before QObject deletes it.
    if (m_reading) {
        m_reading->disconnect(this);
        m_reading->kill();
        m_reading->waitForFinished(500);
    }
}

void DesktopMotionWatch::refresh()
{
    QString configHome = m_environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    // An empty XDG_CONFIG_HOME is treated like an unset one. Both paths come from the environment
    // handed in, not from the running process.
    if (configHome.isEmpty())
        configHome = m_environment.value(QStringLiteral("HOME")) + QStringLiteral("/.config");
    // No readable entry counts as animations on, so deleting the key withdraws an earlier wish.
    // The value is stored before the check for a running read, whose report() will then pick it
    // up.
    m_kde = kdeReducesMotion(configHome + QStringLiteral("/kdeglobals")).value_or(false);
    if (m_reading)
        return;
    // The PATH handed in is searched first, then the application's own.
    QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"), { m_environment.value("PATH") });
    if (gsettings.isEmpty())
        gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty()) {
        // Without gsettings GNOME has no say, and KDE's answer is reported at once.
        m_gnome = false;
        report();
        return;
    }
    auto* process = new QProcess(this);
    m_reading = process;
    // The child sees the same configuration folders as the KDE read above.
    process->setProcessEnvironment(m_environment);
    // Ends one read, whichever signal gets here first. Clearing m_reading makes a second call for
    // the same process return early, and deleteLater() is needed because the process is still
    // emitting the signal that led here.
    auto done = [this, process](std::optional<bool> enabled) {
        if (m_reading != process)
            return;
        m_reading = nullptr;
        process->deleteLater();
        // An unreadable answer keeps what was known; the first one counts as animations on.
        if (enabled)
            m_gnome = !*enabled;
        else if (!m_gnome)
            m_gnome = false;
        // Failed reads get here too, so the first attempt yields a report even without a usable
        // answer.
        report();
    };
    // A killed process arrives as CrashExit and an unknown schema as a non-zero code; neither
    // output is parsed.
    connect(process, &QProcess::finished, this, [process, done](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0)
            return done(std::nullopt);
        done(parseGnomeAnimationsEnabled(QString::fromUtf8(process->readAllStandardOutput())));
    });
    // A program that fails to start emits no finished signal and would leave m_reading set,
    // blocking later reads. Other errors are left to the finished handler.
    connect(process, &QProcess::errorOccurred, this, [done](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            done(std::nullopt);
    });
    // A desktop service that doesn't answer must not keep the old wish for ever.
    QTimer::singleShot(2000, process, [process] {
        // The process is the timer's context object, so deleting it drops the timer. Killing it
        // leads to finished, which clears m_reading.
        if (process->state() != QProcess::NotRunning)
            process->kill();
    });
    // Started last, once the handlers are connected, so an early failure is not missed.
    process->start(gsettings,
        { QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations") });
}

void DesktopMotionWatch::report()
{
    // Either desktop alone is enough to reduce motion, and an unknown GNOME answer counts as no
    // wish.
    bool reduces = m_kde || m_gnome.value_or(false);
    // An empty optional equals neither true nor false, so the first result passes even when it is
    // false.
    if (m_reported == reduces)
        return;
    // Stored before the callback runs, so a callback that asks reduces() gets the new answer.
    m_reported = reduces;
    if (m_changed)
        m_changed(reduces);
}

SoftMotionEffect* motionEffectOf(QWidget* widget)
{
    if (!widget)
        return nullptr;
    if (auto* effect = qobject_cast<SoftMotionEffect*>(widget->graphicsEffect()))
        return effect;
    // setGraphicsEffect() deletes the effect it replaces, so a foreign one is left in place and
    // callers have to cope with nullptr.
    if (widget->graphicsEffect())
        return nullptr;
    auto* effect = new SoftMotionEffect(widget);
    widget->setGraphicsEffect(effect);
    return effect;
}

// The target must not be null. The constructor installs no effect: without a SoftMotionEffect on
// the target the level still moves and changed() is still emitted, but nothing is written to a
// widget.
SoftHover::SoftHover(QWidget* target, SoftHoverEffect effect, bool isEnabled)
    : QObject(target)
    , m_target(target)
    , m_effect(effect)
    , m_enabled(isEnabled)
{
    // Qt sends HoverEnter and HoverLeave only to widgets with this attribute.
    target->setAttribute(Qt::WA_Hover);
    target->installEventFilter(this);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
        [this](const QVariant& value) { setLevel(value.toDouble()); });
}

void SoftHover::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    // Hovering is tracked while disabled too, so enabling under a resting pointer eases in without
    // a new event.
    follow();
}

void SoftHover::setLevel(double level)
{
    m_level = level;
    if (auto* effect = m_target ? qobject_cast<SoftMotionEffect*>(m_target->graphicsEffect()) : nullptr) {
        effect->setLift(scale());
        // The colour is worked out on each step, so a theme change is picked up midway. A plain
        // lift leaves the effect's fill alone.
        if (m_effect.hasFill())
            effect->setFill(
                fillColor(SoftFillRole::hover, isDark(m_target), increasedContrast()), m_effect.radius, fillOpacity());
    }
    Q_EMIT changed();
}

double SoftHover::scale() const
{
    double lifted = m_effect.kind == SoftHoverEffect::Kind::fill
        ? 1.0
        : SoftGlass::Motion::liftScale(m_effect.scale, reduceMotion());
    // Blends from 1 to the full lift: with 1.02 and a level of 0.5 this gives 1.01.
    return 1 + (lifted - 1) * m_level;
}

double SoftHover::fillOpacity() const
{
    return m_effect.hasFill() ? m_level : 0;
}

bool SoftHover::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_target) {
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::Enter) {
            m_hovering = true;
            // Enter and HoverEnter can both arrive for one pointer move; follow() ignores the
            // second as its goal is unchanged.
            follow();
        } else if (event->type() == QEvent::HoverLeave || event->type() == QEvent::Leave
            || event->type() == QEvent::Hide) {
            // Hiding counts as leaving, so a widget that comes back does not start out lifted.
            m_hovering = false;
            follow();
        }
    }
    return QObject::eventFilter(watched, event);
}

void SoftHover::follow()
{
    double target = isActive() ? 1.0 : 0.0;
    // Restarting towards the same goal would stretch the animation with every repeated event.
    if (m_animation.state() == QAbstractAnimation::Running && m_animation.endValue().toDouble() == target)
        return;
    m_animation.stop();
    if (m_level == target)
        return;
    auto curve = curveOf(SoftMotionRole::hover, reduceMotion());
    // Starting from the present level avoids a jump: a pointer leaving at 0.4 eases from 0.4 down
    // to 0, over the curve's full duration.
    m_animation.setStartValue(m_level);
    m_animation.setEndValue(target);
    m_animation.setDuration(durationMs(curve));
    m_animation.setEasingCurve(easingOf(curve));
    m_animation.start();
}

SoftHover* softHover(QWidget* widget, SoftHoverEffect effect, bool isEnabled)
{
    // Called for its side effect of installing the effect that setLevel() later looks up.
    motionEffectOf(widget);
    return new SoftHover(widget, effect, isEnabled);
}

SoftAppear::SoftAppear(QWidget* target, AppearMotion motion)
    : QObject(target)
    , m_target(target)
    , m_motion(std::move(motion))
{
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setDuration(m_motion.duration);
    m_animation.setEasingCurve(m_motion.easing);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
        [this](const QVariant& value) { setProgress(value.toDouble()); });
    if (auto* effect = motionEffectOf(target))
        effect->setAnchor(m_motion.anchor);
    // The starting pose is set at once, so the widget is not painted in its final place before the
    // animation begins.
    setProgress(0);
    target->installEventFilter(this);
    // A widget already on screen gets no Show event to wait for.
    if (target->isVisible())
        start();
}

void SoftAppear::setProgress(double progress)
{
    m_progress = progress;
    auto* effect = m_target ? qobject_cast<SoftMotionEffect*>(m_target->graphicsEffect()) : nullptr;
    if (!effect)
        return;
    // Moves from the start value to 1: a start scale of 0.96 at progress 0.5 gives 0.98. The
    // offset shrinks to 0 instead, so 10 becomes 5.
    auto between = [&](double from) { return from + (1 - from) * progress; };
    effect->setOpacity(between(m_motion.startOpacity));
    effect->setScale(between(m_motion.startScale));
    effect->setOffsetY(m_motion.startOffsetY * (1 - progress));
}

bool SoftAppear::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_target && event->type() == QEvent::Show)
        start();
    if (watched == m_target && event->type() == QEvent::Hide && m_replays) {
        // Cancels a start still waiting for its delay, as its timer cannot be stopped. Clearing
        // both flags then lets the next Show schedule a new one.
        ++m_generation;
        m_animation.stop();
        m_shown = m_scheduled = false;
        setProgress(0);
    }
    return QObject::eventFilter(watched, event);
}

void SoftAppear::start()
{
    // Once per object: a widget shown again keeps its place and does not animate again.
    if (m_shown || m_scheduled)
        return;
    m_scheduled = true;
    // The generation is copied when scheduled. If the widget is hidden and shown again during the
    // delay, the old timer holds 0, finds 1 and does nothing, while the new one goes ahead.
    auto run = [this, generation = m_generation] {
        if (generation != m_generation)
            return;
        // Set when the animation begins, not when it ends.
        m_shown = true;
        if (m_motion.duration <= 0) {
            setProgress(1);
            return;
        }
        m_animation.start();
    };
    if (m_motion.delay <= 0)
        run();
    else
        QTimer::singleShot(int(std::lround(m_motion.delay * 1000)), this, run);
}

AppearMotion softAppearMotion(double delay, bool reduceMotion, QPointF anchor)
{
    auto curve = curveOf(SoftMotionRole::appear, reduceMotion);
    // The values fill AppearMotion by position: delay, opacity, scale, vertical offset, duration,
    // easing, anchor.
    return { delay, 0, SoftGlass::Motion::appearScale(reduceMotion), 0, durationMs(curve), easingOf(curve), anchor };
}

SoftAppear* softAppear(QWidget* widget, double delay, QPointF anchor)
{
    return new SoftAppear(widget, softAppearMotion(delay, reduceMotion(), anchor));
}

AppearMotion tarnwellAppearMotion(int index, bool reduceMotion)
{
    // The start values equal the end values and the duration is 0, so start() goes straight to
    // progress 1.
    if (reduceMotion)
        return { 0, 1, 1, 0, 0, QEasingCurve::Linear, { 0.5, 0.5 } };
    // Index 3 waits 0.12 s, 12 and 40 both wait 0.48 s, and a negative index counts as 0.
    double delay = std::min(std::max(index, 0), 12) * 0.04;
    return { delay, 0, 1, 10, durationMs(TarnwellMotion::smooth), QEasingCurve::OutCubic, { 0.5, 0.5 } };
}

SoftAppear* tarnwellAppear(QWidget* widget, int index)
{
    return new SoftAppear(widget, tarnwellAppearMotion(index, reduceMotion()));
}

SoftTransition::SoftTransition(QWidget* target, bool reduceMotion)
    : QObject(target)
    , m_target(target)
    , m_reduceMotion(reduceMotion)
{
    motionEffectOf(target);
    // isHidden() tells the widget's own state, so a target whose parent is not on screen yet can
    // still count as shown.
    m_shown = !target->isHidden();
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        auto* effect = m_target ? qobject_cast<SoftMotionEffect*>(m_target->graphicsEffect()) : nullptr;
        if (!effect)
            return;
        double t = value.toDouble();
        // Coming in, t runs 0 → 1 from the start scale; going out it runs 1 → 0 towards the end one.
        double far = m_reduceMotion
            ? 1.0
            : (m_shown ? SoftGlass::Motion::appearScaleValue : SoftGlass::Motion::pressScaleValue);
        // The same t drives both: halfway out it gives opacity 0.5 and, with an end scale of 0.97,
        // scale 0.985.
        effect->setOpacity(t);
        effect->setScale(far + (1 - far) * t);
    });
    connect(&m_animation, &QVariantAnimation::finished, this, [this] {
        // A finished fade-in gets here as well and must not hide the widget.
        if (m_target && !m_shown)
            m_target->hide();
    });
}

void SoftTransition::setShown(bool shown, const SoftMotionCurve& curve)
{
    if (shown == m_shown || !m_target)
        return;
    m_shown = shown;
    // Read before stop(), while the state still says Running. Reversing a fade-out at 0.4 goes on
    // from 0.4 to 1 instead of starting over at 0.
    double from = m_animation.state() == QAbstractAnimation::Running ? m_animation.currentValue().toDouble()
                                                                     : (shown ? 0.0 : 1.0);
    m_animation.stop();
    m_animation.setStartValue(from);
    m_animation.setEndValue(shown ? 1.0 : 0.0);
    m_animation.setDuration(durationMs(curve));
    m_animation.setEasingCurve(easingOf(curve));
    // The widget has to be visible for its fade-in to be seen; on the way out, hiding waits for
    // the finished signal.
    if (shown)
        m_target->show();
    m_animation.start();
}

// The format function must not be empty, as text() already calls it here for the accessible name.
TarnwellRollingNumber::TarnwellRollingNumber(double value, std::function<QString(double)> format, QWidget* parent)
    : QWidget(parent)
    , m_format(std::move(format))
    , m_value(value)
{
    setFont(systemFont(13, QFont::Normal));
    m_roll.setStartValue(0.0);
    m_roll.setEndValue(1.0);
    m_roll.setDuration(durationMs(TarnwellMotion::smooth));
    m_roll.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_roll, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    setAccessibleName(text());
}

void TarnwellRollingNumber::setValue(double value)
{
    if (value == m_value)
        return;
    // text() formats m_value, so the old text has to be taken before the value changes.
    m_previous = text();
    m_rising = value > m_value;
    m_value = value;
    setAccessibleName(text());
    // The text may have grown or shrunk, so layouts are told to ask for the size again.
    updateGeometry();
    // start() does nothing on a running animation, so a roll in progress is stopped to begin
    // again.
    m_roll.stop();
    m_roll.start();
    update();
}

namespace {
    // Every digit takes the widest digit's room, so the number does not shift as it rolls.
    double digitWidth(const QFontMetricsF& metrics)
    {
        double width = 0;
        for (char c = '0'; c <= '9'; ++c)
            width = std::max(width, metrics.horizontalAdvance(QLatin1Char(c)));
        return width;
    }
    double advance(const QFontMetricsF& metrics, QChar c, double digit)
    {
        // Separators and signs keep their own width; only digits share the common one.
        return c.isDigit() ? digit : metrics.horizontalAdvance(c);
    }
}

QSize TarnwellRollingNumber::sizeHint() const
{
    QFontMetricsF metrics(font());
    double digit = digitWidth(metrics), width = 0;
    for (QChar c : text())
        width += advance(metrics, c, digit);
    return QSize(int(std::ceil(width)) + 1, int(std::ceil(metrics.height())));
}

void TarnwellRollingNumber::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setClipRect(rect());
    QFontMetricsF metrics(font());
    double digit = digitWidth(metrics), h = height();
    // At rest t is 1, which sends every character to the plain drawing branch below.
    double t = m_roll.state() == QAbstractAnimation::Running ? m_roll.currentValue().toDouble() : 1.0;
    QString now = text();
    // Digits are matched from the right, where the ones digit sits.
    qsizetype shift = m_previous.size() - now.size();
    double x = 0;
    // With a height of 20 and a rising number at t = 0.25, the old digit sits 5 above its place
    // and the new one 15 below.
    double direction = m_rising ? -1 : 1;
    for (qsizetype i = 0; i < now.size(); ++i) {
        QChar c = now[i];
        double w = advance(metrics, c, digit);
        // From "9" to "10" the shift is -1: the 1 finds no old character and fades in alone, while
        // the 0 is paired with the 9. From "10" to "9" the old 1 has no cell and goes at once.
        qsizetype j = i + shift;
        QChar old = j >= 0 && j < m_previous.size() ? m_previous[j] : QChar();
        QRectF cell(x, 0, w, h);
        if (t < 1 && old != c) {
            // The old digit leaves upwards when the number grows, and the new one follows it in.
            painter.setOpacity(1 - t);
            if (!old.isNull())
                painter.drawText(cell.translated(0, direction * h * t), Qt::AlignCenter, QString(old));
            painter.setOpacity(t);
            painter.drawText(cell.translated(0, -direction * h * (1 - t)), Qt::AlignCenter, QString(c));
            // Opacity stays set on the painter and would otherwise fade the next unchanged
            // character.
            painter.setOpacity(1);
        } else {
            painter.drawText(cell, Qt::AlignCenter, QString(c));
        }
        x += w;
    }
}

TarnwellGlowBackground::TarnwellGlowBackground(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

}
