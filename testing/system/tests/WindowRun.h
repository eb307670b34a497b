#pragma once

// The shipped desktop program on a desktop of the test's own (a virtual X server, a private
// session bus and the accessibility bus), with the simulated HID bus preloaded, a screen reader's
// view of it (its accessible tree over AT-SPI) and a user's input devices (XTest). Everything is
// stopped and reaped in reverse order when the run goes: the program first (SIGTERM, its normal
// quit), then the buses and the X server.

#include "SystemRun.h"

#include "testing/ChildProcess.h"
#include "testing/ProgramRun.h"
#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"
#include "testing/system/AccessibleTree.h"
#include "testing/system/VirtualDesktop.h"
#include "testing/system/XTestInput.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace system_tests {

class WindowRun {
public:
    // The program's leak check runs at its quit when checkLeaks is set; a setUp that loads the
    // browser engine gives its own leak options (CloudWindow.h).
    //
    // setUp runs on the run's folder (the program's home) before the program starts and answers
    // entries of the program's environment to add, e.g. a policy file written there.
    using SetUp = std::function<std::vector<std::string>(const std::filesystem::path& folder)>;
    //
    // layout: the desktop's screens and work area (one 1280 x 1024 screen when not given).
    explicit WindowRun(bool checkLeaks = true, const SetUp& setUp = {}, VirtualDesktop::Layout layout = {})
        : mCheckLeaks(checkLeaks), mDesktop(mFolder.path(), std::chrono::seconds(120), std::move(layout))
    {
        testing_support::makePrivateRunFolder(mFolder);
        if (setUp) {
            mAdded = setUp(mFolder.path());
        }
        if (!mDesktop.started()) {
            return;
        }
        mTree = std::make_unique<AccessibleTree>(mDesktop.sessionBusAddress(), "Varen Perivox");
        mInput = std::make_unique<XTestInput>(mDesktop.display());
        if (!mTree->connected() || !mInput->connected()) {
            return;
        }
        mProgram = std::make_unique<testing_support::ChildProcess>(testing_support::testPath("TESSARY_APP_PATH"),
                                                                   environment());
    }
    ~WindowRun()
    {
        if (mProgram && mProgram->started()) {
            stopProgram();
        }
    }
    WindowRun(const WindowRun&) = delete;
    WindowRun& operator=(const WindowRun&) = delete;

    // Empty when everything runs; otherwise what did not start.
    std::string failure() const
    {
        if (!mDesktop.started()) {
            return mDesktop.failure();
        }
        if (!mTree->connected()) {
            return "the accessibility bus never answered";
        }
        if (!mInput->connected()) {
            return "the X server offers no XTest";
        }
        return mProgram->started() ? "" : "the program did not start";
    }

    AccessibleTree& tree() { return *mTree; }
    XTestInput& input() { return *mInput; }
    testing_support::ChildProcess& program() { return *mProgram; }
    std::filesystem::path log() const { return mFolder / "data" / "current_log.txt"; }
    // The program's home: its data folder ("data") and configuration folder ("config") are in it.
    const std::filesystem::path& folder() const { return mFolder.path(); }
    // The simulated bus's control socket (appEnvironmentIn names it).
    std::filesystem::path busSocket() const { return mFolder / "hid.sock"; }

    // Clicks the centre of element as it is on screen now; false when it has no box there.
    bool click(const AccessibleElement& element)
    {
        const auto box = mTree->extents(element.ref);
        if (!box || box->width <= 0 || box->height <= 0) {
            return false;
        }
        mInput->click(box->centreX(), box->centreY());
        return true;
    }

    // Clicks the showing element of role and name once it shows; false when it never did.
    bool click(const std::string& role, const std::string& name)
    {
        const auto element = mTree->waitFor(role, name);
        return element && click(*element);
    }

    // Shows the settings page's group `name` as a user would: its tab, once the accessory's settings
    // list it, is clicked until the group's panel shows (a page opened before the settings came
    // shows their first group when they come, which need not be this one).
    bool showSettingsGroup(const std::string& name, std::chrono::milliseconds limit = std::chrono::minutes(3))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!mTree->find("panel", name)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            const auto tab = mTree->waitFor("page tab", name, std::chrono::seconds(5));
            if (tab) {
                click(*tab);
                mTree->waitFor("panel", name, std::chrono::seconds(5));
            }
        }
        return true;
    }

    // Whether box lies wholly on the desktop's screen.
    static bool whollyOnScreen(const Extents& box)
    {
        return whollyIn(box, {0, 0, VirtualDesktop::kScreenWidth, VirtualDesktop::kScreenHeight});
    }

    // Whether box lies wholly inside area.
    static bool whollyIn(const Extents& box, const VirtualDesktop::Area& area)
    {
        return box.x >= area.x && box.y >= area.y && box.x + box.width <= area.x + area.width &&
               box.y + box.height <= area.y + area.height;
    }

    // The monitor that shows the centre of box (the whole screen without monitors).
    VirtualDesktop::Area screenAround(const Extents& box) const
    {
        const VirtualDesktop::Layout& layout = mDesktop.layout();
        VirtualDesktop::Area area{0, 0, layout.width, layout.height};
        for (const auto& monitor : layout.monitors) {
            if (whollyIn({box.centreX(), box.centreY(), 1, 1}, monitor)) {
                area = monitor;
            }
        }
        return area;
    }

    // Moves the window that shows `inside` (one of its elements) into `corner` of the screen, as a
    // user drags it there, and waits until `frame` (the window's own element) stands flush with
    // the corner's two edges; its box then, or nothing when it never got there.
    std::optional<Extents> moveWindowIntoCorner(const AccessibleElement& inside, const AccessibleElement& frame,
                                                XTestInput::Corner corner)
    {
        const auto box = mTree->extents(inside.ref);
        if (!box || !mInput->moveWindowAt(box->centreX(), box->centreY(), corner)) {
            return std::nullopt;
        }
        using Corner = XTestInput::Corner;
        const bool right = corner == Corner::TopRight || corner == Corner::BottomRight;
        const bool bottom = corner == Corner::BottomLeft || corner == Corner::BottomRight;
        std::optional<Extents> framed;
        const bool there = system_tests::eventually(
            [&] {
                framed = mTree->extents(frame.ref);
                const int width = mDesktop.layout().width;
                const int height = mDesktop.layout().height;
                return framed && whollyIn(*framed, {0, 0, width, height}) &&
                       (right ? framed->x + framed->width == width : framed->x == 0) &&
                       (bottom ? framed->y + framed->height == height : framed->y == 0);
            },
            std::chrono::seconds(60));
        return there ? framed : std::nullopt;
    }

    // Waits until the element of role and name shows with state on (or off).
    bool waitForState(const std::string& role, const std::string& name, AccessibleState state, bool on)
    {
        return system_tests::eventually(
            [&] {
                const auto element = mTree->find(role, name);
                return element && element->has(state) == on;
            },
            std::chrono::seconds(120));
    }

    // SIGTERM takes the program through its normal quit: its exit status and its output.
    std::pair<int, std::string> stopProgram()
    {
        mProgram->signal(SIGTERM);
        const int status = mProgram->wait();
        return {status, mProgram->readRest()};
    }

    // Starts the program again on the same folders and desktop, as a user starts it after a quit;
    // the last run must have been stopped.
    bool restartProgram()
    {
        mProgram = std::make_unique<testing_support::ChildProcess>(testing_support::testPath("TESSARY_APP_PATH"),
                                                                   environment());
        return mProgram->started();
    }

private:
    std::vector<std::string> environment() const
    {
        auto replacing = mDesktop.environment();
        replacing.insert(replacing.end(), mAdded.begin(), mAdded.end());
        return appEnvironmentIn(mFolder, mCheckLeaks, replacing);
    }

    bool mCheckLeaks;
    std::vector<std::string> mAdded;
    testing_support::TempDataFolder mFolder{"system-window"};
    VirtualDesktop mDesktop;
    std::unique_ptr<AccessibleTree> mTree;
    std::unique_ptr<XTestInput> mInput;
    std::unique_ptr<testing_support::ChildProcess> mProgram;
};

} // namespace system_tests
