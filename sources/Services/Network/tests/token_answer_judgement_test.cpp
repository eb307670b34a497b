// What the program keeps of an identity broker's answer, through each grant of the authentication
// manager against the loopback broker on HTTPS, with the real encrypted stores and the manager's
// own requester and supervisor: a refused answer leaves every token and every stored credential
// as it was, a dead refresh token ends the sign-in once, the client secret travels in one place,
// and no answer is read past what a token answer can be.

#include "Services/Network/RestClient/OAuth2TokenClient.h"
#include "Services/Network/tests/SignInBrokerRig.h"
#include "testing/FakeTimerManager.h"

#include <cpprest/asyncrt_utils.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

namespace {

using namespace signin_broker;
using network::oauth2::oauth2_token;
using std::chrono::seconds;

// The process's peak resident size since the last reset, in KiB.
int64_t peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stoll(line.substr(6));
        }
    }
    return -1;
}

// Starts the peak afresh from the present size.
bool resetPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

std::string plain(const dovra::encrypted_dovra_string& value)
{
    return *dovra::encrypted_std_string(value).decrypt();
}

// A valid token answer whose access token is padded to `size` bytes; streamed by the server.
CannedReply paddedTokenAnswer(uint64_t size, bool chunked, std::shared_ptr<std::atomic<uint64_t>> streamed)
{
    const std::string prefix = R"({"token_type":"Bearer","expires_in":3600,"access_token":")";
    CannedReply reply = json(200, prefix + "\"}");
    reply.padding = size - reply.body.size();
    reply.padAt = prefix.size();
    reply.chunked = chunked;
    reply.streamed = std::move(streamed);
    return reply;
}

enum class Grant { CodeExchange, ScopeReduction, Refresh, ClientCredentials };

// Each grant's name, and the broker's request kind that its answer comes to.
const std::map<Grant, std::pair<std::string, std::string>> kGrants = {
    {Grant::CodeExchange, {"code exchange", "authorization_code"}},
    {Grant::ScopeReduction, {"scope reduction", "scope-reduction"}},
    {Grant::Refresh, {"refresh", "refresh_token"}},
    {Grant::ClientCredentials, {"client credentials", "client_credentials"}},
};

const std::string& nameOf(Grant grant)
{
    return kGrants.at(grant).first;
}

const std::string& kindAnswered(Grant grant)
{
    return kGrants.at(grant).second;
}

class JudgedTokenAnswers : public AuthenticationSignIn {
protected:
    // Everything a sign-in leaves, in memory and in the stores, as one text to compare.
    std::string storesOf(Program& program)
    {
        EXPECT_TRUE(program.storage.drain());
        const oauth2_token held = program.manager->getTokenRecord();
        std::ostringstream out;
        out << "CloudApps held: " << held.access_token() << " | " << held.refresh_token() << " | "
            << held.token_type() << " | " << held.scope() << " | " << held.expires_in() << " | " << held.expires_at()
            << "\nKms held: " << plain(program.manager->getKmsAccessToken());
        const auto [cloudApps, kms] = program.storage.warehouse->getRefreshTokens();
        out << "\nrefresh tokens stored: " << *cloudApps.decrypt() << " | " << *kms.decrypt();
        for (const char* name : {"CloudAccessToken", "KmsAccessToken", "IdentityUrl", "TollexUrl",
                                 "HasKMSScopedRefreshToken", "OAuthRefreshTokenScope"}) {
            out << "\n" << name << ": ";
            const auto found = program.storage.warehouse->getCredential(name);
            if (!found) {
                out << "(none)";
                continue;
            }
            out << plain(found->value);
            for (const auto& [key, value] : found->metadata) {
                out << " " << key << "=" << value;
            }
        }
        return out.str();
    }

    // Signed in with the broker's good answers, every task of it ended.
    std::unique_ptr<Program> signedInProgram()
    {
        mOverride = nullptr;
        mData = std::make_unique<testing_support::TempDataFolder>("judged");
        auto program = startOnPool();
        EXPECT_EQ(signIn(*program, "browser-code-41", LoginMethod::AuthorizationCode),
                  (std::vector<std::pair<int, std::string>>{{0, ""}}));
        program->poolTasks->waitAll();
        return program;
    }

    // Runs the grant as its caller does and returns what the caller is answered: the sign-in's
    // code, the refresh's error code (0 for success) or the client-credentials result.
    int run(Program& program, Grant grant)
    {
        std::mutex mutex;
        std::optional<int> answer;
        const auto record = [&](int value) {
            std::lock_guard lock(mutex);
            answer = value;
        };
        switch (grant) {
        case Grant::CodeExchange:
        case Grant::ScopeReduction: {
            const auto answers = signIn(program, "browser-code-41", LoginMethod::AuthorizationCode);
            EXPECT_EQ(answers.size(), 1u);
            record(answers.empty() ? -1 : answers[0].first);
            break;
        }
        case Grant::Refresh:
            program.manager->attemptToRefreshAccessToken(
                [&](const dovra::Result& result) { record(result.isSuccess() ? 0 : result.errorCode()); });
            break;
        case Grant::ClientCredentials:
            program.manager->obtainClientCredentialsToken(
                [&](const network::RequestCompletionResult& result) { record(static_cast<int>(result)); });
            break;
        }
        EXPECT_TRUE(testing_support::eventually(
            [&] {
                std::lock_guard lock(mutex);
                return answer.has_value();
            },
            std::chrono::seconds(60)));
        program.poolTasks->waitAll();
        std::lock_guard lock(mutex);
        return answer.value_or(-1);
    }

    static testing_support::FakeTimerManager& timersOf(Program& program)
    {
        return static_cast<testing_support::FakeTimerManager&>(*program.storage.core->getTimerManager());
    }

    static size_t pendingTimersOf(Program& program, const std::string& file)
    {
        size_t count = 0;
        for (const auto& timer : timersOf(program).timers()) {
            count += timer.file.find(file) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    static size_t signInEnded(Program& program)
    {
        const auto events = program.storage.core->networkEvents();
        return static_cast<size_t>(std::count(events.begin(), events.end(), std::pair<int32_t, int32_t>{10, 0}));
    }
};

TEST_F(JudgedTokenAnswers, EachGrantKeepsNothingOfARefusedAnswerAndReadsNoLargeOnePastTheLimit)
{
    // Where the kernel does not let the peak start afresh, only the bytes sent bound the reading.
    const bool measurable = resetPeakResident();
    enum class Stores { Unchanged, SignedOut, SignedInAgain, Replaced };
    struct Row {
        const char* answer;
        std::function<CannedReply()> reply;
        // What the caller hears, by grant: code exchange, scope reduction, refresh, client credentials.
        std::array<int, 4> result;
        std::array<Stores, 4> stores;
        bool large = false;
    };
    const auto streamed = std::make_shared<std::atomic<uint64_t>>(0);
    constexpr auto U = Stores::Unchanged;
    constexpr auto Out = Stores::SignedOut;
    constexpr auto New = Stores::Replaced;
    constexpr auto Again = Stores::SignedInAgain;
    const std::array<int, 4> refused = {1000, 1000, 1502, network::RequestFailed};
    const std::vector<Row> rows = {
        {"invalid_grant 400",
         [] { return json(400, R"({"error":"invalid_grant","error_description":"The grant is not valid"})"); },
         refused, {U, U, Out, U}},
        {"invalid_client 401", [] { return json(401, R"({"error":"invalid_client"})"); }, refused, {U, U, Out, U}},
        {"empty access token",
         [] { return json(200, R"({"access_token":"","token_type":"Bearer","refresh_token":"kept-refresh-7","expires_in":3600})"); },
         refused, {U, U, U, U}},
        {"negative lifetime",
         [] { return json(200, R"({"access_token":"kept-access-7","token_type":"Bearer","expires_in":-60})"); },
         refused, {U, U, U, U}},
        {"missing token type",
         [] { return json(200, R"({"access_token":"kept-access-7","refresh_token":"kept-refresh-7","expires_in":3600})"); },
         refused, {U, U, U, U}},
        // "expires_in" is only recommended: the token is kept with the default lifetime.
        {"missing lifetime",
         [] { return json(200, R"({"access_token":"kept-access-7","token_type":"Bearer","refresh_token":"kept-refresh-7"})"); },
         {0, 0, 0, network::RequestSucceeded}, {Again, New, New, New}},
        {"1 MiB body", [streamed] { return paddedTokenAnswer(1 << 20, false, streamed); }, refused, {U, U, U, U}, true},
        {"256 MiB body", [streamed] { return paddedTokenAnswer(uint64_t(256) << 20, true, streamed); }, refused,
         {U, U, U, U}, true},
    };
    const std::vector<Grant> grants = {Grant::CodeExchange, Grant::ScopeReduction, Grant::Refresh,
                                       Grant::ClientCredentials};
    for (size_t column = 0; column < grants.size(); ++column) {
        const Grant grant = grants[column];
        std::unique_ptr<Program> program;
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.answer) + " to the " + nameOf(grant));
            // A failed refresh leaves the retry loop waiting, which would refuse the next caller.
            if (!program || grant == Grant::Refresh || !program->manager->hasValidTokens()) {
                program.reset();
                program = signedInProgram();
            }
            const std::string before = storesOf(*program);
            const size_t requestsBefore = mBroker->requests().size();
            mOverride = [&](const RecordedRequest& request) -> std::optional<CannedReply> {
                return kindOf(request) == kindAnswered(grant) ? std::optional<CannedReply>(row.reply()) : std::nullopt;
            };
            streamed->store(0);
            resetPeakResident();
            const int64_t peakBefore = peakResidentKiB();

            EXPECT_EQ(run(*program, grant), row.result[column]);

            const int64_t grownKiB = peakResidentKiB() - peakBefore;
            mOverride = nullptr;
            const std::string after = storesOf(*program);
            switch (row.stores[column]) {
            case Stores::Unchanged:
                EXPECT_EQ(after, before);
                EXPECT_EQ(signInEnded(*program), 0u);
                break;
            case Stores::SignedOut:
                EXPECT_FALSE(program->manager->hasValidTokens());
                EXPECT_TRUE(program->manager->getTokenRecord().refresh_token().empty());
                EXPECT_FALSE(program->storage.warehouse->hasRefreshTokens());
                for (const char* name : {"CloudAccessToken", "KmsAccessToken"}) {
                    const auto cached = program->storage.warehouse->getCredential(name);
                    EXPECT_TRUE(!cached || plain(cached->value).empty()) << name;
                }
                EXPECT_EQ(signInEnded(*program), 1u);
                break;
            case Stores::SignedInAgain:
                EXPECT_EQ(plain(program->manager->getCloudAccessToken()), "cloud-access-1");
                EXPECT_TRUE(program->manager->hasValidTokens());
                break;
            case Stores::Replaced:
                EXPECT_EQ(plain(program->manager->getCloudAccessToken()), "kept-access-7");
                EXPECT_EQ(program->manager->getTokenRecord().expires_in(),
                          network::oauth2::kDefaultTokenLifetimeSeconds);
                EXPECT_TRUE(program->manager->hasValidTokens());
                break;
            }
            if (grant == Grant::CodeExchange && row.result[column] != 0) {
                // A refused exchange sends nothing further: no reduction carries its token.
                auto requests = mBroker->requests();
                requests.erase(requests.begin(), requests.begin() + static_cast<long>(requestsBefore));
                EXPECT_EQ(kindsOf(requests), std::vector<std::string>{"authorization_code"});
            }
            if (row.large) {
                // Reading such an answer whole took about three times its size.
                if (measurable) {
                    EXPECT_LT(grownKiB, 48 * 1024) << "peak resident size grew by " << grownKiB << " KiB";
                }
                EXPECT_LT(streamed->load(), uint64_t(32) << 20) << "bytes the server sent";
                std::cout << "[ peak     ] " << row.answer << " to the " << nameOf(grant) << ": +" << grownKiB
                          << " KiB resident, " << streamed->load() / 1024 << " KiB sent\n";
            }
        }
    }
    expectNoSecretLogged();
    EXPECT_TRUE(LogCapture::instance().neverMentions("kept-access-7"));
    EXPECT_TRUE(LogCapture::instance().neverMentions("kept-refresh-7"));
}

// The broker calls the refresh token dead: one refresh, and the sign-in is over. The tokens are
// gone from memory and from the stores, the user is asked to sign in again once, and nothing more
// is asked of the broker however long the program runs on, until the user signs in again.
TEST_F(JudgedTokenAnswers, ADeadRefreshTokenEndsTheSignInOnceAndTheBrokerHearsNoMore)
{
    auto program = signedInProgram();
    const size_t requestsBefore = mBroker->requests().size();
    mOverride = [](const RecordedRequest& request) -> std::optional<CannedReply> {
        if (kindOf(request) != "refresh_token") {
            return std::nullopt;
        }
        return json(400, R"({"error":"invalid_grant","error_description":"The refresh token was revoked"})");
    };

    ASSERT_EQ(pendingTimersOf(*program, "AuthTokenSupervisor"), 2u) << "the pair's expiry and refresh";
    // The supervisor's client timer asks for the refresh, between 60 and 75 % of the hour.
    timersOf(*program).advance(std::chrono::minutes(45));
    program->poolTasks->waitAll();

    auto requests = mBroker->requests();
    requests.erase(requests.begin(), requests.begin() + static_cast<long>(requestsBefore));
    EXPECT_EQ(kindsOf(requests), (std::vector<std::string>{"refresh_token", "refresh_token"}));
    EXPECT_FALSE(program->manager->hasValidTokens());
    EXPECT_TRUE(program->manager->getTokenRecord().refresh_token().empty());
    EXPECT_TRUE(program->manager->getKmsAccessToken().empty());
    ASSERT_TRUE(program->storage.drain());
    EXPECT_FALSE(program->storage.warehouse->hasRefreshTokens());
    for (const char* name : {"CloudAccessToken", "KmsAccessToken"}) {
        const auto cached = program->storage.warehouse->getCredential(name);
        EXPECT_TRUE(!cached || plain(cached->value).empty()) << name;
    }
    EXPECT_EQ(signInEnded(*program), 1u);
    EXPECT_EQ(LogCapture::instance().count("The sign-in has ended: the user must sign in again."), 1u);
    EXPECT_EQ(pendingTimersOf(*program, "RetryLoop"), 0u) << "the retry loop stopped";
    EXPECT_EQ(pendingTimersOf(*program, "AuthTokenSupervisor"), 0u) << "no expiry of the ended sign-in is due";

    // Five more minutes of the program's clock, second by second, every task it starts run out.
    for (int second = 0; second < 300; ++second) {
        timersOf(*program).advance(seconds(1));
        program->poolTasks->waitAll();
    }
    EXPECT_EQ(mBroker->requests().size(), requestsBefore + 2);
    EXPECT_EQ(signInEnded(*program), 1u);

    // Signing in again starts afresh.
    mOverride = nullptr;
    EXPECT_EQ(signIn(*program, "browser-code-41", LoginMethod::AuthorizationCode),
              (std::vector<std::pair<int, std::string>>{{0, ""}}));
    EXPECT_TRUE(program->manager->hasValidTokens());
    EXPECT_EQ(run(*program, Grant::Refresh), 0);
    expectNoSecretLogged();
}

// A broker that rotates refresh tokens takes only the newest of each half. When the Kms half of a
// refresh fails (a server fault, an answer cut short) while the CloudApps half is answered, the new
// CloudApps refresh token is kept at once, in memory and in the store: the user stays signed in,
// and the next refresh, sent with it, succeeds. Thrown away, the next refresh met invalid_grant and
// ended the sign-in.
TEST_F(JudgedTokenAnswers, ARotatedHalfIsKeptWhenTheOtherHalfOfTheRefreshFails)
{
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "Kms answer cut short" : "Kms answer 500");
        auto program = signedInProgram();
        struct Broker {
            std::mutex mutex;
            std::map<std::string, std::string> newest{{"cloud", "cloud-refresh-1"}, {"kms", "kms-refresh-2"}};
            std::map<std::string, int> issued; // each half numbers its own: the two are answered in either order
            bool kmsFails = true;
        };
        auto broker = std::make_shared<Broker>();
        mOverride = [broker, cut](const RecordedRequest& request) -> std::optional<CannedReply> {
            if (kindOf(request) != "refresh_token") {
                return std::nullopt;
            }
            const std::string sent = formValue(request, "refresh_token");
            const std::string half = sent.rfind("cloud", 0) == 0 ? "cloud" : "kms";
            std::lock_guard lock(broker->mutex);
            if (half == "kms" && broker->kmsFails) {
                if (!cut) {
                    return json(500, R"({"error":"server_error"})");
                }
                CannedReply shortened = json(200, R"({"token_type":"Bearer","access_token":"kms-lost","refresh_token":"kms-lost"})");
                shortened.cut = true;
                shortened.holdAfter = 16;
                return shortened;
            }
            if (sent != broker->newest[half]) {
                return json(400, R"({"error":"invalid_grant","error_description":"The refresh token was rotated"})");
            }
            const std::string next = half + "-refresh-r" + std::to_string(++broker->issued[half]);
            broker->newest[half] = next;
            return json(200, R"({"token_type":"Bearer","access_token":"renewed-)" + next + R"(","refresh_token":")" + next +
                                 R"(","expires_in":3600,"scope":")" + (half == "cloud" ? "devices" : "kms") + R"("})");
        };

        EXPECT_NE(run(*program, Grant::Refresh), 0);
        EXPECT_EQ(program->manager->getTokenRecord().refresh_token(), "cloud-refresh-r1");
        ASSERT_TRUE(program->storage.drain());
        {
            const auto [cloudApps, kms] = program->storage.warehouse->getRefreshTokens();
            EXPECT_EQ(*cloudApps.decrypt(), "cloud-refresh-r1");
            EXPECT_EQ(*kms.decrypt(), "kms-refresh-2");
        }
        EXPECT_EQ(signInEnded(*program), 0u);
        EXPECT_TRUE(program->manager->hasValidTokens());

        {
            std::lock_guard lock(broker->mutex);
            broker->kmsFails = false;
        }
        // The program's own retry loop asks again by its back-off, with the refresh token it kept.
        for (int second = 0; second < 600 && program->manager->getTokenRecord().refresh_token() == "cloud-refresh-r1";
             ++second) {
            timersOf(*program).advance(seconds(1));
            program->poolTasks->waitAll();
        }
        EXPECT_EQ(signInEnded(*program), 0u);
        EXPECT_EQ(program->manager->getTokenRecord().refresh_token(), "cloud-refresh-r2");
        ASSERT_TRUE(program->storage.drain());
        const auto [cloudApps, kms] = program->storage.warehouse->getRefreshTokens();
        EXPECT_EQ(*cloudApps.decrypt(), "cloud-refresh-r2");
        EXPECT_EQ(*kms.decrypt(), "kms-refresh-r1");
        expectNoSecretLogged();
        program.reset();
        mOverride = nullptr;
    }
}

TEST_F(JudgedTokenAnswers, ASignInWithAUsedRefreshTokenAsksForAFreshSignIn)
{
    auto program = signedInProgram();
    mOverride = [](const RecordedRequest& request) -> std::optional<CannedReply> {
        return kindOf(request) == "refresh_token" ? std::optional<CannedReply>(json(400, R"({"error":"invalid_grant"})"))
                                                  : std::nullopt;
    };
    const auto answers = signIn(*program, "given-refresh-5", LoginMethod::RefreshToken);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, 1);
    program->poolTasks->waitAll();
    EXPECT_FALSE(program->manager->hasValidTokens());
    ASSERT_TRUE(program->storage.drain());
    EXPECT_FALSE(program->storage.warehouse->hasRefreshTokens());
    EXPECT_EQ(signInEnded(*program), 1u);
}

// Where the client secret appears in each request. The broker's scope-reduction grant takes the
// client in its form; every other request names it in the Basic header alone.
TEST_F(JudgedTokenAnswers, TheClientSecretTravelsInTheBasicHeaderAloneButForTheScopeReductionForm)
{
    const std::string secret = "signin-secret-77";
    auto program = signedInProgram();
    EXPECT_EQ(run(*program, Grant::Refresh), 0);
    EXPECT_EQ(run(*program, Grant::ClientCredentials), network::RequestSucceeded);
    EXPECT_EQ(signIn(*program, "given-refresh-5", LoginMethod::RefreshToken)[0].first, 0);
    program->manager->attemptToRevokeRefreshTokens({});
    program->poolTasks->waitAll();

    const auto requests = mBroker->requests();
    std::set<std::string> kinds;
    for (const RecordedRequest& request : requests) {
        const std::string kind = kindOf(request);
        kinds.insert(kind);
        SCOPED_TRACE(kind);
        std::set<std::string> places;
        if ((request.rawPath + "?" + request.query).find(secret) != std::string::npos) {
            places.insert("URL");
        }
        for (const auto& [name, value] : request.headers) {
            std::string seen = value;
            if (testing_support::findHeader({{name, value}}, "Authorization") && value.rfind("Basic ", 0) == 0) {
                const auto decoded = utility::conversions::from_base64(value.substr(6));
                seen.assign(decoded.begin(), decoded.end());
                EXPECT_EQ(seen, "signin-id:" + secret);
            }
            if (seen.find(secret) != std::string::npos) {
                places.insert(testing_support::findHeader({{name, value}}, "Authorization") ? "Authorization" : name);
            }
        }
        std::string bodyWithoutSecretField = request.body;
        if (formValue(request, "client_secret") == secret) {
            places.insert("form field client_secret");
            bodyWithoutSecretField.erase(bodyWithoutSecretField.find(secret), secret.size());
        }
        if (bodyWithoutSecretField.find(secret) != std::string::npos) {
            places.insert("elsewhere in the body");
        }
        EXPECT_EQ(places, kind == "scope-reduction" ? std::set<std::string>{"form field client_secret"}
                                                    : std::set<std::string>{"Authorization"});
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"authorization_code", "scope-reduction", "revoke", "refresh_token",
                                            "client_credentials"}));
    expectNoSecretLogged();
}

} // namespace
