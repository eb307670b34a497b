// The browser factory: which engine it finds, which browsers it makes by type, the cookie store it
// keeps per browser name, the preferred browser from the policy file and the fixed-version folders.

#include <QtWebEngineCore/qtwebenginecoreglobal.h>

#include "EmbeddedBrowserCore/Browser.h"
#include "EmbeddedBrowserCore/BrowserFactory.h"
#include "EmbeddedBrowserCore/WebView2Utils.h"

#include "Utilities/Assert.h"
#include "Utilities/FileUtils.h"
#include "Utilities/PathUtils.h"
#include "Utilities/PolicyValues.h"
#include "testing/FakeCoreFramework.h"
#include "testing/LogCapture.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

using namespace EmbeddedBrowser::Core;
using EmbeddedBrowser::Factory::BrowserFactory;
using testing_support::FakeCoreFramework;
using testing_support::LogCapture;
using testing_support::TempDataFolder;
namespace fs = std::filesystem;

// Folder versions from a "version" file beside "integrity.dat", as a runtime that loads from a
// folder would report them; the rest is the real look-up.
class FolderVersions : public WV2::WebView2Utils {
public:
    // Begins as the linked engine's version, so a factory finds a supported engine unless told
    // otherwise. Tests that need an old engine overwrite it before the factory is initialized.
    std::string installed = qWebEngineChromiumVersion();
    std::string getInstalledVersion() override { return installed; }
    // Takes the first line of the file. If the file is missing, the read fails and the version
    // stays empty, which is how a test gets a folder with an unreadable version.
    std::string getFolderVersion(const std::string& folder) override
    {
        std::ifstream in(fs::path(folder) / "version");
        std::string version;
        std::getline(in, version);
        return version;
    }
};

// Lists in name order, so that "the first folder" means the same on every file system.
class SortedListing : public FileUtils {
public:
    std::vector<std::string> listDirectories(const std::string& folder) override
    {
        auto listed = FileUtils::listDirectories(folder);
        std::sort(listed.begin(), listed.end());
        return listed;
    }
};

class FactoryOver : public BrowserFactory {
public:
    FactoryOver(dovra::handle<ICoreFramework> owner, std::shared_ptr<FolderVersions> utils)
        : BrowserFactory(std::move(owner)), mUtils(std::move(utils))
    {
    }
    // Hands out the same object on each call. It is the one the rig holds, so a test steers the
    // factory by changing rig.utils.
    std::shared_ptr<WV2::WebView2Utils> createWebView2Utils() override { return mUtils; }

private:
    std::shared_ptr<FolderVersions> mUtils;
};

// Assertion reports, for the length of a test.
struct Reports {
    // Owned copies: the hook receives string views, which need not stay valid after the call.
    std::vector<std::string> texts;
    Reports()
    {
        dovra::setAssertionHooks(
            [this](std::string_view text, int32_t, std::string_view, std::string_view) { texts.emplace_back(text); },
            nullptr);
    }
    // The hook captures this object, so it has to be taken out before the list it writes to is
    // destroyed.
    ~Reports() { dovra::setAssertionHooks(nullptr, nullptr); }
};

struct FactoryRig {
    // Declared first and so destroyed last: the folder outlives the object that set the variables
    // pointing into it.
    TempDataFolder home{"factory-home"};
    testing_support::ScopedEnvironment environment;
    // The rig owns the core, and the factory gets a handle that does not keep it alive. A test can
    // therefore take the core away by resetting this pointer.
    std::shared_ptr<FakeCoreFramework> core = std::make_shared<FakeCoreFramework>();
    std::shared_ptr<FolderVersions> utils = std::make_shared<FolderVersions>();

    FactoryRig()
    {
        // Both variables have to be set before a test asks for a data folder. The look-up of
        // runtime folders can delete some of them, so it must work under the temporary home.
        environment.set("XDG_DATA_HOME", home.str());
        environment.set("VAREN_PERIVOX_DATA_DIR", (home.path() / "data").string());
    }

    std::shared_ptr<FactoryOver> make()
    {
        auto factory = std::make_shared<FactoryOver>(dovra::handle<ICoreFramework>(core), utils);
        // Called on the finished object, where virtual calls reach the overrides above; from the
        // base constructor they would not. A test that needs an old engine or runtime folders
        // prepares them before it calls make().
        factory->initialize();
        return factory;
    }

    // A runtime folder under the launcher's folder; no version when `version` is empty.
    fs::path runtime(const std::string& name, const std::string& version, bool withIntegrity = true)
    {
        const fs::path folder = fs::path(PathUtils::getWebView2RuntimeFolder()) / name;
        // Creates missing parents too, so the first call in a test also brings the runtime folder
        // itself into being. Until then it does not exist, which one of the tests below relies on.
        fs::create_directories(folder);
        // The file marks a folder as valid, and its presence is what the tests vary. A folder
        // without it is removed by the look-up.
        if (withIntegrity) {
            std::ofstream(folder / "integrity.dat") << "x";
        }
        if (!version.empty()) {
            // The temporary stream is closed at the end of the statement, so the text is on disk
            // before the folder is used.
            std::ofstream(folder / "version") << version;
        }
        return folder;
    }
};

TEST(BrowserVersions, ComparedFieldByFieldAndUnreadableOnesAreUnsupported)
{
    const struct {
        const char* version;
        const char* minimum;
        bool supported;
    } cases[] = {
        {"118.0.2088.69", "118.0.2088.69", true},
        {"118.0.2088.68", "118.0.2088.69", false},
        {"118.0.2088.70", "118.0.2088.69", true},
        {"118.0.2089.0", "118.0.2088.69", true},
        {"119", "118.0.2088.69", true},
        {"118.0.2088", "118.0.2088.69", false},
        {"102.0.0.0", "102.0.0.0", true},
        {"101.9.9999.9999", "102.0.0.0", false},
        // Unreadable texts: the comparison fails, which is never a supported engine.
        {"", "102.0.0.0", false},
        {"abc", "102.0.0.0", false},
        {"118..2088.69", "102.0.0.0", false},
        {"118.0.2088.69.1", "102.0.0.0", false},
        {"118.0.2088.69x", "102.0.0.0", false},
        {"-118.0.0.0", "102.0.0.0", false},
        {"9999999999.0.0.0", "102.0.0.0", false},
    };
    // Several unreadable rows would pass if they were read loosely: "118.0.2088.69x" by stopping
    // at the letter, or "118.0.2088.69.1" by ignoring the fifth field. The number 9999999999 is
    // beyond a 32-bit integer, whose limit is 2147483647, and must be refused and not wrapped
    // around.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(WV2::isVersionSupported(c.version, c.minimum), c.supported);
    }
    // A marker value that no comparison would give. It shows that a failed comparison leaves the
    // output alone, so a caller must look at the returned code before using the result.
    int result = 7;
    EXPECT_EQ(WV2::compareBrowserVersions("abc", "1.0", result), kInvalidArgument);
    EXPECT_EQ(result, 7);
    // The two missing fields are read as zeros, so both versions are equal and the result is 0.
    EXPECT_EQ(WV2::compareBrowserVersions("1.0", "1.0.0.0", result), kOk);
    EXPECT_EQ(result, 0);
}

TEST(BrowserVersions, TheLinkedEngineIsTheInstalledOneAndNewEnough)
{
    // The real look-up and not the test's subclass, so its answers come from the linked engine.
    WV2::WebView2Utils utils;
    const std::string installed = utils.getInstalledVersion();
    EXPECT_EQ(installed, qWebEngineChromiumVersion());
    EXPECT_TRUE(WV2::isVersionSupported(installed));
    EXPECT_EQ(std::string(WV2::kMinimumBrowserVersion), "102.0.0.0");
    // The real look-up gives no version for this folder, which is why the folder tests below use
    // FolderVersions.
    EXPECT_EQ(utils.getFolderVersion("/"), "");
}

// As root the engine would end the program at its start unless its sandbox was switched off by
// whoever started the program; anyone else starts it as it is.
TEST(EngineStart, AsRootOnlyWithTheSandboxSwitchedOffByTheStarter)
{
    struct Case {
        const char* name;
        // Filled by position: whether the user is root, the sandbox switch, the engine flags and
        // the program's arguments. A nullopt stands for a value that is not set.
        WV2::EngineStartFacts facts;
        bool starts;
    };
    // For root, the switch counts when it is "1", but not when it is "0" or empty. Flags are
    // compared as whole words, so two spaces do no harm and "--no-sandboxes" is no match. An
    // argument counts only after "--webEngineArgs", since those before it belong to the program.
    const std::vector<Case> cases{
        {"a user", {false, std::nullopt, std::nullopt, {"TessaryApp"}}, true},
        {"a user with the switch", {false, "1", std::nullopt, {}}, true},
        {"root", {true, std::nullopt, std::nullopt, {"TessaryApp"}}, false},
        {"root, switch set", {true, "1", std::nullopt, {}}, true},
        {"root, switch 0", {true, "0", std::nullopt, {}}, false},
        {"root, switch empty", {true, "", std::nullopt, {}}, false},
        {"root, engine flag", {true, std::nullopt, "--disable-gpu  --no-sandbox", {}}, true},
        {"root, other engine flags", {true, std::nullopt, "--no-sandboxes --disable-gpu", {}}, false},
        {"root, engine argument", {true, std::nullopt, std::nullopt, {"TessaryApp", "--webEngineArgs", "--no-sandbox"}}, true},
        {"root, program argument only", {true, std::nullopt, std::nullopt, {"TessaryApp", "--no-sandbox"}}, false},
        {"root, argument before the engine's", {true, std::nullopt, std::nullopt, {"TessaryApp", "--no-sandbox", "--webEngineArgs"}}, false},
    };
    for (const auto& c : cases) {
        // An empty text means that the engine may start; otherwise it holds the reason for the
        // refusal, which is printed if the check fails.
        const std::string refusal = WV2::engineStartRefusal(c.facts);
        EXPECT_EQ(refusal.empty(), c.starts) << c.name << ": " << refusal;
    }
}

TEST(BrowserFactory, MakesBrowsersByType)
{
    FactoryRig rig;
    auto factory = rig.make();
    Reports reports;
    BrowserSettings settings;
    settings.name = "Authentication";

    // With a supported engine both types make the same kind of browser, and neither raises an
    // assertion.
    for (const int type : {0, 1}) {
        SCOPED_TRACE(type);
        const auto browser = std::dynamic_pointer_cast<Browser>(factory->createBrowser(settings, type));
        ASSERT_TRUE(browser);
        EXPECT_EQ(browser->getName(), "Authentication");
        // The folder is empty because the installed engine is used. The last test of this file
        // shows the other case, where a fixed-version folder is passed to the browser.
        EXPECT_EQ(browser->executableFolder(), "");
        EXPECT_EQ(browser->cookieStore(), nullptr);
        EXPECT_EQ(browser->owner().lock().get(), rig.core.get());
    }
    EXPECT_TRUE(reports.texts.empty());

    // Type 2 is refused with an assertion report, while 5 further down gives null without one, so
    // the count stays at 1. A null result alone does not tell the two apart.
    EXPECT_EQ(factory->createBrowser(settings, 2), nullptr);
    ASSERT_EQ(reports.texts.size(), 1u);
    EXPECT_NE(reports.texts[0].find("Unsupported browser type"), std::string::npos);

    EXPECT_EQ(factory->createBrowser(settings, 5), nullptr);
    EXPECT_EQ(reports.texts.size(), 1u);
}

TEST(BrowserFactory, AnEngineTooOldLeavesOnlyTheWebView2Type)
{
    FactoryRig rig;
    rig.utils->installed = "101.0.4951.64";
    auto factory = rig.make();
    Reports reports;
    EXPECT_FALSE(factory->isDefaultBrowserAvailable());
    EXPECT_FALSE(factory->isBrowserTypeAvailable(WebView2));
    EXPECT_EQ(factory->installedVersion(), "");

    EXPECT_EQ(factory->createBrowser(BrowserSettings{}, Auto), nullptr);
    ASSERT_EQ(reports.texts.size(), 1u);
    EXPECT_NE(reports.texts[0].find("WebView2 browser type not available"), std::string::npos);
    // An explicit type still makes a browser although isBrowserTypeAvailable has just denied it.
    // Availability stops Auto, so a caller that names the type has to ask for itself.
    EXPECT_TRUE(factory->createBrowser(BrowserSettings{}, WebView2));
}

TEST(BrowserFactory, KeepsOneCookieStorePerName)
{
    FactoryRig rig;
    auto factory = rig.make();
    BrowserSettings light;
    light.name = "Teams";
    light.useCookieStore = true;
    light.useLightCookieStore = true;
    // A copy, so it also asks for a cookie store; it differs in its name and in the kind of store.
    BrowserSettings plain = light;
    plain.name = "Other";
    plain.useLightCookieStore = false;

    const auto first = std::dynamic_pointer_cast<Browser>(factory->createBrowser(light, WebView2));
    const auto second = std::dynamic_pointer_cast<Browser>(factory->createBrowser(light, WebView2));
    const auto other = std::dynamic_pointer_cast<Browser>(factory->createBrowser(plain, WebView2));
    // Stops the test before a null browser is dereferenced below.
    ASSERT_TRUE(first && second && other);
    ASSERT_TRUE(first->cookieStore());
    EXPECT_EQ(first->cookieStore(), second->cookieStore());
    // The light flag chooses the kind: with it the store is a CookieStoreLight, without it a
    // NullCookieStore.
    EXPECT_TRUE(std::dynamic_pointer_cast<CookieStoreLight>(first->cookieStore()));
    EXPECT_NE(other->cookieStore(), first->cookieStore());
    EXPECT_TRUE(std::dynamic_pointer_cast<NullCookieStore>(other->cookieStore()));
    // The store outlives its browsers: the next browser of the name finds it.
    const auto kept = first->cookieStore();
    const_cast<std::shared_ptr<Browser>&>(first).reset();
    const_cast<std::shared_ptr<Browser>&>(second).reset();
    const auto third = std::dynamic_pointer_cast<Browser>(factory->createBrowser(light, WebView2));
    // The old store is still held by kept, so a new one could not take its address. Equal pointers
    // therefore mean the same store.
    EXPECT_EQ(third->cookieStore(), kept);
}

// Counts the deletions of each store, in the order they come.
class CountingStore : public NullCookieStore {
public:
    CountingStore(std::string name, std::vector<std::string>& deleted) : mName(std::move(name)), mDeleted(deleted) {}
    void deleteCookies() override { mDeleted.push_back(mName); }

private:
    std::string mName;
    // Refers to the list of the factory that made the store. All its stores write to this one
    // list, which gives the order across names.
    std::vector<std::string>& mDeleted;
};

class CountingFactory : public FactoryOver {
public:
    using FactoryOver::FactoryOver;
    // Replaces the making of stores, so each name gets one that records its deletions instead of
    // touching cookies.
    std::shared_ptr<ICookieStore> createCookieStore(const BrowserSettings& settings) override
    {
        return std::make_shared<CountingStore>(settings.name, deleted);
    }
    std::vector<std::string> deleted;
};

TEST(BrowserFactory, DeletesCookiesOfKnownNamesAndLogsUnknownOnes)
{
    FactoryRig rig;
    auto factory = std::make_shared<CountingFactory>(dovra::handle<ICoreFramework>(rig.core), rig.utils);
    factory->initialize();
    // Made in the order b, a on purpose of the check below: it can then tell name order from the
    // order of creation.
    for (const char* name : {"b", "a"}) {
        BrowserSettings settings;
        settings.name = name;
        settings.useCookieStore = true;
        // The returned browser is dropped at once. The store stays with the factory under its
        // name, so the deletions below still reach it.
        factory->createBrowser(settings, WebView2);
    }
    LogCapture::instance().clear();
    factory->deleteCookies("nobody");
    EXPECT_EQ(LogCapture::instance().count("Unknown Browser Name: nobody", "Error"), 1u);
    EXPECT_TRUE(factory->deleted.empty());

    factory->deleteCookies("b");
    EXPECT_EQ(factory->deleted, std::vector<std::string>{"b"});
    factory->deleteAllCookies();
    // The first "b" comes from the single deletion; the call for all adds "a" and "b", in name
    // order although "b" was made first.
    EXPECT_EQ(factory->deleted, (std::vector<std::string>{"b", "a", "b"}));
    // Asking made no store for the unknown name.
    factory->deleteAllCookies();
    // Three entries so far and one more for each of the two names make 5. A store made for the
    // unknown name would have added entries of its own.
    EXPECT_EQ(factory->deleted.size(), 5u);
}

TEST(BrowserFactory, AvailabilityNeedsTheCore)
{
    FactoryRig rig;
    auto factory = rig.make();
    // Drops the rig's reference, after which the factory's handle has expired. The question then
    // throws and does not answer false.
    rig.core.reset();
    EXPECT_THROW(factory->isDefaultBrowserAvailable(), dovra::expired_reference_exception);
}

TEST(BrowserFactory, PreferredBrowserComesFromThePolicyFile)
{
    TempDataFolder folder{"preferred-browser"};
    const auto policy = folder.path() / "policy.json";
    // Builds the part for one registry root. In a raw string the two backslashes stay two
    // characters, and JSON reads them as the single one of a registry path.
    const auto entry = [](const std::string& value) {
        return R"({"Software\\Varen Dovra Native":{"PreferredAuthenticationBrowser":{"type":"REG_SZ","value":")" +
               value + R"("}}})";
    };
    const struct {
        const char* what;
        std::string file;
        // In these rows the exact spelling "WebView2" gives 1, another spelling or another name
        // gives 0, and an entry found in neither part gives 2. In the last row the machine's
        // "Edge" gives 0 although the user's part alone would give 1.
        int type;
    } cases[] = {
        {"lower case in the machine's part", R"({"HKEY_LOCAL_MACHINE":)" + entry("webview2") + "}", 0},
        {"nowhere", "{}", 2},
        {"the user's part only", R"({"HKEY_CURRENT_USER":)" + entry("WebView2") + "}", 1},
        {"the machine's part first", R"({"HKEY_LOCAL_MACHINE":)" + entry("Edge") + R"(,"HKEY_CURRENT_USER":)" +
                                         entry("WebView2") + "}",
         0},
    };
    FactoryRig rig;
    auto factory = rig.make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the file of the previous case. The temporary stream is closed at the end of the
        // statement, before the policy is read.
        std::ofstream(policy, std::ios::trunc) << c.file;
        // Set again for each case, so that the answer comes from the file just written. The path
        // is captured by copy, and the store accepts any owner because the file belongs to whoever
        // runs the tests.
        RegistryUtils::policyStore.set(
            [policy] { return platform::PolicyStore(policy, platform::PolicyStore::Ownership::TrustAnyOwner); });
        EXPECT_EQ(factory->readPreferredBrowserSetting(), c.type);
    }
    // The store is shared by the whole program, so it must be put back for later tests. The loop
    // uses expectations, which do not leave the test, so this line is reached after a failed case
    // too.
    RegistryUtils::policyStore.reset();
}

TEST(FixedVersionFolders, TheNewestValidOneIsChosenAndInvalidOnesGo)
{
    FactoryRig rig;
    const auto older = rig.runtime("a", "119.0.2151.58");
    const auto newer = rig.runtime("b", "120.0.2210.61");
    // Has the highest version of the three but no integrity file. It would win by number alone, so
    // the result shows that validity is checked as well.
    const auto invalid = rig.runtime("c", "121.0.0.0", false);
    LogCapture::instance().clear();

    const std::string chosen = rig.utils->findFixedVersionFolder(std::make_shared<SortedListing>());
    EXPECT_EQ(chosen, newer.string());
    EXPECT_EQ(LogCapture::instance().count("WebView2 fixed version found at " + newer.string(), "Info"), 1u);
    // The look-up changes the disk: it deletes the invalid folder, while a valid one that is
    // merely older stays.
    EXPECT_FALSE(fs::exists(invalid));
    EXPECT_TRUE(fs::exists(older));
    EXPECT_EQ(rig.utils->getFixedVersion(std::make_shared<SortedListing>()), "120.0.2210.61");
}

TEST(FixedVersionFolders, AnUnreadableFirstFolderStaysTheChoice)
{
    FactoryRig rig;
    const auto unreadable = rig.runtime("a", "");
    rig.runtime("b", "120.0.2210.61");
    // The first folder in the list is the starting choice, and its empty version cannot be
    // compared. The comparison fails, so "b" does not take its place although its own version is
    // readable.
    EXPECT_EQ(rig.utils->findFixedVersionFolder(std::make_shared<SortedListing>()), unreadable.string());
}

TEST(FixedVersionFolders, NoneWithoutTheFolderOrFileUtilities)
{
    FactoryRig rig;
    // Nothing has created the runtime folder yet in this test, so the look-up has to cope with a
    // folder that does not exist.
    EXPECT_EQ(rig.utils->findFixedVersionFolder(std::make_shared<SortedListing>()), "");
    rig.runtime("a", "120.0.2210.61");
    // Now a valid folder is there, so the empty answer comes from the missing file utilities and
    // not from an empty disk.
    EXPECT_EQ(rig.utils->findFixedVersionFolder(nullptr), "");
}

TEST(FixedVersionFolders, AnEngineTooOldFallsBackToTheFixedVersion)
{
    FactoryRig rig;
    const auto folder = rig.runtime("a", "120.0.2210.61");
    rig.utils->installed = "90.0.0.0";
    // Cleared before the factory is made, so that a line logged during its start is counted too.
    LogCapture::instance().clear();
    auto factory = rig.make();
    // The version of the rejected engine is not kept, and the fixed one is not reported in its
    // place; the fallback shows in fixedVersionFolder().
    EXPECT_EQ(factory->installedVersion(), "");
    EXPECT_EQ(factory->fixedVersionFolder(), folder.string());
    EXPECT_EQ(LogCapture::instance().count("WebView2 Runtime fixed version: 120.0.2210.61", "Info"), 1u);
    EXPECT_TRUE(factory->isDefaultBrowserAvailable());
    // Auto succeeds here with an engine that is too old, where it gave null without a runtime
    // folder. The browser is told the folder it has to run from.
    const auto browser = std::dynamic_pointer_cast<Browser>(factory->createBrowser(BrowserSettings{}, Auto));
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->executableFolder(), folder.string());
}

} // namespace
