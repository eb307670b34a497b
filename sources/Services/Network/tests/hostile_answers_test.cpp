// Hostile peers against the calls whose answers have a limit, as the program makes them: a
// loopback server and a CONNECT proxy answering with 256 MiB of headers, one 256 MiB chunk,
// 256 MiB with a Content-Length or 256 MiB until the close. Each call is refused, and the
// process's peak memory grows by a few MiB at most.

#include "Services/Network/HttpRequestManager.h"
#include "Services/Network/RestClient/OAuth2TokenClient.h"
#include "testing/FramedAnswerServer.h"
#include "testing/RequestManagerRig.h"
#include "testing/TestCertificates.h"

#include <cpprest/oauth2.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace {

using network::oauth2::oauth2_config;
using network::oauth2::oauth2_token;
using testing_support::FramedAnswerServer;
using Framing = FramedAnswerServer::Framing;

constexpr uint64_t kHuge = uint64_t(256) << 20;

struct Hostility {
    const char* name;
    Framing framing;
};
const std::vector<Hostility> kHostilities = {{"256 MiB of headers", Framing::Headers},
                                             {"one 256 MiB chunk", Framing::OneChunk},
                                             {"256 MiB with a Content-Length", Framing::Length},
                                             {"256 MiB until the close", Framing::UntilClose}};

FramedAnswerServer::Answer hostileAnswer(Framing framing, uint64_t size)
{
    FramedAnswerServer::Answer answer;
    answer.prefix = R"({"token_type":"Bearer","expires_in":60,"access_token":")";
    answer.suffix = R"("})";
    answer.size = size;
    answer.framing = framing;
    return answer;
}

// One of the calls with a limit; true when it was refused.
struct Call {
    const char* name;
    std::function<bool()> refused;
    // A revocation is told by its status alone: a body, however large, is not read and does not
    // fail it. Only a head without an end does.
    bool bodyRefused = true;
};

class HostileAnswers : public testing::Test {
protected:
    void SetUp() override
    {
        mAuthority.trustForThisTest();
        mServer = FramedAnswerServer::tls(mAuthority);
        mProxy = FramedAnswerServer::plain();
    }

    oauth2_config config(bool throughProxy) const
    {
        oauth2_config made("client id", "se:cret", mServer->url() + "/authorize", mServer->url() + "/token",
                           "app://done", "", "");
        made.set_revoke_endpoint(mServer->url() + "/revoke");
        made.set_token(oauth2_token("AT"));
        if (throughProxy) {
            made.set_proxy(web::web_proxy(web::uri(mProxy->url())));
        }
        return made;
    }

    std::vector<Call> calls(bool throughProxy)
    {
        const auto fails = [](const std::function<void()>& call) {
            try {
                call();
                return false;
            } catch (const std::exception&) {
                return true;
            }
        };
        return {
            {"a token request",
             [=, this] {
                 return fails([&] {
                     oauth2_config refresh = config(throughProxy);
                     network::oauth2::requestTokenWithRefresh(refresh).get();
                 });
             }},
            {"a revocation",
             [=, this] {
                 return fails([&] {
                     oauth2_config revoke = config(throughProxy);
                     network::oauth2::revokeToken(revoke).get();
                 });
             },
             throughProxy},
            {"a scope reduction",
             [=, this] {
                 return fails([&] {
                     network::oauth2_token_scope_reducer(oauth2_token("AT"), config(throughProxy))
                         .create_reduced_scoped_token()
                         .get();
                 });
             }},
            {"a capped call",
             [=, this] {
                 if (throughProxy) {
                     mRig.environment.set("https_proxy", mProxy->url());
                 } else {
                     mRig.environment.unset("https_proxy");
                 }
                 network::RestRequest request(network::HttpMethod::GET, mServer->url(), "/onboarding",
                                              web::json::value(), {}, {});
                 request.answerLimit = network::oauth2::kTokenAnswerLimit;
                 auto answered = std::make_shared<std::promise<network::RestResponse>>();
                 auto answer = answered->get_future();
                 mRig.manager->submitRestRequest(
                     request, [answered](const network::RestResponse& response) { answered->set_value(response); },
                     DOVRA_SOURCE_LOCATION);
                 if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
                     ADD_FAILURE() << "no answer";
                     return false;
                 }
                 return answer.get().errorHappened();
             }},
        };
    }

    // Sends each call to each hostile answer of `size` bytes, from the server itself or from the
    // proxy in front of it, and checks that it is refused within a few MiB of the process's peak.
    void eachCallAndAnswer(bool throughProxy, uint64_t size, bool measured)
    {
        FramedAnswerServer& hostile = throughProxy ? *mProxy : *mServer;
        for (const Call& call : calls(throughProxy)) {
            for (const Hostility& hostility : kHostilities) {
                SCOPED_TRACE(std::string(call.name) + ", " + hostility.name + (throughProxy ? ", from the proxy" : ""));
                hostile.setAnswer(hostileAnswer(hostility.framing, size));
                ASSERT_TRUE(testing_support::resetPeakResidentBytes());
                const uint64_t resident = testing_support::residentBytes();
                const bool refused = call.refused();
                const uint64_t peak = testing_support::peakResidentBytes();
                EXPECT_EQ(refused, hostility.framing == Framing::Headers || call.bodyRefused);
                if (measured) {
                    EXPECT_LE(peak, resident + testing_support::kRefusedAnswerPeakRoom)
                        << "the peak grew by " << ((peak - resident) >> 10) << " KiB";
                }
            }
        }
    }

    testing_support::TestCertificateAuthority mAuthority;
    std::unique_ptr<FramedAnswerServer> mServer;
    std::unique_ptr<FramedAnswerServer> mProxy;
    testing_support::RequestManagerRig mRig;
};

TEST_F(HostileAnswers, FromTheServerEachCallIsRefusedWithinAFewMiB)
{
    // Every thread, table and buffer a call uses is there before anything is measured.
    eachCallAndAnswer(false, 1 << 20, false);
    eachCallAndAnswer(false, kHuge, true);
}

TEST_F(HostileAnswers, FromACONNECTProxyEachCallIsRefusedWithinAFewMiB)
{
    eachCallAndAnswer(true, 1 << 20, false);
    eachCallAndAnswer(true, kHuge, true);
}

} // namespace
