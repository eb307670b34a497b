/*
 * Checks what the onboarding adapter puts on the wire: method, path, headers and body of each
 * step. A test usually creates a rig, sends one step, waits for its answer and then reads the
 * single request the server recorded. Steps that go through the hub are checked against the rig's
 * auth and catalogue objects, which record logins, fetches and URL overrides. Waiting comes first
 * throughout, since the adapter answers through completions.
 */
#include "testing/SignInCloudRig.h"

#include "Services/Adapters/OnboardingAdapter/OnboardingAdapter.h"
#include "Services/DataWarehouse/Crypto/CryptoUtils.h"
#include "testing/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using namespace signin_testing;
using web::json::value;

// The adapter on the real hub; each test sends one step and reads what the server saw.
struct RequestRig : HubRig {
    RequestRig()
    {
        adapter = std::make_shared<OnboardingAdapter>(core);
        adapter->initialize();
    }

    // The one request the server saw, once the step has answered.
    RecordedRequest only()
    {
        // Call this after the step's wait(), and use a new rig for each step, because a second
        // request would break the count. With no request it returns an empty record, so the checks
        // that follow fail normally and back() is not called on an empty list.
        const auto seen = server->requests();
        EXPECT_EQ(seen.size(), 1u);
        return seen.empty() ? RecordedRequest{} : seen.back();
    }

    std::shared_ptr<OnboardingAdapter> adapter;
};

// An absent body becomes JSON null. Any other body has to be valid JSON, because parse throws on
// malformed text and ends the test.
value bodyOf(const RecordedRequest& request)
{
    return request.body.empty() ? value::null() : value::parse(request.body);
}

// Basic credentials are the id and secret joined by a colon and then encoded as Base64, so "cid"
// and "csecret" are encoded as "cid:csecret".
std::string basic(const std::string& id, const std::string& secret)
{
    return "Basic " + CryptoUtils::base64Encode(id + ":" + secret);
}

TEST(OnboardingRequests, PinStepsSendBasicCredentialsAndTheirBodiesToTheIdentityBroker)
{
    {
        // Each block has its own rig, so only() sees one request and the first step's request
        // cannot be counted in the second.
        RequestRig rig;
        Answers<onboarding::GenerateUserOtpResponse> answers;
        rig.adapter->generateUserOtp("ann@example.com", "client-id", "client-secret", answers.completion());
        EXPECT_EQ(answers.wait().state, onboarding::StepState::Successful);
        const auto seen = rig.only();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.path, "/tlx/token/v1/actions/UserOTP/Generate/invoke");
        EXPECT_EQ(seen.header("Authorization").value_or(""), basic("client-id", "client-secret"));
        // Comparing the whole text also proves that nothing else is sent; the client id and secret
        // belong in the header and must not show up in the body.
        EXPECT_EQ(bodyOf(seen).serialize(), R"({"email":"ann@example.com"})");
    }
    {
        RequestRig rig;
        Answers<onboarding::ValidateUserOTPResponse> answers;
        onboardingRequest::ValidateUserOTPRequest request{"ann@example.com", "123456", "scope:a", "cid", "csecret"};
        rig.adapter->ValidateUserOTP(request, answers.completion());
        answers.wait();
        const auto seen = rig.only();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.path, "/tlx/token/v1/actions/UserOTP/Validate/invoke");
        EXPECT_EQ(seen.header("Authorization").value_or(""), basic("cid", "csecret"));
        const value body = bodyOf(seen);
        // The size rules out extra members, and the three lookups below then account for the full
        // body without depending on member order.
        EXPECT_EQ(body.size(), 3u);
        EXPECT_EQ(body.at("email").as_string(), "ann@example.com");
        EXPECT_EQ(body.at("oneTimePassword").as_string(), "123456");
        EXPECT_EQ(body.at("scope").as_string(), "scope:a");
    }
}

TEST(OnboardingRequests, TokenByActivationSendsEitherTheVerificationTokenOrTheConfirmationCode)
{
    // The selector value and the body keys it should produce, listed alphabetically because the
    // keys found are sorted before the comparison.
    struct Case {
        int32_t useConfirmationCode;
        std::vector<std::string> keys;
    };
    // 0 selects the verification token. The other row uses 7 and not 1, to show that a non-zero
    // value other than 1 also selects the confirmation code.
    for (const Case& c : {Case{0, {"scope", "verificationToken"}}, Case{7, {"confirmationCode", "id", "scope"}}}) {
        RequestRig rig;
        Answers<onboarding::GetUserTokenByUserActivationResponse> answers;
        // Both the verification token and the confirmation code are filled in for each row, so the
        // keys that arrive show the adapter's choice and not merely which fields were empty.
        onboardingRequest::GetUserTokenByUserActivationRequest request{
            c.useConfirmationCode, "scope:b", "verify-me", "user-7", "C0DE", "cid", "csecret"};
        rig.adapter->getUserTokenByUserActivation(request, answers.completion());
        answers.wait();
        const auto seen = rig.only();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.path, "/tlx/token/v1/actions/UserActivation/invoke");
        EXPECT_EQ(seen.header("Authorization").value_or(""), basic("cid", "csecret"));
        std::vector<std::string> keys;
        const value body = bodyOf(seen);
        for (const auto& [key, item] : body.as_object()) {
            keys.push_back(key);
        }
        // Without sorting, the comparison would depend on the order in which the JSON object
        // yields its members.
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, c.keys) << c.useConfirmationCode;
    }
}

TEST(OnboardingRequests, ActivationSendsJsonBooleansAndThePreLoginHeaderWithoutAuthorization)
{
    RequestRig rig;
    Answers<onboarding::PerformUserActivationResponse> answers;
    onboardingRequest::ActivateUserRequest request;
    request.email = "bob@example.com";
    request.preLoginUserId = "pre-17";
    request.reqId = "req-1";
    request.activationHint = "hint";
    // Country and time zone are UTF-16 in the request and have to arrive as ordinary JSON strings,
    // which the checks on "DE" and "Europe/Berlin" confirm.
    request.countryCode = u"DE";
    request.timeZone = u"Europe/Berlin";
    request.requestFlag = true;
    request.suppressEmail = true;
    request.confirmationCode = false;
    rig.adapter->activateUser(request, answers.completion());
    answers.wait();
    const auto seen = rig.only();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/users/activations");
    // Activation happens before sign-in, so there is no user token to send. The pre-login user id
    // travels in a header of its own instead.
    EXPECT_FALSE(seen.header("Authorization").has_value());
    EXPECT_EQ(seen.header("X-Prelogin-UserId").value_or(""), "pre-17");
    const value body = bodyOf(seen);
    // Six members: email, reqId, confirmationCode, suppressEmail, countryCode and timeZone. The
    // hint, requestFlag and the pre-login id are set above but must not appear in the body.
    EXPECT_EQ(body.size(), 6u);
    EXPECT_EQ(body.at("email").as_string(), "bob@example.com");
    EXPECT_EQ(body.at("reqId").as_string(), "req-1");
    // The type is checked before the value, because a string "false" would be a different message
    // to the server than the boolean false.
    EXPECT_TRUE(body.at("confirmationCode").is_boolean());
    EXPECT_FALSE(body.at("confirmationCode").as_bool());
    EXPECT_TRUE(body.at("suppressEmail").is_boolean());
    EXPECT_TRUE(body.at("suppressEmail").as_bool());
    EXPECT_EQ(body.at("countryCode").as_string(), "DE");
    EXPECT_EQ(body.at("timeZone").as_string(), "Europe/Berlin");
}

TEST(OnboardingRequests, ScimPatchesGoToTheUserRecordWithBearerAndUserAgent)
{
    {
        RequestRig rig;
        Answers<onboarding::SetUserPasswordResponse> answers;
        // The fields are, in order, user id, new password, user agent and token. The id goes into
        // the path, the last two into headers, and just the password into the body.
        rig.adapter->setUserPassword({"user-1", "Secr3t!", "agent/1.0", "user-token"}, answers.completion());
        EXPECT_EQ(answers.wait().errorStatus, onboarding::UnlinkStatus::Success);
        const auto seen = rig.only();
        EXPECT_EQ(seen.method, "PATCH");
        EXPECT_EQ(seen.path, "/identity/scim/v1/Users/user-1");
        EXPECT_EQ(seen.header("Authorization").value_or(""), "Bearer user-token");
        EXPECT_EQ(seen.header("User-Agent").value_or(""), "agent/1.0");
        EXPECT_EQ(bodyOf(seen).serialize(),
                  R"({"password":"Secr3t!","schemas":["urn:scim:schemas:core:1.0","urn:scim:schemas:extension:varen:quarvel:1.0"]})");
    }
    {
        RequestRig rig;
        Answers<onboarding::UnlinkThirdPartyProviderResponse> answers;
        rig.adapter->unlinkThirdPartyProvider({"user-2", "google", "agent/2.0", "user-token"}, answers.completion());
        answers.wait();
        const auto seen = rig.only();
        EXPECT_EQ(seen.method, "PATCH");
        EXPECT_EQ(seen.path, "/identity/scim/v1/Users/user-2");
        EXPECT_EQ(seen.header("Authorization").value_or(""), "Bearer user-token");
        EXPECT_EQ(seen.header("User-Agent").value_or(""), "agent/2.0");
        // The attribute to clear is named under "meta". The provider "google" from the request
        // does not appear, so the body is the same whichever provider is being unlinked.
        EXPECT_EQ(bodyOf(seen).serialize(),
                  R"({"meta":{"attributes":["authProvider"]},"schemas":["urn:scim:schemas:core:1.0","urn:scim:schemas:extension:varen:quarvel:1.0"]})");
    }
}

TEST(OnboardingRequests, AUserIdArrivesAsOnePathSegment)
{
    // Each id would change the URL if inserted as it is: the first adds segments and starts a
    // query, ".." climbs one level, and "#" begins a fragment.
    for (const std::string userId : {"a/../b?c", "..", "x#y"}) {
        RequestRig rig;
        Answers<onboarding::UnlinkThirdPartyProviderResponse> answers;
        rig.adapter->unlinkThirdPartyProvider({userId, "google", "agent", "t"}, answers.completion());
        answers.wait();
        const auto seen = rig.only();
        const std::string prefix = "/identity/scim/v1/Users/";
        // rfind with position 0 tests whether the path starts with the prefix. The test must stop
        // here on a mismatch, since cutting off the prefix below would yield the wrong text or
        // throw. The raw path is used because decoding would hide the escapes.
        ASSERT_EQ(seen.rawPath.rfind(prefix, 0), 0u) << seen.rawPath;
        const std::string segment = seen.rawPath.substr(prefix.size());
        EXPECT_EQ(segment.find('/'), std::string::npos) << segment;
        // Decoding the segment has to give back the original id, so escaping neither loses nor
        // changes a character; "a/../b?c" must come back complete, with its "?" not split off as a
        // query.
        EXPECT_EQ(web::uri::decode(segment), userId);
        EXPECT_TRUE(seen.query.empty());
    }
}

TEST(OnboardingRequests, MyRecordSendsTheTokenOnlyWhenThereIsOne)
{
    // The capture is a shared instance that may hold lines from earlier tests, so it is emptied
    // before the counts below are taken.
    LogCapture::instance().clear();
    {
        RequestRig rig;
        Answers<onboarding::GetMyInfoResponse> answers;
        rig.adapter->getMyInfo({"agent/3.0", "my-token"}, answers.completion());
        answers.wait();
        const auto seen = rig.only();
        EXPECT_EQ(seen.method, "GET");
        EXPECT_EQ(seen.path, "/identity/scim/v1/Users/me");
        EXPECT_EQ(seen.header("Authorization").value_or(""), "Bearer my-token");
        EXPECT_EQ(seen.header("User-Agent").value_or(""), "agent/3.0");
        EXPECT_TRUE(seen.body.empty());
    }
    EXPECT_EQ(LogCapture::instance().count("Access token is empty"), 0u);
    {
        RequestRig rig;
        Answers<onboarding::GetMyInfoResponse> answers;
        // The empty braces stand for a missing token. The request must still go out with its user
        // agent, but without an Authorization header, as an empty "Bearer " would not be the same
        // thing.
        rig.adapter->getMyInfo({"agent/3.0", {}}, answers.completion());
        answers.wait();
        const auto seen = rig.only();
        EXPECT_EQ(seen.method, "GET");
        EXPECT_FALSE(seen.header("Authorization").has_value());
        EXPECT_EQ(seen.header("User-Agent").value_or(""), "agent/3.0");
    }
    // Exactly one debug line has to come from the call without a token; the count of zero after
    // the first block shows that the call with a token adds none.
    EXPECT_EQ(LogCapture::instance().count("[Onboarding] {\"id\":\"Access token is empty\"", "Debug"), 1u);
}

TEST(OnboardingRequests, IdentityUrlLookupOverridesTheCatalogueWithBothUrls)
{
    RequestRig rig;
    // The reply must be set before the lookup, and it lists the broker link ahead of the identity
    // link, the reverse of the order in which the overrides are compared below.
    rig.setReply(200, R"({"serviceLinks":{"tollex":"https://broker.example/","identity":"https://id.example/"}})");
    Answers<dovra::Result> answers;
    rig.adapter->updateQVUris("lookup-token", answers.completion());
    EXPECT_TRUE(answers.wait().isSuccess());
    const auto seen = rig.only();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, "/catalog");
    // The comma between the two service names has to be escaped as %2C, so this compares the query
    // as sent and not its decoded form.
    EXPECT_EQ(seen.query, "format=hostmap&services=tollex%2Cidentity");
    EXPECT_EQ(seen.header("Authorization").value_or(""), "Bearer lookup-token");
    EXPECT_EQ(seen.header("Accept").value_or(""), "application/json");
    // The pair holds the identity URL first and the broker URL second. Swapping them would send
    // steps to the wrong service, which is why the two addresses differ.
    EXPECT_EQ(rig.catalogue->overrides(), std::make_pair(std::string("https://id.example/"),
                                                         std::string("https://broker.example/")));
}

TEST(OnboardingRequests, HubStepsReachTheHub)
{
    RequestRig rig;
    // The outcome is set before the step is sent; the adapter is expected to turn the hub's
    // secure-channel failure into SSLError.
    rig.auth->clientCredentialsResult = network::RequestSecureChannelFailed;
    Answers<onboarding::ClientCredentialsTokenResponse> token;
    rig.adapter->obtainClientCredentialsToken(token.completion());
    EXPECT_EQ(token.wait().failedReason, onboarding::FailedReason::SSLError);

    // An arbitrary code that has to come back unchanged, showing that the adapter passes on the
    // hub's login result without translating it.
    rig.auth->loginCode = 1000;
    Answers<int> login;
    rig.adapter->loginWithAuthCode("browser-code", "unused", login.completion());
    EXPECT_EQ(login.wait(), 1000);
    EXPECT_EQ(login.count(), 1u);
    // The size is asserted and not merely expected, because the next lines index the first login
    // and would read past the end of an empty list.
    ASSERT_EQ(rig.auth->logins().size(), 1u);
    EXPECT_EQ(rig.auth->logins()[0].credential, u"browser-code");
    EXPECT_EQ(rig.auth->logins()[0].method, network::LoginMethod::AuthorizationCode);

    Answers<network::StringRecord> region;
    rig.adapter->fetchRegionInfo(region.completion());
    region.wait();
    // Only completion is checked here, not the region itself: the callback must have run once,
    // neither left out nor repeated.
    EXPECT_EQ(region.count(), 1u);

    Answers<onboarding::DiscoverServiceResponse> discovery;
    // Puts old overrides in place so that the check after discovery has something to detect.
    // Discovery must clear both URLs, or later steps would keep using addresses from an earlier
    // lookup.
    rig.catalogue->overrideServiceUrls("stale", "stale");
    rig.adapter->discoverPreLoginServices("ann@example.com", discovery.completion());
    EXPECT_EQ(discovery.wait().state, onboarding::StepState::Successful);
    ASSERT_FALSE(rig.catalogue->fetches().empty());
    // The rig is shared by the steps of this test and its fetches add up, so the last entry is the
    // one that belongs to the step just finished.
    EXPECT_EQ(rig.catalogue->fetches().back(),
              std::make_pair(network::CatalogType::LimitedByEmail, std::string("ann@example.com")));
    EXPECT_EQ(rig.catalogue->overrides(), std::make_pair(std::string(), std::string()));

    Answers<onboarding::CheckUserActivationStatusResponse> check;
    rig.adapter->checkIfUserActivated("ann@example.com", check.completion());
    EXPECT_EQ(check.wait().activationState, 3);
    // The check fetches with SignInByEmail where discovery used LimitedByEmail. The address is the
    // same in both, so the catalogue type is what tells the two fetches apart.
    EXPECT_EQ(rig.catalogue->fetches().back(),
              std::make_pair(network::CatalogType::SignInByEmail, std::string("ann@example.com")));
}

} // namespace
