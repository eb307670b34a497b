// The cookie stores that carry a browser's cookies over to the next browser of its name.

#include "EmbeddedBrowserCore/BrowserCookies.h"

#include <gtest/gtest.h>

namespace {

using namespace EmbeddedBrowser::Core;

// A manager whose browser holds `browserCookies`; remembering copies them.
struct RecordingManager : IBrowserCookieManager {
    CookieList browserCookies;
    CookieList remembered;
    std::vector<std::string> calls;

    // Answers before returning, so a store has the list as soon as its save call ends.
    void getRememberedCookies(std::function<void(const CookieList&)> callback) override
    {
        calls.push_back("get");
        callback(remembered);
    }
    // Clears the remembered copy as well, so a later save would fetch an empty list.
    void deleteCookies() override
    {
        calls.push_back("delete");
        browserCookies.clear();
        remembered.clear();
    }
    // An empty browser leaves the earlier remembered list in place instead of overwriting it with
    // nothing.
    void rememberCookies() override
    {
        calls.push_back("remember");
        if (!browserCookies.empty()) {
            remembered = browserCookies;
        }
    }
    // Appends without looking for duplicates, so stale cookies stay unless they are deleted first.
    void addCookies(CookieList cookies) override
    {
        calls.push_back("add " + std::to_string(cookies.size()));
        browserCookies.insert(browserCookies.end(), cookies.begin(), cookies.end());
    }
};

// Cookies differ only in their name, which is what the tests compare.
std::shared_ptr<Cookie> cookie(const std::string& name)
{
    return std::make_shared<Cookie>("127.0.0.1", name, "v", "/", 0, -1, 0, true, true, false, true, true, 1);
}

TEST(CookieStoreLight, CarriesTheLastRememberedCookiesToTheNextBrowserOfItsName)
{
    auto store = std::make_shared<CookieStoreLight>("signin");
    auto first = std::make_shared<RecordingManager>();
    first->browserCookies = {cookie("a")};
    store->setCookieManager(first);
    // An empty kept list leaves the browser's own cookies alone.
    store->loadCookies();
    EXPECT_EQ(first->calls, (std::vector<std::string>{"add 0"}));
    EXPECT_EQ(first->browserCookies.size(), 1u);
    // The order matters: remembering copies the browser's cookies inside the manager, and saving
    // then fetches that copy into the store. Saving first would fetch an empty list.
    store->rememberCookies();
    store->saveCookies();
    store->setCookieManager(nullptr);
    ASSERT_EQ(store->keptCookies().size(), 1u);

    auto second = std::make_shared<RecordingManager>();
    second->browserCookies = {cookie("stale")};
    store->setCookieManager(second);
    store->loadCookies();
    // With one kept cookie the store deletes before it adds, so "stale" is gone and only "a"
    // remains. With an empty list, as for the first browser, it skips the delete.
    EXPECT_EQ(second->calls, (std::vector<std::string>{"delete", "add 1"}));
    ASSERT_EQ(second->browserCookies.size(), 1u);
    EXPECT_EQ(second->browserCookies[0]->name, "a");
}

// Once the manager is unset, load, save and remember do nothing and the two kept cookies stay.
// Deleting still empties the kept list. The old manager's record ends at "get", which shows it was
// not called again.
TEST(CookieStoreLight, IgnoresRequestsWithoutAManagerAndKeepsTheListAfterUnset)
{
    auto store = std::make_shared<CookieStoreLight>("signin");
    auto manager = std::make_shared<RecordingManager>();
    manager->browserCookies = {cookie("a"), cookie("b")};
    store->setCookieManager(manager);
    store->rememberCookies();
    store->saveCookies();
    store->setCookieManager(nullptr);
    store->loadCookies();
    store->saveCookies();
    store->rememberCookies();
    EXPECT_EQ(store->keptCookies().size(), 2u);
    store->deleteCookies();
    EXPECT_TRUE(store->keptCookies().empty());
    EXPECT_EQ(manager->calls, (std::vector<std::string>{"remember", "get"}));
}

// With a manager set, one delete must empty both sides; a kept list left behind would bring the
// cookies back at the next load.
TEST(CookieStoreLight, DeletingClearsTheBrowserAndTheKeptList)
{
    auto store = std::make_shared<CookieStoreLight>("signin");
    auto manager = std::make_shared<RecordingManager>();
    manager->browserCookies = {cookie("a")};
    store->setCookieManager(manager);
    store->rememberCookies();
    store->saveCookies();
    store->deleteCookies();
    EXPECT_TRUE(store->keptCookies().empty());
    EXPECT_TRUE(manager->browserCookies.empty());
}

// The manager's empty call record shows that the store does not even forward the delete, so the
// browser's cookie survives.
TEST(NullCookieStore, AcceptsEveryCallAndKeepsNothing)
{
    NullCookieStore store;
    auto manager = std::make_shared<RecordingManager>();
    manager->browserCookies = {cookie("a")};
    store.setCookieManager(manager);
    store.rememberCookies();
    store.saveCookies();
    store.loadCookies();
    store.deleteCookies();
    EXPECT_TRUE(manager->calls.empty());
    EXPECT_EQ(manager->browserCookies.size(), 1u);
}

TEST(BrowserCookieManager, WithoutAnEngineStoreReportsAndStillClears)
{
    const auto manager = createBrowserCookieManager(nullptr);
    manager->rememberCookies();
    manager->deleteCookies();
    manager->addCookies({cookie("a")});
    // Starts at a value no result here can have, so 0 proves that the callback ran with an empty
    // list. The cookie added just before does not show up in it.
    size_t seen = 99;
    manager->getRememberedCookies([&](const CookieList& cookies) { seen = cookies.size(); });
    EXPECT_EQ(seen, 0u);
}

} // namespace
