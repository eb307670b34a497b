/*
 * Checks that registering and unregistering the bundled Qt resources makes their paths appear and
 * disappear, with two files as probes. The registration is shared by the whole process, so the
 * order of calls matters: the fixture requires a registered tree before a test body runs and loads
 * it again afterwards.
 */
#include "Skinvault.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>

namespace {

const char* const kDefaultTheme = ":/Themes/default.json";
const char* const kWindowIcon = ":/Resources/quenlologo.ico";

bool bundleResolves()
{
    return QFile::exists(kDefaultTheme) && QFile::exists(kWindowIcon);
}

// Tests here unregister the process-wide tree; each leaves it registered as the library left it.
class Registration : public ::testing::Test {
protected:
    // A failure here is fatal and skips the test body, so the tests start from a registered tree.
    void SetUp() override { ASSERT_TRUE(bundleResolves()); }
    void TearDown() override { loadResources(); }
};

TEST_F(Registration, OneUnloadRemovesTheTreeHoweverOftenItWasLoaded)
{
    loadResources();
    loadResources();
    unloadResources();
    EXPECT_FALSE(QFile::exists(kDefaultTheme));
    EXPECT_FALSE(QFile::exists(kWindowIcon));

    loadResources();
    EXPECT_TRUE(QFile::exists(kDefaultTheme));
    EXPECT_TRUE(QFile::exists(kWindowIcon));
}

TEST_F(Registration, UnloadingWhatIsNotRegisteredDoesNothing)
{
    unloadResources();
    unloadResources();
    // False needs just one of the two paths to be gone.
    EXPECT_FALSE(bundleResolves());
    loadResources();
    EXPECT_TRUE(bundleResolves());
}

TEST_F(Registration, TheTestProgramFunctionsRegisterTheSameTree)
{
    struct Pair {
        const char* name;
        std::function<void()> load;
        std::function<void()> unload;
    };
    const Pair pairs[] = {
        {"test load, plain unload", loadTestAppResources, unloadResources},
        {"plain load, test unload", loadResources, unloadTestAppResources},
        {"test load, test unload", loadTestAppResources, unloadTestAppResources},
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.name);
        pair.load();
        pair.unload();
        EXPECT_FALSE(bundleResolves());
        // Puts the tree back, so the next pair again loads on top of a registered tree.
        pair.load();
        EXPECT_TRUE(bundleResolves());
    }
}

} // namespace
