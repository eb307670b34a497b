// The shipped desktop program with a plugged accessory whose settings schema comes from the
// loopback maker's cloud: the accessory's card on the home page, its settings page opened with a
// real click, a switch on it moved with a real click, and what follows read back from outside: the
// HID report the program wrote to the accessory, and the window's switch as the accessory reports
// it. The program finds the schema where the firmware manifest for the model points and, signed
// in, asks the cloud for the device's configuration once the schema is in.
//
// With the accessory's answer held back, the window shows the clicked value until the answer and
// the accessory's value from then on: also when another setting's report comes in between, when
// the accessory keeps its old value, and when no answer ever comes (after the answer wait).

#include "CloudWindow.h"

#include "testing/hid/SimHidControlClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using system_tests::AccessibleElement;
using system_tests::AccessibleState;
using system_tests::WindowRun;
using testing_cloud::Endpoint;
using testing_cloud::MakerCloud;
using testing_support::SimHidControl;

constexpr const char* kButton = system_tests::kButton;
constexpr const char* kSerial = "HS-SET-1";
constexpr const char* kPath = "/dev/hidraw-settings-1";
// The accessory family's auto-answer usage: a one-byte switch, 1 on.
constexpr uint8_t kAutoAnswer = 9;
// How the window names the auto-answer switch.
constexpr const char* kAutoAnswerName = "Auto-answer call";

// A settings schema of the test's own for the headset's model: the one switch this test moves,
// bound to the family's auto-answer usage.
constexpr const char* kSchema = R"({"productDisplayName": "Varen 461/462", "version": "9",
  "configurations": {
    "General.Call.Answer": {
      "schema": {"type": "boolean", "owner": "user", "default": false,
                 "zrp": {"dataType": "boolean", "dataSize": 1, "id": 9}},
      "renderingHints": {"displayType": "switch", "pushEvent": true}
    }
  }
})";

bool isConnectedCard(const AccessibleElement& element)
{
    return element.role == kButton && element.name == "Varen 461" && element.description == "Connected";
}

// The first bytes of each report, in hexadecimal, for a failing test's message.
std::string hexOf(const std::vector<std::vector<uint8_t>>& reports)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (const auto& report : reports) {
        for (size_t i = 0; i < std::min<size_t>(report.size(), 8); ++i) {
            text += digits[report[i] >> 4];
            text += digits[report[i] & 15];
        }
        text += "\n";
    }
    return text;
}

// The setting reports the plug-in sent the program, in order.
std::vector<std::string> settingReportsIn(const std::filesystem::path& log)
{
    std::vector<std::string> reports;
    std::istringstream lines(testing_support::readWholeFile(log));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("payload: {\"cmd\":\"updateSetting\"") != std::string::npos) {
            reports.push_back(std::move(line));
        }
    }
    return reports;
}

// The setting reports, for a failing test's message.
std::string reportsOf(const std::filesystem::path& log)
{
    std::string text;
    for (const auto& report : settingReportsIn(log)) {
        text += report.substr(0, 400) + "\n";
    }
    return text;
}

size_t writesStartingWith(const std::vector<std::vector<uint8_t>>& reports, const std::vector<uint8_t>& prefix)
{
    return static_cast<size_t>(std::count_if(reports.begin(), reports.end(), [&](const auto& report) {
        return report.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), report.begin());
    }));
}

// How the run leaves the sign-in window for the main window.
struct Start {
    const char* name;
    bool signedIn;
    std::function<void(WindowRun&, MakerCloud&)> leaveSignIn;
};

class AccessorySettingInTheWindow : public testing::TestWithParam<Start> {
protected:
    AccessorySettingInTheWindow()
    {
        // The firmware offered is the version the accessory runs, so no upgrade is offered.
        cloud.offerFirmware({"Varen 461", "1-2-3-4", std::string(1000, 'p'), true, kSchema});
    }

    // The accessory plugged, announcing the auto-answer switch among its settings, and its
    // settings page opened from its home card.
    void openTheAccessory(SimHidControl& bus)
    {
        auto& tree = run.tree();
        ASSERT_TRUE(bus.connected()) << "the preloaded bus never opened its control socket";
        ASSERT_TRUE(bus.waitForMonitor());
        ASSERT_EQ(bus.plug("accessory", kPath, system_tests::headset(kSerial)), "ok");
        ASSERT_TRUE(system_tests::reportedConnected(run.log(), kSerial));
        // The accessory lists the settings it has (one group: the auto-answer switch).
        ASSERT_EQ(bus.sendInput(kPath, {0x21, 0x03, 0x01, 1, 1, 1, kAutoAnswer}), "ok");

        const auto card = tree.waitWhere(isConnectedCard, std::chrono::minutes(3));
        ASSERT_TRUE(card) << tree.describe() << "\n" << system_tests::requestsOf(cloud);
        ASSERT_TRUE(run.click(*card));
        ASSERT_TRUE(tree.waitFor("frame", "Advanced Settings")) << tree.describe();
        // The page stack takes no input while it moves from one page to the next; the home page
        // stops showing once the move is over.
        ASSERT_TRUE(system_tests::eventually([&] { return !tree.findWhere(isConnectedCard); },
                                                std::chrono::minutes(2)))
            << tree.describe();
        ASSERT_TRUE(run.showSettingsGroup("General")) << tree.describe();
    }

    MakerCloud cloud;
    WindowRun run{true, system_tests::pointedAt(cloud)};
};

TEST_P(AccessorySettingInTheWindow, AClickOnASwitchWritesItToTheAccessoryAndTheWindowShowsWhatTheAccessoryReports)
{
    ASSERT_EQ(run.failure(), "");
    GetParam().leaveSignIn(run, cloud);
    if (HasFatalFailure()) {
        return;
    }
    SimHidControl bus(run.busSocket());
    openTheAccessory(bus);
    if (HasFatalFailure()) {
        return;
    }
    auto& tree = run.tree();

    // The accessory answered the program's first read with "off".
    const auto autoAnswer = tree.waitFor("check box", kAutoAnswerName, std::chrono::minutes(3));
    ASSERT_TRUE(autoAnswer) << tree.describe();
    ASSERT_TRUE(run.waitForState("check box", kAutoAnswerName, AccessibleState::Checked, false)) << tree.describe();
    const auto settingWrite = [](const std::vector<uint8_t>& value) {
        std::vector<uint8_t> report = {0x20, 0x00, kAutoAnswer};
        report.insert(report.end(), value.begin(), value.end());
        return report;
    };
    EXPECT_FALSE(system_tests::wroteReportStartingWith(bus.writes(kPath), settingWrite({0x01})));

    // Switched on with a click: the program sets the usage to 1 (v2 set, output 0x20) and reads it
    // back; the accessory confirms with its answer.
    ASSERT_TRUE(run.click(*autoAnswer));
    ASSERT_TRUE(system_tests::eventually(
        [&] { return system_tests::wroteReportStartingWith(bus.writes(kPath), settingWrite({0x01})); },
        std::chrono::minutes(2)))
        << hexOf(bus.writes(kPath)) << tree.describe();
    EXPECT_TRUE(system_tests::waitForLine(
        run.log(), {"setting response received for serial[" + std::string(kSerial) + "] and usage 9"}));
    EXPECT_TRUE(run.waitForState("check box", kAutoAnswerName, AccessibleState::Checked, true)) << tree.describe();

    // The accessory switches it off on its own (its report of the value): the window follows the
    // accessory, not the last click.
    ASSERT_EQ(bus.sendInput(kPath, {0x21, 0x01, kAutoAnswer, 0x00}), "ok");
    EXPECT_TRUE(run.waitForState("check box", kAutoAnswerName, AccessibleState::Checked, false))
        << tree.describe() << reportsOf(run.log());

    // Switched on again, the accessory keeps it off: it ignores the write and answers the read-back
    // with "off". Its report repeats the value the window had before the click, and the window
    // follows it back (as it must when the accessory's answer comes merged with a later change).
    ASSERT_EQ(bus.answer(kPath, settingWrite({}), {}), "ok");
    ASSERT_EQ(bus.answer(kPath, {0x20, 0x01, kAutoAnswer}, {{0x21, 0x01, kAutoAnswer, 0x00}}), "ok");
    const size_t writesBefore = writesStartingWith(bus.writes(kPath), settingWrite({0x01}));
    const size_t reportsBefore = settingReportsIn(run.log()).size();
    ASSERT_TRUE(run.click(*autoAnswer));
    ASSERT_TRUE(system_tests::eventually(
        [&] { return writesStartingWith(bus.writes(kPath), settingWrite({0x01})) > writesBefore; },
        std::chrono::minutes(2)))
        << hexOf(bus.writes(kPath)) << tree.describe();
    // The click has flipped the switch by the time the report that follows its write comes in.
    ASSERT_TRUE(system_tests::eventually([&] { return settingReportsIn(run.log()).size() > reportsBefore; },
                                            std::chrono::minutes(2)))
        << reportsOf(run.log());
    EXPECT_TRUE(run.waitForState("check box", kAutoAnswerName, AccessibleState::Checked, false))
        << tree.describe() << reportsOf(run.log());

    // The schema came from beside the offered package; signed in, the device's configuration was
    // asked for once the schema was in (the catalogue of a program nobody signed in to names no
    // configuration service, so it asks for none).
    const auto control = cloud.logOf(Endpoint::DeviceControl);
    const bool configurationAsked = std::any_of(control.begin(), control.end(), [](const auto& request) {
        return request.path.starts_with("/device-control/v1/configuration/");
    });
    EXPECT_EQ(configurationAsked, GetParam().signedIn)
        << system_tests::requestsOf(cloud);
    const auto packages = cloud.logOf(Endpoint::FirmwarePackage);
    EXPECT_TRUE(std::any_of(packages.begin(), packages.end(),
                            [](const auto& request) { return request.path.ends_with("schema.json"); }))
        << system_tests::requestsOf(cloud);
    system_tests::expectCleanQuit(run);
}

// The second setting of the schema below: a switch the accessory reports on its own.
constexpr uint8_t kAutoStandby = 66;
constexpr const char* kAutoStandbyName = "Automatic standby";

constexpr const char* kTwoSwitchSchema = R"({"productDisplayName": "Varen 461/462", "version": "9",
  "configurations": {
    "General.Call.Answer": {
      "schema": {"type": "boolean", "owner": "user", "default": false,
                 "zrp": {"dataType": "boolean", "dataSize": 1, "id": 9}},
      "renderingHints": {"displayType": "switch", "pushEvent": true}
    },
    "General.Automatic.Standby": {
      "schema": {"type": "boolean", "owner": "user", "default": false,
                 "zrp": {"dataType": "boolean", "dataSize": 1, "id": 66}},
      "renderingHints": {"displayType": "switch", "pushEvent": true}
    }
  }
})";

// How long the plug-in waits for the accessory's answer to a written setting (the window a second
// longer): the shipped 5 s is less than a click, another setting's report and a look at the
// window take on a loaded machine, and the test holds the answer over all three.
constexpr uint32_t kAnswerWaitSeconds = 60;

class AnswerHeldBack : public testing::Test {
protected:
    // The schema of the two switches, and the long answer wait, in the cloud's policy file.
    static bool configure(MakerCloud& cloud)
    {
        cloud.setPolicyNumber("SettingAnswerWaitSeconds", kAnswerWaitSeconds);
        cloud.offerFirmware({"Varen 461", "1-2-3-4", std::string(1000, 'p'), true, kTwoSwitchSchema});
        return true;
    }

    // The switch as the window shows it now; nothing when it does not show.
    std::optional<bool> shownOn(const char* name)
    {
        const auto element = run.tree().find("check box", name);
        return element ? std::optional<bool>(element->has(AccessibleState::Checked)) : std::nullopt;
    }

    // Clicks the auto-answer switch and waits until its write to the accessory went out: from then
    // on the plug-in waits for the accessory's answer.
    void clickAutoAnswer(SimHidControl& bus, uint8_t written)
    {
        const std::vector<uint8_t> write = {0x20, 0x00, kAutoAnswer, written};
        const size_t before = writesStartingWith(bus.writes(kPath), write);
        const auto autoAnswer = run.tree().find("check box", kAutoAnswerName);
        ASSERT_TRUE(autoAnswer) << run.tree().describe();
        ASSERT_TRUE(run.click(*autoAnswer));
        ASSERT_TRUE(system_tests::eventually([&] { return writesStartingWith(bus.writes(kPath), write) > before; },
                                             std::chrono::minutes(2)))
            << hexOf(bus.writes(kPath));
    }

    // The accessory reports the standby switch on its own, and the window shows it.
    void standbyReported(SimHidControl& bus, bool on)
    {
        ASSERT_EQ(bus.sendInput(kPath, {0x21, 0x01, kAutoStandby, static_cast<uint8_t>(on ? 1 : 0)}), "ok");
        ASSERT_TRUE(run.waitForState("check box", kAutoStandbyName, AccessibleState::Checked, on))
            << run.tree().describe() << reportsOf(run.log());
    }

    MakerCloud cloud;
    bool configured = configure(cloud);
    WindowRun run{true, system_tests::pointedAt(cloud)};
};

TEST_F(AnswerHeldBack, TheWindowShowsTheClickedValueUntilTheAnswerAndTheAccessorysValueAfterIt)
{
    ASSERT_EQ(run.failure(), "");
    ASSERT_TRUE(run.click(kButton, "Skip")) << run.tree().describe();
    ASSERT_TRUE(run.tree().waitFor(kButton, "Accessories")) << run.tree().describe();
    SimHidControl bus(run.busSocket());
    auto& tree = run.tree();
    ASSERT_TRUE(bus.connected()) << "the preloaded bus never opened its control socket";
    ASSERT_TRUE(bus.waitForMonitor());
    ASSERT_EQ(bus.plug("accessory", kPath, system_tests::headset(kSerial)), "ok");
    ASSERT_TRUE(system_tests::reportedConnected(run.log(), kSerial));

    ASSERT_EQ(bus.sendInput(kPath, {0x21, 0x03, 0x01, 1, 1, 2, kAutoAnswer, kAutoStandby}), "ok");
    const auto card = tree.waitWhere(isConnectedCard, std::chrono::minutes(3));
    ASSERT_TRUE(card) << tree.describe() << "\n" << system_tests::requestsOf(cloud);
    ASSERT_TRUE(run.click(*card));
    ASSERT_TRUE(tree.waitFor("frame", "Advanced Settings")) << tree.describe();
    ASSERT_TRUE(system_tests::eventually([&] { return !tree.findWhere(isConnectedCard); }, std::chrono::minutes(2)))
        << tree.describe();
    ASSERT_TRUE(run.showSettingsGroup("General")) << tree.describe();
    ASSERT_TRUE(tree.waitFor("check box", kAutoAnswerName, std::chrono::minutes(3))) << tree.describe();
    ASSERT_TRUE(run.waitForState("check box", kAutoAnswerName, AccessibleState::Checked, false)) << tree.describe();
    ASSERT_TRUE(tree.waitFor("check box", kAutoStandbyName)) << tree.describe();

    // From here on the accessory keeps its answers to reads of the auto-answer switch: the test
    // sends them.
    ASSERT_EQ(bus.answer(kPath, {0x20, 0x01, kAutoAnswer}, {}), "ok");

    // Switched on; the accessory reports the standby switch before it answers.
    ASSERT_NO_FATAL_FAILURE(clickAutoAnswer(bus, 1));
    ASSERT_NO_FATAL_FAILURE(standbyReported(bus, true));
    EXPECT_EQ(shownOn(kAutoAnswerName), std::optional<bool>(true)) << reportsOf(run.log());
    // Its answer: on.
    ASSERT_EQ(bus.sendInput(kPath, {0x21, 0x01, kAutoAnswer, 0x01}), "ok");
    ASSERT_TRUE(system_tests::waitForLine(
        run.log(), {"setting response received for serial[" + std::string(kSerial) + "] and usage 9"}));
    ASSERT_NO_FATAL_FAILURE(standbyReported(bus, false));
    EXPECT_EQ(shownOn(kAutoAnswerName), std::optional<bool>(true)) << reportsOf(run.log());

    // Switched off, but the accessory ignores the write and stays on: after another setting's
    // report the window still shows the click, after the answer the accessory's value.
    ASSERT_EQ(bus.answer(kPath, {0x20, 0x00, kAutoAnswer}, {}), "ok");
    ASSERT_NO_FATAL_FAILURE(clickAutoAnswer(bus, 0));
    ASSERT_NO_FATAL_FAILURE(standbyReported(bus, true));
    EXPECT_EQ(shownOn(kAutoAnswerName), std::optional<bool>(false)) << reportsOf(run.log());
    ASSERT_EQ(bus.sendInput(kPath, {0x21, 0x01, kAutoAnswer, 0x01}), "ok");
    EXPECT_TRUE(run.waitForState("check box", kAutoAnswerName, AccessibleState::Checked, true))
        << tree.describe() << reportsOf(run.log());

    // Switched off once more and no answer ever comes: once the answer wait is over, the window
    // shows what the accessory reported last.
    ASSERT_NO_FATAL_FAILURE(clickAutoAnswer(bus, 0));
    ASSERT_NO_FATAL_FAILURE(standbyReported(bus, false));
    EXPECT_EQ(shownOn(kAutoAnswerName), std::optional<bool>(false)) << reportsOf(run.log());
    EXPECT_TRUE(run.waitForState("check box", kAutoAnswerName, AccessibleState::Checked, true))
        << tree.describe() << reportsOf(run.log());
    system_tests::expectCleanQuit(run);
}

INSTANTIATE_TEST_SUITE_P(
    FirstStart, AccessorySettingInTheWindow,
    testing::Values(Start{"SignedIn", true, [](WindowRun& run, MakerCloud& cloud) { system_tests::signInThroughTheWindow(run, cloud); }},
                    Start{"NobodySignedIn", false,
                          [](WindowRun& run, MakerCloud&) {
                              ASSERT_TRUE(run.click(kButton, "Skip")) << run.tree().describe();
                              ASSERT_TRUE(run.tree().waitFor(kButton, "Accessories")) << run.tree().describe();
                          }}),
    [](const testing::TestParamInfo<Start>& info) { return std::string(info.param.name); });

} // namespace
