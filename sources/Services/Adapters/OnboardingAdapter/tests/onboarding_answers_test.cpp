/*
 * Feeds the onboarding adapter fixed server answers and checks how each step's response record
 * classifies them. The main test walks a table: it sets the reply, then a callback sends the step
 * and reads the record. Other tests bound memory use on huge answers, provoke failed connections,
 * and call two parsing functions directly. Steps answer through a completion, so the rig wraps
 * them as blocking calls that return the record. The reply has to be in place before a step is
 * sent, because the wait ends only with the answer.
 */
#include "testing/SignInCloudRig.h"

#include "Services/Adapters/OnboardingAdapter/OnboardingAdapter.h"
#include "Services/Network/RestClient/OAuth2TokenClient.h"
#include "testing/FramedAnswerServer.h"

#include <gtest/gtest.h>

namespace {

using namespace signin_testing;
using onboarding::FailedReason;

// Adds an adapter to the hub rig and turns its asynchronous steps into plain calls. Each helper
// makes its own Answers object, passes the completion to the adapter and blocks in wait(), so a
// check can use the returned record at once.
struct AnswerRig : HubRig {
    AnswerRig()
    {
        adapter = std::make_shared<OnboardingAdapter>(core);
        adapter->initialize();
    }

    // The hint is the one input that varies between checks: with the same successful reply, an
    // empty hint leads to nextStep 0 and a non-empty one to nextStep 1.
    onboarding::PerformUserActivationResponse activate(const std::string& hint = {})
    {
        Answers<onboarding::PerformUserActivationResponse> answers;
        onboardingRequest::ActivateUserRequest request;
        request.email = "a@example.com";
        request.activationHint = hint;
        adapter->activateUser(request, answers.completion());
        return answers.wait();
    }
    onboarding::CheckUserActivationStatusResponse check()
    {
        Answers<onboarding::CheckUserActivationStatusResponse> answers;
        adapter->checkIfUserActivated("a@example.com", answers.completion());
        return answers.wait();
    }
    onboarding::DiscoverServiceResponse discover()
    {
        Answers<onboarding::DiscoverServiceResponse> answers;
        adapter->discoverPreLoginServices("a@example.com", answers.completion());
        return answers.wait();
    }
    // The request values are fillers, since these tests look at how the answer is read and not at
    // what was sent.
    onboarding::ValidateUserOTPResponse validatePin()
    {
        Answers<onboarding::ValidateUserOTPResponse> answers;
        adapter->ValidateUserOTP({"a@example.com", "1", "s", "c", "d"}, answers.completion());
        return answers.wait();
    }
    // The leading 0 selects the verification-token form of the request, which is why "v" is filled
    // in while the user id and confirmation code stay empty.
    onboarding::GetUserTokenByUserActivationResponse tokenByActivation()
    {
        Answers<onboarding::GetUserTokenByUserActivationResponse> answers;
        adapter->getUserTokenByUserActivation({0, "s", "v", "", "", "c", "d"}, answers.completion());
        return answers.wait();
    }

    // The table test replaces this pointer before each row, so helpers must go through the member
    // and not keep a copy of an earlier adapter.
    std::shared_ptr<OnboardingAdapter> adapter;
};

// One row of the table: the reply the server gives and the callback that triggers the step and
// judges its record. The name goes into the failure trace, so it should tell similar rows apart.
struct Case {
    std::string name;
    uint16_t status;
    std::string body; // sent as JSON unless it does not start with "{"
    // Runs after the reply has been set, and sends the step itself. It may send more than one, as
    // the activation rows do to compare calls with and without a hint.
    std::function<void(AnswerRig&)> check;
};

// Tokens are held encrypted in the records, so they must be decrypted before they can be compared
// with the literal from the reply. Checks for a missing token call empty() on the encrypted value
// instead.
std::string plain(const dovra::encrypted_std_string& secret)
{
    return *secret.decrypt();
}

TEST(OnboardingAnswers, RecordedAnswersAreClassified)
{
    const std::vector<Case> cases = {
        {"activation 403 with the seven-digit blocked-domain code", 403,
         R"({"errors":[{"errorCode":4000107,"description":"blocked"}]})",
         [](AnswerRig& rig) {
             const auto record = rig.activate();
             // The match is on the exact number: 4000107 has seven digits and means a blocked
             // domain, while 400107 in the next row has six and falls back to ServerError under
             // the same status.
             EXPECT_EQ(record.failedReason, FailedReason::PerformUserActivationResponse_UserDomainInBlockedList);
             EXPECT_EQ(record.userAccountStatus, onboarding::UserAccountStatus::UserStatusError);
             // Two codes are kept apart: failureCode holds the HTTP status, 403, and
             // response.errorCode holds the number from the first entry of "errors", 4000107.
             EXPECT_EQ(record.failureCode, 403);
             EXPECT_EQ(record.response.errorCode, 4000107);
             EXPECT_EQ(record.response.errorMessage, "blocked");
             EXPECT_EQ(record.nextStep, 2);
         }},
        {"activation 403 with the six-digit look-alike", 403, R"({"errors":[{"errorCode":400107}]})",
         [](AnswerRig& rig) { EXPECT_EQ(rig.activate().failedReason, FailedReason::ServerError); }},
        {"activation 403 directory-synced user", 403, R"({"errors":[{"errorCode":400110}]})",
         [](AnswerRig& rig) {
             EXPECT_EQ(rig.activate().failedReason, FailedReason::PerformUserActivationResponse_EmailDirSyncError);
         }},
        {"activation 429", 429, R"({"errors":[]})",
         [](AnswerRig& rig) {
             // The errors list is empty, so the rate-limit reason has to come from the status 429
             // alone.
             EXPECT_EQ(rig.activate().failedReason,
                       FailedReason::PerformUserActivationResponse_EmailActivationRateLimited);
         }},
        {"activation 200 without JSON", 200, "accepted",
         [](AnswerRig& rig) {
             // The body "accepted" does not start with a brace and goes out as text/plain. A 200
             // whose body cannot be read as JSON is a failure, yet failureCode still reports the
             // status that arrived, 200.
             const auto record = rig.activate();
             EXPECT_FALSE(record.response.success);
             EXPECT_EQ(record.userAccountStatus, onboarding::UserAccountStatus::UserStatusError);
             EXPECT_EQ(record.failureCode, 200);
             EXPECT_EQ(record.failedReason, FailedReason::ServerError);
             EXPECT_EQ(record.nextStep, 2);
         }},
        {"activation 200 without password or SSO", 200, R"({"hasPassword":false,"sso":false,"dirSync":false})",
         [](AnswerRig& rig) {
             auto record = rig.activate();
             EXPECT_TRUE(record.response.success);
             // With neither a password nor SSO the account exists but is not confirmed, so the
             // request succeeds while isVerified stays false and the email is still awaited.
             EXPECT_EQ(record.userAccountStatus, onboarding::UserAccountStatus::WaitingToVerify);
             EXPECT_TRUE(record.awaitingEmailVerification);
             EXPECT_FALSE(record.isVerified);
             EXPECT_EQ(record.nextStep, 0);
             // Sends a second activation against the same reply. Only the hint differs, which
             // shows that nextStep 1 comes from the request and not from the answer.
             EXPECT_EQ(rig.activate("hint").nextStep, 1);
         }},
        {"activation 200 with a password", 200,
         R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","hasPassword":true,"dirSync":true,
             "orgPasswordPolicy":{"minimumLength":"8","specialChars":"!$","url":"https://h:4/tlx/tlxconfig/abc/x?q=1"}})",
         [](AnswerRig& rig) {
             const auto record = rig.activate();
             // hasPassword alone is enough for Verified. The dirSync flag is true here as well and
             // does not turn the success into the directory-sync error, which comes from error
             // code 400110.
             EXPECT_EQ(record.userAccountStatus, onboarding::UserAccountStatus::Verified);
             EXPECT_TRUE(record.isVerified);
             EXPECT_EQ(record.nextStep, 0);
             EXPECT_EQ(record.id.toString(), "0f8fad5b-d9cb-469f-a165-70867728950e");
             EXPECT_EQ(record.passwordPolicy.minimumLength, "8");
             // The id is the segment between "/tlx/tlxconfig/" and the next slash. The port before
             // it and the "/x?q=1" after it play no part.
             EXPECT_EQ(record.passwordPolicy.orgIdFromUrl, "abc");
             // This policy names special characters, "!$", and the flag is false. The SSO reply in
             // the next row has a policy without that entry and expects true.
             EXPECT_FALSE(record.noSpecialCharsOrSelfSignUp);
             EXPECT_EQ(rig.activate("hint").nextStep, 1);
         }},
        {"activation 200 with SSO and a policy URL ending in the org id", 200,
         R"({"sso":true,"orgPasswordPolicy":{"url":"https://h/tlx/tlxconfig/abc"}})",
         [](AnswerRig& rig) {
             const auto record = rig.activate();
             EXPECT_EQ(record.userAccountStatus, onboarding::UserAccountStatus::Verified);
             // The URL stops right after "abc" with no closing slash, so no id is taken from it.
             // The account is still Verified, because sso is true even though hasPassword is
             // absent.
             EXPECT_EQ(record.passwordPolicy.orgIdFromUrl, "");
             EXPECT_TRUE(record.noSpecialCharsOrSelfSignUp);
         }},
        {"check 404 domain-claimed organisation", 404, R"({"reason":{"reasonCode":100005,"description":"d"}})",
         [](AnswerRig& rig) {
             const auto record = rig.check();
             // activationState across the check rows: 0 for a 404 without a more specific state, 1
             // for pending, 2 for a failed check, 3 for an activated user and 4 for re-activation.
             // Reason code 100005 adds a failedReason but leaves the state at 0.
             EXPECT_EQ(record.activationState, 0);
             EXPECT_EQ(record.failedReason, FailedReason::CheckUserActivationResponse_UserCannotCreateInDomainOrg);
             EXPECT_TRUE(record.userNotFoundOrPending);
             EXPECT_FALSE(record.response.success);
         }},
        {"check 404 hashes missing", 404, R"({"reason":{"reasonCode":100004}})",
         [](AnswerRig& rig) {
             EXPECT_EQ(rig.check().failedReason,
                       FailedReason::CheckUserActivationResponse_UserEmailAndDomainHashNullOrUndefined);
         }},
        {"check 404 re-activation", 404, R"({"reason":{"reasonCode":100007}})",
         [](AnswerRig& rig) { EXPECT_EQ(rig.check().activationState, 4); }},
        {"check 424 pending", 424, R"({"reason":{"reasonCode":100002}})",
         [](AnswerRig& rig) { EXPECT_EQ(rig.check().activationState, 1); }},
        {"check 404 unknown code", 404, R"({"reason":{"reasonCode":1}})",
         [](AnswerRig& rig) {
             const auto record = rig.check();
             // An unknown reason code leaves the decision to the status: a 404 gives state 0 here
             // and a 424 gives state 1 in the next row, both with the reason NA.
             EXPECT_EQ(record.activationState, 0);
             EXPECT_EQ(record.failedReason, FailedReason::NA);
         }},
        {"check 424 unknown code", 424, R"({"reason":{"reasonCode":1}})",
         [](AnswerRig& rig) {
             const auto record = rig.check();
             EXPECT_EQ(record.activationState, 1);
             EXPECT_EQ(record.failedReason, FailedReason::NA);
         }},
        {"check 429", 429, "{}",
         [](AnswerRig& rig) {
             const auto record = rig.check();
             // State 2 is shared by the 429 and the 500, so failedReason is what separates a rate
             // limit from a server error.
             EXPECT_EQ(record.activationState, 2);
             EXPECT_EQ(record.failedReason, FailedReason::CheckUserActivationResponse_EmailActivationRateLimited);
         }},
        {"check 500", 500, "{}",
         [](AnswerRig& rig) {
             const auto record = rig.check();
             EXPECT_EQ(record.activationState, 2);
             EXPECT_EQ(record.failedReason, FailedReason::ServerError);
         }},
        {"check 200 with settings not JSON, then admin-invited", 200,
         R"({"supportedOauthProviders":["google",7,"o365"],"orgId":"org-1","hasPassword":true,
             "userSettings":["not json",5,"{\"user-origin\":\"admin-invited\",\"dovra.signUpDate\":\"2024-02-03\"}"]})",
         [](AnswerRig& rig) {
             const auto record = rig.check();
             EXPECT_EQ(record.activationState, 3);
             EXPECT_TRUE(record.response.success);
             // Entries of userSettings are strings that hold JSON themselves. The text "not json"
             // and the number 5 are passed over, and the third entry sets origin 2. Order matters:
             // in the next row an unreadable "{" comes after the admin-invited entry and the
             // origin ends up as 3.
             EXPECT_EQ(record.userOrigin, 2);
             EXPECT_EQ(record.signUpDate, "2024-02-03");
             // The number 7 in the list is dropped and the strings around it keep their order, so
             // one entry of the wrong type does not cost the others.
             EXPECT_EQ(record.supportedOauthProviders, (std::vector<std::string>{"google", "o365"}));
             EXPECT_EQ(record.orgId, "org-1");
             EXPECT_TRUE(record.hasPassword);
         }},
        {"check 200 with admin-invited, then not JSON", 200,
         R"({"userSettings":["{\"user-origin\":\"admin-invited\"}","{"]})",
         [](AnswerRig& rig) { EXPECT_EQ(rig.check().userOrigin, 3); }},
        {"pin validation success without token data", 200, R"({"other":1})",
         [](AnswerRig& rig) {
             const auto record = rig.validatePin();
             // A 200 is not enough for Success here: without tokenData the status is Unknown.
             // Token by activation differs, as its row with the body "{}" expects Success with an
             // empty token.
             EXPECT_EQ(record.errorStatus, onboarding::OtpTokenStatus::Unknown);
             EXPECT_TRUE(record.accessToken.empty());
             EXPECT_TRUE(record.refreshToken.empty());
         }},
        {"pin validation success with token data", 200,
         R"({"tokenData":{"access_token":"acc-1","refresh_token":"ref-1"}})",
         [](AnswerRig& rig) {
             const auto record = rig.validatePin();
             EXPECT_EQ(record.errorStatus, onboarding::OtpTokenStatus::Success);
             EXPECT_EQ(plain(record.accessToken), "acc-1");
             EXPECT_EQ(plain(record.refreshToken), "ref-1");
         }},
        {"pin validation unauthorised", 401,
         R"({"error":{"message":[{"code":"200001","description":"wrong pin"}]}})",
         [](AnswerRig& rig) {
             const auto record = rig.validatePin();
             // The 401 decides the status, while the message comes from the first entry of the
             // "message" array inside "error".
             EXPECT_EQ(record.errorStatus, onboarding::OtpTokenStatus::Unauthorized);
             EXPECT_EQ(record.response.errorMessage, "wrong pin");
         }},
        {"pin validation with a code that is not a number", 400,
         R"({"error":{"message":[{"code":"200001x","description":"odd"}]}})",
         [](AnswerRig& rig) {
             const auto record = rig.validatePin();
             // The code has to be a number from start to end. "200001x" gives 0 and not the
             // leading 200001, so a damaged code cannot be mistaken for a known one.
             EXPECT_EQ(record.response.errorCode, 0);
             EXPECT_EQ(record.errorStatus, onboarding::OtpTokenStatus::Unknown);
         }},
        {"token by activation success without token data", 200, "{}",
         [](AnswerRig& rig) {
             const auto record = rig.tokenByActivation();
             // Success follows from the status alone in this step, so a caller has to test
             // accessToken for emptiness before using it.
             EXPECT_EQ(record.errorStatus, onboarding::ActivationTokenStatus::Success);
             EXPECT_TRUE(record.accessToken.empty());
         }},
        {"token by activation with an expired pin", 400, R"({"error":{"message":[{"code":"100188"}]}})",
         [](AnswerRig& rig) {
             // The status 400 is general; the code "100188", sent as a string, is what narrows it
             // to an expired pin.
             EXPECT_EQ(rig.tokenByActivation().errorStatus, onboarding::ActivationTokenStatus::ExpiredPin);
         }},
        {"discovery without the discovery link", 200, R"({"serviceLinks":{"identity":"https://id.example"}})",
         [](AnswerRig& rig) {
             const auto record = rig.discover();
             // The reply lists an identity link but no "orvel" link. Discovery still succeeds and
             // falls back to Production, and the tracking id is filled although the body has none.
             EXPECT_EQ(record.state, onboarding::StepState::Successful);
             EXPECT_EQ(record.envType, onboarding::EnvType::Production);
             EXPECT_FALSE(record.trackingId.empty());
         }},
        {"discovery of the government cloud", 200, R"({"serviceLinks":{"orvel":"https://gov.example/orvel/api/v1"}})",
         [](AnswerRig& rig) {
             // The environment is found by comparing the "orvel" link in the reply with these
             // addresses; a match with the first gives FedRAMP. They must be set before discover()
             // runs, and they last only for this row because the next one gets a new adapter.
             rig.adapter->setDiscoveryEnvironments({"https://gov.example/orvel/api/v1", "https://int.example/orvel/api/v1"});
             EXPECT_EQ(rig.discover().envType, onboarding::EnvType::FedRAMP);
         }},
        {"discovery 503", 503, "{}",
         [](AnswerRig& rig) {
             const auto record = rig.discover();
             EXPECT_EQ(record.state, onboarding::StepState::Failed);
             EXPECT_EQ(record.failedReason, FailedReason::ServerError);
             // Besides the classified reason, the record keeps the raw status, so callers can
             // still tell a 503 from another server error.
             EXPECT_EQ(record.httpStatusCode, 503);
         }},
        {"pin generation refused with the status in the error key", 403,
         R"({"error":{"key":"429","message":[{"code":"77","description":"slow down"}]}})",
         [](AnswerRig& rig) {
             Answers<onboarding::GenerateUserOtpResponse> answers;
             rig.adapter->generateUserOtp("a@example.com", "c", "d", answers.completion());
             const auto record = answers.wait();
             EXPECT_EQ(record.state, onboarding::StepState::Failed);
             // The "key" inside the error body takes precedence over the HTTP status: the server
             // answers 403, the body says "429", and the record reports 429.
             EXPECT_EQ(record.response.httpStatusCode, 429);
             EXPECT_EQ(record.response.errorCode, 77);
             EXPECT_EQ(record.response.errorMessage, "slow down");
             EXPECT_EQ(record.exchange.httpMethod, "POST");
         }},
        {"password refused", 403, R"({"Errors":[{"errorCode":"300","description":"policy"}]})",
         [](AnswerRig& rig) {
             Answers<onboarding::SetUserPasswordResponse> answers;
             rig.adapter->setUserPassword({"u", "p", "a", "t"}, answers.completion());
             const auto record = answers.wait();
             // Setting a password reports its outcome with the same status type as unlinking.
             // These user-record replies spell the list "Errors" with a capital E, unlike the
             // "errors" of activation, and the string "300" is read as the number 300.
             EXPECT_EQ(record.errorStatus, onboarding::UnlinkStatus::Forbidden);
             EXPECT_EQ(record.response.errorCode, 300);
         }},
        {"unlink rate limited", 429, R"({"Errors":[]})",
         [](AnswerRig& rig) {
             Answers<onboarding::UnlinkThirdPartyProviderResponse> answers;
             rig.adapter->unlinkThirdPartyProvider({"u", "g", "a", "t"}, answers.completion());
             // The list of errors is empty, so RateLimited has to come from the status 429.
             EXPECT_EQ(answers.wait().errorStatus, onboarding::UnlinkStatus::RateLimited);
         }},
        {"own record", 200,
         R"({"name":{"givenName":"Ann","familyName":"Lee"},"userName":"ann","displayName":"Ann L","authProvider":"google","id":"u-1"})",
         [](AnswerRig& rig) {
             Answers<onboarding::GetMyInfoResponse> answers;
             rig.adapter->getMyInfo({"a", "t"}, answers.completion());
             const auto record = answers.wait();
             EXPECT_EQ(record.state, onboarding::StepState::Successful);
             // Both parts are read from the nested "name" object, while the display name, user
             // name, provider and id sit at the top level of the reply.
             EXPECT_EQ(record.givenName + " " + record.familyName, "Ann Lee");
             EXPECT_EQ(record.displayName, "Ann L");
             EXPECT_EQ(record.authProvider, "google");
             EXPECT_EQ(record.id, "u-1");
             EXPECT_EQ(record.userName, "ann");
         }},
        {"own record not found", 404, R"({"Errors":[{"errorCode":"404001","description":"gone"}]})",
         [](AnswerRig& rig) {
             Answers<onboarding::GetMyInfoResponse> answers;
             rig.adapter->getMyInfo({"a", "t"}, answers.completion());
             const auto record = answers.wait();
             EXPECT_EQ(record.state, onboarding::StepState::Failed);
             // The number in the body, 404001, is what reaches errorCode, not the HTTP status 404.
             EXPECT_EQ(record.response.errorCode, 404001);
             EXPECT_EQ(record.response.errorMessage, "gone");
         }},
    };
    // One server for the whole table, a fresh adapter for each case.
    AnswerRig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings made on an adapter, such as the discovery environments, would otherwise carry
        // over into later rows and change what they classify.
        rig.adapter = std::make_shared<OnboardingAdapter>(rig.core);
        rig.adapter->initialize();
        const bool json = !c.body.empty() && c.body[0] == '{';
        // The row is captured by reference, which holds because the table is declared before the
        // rig and so outlives its server. The json flag is a local of this loop pass and has to be
        // copied.
        rig.setReply([&c, json](const RecordedRequest&) {
            return jsonReply(c.status, c.body, json ? "application/json" : "text/plain");
        });
        c.check(rig);
    }
}

// The broker's answers to its own sign-in steps are bounded like token answers: one of 256 MiB,
// however it is framed, fails the step within a few MiB of the process's peak.
TEST(OnboardingAnswers, HugeBrokerAnswersFailTheirStepWithinAFewMiB)
{
    using Framing = FramedAnswerServer::Framing;
    AnswerRig rig;
    auto broker = FramedAnswerServer::tls(rig.authority);
    // These catalogue entries now lead to the framed server, so the pin and activation steps below
    // get its answers and not those of the rig's usual server.
    for (const int32_t type : {37, 46, 48, 50, 62}) {
        rig.catalogue->setServiceUrl(type, broker->url());
    }
    // Builds an answer of exactly the given total size: the opening JSON, filler as the access
    // token, and the closing JSON. It stays valid JSON at any size used here, so a failure is due
    // to length and not to syntax.
    const auto answer = [&](uint64_t size, Framing framing) {
        broker->setAnswer({200, "application/json", R"({"tokenData":{"access_token":")", R"("}})", size, framing, 4096});
    };
    const auto generate = [&] {
        Answers<onboarding::GenerateUserOtpResponse> answers;
        rig.adapter->generateUserOtp("a@example.com", "c", "d", answers.completion());
        return answers.wait();
    };
    // The framings differ in what the reader knows beforehand. Content-Length announces the size
    // at the start, whereas with neither length nor chunks the body ends when the connection
    // closes, so the limit has to be enforced while reading.
    const std::vector<std::pair<const char*, Framing>> framings = {{"one chunk", Framing::OneChunk},
                                                                   {"many chunks", Framing::ManyChunks},
                                                                   {"Content-Length", Framing::Length},
                                                                   {"neither", Framing::UntilClose}};
    // An answer at the limit is read whole; it also puts every buffer of a step in place before
    // anything is measured.
    for (const auto& [name, framing] : framings) {
        SCOPED_TRACE(name);
        answer(network::oauth2::kTokenAnswerLimit, framing);
        // The 33 bytes are the JSON around the token: 30 for the opening up to the token's first
        // quote and 3 for the closing quote and two braces. A full-length token therefore proves
        // that nothing was cut off.
        EXPECT_EQ(plain(rig.validatePin().accessToken).size(), network::oauth2::kTokenAnswerLimit - 33);
        // One byte over the limit has to fail, which together with the case above fixes the
        // boundary exactly.
        answer(network::oauth2::kTokenAnswerLimit + 1, framing);
        EXPECT_FALSE(rig.validatePin().response.success);
    }

    for (const auto& [name, framing] : framings) {
        SCOPED_TRACE(name);
        // 256 shifted left by 20 is 268,435,456 bytes, far above the 8 MiB allowed below, so
        // buffering the whole body could not go unnoticed.
        answer(uint64_t(256) << 20, framing);
        // The earlier peak has to be forgotten first, or it would hide or distort the growth of
        // this round. The test stops if the reset fails, since the bound would then mean nothing.
        ASSERT_TRUE(resetPeakResidentBytes());
        const uint64_t resident = residentBytes();
        const auto pin = rig.validatePin();
        EXPECT_FALSE(pin.response.success);
        EXPECT_TRUE(pin.accessToken.empty());
        const auto activation = rig.tokenByActivation();
        EXPECT_FALSE(activation.response.success);
        EXPECT_TRUE(activation.accessToken.empty());
        EXPECT_EQ(generate().state, onboarding::StepState::Failed);
        // Read after the three steps, so the bound covers the highest point any of them reached
        // and not just what is still held at the end.
        const uint64_t peak = peakResidentBytes();
        // Three steps, each on a connection of its own whose chain the shared client's pinning
        // check reads too: what the sanitizers hold of that is part of the few MiB.
        EXPECT_LE(peak, resident + (uint64_t(8) << 20)) << "the peak grew by " << ((peak - resident) >> 10) << " KiB";
    }
}

// A refused connection is a client failure; an unknown authority is a TLS one. Discovery classes
// them by their own lists, the activation check puts both on the TLS list.
TEST(OnboardingAnswers, TransportFailuresOfDiscoveryAndCheckAreClassified)
{
    AnswerRig rig;
    auto untrusted = LoopbackHttpServer::tls(rig.authority, ServerCertificate::UnknownAuthority);

    // Points the catalogue fetch at the untrusted server. Both discovery and the activation check
    // go through that fetch, so one setting covers the two calls.
    rig.catalogue->setFetch(rig.hub, untrusted->url());
    const auto tlsDiscovery = rig.discover();
    EXPECT_EQ(tlsDiscovery.state, onboarding::StepState::Failed);
    EXPECT_EQ(tlsDiscovery.failedReason, FailedReason::SSLError);
    EXPECT_EQ(tlsDiscovery.errorCode, dovra::sslErrorIndex(12045));
    const auto tlsCheck = rig.check();
    EXPECT_EQ(tlsCheck.activationState, 2);
    EXPECT_EQ(tlsCheck.failedReason, FailedReason::SSLError);
    EXPECT_EQ(tlsCheck.response.errorCode, dovra::sslErrorIndex(12045));
    // The handshake is refused before any HTTP is sent, so the server must not have recorded a
    // request, and with it the email address has not left the client.
    EXPECT_TRUE(untrusted->requests().empty());

    // Nothing listens on this port, so the connection is refused before TLS starts and the failure
    // cannot be a certificate one.
    rig.catalogue->setFetch(rig.hub, "https://127.0.0.1:" + std::to_string(unusedLoopbackPort()));
    const auto refusedDiscovery = rig.discover();
    EXPECT_EQ(refusedDiscovery.failedReason, FailedReason::ClientError);
    EXPECT_EQ(refusedDiscovery.errorCode, dovra::clientErrorIndex(12029));
    const auto refusedCheck = rig.check();
    EXPECT_EQ(refusedCheck.activationState, 2);
    EXPECT_EQ(refusedCheck.failedReason, FailedReason::ClientError);
    // The same 12029 is indexed by the client list for discovery and by the TLS list here,
    // although the reason is ClientError in both. An errorCode can therefore be understood only
    // together with the step it came from.
    EXPECT_EQ(refusedCheck.response.errorCode, dovra::sslErrorIndex(12029));
}

TEST(OnboardingAnswers, ClientCredentialsOutcomes)
{
    struct Row {
        network::RequestCompletionResult result;
        onboarding::StepState state;
        FailedReason reason;
    };
    // The last row casts a bare 9 to the result type: a value other than the two failures counts
    // as Successful with the reason NA. A new failure result would need its own case in the parser
    // to be reported as one.
    for (const Row& row : {Row{network::RequestFailed, onboarding::StepState::Failed, FailedReason::ServerError},
                           Row{network::RequestSecureChannelFailed, onboarding::StepState::Failed, FailedReason::SSLError},
                           Row{network::RequestSucceeded, onboarding::StepState::Successful, FailedReason::NA},
                           Row{static_cast<network::RequestCompletionResult>(9), onboarding::StepState::Successful,
                               FailedReason::NA}}) {
        // The token strings are the same in each row, so the result code is the only thing that
        // can change the outcome. No adapter or server takes part.
        const auto record = onboarding::parseClientCredentialsToken({"NA", "NA"}, row.result);
        EXPECT_EQ(record.state, row.state) << row.result;
        EXPECT_EQ(record.failedReason, row.reason) << row.result;
    }
}

TEST(OnboardingAnswers, OrgIdIsThePolicyPathSegmentAfterTheConfigPrefix)
{
    // Each row is a URL and the id expected from it. The prefix may follow other path segments, as
    // in "/a/tlx/tlxconfig/o-1/", and a text without a scheme works too. The id needs a slash
    // after it within the path: in "abc?x=/y" the slash belongs to the query, so the result is
    // empty.
    const std::pair<std::string, std::string> rows[] = {
        {"https://h/tlx/tlxconfig/abc/x", "abc"},
        {"https://h/tlx/tlxconfig/abc", ""},
        {"https://h:8443/a/tlx/tlxconfig/o-1/", "o-1"},
        {"https://h/other/abc/x", ""},
        {"https://tlx/tlxconfig/abc", ""}, // host, not path
        {"tlx/tlxconfig/abc/x", "abc"},
        {"https://h/tlx/tlxconfig/abc?x=/y", ""},
    };
    for (const auto& [url, expected] : rows) {
        EXPECT_EQ(onboarding::orgIdFromPolicyUrl(url), expected) << url;
    }
}

} // namespace
