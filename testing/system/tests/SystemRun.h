#pragma once

// What the system tests share: a shipped program started on temporary folders with the simulated
// HID bus preloaded, and what they read back from outside it (its log file).

#include "testing/Eventually.h"
#include "testing/ProgramRun.h"
#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"
#include "testing/hid/SimHidControlClient.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace system_tests {

// The line of the log that holds every one of parts, or nothing.
inline std::string lineWith(const std::filesystem::path& log, std::initializer_list<std::string> parts)
{
    std::istringstream lines(testing_support::readWholeFile(log));
    for (std::string line; std::getline(lines, line);) {
        bool all = true;
        for (const auto& part : parts) {
            all = all && line.find(part) != std::string::npos;
        }
        if (all) {
            return line;
        }
    }
    return {};
}

// How many lines of the log hold part.
inline size_t linesWith(const std::filesystem::path& log, const std::string& part)
{
    std::istringstream lines(testing_support::readWholeFile(log));
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        count += line.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}

// Waits until the program has logged a line with every one of parts (the log is written by the
// program's logging thread); the limit only guards a hang.
inline bool waitForLine(const std::filesystem::path& log, std::initializer_list<std::string> parts,
                        std::chrono::milliseconds limit = std::chrono::seconds(120))
{
    return testing_support::eventually([&] { return !lineWith(log, parts).empty(); }, limit);
}

// The sanitizer settings this test runs under, handed on to the program it starts (the race
// detector's suppressions among them).
inline std::vector<std::string> sanitizerSettings()
{
    std::vector<std::string> settings;
    for (const char* name : {"TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            settings.push_back(std::string(name) + "=" + value);
        }
    }
    return settings;
}

// The simulated bus preloaded into program, its control socket in folder (a private one).
inline std::vector<std::string> withSimulatedBus(std::vector<std::string> environment, const std::string& program,
                                                 const std::filesystem::path& socket)
{
    for (auto& entry : testing_support::simHidPreloadEnvironment(program, testing_support::testPath("SIM_HID_PRELOAD"), socket)) {
        environment.push_back(std::move(entry));
    }
    for (auto& entry : sanitizerSettings()) {
        environment.push_back(std::move(entry));
    }
    return environment;
}

// The environment of the desktop program for a system test: programEnvironmentIn(folder) with
// the simulated bus preloaded (its socket "hid.sock" in folder) and the leak check at its quit on
// or off; entries of `replacing` take the place of the defaults of the same names.
inline std::vector<std::string> appEnvironmentIn(const testing_support::TempDataFolder& folder, bool checkLeaks,
                                                 const std::vector<std::string>& replacing = {})
{
    auto environment = testing_support::programEnvironmentIn(folder);
    std::vector<std::string> wanted;
    wanted.push_back(std::string("ASAN_OPTIONS=detect_leaks=") + (checkLeaks ? "1" : "0"));
    // SIGTERM takes the program through its normal quit, so its leak check runs; Qt Quick's own
    // leftovers are suppressed as in the window tests.
    wanted.push_back(std::string("LSAN_OPTIONS=suppressions=") + testing_support::testPath("LSAN_QUICK_SUPPRESSIONS"));
    wanted.insert(wanted.end(), replacing.begin(), replacing.end());
    for (const auto& entry : wanted) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(environment, [&](const std::string& old) { return old.rfind(name, 0) == 0; });
        environment.push_back(entry);
    }
    return withSimulatedBus(std::move(environment), testing_support::testPath("TESSARY_APP_PATH"), folder / "hid.sock");
}

// The service program's environment as systemd gives it (its own invocation id, a notification
// socket "notify" in folder that the test holds, no HOME) with a temporary data folder and the
// simulated bus preloaded (its socket "hid.sock" in folder); `adding` is appended, e.g. the entries
// of the unit that point the program at a cloud.
inline std::vector<std::string> serviceEnvironmentIn(const testing_support::TempDataFolder& folder,
                                                     const std::vector<std::string>& adding = {})
{
    std::vector<std::string> environment{
        "VAREN_PERIVOX_DATA_DIR=" + (folder / "data").string(),
        "NOTIFY_SOCKET=" + (folder / "notify").string(),
        "INVOCATION_ID=0123456789abcdef0123456789abcdef",
        "TMPDIR=" + folder.str(),
        // SIGTERM is the stop control: the program ends normally and its leak check runs.
        "ASAN_OPTIONS=detect_leaks=1",
    };
    environment.insert(environment.end(), adding.begin(), adding.end());
    return withSimulatedBus(std::move(environment), testing_support::testPath("SERVICE_PROGRAM_PATH"),
                            folder / "hid.sock");
}

// The service's own log file in a folder of serviceEnvironmentIn.
inline std::filesystem::path serviceLogIn(const testing_support::TempDataFolder& folder)
{
    return folder / "data" / "service" / "current_log.txt";
}

// A headset of the maker's newer line, a product the plug-in knows.
inline testing_support::SimHidControl::Device headset(const std::string& serial)
{
    testing_support::SimHidControl::Device device;
    device.productId = 64;
    device.serial = serial;
    device.product = "Varen 461";
    return device;
}

// Waits until the program's accessories manager has logged the plug-in's report of the accessory
// as connected, and recorded it.
inline bool reportedConnected(const std::filesystem::path& log, const std::string& serial)
{
    return waitForLine(log, {"payload: {\"cmd\":\"reportInventory\"", "\"connectionStatus\":\"connected\"",
                             "\"serial\":\"" + serial + "\""}) &&
           waitForLine(log, {"New inventory for device: " + serial + ", connection: Wired"});
}

inline bool wroteReportStartingWith(const std::vector<std::vector<uint8_t>>& reports, const std::vector<uint8_t>& prefix)
{
    return std::any_of(reports.begin(), reports.end(), [&](const auto& report) {
        return report.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), report.begin());
    });
}

// A sanitizer's report in a program's output: a leak, a race, an overflow, undefined behaviour.
inline bool hasSanitizerReport(const std::string& output)
{
    return output.find("Sanitizer") != std::string::npos || output.find("runtime error:") != std::string::npos;
}

} // namespace system_tests
