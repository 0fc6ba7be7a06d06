/*
 * Checks that a key held on a real X display reaches an action through polling. The test opens its
 * own connection, injects key events through XTest and steps the input by hand, so each
 * expectation follows one known update.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <boost/make_shared.hpp>

#include <SFML/Window/Keyboard.hpp>

#include "support/XWindow.h"
#include "vd/frontend/Input.h"
#include "vd/frontend/InputDevices.h"

namespace {

// A key pressed on the display through XTest, as a player would; released on leaving.
class HeldKey {
public:
    HeldKey(Display* display, KeySym key) : m_display(display), m_code(XKeysymToKeycode(display, key))
    {
        XTestFakeKeyEvent(m_display, m_code, True, CurrentTime);
        // Waits until the server has processed the press, so the next update finds the key already
        // down.
        XSync(m_display, False);
    }
    ~HeldKey() { release(); }
    void release()
    {
        // The destructor calls this again after an early release; the flag keeps a second key-up
        // from being sent.
        if (m_held) {
            XTestFakeKeyEvent(m_display, m_code, False, CurrentTime);
            XSync(m_display, False);
            m_held = false;
        }
    }

private:
    Display* m_display;
    KeyCode m_code;
    bool m_held = true;
};

TEST(KeyInputGl, KeyHeldOnTheDisplayPressesTheAction)
{
    ASSERT_TRUE(vd::test::holdDisplay());
    ASSERT_TRUE(vd::hasDisplay());
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    int event, error, major, minor;
    ASSERT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor));

    vd::Input input;
    boost::shared_ptr<vd::ActionState> action = input.createAction();
    action->inputs.push_back(boost::make_shared<vd::KeyInput>(sf::Keyboard::J));
    input.update(16);
    EXPECT_FALSE(action->isPressed);
    {
        // The inner scope ends before XCloseDisplay, because the destructor sends the release over
        // this connection.
        HeldKey held(display, XK_j);
        input.update(16);
        EXPECT_TRUE(action->isPressed);
        EXPECT_TRUE(action->justPressed);
        input.update(16);
        EXPECT_TRUE(action->isPressed);
        EXPECT_FALSE(action->justPressed);
    }
    input.update(16);
    EXPECT_FALSE(action->isPressed);
    EXPECT_TRUE(action->justReleased);
    // Four updates of 16 have run but the total is 32: two of them count, and the release has not
    // reset it.
    EXPECT_EQ(action->elapsed, 32u);
    XCloseDisplay(display);
}

}  // namespace
