/*
 * Drives an X display by sending XTest requests over one xcb connection. The constructor connects,
 * reads the root window, the screen size and the keyboard mapping, and sets mReady only once all
 * of that has worked; without it no event is sent. Pointer and key actions queue their events
 * through fake and end with sync, so they return after the server has processed them. Typing goes
 * from type through pressKey to keyFor, which looks a keysym up in the stored mapping.
 */
#include "XTestInput.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>

namespace system_tests {

namespace {

constexpr uint32_t kShiftL = 0xffe1;
constexpr uint8_t kLeftButton = 1;
constexpr int kDragSteps = 8;

} // namespace

XTestInput::XTestInput(const std::string& display)
{
    mConnection = xcb_connect(display.c_str(), nullptr);
    // A failed xcb_connect still returns a connection object, so the error state is tested too;
    // the destructor releases it either way.
    if (!mConnection || xcb_connection_has_error(mConnection)) {
        return;
    }
    const xcb_setup_t* setup = xcb_get_setup(mConnection);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    mRoot = screen->root;
    mScreenWidth = screen->width_in_pixels;
    mScreenHeight = screen->height_in_pixels;

    // The reply's content is not used: a null one means the server cannot answer XTest requests.
    xcb_test_get_version_reply_t* version =
        xcb_test_get_version_reply(mConnection, xcb_test_get_version(mConnection, 2, 2), nullptr);
    if (!version) {
        return;
    }
    std::free(version);

    mMinKeycode = setup->min_keycode;
    const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
        mConnection, xcb_get_keyboard_mapping(mConnection, setup->min_keycode, count), nullptr);
    if (!mapping) {
        return;
    }
    mKeysymsPerKeycode = mapping->keysyms_per_keycode;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
    // The keysyms lie inside the reply, so they are copied before it is freed.
    mKeysyms.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(mapping));
    std::free(mapping);

    KeyStroke shift;
    if (!keyFor(kShiftL, shift)) {
        return;
    }
    mShift = shift.keycode;
    mReady = true;
}

XTestInput::~XTestInput()
{
    if (mConnection) {
        xcb_disconnect(mConnection);
    }
}

// The mapping is a flat table with mKeysymsPerKeycode entries for each keycode, starting at
// mMinKeycode. With 7 entries a key and a lowest keycode of 8, a match at index 211 is key 30,
// level 1: keycode 38 with Shift. The lowest matching keycode wins, and its plain level is tried
// before its shifted one.
bool XTestInput::keyFor(uint32_t keysym, KeyStroke& stroke) const
{
    // With a width of zero the loop's bound would never grow past a non-empty table.
    if (mKeysymsPerKeycode == 0) {
        return false;
    }
    // The first two levels of a key are its plain and its shifted symbol.
    const int levels = mKeysymsPerKeycode < 2 ? mKeysymsPerKeycode : 2;
    for (size_t key = 0; key * mKeysymsPerKeycode < mKeysyms.size(); ++key) {
        for (int level = 0; level < levels; ++level) {
            if (mKeysyms[key * mKeysymsPerKeycode + level] == keysym) {
                stroke.keycode = static_cast<uint8_t>(mMinKeycode + key);
                stroke.shifted = level == 1;
                return true;
            }
        }
    }
    return false;
}

// Only queues the request. The coordinates matter for motion, where a detail of 0 makes them
// absolute; buttons and keys act wherever the pointer and focus are.
void XTestInput::fake(uint8_t type, uint8_t detail, int x, int y)
{
    xcb_test_fake_input(mConnection, type, detail, XCB_CURRENT_TIME, mRoot, static_cast<int16_t>(x),
                        static_cast<int16_t>(y), XCB_NONE);
}

void XTestInput::sync()
{
    // A reply comes after the server has handled every request before it.
    std::free(xcb_get_input_focus_reply(mConnection, xcb_get_input_focus(mConnection), nullptr));
}

bool XTestInput::moveWindowAt(int x, int y, Corner corner)
{
    if (!mReady) {
        return false;
    }
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(mConnection, xcb_query_tree(mConnection, mRoot), nullptr);
    if (!tree) {
        return false;
    }
    // Children come in stacking order, the topmost last; without a window manager each top-level
    // window is a child of the root, at its own position.
    const xcb_window_t* children = xcb_query_tree_children(tree);
    xcb_window_t found = XCB_NONE;
    int width = 0;
    int height = 0;
    for (int i = xcb_query_tree_children_length(tree) - 1; i >= 0 && found == XCB_NONE; --i) {
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            mConnection, xcb_get_window_attributes(mConnection, children[i]), nullptr);
        // A window can vanish after the tree was read; its reply is then null and it is passed
        // over.
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (!viewable) {
            continue;
        }
        xcb_get_geometry_reply_t* box =
            xcb_get_geometry_reply(mConnection, xcb_get_geometry(mConnection, children[i]), nullptr);
        if (box && x >= box->x && y >= box->y && x < box->x + box->width && y < box->y + box->height) {
            found = children[i];
            // The geometry's size leaves out the border, which has to fit on the screen as well.
            width = box->width + 2 * box->border_width;
            height = box->height + 2 * box->border_width;
        }
        std::free(box);
    }
    std::free(tree);
    if (found == XCB_NONE) {
        return false;
    }
    const bool right = corner == Corner::TopRight || corner == Corner::BottomRight;
    const bool bottom = corner == Corner::BottomLeft || corner == Corner::BottomRight;
    // On a 1280 pixel wide screen, a 400 pixel window with a 1 pixel border counts as 402 and goes
    // to x = 878 on the right.
    const uint32_t position[] = {static_cast<uint32_t>(right ? mScreenWidth - width : 0),
                                 static_cast<uint32_t>(bottom ? mScreenHeight - height : 0)};
    xcb_configure_window(mConnection, found, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
    sync();
    return true;
}

void XTestInput::moveTo(int x, int y)
{
    if (!mReady) {
        return;
    }
    fake(XCB_MOTION_NOTIFY, 0, x, y);
    sync();
}

void XTestInput::click(int x, int y)
{
    if (!mReady) {
        return;
    }
    fake(XCB_MOTION_NOTIFY, 0, x, y);
    fake(XCB_BUTTON_PRESS, kLeftButton);
    fake(XCB_BUTTON_RELEASE, kLeftButton);
    sync();
}

void XTestInput::drag(int fromX, int fromY, int toX, int toY)
{
    if (!mReady) {
        return;
    }
    fake(XCB_MOTION_NOTIFY, 0, fromX, fromY);
    fake(XCB_BUTTON_PRESS, kLeftButton);
    sync();
    for (int step = 1; step <= kDragSteps; ++step) {
        // Multiplying before dividing keeps the steps even and ends exactly on the target: from 10
        // to 30, step 3 gives 17 and step 8 gives 30.
        fake(XCB_MOTION_NOTIFY, 0, fromX + (toX - fromX) * step / kDragSteps, fromY + (toY - fromY) * step / kDragSteps);
        sync();
    }
    fake(XCB_BUTTON_RELEASE, kLeftButton);
    sync();
}

bool XTestInput::pressKey(uint32_t keysym)
{
    KeyStroke stroke;
    if (!mReady || !keyFor(keysym, stroke)) {
        return false;
    }
    // Shift goes down before the key and up after it, so it does not stay held for later input.
    if (stroke.shifted) {
        fake(XCB_KEY_PRESS, mShift);
    }
    fake(XCB_KEY_PRESS, stroke.keycode);
    fake(XCB_KEY_RELEASE, stroke.keycode);
    if (stroke.shifted) {
        fake(XCB_KEY_RELEASE, mShift);
    }
    sync();
    return true;
}

bool XTestInput::type(const std::string& text)
{
    for (const char character : text) {
        // Printable ASCII characters are their own keysyms.
        const auto code = static_cast<unsigned char>(character);
        // Stops at the first character that fails; those before it have already been typed.
        if (code < 0x20 || code > 0x7e || !pressKey(code)) {
            return false;
        }
    }
    return true;
}

} // namespace system_tests
