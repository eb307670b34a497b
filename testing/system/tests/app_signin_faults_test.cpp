// The shipped desktop program's first sign-in against the loopback maker's cloud while each
// endpoint the sign-in window reaches fails in turn: answered 500, a body cut short, a certificate
// of another authority, and a hang. Where the window lets the user try again, an endpoint is one
// program run that meets its faults one after the other, as a user who tries again would, and then
// signs in once the fault is lifted. What the window shows is read as a screen reader reads it,
// what the program asked for from the cloud's log, what it decided from its own log.
//
// The requests' own time-outs are long as shipped (30 s for a REST request, 25 s for a token
// request), so a hang is waited out only where the program does something after it: the code
// exchange, the token renewal, the device registration and the user's own record. Elsewhere the
// user leaves while the request hangs, and the hang then ends as the cloud lifts it.

#include "CloudWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace system_tests;
using testing_cloud::Fault;

constexpr const char* kWelcome = "Welcome to the Varen Perivox";
constexpr const char* kCheckingEmail = "Checking email...";
constexpr const char* kLoading = "Loading...";
constexpr const char* kSigningIn = "Signing in...";
constexpr const char* kSignedIn = "You have successfully signed in with your Halvo account.";
constexpr const char* kDiscoveryFailed = "Failed - Discovering pre-login services";
constexpr const char* kClientTokenFailed = "Failed - Obtain Client Credentials token";
constexpr const char* kLoginFailed = "Failed while attempting to Login";
constexpr const char* kSelfUserFailed = "Failed to fetch selfUser attributes from the server";

size_t tokenRequests(const MakerCloud& cloud, const std::string& grant)
{
    size_t count = 0;
    for (const auto& request : cloud.received()) {
        count += request.path == "/v1/oauth2/token" && formField(request.body, "grant_type") == grant ? 1 : 0;
    }
    return count;
}

class SignInAgainstAFailingCloud : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(run.failure(), ""); }

    // The fault, and the policy file written again (a certificate fault names the impostor's host
    // there; the catalogue names it for the hosts the catalogue gives out).
    void fail(Endpoint endpoint, Fault fault)
    {
        cloud.fail(endpoint, fault);
        cloud.writePolicy(run.folder());
    }

    bool shows(const char* label, std::chrono::seconds limit = std::chrono::seconds(180))
    {
        return run.tree().waitFor("label", label, limit).has_value();
    }

    bool showsEmailPage()
    {
        return run.tree()
            .waitWhere([](const AccessibleElement& e) { return e.role == "text"; }, std::chrono::minutes(3))
            .has_value();
    }

    // Back from a busy page: the window answers at once with the e-mail page.
    void goBack()
    {
        ASSERT_TRUE(run.click(kButton, "Back")) << run.tree().describe();
        ASSERT_TRUE(showsEmailPage()) << run.tree().describe();
    }

    bool logged(const char* text, size_t times)
    {
        return system_tests::eventually([&] { return linesWith(run.log(), text) >= times; },
                                           std::chrono::minutes(3));
    }

    bool requested(Endpoint endpoint, size_t times)
    {
        return system_tests::eventually([&] { return cloud.logOf(endpoint).size() >= times; },
                                           std::chrono::minutes(3));
    }

    // The sign-in once the faults are lifted, through the whole window, up to the completed login
    // and the user's own record asked for.
    void signInOnceLifted(size_t formsBefore)
    {
        submitEmailThroughTheWindow(run, cloud);
        if (HasFatalFailure()) {
            return;
        }
        fillInTheIdentityPage(run, cloud, formsBefore);
        if (HasFatalFailure()) {
            return;
        }
        finishSignInThroughTheWindow(run, cloud);
        if (HasFatalFailure()) {
            return;
        }
        EXPECT_TRUE(waitForLine(run.log(), {"Login completed successfully"})) << requestsOf(cloud);
        EXPECT_TRUE(system_tests::eventually([&] { return countOf(cloud, Endpoint::IdentityLookup, "GET") >= 1; },
                                                std::chrono::minutes(3)))
            << requestsOf(cloud);
    }

    void expectNothingAtTheImpostor()
    {
        for (const auto& entry : cloud.log()) {
            EXPECT_FALSE(entry.atImpostor) << "a request went on past a refused certificate: " << entry.path;
        }
    }

    MakerCloud cloud;
    WindowRun run{false, pointedAt(cloud)};
};

// Discovery for the typed e-mail fails, or the program's own token before the identity page does
// (a certificate of another authority at the identity broker's host is met there first, since the
// code exchange goes to the same host): the window stays on its busy page with no message and no
// retry of its own, as the sign-in is designed, and its Back takes no input while the e-mail is
// checked. The user closes the window (Escape) and the main window answers. A sign-in window
// opened again from the main window gets no typed keys on this desktop (an X server without a
// window manager), so each fault is a first start of its own; the last one, the fault lifted,
// signs in.
struct CheckStep {
    Endpoint endpoint;
    Fault fault;
    const char* failure; // the program's log line for it
};

class SignInStuckOnTheCheck : public testing::TestWithParam<std::vector<CheckStep>> {};

TEST_P(SignInStuckOnTheCheck, LeavesTheWindowAnsweringAndTheSignInFollowsOnceLifted)
{
    for (const CheckStep& step : GetParam()) {
        SCOPED_TRACE(std::string(testing_cloud::nameOf(step.endpoint)) + ": " + testing_cloud::nameOf(step.fault));
        MakerCloud cloud;
        // A certificate fault is named in the policy file the program starts with.
        cloud.fail(step.endpoint, step.fault);
        WindowRun run{false, pointedAt(cloud)};
        ASSERT_EQ(run.failure(), "");
        submitEmailThroughTheWindow(run, cloud);
        ASSERT_FALSE(HasFatalFailure());
        if (step.fault == Fault::Hang) {
            ASSERT_TRUE(system_tests::eventually([&] { return !cloud.logOf(step.endpoint).empty(); },
                                                    std::chrono::minutes(3)))
                << requestsOf(cloud);
        } else {
            ASSERT_TRUE(waitForLine(run.log(), {step.failure})) << requestsOf(cloud);
        }
        auto& tree = run.tree();
        EXPECT_TRUE(tree.waitFor("label", kCheckingEmail, std::chrono::minutes(3))) << tree.describe();
        // A click on the page gives the window the keyboard; Escape closes it, and the main
        // window follows.
        ASSERT_TRUE(run.click("label", kWelcome)) << tree.describe();
        run.input().pressKey(keys::kEscape);
        EXPECT_TRUE(tree.waitUntilGone("label", kWelcome, std::chrono::minutes(3))) << tree.describe();
        EXPECT_TRUE(tree.waitFor(kButton, "Accessories", std::chrono::minutes(3))) << tree.describe();
        // Nothing went past the failed step, and the program asked for nothing again itself: one
        // discovery, and for a token fault one token request (none through a refused certificate).
        const bool refused = step.fault == Fault::WrongCertificate;
        EXPECT_EQ(countOf(cloud, Endpoint::Catalogue, "GET"), step.endpoint == Endpoint::Catalogue && refused ? 0U : 1U)
            << requestsOf(cloud);
        if (step.endpoint == Endpoint::Token) {
            EXPECT_EQ(cloud.logOf(Endpoint::Token).size(), refused ? 0U : 1U) << requestsOf(cloud);
        } else {
            EXPECT_TRUE(cloud.logOf(Endpoint::Token).empty()) << requestsOf(cloud);
        }
        EXPECT_EQ(countOf(cloud, Endpoint::Authorize, "GET"), 0U) << requestsOf(cloud);
        cloud.fail(step.endpoint, Fault::None);
        for (const auto& entry : cloud.log()) {
            EXPECT_FALSE(entry.atImpostor) << "a request went on past a refused certificate: " << entry.path;
        }
        expectCleanQuit(run);
    }

    // The fault lifted: the first start signs in.
    MakerCloud cloud;
    WindowRun run{false, pointedAt(cloud)};
    ASSERT_EQ(run.failure(), "");
    signInThroughTheWindow(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waitForLine(run.log(), {"Login completed successfully"})) << requestsOf(cloud);
    EXPECT_TRUE(system_tests::eventually([&] { return countOf(cloud, Endpoint::Registration, "POST") == 1; },
                                            std::chrono::minutes(3)))
        << requestsOf(cloud);
    expectCleanQuit(run);
}

// Two instantiations, so CTest runs the two first-start series side by side.
INSTANTIATE_TEST_SUITE_P(Discovery, SignInStuckOnTheCheck,
                         testing::Values(std::vector<CheckStep>{
                             {Endpoint::Catalogue, Fault::ServerError, kDiscoveryFailed},
                             {Endpoint::Catalogue, Fault::CutBody, kDiscoveryFailed},
                             {Endpoint::Catalogue, Fault::WrongCertificate, kDiscoveryFailed},
                             {Endpoint::Catalogue, Fault::Hang, kDiscoveryFailed}}),
                         [](const auto&) { return std::string("EachFault"); });
INSTANTIATE_TEST_SUITE_P(ProgramsOwnToken, SignInStuckOnTheCheck,
                         testing::Values(std::vector<CheckStep>{
                             {Endpoint::Token, Fault::ServerError, kClientTokenFailed},
                             {Endpoint::Token, Fault::CutBody, kClientTokenFailed},
                             {Endpoint::Token, Fault::WrongCertificate, kClientTokenFailed},
                             {Endpoint::Token, Fault::Hang, kClientTokenFailed}}),
                         [](const auto&) { return std::string("EachFault"); });

// The identity page fails to load in the program's browser: the window shows its busy page under
// the browser, and Back leads to the e-mail page.
class IdentityPageFails : public SignInAgainstAFailingCloud {};

TEST_F(IdentityPageFails, LeaveTheWindowAnsweringAndTheSignInFollowsOnceLifted)
{
    size_t pages = 0;
    for (const Fault fault : {Fault::ServerError, Fault::CutBody, Fault::Hang, Fault::WrongCertificate}) {
        SCOPED_TRACE(testing_cloud::nameOf(fault));
        fail(Endpoint::Authorize, fault);
        submitEmailThroughTheWindow(run, cloud);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(system_tests::eventually(
            [&] { return countOf(cloud, Endpoint::Authorize, "GET") > pages; }, std::chrono::minutes(3)))
            << requestsOf(cloud);
        pages = countOf(cloud, Endpoint::Authorize, "GET");
        EXPECT_TRUE(shows(kLoading)) << run.tree().describe();
        EXPECT_FALSE(run.tree().find("label", kSignedIn));
        goBack();
        ASSERT_FALSE(HasFatalFailure());
        fail(Endpoint::Authorize, Fault::None);
    }
    EXPECT_EQ(countOf(cloud, Endpoint::Authorize, "POST"), 0U) << requestsOf(cloud);
    EXPECT_EQ(tokenRequests(cloud, "authorization_code"), 0U) << requestsOf(cloud);
    signInOnceLifted(0);
    EXPECT_EQ(countOf(cloud, Endpoint::Registration, "POST"), 1U) << requestsOf(cloud);
    expectNothingAtTheImpostor();
    expectCleanQuit(run);
}

// The code exchange after the identity page fails: a failed exchange is a failed login, and the
// window goes back to the e-mail page, from where the user signs in again. A hung exchange is
// waited out (25 s as shipped).
class CodeExchangeFails : public SignInAgainstAFailingCloud {};

TEST_F(CodeExchangeFails, FailTheLoginAndTheSignInFollowsOnceLifted)
{
    size_t forms = 0;
    size_t loginFailures = 0;
    for (const Fault fault : {Fault::ServerError, Fault::CutBody, Fault::Hang}) {
        SCOPED_TRACE(std::string("code exchange: ") + testing_cloud::nameOf(fault));
        submitEmailThroughTheWindow(run, cloud);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(run.tree().waitWhere([](const AccessibleElement& e) { return e.role == "web document"; },
                                         std::chrono::minutes(3)))
            << run.tree().describe();
        fail(Endpoint::Token, fault);
        const size_t exchanges = tokenRequests(cloud, "authorization_code");
        fillInTheIdentityPage(run, cloud, forms++);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(system_tests::eventually(
            [&] { return tokenRequests(cloud, "authorization_code") > exchanges; }, std::chrono::minutes(3)))
            << requestsOf(cloud);
        if (fault == Fault::Hang) {
            EXPECT_TRUE(shows(kSigningIn)) << run.tree().describe();
        }
        // The failed login: the e-mail page again, from where the user tries again.
        ASSERT_TRUE(logged(kLoginFailed, ++loginFailures)) << requestsOf(cloud);
        ASSERT_TRUE(showsEmailPage()) << run.tree().describe();
        EXPECT_FALSE(run.tree().find("label", kSignedIn));
        fail(Endpoint::Token, Fault::None);
        // One code, one exchange: a code is never sent twice.
        EXPECT_EQ(tokenRequests(cloud, "authorization_code"), exchanges + 1) << requestsOf(cloud);
        EXPECT_EQ(countOf(cloud, Endpoint::Registration, "POST"), 0U) << requestsOf(cloud);
    }
    signInOnceLifted(forms);
    EXPECT_EQ(countOf(cloud, Endpoint::Registration, "POST"), 1U) << requestsOf(cloud);
    expectNothingAtTheImpostor();
    expectCleanQuit(run);
}

// The device registration fails after the code exchange: the login fails with it and the window
// goes back to the e-mail page, from where the user signs in again. A hung registration is waited
// out (30 s as shipped). The program's main event channel starts all the same once the tokens are
// there (a failed registration does not stop it), so it asks for the registration again by itself
// on its own back-off: the cloud's log may hold more registrations than sign-ins, never fewer.
class RegistrationFails : public SignInAgainstAFailingCloud {};

TEST_F(RegistrationFails, FailTheLoginAndTheSignInFollowsOnceLifted)
{
    size_t forms = 0;
    size_t registrations = 0;
    for (const Fault fault : {Fault::ServerError, Fault::CutBody, Fault::WrongCertificate, Fault::Hang}) {
        SCOPED_TRACE(testing_cloud::nameOf(fault));
        fail(Endpoint::Registration, fault);
        submitEmailThroughTheWindow(run, cloud);
        ASSERT_FALSE(HasFatalFailure());
        fillInTheIdentityPage(run, cloud, forms++);
        ASSERT_FALSE(HasFatalFailure());
        registrations += fault == Fault::WrongCertificate ? 0 : 1;
        ASSERT_TRUE(requested(Endpoint::Registration, registrations)) << requestsOf(cloud);
        if (fault == Fault::Hang) {
            EXPECT_TRUE(shows(kSigningIn)) << run.tree().describe();
        }
        ASSERT_TRUE(logged(kLoginFailed, forms)) << requestsOf(cloud);
        ASSERT_TRUE(showsEmailPage()) << run.tree().describe();
        EXPECT_FALSE(run.tree().find("label", kSignedIn));
        fail(Endpoint::Registration, Fault::None);
        // One code exchange for each sign-in: a code is never sent twice.
        EXPECT_EQ(tokenRequests(cloud, "authorization_code"), forms) << requestsOf(cloud);
    }
    signInOnceLifted(forms);
    EXPECT_GE(countOf(cloud, Endpoint::Registration, "POST"), registrations + 1) << requestsOf(cloud);
    EXPECT_EQ(tokenRequests(cloud, "authorization_code"), forms + 1) << requestsOf(cloud);
    expectNothingAtTheImpostor();
    expectCleanQuit(run);
}

// The signed-in user's own record fails after the login: the sign-in completes all the same (the
// record is only logged as missing), and the next start, the fault lifted, keeps the user signed
// in without the browser. The record is asked for once in a sign-in, so each fault is a run.
class IdentityLookupFails : public SignInAgainstAFailingCloud, public testing::WithParamInterface<Fault> {};

TEST_P(IdentityLookupFails, TheSignInCompletesAndTheNextStartKeepsTheUser)
{
    fail(Endpoint::IdentityLookup, GetParam());
    submitEmailThroughTheWindow(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    fillInTheIdentityPage(run, cloud, 0);
    ASSERT_FALSE(HasFatalFailure());
    finishSignInThroughTheWindow(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waitForLine(run.log(), {"Login completed successfully"})) << requestsOf(cloud);
    if (GetParam() != Fault::WrongCertificate) {
        EXPECT_TRUE(requested(Endpoint::IdentityLookup, 1)) << requestsOf(cloud);
    }
    EXPECT_TRUE(logged(kSelfUserFailed, 1)) << requestsOf(cloud);
    EXPECT_EQ(countOf(cloud, Endpoint::Registration, "POST"), 1U) << requestsOf(cloud);
    fail(Endpoint::IdentityLookup, Fault::None);
    expectCleanQuit(run);

    ASSERT_TRUE(run.restartProgram());
    ASSERT_TRUE(run.tree().waitFor(kButton, "Accessories", std::chrono::minutes(3))) << run.tree().describe();
    EXPECT_TRUE(waitForLine(run.log(), {"cachedUserFound\":true"})) << requestsOf(cloud);
    EXPECT_EQ(countOf(cloud, Endpoint::Authorize, "POST"), 1U) << requestsOf(cloud);
    expectNothingAtTheImpostor();
    expectCleanQuit(run);
}

INSTANTIATE_TEST_SUITE_P(EachFault, IdentityLookupFails,
                         testing::Values(Fault::ServerError, Fault::CutBody, Fault::WrongCertificate, Fault::Hang),
                         [](const testing::TestParamInfo<Fault>& info) {
                             switch (info.param) {
                             case Fault::ServerError: return std::string("ServerError");
                             case Fault::CutBody: return std::string("CutBody");
                             case Fault::WrongCertificate: return std::string("WrongCertificate");
                             default: return std::string("HangPastItsTimeOut");
                             }
                         });

// The next start of a signed-in program renews its tokens by itself (the cloud's tokens live ten
// seconds here, so they are due soon after every start) while the token endpoint fails: the user stays
// signed in, nothing asks for the identity page, and the program tries the renewal again by its
// own retry loop; once the fault is lifted the renewal succeeds. A certificate of another
// authority is not reached here: the renewal goes to the identity broker the sign-in stored.
class RefreshFailsAtTheNextStart : public SignedInAgainstTheCloud {
protected:
    // Ten seconds: a stored token then has whole seconds left whenever the program still takes it
    // (before 90 % of its lifetime), so each start renews within seconds.
    RefreshFailsAtTheNextStart() { cloud.setTokenLifetime(std::chrono::seconds(10)); }

    size_t refreshes() const { return tokenRequests(cloud, "refresh_token"); }
};

TEST_F(RefreshFailsAtTheNextStart, KeepsTheUserSignedInAndTriesAgainUntilTheFaultIsLifted)
{
    ASSERT_TRUE(waitForLine(run.log(), {"Login completed successfully"})) << requestsOf(cloud);
    expectCleanQuit(run);
    const size_t pages = countOf(cloud, Endpoint::Authorize, "GET");
    for (const Fault fault : {Fault::ServerError, Fault::CutBody, Fault::Hang}) {
        SCOPED_TRACE(testing_cloud::nameOf(fault));
        cloud.fail(Endpoint::Token, fault);
        const size_t before = refreshes();
        ASSERT_TRUE(run.restartProgram());
        auto& tree = run.tree();
        // The user kept: the main window with the user's avatar, and no sign-in window.
        ASSERT_TRUE(tree.waitFor(kButton, cloud.account().displayName, std::chrono::minutes(3)))
            << run.program().output() << tree.describe();
        EXPECT_FALSE(tree.find("label", "Welcome to the Varen Perivox")) << tree.describe();
        // The renewal fails, and the program asks again by itself (a hang only once the token
        // request's own time-out, 25 s as shipped, has ended the first try).
        EXPECT_TRUE(waitForLine(run.log(), {"Failed to get access tokens"})) << requestsOf(cloud);
        EXPECT_TRUE(system_tests::eventually([&] { return refreshes() >= before + 3; }, std::chrono::minutes(3)))
            << requestsOf(cloud);
        cloud.fail(Endpoint::Token, Fault::None);
        // The window still answers: the avatar's menu opens with the user's address.
        ASSERT_TRUE(run.click(kButton, cloud.account().displayName)) << tree.describe();
        EXPECT_TRUE(system_tests::eventually(
            [&] {
                return tree.findWhere([&](const AccessibleElement& e) { return e.name == cloud.account().email; })
                    .has_value();
            },
            std::chrono::minutes(3)))
            << tree.describe();
        expectCleanQuit(run);
    }

    // Lifted: the next start renews the tokens and the user goes on signed in.
    const size_t before = refreshes();
    ASSERT_TRUE(run.restartProgram());
    ASSERT_TRUE(run.tree().waitFor(kButton, cloud.account().displayName, std::chrono::minutes(3)))
        << run.tree().describe();
    EXPECT_TRUE(system_tests::eventually([&] { return refreshes() >= before + 2; }, std::chrono::minutes(3)))
        << requestsOf(cloud);
    EXPECT_TRUE(waitForLine(run.log(), {"Auth tokens refreshed"})) << requestsOf(cloud);
    expectCleanQuit(run);
    // The log is this start's own.
    EXPECT_EQ(linesWith(run.log(), "Failed to get access tokens"), 0U) << requestsOf(cloud);
    EXPECT_EQ(countOf(cloud, Endpoint::Authorize, "GET"), pages) << requestsOf(cloud);
    EXPECT_EQ(countOf(cloud, Endpoint::Authorize, "POST"), 1U) << requestsOf(cloud);
    expectTokensOnlyInHeaders(cloud);
}

} // namespace
