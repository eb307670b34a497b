// The shipped desktop program on a virtual X server of the test's own, nobody signed in, driven
// as a user drives it: its controls are found in its accessible tree over AT-SPI, as a screen
// reader finds them, and clicked and typed into with real input through XTest. What the program
// does is read back from outside: its accessible tree, its log and the HID reports it wrote.

#include "SystemRun.h"
#include "WindowRun.h"

#include "testing/hid/SimHidControlClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace {

using system_tests::AccessibleElement;
using system_tests::AccessibleState;
using system_tests::WindowRun;
using testing_support::SimHidControl;

constexpr const char* kButton = "push button";
constexpr const char* kWelcome = "Welcome to the Varen Perivox";
// A text field is named by its placeholder while it is empty.
constexpr const char* kEmailField = "name@example.com";

bool quitCleanly(WindowRun& run)
{
    const auto [status, output] = run.stopProgram();
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Quit requested by signal 15"), std::string::npos) << output;
    EXPECT_FALSE(system_tests::hasSanitizerReport(output)) << output;
    return status == 0;
}

TEST(SignInWindow, SignInAsksForTheEmailWhichIsTypedAndSentToBeChecked)
{
    WindowRun run;
    ASSERT_EQ(run.failure(), "");
    ASSERT_TRUE(run.tree().waitFor(kButton, "Sign in")) << run.program().output() << run.tree().describe();
    EXPECT_TRUE(run.tree().find("label", kWelcome)) << run.tree().describe();
    EXPECT_TRUE(run.tree().find(kButton, "Skip")) << run.tree().describe();
    // The start page asks for nothing yet.
    EXPECT_FALSE(run.tree().find("text", kEmailField)) << run.tree().describe();
    EXPECT_FALSE(run.tree().find(kButton, "Back")) << run.tree().describe();

    // Sign in leads to the e-mail entry, and Back from there to the start page again.
    ASSERT_TRUE(run.click(kButton, "Sign in"));
    ASSERT_TRUE(run.tree().waitFor("text", kEmailField)) << run.tree().describe();
    EXPECT_TRUE(run.tree().find("label", "Enter your email to check if you have a Halvo account."))
        << run.tree().describe();
    EXPECT_FALSE(run.tree().find(kButton, "Sign in")) << run.tree().describe();
    ASSERT_TRUE(run.click(kButton, "Back"));
    ASSERT_TRUE(run.tree().waitUntilGone("text", kEmailField)) << run.tree().describe();
    ASSERT_TRUE(run.click(kButton, "Sign in"));

    const auto field = run.tree().waitFor("text", kEmailField);
    ASSERT_TRUE(field) << run.tree().describe();
    ASSERT_TRUE(run.click(*field));
    ASSERT_TRUE(run.input().type("someone@example.com"));
    // Typed key by key into the field (which is named by its text once it has one).
    EXPECT_TRUE(system_tests::eventually(
        [&] {
            const auto typed = run.tree().findWhere([](const AccessibleElement& e) { return e.role == "text"; });
            return typed && run.tree().text(typed->ref) == "someone@example.com";
        },
        std::chrono::seconds(120)))
        << run.tree().describe();

    // Next sends the address to be checked. This run knows no maker's cloud (the sign-in through a
    // cloud belongs to the loopback cloud's tests), so the check fails at once: the page says so,
    // and Back leads to the e-mail page again.
    ASSERT_TRUE(run.click(kButton, "Next"));
    EXPECT_TRUE(run.tree().waitFor("label", "We couldn't check your email. Check your connection and try again."))
        << run.tree().describe();
    EXPECT_TRUE(run.tree().waitUntilGone("text", "someone@example.com")) << run.tree().describe();
    EXPECT_FALSE(run.tree().find(kButton, "Next")) << run.tree().describe();
    EXPECT_TRUE(run.tree().find(kButton, "Try again")) << run.tree().describe();
    ASSERT_TRUE(run.click(kButton, "Back"));
    EXPECT_TRUE(run.tree().waitFor(kButton, "Next")) << run.tree().describe();
    quitCleanly(run);
}

// Each way out of the sign-in window at the first start leaves it for the main window.
struct WayOut {
    const char* name;
    std::function<bool(WindowRun&)> take;
};

class SignInWindowWayOut : public testing::TestWithParam<WayOut> {};

TEST_P(SignInWindowWayOut, ClosesItAndShowsTheMainWindow)
{
    WindowRun run;
    ASSERT_EQ(run.failure(), "");
    ASSERT_TRUE(run.tree().waitFor("label", kWelcome)) << run.program().output() << run.tree().describe();
    // The main window waits for the sign-in window.
    EXPECT_FALSE(run.tree().find(kButton, "Accessories")) << run.tree().describe();

    ASSERT_TRUE(GetParam().take(run));
    EXPECT_TRUE(run.tree().waitUntilGone("label", kWelcome)) << run.tree().describe();
    EXPECT_TRUE(run.tree().waitFor(kButton, "Accessories")) << run.tree().describe();
    EXPECT_TRUE(run.program().waitForOutput("Main window first frame")) << run.program().output();
    quitCleanly(run);
}

INSTANTIATE_TEST_SUITE_P(
    ByMouseAndKeyboard, SignInWindowWayOut,
    testing::Values(WayOut{"Skip", [](WindowRun& run) { return run.click(kButton, "Skip"); }},
                    WayOut{"CloseButton",
                           [](WindowRun& run) {
                               // The header's close button, not the main window's of the same name.
                               const auto close = run.tree().waitFor(kButton, "Close");
                               return close && run.click(*close);
                           }},
                    WayOut{"EscapeKey",
                           [](WindowRun& run) {
                               // A click on the page gives the window the keyboard.
                               return run.click("label", kWelcome) &&
                                      run.input().pressKey(system_tests::keys::kEscape);
                           }}),
    [](const testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });

} // namespace

// A home card is the button of its accessory's half, named after the accessory and described by
// its connection.
bool isConnectedCard(const AccessibleElement& element)
{
    return element.role == kButton && element.name == "Varen 461" && element.description == "Connected";
}

TEST(HomePage, APluggedAccessorysCardAppearsAndAClickOpensItsSettings)
{
    WindowRun run;
    ASSERT_EQ(run.failure(), "");
    // Nobody signs in: the program lets the user skip to the home page.
    ASSERT_TRUE(run.click(kButton, "Skip")) << run.program().output() << run.tree().describe();
    ASSERT_TRUE(run.tree().waitFor(kButton, "Accessories")) << run.tree().describe();
    EXPECT_FALSE(run.tree().findWhere(isConnectedCard)) << run.tree().describe();

    SimHidControl bus(run.busSocket());
    ASSERT_TRUE(bus.connected()) << "the preloaded bus never opened its control socket";
    ASSERT_TRUE(bus.waitForMonitor());
    const std::string path = "/dev/hidraw-window-1";
    ASSERT_EQ(bus.plug("accessory", path, system_tests::headset("HS-WIN-1")), "ok");
    ASSERT_TRUE(system_tests::reportedConnected(run.log(), "HS-WIN-1"));

    const auto card = run.tree().waitWhere(isConnectedCard);
    ASSERT_TRUE(card) << run.tree().describe();
    ASSERT_TRUE(run.click(*card));
    EXPECT_TRUE(run.tree().waitFor("frame", "Advanced Settings")) << run.tree().describe();
    // The headset family's groups of settings, as its configuration names them.
    for (const char* group : {"General", "Calls and meetings", "Mute", "Language"}) {
        EXPECT_TRUE(run.tree().find("page tab", group)) << group << "\n" << run.tree().describe();
    }
    ASSERT_TRUE(run.click(kButton, "Back to Home"));
    EXPECT_TRUE(run.tree().waitUntilGone("frame", "Advanced Settings")) << run.tree().describe();
    EXPECT_TRUE(run.tree().waitWhere(isConnectedCard)) << run.tree().describe();

    // Unplugged, its card goes.
    ASSERT_EQ(bus.unplug(path), "ok");
    EXPECT_TRUE(system_tests::eventually([&] { return !run.tree().findWhere(isConnectedCard); },
                                            std::chrono::seconds(120)))
        << run.tree().describe();
    quitCleanly(run);
}

namespace {

using Corner = system_tests::XTestInput::Corner;
using system_tests::VirtualDesktop;

std::string boxText(const std::optional<system_tests::Extents>& box)
{
    if (!box) {
        return "no box";
    }
    return std::to_string(box->x) + "," + std::to_string(box->y) + " " + std::to_string(box->width) + "x" +
           std::to_string(box->height);
}

std::string areaText(const VirtualDesktop::Area& area)
{
    return boxText(system_tests::Extents{area.x, area.y, area.width, area.height});
}

// A laptop's 1280 x 800 screen.
VirtualDesktop::Layout laptop()
{
    VirtualDesktop::Layout layout;
    layout.width = 1280;
    layout.height = 800;
    return layout;
}

// Two 1280 x 800 screens side by side.
VirtualDesktop::Layout twoScreens()
{
    VirtualDesktop::Layout layout;
    layout.width = 2560;
    layout.height = 800;
    layout.monitors = {{0, 0, 1280, 800}, {1280, 0, 1280, 800}};
    return layout;
}

struct Placement {
    const char* name;
    Corner corner;
    VirtualDesktop::Layout (*layout)();
};

// The window of a dialog: the frame listed right before the dialog's own element.
std::optional<system_tests::Extents> windowOf(WindowRun& run, const AccessibleElement& dialog)
{
    std::optional<system_tests::Extents> window;
    const auto all = run.tree().showing();
    for (size_t i = 1; i < all.size(); ++i) {
        if (all[i].ref == dialog.ref && all[i - 1].role == "frame") {
            window = run.tree().extents(all[i - 1].ref);
        }
    }
    return window;
}

// Skips the sign-in and moves the main window into the case's corner of the desktop; the screen
// that then shows the main window.
std::optional<VirtualDesktop::Area> mainWindowInCorner(WindowRun& run, Corner corner)
{
    EXPECT_TRUE(run.click(kButton, "Skip")) << run.program().output() << run.tree().describe();
    const auto accessories = run.tree().waitFor(kButton, "Accessories");
    const auto main = run.tree().find("frame", "Varen Perivox");
    if (!accessories || !main) {
        ADD_FAILURE() << run.tree().describe();
        return std::nullopt;
    }
    const auto mainBox = run.moveWindowIntoCorner(*accessories, *main, corner);
    if (!mainBox) {
        ADD_FAILURE() << boxText(run.tree().extents(main->ref)) << "\n" << run.tree().describe();
        return std::nullopt;
    }
    return run.screenAround(*mainBox);
}

class DialogPlacement : public testing::TestWithParam<Placement> {};

// The issue report opens wholly on the screen that shows the main window, whichever corner of it
// the main window stands in, its first question and Send within reach.
TEST_P(DialogPlacement, TheIssueReportOpensWhollyOnTheMainWindowsScreen)
{
    WindowRun run(true, {}, GetParam().layout());
    ASSERT_EQ(run.failure(), "");
    const auto screen = mainWindowInCorner(run, GetParam().corner);
    ASSERT_TRUE(screen);

    ASSERT_TRUE(run.click(kButton, "Support")) << run.tree().describe();
    ASSERT_TRUE(run.click(kButton, "Report an issue")) << run.tree().describe();
    const auto dialog = run.tree().waitFor("dialog", "Report an issue");
    ASSERT_TRUE(dialog) << run.tree().describe();
    const auto window = windowOf(run, *dialog);
    ASSERT_TRUE(window && window->width > 0 && window->height > 0) << run.tree().describe();
    EXPECT_TRUE(WindowRun::whollyIn(*window, *screen)) << boxText(window) << " on " << areaText(*screen);
    for (const auto& [role, name] :
         {std::pair<std::string, std::string>{"text", "Required: add a short summary of the issue."},
          std::pair<std::string, std::string>{kButton, "Send"}}) {
        const auto element = run.tree().find(role, name);
        ASSERT_TRUE(element) << name << "\n" << run.tree().describe();
        const auto box = run.tree().extents(element->ref);
        EXPECT_TRUE(box && WindowRun::whollyIn(*box, *screen)) << name << " at " << boxText(box);
    }
    quitCleanly(run);
}

// An accessory's confirmation box opens wholly on the screen that shows the main window, its
// buttons within reach, whichever corner of it the main window stands in.
TEST_P(DialogPlacement, AMessageBoxOpensWhollyOnTheMainWindowsScreen)
{
    WindowRun run(true, {}, GetParam().layout());
    ASSERT_EQ(run.failure(), "");
    SimHidControl bus(run.busSocket());
    ASSERT_TRUE(bus.connected()) << "the preloaded bus never opened its control socket";
    ASSERT_TRUE(bus.waitForMonitor());
    ASSERT_EQ(bus.plug("accessory", "/dev/hidraw-box-1", system_tests::headset("HS-BOX-1")), "ok");
    ASSERT_TRUE(system_tests::reportedConnected(run.log(), "HS-BOX-1"));
    const auto screen = mainWindowInCorner(run, GetParam().corner);
    ASSERT_TRUE(screen);

    const auto card = run.tree().waitWhere(isConnectedCard);
    ASSERT_TRUE(card) << run.tree().describe() << "The program's log:\n" << testing_support::readFileFrom(run.log(), 0);
    ASSERT_TRUE(run.click(*card));
    ASSERT_TRUE(run.tree().waitFor("frame", "Advanced Settings")) << run.tree().describe();
    const auto reset = run.tree().waitWhere(
        [](const AccessibleElement& e) { return e.role == kButton && e.name.rfind("Reset", 0) == 0; },
        std::chrono::minutes(3));
    ASSERT_TRUE(reset) << run.tree().describe();
    ASSERT_TRUE(run.click(*reset));
    const auto proceed = run.tree().waitFor(kButton, "Proceed");
    ASSERT_TRUE(proceed) << run.tree().describe();
    const auto proceedBox = run.tree().extents(proceed->ref);
    ASSERT_TRUE(proceedBox);
    // The box's dialog is the one that holds its Proceed button.
    const auto dialog = run.tree().findWhere([&](const AccessibleElement& e) {
        if (e.role != "dialog") {
            return false;
        }
        const auto box = run.tree().extents(e.ref);
        return box && WindowRun::whollyIn(*proceedBox, {box->x, box->y, box->width, box->height});
    });
    ASSERT_TRUE(dialog) << run.tree().describe();
    const auto window = windowOf(run, *dialog);
    ASSERT_TRUE(window && window->width > 0 && window->height > 0) << run.tree().describe();
    EXPECT_TRUE(WindowRun::whollyIn(*window, *screen)) << boxText(window) << " on " << areaText(*screen);
    const auto cancel = run.tree().find(kButton, "Cancel");
    ASSERT_TRUE(cancel) << run.tree().describe();
    const auto cancelBox = run.tree().extents(cancel->ref);
    EXPECT_TRUE(cancelBox && WindowRun::whollyIn(*cancelBox, *screen)) << boxText(cancelBox);
    ASSERT_TRUE(run.click(*cancel));
    EXPECT_TRUE(run.tree().waitUntilGone(kButton, "Proceed")) << run.tree().describe();
    quitCleanly(run);
}

INSTANTIATE_TEST_SUITE_P(MainWindowAt, DialogPlacement,
                         testing::Values(Placement{"TopLeft", Corner::TopLeft, laptop},
                                         Placement{"TopRight", Corner::TopRight, laptop},
                                         Placement{"BottomLeft", Corner::BottomLeft, laptop},
                                         Placement{"BottomRight", Corner::BottomRight, laptop},
                                         Placement{"SecondScreenTopRight", Corner::TopRight, twoScreens},
                                         Placement{"SecondScreenBottomRight", Corner::BottomRight, twoScreens}),
                         [](const testing::TestParamInfo<Placement>& info) { return std::string(info.param.name); });

// On a 1366 x 768 screen, lower than the 636 x 812 sign-in window, the window keeps its size and
// its header stays on the screen, at its top.
TEST(SignInWindowPlacement, ItsHeaderStaysAtTheTopOfAScreenLowerThanTheWindow)
{
    VirtualDesktop::Layout layout;
    layout.width = 1366;
    layout.height = 768;
    WindowRun run(true, {}, layout);
    ASSERT_EQ(run.failure(), "");
    const auto welcome = run.tree().waitFor("label", kWelcome);
    ASSERT_TRUE(welcome) << run.program().output() << run.tree().describe();
    const auto welcomeBox = run.tree().extents(welcome->ref);
    ASSERT_TRUE(welcomeBox);
    // The sign-in window is the largest element that holds its welcome (a widget window shows no
    // frame of its own in the tree).
    std::optional<system_tests::Extents> box;
    for (const auto& element : run.tree().showing()) {
        const auto extents = run.tree().extents(element.ref);
        if (extents && WindowRun::whollyIn(*welcomeBox, {extents->x, extents->y, extents->width, extents->height}) &&
            (!box || int64_t(extents->width) * extents->height > int64_t(box->width) * box->height)) {
            box = extents;
        }
    }
    ASSERT_TRUE(box) << run.tree().describe();
    EXPECT_EQ(box->width, 636);
    EXPECT_EQ(box->height, 812);
    EXPECT_EQ(box->y, 0) << boxText(box) << ": the header at the screen's top";
    EXPECT_EQ(box->x, (1366 - 636) / 2) << boxText(box);
    EXPECT_TRUE(WindowRun::whollyIn(*welcomeBox, {0, 0, 1366, 768})) << boxText(welcomeBox);
    // The header's close button stays within reach.
    const auto close = run.tree().find(kButton, "Close");
    ASSERT_TRUE(close) << run.tree().describe();
    const auto closeBox = run.tree().extents(close->ref);
    EXPECT_TRUE(closeBox && WindowRun::whollyIn(*closeBox, {0, 0, 1366, 768})) << boxText(closeBox);
    quitCleanly(run);
}

} // namespace
