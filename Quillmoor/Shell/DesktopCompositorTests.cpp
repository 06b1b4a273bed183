#include "Quillmoor/Shell/DesktopCompositor.h"
#include "Quillmoor/Shell/SwitcherController.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QGuiApplication>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

using namespace quillmoor;

// Under a real X server (the screens test's Xvfb, which has no compositing manager): the
// application sees a compositor only while some client owns the screen's selection for one.
TEST(DesktopCompositor, FollowsTheOwnerOfTheScreensCompositingSelection)
{
    tarnwell::testApplication();
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X11 session (the Xvfb run of these tests)";
    EXPECT_FALSE(desktopComposites());

    // A stand-in compositing manager: another client takes the selection, as a real one does.
    xcb_connection_t* manager = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(manager));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(manager)).data;
    xcb_window_t window = xcb_generate_id(manager);
    xcb_create_window(manager, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
        XCB_COPY_FROM_PARENT, 0, nullptr);
    const char name[] = "_NET_WM_CM_S0";
    auto* atom = xcb_intern_atom_reply(manager, xcb_intern_atom(manager, 0, sizeof name - 1, name), nullptr);
    ASSERT_NE(atom, nullptr);
    xcb_set_selection_owner(manager, window, atom->atom, XCB_CURRENT_TIME);
    std::free(atom);
    std::free(xcb_get_input_focus_reply(manager, xcb_get_input_focus(manager), nullptr));
    EXPECT_TRUE(desktopComposites());

    // The server lets a client's selections go once it has handled the client's end, which on a
    // busy machine can come after our next request.
    xcb_disconnect(manager);
    tarnwell::runEventsUntil([] { return !desktopComposites(); }, std::chrono::seconds(5));
    EXPECT_FALSE(desktopComposites());
}

// Without a compositor the switcher is an opaque panel cut to its rounded shape: nothing of it is
// left see-through for the desktop to fill with black.
TEST(DesktopCompositor, TheSwitcherWithoutOneIsAnOpaqueRoundedPanel)
{
    tarnwell::testApplication();
    SwitcherPanel panel(false);
    panel.resize(SwitcherView::panelSize(2));
    panel.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel.testAttribute(Qt::WA_TranslucentBackground));
    QRegion mask = panel.mask();
    ASSERT_FALSE(mask.isEmpty());
    int inside = SwitcherView::margin;
    EXPECT_FALSE(mask.contains(QPoint(inside, inside))) << "the corner is cut round";
    EXPECT_TRUE(mask.contains(QPoint(panel.width() / 2, inside + 1)));
    EXPECT_FALSE(mask.contains(QPoint(panel.width() / 2, inside - 2))) << "no shadow margin";
    QImage picture = panel.grab().toImage();
    QPoint middle(panel.width() / 2, inside + SwitcherView::panelRadius / 2);
    EXPECT_EQ(picture.pixelColor(middle).alpha(), 255);

    SwitcherPanel glassy(true);
    EXPECT_TRUE(glassy.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(glassy.mask().isEmpty());
}
