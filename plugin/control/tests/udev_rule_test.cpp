// The udev rule we ship must hand the user exactly the nodes enumeration opens: the maker's USB
// and Bluetooth accessories and the USB HD adapter in DFU mode, and nothing of other makers.

#include "control/device_enumeration.h"
#include "device/device.h"
#include "device/hid_access.h"
#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

// One item of a rule. A braced attribute name stays part of the key, so ATTRS{x} and ATTRS{y} are
// different keys.
struct Assignment {
    std::string key;
    std::string op;
    std::string value;
};

using Rule = std::vector<Assignment>;

// Splits one rule line into KEY OP "value" items as udev reads them; false on anything else.
bool parseRule(const std::string& line, Rule& rule)
{
    // Group 1 is the key with its braces, 3 the operator and 4 the text between the quotes. Group
    // 2 is only the braced part, which is why it is skipped below.
    static const std::regex item(R"re(\s*([A-Z]+(\{[A-Za-z0-9_]+\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(,|$))re");
    auto at = line.cbegin();
    std::smatch match;
    while (at != line.cend()) {
        // match_continuous ties each item to the place where the last one ended. Without it the
        // search would jump over junk between two items and accept the line.
        if (!std::regex_search(at, line.cend(), match, item, std::regex_constants::match_continuous)) {
            return false;
        }
        rule.push_back({match[1], match[3], match[4]});
        // An item cannot match empty text, so the position moves on every round and the loop ends.
        at = match[0].second;
    }
    return !rule.empty();
}

// Each physical line is taken by itself, so a rule continued with a backslash lands in malformed.
// Blank and comment lines count as neither. A file that cannot be opened leaves both lists empty,
// which the tests catch by asking for at least one rule.
std::vector<Rule> readRules(const std::filesystem::path& path, std::vector<std::string>& malformed)
{
    std::ifstream in(path);
    std::vector<Rule> rules;
    for (std::string line; std::getline(in, line);) {
        // The unsigned char parameter keeps bytes above 127 from reaching isspace as negative
        // values, which would be undefined.
        auto first = std::find_if_not(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c); });
        if (first == line.end() || *first == '#') {
            continue;
        }
        Rule rule;
        if (parseRule(line, rule)) {
            rules.push_back(std::move(rule));
        } else {
            malformed.push_back(line);
        }
    }
    return rules;
}

// Gives the first item with this key and operator, or null. The operator counts: TAG=="uaccess"
// tests a tag and is not taken for TAG+="uaccess", which sets it. The pointer leads into the rule
// and lasts only as long as the rule is unchanged.
const Assignment* find(const Rule& rule, const std::string& key, const std::string& op)
{
    auto found = std::find_if(rule.begin(), rule.end(), [&](const auto& a) { return a.key == key && a.op == op; });
    return found == rule.end() ? nullptr : &*found;
}

// The kernel names the HID device above a hidraw node "%04X:%04X:%04X.%04X": bus, vendor, product.
std::string hidName(int bus, int vendor, int product)
{
    // The name takes 19 characters and the closing null, for example 0003:0A12:FFFE.0001, so 32
    // bytes are enough.
    char name[32];
    std::snprintf(name, sizeof name, "%04X:%04X:%04X.0001", bus, vendor, product);
    return name;
}

// Looks at the KERNELS match alone; the other keys are checked by the first test. One matching
// rule is enough, and a rule without KERNELS grants nothing here. The pattern 0003:0A12:FFFE.*
// covers 0003:0A12:FFFE.0001, whatever instance number the kernel gives.
bool granted(const std::vector<Rule>& rules, const std::string& kernelName)
{
    return std::any_of(rules.begin(), rules.end(), [&](const Rule& rule) {
        const auto* kernels = find(rule, "KERNELS", "==");
        return kernels != nullptr && ::fnmatch(kernels->value.c_str(), kernelName.c_str(), 0) == 0;
    });
}

class UdevRule : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::path path = testing_support::testPath("PERIVOX_UDEV_RULE");
        // A fatal failure here keeps the test body from running, so no test judges an empty rule
        // list after a wrong path.
        ASSERT_EQ(path.filename(), headset_plugin::hid::kUdevRuleName) << "the log line names this file";
        ASSERT_TRUE(std::filesystem::exists(path));
        rules = readRules(path, malformed);
    }

    std::vector<Rule> rules;
    std::vector<std::string> malformed;
};

TEST_F(UdevRule, EveryRuleIsWellFormedAndTagsOnlyHidrawNodesOfChosenDevices)
{
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(malformed.empty()) << malformed.front();
    ASSERT_FALSE(rules.empty());
    // Bus 0003 is USB and 0005 is Bluetooth. The hex digits must be upper case because the kernel
    // prints them so and fnmatch tells cases apart. The last part is either every product or one
    // product with any instance.
    static const std::regex kernelsPattern(R"((0003|0005):([0-9A-F]{4}):(\*|[0-9A-F]{4}\.\*))");
    for (const auto& rule : rules) {
        const auto* subsystem = find(rule, "SUBSYSTEM", "==");
        ASSERT_NE(subsystem, nullptr);
        EXPECT_EQ(subsystem->value, "hidraw");
        const auto* tag = find(rule, "TAG", "+=");
        ASSERT_NE(tag, nullptr);
        EXPECT_EQ(tag->value, "uaccess");
        const auto* kernels = find(rule, "KERNELS", "==");
        ASSERT_NE(kernels, nullptr) << "a rule without a device match would open every hidraw node";
        std::smatch match;
        ASSERT_TRUE(std::regex_match(kernels->value, match, kernelsPattern)) << kernels->value;

        const int vendor = std::stoi(match[2], nullptr, 16);
        // A bare star opens a whole vendor, which only the maker's own id may have. Any other
        // vendor must name one product: FFFE.* is cut to FFFE and read as 0xFFFE.
        if (match[3] == "*") {
            EXPECT_TRUE(headset_plugin::is_varen_vendor(static_cast<uint16_t>(vendor)))
                << "every product of vendor " << match[2] << " is opened to the user";
        } else {
            const int product = std::stoi(std::string(match[3]).substr(0, 4), nullptr, 16);
            EXPECT_TRUE(headset_plugin::is_zib_dfu(static_cast<uint16_t>(vendor), static_cast<uint16_t>(product)))
                << kernels->value << " is no device enumeration opens";
        }
    }
}

TEST_F(UdevRule, GrantsTheNodesEnumerationOpensAndNoOthers)
{
    constexpr int kUsb = 0x0003;
    constexpr int kBluetooth = 0x0005;
    const int maker = headset_plugin::kVarenVendorId;
    struct Case {
        std::string name;
        bool opened;
    };
    // Product numbers are written in decimal and in hex; hidName prints both as four hex digits,
    // so 23 becomes 0017.
    const Case cases[] = {
        {hidName(kUsb, maker, 23), true},
        {hidName(kUsb, maker, 0x0B05), true},
        {hidName(kBluetooth, maker, 27), true},
        {hidName(kUsb, 0x0A12, 0xFFFE), true}, // the adapter in DFU mode
        {hidName(kUsb, 0x0A12, 0x0001), false},
        {hidName(kUsb, 0x046D, 0xC31C), false},
        {hidName(0x0018, maker, 23), false}, // I2C: no accessory of ours
    };
    for (const auto& c : cases) {
        EXPECT_EQ(granted(rules, c.name), c.opened) << c.name;
        // The fixed widths give the offsets: in 0003:0A12:FFFE.0001 the vendor starts at 5 and the
        // product at 10.
        int vendor = std::stoi(c.name.substr(5, 4), nullptr, 16);
        int product = std::stoi(c.name.substr(10, 4), nullptr, 16);
        bool enumerationOpens = headset_plugin::is_varen_vendor(static_cast<uint16_t>(vendor)) ||
                                headset_plugin::is_zib_dfu(static_cast<uint16_t>(vendor), static_cast<uint16_t>(product));
        // The two predicates see vendor and product but not the bus, so they would say yes to the
        // I2C row that the rule must refuse. That row is left out of the comparison.
        if (c.name.rfind("0018", 0) != 0) {
            EXPECT_EQ(c.opened, enumerationOpens) << c.name << ": the rule and enumeration disagree";
        }
    }
}

} // namespace
