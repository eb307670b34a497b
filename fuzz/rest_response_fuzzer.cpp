// Server answers as the REST request manager reads them: status, content type, "Retry-After",
// "location" and body come from the input and reach the manager through a replaced send hook, so
// no byte goes to the network. Redirects are answered with the same script. Whatever the answer,
// the caller hears back exactly once.
#include "Services/Network/BearerKinds.h"
#include "Services/Network/HttpRequestManager.h"
#include "Services/Network/ProxyManager.h"
#include "Services/Network/RequestHooks.h"
#include "testing/FakeAuthenticationManager.h"
#include "testing/FakeMicroServices.h"
#include "testing/FakeTimerManager.h"

#include <cpprest/http_msg.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>

namespace {

// Turns the input into one scripted HTTP answer and has a real HttpRequestManager consume it. The
// send hook, which is shared beyond this function, stands in for the network and hands back an
// already completed response built from the script. The entry point then blocks until the caller's
// callback has run, and removes the hook before the script it refers to goes away.
struct Script {
    uint16_t status = 200;
    std::string contentType;
    std::string retryAfter;
    std::string location;
    std::string body;
};

// Layout: status (2 bytes), content-type index, then "Retry-After", "location" and body separated
// by '\n'.
Script parse(const uint8_t* data, size_t size)
{
    static const std::array<const char*, 7> types = {"application/json", "text/html", "*/*",
                                                     "application/octet-stream", "application/xml", "", "image/png"};
    Script script;
    if (size < 3) {
        return script;
    }
    // The remainder is taken before 100 is added, so the status is 100 to 599. Bytes 0x01 0x90
    // make 400 and give status 500.
    script.status = static_cast<uint16_t>(100 + ((data[0] << 8) | data[1]) % 500);
    script.contentType = types[data[2] % types.size()];
    const std::string rest(reinterpret_cast<const char*>(data + 3), size - 3);
    const size_t first = rest.find('\n');
    const size_t second = first == std::string::npos ? std::string::npos : rest.find('\n', first + 1);
    // Without a newline the whole rest becomes "Retry-After", since substr stops at the end of the
    // text. For "5\n/next\nhi" the newlines are at 1 and 7, so the location is the 5 characters
    // from 2, "/next", and the body is "hi". Later newlines stay in the body.
    script.retryAfter = rest.substr(0, first);
    if (first != std::string::npos) {
        script.location = rest.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    }
    if (second != std::string::npos) {
        script.body = rest.substr(second + 1);
    }
    return script;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Script script = parse(data, size);
    // The lambda holds script by reference, so it must not be called once this function has
    // returned.
    network::sendRestRequestHook.set([&script](network::HttpClientPtr, web::http::http_request&,
                                               network::TokenSourcePtr, network::HttpRequest&,
                                               network::ResponseCompletion completion) {
        web::http::http_response response(script.status);
        // An empty field leaves the header out altogether, so absent headers are covered as well
        // as odd ones.
        if (!script.retryAfter.empty()) {
            response.headers().add("Retry-After", script.retryAfter);
        }
        if (!script.location.empty()) {
            response.headers().add("Location", script.location);
        }
        response.set_body(script.body, script.contentType);
        completion(pplx::task_from_result(response));
    });

    auto catalogue = std::make_shared<testing_support::FakeMicroServices>();
    auto manager = std::make_shared<network::HttpRequestManager>(
        catalogue, nullptr, std::make_shared<testing_support::FakeAuthenticationManager>(),
        std::make_shared<testing_support::FakeTimerManager>(), "Varen Perivox");
    network::RestRequest request(network::HttpMethod::GET, "http://cloud.example", "/v1/items", web::json::value(), {},
                                 {});
    request.tokenType = network::kNoCredentialsTokenType;
    struct Answers {
        std::atomic<int> count{0};
        std::promise<void> first;
    };
    // Shared with the callback, so a second answer arriving after this function has returned still
    // finds a live counter to trip.
    auto answers = std::make_shared<Answers>();
    manager->submitRestRequest(
        request,
        [answers](const network::RestResponse&) {
            // Counted before the promise is touched, because a second set_value would throw
            // instead of aborting here.
            if (++answers->count > 1) {
                std::abort();
            }
            answers->first.set_value();
        },
        DOVRA_SOURCE_LOCATION);
    // An answer that never comes leaves the run waiting here, which shows up as a hang. The hook
    // is reset only after this wait, as the manager may need it until the answer is delivered.
    answers->first.get_future().wait();
    network::sendRestRequestHook.reset();
    return 0;
}
