// The shipped binaries the system tests start hold nothing of the simulated HID bus: they neither
// define nor need its symbols or its library, so the bus reaches the plug-in only through the
// preload, and a program installed on a user's machine offers no HID layer but hidraw. The preload
// library in turn exports its environment function alone, so none of its own copies of the
// platform layer can stand in for the program's or the plug-in's.

#include "testing/ChildProcess.h"
#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using testing_support::ChildProcess;

// The symbol names nm lists for a binary (its dynamic table with dynamic), mangled.
std::vector<std::string> symbols(const std::string& binary, bool dynamic)
{
    std::vector<std::string> arguments = {"--defined-only", binary};
    if (dynamic) {
        arguments.insert(arguments.begin(), "-D");
    }
    ChildProcess nm("/usr/bin/nm", {}, arguments);
    std::istringstream lines(nm.readRest());
    EXPECT_EQ(nm.wait(), 0) << binary;
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.rfind(' ');
        names.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return names;
}

std::vector<std::string> shippedBinaries()
{
    std::vector<std::string> binaries;
    std::istringstream list(testing_support::testPath("SHIPPED_BINARIES"));
    for (std::string binary; std::getline(list, binary, ':');) {
        binaries.push_back(binary);
    }
    return binaries;
}

TEST(ShippedBinaries, DefineAndNeedNothingOfTheSimulatedBus)
{
    // Names of the simulator's code as they appear in mangled symbols.
    const std::vector<std::string> simulatorParts = {"perivoxHostHidEnvironment", "sim_hid_host", "sim_hid_control",
                                                     "SimHid", "testing_support"};
    for (const auto& binary : shippedBinaries()) {
        SCOPED_TRACE(binary);
        const auto all = symbols(binary, false);
        ASSERT_GT(all.size(), 100u) << "nm listed no symbols: the check would hold for any binary";
        for (const auto& name : all) {
            for (const auto& part : simulatorParts) {
                EXPECT_EQ(name.find(part), std::string::npos) << name;
            }
        }
        for (const auto& library : testing_support::neededLibraries(binary)) {
            EXPECT_EQ(library.find("sim_hid"), std::string::npos) << library;
        }
    }
}

TEST(ShippedBinaries, ThePreloadExportsOnlyTheHostHidEnvironment)
{
    EXPECT_EQ(symbols(testing_support::testPath("SIM_HID_PRELOAD"), true),
              std::vector<std::string>{"perivoxHostHidEnvironment"});
}

} // namespace
