/*
 * Exercises the onboarding code from the bare paging rules up to real windows driven by simulated
 * keys. The pager and motion tests are plain tables; the others call testApplication first because
 * they need widgets, signals or an event loop. Two rigs own a window and record what its callbacks
 * were asked to do, so a test presses a key or a button and then reads the rig. Where work is
 * deferred, such as a probe, a fade or a deletion, the test runs events until a condition holds,
 * with a time limit. The generated include at the end is needed because a class with Q_OBJECT is
 * defined in this source.
 */
#include "Platform/Core/Preferences.h"
#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Theme/AccessibilityPrefs.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"
#include "TarnwellUI/Widgets/TarnwellOnboardingModel.h"
#include "TarnwellUI/Widgets/TarnwellOnboardingShell.h"
#include "TarnwellUI/Widgets/TarnwellOnboardingView.h"
#include "TarnwellUI/Widgets/TarnwellOnboardingWindow.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace tarnwell;
using Pager = TarnwellOnboardingPager;
using Key = Pager::Key;
using Action = Pager::Action;
using Direction = Pager::Direction;
using State = TarnwellOnboardingPermissionState;

namespace {

// Turns reduced motion on for one test and back off after it.
struct ReducedMotion {
    // The preferences are read first and written back with this one field changed. Passing false
    // asks for full motion, which the sliding cases rely on.
    explicit ReducedMotion(bool on)
    {
        auto prefs = AccessibilityPrefs::current();
        prefs.reduceMotion = on;
        AccessibilityPrefs::setCurrent(prefs);
    }
    ~ReducedMotion()
    {
        auto prefs = AccessibilityPrefs::current();
        prefs.reduceMotion = false;
        AccessibilityPrefs::setCurrent(prefs);
    }
};

// Simulated shortcuts and focus need an active window. The fatal check requires a void function
// and returns from this helper alone, not from the test that called it.
void showActive(QWidget& window)
{
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// Title and action are separate switches because a row offers its button only with both; a row
// with one of them is a case of its own.
TarnwellOnboardingPermission permission(QString id, State state, bool withTitle, bool withAction)
{
    TarnwellOnboardingPermission row;
    row.id = id;
    row.title = id;
    row.detail = QStringLiteral("Why it is needed.");
    row.systemImage = QStringLiteral("cpu");
    row.state = state;
    if (withTitle)
        row.actionTitle = QStringLiteral("Fix");
    if (withAction)
        row.action = [](TarnwellOnboardingModel& model) { model.refreshSoon(); };
    return row;
}

}

TEST(TarnwellOnboardingPager, BoundsMovesAndDirection)
{
    struct Case {
        int count, page, wantCount, wantPage;
    };
    // The count is raised to 1 before the page is clamped: -4 pages at page 2 become one page at
    // index 0, and three pages at page 7 become index 2.
    for (auto c :
        { Case { 0, 0, 1, 0 }, Case { -4, 2, 1, 0 }, Case { 3, -5, 3, 0 }, Case { 3, 7, 3, 2 }, Case { 3, 1, 3, 1 } }) {
        Pager pager(c.count, c.page);
        EXPECT_EQ(pager.pageCount, c.wantCount) << c.count << "/" << c.page;
        EXPECT_EQ(pager.page, c.wantPage) << c.count << "/" << c.page;
        EXPECT_EQ(pager.direction, Direction::forward);
    }
    // With no pages the upper bound is max(0 - 1, 0) = 0, so 9 comes down to 0 instead of -1.
    EXPECT_EQ(Pager::clampedPage(9, 0), 0);
    EXPECT_EQ(Pager::clampedPage(-1, 3), 0);
    EXPECT_EQ(Pager::clampedPage(5, 3), 2);
    EXPECT_EQ(Pager(3, 0).position(), std::make_pair(1, 3));

    // A failed move keeps the direction that was there.
    Pager pager(3, 2);
    // From page 2 this goes to 1 and back to 2, turning the direction each way.
    EXPECT_TRUE(pager.back());
    EXPECT_EQ(pager.direction, Direction::backward);
    EXPECT_TRUE(pager.next());
    // Equality covers the direction too, so this also checks that it is forward again, the value a
    // new pager starts with.
    EXPECT_EQ(pager, (Pager { 3, 2 }));
    // Set by hand against the move that follows: had the refused next() touched the direction, it
    // would now read forward.
    pager.direction = Direction::backward;
    EXPECT_FALSE(pager.next());
    EXPECT_EQ(pager.page, 2);
    EXPECT_EQ(pager.direction, Direction::backward);
    Pager first(3, 0);
    EXPECT_FALSE(first.back());
    EXPECT_EQ(first, Pager(3, 0));

    // Going to the current page changes nothing, not even the direction; far targets clamp.
    pager.go(2);
    // The pager is on page 2. Without the early return, go(2) would count as a forward move,
    // because the target is not below the page.
    EXPECT_EQ(pager.direction, Direction::backward);
    pager.go(0);
    EXPECT_EQ(pager.page, 0);
    EXPECT_EQ(pager.direction, Direction::backward);
    // 99 clamps to 2, and 2 lies above the current 0, so the move is forward.
    pager.go(99);
    EXPECT_EQ(pager.page, 2);
    EXPECT_EQ(pager.direction, Direction::forward);
    EXPECT_TRUE(Pager(3, 2).isLastPage() && !Pager(3, 2).canGoForward() && Pager(3, 2).canGoBack());
}

TEST(TarnwellOnboardingPager, KeysOnEveryKindOfPage)
{
    struct Case {
        int count, page;
        Action left, right, ret, esc;
    };
    // First, middle, last, and a single page that is both first and last.
    for (auto c : { Case { 3, 0, Action::none, Action::next, Action::next, Action::dismiss },
             Case { 3, 1, Action::back, Action::next, Action::next, Action::dismiss },
             Case { 3, 2, Action::back, Action::none, Action::finish, Action::dismiss },
             Case { 1, 0, Action::none, Action::none, Action::finish, Action::dismiss },
             Case { 0, 0, Action::none, Action::none, Action::finish, Action::dismiss } }) {
        Pager pager(c.count, c.page);
        // The order must match allKeys: left, right, Return, Escape.
        Action want[] = { c.left, c.right, c.ret, c.esc };
        for (size_t i = 0; i < Pager::allKeys.size(); ++i) {
            auto key = Pager::allKeys[i];
            EXPECT_EQ(pager.action(key), want[i]) << c.count << "/" << c.page << " key " << i;
            // A monitor leaves Return to the default button and every key to text being edited.
            EXPECT_EQ(pager.monitorAction(key, false), key == Key::returnKey ? Action::none : want[i]);
            // Suppression covers Escape as well, which the unsuppressed monitor would turn into a
            // dismissal.
            EXPECT_EQ(pager.monitorAction(key, true), Action::none);
        }
    }
}

TEST(TarnwellOnboardingMotion, SlideAndCurveFollowReducedMotion)
{
    EXPECT_EQ(TarnwellOnboardingMotion::insertionOffset(Direction::forward, false), 24);
    EXPECT_EQ(TarnwellOnboardingMotion::insertionOffset(Direction::backward, false), -24);
    // Reduced motion wins over the direction: going back gives 0, not -24.
    EXPECT_EQ(TarnwellOnboardingMotion::insertionOffset(Direction::backward, true), 0);
    EXPECT_EQ(TarnwellOnboardingMotion::curve(true), (SoftMotionCurve { SoftMotionCurve::Kind::easeInOut, {}, 0.15 }));
    EXPECT_EQ(
        TarnwellOnboardingMotion::curve(false), (SoftMotionCurve { SoftMotionCurve::Kind::spring, { 0.3, 0.85 } }));
    // The spring passes its target once and comes to rest on it.
    auto spring = TarnwellOnboardingShell::easing(TarnwellOnboardingMotion::curve(false));
    // A hundred steps are sampled because the overshoot lies somewhere before the end; a value
    // above 1 means that the page runs past its place and returns.
    double peak = 0;
    for (int i = 0; i <= 100; ++i)
        peak = std::max(peak, spring.valueForProgress(i / 100.0));
    EXPECT_GT(peak, 1.0);
    // Exact equality holds because the easing returns 1 itself at full progress instead of asking
    // the spring.
    EXPECT_EQ(spring.valueForProgress(1), 1);
    auto plain = TarnwellOnboardingShell::easing(TarnwellOnboardingMotion::curve(true));
    // The curve is symmetric, so it is half done at half time, and its slow start keeps it below
    // the straight line at 0.2.
    EXPECT_NEAR(plain.valueForProgress(0.5), 0.5, 0.01);
    EXPECT_LT(plain.valueForProgress(0.2), 0.2);
}

TEST(TarnwellOnboardingModel, ProbesAtStartWhenActiveAndOnRequest)
{
    testApplication();
    int probes = 0;
    std::vector<TarnwellOnboardingPermission> answer;
    // The probe reads the answer by reference, so the test changes what the next probe finds by
    // assigning to it.
    TarnwellOnboardingModel model([&] {
        ++probes;
        return answer;
    });
    // The constructor has probed once already, with the answer still empty.
    EXPECT_EQ(probes, 1);
    EXPECT_TRUE(model.permissions().empty());
    EXPECT_EQ(model.page(), 0);

    // The application becoming active probes again; becoming inactive does not.
    answer = { permission(QStringLiteral("kvm"), State::granted, false, false) };
    // The signal is emitted by name on the application object, so the test need not depend on the
    // desktop really switching windows. The model's slot runs within the call, and the count can
    // be read right after it.
    QMetaObject::invokeMethod(qApp, "applicationStateChanged", Q_ARG(Qt::ApplicationState, Qt::ApplicationInactive));
    EXPECT_EQ(probes, 1);
    QMetaObject::invokeMethod(qApp, "applicationStateChanged", Q_ARG(Qt::ApplicationState, Qt::ApplicationActive));
    EXPECT_EQ(probes, 2);
    // The row comes from the new answer, so the second probe's result has replaced the empty list.
    ASSERT_EQ(model.permissions().size(), 1u);

    // Soon means once the current work is done.
    model.refreshSoon();
    // The probe waits for the event loop, so the count stays at 2 until events run.
    EXPECT_EQ(probes, 2);
    ASSERT_TRUE(runEventsUntil([&] { return probes == 3; }, std::chrono::seconds(2)));

    // Fixed rows: the page is clamped to the three pages and nothing probes.
    for (auto [given, want] : { std::pair { 5, 2 }, std::pair { -1, 0 } }) {
        // With three pages, 5 comes down to 2 and -1 up to 0.
        TarnwellOnboardingModel fixed(given, {});
        EXPECT_EQ(fixed.page(), want);
        int changes = 0;
        // There is no probe to count here, so the signal stands for it: neither becoming active
        // nor refresh() may announce new rows.
        QObject::connect(&fixed, &TarnwellOnboardingModel::permissionsChanged, [&] { ++changes; });
        QMetaObject::invokeMethod(qApp, "applicationStateChanged", Q_ARG(Qt::ApplicationState, Qt::ApplicationActive));
        fixed.refresh();
        EXPECT_EQ(changes, 0);
    }
    // Written pages are kept as they are; the pager reads them.
    model.setPage(9);
    // 9 is past the last page and still comes back unchanged; the clamping is left to the pager
    // built from it.
    EXPECT_EQ(model.page(), 9);
}

namespace {
// Takes the place of the desktop's handler for one scheme. The slot is called by its name and must
// take a single QUrl.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> links;
public Q_SLOTS:
    void take(const QUrl& url) { links << url; }
};
}

TEST(TarnwellOnboardingModel, OpensOnlyTextThatIsALink)
{
    testApplication();
    LinkCatcher catcher;
    // Links of this scheme now go to the catcher, so nothing opens on the desktop during the test.
    QDesktopServices::setUrlHandler(QStringLiteral("tarnwell-test"), &catcher, "take");
    TarnwellOnboardingModel::openURL(QStringLiteral("tarnwell-test://settings/privacy"));
    // The spaces make this invalid under strict parsing, so it is dropped before it reaches the
    // desktop services.
    TarnwellOnboardingModel::openURL(QStringLiteral("not a link at all"));
    TarnwellOnboardingModel::openURL(QString());
    // The catcher is local to this test, so it has to be unregistered before it goes out of scope.
    QDesktopServices::unsetUrlHandler(QStringLiteral("tarnwell-test"));
    ASSERT_EQ(catcher.links.size(), 1);
    EXPECT_EQ(catcher.links[0], QUrl(QStringLiteral("tarnwell-test://settings/privacy")));
}

namespace {

// A shell over a page index of its own, counting what it was asked to do.
struct ShellRig {
    // The callbacks capture the rig itself, so it has to stay where it was built. The window is
    // declared after the index and the counters and so is destroyed before them, and the shell in
    // it never outlives what it refers to.
    int page;
    int finished = 0;
    int dismissed = 0;
    QWidget window;
    TarnwellOnboardingShell* shell;

    ShellRig(int start, int count, bool withDismiss)
        : page(start)
    {
        window.resize(640, 480);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        shell = new TarnwellOnboardingShell(
            { [this] { return page; }, [this](int p) { page = p; } }, count, QStringLiteral("Start Using Quillmoor"),
            true, [this] { ++finished; },
            withDismiss ? std::function<void()>([this] { ++dismissed; }) : std::function<void()>(),
            [](int index) {
                // The label's object name carries the index, such as page2, so a test can tell
                // which page the shell built.
                auto* label = new QLabel(QString::number(index));
                label->setObjectName(QStringLiteral("page%1").arg(index));
                // A shadowed button, as real pages have: fades must leave it a painter.
                new TarnwellButton(QStringLiteral("Go"), TarnwellButton::Kind::prominent, label);
                return label;
            });
        // The layout makes the window the shell's parent, so the window deletes it.
        layout->addWidget(shell);
    }
};

}

TEST(TarnwellOnboardingShell, ButtonsDotsAndKeysFollowThePage)
{
    testApplication();
    // Pages still fade for 150 ms, but index, dots and buttons change as soon as an action is
    // performed, so the checks below need no waiting.
    ReducedMotion still(true);
    {
        // One page (or none): one dot, no Back, only the finish button; Return finishes, Escape
        // finishes when no dismiss was given.
        ShellRig rig(0, 0, false);
        showActive(rig.window);
        // A count of 0 is read as one page, and the dots follow the corrected count.
        EXPECT_EQ(rig.shell->dots()->dotCount(), 1);
        EXPECT_EQ(rig.shell->backButton(), nullptr);
        EXPECT_EQ(rig.shell->defaultButton()->text(), QStringLiteral("Start Using Quillmoor"));
        EXPECT_FALSE(rig.shell->keyButton(Key::leftArrow)->isEnabled());
        EXPECT_FALSE(rig.shell->keyButton(Key::rightArrow)->isEnabled());
        // The right arrow's button is disabled on a single page, so this press must neither finish
        // nor write the index, as the checks below confirm.
        QTest::keyClick(&rig.window, Qt::Key_Right);
        QTest::keyClick(&rig.window, Qt::Key_Return);
        EXPECT_EQ(rig.finished, 1);
        QTest::keyClick(&rig.window, Qt::Key_Escape);
        // The Return before made it 1; without a dismiss callback Escape falls back to finishing
        // and makes it 2.
        EXPECT_EQ(rig.finished, 2);
        EXPECT_EQ(rig.page, 0);
    }
    {
        // A bound page past the end reads as the last page; Back writes the one before it.
        ShellRig rig(7, 3, true);
        showActive(rig.window);
        // Index 7 of three pages reads as 2, so the builder is asked for page 2 and the dots say 3
        // of 3.
        EXPECT_EQ(rig.shell->currentPage()->objectName(), QStringLiteral("page2"));
        EXPECT_EQ(rig.shell->dots()->accessibleName(), QStringLiteral("Page 3 of 3"));
        ASSERT_NE(rig.shell->backButton(), nullptr);
        EXPECT_FALSE(rig.shell->keyButton(Key::rightArrow)->isEnabled());
        rig.shell->backButton()->click();
        // Back starts from the page shown, 2, and writes 1; counted from the stored 7 it would
        // have written 6.
        EXPECT_EQ(rig.page, 1);
        EXPECT_EQ(rig.shell->direction(), Direction::backward);
        EXPECT_EQ(rig.shell->defaultButton()->text(), QStringLiteral("Continue"));

        // The keys page through the real shortcut path; Escape dismisses once.
        QTest::keyClick(&rig.window, Qt::Key_Left);
        EXPECT_EQ(rig.page, 0);
        // The first page's row is built without a Back button, so the pointer is null, not just
        // hidden.
        EXPECT_EQ(rig.shell->backButton(), nullptr);
        EXPECT_FALSE(rig.shell->keyButton(Key::leftArrow)->isEnabled());
        // A second press to the left finds its button disabled and must leave the index at 0.
        QTest::keyClick(&rig.window, Qt::Key_Left);
        EXPECT_EQ(rig.page, 0);
        QTest::keyClick(&rig.window, Qt::Key_Right);
        // The arrow before went from 0 to 1; Return presses Continue and goes on to 2.
        QTest::keyClick(&rig.window, Qt::Key_Return);
        EXPECT_EQ(rig.page, 2);
        EXPECT_EQ(rig.shell->direction(), Direction::forward);
        EXPECT_EQ(rig.shell->dots()->accessibleName(), QStringLiteral("Page 3 of 3"));
        QTest::keyClick(&rig.window, Qt::Key_Escape);
        EXPECT_EQ(rig.dismissed, 1);
        // With a dismiss callback given, Escape must not count as finishing as well.
        EXPECT_EQ(rig.finished, 0);
        QTest::keyClick(&rig.window, Qt::Key_Return);
        EXPECT_EQ(rig.finished, 1);
        // Finishing leaves the bound index alone; closing the window is up to the callback.
        EXPECT_EQ(rig.page, 2);
    }
}

TEST(TarnwellOnboardingShell, PagesSlideInUnlessMotionIsReduced)
{
    testApplication();
    struct Case {
        bool reduce;
        Action action;
        int start;
        int offset;
        int duration;
    };
    // Worked out and rounded the way the shell does it, so the durations can be compared as whole
    // milliseconds. Under reduced motion the 0.15 s fade gives the 150 in the table.
    int spring = int(std::lround(SoftSpring { 0.3, 0.85 }.settleDuration() * 1000));
    for (auto c : { Case { false, Action::next, 0, 24, spring }, Case { false, Action::back, 2, -24, spring },
             Case { true, Action::next, 0, 0, 150 }, Case { true, Action::back, 2, 0, 150 } }) {
        ReducedMotion motion(c.reduce);
        // Set up before the rig so that it covers the first painting of the pages as well as the
        // fades.
        PainterWarnings refused;
        ShellRig rig(c.start, 3, false);
        showActive(rig.window);
        // Taken before the move, because currentPage() is the incoming page as soon as perform
        // returns.
        auto* leaving = rig.shell->currentPage();
        rig.shell->perform(c.action);
        // The group deletes itself when it ends, so it is examined now, before events run.
        auto* group = qobject_cast<QParallelAnimationGroup*>(rig.shell->transition());
        ASSERT_NE(group, nullptr);
        QPropertyAnimation* slide = nullptr;
        int fades = 0;
        for (int i = 0; i < group->animationCount(); ++i) {
            auto* animation = qobject_cast<QPropertyAnimation*>(group->animationAt(i));
            EXPECT_EQ(animation->duration(), c.duration);
            // The slide animates the position; the two others animate the opacity of an effect.
            if (animation->propertyName() == "pos")
                slide = animation;
            else
                ++fades;
        }
        // The incoming page fades in and the outgoing one out; only the incoming one moves.
        EXPECT_EQ(fades, 2);
        if (c.offset == 0) {
            EXPECT_EQ(slide, nullptr);
        } else {
            ASSERT_NE(slide, nullptr);
            EXPECT_EQ(slide->targetObject(), rig.shell->currentPage());
            // The start minus the end is the offset: 24 when the page comes from the right going
            // forward, -24 when it comes from the left going back.
            EXPECT_EQ(slide->startValue().toPoint().x() - slide->endValue().toPoint().x(), c.offset);
        }
        // Turns null by itself when the old page is deleted, which a plain pointer could not show.
        QPointer<QWidget> gone(leaving);
        ASSERT_TRUE(runEventsUntil(
            [&] {
                // Deferred deletions may not be delivered by plain event processing outside a
                // running loop, so they are sent by hand on each try.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return !gone && !rig.shell->transition();
            },
            std::chrono::seconds(3)));
        // At rest the page sits at (40, 28) in the shell: the insets alone, with nothing left of
        // the slide.
        EXPECT_EQ(rig.shell->currentPage()->mapTo(rig.shell, QPoint()),
            QPoint(TarnwellOnboardingShell::pageInset, TarnwellOnboardingShell::pageTopInset));
        // The page's frame is the inset area, which clips a page sliding in.
        auto* area = rig.shell->currentPage()->parentWidget();
        EXPECT_EQ(area->mapTo(rig.shell, QPoint()),
            QPoint(TarnwellOnboardingShell::pageInset, TarnwellOnboardingShell::pageTopInset));
        // The inset counts on both sides: a shell 640 wide leaves 640 - 80 = 560 for the page.
        EXPECT_EQ(area->width(), rig.shell->width() - 2 * TarnwellOnboardingShell::pageInset);
        EXPECT_EQ(rig.shell->currentPage()->size(), area->size());
        // A leftover effect would keep the page drawn through it long after the fade.
        EXPECT_EQ(rig.shell->currentPage()->graphicsEffect(), nullptr);
        EXPECT_EQ(refused.count(), 0) << "painters Qt refused while the pages faded";
    }
}

namespace {

// A paged window with a monitor, a text field, a list and a slider to give the focus to.
struct MonitorRig {
    // A dialog, because Escape closes one: if it stays open, the monitor has kept the key.
    QDialog window;
    QLineEdit* field;
    QListWidget* list;
    QSlider* slider;
    QComboBox* popup;
    std::vector<Action> performed;

    MonitorRig(int page, int count, bool enabled, bool escapeDismisses)
    {
        auto* layout = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        list = new QListWidget(&window);
        list->addItems({ QStringLiteral("a"), QStringLiteral("b") });
        slider = new QSlider(Qt::Horizontal, &window);
        popup = new QComboBox(&window);
        popup->addItems({ QStringLiteral("x"), QStringLiteral("y") });
        // The neutral place for the focus, with no text or selection that an arrow key would
        // change.
        auto* plain = new QPushButton(QStringLiteral("OK"), &window);
        plain->setObjectName(QStringLiteral("plain"));
        // The casts give the list one element type, as the widgets are of different classes.
        for (QWidget* w : { (QWidget*)field, (QWidget*)list, (QWidget*)slider, (QWidget*)popup, (QWidget*)plain })
            layout->addWidget(w);
        // Actions are recorded, not carried out, so the page stays at the value given here for the
        // whole case.
        tarnwellOnboardingKeys(
            &window, page, count, enabled, escapeDismisses, [this](Action action) { performed.push_back(action); });
    }
};

}

TEST(TarnwellOnboardingKeyMonitor, JudgesKeysByPageFocusAndModifiers)
{
    testApplication();
    enum class Focus { plain, field, list, slider, popup };
    struct Case {
        int page, count;
        bool enabled, escapeDismisses;
        Focus focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::optional<Action> want;
    };
    const auto none = Qt::NoModifier;
    // An empty want means that the monitor performed nothing. The text field keeps even Escape to
    // itself, while the list keeps its arrow and lets Escape dismiss. Shift or Control rules an
    // arrow out, but the keypad flag does not. Page 9 of three counts as page 2, so the left arrow
    // goes back and the right one has nowhere to go.
    const Case cases[] = {
        { 1, 3, true, true, Focus::plain, Qt::Key_Left, none, Action::back },
        { 1, 3, true, true, Focus::plain, Qt::Key_Right, none, Action::next },
        { 0, 3, true, true, Focus::plain, Qt::Key_Left, none, std::nullopt },
        { 2, 3, true, true, Focus::plain, Qt::Key_Right, none, std::nullopt },
        { 2, 3, true, true, Focus::plain, Qt::Key_Return, none, std::nullopt },
        { 0, 3, true, true, Focus::plain, Qt::Key_Escape, none, Action::dismiss },
        { 0, 3, true, false, Focus::plain, Qt::Key_Escape, none, std::nullopt },
        { 1, 3, false, true, Focus::plain, Qt::Key_Left, none, std::nullopt },
        { 1, 3, true, true, Focus::plain, Qt::Key_Right, Qt::ShiftModifier, std::nullopt },
        { 1, 3, true, true, Focus::plain, Qt::Key_Left, Qt::ControlModifier, std::nullopt },
        { 1, 3, true, true, Focus::plain, Qt::Key_Right, Qt::KeypadModifier, Action::next },
        { 1, 3, true, true, Focus::field, Qt::Key_Left, none, std::nullopt },
        { 1, 3, true, true, Focus::field, Qt::Key_Escape, none, std::nullopt },
        { 1, 3, true, true, Focus::list, Qt::Key_Right, none, std::nullopt },
        { 1, 3, true, true, Focus::slider, Qt::Key_Left, none, std::nullopt },
        { 1, 3, true, true, Focus::popup, Qt::Key_Right, none, std::nullopt },
        { 1, 3, true, true, Focus::list, Qt::Key_Escape, none, Action::dismiss },
        // No pages acts as one page; a page past the end as the last page.
        { 0, 0, true, true, Focus::plain, Qt::Key_Left, none, std::nullopt },
        { 0, 0, true, true, Focus::plain, Qt::Key_Right, none, std::nullopt },
        { 0, -2, true, true, Focus::plain, Qt::Key_Escape, none, Action::dismiss },
        { 9, 3, true, true, Focus::plain, Qt::Key_Left, none, Action::back },
        { 9, 3, true, true, Focus::plain, Qt::Key_Right, none, std::nullopt },
    };
    int index = 0;
    for (auto& c : cases) {
        // Each case gets a rig of its own, so no focus or recorded action carries over.
        MonitorRig rig(c.page, c.count, c.enabled, c.escapeDismisses);
        showActive(rig.window);
        QWidget* focus = c.focus == Focus::field ? (QWidget*)rig.field
            : c.focus == Focus::list             ? (QWidget*)rig.list
            : c.focus == Focus::slider           ? (QWidget*)rig.slider
            : c.focus == Focus::popup            ? (QWidget*)rig.popup
                                                 : rig.window.findChild<QWidget*>(QStringLiteral("plain"));
        focus->setFocus();
        QTest::keyClick(focus, c.key, c.modifiers);
        // Comparing whole lists also catches a key that is acted on twice.
        std::vector<Action> want;
        if (c.want)
            want.push_back(*c.want);
        EXPECT_EQ(rig.performed, want) << "case " << index;
        // A key the monitor keeps never reaches the window: Escape leaves the dialog open.
        if (c.want == Action::dismiss) {
            // Had Escape reached the dialog, it would have closed it.
            EXPECT_TRUE(rig.window.isVisible()) << "case " << index;
        }
        ++index;
    }
}

TEST(TarnwellOnboardingKeyMonitor, KeepsOutOfSheetsOtherWindowsAndGoesWithItsView)
{
    testApplication();
    // On the middle page the right arrow has somewhere to go, so an empty record below means that
    // the monitor held back, not that the page had no next.
    MonitorRig rig(1, 3, true, true);
    showActive(rig.window);
    auto* plain = rig.window.findChild<QWidget*>(QStringLiteral("plain"));
    plain->setFocus();

    // While a sheet is up, keys belong to it.
    QDialog sheet(&rig.window);
    sheet.setWindowModality(Qt::WindowModal);
    showActive(sheet);
    // The press goes to the sheet, whose parent is the monitored window; the monitor must leave it
    // alone all the same.
    QTest::keyClick(&sheet, Qt::Key_Right);
    EXPECT_TRUE(rig.performed.empty());
    sheet.hide();

    // Keys in another window of the application pass by.
    QWidget other;
    showActive(other);
    QTest::keyClick(&other, Qt::Key_Right);
    EXPECT_TRUE(rig.performed.empty());
    // Hidden, so that the monitored window can become active again for the next part.
    other.hide();

    // The monitor updates in place, and when it goes the keys pass through again.
    showActive(rig.window);
    plain->setFocus();
    auto* monitor
        = tarnwellOnboardingKeys(&rig.window, 2, 3, true, true, [&](Action a) { rig.performed.push_back(a); });
    // The second call for the same window changes the monitor that is there; a second one would
    // act on each key twice.
    EXPECT_EQ(rig.window.findChildren<TarnwellOnboardingKeyMonitor*>().size(), 1);
    // The update put the monitor on the last page, where the right arrow means nothing and is
    // passed on.
    QTest::keyClick(plain, Qt::Key_Right);
    // The passed-on arrow moved the focus along the buttons: give it back.
    plain->setFocus();
    QTest::keyClick(plain, Qt::Key_Left);
    // One entry for two presses: right did nothing on the last page and left went back.
    EXPECT_EQ(rig.performed, std::vector<Action> { Action::back });
    delete monitor;
    QTest::keyClick(plain, Qt::Key_Left);
    // The count stays at 1, so the deleted monitor no longer sees the window's keys.
    EXPECT_EQ(rig.performed.size(), 1u);
}

TEST(TarnwellOnboardingView, ContinueStandsOutUnlessAPermissionWaits)
{
    testApplication();
    ReducedMotion still(true);
    std::vector<TarnwellOnboardingPermission> rows { permission(QStringLiteral("kvm"), State::notYet, true, true),
        permission(QStringLiteral("title-only"), State::notYet, true, false),
        permission(QStringLiteral("granted"), State::granted, true, true),
        permission(QStringLiteral("later"), State::askedOnFirstUse, true, true) };
    // Only kvm counts: it is not given yet and has both a title and an action. The next row lacks
    // the action, the third is granted and the last is asked for on first use.
    EXPECT_EQ(TarnwellOnboardingView::pendingCount(rows), 1);
    // The waiting permission takes the emphasis from Continue on page 1 alone; pages 0 and 2 keep
    // it with the same rows.
    EXPECT_FALSE(TarnwellOnboardingView::continueIsPrimary(1, rows));
    EXPECT_TRUE(TarnwellOnboardingView::continueIsPrimary(0, rows));
    EXPECT_TRUE(TarnwellOnboardingView::continueIsPrimary(2, rows));
    EXPECT_TRUE(TarnwellOnboardingView::continueIsPrimary(1, {}));

    auto answer = rows;
    // The probe returns a copy of answer as it is at that moment, so a change made below shows up
    // at the next probe.
    TarnwellOnboardingModel model([&] { return answer; });
    TarnwellOnboardingContent content { QStringLiteral("Quillmoor"), QStringLiteral("Virtual machines."),
        { { QStringLiteral("cpu"), QStringLiteral("Fast") } }, QStringLiteral("Quillmoor needs these."),
        QStringLiteral("You can change these later."), {}, {} };
    int finished = 0;
    TarnwellOnboardingView view(model, content, [&] { ++finished; });
    showActive(view);
    // The default button is fetched anew each time, because the shell replaces it when it rebuilds
    // its bar.
    auto prominent = [&] {
        auto* button = qobject_cast<TarnwellButton*>(view.shell()->defaultButton());
        return button && button->kind() == TarnwellButton::Kind::prominent;
    };
    EXPECT_TRUE(prominent());
    QTest::keyClick(&view, Qt::Key_Right);
    // The view pages through the model, so the key press shows up in the model's index.
    EXPECT_EQ(model.page(), 1);
    EXPECT_FALSE(prominent());
    EXPECT_EQ(view.shell()->defaultButton()->text(), QStringLiteral("Continue"));

    // Only the row that offers its action has a button; pressing it probes again soon.
    auto buttons = view.shell()->currentPage()->findChildren<PermissionRow*>();
    // Four rows are shown whatever their state; only the button depends on it.
    ASSERT_EQ(buttons.size(), 4);
    EXPECT_NE(buttons[0]->actionButton(), nullptr);
    EXPECT_EQ(buttons[0]->actionButton()->toolTip(), QStringLiteral("Fix for kvm"));
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(buttons[i]->actionButton(), nullptr) << i;
    // The model still holds the old row, so nothing changes on screen until it probes again.
    answer[0].state = State::granted;
    buttons[0]->actionButton()->click();
    // The click runs the row's action, which asks for a probe after the current work. Once that
    // finds kvm granted, no permission waits and Continue becomes prominent.
    ASSERT_TRUE(runEventsUntil([&] { return prominent(); }, std::chrono::seconds(2)));
    // New rows must not move the user to another page.
    EXPECT_EQ(model.page(), 1);
    EXPECT_EQ(view.shell()->currentPage()->findChildren<PermissionRow*>().size(), 4);

    // Escape finishes once on any page; the last page finishes with the application's name.
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_EQ(finished, 1);
    // Escape only counted a finish and left the view on page 1, so the right arrow leads to the
    // last page.
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_EQ(view.shell()->defaultButton()->text(), QStringLiteral("Start Using Quillmoor"));
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(finished, 2);
}

TEST(TarnwellOnboardingPresenter, ShowsOncePerUserAndBuildsAfreshAfterClosing)
{
    testApplication();
    // Preferences held by the test itself, so no earlier run can have set the mark.
    qm::MemoryPreferences defaults;
    int built = 0;
    // Keeps the closer handed to the builder, so the test can close the window as the page would.
    std::function<void()> close;
    TarnwellOnboardingPresenter presenter(
        QStringLiteral("onboarding.shown"), QStringLiteral("Welcome"), QSize(640, 480),
        [&](std::function<void()> closer) {
            ++built;
            close = closer;
            // A view that asks for more room than the window's size still gets that size.
            auto* page = new QLabel(QStringLiteral("page"));
            // Larger than the window in both directions, so a window that followed its content
            // would fail the size check below.
            page->setMinimumSize(900, 700);
            return page;
        },
        defaults);
    EXPECT_FALSE(presenter.hasBeenShown());
    presenter.showIfNeeded();
    ASSERT_NE(presenter.window(), nullptr);
    // The mark is set by showing, not by closing.
    EXPECT_TRUE(presenter.hasBeenShown());
    EXPECT_EQ(presenter.window()->size(), QSize(640, 480));
    // Equal minimum and maximum sizes leave no room to resize.
    EXPECT_EQ(presenter.window()->minimumSize(), presenter.window()->maximumSize()) << "not resizable";
    // Centred on the screen.
    auto screen = presenter.window()->screen()->availableGeometry();
    auto centre = presenter.window()->geometry().center();
    // One pixel of slack covers the rounding of the centre for odd and even sizes.
    EXPECT_LE(std::abs(centre.x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(centre.y() - screen.center().y()), 40) << "a window frame may push it down";
    EXPECT_EQ(presenter.window()->windowTitle(), QStringLiteral("Welcome"));
    auto* first = presenter.window();
    presenter.showIfNeeded();
    presenter.show();
    // With the window open, neither call may build a second view, and the pointer must be the
    // same.
    EXPECT_EQ(built, 1);
    EXPECT_EQ(presenter.window(), first);

    // The close action closes like the close button; then the presenter lets go of the window.
    close();
    // The presenter lets go after events have run, so its pointer is polled instead of being read
    // at once.
    ASSERT_TRUE(runEventsUntil([&] { return presenter.window() == nullptr; }, std::chrono::seconds(2)));
    presenter.showIfNeeded(0.01);
    // The delay asked for is 0.01 s, so 50 ms leave time for a window to turn up if the mark were
    // ignored.
    QTest::qWait(50);
    EXPECT_EQ(presenter.window(), nullptr);
    presenter.show();
    // show() does not look at the mark, and it builds a new view because the first one went with
    // its window.
    EXPECT_EQ(built, 2);
    ASSERT_NE(presenter.window(), nullptr);
    EXPECT_TRUE(defaults.boolValue("onboarding.shown", false));
    close();
    // Closing twice in a row must end like closing once, with the window released.
    close();
    ASSERT_TRUE(runEventsUntil([&] { return presenter.window() == nullptr; }, std::chrono::seconds(2)));
}

#include "TarnwellOnboardingTests.moc"
