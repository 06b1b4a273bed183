#include "Platform/Core/Preferences.h"
#include "Platform/Testing/PeerProgram.h"
#include "Quillmoor/Shell/ShellSettingsSections.h"
#include "Quillmoor/Shell/ShortcutRecorder.h"
#include "Quillmoor/Shell/SwitcherHotKey.h"
#include "Quillmoor/Shell/X11KeyGrab.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QWidget>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace quillmoor;

namespace {

constexpr uint8_t C = qm::HotKeyModifiers::control, O = qm::HotKeyModifiers::option, S = qm::HotKeyModifiers::shift;

// Sends a press as the desktop would, with Super for Control and Alt for Option.
bool press(QWidget& target, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent override(QEvent::ShortcutOverride, key, modifiers);
    QCoreApplication::sendEvent(&target, &override);
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    return !QCoreApplication::sendEvent(&target, &event) || event.isAccepted();
}

struct Clocked {
    SwitcherHotKey hotKey;
    double time = 100;
    int fired = 0;
    Clocked()
    {
        hotKey.now = [this] { return time; };
        hotKey.onFire = [this] { ++fired; };
    }
};

bool waitFor(const std::function<bool()>& condition, int milliseconds = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

}

TEST(SwitcherHotKey, TheChordWorksInsideTheApplicationOnceWithinTheDebounce)
{
    tarnwell::testApplication();
    Clocked c;
    QWidget widget;
    c.hotKey.setSpec(qm::HotKeySpec::defaultSwitcher());
    c.hotKey.installLocalMonitor();
    c.hotKey.installLocalMonitor();
    auto chord = Qt::MetaModifier | Qt::AltModifier;

    struct Step {
        double advance;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int firedAfter;
    } steps[] = {
        { 0, Qt::Key_V, chord, 1 }, { 0.1, Qt::Key_V, chord, 1 }, // within 0.15 s of the last press
        { 0.2, Qt::Key_V, chord, 2 }, { 1, Qt::Key_V, chord | Qt::ShiftModifier, 2 }, // an extra Shift is another chord
        { 1, Qt::Key_V, Qt::ControlModifier | Qt::AltModifier, 2 }, // Ctrl is Command, not Control
        { 1, Qt::Key_B, chord, 2 }, { 1, Qt::Key_V, chord | Qt::KeypadModifier, 3 }, // not one of the four
    };
    for (auto& step : steps) {
        c.time += step.advance;
        press(widget, step.key, step.modifiers);
        EXPECT_EQ(c.fired, step.firedAfter) << c.time;
    }

    // Suspended (the recorder records), removed, or a chord the rules refuse: nothing matches.
    c.hotKey.setSuspended(true);
    c.time += 1;
    press(widget, Qt::Key_V, chord);
    c.hotKey.setSuspended(false);
    c.hotKey.setSpec(qm::HotKeySpec { 1, { O | qm::HotKeyModifiers::command } }); // a menu's chord
    c.time += 1;
    press(widget, Qt::Key_S, Qt::AltModifier | Qt::ControlModifier);
    c.hotKey.setSpec(std::nullopt);
    c.time += 1;
    press(widget, Qt::Key_V, chord);
    EXPECT_EQ(c.fired, 3);
    QCoreApplication::instance()->removeEventFilter(&c.hotKey);
}

TEST(SwitcherHotKey, WithoutAnX11SessionNothingIsRegistered)
{
    tarnwell::testApplication();
    if (SwitcherHotKey::desktopTakesShortcuts())
        GTEST_SKIP() << "runs on a desktop without X11";
    SwitcherHotKey hotKey;
    hotKey.setSpec(qm::HotKeySpec::defaultSwitcher());
    hotKey.registerHotKey();
    EXPECT_FALSE(hotKey.isRegistered());
}

// Under a real X server (the screens test's Xvfb): the grab, a rival that holds the chord, and
// keys typed by xdotool the way a desktop delivers them.
class X11HotKey : public ::testing::Test {
protected:
    void SetUp() override
    {
        tarnwell::testApplication();
        if (!SwitcherHotKey::desktopTakesShortcuts())
            GTEST_SKIP() << "needs an X11 session (the Xvfb run of these tests)";
        rival = xcb_connect(nullptr, nullptr);
        ASSERT_FALSE(xcb_connection_has_error(rival));
        root = xcb_setup_roots_iterator(xcb_get_setup(rival)).data->root;
    }
    void TearDown() override
    {
        if (rival)
            xcb_disconnect(rival);
    }
    static int xdotool(const std::string& keys)
    {
        qm::SpawnOptions options;
        options.output = STDOUT_FILENO;
        options.error = STDERR_FILENO;
        return qm::PeerProgram::status({ "xdotool", "key", "--clearmodifiers", keys }, options);
    }
    // A round trip: the server has acted on everything the client sent before we go on.
    static void settle(xcb_connection_t* client)
    {
        free(xcb_get_input_focus_reply(client, xcb_get_input_focus(client), nullptr));
    }
    void settleRival() { settle(rival); }
    void settleOurs() { settle(qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection()); }
    xcb_connection_t* rival = nullptr;
    xcb_window_t root = 0;
};

TEST_F(X11HotKey, ChordTypedAnywhereFiresOnceWhateverTheLockKeys)
{
    if (!qm::PeerProgram::exists("xdotool"))
        GTEST_SKIP() << "xdotool is missing (scripts/bootstrap installs it)";
    Clocked c;
    c.hotKey.now = [] {
        static double t = 0;
        return t += 1;
    };
    c.hotKey.setSpec(qm::HotKeySpec::defaultSwitcher());
    c.hotKey.registerHotKey();
    ASSERT_TRUE(c.hotKey.isRegistered());

    ASSERT_EQ(xdotool("super+alt+v"), 0);
    EXPECT_TRUE(waitFor([&] { return c.fired == 1; }));
    // Num Lock on: the same chord.
    ASSERT_EQ(xdotool("Num_Lock"), 0);
    ASSERT_EQ(xdotool("super+alt+v"), 0);
    EXPECT_TRUE(waitFor([&] { return c.fired == 2; }));
    ASSERT_EQ(xdotool("Num_Lock"), 0);
    // Another chord on the same key isn't ours.
    ASSERT_EQ(xdotool("super+alt+shift+v"), 0);
    waitFor([] { return false; }, 300);
    EXPECT_EQ(c.fired, 2);
}

TEST_F(X11HotKey, AChordAnotherClientHoldsIsNotRegisteredAndAChangedChordLetsTheOldOneGo)
{
    auto spec = qm::HotKeySpec::defaultSwitcher();
    X11KeyGrab theirs(rival, root);
    ASSERT_TRUE(theirs.grab(spec));
    xcb_flush(rival);

    SwitcherHotKey hotKey;
    std::vector<bool> changes;
    QObject::connect(&hotKey, &SwitcherHotKey::registrationChanged, [&](bool on) { changes.push_back(on); });
    hotKey.setSpec(spec);
    hotKey.registerHotKey();
    EXPECT_FALSE(hotKey.isRegistered());

    theirs.ungrab();
    settleRival();
    hotKey.registerHotKey();
    EXPECT_TRUE(hotKey.isRegistered());
    // Now the rival is refused in turn.
    EXPECT_FALSE(theirs.grab(spec));

    // A new chord: the old one is free again, the new one is ours.
    hotKey.setSpec(qm::HotKeySpec { 9, { C | O | S } });
    hotKey.registerHotKey();
    EXPECT_TRUE(hotKey.isRegistered());
    EXPECT_TRUE(theirs.grab(spec));
    EXPECT_FALSE(theirs.grab(qm::HotKeySpec { 9, { C | O | S } }));
    theirs.ungrab();
    settleRival();

    // The recorder lets the chord go while it records, without changing what is reported.
    hotKey.setSuspended(true);
    hotKey.unregisterHotKey();
    settleOurs();
    EXPECT_TRUE(hotKey.isRegistered());
    EXPECT_TRUE(theirs.grab(qm::HotKeySpec { 9, { C | O | S } }));
    theirs.ungrab();
    settleRival();
    hotKey.setSuspended(false);
    hotKey.registerHotKey();
    EXPECT_EQ(changes, (std::vector<bool> { true }));
}

// The application grabs its chord at launch; opening Settings, recording and cancelling, and
// closing Settings again must not count that grab as another app's.
TEST_F(X11HotKey, OurOwnGrabIsNoConflictInSettings)
{
    SwitcherHotKey hotKey;
    hotKey.setSpec(qm::HotKeySpec::defaultSwitcher());
    hotKey.registerHotKey();
    hotKey.installLocalMonitor();
    ASSERT_TRUE(hotKey.isRegistered());

    qm::MemoryPreferences store;
    const QString usual = QStringLiteral("Shows running and suspended VMs, even while a VM has the keyboard.");
    for (int round = 0; round < 2; ++round) {
        auto section = std::make_unique<SwitcherSettingsSection>(store, hotKey, [] {}, nullptr);
        section->recorder()->beep = [] {};
        section->show();
        waitFor([] { return false; }, 100);
        EXPECT_EQ(section->label()->detail()->text(), usual) << round;
        section->recorder()->startRecording();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(section->recorder(), &escape);
        section->recorder()->stopRecording();
        EXPECT_TRUE(hotKey.isRegistered()) << round;
        EXPECT_EQ(section->label()->detail()->text(), usual) << round;
        section->hide();
    }
    EXPECT_TRUE(hotKey.isRegistered());
    // And the grab is still ours: a rival is refused.
    X11KeyGrab theirs(rival, root);
    EXPECT_FALSE(theirs.grab(qm::HotKeySpec::defaultSwitcher()));
}
