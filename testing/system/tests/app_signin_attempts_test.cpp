// Every answer of the first sign-in belongs to the attempt that asked for it: a check the user left
// with Back (an e-mail address checked, then Back and Next) answers late, and its answer changes
// nothing of the next attempt, which goes on as its own answers come. Driven through the shipped
// program's sign-in window with real clicks and keys against the loopback maker's cloud, which holds
// the left attempt's answer until the test releases it.

#include "CloudWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>

namespace {

using namespace system_tests;
using testing_cloud::Endpoint;

constexpr const char* kCatalogueDropped = "A service catalogue of a sign-in attempt that was left is not applied";
constexpr const char* kRedirectLeft = "The sign-in page's result came after the page had left it; it is not used";
// The program gives up on an answer after its request time-out (the shipped 30 s). On a loaded
// machine the clicks and pages between a hold and its release can take longer, and the program
// would then meet its own time-out instead of the released answer: its policy file gives it a
// time-out longer than any hold here.
constexpr uint32_t kRequestTimeoutSeconds = 600;

bool isDocument(const AccessibleElement& element)
{
    return element.role == "web document";
}

class SignInAttempts : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(run.failure(), ""); }

    void TearDown() override
    {
        if (HasFailure()) {
            std::cerr << "The program's log:\n" << testing_support::readFileFrom(run.log(), 0);
        }
    }

    // Back on the busy page leads to the e-mail page.
    void back()
    {
        auto& tree = run.tree();
        ASSERT_TRUE(run.click(kButton, "Back")) << tree.describe();
        ASSERT_TRUE(tree.waitWhere([](const AccessibleElement& e) { return e.role == "text"; },
                                   std::chrono::minutes(3)))
            << tree.describe();
    }

    // The identity page shows while the hold still holds the left attempt's answer: the next
    // attempt did not wait for it.
    void expectThePageWhileHeld(uint64_t hold)
    {
        ASSERT_TRUE(run.tree().waitWhere(isDocument, std::chrono::minutes(5)))
            << run.tree().describe() << "\n" << requestsOf(cloud);
        EXPECT_TRUE(cloud.holding(hold));
        EXPECT_EQ(countOf(cloud, Endpoint::Authorize, "GET"), 1U) << requestsOf(cloud);
    }

    // The left attempt's answer, released, changes nothing: the page stays, no failure shows, no
    // second identity page is asked for, and the program says why.
    void releaseAndExpectNothing(uint64_t hold, const char* line)
    {
        cloud.release(hold);
        EXPECT_TRUE(waitForLine(run.log(), {line})) << requestsOf(cloud);
        auto& tree = run.tree();
        EXPECT_TRUE(tree.findWhere(isDocument)) << tree.describe();
        EXPECT_FALSE(tree.find(kButton, "Try again")) << tree.describe();
        EXPECT_EQ(countOf(cloud, Endpoint::Authorize, "GET"), 1U) << requestsOf(cloud);
    }

    // The next attempt signs in through its own page.
    void finishTheSignIn(size_t formsBefore)
    {
        fillInTheIdentityPage(run, cloud, formsBefore);
        ASSERT_FALSE(HasFatalFailure());
        finishSignInThroughTheWindow(run, cloud);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(countOf(cloud, Endpoint::CodeExchange, "POST"), 1U) << requestsOf(cloud);
        EXPECT_TRUE(waitForLine(run.log(), {"Login completed successfully"}));
    }

    // The identity page's form filled in and sent once it reaches the cloud (which may hold it):
    // a try whose form never reached the cloud (input lost before the page's first paint) is made
    // again; one that reached it is never sent again.
    void sendTheIdentityForm()
    {
        auto& tree = run.tree();
        using Layout = testing_cloud::SignInPageLayout;
        const size_t postsBefore = countOf(cloud, Endpoint::Authorize, "POST");
        const auto submitted = [&] { return countOf(cloud, Endpoint::Authorize, "POST") > postsBefore; };
        for (int attempt = 0; attempt < 4 && !submitted(); ++attempt) {
            const auto page = tree.waitWhere(isDocument, std::chrono::minutes(1));
            ASSERT_TRUE(page) << tree.describe();
            std::optional<system_tests::Extents> view;
            const auto all = tree.showing();
            for (size_t i = 1; i < all.size(); ++i) {
                if (all[i].ref == page->ref) {
                    view = tree.extents(all[i - 1].ref);
                }
            }
            ASSERT_TRUE(view && view->width > 0 && view->height > 0) << tree.describe();
            const auto clickAt = [&](int top) {
                run.input().click(view->x + Layout::kLeft + Layout::kWidth / 2, view->y + top + Layout::kHeight / 2);
            };
            const auto fillIn = [&](int top, const std::string& text) {
                clickAt(top);
                run.input().pressKey(keys::kEnd);
                for (size_t i = 0; i < text.size() + 8; ++i) {
                    run.input().pressKey(keys::kBackSpace);
                }
                return run.input().type(text);
            };
            ASSERT_TRUE(fillIn(Layout::kEmailTop, cloud.account().email));
            ASSERT_TRUE(fillIn(Layout::kPasswordTop, cloud.account().password));
            clickAt(Layout::kSubmitTop);
            system_tests::eventually(submitted, std::chrono::seconds(45));
        }
        ASSERT_TRUE(submitted()) << requestsOf(cloud);
    }

    static bool withLongRequestTimeOut(MakerCloud& cloud)
    {
        cloud.setPolicyNumber("RequestTimeoutSeconds", kRequestTimeoutSeconds);
        return true;
    }

    MakerCloud cloud;
    bool longTimeOut = withLongRequestTimeOut(cloud);
    WindowRun run{true, pointedAt(cloud)};
};

// The first address's discovery hangs; Back, Next: the second discovery's answer moves the window
// on to the identity page at once, and the first, released, is applied nowhere.
TEST_F(SignInAttempts, AHeldDiscoveryOfALeftAttemptNeitherDelaysNorMovesTheNextOne)
{
    const uint64_t hold = cloud.holdNext(Endpoint::Catalogue);
    submitEmailThroughTheWindow(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventually([&] { return cloud.holding(hold); }, std::chrono::minutes(3))) << requestsOf(cloud);
    ASSERT_NE(cloud.logOf(Endpoint::Catalogue).back().path.find("limited/catalog"), std::string::npos)
        << requestsOf(cloud);
    back();
    ASSERT_FALSE(HasFatalFailure());

    submitEmailThroughTheWindow(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    expectThePageWhileHeld(hold);
    ASSERT_FALSE(HasFatalFailure());
    releaseAndExpectNothing(hold, kCatalogueDropped);
    finishTheSignIn(0);
}

// The account check of a first address hangs; Back, the right address, Next: its check moves the
// window on at once, and the first address's check, released, changes nothing.
TEST_F(SignInAttempts, AHeldAccountCheckOfTheFormerAddressChangesNothing)
{
    const uint64_t hold = cloud.holdNext(Endpoint::ActivationCheck);
    submitEmailThroughTheWindow(run, cloud, "first.try@example.com");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventually([&] { return cloud.holding(hold); }, std::chrono::minutes(3))) << requestsOf(cloud);
    back();
    ASSERT_FALSE(HasFatalFailure());

    submitEmailThroughTheWindow(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    expectThePageWhileHeld(hold);
    ASSERT_FALSE(HasFatalFailure());
    releaseAndExpectNothing(hold, kCatalogueDropped);
    finishTheSignIn(0);
}

// The first attempt's identity form is sent and its answer held; Back, Next. While the second
// attempt's account check is under way the first page's answer comes and the browser brings its
// redirect: it starts no login and fails nothing, and the second attempt signs in through its own
// page.
TEST_F(SignInAttempts, AStaleIdentityPagesRedirectChangesNothing)
{
    submitEmailThroughTheWindow(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(run.tree().waitWhere(isDocument, std::chrono::minutes(5))) << requestsOf(cloud);
    const uint64_t form = cloud.holdNext(Endpoint::Authorize);
    sendTheIdentityForm();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventually([&] { return cloud.holding(form); }, std::chrono::minutes(1))) << requestsOf(cloud);
    back();
    ASSERT_FALSE(HasFatalFailure());

    const uint64_t check = cloud.holdNext(Endpoint::ActivationCheck);
    submitEmailThroughTheWindow(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventually([&] { return cloud.holding(check); }, std::chrono::minutes(3))) << requestsOf(cloud);

    cloud.release(form);
    ASSERT_TRUE(eventually([&] { return cloud.formsAccepted() == 1; }, std::chrono::minutes(1))) << requestsOf(cloud);
    EXPECT_TRUE(waitForLine(run.log(), {kRedirectLeft})) << requestsOf(cloud);
    EXPECT_EQ(countOf(cloud, Endpoint::CodeExchange, "POST"), 0U) << requestsOf(cloud);
    EXPECT_FALSE(run.tree().find(kButton, "Try again")) << run.tree().describe();

    cloud.release(check);
    ASSERT_TRUE(run.tree().waitWhere(isDocument, std::chrono::minutes(5))) << requestsOf(cloud);
    finishTheSignIn(1);
}

} // namespace
