/*
 * Checks that a JSON policy document, nested as hive, key path, value name and typed entry, is
 * served value by value, and that a file holding one is used only if its kind, size, owner and
 * mode allow it. The snapshot tests parse text in memory through documentWith and findIn. The file
 * tests write into a temporary folder of their own and read through a PolicyStore. A malformed
 * entry costs only itself, while bad syntax, a repeated name or a hive or key of the wrong shape
 * costs the whole document.
 */
#include "platform/policy_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

// The key path holds single backslashes. In the raw JSON strings they are written twice because
// JSON has its own escape, and both come to the same path after parsing.
constexpr const char* kVarenKey = "Software\\Varen\\Varen Perivox";

// A policy document with one value of each type and a neighbour of each broken value.
std::string documentWith(const std::string& valueEntries)
{
    // The entries are pasted in as they are, so the caller passes JSON members separated by
    // commas, without braces around them.
    return R"({"HKEY_LOCAL_MACHINE": {"Software\\Varen\\Varen Perivox": {)" + valueEntries + "}}}";
}

// Looks a value up under the machine hive and the key of documentWith. A refused document is
// reported as a failure of its own; otherwise a test that expects a missing value would pass for
// the wrong reason.
std::optional<PolicyValue> findIn(const std::string& document, const char* name)
{
    const std::optional<PolicySnapshot> snapshot = PolicySnapshot::parse(document);
    if (!snapshot) {
        ADD_FAILURE() << "document refused: " << document;
        return std::nullopt;
    }
    return snapshot->find(PolicyHive::LocalMachine, kVarenKey, name);
}

TEST(PolicySnapshotTest, ServesEachRegistryTypeUnderItsHiveKeyAndName)
{
    // The two numbers are the largest that 32 and 64 unsigned bits can hold. The second would not
    // survive a detour through a signed integer or a double.
    const std::optional<PolicySnapshot> snapshot = PolicySnapshot::parse(R"({
        "HKEY_LOCAL_MACHINE": {
            "Software\\Varen\\Varen Perivox": {
                "DisableAutoUpgrade": { "type": "REG_DWORD", "value": 4294967295 },
                "Big": { "type": "REG_QWORD", "value": 18446744073709551615 },
                "Browser": { "type": "REG_SZ", "value": "WebView2" }
            }
        },
        "HKEY_CURRENT_USER": {
            "Software\\Varen Dovra Native": {
                "FedRampEnabled": { "type": "REG_DWORD", "value": 1 }
            }
        }
    })");
    ASSERT_TRUE(snapshot);

    const auto dword = snapshot->find(PolicyHive::LocalMachine, kVarenKey, "DisableAutoUpgrade");
    ASSERT_TRUE(dword);
    EXPECT_EQ(dword->type, PolicyValueType::Dword);
    EXPECT_EQ(dword->number, 4294967295u);

    const auto qword = snapshot->find(PolicyHive::LocalMachine, kVarenKey, "Big");
    ASSERT_TRUE(qword);
    EXPECT_EQ(qword->type, PolicyValueType::Qword);
    EXPECT_EQ(qword->number, 18446744073709551615u);

    const auto text = snapshot->find(PolicyHive::LocalMachine, kVarenKey, "Browser");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->type, PolicyValueType::String);
    EXPECT_EQ(text->text, "WebView2");

    // Hives are separate: the user value is not a machine value and vice versa.
    EXPECT_TRUE(snapshot->find(PolicyHive::CurrentUser, "Software\\Varen Dovra Native", "FedRampEnabled"));
    // The same key and name are looked up in the other hive, so a hit here would mean that the
    // hive was ignored.
    EXPECT_FALSE(snapshot->find(PolicyHive::LocalMachine, "Software\\Varen Dovra Native", "FedRampEnabled"));
    EXPECT_FALSE(snapshot->find(PolicyHive::CurrentUser, kVarenKey, "DisableAutoUpgrade"));
}

TEST(PolicySnapshotTest, MatchesKeyPathsAndValueNamesIgnoringCaseButNotOtherwise)
{
    // The document differs in case from the lookup in all three places: hive, key path and value
    // name.
    const std::optional<PolicySnapshot> snapshot = PolicySnapshot::parse(
        R"({"hkey_local_machine": {"SOFTWARE\\varen\\VAREN PERIVOX": {"disableautoupgrade": {"type": "REG_DWORD", "value": 1}}}})");
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->find(PolicyHive::LocalMachine, kVarenKey, "DisableAutoUpgrade"));
    // Nothing but case is evened out: a forward slash, a trailing backslash and a trailing space
    // each make a different name.
    EXPECT_FALSE(snapshot->find(PolicyHive::LocalMachine, "Software/Varen/Varen Perivox", "DisableAutoUpgrade"));
    EXPECT_FALSE(snapshot->find(PolicyHive::LocalMachine, "Software\\Varen\\Varen Perivox\\", "DisableAutoUpgrade"));
    EXPECT_FALSE(snapshot->find(PolicyHive::LocalMachine, kVarenKey, "DisableAutoUpgrade "));
}

struct BrokenEntry {
    // Becomes the last part of the test's name, so it must be unique within the suite and made of
    // letters, digits or underscores.
    const char* name;
    const char* entry;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failure would print the bytes of the two pointers.
void PrintTo(const BrokenEntry& c, std::ostream* os) { *os << c.name; }

class PolicyEntryNotServedTest : public testing::TestWithParam<BrokenEntry> {};

// A broken value is not served, but it does not take its well-formed neighbour down with it.
TEST_P(PolicyEntryNotServedTest, OnlyTheBrokenValueIsMissing)
{
    // The broken entry stands in front of the good one, so reading has to continue past it.
    const std::string document =
        documentWith(std::string(R"("Broken": )") + GetParam().entry +
                     R"(, "Good": {"type": "REG_DWORD", "value": 7})");
    EXPECT_FALSE(findIn(document, "Broken"));
    const auto good = findIn(document, "Good");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->number, 7u);
}

// Each entry is valid JSON, which is why the document survives. 4294967296 is one more than a
// REG_DWORD holds, and 18446744073709551616 one more than a REG_QWORD. 1.0 and 1e0 equal 1 but are
// not written as whole numbers. Type names must match exactly, unlike hives, keys and value names,
// and a member besides type and value also spoils the entry.
INSTANTIATE_TEST_SUITE_P(
    Entries, PolicyEntryNotServedTest,
    testing::Values(
        BrokenEntry{"DwordAboveRange", R"({"type": "REG_DWORD", "value": 4294967296})"},
        BrokenEntry{"QwordAboveRange", R"({"type": "REG_QWORD", "value": 18446744073709551616})"},
        BrokenEntry{"Negative", R"({"type": "REG_DWORD", "value": -1})"},
        BrokenEntry{"Fraction", R"({"type": "REG_DWORD", "value": 1.0})"},
        BrokenEntry{"Exponent", R"({"type": "REG_DWORD", "value": 1e0})"},
        BrokenEntry{"NumberAsText", R"({"type": "REG_DWORD", "value": "1"})"},
        BrokenEntry{"TextAsNumber", R"({"type": "REG_SZ", "value": 1})"},
        BrokenEntry{"UnknownType", R"({"type": "REG_BINARY", "value": 1})"},
        BrokenEntry{"TypeInOtherCase", R"({"type": "reg_dword", "value": 1})"},
        BrokenEntry{"NoValue", R"({"type": "REG_DWORD"})"},
        BrokenEntry{"NoType", R"({"value": 1})"},
        BrokenEntry{"ExtraMember", R"({"type": "REG_DWORD", "value": 1, "note": "x"})"},
        BrokenEntry{"BareNumber", "1"},
        BrokenEntry{"Null", "null"}),
    [](const testing::TestParamInfo<BrokenEntry>& info) { return info.param.name; });

struct RefusedText {
    const char* name;
    // A whole document here, where BrokenEntry holds one entry. As a C string it ends at the first
    // zero character, so a case with an embedded zero would need another type.
    const char* text;
};

void PrintTo(const RefusedText& c, std::ostream* os) { *os << c.name; }

class PolicyDocumentRefusedTest : public testing::TestWithParam<RefusedText> {};

// The result is all or nothing: a mistake in a part that is never served, such as {"a": 01}, still
// refuses the document.
TEST_P(PolicyDocumentRefusedTest, GivesNoSnapshot)
{
    EXPECT_FALSE(PolicySnapshot::parse(GetParam().text)) << GetParam().text;
}

// TooDeep nests ten objects, while a served value needs four: document, hive, key and entry. The
// UTF-8 cases are a lead byte without its continuation, an overlong form of "/" and an encoded
// surrogate. In the last case the names differ as JSON, but lookup ignores case, so V and v under
// the same key would answer both 1 and 0; repeated names must therefore be compared without case
// too.
INSTANTIATE_TEST_SUITE_P(
    Documents, PolicyDocumentRefusedTest,
    testing::Values(
        RefusedText{"Empty", ""},
        RefusedText{"TopLevelArray", "[]"},
        RefusedText{"TopLevelNumber", "1"},
        RefusedText{"Truncated", R"({"HKEY_LOCAL_MACHINE": {)"},
        RefusedText{"TrailingText", "{} x"},
        RefusedText{"TrailingComma", R"({"a": 1,})"},
        RefusedText{"SingleQuotes", "{'a': 1}"},
        RefusedText{"Comment", "{} // policy"},
        RefusedText{"LeadingZero", R"({"a": 01})"},
        RefusedText{"BareMinus", R"({"a": -})"},
        RefusedText{"ControlCharacterInString", "{\"a\": \"x\ty\"}"},
        RefusedText{"UnknownEscape", R"({"a": "\q"})"},
        RefusedText{"ShortUnicodeEscape", R"({"a": "\u12"})"},
        RefusedText{"LoneLowSurrogate", R"({"a": "\udc00"})"},
        RefusedText{"HighSurrogateAlone", R"({"a": "\ud800x"})"},
        RefusedText{"InvalidUtf8", "{\"a\": \"\xC3\x28\"}"},
        RefusedText{"OverlongUtf8", "{\"a\": \"\xC0\xAF\"}"},
        RefusedText{"EncodedSurrogateUtf8", "{\"a\": \"\xED\xA0\x80\"}"},
        RefusedText{"TooDeep", R"({"a":{"b":{"c":{"d":{"e":{"f":{"g":{"h":{"i":{}}}}}}}}}})"},
        RefusedText{"HiveNotAnObject", R"({"HKEY_LOCAL_MACHINE": 1})"},
        RefusedText{"KeyNotAnObject", R"({"HKEY_LOCAL_MACHINE": {"Software\\X": []}})"},
        RefusedText{"ValueNamedTwice",
                    R"({"HKEY_LOCAL_MACHINE": {"Software\\X": {"V": {"type": "REG_DWORD", "value": 1}, "V": {"type": "REG_DWORD", "value": 0}}}})"},
        // A member named twice anywhere, even inside one value entry, leaves open which one was meant.
        RefusedText{"TypeNamedTwice",
                    R"({"HKEY_LOCAL_MACHINE": {"Software\\X": {"V": {"type": "REG_DWORD", "type": "REG_DWORD"}}}})"},
        RefusedText{"NameTwiceInAPartNotServed", R"({"comment": {"x": 1, "x": 2}})"},
        // What the JSON parser underneath would let through.
        RefusedText{"LeadingZeroInAValue",
                    R"({"HKEY_LOCAL_MACHINE": {"Software\\X": {"V": {"type": "REG_DWORD", "value": 01}}}})"},
        RefusedText{"BareMinusInAnArray", R"({"a": [1, -]})"},
        RefusedText{"MinusWithoutDigitsBeforeFraction", R"({"a": -.5})"},
        RefusedText{"ControlCharacterInName", "{\"a\x01\": 1}"},
        RefusedText{"NewlineInString", "{\"a\": \"x\ny\"}"},
        RefusedText{"LoneLowSurrogateInName", R"({"\udc00": 1})"},
        RefusedText{"LoneLowSurrogateInValue",
                    R"({"HKEY_LOCAL_MACHINE": {"Software\\X": {"V": {"type": "REG_SZ", "value": "\udc00"}}}})"},
        RefusedText{"NumberTooLargeForTheParser", R"({"a": 1e999})"},
        RefusedText{"ValueNamedTwiceInOtherCase",
                    R"({"HKEY_LOCAL_MACHINE": {"Software\\X": {"V": {"type": "REG_DWORD", "value": 1}}, "SOFTWARE\\x": {"v": {"type": "REG_DWORD", "value": 0}}}})"}),
    [](const testing::TestParamInfo<RefusedText>& info) { return info.param.name; });

TEST(PolicySnapshotTest, AcceptsValidJsonItDoesNotUse)
{
    // Unknown hives, arrays, literals and a byte order mark are fine; nothing in them is served.
    const auto snapshot = PolicySnapshot::parse(
        "\xEF\xBB\xBF" R"({"comment": [true, false, null, -1.5e+3, {"x": "y"}], "HKEY_LOCAL_MACHINE": {}})");
    ASSERT_TRUE(snapshot);
    // The hive is passed as an enumerator, so an unknown top-level name can be tried only as a key
    // of a known hive.
    EXPECT_FALSE(snapshot->find(PolicyHive::LocalMachine, "comment", "x"));
}

TEST(PolicySnapshotTest, DecodesEscapesAndKeepsEmbeddedZeroCharacters)
{
    const auto text = findIn(
        documentWith(R"("S": {"type": "REG_SZ", "value": "a\u0000b \u00e9 \ud83d\ude00 \"q\" \\ \/"})"), "S");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, std::string("a\0b \xC3\xA9 \xF0\x9F\x98\x80 \"q\" \\ /", 19));
}

// Files on disk.

class PolicyStoreFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so it needs a writable string, and
        // afterwards pattern holds the name of the folder it made.
        std::string pattern = (std::filesystem::temp_directory_path() / "policy_store_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        mFolder = pattern;
        mFile = mFolder / "policy.json";
    }
    void TearDown() override { std::filesystem::remove_all(mFolder); }

    void writePolicy(const std::string& text, mode_t mode)
    {
        // The stream is a temporary and closes at the end of this statement, so the text has
        // reached the file before the mode is set and a store opens it.
        std::ofstream(mFile, std::ios::binary | std::ios::trunc) << text;
        // Set explicitly because the mode of a newly created file is cut down by the umask, which
        // would hide the group and other write bits that some tests need.
        ASSERT_EQ(::chmod(mFile.c_str(), mode), 0);
    }

    // Makes a new store for each call, so a test can change the file or the ownership rule between
    // two reads.
    std::optional<PolicyValue> readUpgrade(PolicyStore::Ownership ownership) const
    {
        return PolicyStore(mFile, ownership).read(PolicyHive::LocalMachine, kVarenKey, "DisableAutoUpgrade");
    }

    static std::string upgradeDocument(int value)
    {
        return documentWith(R"("DisableAutoUpgrade": {"type": "REG_DWORD", "value": )" +
                            std::to_string(value) + "}");
    }

    std::filesystem::path mFolder;
    std::filesystem::path mFile;
};

TEST_F(PolicyStoreFileTest, MissingFileOrFolderGivesNoValues)
{
    // Nothing was written yet, so the folder exists and the file does not. The next check lacks
    // the folder as well.
    EXPECT_FALSE(readUpgrade(PolicyStore::Ownership::TrustAnyOwner));
    EXPECT_FALSE(PolicyStore(mFolder / "absent" / "policy.json", PolicyStore::Ownership::TrustAnyOwner).load());
    // A folder in place of the file is not a policy.
    EXPECT_FALSE(PolicyStore(mFolder, PolicyStore::Ownership::TrustAnyOwner).load());
}

TEST_F(PolicyStoreFileTest, ReadsTheFileAnewOnEveryCall)
{
    writePolicy(upgradeDocument(1), 0644);
    // Asserted first because the next line dereferences the result of a second read.
    ASSERT_TRUE(readUpgrade(PolicyStore::Ownership::TrustAnyOwner));
    EXPECT_EQ(readUpgrade(PolicyStore::Ownership::TrustAnyOwner)->number, 1u);

    writePolicy(upgradeDocument(0), 0644);
    EXPECT_EQ(readUpgrade(PolicyStore::Ownership::TrustAnyOwner)->number, 0u);

    // A file that turns unreadable as JSON takes its value away; the last good value is not kept
    // in its place.
    writePolicy("{", 0644);
    EXPECT_FALSE(readUpgrade(PolicyStore::Ownership::TrustAnyOwner));
}

TEST_F(PolicyStoreFileTest, ProductionRefusesFilesOthersCouldHaveWritten)
{
    struct Case {
        mode_t mode;
        // True where neither the group nor others may write: 0664 has the group's write bit, 0646
        // that of others. A missing write bit for the owner, as in 0444, does no harm.
        bool servedWhenRootOwned;
    };
    const Case cases[] = {{0644, true}, {0444, true}, {0600, true}, {0664, false}, {0646, false}, {0666, false}};
    const bool runningAsRoot = ::geteuid() == 0;
    for (const Case& c : cases) {
        writePolicy(upgradeDocument(1), c.mode);
        // Tests trust any owner explicitly; the permissions do not matter then.
        EXPECT_TRUE(readUpgrade(PolicyStore::Ownership::TrustAnyOwner)) << std::oct << c.mode;
        // Without root the file is ours, not root's, so production refuses it whatever its mode.
        const bool expected = runningAsRoot && c.servedWhenRootOwned;
        EXPECT_EQ(readUpgrade(PolicyStore::Ownership::RequireRoot).has_value(), expected) << std::oct << c.mode;
    }
}

TEST_F(PolicyStoreFileTest, ProductionRefusesAFileOwnedBySomeoneElse)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing a file's owner needs root";
    }
    writePolicy(upgradeDocument(1), 0644);
    // The mode 0644 would be accepted on a file of root, so the owner is the only reason left for
    // the refusal.
    ASSERT_EQ(::chown(mFile.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(readUpgrade(PolicyStore::Ownership::RequireRoot));
    EXPECT_TRUE(readUpgrade(PolicyStore::Ownership::TrustAnyOwner));
}

// The user's own file named by the variable: served when it is the user's or root's and nobody
// else can write it; a relative path or a file of another user leaves the process with no policy.
TEST_F(PolicyStoreFileTest, TheVariableNamesAUsersOwnFileThatOnlyTheyCanWrite)
{
    struct Case {
        const char* name;
        mode_t mode;
        std::optional<uid_t> owner; // none: the running user
        bool served;
    };
    const std::vector<Case> cases = {
        {"own, 0644", 0644, std::nullopt, true},
        {"own, 0600", 0600, std::nullopt, true},
        {"own, group may write", 0664, std::nullopt, false},
        {"own, others may write", 0646, std::nullopt, false},
        {"another user's", 0644, uid_t{65534}, false},
    };
    const char* before = std::getenv(PolicyStore::kPolicyFileVariable);
    // Copied into a string before setenv runs, because the pointer from getenv need not stay valid
    // once the environment changes.
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ASSERT_EQ(::setenv(PolicyStore::kPolicyFileVariable, mFile.c_str(), 1), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writePolicy(upgradeDocument(1), c.mode);
        if (c.owner) {
            if (::geteuid() != 0) {
                continue; // giving a file away needs root
            }
            ASSERT_EQ(::chown(mFile.c_str(), *c.owner, *c.owner), 0);
        }
        const PolicyStore store = PolicyStore::system();
        // The path is chosen apart from the check of the file. A file that is then refused stays
        // the chosen one and gives no value; the store does not turn to the system file instead.
        EXPECT_EQ(store.policyFile(), mFile);
        EXPECT_EQ(store.read(PolicyHive::LocalMachine, kVarenKey, "DisableAutoUpgrade").has_value(), c.served);
        // Removed so that the next round creates a file owned by the running user again and does
        // not write into one that was given away.
        std::filesystem::remove(mFile);
    }
    ASSERT_EQ(::setenv(PolicyStore::kPolicyFileVariable, "relative/policy.json", 1), 0);
    // A relative path is not looked up from the working directory. The store names the system
    // file, just as it does below with the variable unset.
    EXPECT_EQ(PolicyStore::system().policyFile(), PolicyStore::kSystemPolicyFile);
    ASSERT_EQ(::unsetenv(PolicyStore::kPolicyFileVariable), 0);
    EXPECT_EQ(PolicyStore::system().policyFile(), PolicyStore::kSystemPolicyFile);
    // Later tests in the same process see the environment as it was; a variable that was not set
    // before stays unset.
    if (saved) {
        ::setenv(PolicyStore::kPolicyFileVariable, saved->c_str(), 1);
    }
}

TEST_F(PolicyStoreFileTest, RefusesAFileAboveTheSizeLimit)
{
    const std::string document = upgradeDocument(1);
    std::string padded = document;
    // Spaces after the opening brace are legal JSON, so the document keeps its meaning while it
    // grows to exactly kMaxFileSize bytes. The count is unsigned, so the limit must not be smaller
    // than the document.
    padded.insert(1, PolicyStore::kMaxFileSize - document.size(), ' ');
    writePolicy(padded, 0644);
    EXPECT_TRUE(readUpgrade(PolicyStore::Ownership::TrustAnyOwner));

    // One space more, and still valid JSON, so only the size can be the reason for the refusal.
    padded.insert(1, " ");
    writePolicy(padded, 0644);
    EXPECT_FALSE(readUpgrade(PolicyStore::Ownership::TrustAnyOwner));
}

TEST_F(PolicyStoreFileTest, AFifoInPlaceOfTheFileDoesNotBlock)
{
    // Nobody opens the other end for writing. An ordinary open for reading would wait here for
    // good, and the test would hang instead of failing.
    ASSERT_EQ(::mkfifo(mFile.c_str(), 0644), 0);
    EXPECT_FALSE(readUpgrade(PolicyStore::Ownership::TrustAnyOwner));
}

TEST_F(PolicyStoreFileTest, KernelFipsSwitchIsOnOnlyWhenItReadsOne)
{
    const std::filesystem::path fips = mFolder / "fips_enabled";
    // Rewrites the switch file and then makes a store that is told its path. No policy file is
    // needed, since only the switch is read.
    const auto storeWith = [&](const char* content) {
        std::ofstream(fips, std::ios::trunc) << content;
        return PolicyStore(mFile, PolicyStore::Ownership::TrustAnyOwner, fips);
    };
    EXPECT_TRUE(storeWith("1\n").kernelFipsEnabled());
    EXPECT_FALSE(storeWith("0\n").kernelFipsEnabled());
    EXPECT_FALSE(storeWith("").kernelFipsEnabled());
    // An absent switch file counts as off, and so does a store that was given no path for it.
    EXPECT_FALSE(PolicyStore(mFile, PolicyStore::Ownership::TrustAnyOwner, mFolder / "absent").kernelFipsEnabled());
    EXPECT_FALSE(PolicyStore(mFile, PolicyStore::Ownership::TrustAnyOwner).kernelFipsEnabled());
}

} // namespace
} // namespace platform
