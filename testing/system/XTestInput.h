#pragma once

// Real input on an X display through the server's XTest extension: the pointer moves and clicks
// and the keyboard types as a user's devices would, so the program under test receives ordinary
// X events and does with them whatever it does with a user's.

#include <cstdint>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace system_tests {

// X keysyms of the keys tests press beside printable text.
namespace keys {
constexpr uint32_t kReturn = 0xff0d;
constexpr uint32_t kTab = 0xff09;
constexpr uint32_t kEscape = 0xff1b;
constexpr uint32_t kLeft = 0xff51;
constexpr uint32_t kUp = 0xff52;
constexpr uint32_t kRight = 0xff53;
constexpr uint32_t kDown = 0xff54;
constexpr uint32_t kBackSpace = 0xff08;
constexpr uint32_t kEnd = 0xff57;
constexpr uint32_t kSpace = 0x0020;
} // namespace keys

class XTestInput {
public:
    // display: ":N". Not connected when the server or its XTest extension is missing.
    explicit XTestInput(const std::string& display);
    ~XTestInput();
    XTestInput(const XTestInput&) = delete;
    XTestInput& operator=(const XTestInput&) = delete;

    bool connected() const { return mReady; }

    // Each returns once the X server has taken the events in (a round trip follows them); what
    // the program does with them is for the test to observe.
    void moveTo(int x, int y);
    void click(int x, int y);
    // Presses at from, moves in steps to to, releases there.
    void drag(int fromX, int fromY, int toX, int toY);
    // Presses and releases a key (with Shift when the keysym sits on the key's shifted level).
    bool pressKey(uint32_t keysym);
    // Types printable ASCII text key by key; false when a character has no key.
    bool type(const std::string& text);

    enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight };
    // Moves the top-level window that shows at (x, y) into `corner` of the screen, flush with its
    // two edges, as a window manager moves a window its user drags there; false when none shows
    // there.
    bool moveWindowAt(int x, int y, Corner corner);

private:
    struct KeyStroke {
        uint8_t keycode = 0;
        bool shifted = false;
    };
    bool keyFor(uint32_t keysym, KeyStroke& stroke) const;
    void fake(uint8_t type, uint8_t detail, int x = 0, int y = 0);
    void sync();

    xcb_connection_t* mConnection = nullptr;
    uint32_t mRoot = 0;
    int mScreenWidth = 0;
    int mScreenHeight = 0;
    bool mReady = false;
    uint8_t mMinKeycode = 0;
    uint8_t mKeysymsPerKeycode = 0;
    std::vector<uint32_t> mKeysyms; // the server's keyboard mapping, from mMinKeycode on
    uint8_t mShift = 0;
};

} // namespace system_tests
