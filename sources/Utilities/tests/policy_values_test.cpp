/*
 * Checks how policy values stored as JSON turn into answers from SystemPolicy and RegistryUtils.
 * The helpers at the top compose a document with one value, the fixture writes it to a temporary
 * file, and a replaced policyStore factory makes the readers use that file together with a
 * stand-alone FIPS switch file. Most yes-or-no rules sit in one parameter table; separate tests
 * cover the raw readers, rereading, time-outs and the timer divisor. Each write replaces the whole
 * document, so a value from an earlier step never lingers.
 */
#include "Utilities/PolicyValues.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// The four backslashes become two in the JSON text and one after parsing, so these match the keys
// that the readers are given with a single backslash. Use them only for composing documents.
constexpr const char* kDovra = "Software\\\\Varen Dovra Native";
constexpr const char* kPerivox = "Software\\\\Varen\\\\Varen Perivox";
constexpr const char* kFips = "SYSTEM\\\\CurrentControlSet\\\\Control\\\\Lsa\\\\FipsAlgorithmPolicy";

std::string dword(uint64_t value)
{
    return R"({"type": "REG_DWORD", "value": )" + std::to_string(value) + "}";
}
std::string qword(uint64_t value)
{
    return R"({"type": "REG_QWORD", "value": )" + std::to_string(value) + "}";
}
std::string sz(const std::string& text) { return R"({"type": "REG_SZ", "value": ")" + text + "\"}"; }

// One value in a policy file.
std::string policy(const char* hive, const char* key, const char* name, const std::string& entry)
{
    // Nests hive, key and name around the entry. For a key K and a name N with dword(1) this gives
    // {"HKEY_LOCAL_MACHINE": {"K": {"N": {"type": "REG_DWORD", "value": 1}}}}.
    return std::string("{\"") + hive + "\": {\"" + key + "\": {\"" + name + "\": " + entry + "}}}";
}
std::string machine(const char* key, const char* name, const std::string& entry)
{
    return policy("HKEY_LOCAL_MACHINE", key, name, entry);
}

// Points the readers at a policy file and a kernel FIPS switch of the test's own.
class PolicyValuesTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "policy_values_test.XXXXXX").string();
        // mkdtemp creates the folder and replaces the X's inside the string itself, so the final
        // name can be taken from pattern only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        mFolder = pattern;
        const std::filesystem::path file = mFolder / "policy.json";
        const std::filesystem::path fips = mFolder / "fips_enabled";
        // The paths are captured by value because the factory outlives this function. Neither file
        // is created here, so a test that writes nothing sees both as missing.
        RegistryUtils::policyStore.set([file, fips] {
            return platform::PolicyStore(file, platform::PolicyStore::Ownership::TrustAnyOwner, fips);
        });
    }
    void TearDown() override
    {
        // The factory is put back before the folder goes, so no later reader is sent to the
        // deleted files.
        RegistryUtils::policyStore.reset();
        std::filesystem::remove_all(mFolder);
    }

    void writePolicy(const std::string& text) const
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the next reader call. Truncating drops the previous document entirely.
        std::ofstream(mFolder / "policy.json", std::ios::trunc) << text;
    }
    // Writes a digit and a line end, the form in which the Linux kernel shows its own switch.
    void setKernelFips(bool on) const { std::ofstream(mFolder / "fips_enabled", std::ios::trunc) << (on ? "1\n" : "0\n"); }

    std::filesystem::path mFolder;
};

// A missing file counts as no policy at all, not as an error. The readers return an optional
// without a value, and readDwordOr hands back the caller's 42.
TEST_F(PolicyValuesTest, WithoutAPolicyFileEveryTestIsFalseAndEveryReaderEmpty)
{
    EXPECT_FALSE(SystemPolicy::isFedRampEnabledForMachine());
    EXPECT_FALSE(SystemPolicy::isFedRampEnabledForUser());
    EXPECT_FALSE(SystemPolicy::isFedRampEnabled());
    EXPECT_FALSE(SystemPolicy::isEmbeddedAppDebugEnabled());
    EXPECT_FALSE(SystemPolicy::isAutoUpgradeDisabled());
    EXPECT_FALSE(SystemPolicy::isFipsPolicyEnabled());
    EXPECT_FALSE(SystemPolicy::isFipsModeRequired());
    EXPECT_FALSE(RegistryUtils::readString(RegistryUtils::Root::LocalMachine, "Software\\Varen Dovra Native",
                                           "PreferredAuthenticationBrowser"));
    EXPECT_FALSE(RegistryUtils::readDword(RegistryUtils::Root::LocalMachine, "Software\\Varen\\Varen Perivox",
                                          "DisableAutoUpgrade"));
    EXPECT_EQ(RegistryUtils::readDwordOr(RegistryUtils::Root::LocalMachine, "Software\\Varen\\Varen Perivox",
                                         "DisableAutoUpgrade", 42),
              42);
}

// One row of the table: the files to write, the question to ask and the answer expected. The name
// becomes part of the test's name, so it must be unique and consist of letters, digits or
// underscores.
struct PolicyCase {
    const char* name;
    std::string document;
    // False writes a switch file that says 0, which is a different state from the missing file in
    // the test above.
    bool kernelFips;
    // A plain function pointer, which lets one test body serve all the SystemPolicy questions.
    bool (*test)();
    bool expected;
};

// GoogleTest finds this by argument lookup and prints the row's name in place of the raw bytes of
// the struct.
void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

// Joins the file handling of the fixture with the parameter, so SetUp() and TearDown() run around
// each row.
class PolicyTestCases : public PolicyValuesTest, public testing::WithParamInterface<PolicyCase> {};

TEST_P(PolicyTestCases, AnswersAsTheStoredValueSays)
{
    writePolicy(GetParam().document);
    setKernelFips(GetParam().kernelFips);
    EXPECT_EQ(GetParam().test(), GetParam().expected);
}

// 2^31, which as a signed 32-bit number is -2147483648 and therefore not greater than 0.
const uint64_t kTopBit = 0x80000000u;
// 2^32 + 1: the low 32 bits are 1, although the whole number is not.
const uint64_t kLowBitsOne = 0x100000001u;
// 2^32: not zero as a whole, but its low 32 bits are.
const uint64_t kLowBitsZero = 0x100000000u;

// The rules differ from value to value, so a row for one says nothing about the next. A QWORD of 1
// is refused for FedRAMP but accepted for the upgrade switch, and a 2 counts for FIPS but for
// neither of those. The lambda at the end supplies each row's name for the test listing.
INSTANTIATE_TEST_SUITE_P(
    SystemPolicy, PolicyTestCases,
    testing::Values(
        // FedRAMP, machine and user; 32-bit numbers only, and only the number 1.
        PolicyCase{"FedRampMachineOne", machine(kDovra, "FedRampEnabled", dword(1)), false,
                   &SystemPolicy::isFedRampEnabledForMachine, true},
        PolicyCase{"FedRampMachineTwo", machine(kDovra, "FedRampEnabled", dword(2)), false,
                   &SystemPolicy::isFedRampEnabledForMachine, false},
        PolicyCase{"FedRampMachineAsText", machine(kDovra, "FedRampEnabled", sz("1")), false,
                   &SystemPolicy::isFedRampEnabledForMachine, false},
        PolicyCase{"FedRampMachineAsQword", machine(kDovra, "FedRampEnabled", qword(1)), false,
                   &SystemPolicy::isFedRampEnabledForMachine, false},
        PolicyCase{"FedRampMachineUnderOtherKey", machine(kPerivox, "FedRampEnabled", dword(1)), false,
                   &SystemPolicy::isFedRampEnabledForMachine, false},
        PolicyCase{"FedRampUserIsNotMachine", policy("HKEY_CURRENT_USER", kDovra, "FedRampEnabled", dword(1)),
                   false, &SystemPolicy::isFedRampEnabledForMachine, false},
        PolicyCase{"FedRampUserOne", policy("HKEY_CURRENT_USER", kDovra, "FedRampEnabled", dword(1)), false,
                   &SystemPolicy::isFedRampEnabledForUser, true},
        PolicyCase{"FedRampFromUserAlone", policy("HKEY_CURRENT_USER", kDovra, "FedRampEnabled", dword(1)),
                   false, &SystemPolicy::isFedRampEnabled, true},
        PolicyCase{"FipsRequiredByUserFedRamp", policy("HKEY_CURRENT_USER", kDovra, "FedRampEnabled", dword(1)),
                   false, &SystemPolicy::isFipsModeRequired, true},
        PolicyCase{"FipsRequiredByMachineFedRamp", machine(kDovra, "FedRampEnabled", dword(1)), false,
                   &SystemPolicy::isFipsModeRequired, true},
        // Debug switch.
        PolicyCase{"DebugOne", machine(kDovra, "EnableEmbeddedAppDebug", dword(1)), false,
                   &SystemPolicy::isEmbeddedAppDebugEnabled, true},
        PolicyCase{"DebugZero", machine(kDovra, "EnableEmbeddedAppDebug", dword(0)), false,
                   &SystemPolicy::isEmbeddedAppDebugEnabled, false},
        PolicyCase{"DebugForUserOnly", policy("HKEY_CURRENT_USER", kDovra, "EnableEmbeddedAppDebug", dword(1)),
                   false, &SystemPolicy::isEmbeddedAppDebugEnabled, false},
        // Automatic upgrade: DWORD, or the low 32 bits of a QWORD.
        PolicyCase{"UpgradeDwordOne", machine(kPerivox, "DisableAutoUpgrade", dword(1)), false,
                   &SystemPolicy::isAutoUpgradeDisabled, true},
        PolicyCase{"UpgradeDwordTwo", machine(kPerivox, "DisableAutoUpgrade", dword(2)), false,
                   &SystemPolicy::isAutoUpgradeDisabled, false},
        PolicyCase{"UpgradeQwordOne", machine(kPerivox, "DisableAutoUpgrade", qword(1)), false,
                   &SystemPolicy::isAutoUpgradeDisabled, true},
        PolicyCase{"UpgradeQwordLowBitsOne", machine(kPerivox, "DisableAutoUpgrade", qword(kLowBitsOne)), false,
                   &SystemPolicy::isAutoUpgradeDisabled, true},
        PolicyCase{"UpgradeQwordLowBitsZero", machine(kPerivox, "DisableAutoUpgrade", qword(kLowBitsZero)),
                   false, &SystemPolicy::isAutoUpgradeDisabled, false},
        PolicyCase{"UpgradeAsText", machine(kPerivox, "DisableAutoUpgrade", sz("1")), false,
                   &SystemPolicy::isAutoUpgradeDisabled, false},
        // FIPS policy: greater than 0 as a signed 32-bit number, or the kernel's switch.
        PolicyCase{"FipsOne", machine(kFips, "Enabled", dword(1)), false, &SystemPolicy::isFipsPolicyEnabled, true},
        PolicyCase{"FipsTwo", machine(kFips, "Enabled", dword(2)), false, &SystemPolicy::isFipsPolicyEnabled, true},
        PolicyCase{"FipsZero", machine(kFips, "Enabled", dword(0)), false, &SystemPolicy::isFipsPolicyEnabled, false},
        PolicyCase{"FipsTopBitIsNegative", machine(kFips, "Enabled", dword(kTopBit)), false,
                   &SystemPolicy::isFipsPolicyEnabled, false},
        PolicyCase{"FipsAllBitsIsMinusOne", machine(kFips, "Enabled", dword(0xFFFFFFFFu)), false,
                   &SystemPolicy::isFipsPolicyEnabled, false},
        PolicyCase{"FipsQwordLowBits", machine(kFips, "Enabled", qword(kLowBitsOne)), false,
                   &SystemPolicy::isFipsPolicyEnabled, true},
        PolicyCase{"FipsQwordTopBitOfLowHalf", machine(kFips, "Enabled", qword(kTopBit)), false,
                   &SystemPolicy::isFipsPolicyEnabled, false},
        PolicyCase{"FipsFromKernel", "{}", true, &SystemPolicy::isFipsPolicyEnabled, true},
        PolicyCase{"FipsKernelOverridesZero", machine(kFips, "Enabled", dword(0)), true,
                   &SystemPolicy::isFipsPolicyEnabled, true},
        PolicyCase{"FipsRequiredByKernel", "{}", true, &SystemPolicy::isFipsModeRequired, true},
        PolicyCase{"NothingRequired", machine(kFips, "Enabled", dword(0)), false, &SystemPolicy::isFipsModeRequired,
                   false}),
    [](const testing::TestParamInfo<PolicyCase>& info) { return info.param.name; });

// A stored zero character ends the string, so only the part before it is served. A value of
// another type counts as absent and is not turned into text.
TEST_F(PolicyValuesTest, StringReaderCutsAtTheFirstZeroAndServesOnlyStrings)
{
    // Reads afresh on each call, so the same lambda serves all the documents written below.
    const auto browser = [] {
        return RegistryUtils::readString(RegistryUtils::Root::LocalMachine, "Software\\Varen Dovra Native",
                                         "PreferredAuthenticationBrowser", RegistryUtils::kKeyRead);
    };
    writePolicy(machine(kDovra, "PreferredAuthenticationBrowser", sz("WebView2\\u0000Edge")));
    EXPECT_EQ(browser(), "WebView2");

    writePolicy(machine(kDovra, "PreferredAuthenticationBrowser", sz("")));
    EXPECT_EQ(browser(), "");

    writePolicy(machine(kDovra, "PreferredAuthenticationBrowser", dword(1)));
    EXPECT_FALSE(browser());
}

// Both readers take the same 32 bits but differ in sign: 0xFFFFFFFF is 4294967295 from readDword
// and -1 from readDwordOr.
TEST_F(PolicyValuesTest, NumberReadersServeDwordsAndLowBitsOfQwordsOnly)
{
    const auto read = [] {
        return RegistryUtils::readDword(RegistryUtils::Root::LocalMachine, "Software\\Varen\\Varen Perivox", "N");
    };
    const auto readOr = [] {
        // The fallback of -7 equals none of the stored values, so a result of -7 can only mean
        // that nothing was served.
        return RegistryUtils::readDwordOr(RegistryUtils::Root::LocalMachine, "Software\\Varen\\Varen Perivox", "N",
                                          -7);
    };
    writePolicy(machine(kPerivox, "N", dword(0xFFFFFFFFu)));
    EXPECT_EQ(read(), 0xFFFFFFFFu);
    EXPECT_EQ(readOr(), -1);

    // The upper half, 0x12345678, is dropped and the lower half leaves 5.
    writePolicy(machine(kPerivox, "N", qword(0x1234567800000005u)));
    EXPECT_EQ(read(), 5u);

    // Text made of digits is not parsed as a number.
    writePolicy(machine(kPerivox, "N", sz("5")));
    EXPECT_FALSE(read());
    EXPECT_EQ(readOr(), -7);
}

// Guards against caching: the second document has to take effect at once, without a reset of the
// store.
TEST_F(PolicyValuesTest, ReadsTheFileAgainOnEveryCall)
{
    writePolicy(machine(kPerivox, "DisableAutoUpgrade", dword(1)));
    EXPECT_TRUE(SystemPolicy::isAutoUpgradeDisabled());
    writePolicy(machine(kPerivox, "DisableAutoUpgrade", dword(0)));
    EXPECT_FALSE(SystemPolicy::isAutoUpgradeDisabled());
}

} // namespace

namespace {

// The request time-out setting takes the place of every request's own, shorter or longer; the
// setting answer wait is read alike; the timer divisor divides every wait and never makes one
// vanish. None takes a zero, a string or a missing value.
TEST_F(PolicyValuesTest, TimeOutSettingsAndTimerDivisorTakeOnlyPositiveNumbers)
{
    using namespace std::chrono_literals;
    // The value to store and the setting expected from it; nullopt means the value is ignored and
    // requests keep their own time-out.
    struct Row {
        std::string entry;
        std::optional<std::chrono::seconds> seconds;
    };
    for (const Row& row : std::vector<Row>{{"", std::nullopt}, {dword(0), std::nullopt}, {sz("5"), std::nullopt},
                                           {dword(5), 5s}, {qword(7), 7s}, {dword(600), 600s}}) {
        SCOPED_TRACE(row.entry);
        // An empty entry stands for a document without the value, because an empty text in its
        // place would not be valid JSON.
        writePolicy(row.entry.empty() ? "{}" : machine(kPerivox, "RequestTimeoutSeconds", row.entry));
        EXPECT_EQ(SystemPolicy::requestTimeoutSetting(), row.seconds);
        // Asks for 30 seconds: a stored 5 shortens that and a stored 600 lengthens it, so the
        // setting is neither an upper nor a lower bound.
        EXPECT_EQ(SystemPolicy::requestTimeoutFor(std::chrono::microseconds(30s)),
                  row.seconds ? std::chrono::microseconds(*row.seconds) : std::chrono::microseconds(30s));
        // The same with a short request of 2 seconds, which a stored 5 makes longer.
        EXPECT_EQ(SystemPolicy::requestTimeoutFor(std::chrono::seconds(2)), row.seconds.value_or(2s));
        // The document now holds only the request time-out, so the answer wait must be unset. The
        // second half swaps the two, which shows that neither name is read for the other.
        EXPECT_EQ(SystemPolicy::settingAnswerWait(), std::nullopt);

        writePolicy(row.entry.empty() ? "{}" : machine(kPerivox, "SettingAnswerWaitSeconds", row.entry));
        EXPECT_EQ(SystemPolicy::settingAnswerWait(), row.seconds);
        EXPECT_EQ(SystemPolicy::requestTimeoutSetting(), std::nullopt);
    }

    // The stored divisor, the delay handed in and the delay expected back.
    struct Division {
        std::string entry;
        std::chrono::milliseconds from;
        std::chrono::milliseconds to;
    };
    // 3000 ms divided by 100 is 30 ms. 50 ms would come out as 0 in whole milliseconds and is
    // raised to 1, so a wait stays a wait, while a delay that was 0 to begin with remains 0. A
    // divisor of 0 or one stored as text leaves the delay as it was.
    for (const Division& row : std::vector<Division>{{"", 3000ms, 3000ms},
                                                     {dword(1), 3000ms, 3000ms},
                                                     {dword(0), 3000ms, 3000ms},
                                                     {dword(100), 3000ms, 30ms},
                                                     {dword(100), 50ms, 1ms},
                                                     {dword(100), 0ms, 0ms},
                                                     {sz("100"), 3000ms, 3000ms}}) {
        // Several rows share an entry, so the trace adds the delay to tell which one failed.
        SCOPED_TRACE(row.entry + " " + std::to_string(row.from.count()));
        writePolicy(row.entry.empty() ? "{}" : machine(kPerivox, "TimerDivisor", row.entry));
        EXPECT_EQ(SystemPolicy::dividedDelay(row.from), row.to);
    }
}

} // namespace
