// The shipped desktop program on a virtual X server of the test's own, nobody signed in, driven
// as a user drives it: its controls are found in its accessible tree over AT-SPI, as a screen
// reader finds them, and clicked and typed into with real input through XTest. What the program
// does is read back from outside: its accessible tree, its log and the HID reports it wrote.

#include "SystemRun.h"
#include "WindowRun.h"

#include "testing/hid/SimHidControlClient.h"

#include <gtest/gtest.h>

#include <chrono>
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

struct ScreenCorner {
    const char* name;
    Corner corner;
};

std::string boxText(const std::optional<system_tests::Extents>& box)
{
    if (!box) {
        return "no box";
    }
    return std::to_string(box->x) + "," + std::to_string(box->y) + " " + std::to_string(box->width) + "x" +
           std::to_string(box->height);
}

class DialogPlacement : public testing::TestWithParam<ScreenCorner> {};

// The issue report opens wholly on the screen whichever corner of it the main window stands in,
// its first question and Send within reach.
TEST_P(DialogPlacement, TheIssueReportOpensWhollyOnTheScreen)
{
    WindowRun run;
    ASSERT_EQ(run.failure(), "");
    ASSERT_TRUE(run.click(kButton, "Skip")) << run.program().output() << run.tree().describe();
    const auto accessories = run.tree().waitFor(kButton, "Accessories");
    ASSERT_TRUE(accessories) << run.tree().describe();
    const auto main = run.tree().find("frame", "Varen Perivox");
    ASSERT_TRUE(main) << run.tree().describe();
    const auto mainBox = run.moveWindowIntoCorner(*accessories, *main, GetParam().corner);
    ASSERT_TRUE(mainBox) << boxText(run.tree().extents(main->ref)) << "\n" << run.tree().describe();

    ASSERT_TRUE(run.click(kButton, "Support")) << run.tree().describe();
    ASSERT_TRUE(run.click(kButton, "Report an issue")) << run.tree().describe();
    const auto dialog = run.tree().waitFor("dialog", "Report an issue");
    ASSERT_TRUE(dialog) << run.tree().describe();
    // The dialog's window is the frame that holds it.
    std::optional<system_tests::Extents> window;
    const auto all = run.tree().showing();
    for (size_t i = 1; i < all.size(); ++i) {
        if (all[i].ref == dialog->ref && all[i - 1].role == "frame") {
            window = run.tree().extents(all[i - 1].ref);
        }
    }
    ASSERT_TRUE(window && window->width > 0 && window->height > 0) << run.tree().describe();
    EXPECT_TRUE(WindowRun::whollyOnScreen(*window))
        << boxText(window) << " with the main window at " << boxText(mainBox);
    for (const auto& [role, name] :
         {std::pair<std::string, std::string>{"text", "Required: add a short summary of the issue."},
          std::pair<std::string, std::string>{kButton, "Send"}}) {
        const auto element = run.tree().find(role, name);
        ASSERT_TRUE(element) << name << "\n" << run.tree().describe();
        const auto box = run.tree().extents(element->ref);
        EXPECT_TRUE(box && WindowRun::whollyOnScreen(*box)) << name << " at " << boxText(box);
    }
    quitCleanly(run);
}

INSTANTIATE_TEST_SUITE_P(MainWindowAt, DialogPlacement,
                         testing::Values(ScreenCorner{"TopLeft", Corner::TopLeft},
                                         ScreenCorner{"TopRight", Corner::TopRight},
                                         ScreenCorner{"BottomLeft", Corner::BottomLeft},
                                         ScreenCorner{"BottomRight", Corner::BottomRight}),
                         [](const testing::TestParamInfo<ScreenCorner>& info) { return std::string(info.param.name); });

} // namespace
