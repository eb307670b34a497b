/*
 * Drives database keys through their whole life: generated, sealed with the platform's data
 * protection, stored in a file per user and store, read back, replaced and deleted. The fixture
 * tests run in a temporary folder, where a fake folder source supplies the data folder and a
 * swapped-in data protection object takes its master secret from a chosen file. Pointing it at
 * another secret file plays the part of another user. A key that cannot be created or read comes
 * back empty, so the tests look at the captured log or assertion texts to tell one cause from
 * another.
 */
#include "testing/FileMode.h"
#include "Services/DataWarehouse/Crypto/CryptoUtils.h"
#include "Services/DataWarehouse/Keys/DatabaseEncryptionKeyManager.h"
#include "Utilities/Assert.h"

#include "testing/LogCapture.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace encryption;

namespace {

// Gives the same folder for every kind and records which kind was asked for, since the resulting
// path alone would not show it.
class FakeClient : public IDataFolderSource {
public:
    explicit FakeClient(std::string folder)
        : mFolder(std::move(folder))
    {
    }
    std::string getDataFolder(int32_t folderKind) override
    {
        kinds.push_back(folderKind);
        return mFolder;
    }
    // In call order and not cleared between calls, so comparing the whole list must account for
    // every earlier request.
    std::vector<int32_t> kinds;

private:
    std::string mFolder;
};

class DatabaseKeyTest : public ::testing::Test {
protected:
    // Creates only the data folder itself; the folder per user below it is left to the code under
    // test.
    void SetUp() override
    {
        std::filesystem::create_directory(folder / "data");
        useMasterSecretOf("alice");
        // The log capture is one shared instance, so lines left by an earlier test could otherwise
        // satisfy a contains check in this one.
        log.clear();
        dovra::setAssertionHooks(
            [this](std::string_view text, int32_t, std::string_view, std::string_view) {
                assertions.emplace_back(text);
            },
            {});
    }
    // The assertion hook holds a pointer to this fixture and must be gone before the fixture is
    // destroyed.
    void TearDown() override
    {
        dataProtection.reset();
        dovra::setAssertionHooks({}, {});
    }

    // Two users of the machine differ in their master secret files.
    void useMasterSecretOf(const std::string& user)
    {
        const auto file = folder / (user + "/config/Varen/Varen Perivox/data_protection.key");
        // The path is captured by value because the stored factory outlives this call.
        dataProtection.set([file] { return platform::DataProtection(file); });
    }

    // Builds the expected path from data folder, user and file name without calling
    // getKeyFilePath, so that a change of layout shows up here.
    std::string keyPath(const std::string& user, DatabaseEncryptionKeyType type)
    {
        return (folder / ("data/" + user + "/" + keyFileName(type))).string();
    }

    // Must stay declared before the client, whose initializer already uses the folder.
    testing_support::TempDataFolder folder{"database-key"};
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>((folder / "data").string());
    DefaultDatabaseEncryptionKeyManager manager;
    testing_support::LogCapture& log = testing_support::LogCapture::instance();
    std::vector<std::string> assertions;
};

using testing_support::modeOf;

} // namespace

TEST_F(DatabaseKeyTest, CreatedKeyIsSealedInAPrivateFileAndReadsBack)
{
    const auto key = manager.createEncryptionKey(client, "1234", UserStoreKey);
    ASSERT_EQ(key.size(), 32u);
    EXPECT_TRUE(log.contains("Successfully generated and stored a new database key.", "Info"));

    const auto path = keyPath("1234", UserStoreKey);
    EXPECT_EQ(modeOf(path), 0600u);
    const std::string stored = folder.readFile("data/1234/temp_index_v2.tmp");
    // The key is sealed in its base64 form, so both that text and the raw bytes are searched for
    // in the file.
    EXPECT_EQ(stored.find(CryptoUtils::base64Encode(key)), std::string::npos) << "never the key text in plain";
    EXPECT_EQ(stored.find(std::string(key.begin(), key.end())), std::string::npos);

    EXPECT_EQ(manager.getEncryptionKey(client, "1234", UserStoreKey), key);
    EXPECT_TRUE(log.contains("Successfully obtained the database key.", "Info"));
    // Checked last, so that it covers the lines logged by creating as well as by reading.
    EXPECT_TRUE(log.neverMentions(CryptoUtils::base64Encode(key)));
}

TEST_F(DatabaseKeyTest, EachStoreHasItsOwnKeyFileAndFolderKind)
{
    const auto userKey = manager.createEncryptionKey(client, "u", UserStoreKey);
    const auto roamingKey = manager.createEncryptionKey(client, "u", RoamingStoreKey);
    EXPECT_NE(userKey, roamingKey);
    EXPECT_TRUE(std::filesystem::exists(keyPath("u", UserStoreKey)));
    EXPECT_TRUE(std::filesystem::exists(keyPath("u", RoamingStoreKey)));
    // Compared before the read below, which may ask for the folder again and lengthen the list.
    // The user store asks for kind 0, the roaming store for kind 1.
    EXPECT_EQ(client->kinds, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(manager.getEncryptionKey(client, "u", RoamingStoreKey), roamingKey);
}

TEST_F(DatabaseKeyTest, KeyFileNamesAndPaths)
{
    // Types 0 to 3 have names; 4 and -1, just outside on either side, give an empty name instead
    // of an error.
    const std::vector<std::pair<int32_t, std::string>> names = {
        {0, "temp_index_v2.tmp"},   {1, "temp_index_1_v2.tmp"}, {2, "temp_index_2_v2.tmp"},
        {3, "temp_index_3_v2.tmp"}, {4, ""},                    {-1, ""},
    };
    for (const auto& [type, name] : names) {
        EXPECT_EQ(keyFileName(static_cast<DatabaseEncryptionKeyType>(type)), name) << type;
    }
    // With an empty data folder the user part is dropped too, leaving the bare file name.
    EXPECT_EQ(getKeyFilePath("42", "", UserStoreKey), "temp_index_v2.tmp");
    EXPECT_EQ(getKeyFilePath("42", "/data", RoamingStoreKey), "/data/42/temp_index_1_v2.tmp");
    EXPECT_THROW(makeKeyStorageLocation(nullptr, "42", UserStoreKey), std::invalid_argument);
    // The check above proves only the type of the exception; this second call is there to read its
    // message.
    try {
        makeKeyStorageLocation(nullptr, "42", UserStoreKey);
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Pointer is NULL!");
    }
}

// Accepted lengths run from 1 to 8191 bytes. The cases sit on both edges: 0 and 8192 are the
// nearest rejected lengths, 1 and 8191 the outermost accepted ones.
TEST_F(DatabaseKeyTest, KeyFilesOfRejectedLengthsReadAsNoKey)
{
    struct Case {
        size_t size;
        bool lengthAccepted;
    };
    for (const Case c : {Case{0, false}, Case{8192, false}, Case{20000, false}, Case{1, true}, Case{8191, true}}) {
        // Each pass also checks that one of the two messages is absent, which a line from the
        // previous pass would spoil.
        log.clear();
        folder.writeFile("data/u/temp_index_v2.tmp", std::string(c.size, 'x'));
        EXPECT_TRUE(manager.getEncryptionKey(client, "u", UserStoreKey).empty()) << c.size;
        EXPECT_EQ(log.contains("length invalid", "Error"), !c.lengthAccepted) << c.size;
        // Accepted lengths go on to the platform, which refuses bytes it did not write.
        EXPECT_EQ(log.contains("Cannot decrypt database key.", "Error"), c.lengthAccepted) << c.size;
    }
}

TEST_F(DatabaseKeyTest, MissingKeyFileReadsAsNoKey)
{
    EXPECT_TRUE(manager.getEncryptionKey(client, "nobody", UserStoreKey).empty());
    EXPECT_TRUE(log.contains("File [" + keyPath("nobody", UserStoreKey) + "] not found", "Error"));
}

TEST_F(DatabaseKeyTest, AKeySealedForOneUserDoesNotOpenForAnother)
{
    ASSERT_EQ(manager.createEncryptionKey(client, "u", UserStoreKey).size(), 32u);

    // The key file stays as it is; only the secret used to open it changes.
    useMasterSecretOf("bob");
    EXPECT_TRUE(manager.getEncryptionKey(client, "u", UserStoreKey).empty());
    EXPECT_TRUE(log.contains("Failed to decrypt using platform, error: 5", "Error"));
    EXPECT_TRUE(log.contains("Cannot decrypt database key.", "Error"));

    // Going back shows that the refused read left the key file intact and that the secret alone
    // caused the failure.
    useMasterSecretOf("alice");
    EXPECT_EQ(manager.getEncryptionKey(client, "u", UserStoreKey).size(), 32u);
}

// Both reads use the same master secret, so the user identifier mixed into the entropy is the only
// difference between them.
TEST_F(DatabaseKeyTest, EntropyTiesAKeyFileToItsUserIdentifier)
{
    const auto sealed = protectWithPlatform("first", CryptoUtils::base64Encode(std::vector<uint8_t>(32, 7)));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(decryptStoredKey("first", *sealed), std::vector<uint8_t>(32, 7));
    EXPECT_TRUE(decryptStoredKey("second", *sealed).empty());
}

TEST_F(DatabaseKeyTest, ABlobWithAForeignDescriptionIsRefused)
{
    const std::string text = CryptoUtils::base64Encode(std::vector<uint8_t>(32, 1));
    // Valid key text and the right entropy are sealed directly, bypassing protectWithPlatform, so
    // the description is the only thing that can cause the refusal.
    const auto foreign = dataProtection().protect(
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), "some other program", makeEntropyBlob("u"));
    // Without this, a failed seal would give an empty blob and the refusals below would prove
    // nothing.
    ASSERT_FALSE(foreign.blob.empty());
    EXPECT_FALSE(unprotectWithPlatform("u", foreign.blob));
    EXPECT_TRUE(decryptStoredKey("u", foreign.blob).empty());
}

// Lengths one below and one above 32 each trip the assertion, yet the hook lets the call carry on
// and the decoded bytes are returned.
TEST_F(DatabaseKeyTest, KeyOfTheWrongLengthIsReportedAndStillReturned)
{
    for (size_t size : {31u, 33u}) {
        assertions.clear();
        const auto sealed = protectWithPlatform("u", CryptoUtils::base64Encode(std::vector<uint8_t>(size, 9)));
        ASSERT_TRUE(sealed);
        EXPECT_EQ(decryptStoredKey("u", *sealed).size(), size);
        ASSERT_EQ(assertions.size(), 1u);
        // The text quotes the checked expression, so renaming the variable in the code under test
        // changes it.
        EXPECT_EQ(assertions[0], "Assertion failed: result.size() == 32");
    }
}

TEST_F(DatabaseKeyTest, WithoutAKeyTypeThereIsNeverAKey)
{
    // A key is stored first, so the empty result comes from the omitted type and not from a
    // missing file.
    manager.createEncryptionKey(client, "u", UserStoreKey);
    EXPECT_TRUE(manager.getEncryptionKey(client, "u").empty());
}

TEST_F(DatabaseKeyTest, CreatingAgainReplacesTheOldKey)
{
    const auto first = manager.createEncryptionKey(client, "u", UserStoreKey);
    const auto second = manager.createEncryptionKey(client, "u", UserStoreKey);
    EXPECT_NE(first, second);
    EXPECT_EQ(manager.getEncryptionKey(client, "u", UserStoreKey), second);
}

TEST_F(DatabaseKeyTest, DeletingRemovesTheKeyFile)
{
    manager.createEncryptionKey(client, "u", RoamingStoreKey);
    // Looks at the storage directly, so that the file's presence is judged apart from the manager.
    EncryptionKeyStorageUtilsWin storage;
    const auto location = makeKeyStorageLocation(client, "u", RoamingStoreKey);
    EXPECT_TRUE(storage.keyExists(location));
    deleteEncryptionKey(client, "u", RoamingStoreKey);
    EXPECT_FALSE(storage.keyExists(location));
    // Deleting a key that is already gone reports false and does not throw.
    EXPECT_FALSE(storage.deleteKey(location));
    EXPECT_TRUE(manager.getEncryptionKey(client, "u", RoamingStoreKey).empty());
}

TEST_F(DatabaseKeyTest, AKeyThatCannotBeWrittenIsNoKey)
{
    // A plain file in place of the folder makes creating anything below it fail whatever rights
    // the test runs with.
    folder.writeFile("blocked", "a file where the data folder should be");
    auto blocked = std::make_shared<FakeClient>((folder / "blocked").string());
    EXPECT_TRUE(manager.createEncryptionKey(blocked, "u", UserStoreKey).empty());
    // A failed directory creation is only a warning and the write is still tried, hence both
    // messages. No key is handed out that a later read could not find.
    EXPECT_TRUE(log.contains("Cound not create directory for DB Key.", "Warn"));
    EXPECT_TRUE(log.contains("Failed to open key file for writing.", "Error"));
}

TEST_F(DatabaseKeyTest, AKeyThatCannotBeSealedIsNoKey)
{
    // The mode is set explicitly after writing, so the outcome does not depend on the process's
    // umask.
    folder.writeFile("loose.key", std::string(32, 's')); // 0644: refused as a master secret
    ::chmod((folder / "loose.key").c_str(), 0644);
    const auto file = folder / "loose.key";
    dataProtection.set([file] { return platform::DataProtection(file); });
    EXPECT_TRUE(manager.createEncryptionKey(client, "u", UserStoreKey).empty());
    EXPECT_TRUE(log.contains("Failed to encrypt using platform, error: 2", "Error"));
    EXPECT_TRUE(log.contains("Cannot encrypt newly created database key.", "Error"));
    // Sealing comes before writing, so a failed seal leaves no key file behind.
    EXPECT_FALSE(std::filesystem::exists(keyPath("u", UserStoreKey)));
}

TEST(RandomKey, TextFormDependsOnTheAlphabet)
{
    const auto standard = generateRandomKey(32, false);
    EXPECT_EQ(standard.bytes.size(), 32u);
    // Base64 turns 30 of the 32 bytes into 40 characters and the last two into three more plus one
    // '=', 44 in all. The URL-safe form below leaves out the padding and has 43.
    EXPECT_EQ(standard.text.size(), 44u);
    EXPECT_EQ(standard.text.back(), '=');
    EXPECT_EQ(CryptoUtils::base64Decode(standard.text), standard.bytes);

    const auto urlSafe = generateRandomKey(32, true);
    EXPECT_EQ(urlSafe.text.size(), 43u);
    EXPECT_EQ(urlSafe.text.find_first_of("+/="), std::string::npos);
}

TEST(RandomKey, SizeZeroIsRefused)
{
    std::vector<std::string> reported;
    // This test has no fixture, so it installs its own hook. The assertion is reported first, then
    // the exception is thrown.
    dovra::setAssertionHooks(
        [&](std::string_view text, int32_t, std::string_view, std::string_view) { reported.emplace_back(text); }, {});
    EXPECT_THROW(generateRandomKey(0, false), std::invalid_argument);
    // The hook refers to a local vector and has to be removed before that goes out of scope;
    // EXPECT_THROW does not leave the test on failure, so this line is still reached.
    dovra::setAssertionHooks({}, {});
    EXPECT_EQ(reported, std::vector<std::string>{"Assertion failed: size > 0"});
}

TEST(EntropyBlob, IsMaskedAndEndsWithTheUserIdentifier)
{
    const auto a = makeEntropyBlob("alice");
    const auto b = makeEntropyBlob("bob");
    EXPECT_NE(a, b);
    // "alice" is two characters longer than "bob", so everything besides the identifier takes the
    // same space for both.
    EXPECT_EQ(a.size() - b.size(), 2u);
    const std::string plain = "alice";
    EXPECT_EQ(std::search(a.begin(), a.end(), plain.begin(), plain.end()), a.end()) << "masked, not plain";
}
