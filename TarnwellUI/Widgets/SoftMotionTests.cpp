/*
 * Checks the motion code by running the Qt event loop in real time and looking at the animations
 * and graphics effects it leaves behind. Tests call testApplication() before making a widget or a
 * desktop watch, then use runEventsUntil() either to wait for a condition or, with one that stays
 * false, to let a fixed time pass. Reduce motion is a process-wide preference, so MotionWish sets
 * it for one scope, and it has to come before the widget under test. The desktop tests use
 * temporary folders and a made-up environment in place of the user's settings.
 */
#include "Platform/Testing/TemporaryFolder.h"
#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Theme/AccessibilityPrefs.h"
#include "TarnwellUI/Widgets/SoftGlassCatalog.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"
#include "TarnwellUI/Widgets/SoftMotion.h"
#include "TarnwellUI/Widgets/TarnwellPill.h"

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QStandardPaths>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace tarnwell;
using namespace std::chrono_literals;

namespace {

// Turns the kit's reduce-motion flag on for one test.
struct MotionWish {
    // Starts from the current preferences, so only the one flag changes. The destructor writes
    // false instead of the earlier value, so these objects should not be nested: the inner one
    // would end the outer one's wish.
    explicit MotionWish(bool on)
    {
        auto prefs = AccessibilityPrefs::current();
        prefs.reduceMotion = on;
        AccessibilityPrefs::setCurrent(prefs);
    }
    ~MotionWish()
    {
        auto prefs = AccessibilityPrefs::current();
        prefs.reduceMotion = false;
        AccessibilityPrefs::setCurrent(prefs);
    }
};

void writeText(const std::filesystem::path& file, const std::string& text)
{
    // Parent folders are made as needed, and an existing file is overwritten. The stream is a
    // temporary that closes at the end of its statement, so the text is written out before the
    // caller reads it.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

SoftMotionEffect* effectOf(QWidget* widget)
{
    // Gives nullptr when there is no motion effect and, unlike motionEffectOf(), does not install
    // one.
    return qobject_cast<SoftMotionEffect*>(widget->graphicsEffect());
}

void hover(QWidget* widget, bool inside)
{
    QHoverEvent event(inside ? QEvent::HoverEnter : QEvent::HoverLeave, QPointF(5, 5), QPointF(5, 5),
        inside ? QPointF(-1, -1) : QPointF(5, 5));
    // sendEvent() delivers before it returns, so the hover state can be checked on the next line,
    // and the widget need not be on screen.
    QCoreApplication::sendEvent(widget, &event);
}

bool settled(const QVariantAnimation& animation)
{
    // An animation that has not started yet is Stopped too, so a wait on a delayed one must also
    // check isShown().
    return animation.state() == QAbstractAnimation::Stopped;
}

}

TEST(SoftMotion, ReadsTheDesktopsReduceMotionWish)
{
    qm::TemporaryFolder folder;
    auto kdeglobals = folder.path() / "kdeglobals";
    struct Case {
        const char* text;
        std::optional<bool> reduces;
    };
    // Spaces around '=' and a factor of 0.0 still count. The key outside [KDE], a value that is no
    // number and an empty file say nothing, which is not the same as false.
    for (auto [text, reduces] : std::initializer_list<Case> {
             { "[KDE]\nAnimationDurationFactor=0\n", true },
             { "[General]\nColorScheme=Breeze\n\n[KDE]\nAnimationDurationFactor = 0.0\n", true },
             { "[KDE]\nAnimationDurationFactor=0.5\n", false },
             { "[General]\nAnimationDurationFactor=0\n", std::nullopt },
             { "[KDE]\nAnimationDurationFactor=fast\n", std::nullopt },
             { "", std::nullopt },
         }) {
        writeText(kdeglobals, text);
        EXPECT_EQ(kdeReducesMotion(QString::fromStdString(kdeglobals.string())), reduces) << text;
    }
    // A file that isn't there gives the same answer as one that says nothing.
    EXPECT_EQ(kdeReducesMotion(QString::fromStdString((folder.path() / "missing").string())), std::nullopt);

    EXPECT_EQ(parseGnomeAnimationsEnabled("true\n"), true);
    EXPECT_EQ(parseGnomeAnimationsEnabled("false\n"), false);
    EXPECT_EQ(parseGnomeAnimationsEnabled("No such schema\n"), std::nullopt);

    // The whole watch, against a private configuration folder: it reports once the background
    // read is done, and again when the application comes back with the wish changed.
    testApplication();
    auto config = folder.path() / "config";
    std::filesystem::create_directories(config);
    QProcessEnvironment environment;
    // The real PATH is passed on so that an installed gsettings can be found.
    environment.insert("PATH", qEnvironmentVariable("PATH"));
    environment.insert("HOME", QString::fromStdString(folder.path().string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString(config.string()));
    // Makes GSettings read a plain file below XDG_CONFIG_HOME, so the user's own desktop settings
    // play no part.
    environment.insert("GSETTINGS_BACKEND", "keyfile");
    // Declared before the watch, whose callback holds a reference to it and can run inside the
    // constructor.
    std::vector<bool> heard;
    DesktopMotionWatch watch(environment, [&](bool reduces) { heard.push_back(reduces); });
    ASSERT_TRUE(runEventsUntil([&] { return !watch.isReading(); }, 5s));
    // With neither setting present the first report is still made, and it says false.
    EXPECT_EQ(heard, std::vector<bool> { false });
    writeText(config / "kdeglobals", "[KDE]\nAnimationDurationFactor=0\n");
    watch.refresh();
    ASSERT_TRUE(runEventsUntil([&] { return !watch.isReading(); }, 5s));
    // KDE's wish is known as soon as refresh() reads the file, but it is heard only when the GNOME
    // read ends, hence the wait before this check.
    EXPECT_EQ(heard, (std::vector<bool> { false, true }));
    // Removing the file withdraws the wish, as a missing file counts as animations on.
    std::filesystem::remove(config / "kdeglobals");
    watch.refresh();
    ASSERT_TRUE(runEventsUntil([&] { return !watch.isReading(); }, 5s));
    EXPECT_EQ(heard, (std::vector<bool> { false, true, false }));

    // Skipped only here, after the KDE checks have run, because what follows needs the real
    // program and its schema.
    if (QStandardPaths::findExecutable("gsettings").isEmpty()
        || !QFile::exists("/usr/share/glib-2.0/schemas/org.gnome.desktop.interface.gschema.xml"))
        GTEST_SKIP() << "gsettings and the GNOME desktop schemas are needed for the GNOME half";
    // The keyfile backend names its groups by the schema's path, with slashes where the schema id
    // has dots.
    writeText(config / "glib-2.0/settings/keyfile", "[org/gnome/desktop/interface]\nenable-animations=false\n");
    // The application coming to the front reads again.
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(runEventsUntil([&] { return !watch.isReading(); }, 5s));
    // KDE's file is gone by now, so this true can come only from GNOME.
    EXPECT_EQ(watch.reduces(), true);
    writeText(config / "glib-2.0/settings/keyfile", "[org/gnome/desktop/interface]\nenable-animations=true\n");
    watch.refresh();
    ASSERT_TRUE(runEventsUntil([&] { return !watch.isReading(); }, 5s));
    EXPECT_EQ(watch.reduces(), false);
    // The list holds changes only: a read that confirmed the known wish would add no entry.
    EXPECT_EQ(heard, (std::vector<bool> { false, true, false, true, false }));
}

// Nothing waits for the desktop: a `gsettings` that never answers is ended after 2 s, and the wish
// counts as animations on meanwhile.
TEST(SoftMotion, AStalledDesktopReadHoldsNothingUp)
{
    testApplication();
    qm::TemporaryFolder folder;
    auto bin = folder.path() / "bin";
    // `exec` puts sleep in the shell's place, so the kill ends the sleeping process itself. The
    // full path to it is needed because PATH holds only this folder.
    writeText(bin / "gsettings", "#!/bin/sh\nexec /bin/sleep 30\n");
    // The executable search passes over files that may not be run.
    std::filesystem::permissions(bin / "gsettings", std::filesystem::perms::owner_all);
    QProcessEnvironment environment;
    environment.insert("PATH", QString::fromStdString(bin.string()));
    environment.insert("HOME", QString::fromStdString(folder.path().string()));
    std::vector<bool> heard;
    auto before = std::chrono::steady_clock::now();
    DesktopMotionWatch watch(environment, [&](bool reduces) { heard.push_back(reduces); });
    // The constructor only starts the read; had it waited for the answer, it would have taken the
    // full 2 s.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
    EXPECT_TRUE(watch.isReading());
    // This checks that the optional is empty, not that the wish is false: nothing has been
    // reported yet.
    EXPECT_FALSE(watch.reduces());
    ASSERT_TRUE(runEventsUntil([&] { return !watch.isReading(); }, 5s));
    // Set 100 ms under the 2 s limit, as Qt's coarse timers may be off by 5 %.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 1900ms);
    // The killed read gives no answer, and a first read without one counts as animations on.
    EXPECT_EQ(heard, std::vector<bool> { false });
}

TEST(SoftMotion, AppearMotionsStartWhereTheyShould)
{
    // Worked out from the curve so that the table follows the kit's own spring. The lower bound
    // catches a length left in seconds or cut to 0.
    int appearSpring = durationMs(curveOf(SoftMotionRole::appear, false));
    EXPECT_GT(appearSpring, 300);
    struct Case {
        AppearMotion motion;
        double delay, opacity, scale, offset;
        int duration;
    };
    // Items wait 0.04 s per index, so index 3 gives 0.12. Indexes 12 and 40 both give 0.48 because
    // the stagger stops growing there.
    for (auto [motion, delay, opacity, scale, offset, duration] : std::initializer_list<Case> {
             { softAppearMotion(0.12, false), 0.12, 0, 0.96, 0, appearSpring },
             // Under reduce motion it only fades, with the short ease-in-out, after the same delay.
             { softAppearMotion(0.12, true), 0.12, 0, 1, 0, 150 },
             { tarnwellAppearMotion(0, false), 0, 0, 1, 10, durationMs(TarnwellMotion::smooth) },
             { tarnwellAppearMotion(3, false), 0.12, 0, 1, 10, durationMs(TarnwellMotion::smooth) },
             { tarnwellAppearMotion(12, false), 0.48, 0, 1, 10, durationMs(TarnwellMotion::smooth) },
             { tarnwellAppearMotion(40, false), 0.48, 0, 1, 10, durationMs(TarnwellMotion::smooth) },
             // Already in place under reduce motion.
             { tarnwellAppearMotion(5, true), 0, 1, 1, 0, 0 },
         }) {
        // The delay may be a product such as 3 * 0.04, which need not equal the literal bit for
        // bit; the opacity, offset and duration are exact.
        EXPECT_DOUBLE_EQ(motion.delay, delay);
        EXPECT_EQ(motion.startOpacity, opacity);
        EXPECT_DOUBLE_EQ(motion.startScale, scale);
        EXPECT_EQ(motion.startOffsetY, offset);
        EXPECT_EQ(motion.duration, duration);
    }
    EXPECT_EQ(softAppearMotion(0, true).easing.type(), QEasingCurve::InOutQuad);
}

TEST(SoftMotion, AppearWaitsForItsDelayThenSettlesOnce)
{
    testApplication();
    QWidget window;
    window.resize(200, 100);
    auto* item = new QWidget(&window);
    item->setGeometry(10, 10, 100, 40);
    // Made before the window is shown, so the item's Show event is what starts the delay.
    auto* appear = softAppear(item, 0.12);
    auto* effect = effectOf(item);
    ASSERT_TRUE(effect);
    // The starting pose is in place already, before any event has run.
    EXPECT_EQ(effect->opacity(), 0);
    EXPECT_DOUBLE_EQ(effect->scale(), 0.96);

    window.show();
    // Half of the 120 ms delay, so the item must still be waiting, invisible, in its place.
    runEventsUntil([] { return false; }, 60ms);
    EXPECT_FALSE(appear->isShown());
    EXPECT_EQ(effect->opacity(), 0);
    // Both conditions are needed: during the delay the animation is Stopped as well, and settled()
    // alone would end the wait too early.
    ASSERT_TRUE(runEventsUntil([&] { return appear->isShown() && settled(appear->animation()); }, 3s));
    EXPECT_EQ(effect->opacity(), 1);
    EXPECT_EQ(effect->scale(), 1);

    // Shown again while it lives, it stays in place.
    item->hide();
    item->show();
    EXPECT_TRUE(settled(appear->animation()));
    EXPECT_EQ(effect->opacity(), 1);

    // An overlay made anew each time it comes up fades in again.
    appear->setReplaysOnShow(true);
    item->hide();
    // The reset happens inside hide(), so no events need to run before this check.
    EXPECT_EQ(effect->opacity(), 0);
    item->show();
    // Hiding has cleared isShown(), so this waits for the second run and cannot pass on the first
    // one's result.
    ASSERT_TRUE(runEventsUntil([&] { return appear->isShown() && settled(appear->animation()); }, 3s));
    EXPECT_EQ(effect->opacity(), 1);
}

TEST(SoftMotion, HoverLiftsAndFillsAsItsEffectSays)
{
    testApplication();
    struct Case {
        SoftHoverEffect effect;
        bool reduce;
        double scale, fill;
    };
    // The wanted lift is kept between 1 and 1.02: asking for 0.9 gives 1 and asking for 1.5 gives
    // 1.02.
    for (auto [effect, reduce, scale, fill] : std::initializer_list<Case> {
             { SoftHoverEffect {}, false, 1.02, 0 },
             { SoftHoverEffect::lift(0.9), false, 1, 0 },
             { SoftHoverEffect::lift(1.5), false, 1.02, 0 },
             { SoftHoverEffect::fill(13), false, 1, 1 },
             { SoftHoverEffect::liftAndFill(1.01, 8), false, 1.01, 1 },
             // Under reduce motion there is no lift, but a fill still fades in.
             { SoftHoverEffect::lift(1.02), true, 1, 0 },
             { SoftHoverEffect::liftAndFill(1.02, 8), true, 1, 1 },
         }) {
        MotionWish reduced(reduce);
        QWidget target;
        // The hover object is a child of the target and goes with it at the end of each round.
        auto* hoverer = softHover(&target, effect);
        hover(&target, true);
        // The event has been handled by now, so the animation already carries the duration of the
        // curve chosen for this round.
        EXPECT_EQ(hoverer->animation().duration(), durationMs(curveOf(SoftMotionRole::hover, reduce)));
        ASSERT_TRUE(runEventsUntil([&] { return settled(hoverer->animation()); }, 3s));
        EXPECT_DOUBLE_EQ(hoverer->scale(), scale) << int(effect.kind) << reduce;
        // The effect must receive the same value the hover object computes, as the effect is what
        // gets drawn.
        EXPECT_DOUBLE_EQ(effectOf(&target)->lift(), scale);
        EXPECT_EQ(effectOf(&target)->fillOpacity(), fill);
        hover(&target, false);
        ASSERT_TRUE(runEventsUntil([&] { return settled(hoverer->animation()); }, 3s));
        // Exact equality holds here: at level 0 the lift is multiplied by 0, which leaves 1.
        EXPECT_EQ(hoverer->scale(), 1);
        EXPECT_EQ(hoverer->fillOpacity(), 0);
    }
    EXPECT_EQ(durationMs(curveOf(SoftMotionRole::hover, true)), 150);
}

TEST(SoftMotion, DisabledHoverShowsNothingUntilEnabledUnderThePointer)
{
    testApplication();
    QWidget target;
    auto* hoverer = softHover(&target, SoftHoverEffect::liftAndFill(1.02, 10), false);
    hover(&target, true);
    runEventsUntil([] { return false; }, 50ms);
    // The pointer is still tracked while disabled, which is what makes the last step of this test
    // work.
    EXPECT_TRUE(hoverer->isHovering());
    EXPECT_EQ(hoverer->level(), 0);
    EXPECT_TRUE(settled(hoverer->animation()));
    // No new hover event is sent; enabling has to act on the pointer position already known.
    hoverer->setEnabled(true);
    ASSERT_TRUE(runEventsUntil([&] { return settled(hoverer->animation()); }, 3s));
    EXPECT_DOUBLE_EQ(hoverer->scale(), 1.02);
    EXPECT_EQ(hoverer->fillOpacity(), 1);
}

TEST(SoftMotion, SegmentedSlidesOrCrossFadesThePill)
{
    testApplication();
    for (bool reduce : { false, true }) {
        MotionWish reduced(reduce);
        SoftSegmented control({ "Day", "Week", "Month" }, "Day");
        control.show();
        auto click = [&](int index) {
            // A press alone selects a segment, so no release is sent.
            QPointF at = control.segmentRect(index).center();
            QMouseEvent press(
                QEvent::MouseButtonPress, at, control.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&control, &press);
        };
        // "Day" is selected from the start, so this press must not set the animation going.
        click(0);
        EXPECT_TRUE(settled(control.selectionAnimation())) << "the selected segment starts nothing";
        click(2);
        EXPECT_EQ(control.selection(), "Month");
        EXPECT_EQ(control.selectionAnimation().state(), QAbstractAnimation::Running);
        // The pill slides in the ordinary round and cross-fades in the reduced one.
        EXPECT_EQ(control.crossFades(), reduce);
        EXPECT_EQ(control.selectionAnimation().duration(), durationMs(curveOf(SoftMotionRole::selection, reduce)));
        ASSERT_TRUE(runEventsUntil([&] { return settled(control.selectionAnimation()); }, 3s));
    }
}

TEST(SoftMotion, RollingNumberRollsWithTheSmoothSpringEvenUnderReduceMotion)
{
    testApplication();
    for (bool reduce : { false, true }) {
        MotionWish reduced(reduce);
        // No decimals, so going from 9 to 10 adds a digit and the widget has to ask for more
        // width.
        TarnwellRollingNumber number(9, [](double v) { return QString::number(v, 'f', 0); });
        number.show();
        EXPECT_EQ(number.text(), "9");
        int narrow = number.sizeHint().width();
        number.setValue(10);
        EXPECT_EQ(number.text(), "10");
        EXPECT_GT(number.sizeHint().width(), narrow);
        EXPECT_EQ(number.animation().state(), QAbstractAnimation::Running);
        // The same duration is expected in both rounds, as the roll does not look at the
        // reduce-motion flag.
        EXPECT_EQ(number.animation().duration(), durationMs(TarnwellMotion::smooth));
        ASSERT_TRUE(runEventsUntil([&] { return settled(number.animation()); }, 3s));
        // grab() renders the widget at once and so runs its painting code.
        EXPECT_FALSE(number.grab().isNull());
        number.setValue(10);
        EXPECT_TRUE(settled(number.animation())) << "an unchanged value does not roll";
    }
}

// The check mark springs in from a fifth of its size past its full size while it fades in, and
// leaves 1.2 s after each pop with the smooth spring; a second pop doesn't put the first one's
// hiding off. Under reduce motion it shows and hides at once.
TEST(SoftMotion, CheckPopBouncesInAndHidesAfterEachPop)
{
    testApplication();
    // A mark that is never popped must stay hidden at its small starting scale, even with its
    // widget on screen.
    TarnwellCheckPop never(Qt::green);
    never.show();
    runEventsUntil([] { return false; }, 50ms);
    EXPECT_FALSE(never.isShown());
    EXPECT_EQ(never.opacity(), 0);
    EXPECT_EQ(never.scale(), TarnwellCheckPop::hiddenScale);

    TarnwellCheckPop check(Qt::green);
    check.show();
    // Taken before the first pop, so the times measured below include the whole 1.2 s wait.
    auto start = std::chrono::steady_clock::now();
    check.pop();
    EXPECT_TRUE(check.isShown());
    EXPECT_EQ(check.animation().state(), QAbstractAnimation::Running);
    EXPECT_EQ(check.animation().duration(),
        int(std::lround(
            SoftSpring { TarnwellMotion::bouncy.response, TarnwellMotion::bouncy.dampingFraction }.settleDuration()
            * 1000)));
    // Each starts at the far end of its range, so the samples have to move it. The waiting
    // condition doubles as the sampler, recording scale and opacity each time it is asked.
    double widest = 0, faintest = 1;
    runEventsUntil(
        [&] {
            widest = std::max(widest, check.scale());
            faintest = std::min(faintest, check.opacity());
            return settled(check.animation());
        },
        3s);
    EXPECT_GT(widest, 1.02) << "the bouncy spring overshoots";
    EXPECT_LT(faintest, 0.5) << "it fades in";
    // The overshoot must be gone once the spring has settled.
    EXPECT_DOUBLE_EQ(check.scale(), 1);
    EXPECT_EQ(check.opacity(), 1);
    // Popped again 0.6 s after the first: hidden 1.2 s after the first all the same.
    runEventsUntil([] { return false; },
        600ms - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
    // The wait before this is counted from the first pop, so the time the spring took is not added
    // on top.
    check.pop();
    ASSERT_TRUE(runEventsUntil([&] { return !check.isShown(); }, 3s));
    auto hiddenAfter = std::chrono::steady_clock::now() - start;
    // A little under 1.2 s, to leave room for timer rounding.
    EXPECT_GE(hiddenAfter, 1150ms);
    // Hiding put off by the second pop would come at about 0.6 + 1.2 = 1.8 s, beyond this limit.
    EXPECT_LT(hiddenAfter, 1700ms) << "the first pop's hiding was put off";
    // isShown() turns false when the mark begins to leave; its opacity reaches 0 only when the
    // animation ends.
    ASSERT_TRUE(runEventsUntil([&] { return settled(check.animation()); }, 3s));
    EXPECT_EQ(check.opacity(), 0);

    MotionWish reduced(true);
    TarnwellCheckPop still(Qt::green);
    still.show();
    still.pop();
    // Checked with no events run since the pop, so the change must have been made directly and not
    // by an animation.
    EXPECT_EQ(still.opacity(), 1);
    EXPECT_EQ(still.scale(), 1);
    EXPECT_TRUE(settled(still.animation()));
    ASSERT_TRUE(runEventsUntil([&] { return !still.isShown(); }, 3s));
    EXPECT_EQ(still.opacity(), 0);
    EXPECT_TRUE(settled(still.animation()));
}

TEST(SoftMotion, GlowAndShimmerDrawNothing)
{
    testApplication();
    QWidget content;
    // The very same widget must come back, not a wrapper around it.
    EXPECT_EQ(tarnwellShimmer(&content), &content);
    TarnwellGlowBackground glow;
    EXPECT_TRUE(glow.testAttribute(Qt::WA_TransparentForMouseEvents));
    // With this off, Qt does not fill the widget with its palette's background.
    EXPECT_FALSE(glow.autoFillBackground());
}

TEST(SoftMotion, GalleryCardsStaggerAndThePanelComesAndGoes)
{
    testApplication();
    for (bool reduce : { false, true }) {
        MotionWish reduced(reduce);
        // Made after the flag is set, since each card keeps the motion it was given when
        // constructed.
        SoftGlassCatalog catalog;
        // Stops the test on a wrong count, as the loop below indexes three cards.
        ASSERT_EQ(catalog.cardAppears().size(), 3);
        for (int i = 0; i < 3; ++i) {
            const auto& motion = catalog.cardAppears()[i]->motion();
            // The cards start 0.06 s apart, at 0, 0.06 and 0.12.
            EXPECT_DOUBLE_EQ(motion.delay, i * 0.06);
            // The cards follow the reduced forms: only a fade, and no lift.
            EXPECT_DOUBLE_EQ(motion.startScale, reduce ? 1 : 0.96);
            EXPECT_EQ(motion.duration, durationMs(curveOf(SoftMotionRole::appear, reduce)));
            EXPECT_EQ(catalog.cardHovers()[i]->effect(), SoftHoverEffect::lift(1.02));
        }
        catalog.resize(700, 800);
        catalog.show();
        // The last card has the longest delay and the same duration as the others, so by its end
        // they are done too.
        ASSERT_TRUE(runEventsUntil(
            [&] {
                return catalog.cardAppears().back()->isShown() && settled(catalog.cardAppears().back()->animation());
            },
            3s));

        // Hiding uses the 0.2 s ease-out and shrinks towards 0.97, reduce motion or not.
        auto* popover = catalog.popover();
        auto* transition = catalog.popoverTransition();
        // Kept to check later that hiding the popover does not collapse the section around it.
        int sectionHeight = popover->parentWidget()->height();
        catalog.toggleButton()->click();
        EXPECT_EQ(catalog.toggleButton()->text(), "Show");
        EXPECT_EQ(transition->animation().duration(), 200);
        // Half of the 200 ms, so the popover is caught partway between full size and 0.97.
        runEventsUntil([] { return false; }, 100ms);
        EXPECT_LT(effectOf(popover)->scale(), 1);
        EXPECT_GE(effectOf(popover)->scale(), 0.97);
        ASSERT_TRUE(runEventsUntil([&] { return settled(transition->animation()); }, 3s));
        // The widget is really hidden once the fade ends, not just transparent.
        EXPECT_FALSE(popover->isVisible());
        EXPECT_EQ(popover->parentWidget()->height(), sectionHeight);

        // Showing comes back with the appear spring, growing from 0.96.
        catalog.toggleButton()->click();
        // It has to be visible right after the click, as the fade-in plays on a shown widget.
        EXPECT_TRUE(popover->isVisible());
        // Compared with the full spring in both rounds, although the cards above use the reduced
        // curve in the second.
        EXPECT_EQ(transition->animation().duration(), durationMs(curveOf(SoftMotionRole::appear, false)));
        // Read right after the click: a value below 0.97 shows that it grows from the appear scale
        // of 0.96, not from the scale it shrank to.
        EXPECT_LT(effectOf(popover)->scale(), 0.97);
        ASSERT_TRUE(runEventsUntil([&] { return settled(transition->animation()); }, 3s));
        EXPECT_EQ(effectOf(popover)->scale(), 1);
        EXPECT_EQ(effectOf(popover)->opacity(), 1);
    }
}
