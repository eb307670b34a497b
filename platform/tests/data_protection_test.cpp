/*
 * Tests sealing data under a master secret kept in a file: the round trip, the refusals, and the
 * conditions the file must meet. The fixture gives two users separate paths in a temporary folder.
 * The tests on default paths change environment variables or the working folder, which the whole
 * process shares, so they can't run beside other tests in the same process. One of them reaches
 * the real home folder and therefore records beforehand which paths are absent. The last test
 * covers the private file writer on its own.
 */
#include "testing/FileMode.h"
#include "platform/data_protection.h"

#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <thread>

using namespace std::string_view_literals;
using platform::DataProtection;
using platform::DataProtectionError;

namespace {

// Takes the length from the view, so a zero byte inside the text is kept when the view was made
// with sv.
std::vector<uint8_t> bytesOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

using testing_support::modeOf;

class DataProtectionTest : public ::testing::Test {
protected:
    // Declared first, as the two paths below are built from it during construction.
    testing_support::TempDataFolder folder{"data-protection"};
    DataProtection alice{folder / "alice/config/Varen/Varen Perivox/data_protection.key"};
    DataProtection bob{folder / "bob/config/Varen/Varen Perivox/data_protection.key"};
    const std::vector<uint8_t> secret = bytesOf("c2AudcY3ZLzfcSFnjQMxejTzp2KjtCkxTRF3c5VbQGO=");
    const std::vector<uint8_t> entropy = bytesOf("entropy-of-user-42");
};

} // namespace

TEST_F(DataProtectionTest, RoundTripsAndReturnsTheDescription)
{
    const auto protectedBlob = alice.protect(secret, "store key", entropy);
    ASSERT_EQ(protectedBlob.error, DataProtectionError::None);
    ASSERT_FALSE(protectedBlob.blob.empty());
    EXPECT_EQ(std::search(protectedBlob.blob.begin(), protectedBlob.blob.end(), secret.begin(), secret.end()),
              protectedBlob.blob.end())
        << "the plain secret must not appear in the blob";

    const auto opened = alice.unprotect(protectedBlob.blob, entropy);
    ASSERT_EQ(opened.error, DataProtectionError::None);
    EXPECT_EQ(opened.data, secret);
    EXPECT_EQ(opened.description, "store key");
}

TEST_F(DataProtectionTest, CreatesAPrivateMasterSecretOnceAndKeepsIt)
{
    // Constructing the object writes nothing; the first protect call creates the file and its
    // folders.
    ASSERT_FALSE(std::filesystem::exists(alice.masterSecretFile()));
    const auto first = alice.protect(secret, "d", {});
    ASSERT_EQ(first.error, DataProtectionError::None);

    EXPECT_EQ(modeOf(alice.masterSecretFile()), 0600u);
    EXPECT_EQ(modeOf(alice.masterSecretFile().parent_path()), 0700u);
    EXPECT_EQ(std::filesystem::file_size(alice.masterSecretFile()), 32u);
    const std::string before = folder.readFile("alice/config/Varen/Varen Perivox/data_protection.key");

    // A second object on the same file reads the same secret back.
    DataProtection again{alice.masterSecretFile()};
    EXPECT_EQ(again.unprotect(first.blob, {}).data, secret);
    EXPECT_EQ(folder.readFile("alice/config/Varen/Varen Perivox/data_protection.key"), before);
}

TEST_F(DataProtectionTest, AnotherUsersMasterSecretCannotUnprotect)
{
    const auto fromAlice = alice.protect(secret, "store key", entropy);
    ASSERT_EQ(fromAlice.error, DataProtectionError::None);
    // Makes the second user's own master secret exist, so the failure below comes from a wrong
    // secret and not from a missing one.
    ASSERT_EQ(bob.protect(secret, "store key", entropy).error, DataProtectionError::None);

    const auto byBob = bob.unprotect(fromAlice.blob, entropy);
    EXPECT_EQ(byBob.error, DataProtectionError::AuthenticationFailed);
    EXPECT_TRUE(byBob.data.empty());
}

TEST_F(DataProtectionTest, EntropyAndEveryByteOfTheBlobAreAuthenticated)
{
    const auto sealed = alice.protect(secret, "store key", entropy);
    ASSERT_EQ(sealed.error, DataProtectionError::None);

    EXPECT_EQ(alice.unprotect(sealed.blob, bytesOf("other entropy")).error, DataProtectionError::AuthenticationFailed);
    // Leaving the entropy out must fail like a wrong one, since the blob was sealed with some.
    EXPECT_EQ(alice.unprotect(sealed.blob, {}).error, DataProtectionError::AuthenticationFailed);

    // Flipping any byte after the fixed header (description, salt, nonce, cipher text, tag) fails.
    for (size_t i = 7; i < sealed.blob.size(); ++i) {
        auto changed = sealed.blob;
        changed[i] ^= 0x01;
        // Which error results is left open here; the check is that the changed blob doesn't open.
        EXPECT_NE(alice.unprotect(changed, entropy).error, DataProtectionError::None) << "byte " << i;
    }
}

TEST_F(DataProtectionTest, RefusesInputThatIsNotABlob)
{
    const auto sealed = alice.protect(secret, "d", entropy);
    struct Case {
        const char* name;
        std::vector<uint8_t> blob;
        DataProtectionError expected;
    };
    // The sv suffix matters in the wrong magic case: a plain literal would end at its first zero
    // byte and leave 5 bytes, so the length and not the magic could be what gets refused.
    const std::vector<Case> cases = {
        {"empty", {}, DataProtectionError::EmptyInput},
        {"short", {'P', 'V'}, DataProtectionError::MalformedBlob},
        {"wrong magic", bytesOf("XXXX\x01\x00\x00 and enough bytes to pass the length check...."sv),
         DataProtectionError::MalformedBlob},
        {"truncated", std::vector<uint8_t>(sealed.blob.begin(), sealed.blob.begin() + 20),
         DataProtectionError::MalformedBlob},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(alice.unprotect(c.blob, entropy).error, c.expected) << c.name;
    }
    EXPECT_EQ(alice.protect({}, "d", entropy).error, DataProtectionError::EmptyInput);
}

TEST_F(DataProtectionTest, RefusesAMasterSecretFileThatIsNotPrivateOrHasTheWrongSize)
{
    // The content has the accepted 32 bytes, so the mode alone decides the first two results.
    const auto path = folder.writeFile("loose/data_protection.key", std::string(32, 'k'));
    DataProtection loose{path};

    ::chmod(path.c_str(), 0644);
    EXPECT_EQ(loose.protect(secret, "d", {}).error, DataProtectionError::MasterSecretUnavailable);

    ::chmod(path.c_str(), 0600);
    EXPECT_EQ(loose.protect(secret, "d", {}).error, DataProtectionError::None);

    // One byte short. The mode is set to 0600 again afterwards, which leaves the size as the
    // reason to refuse.
    folder.writeFile("loose/data_protection.key", std::string(31, 'k'));
    ::chmod(path.c_str(), 0600);
    EXPECT_EQ(loose.protect(secret, "d", {}).error, DataProtectionError::MasterSecretUnavailable);
    EXPECT_EQ(std::filesystem::file_size(path), 31u) << "a refused secret file is never overwritten";

    std::filesystem::remove(path);
    std::filesystem::create_symlink(alice.masterSecretFile(), path);
    EXPECT_EQ(loose.protect(secret, "d", {}).error, DataProtectionError::MasterSecretUnavailable)
        << "a symbolic link is not followed";
}

TEST_F(DataProtectionTest, ConcurrentFirstUseAgreesOnOneSecret)
{
    // Sized before the threads start: each thread writes its own element and the vector never
    // reallocates, so no lock is needed.
    std::vector<std::vector<uint8_t>> blobs(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < blobs.size(); ++i) {
        // Each thread builds its own object, so the agreement is tested between objects on one
        // path. i is captured by value because the loop goes on changing it.
        threads.emplace_back([&, i] { blobs[i] = DataProtection{alice.masterSecretFile()}.protect(secret, "d", {}).blob; });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& blob : blobs) {
        ASSERT_FALSE(blob.empty());
        // A thread that sealed under a secret other than the one finally stored would leave a blob
        // this object can't open.
        EXPECT_EQ(alice.unprotect(blob, {}).data, secret);
    }
    size_t leftovers = 0;
    for (const auto& entry : std::filesystem::directory_iterator(alice.masterSecretFile().parent_path())) {
        leftovers += entry.path() != alice.masterSecretFile();
    }
    EXPECT_EQ(leftovers, 0u) << "no temporary files stay behind";
}

TEST(DataProtectionDefaults, MasterSecretLivesInTheUsersConfigFolder)
{
    // Copies the value, since setenv can invalidate the pointer from getenv. nullopt marks an
    // unset variable, which must be unset again and not set to empty.
    const auto saveEnv = [](const char* name) { const char* v = std::getenv(name); return v ? std::optional<std::string>(v) : std::nullopt; };
    const auto restoreEnv = [](const char* name, const std::optional<std::string>& v) {
        v ? ::setenv(name, v->c_str(), 1) : ::unsetenv(name);
    };
    const auto savedConfig = saveEnv("XDG_CONFIG_HOME");
    const auto savedHome = saveEnv("HOME");

    ::setenv("XDG_CONFIG_HOME", "/home/someone/.cfg", 1);
    // EXPECT rather than ASSERT matters here: a failure must not skip the restore calls at the
    // end.
    EXPECT_EQ(DataProtection::defaultMasterSecretFile(),
              std::filesystem::path("/home/someone/.cfg/Varen/Varen Perivox/data_protection.key"));
    ::setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(DataProtection::defaultMasterSecretFile(),
              std::filesystem::path("/home/someone/.config/Varen/Varen Perivox/data_protection.key"));

    restoreEnv("XDG_CONFIG_HOME", savedConfig);
    restoreEnv("HOME", savedHome);
}

// Runs the test in another working folder and goes back afterwards.
class ScopedWorkingFolder {
public:
    explicit ScopedWorkingFolder(const std::filesystem::path& folder) : mPrevious(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~ScopedWorkingFolder()
    {
        std::error_code ignored;
        // The error_code form reports a failure without throwing, which in a destructor would end
        // the process.
        std::filesystem::current_path(mPrevious, ignored);
    }
    ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
    ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

private:
    std::filesystem::path mPrevious;
};

// Removes, when the test ends, the file and the folders on its way that the test created; what
// existed before (a real secret of the account running the tests) stays untouched.
class CreatedPathsCleanup {
public:
    // Must run before the code that creates the paths. It climbs from file up to stopAt, leaving
    // stopAt out, and notes what is absent: with just .config present under the home folder, that
    // is the key file, then its folder, then the folder above. The root ends the climb if stopAt
    // isn't on the way.
    CreatedPathsCleanup(const std::filesystem::path& file, const std::filesystem::path& stopAt)
    {
        for (auto path = file; path != stopAt && path.has_relative_path(); path = path.parent_path()) {
            if (!std::filesystem::exists(path)) {
                mCreated.push_back(path);
            }
        }
    }
    ~CreatedPathsCleanup()
    {
        std::error_code ignored;
        // The recorded order removes a folder's noted contents before the folder's own turn comes.
        for (const auto& path : mCreated) {
            std::filesystem::remove(path, ignored); // folders only when empty
        }
    }
    CreatedPathsCleanup(const CreatedPathsCleanup&) = delete;
    CreatedPathsCleanup& operator=(const CreatedPathsCleanup&) = delete;

private:
    std::vector<std::filesystem::path> mCreated; // deepest first
};

// A service started by systemd has no HOME and runs in "/"; the same user's program started from
// a shell runs somewhere else. Both must reach the one master secret, or every key protected
// under it stops opening. Without HOME the home folder is the passwd entry's, so this test uses
// the real config folder of the account running it (and removes only what it created there).
TEST(DataProtectionDefaults, WithoutHomeEveryWorkingFolderReachesTheSameSecret)
{
    const struct passwd* account = ::getpwuid(::geteuid());
    ASSERT_NE(account, nullptr);
    ASSERT_NE(account->pw_dir, nullptr);
    // Copied at once, since a later getpwuid call can overwrite the result.
    const std::filesystem::path home = account->pw_dir;
    if (!home.is_absolute() || ::access(home.c_str(), W_OK) != 0) {
        GTEST_SKIP() << "the passwd home folder of this account is not writable";
    }
    const std::filesystem::path expected = home / ".config/Varen/Varen Perivox/data_protection.key";
    // Built before the first protect call, while the paths still show what existed.
    const CreatedPathsCleanup cleanup(expected, home);

    testing_support::ScopedEnvironment env;
    env.unset("HOME");
    env.unset("XDG_CONFIG_HOME");
    testing_support::TempDataFolder first{"dp-cwd-first"};
    testing_support::TempDataFolder second{"dp-cwd-second"};
    const std::vector<uint8_t> secret = bytesOf("store key bytes");
    const std::vector<uint8_t> entropy = bytesOf("entropy");

    // Declared outside the blocks, as the blob sealed in the first folder is opened in the second.
    platform::ProtectResult sealed;
    {
        const ScopedWorkingFolder inFirst(first.path());
        EXPECT_EQ(DataProtection::defaultMasterSecretFile(), expected);
        sealed = DataProtection::forCurrentUser().protect(secret, "store key", entropy);
        ASSERT_EQ(sealed.error, DataProtectionError::None);
    }
    {
        const ScopedWorkingFolder inSecond(second.path());
        const auto opened = DataProtection::forCurrentUser().unprotect(sealed.blob, entropy);
        ASSERT_EQ(opened.error, DataProtectionError::None);
        EXPECT_EQ(opened.data, secret);
    }
    EXPECT_TRUE(std::filesystem::exists(expected));
    EXPECT_TRUE(std::filesystem::is_empty(first.path())) << "no secret next to the working folder";
    EXPECT_TRUE(std::filesystem::is_empty(second.path()));
}

TEST(DataProtectionDefaults, ARelativeSecretPathIsRefusedAndNothingIsCreated)
{
    testing_support::TempDataFolder working{"dp-relative"};
    // Destroyed before working, so the process has left the folder by the time working goes away.
    const ScopedWorkingFolder inWorking(working.path());
    const std::vector<uint8_t> secret = bytesOf("store key bytes");
    // The empty path isn't absolute either. The check after the loop shows that a refusal leaves
    // no file or folder behind.
    for (const char* path : {"Varen/Varen Perivox/data_protection.key", ""}) {
        const DataProtection relative{path};
        EXPECT_EQ(relative.protect(secret, "d", {}).error, DataProtectionError::MasterSecretUnavailable) << path;
    }
    EXPECT_TRUE(std::filesystem::is_empty(working.path()));
}

TEST(PrivateFile, ReplacesAtomicallyWithOwnerOnlyMode)
{
    testing_support::TempDataFolder folder{"private-file"};
    const auto path = folder / "key.tmp";
    using platform::PrivateFileWrite;
    ASSERT_EQ(platform::writePrivateFile(path, bytesOf("first")), PrivateFileWrite::Written);
    EXPECT_EQ(modeOf(path), 0600u);
    ::chmod(path.c_str(), 0644);
    // The mode was loosened just before, so 0600 afterwards must come from this write and not from
    // the first.
    ASSERT_EQ(platform::writePrivateFile(path, bytesOf("second, longer")), PrivateFileWrite::Written);
    EXPECT_EQ(folder.readFile("key.tmp"), "second, longer");
    EXPECT_EQ(modeOf(path), 0600u) << "a replaced file is private again";
    // A missing parent folder isn't created; that gives a different error from a target that is
    // itself a folder, as below.
    EXPECT_EQ(platform::writePrivateFile(folder / "missing/key.tmp", bytesOf("x")), PrivateFileWrite::OpenFailed);
    std::filesystem::create_directory(folder / "key-is-a-folder");
    EXPECT_EQ(platform::writePrivateFile(folder / "key-is-a-folder", bytesOf("x")), PrivateFileWrite::WriteFailed);
}
