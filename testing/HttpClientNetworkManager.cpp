/*
 * Carries out REST calls and downloads as real GET requests through cpprest and turns the outcomes
 * into the callbacks of the network manager interface. Each call enters a shared state, builds its
 * own client with `makeGet` and attaches a continuation that reports the outcome and then leaves
 * the state. Accepted calls must leave exactly once, failures included, because `shutdown` and
 * `waitUntilIdle` wait for the count of calls in flight to reach zero. The continuations hold the
 * state by shared pointer and do not touch the manager itself.
 */
#include "testing/HttpClientNetworkManager.h"

#include "Services/Network/BearerKinds.h"
#include "Services/Network/DataTransferRequest.h"
#include "Services/Network/RestRequest.h"
#include "Services/Network/RestResponse.h"
#include "Utilities/Result.h"
#include "Utilities/UrlUtils.h"

#include <cpprest/http_client.h>

#include <algorithm>
#include <fstream>

namespace testing_support {

// Shared with the continuations: the last `finish` may still be releasing the mutex when
// `shutdown` returns and the manager goes away.
struct HttpClientNetworkManager::State {
    // Set under the mutex, but atomic because the callbacks read it without the lock.
    std::atomic<bool> stopped{false};
    std::atomic<int32_t> downloadFailureCode{0};
    std::mutex mutex;
    std::condition_variable idle;
    int32_t inFlight = 0; // guarded by mutex
    size_t finished = 0;  // guarded by mutex

    // False once stopped; otherwise counts the caller in until finish().
    bool enter()
    {
        // Test and count share one lock, so `shutdown` cannot slip between them and miss a call.
        std::lock_guard lock(mutex);
        if (stopped) {
            return false;
        }
        ++inFlight;
        return true;
    }
    void finish()
    {
        std::lock_guard lock(mutex);
        --inFlight;
        ++finished;
        idle.notify_all();
    }
};

namespace {

using web::http::http_request;
using web::http::http_response;
using web::http::methods;
using web::http::client::http_client;
using web::http::client::http_client_config;

// A client for the URL's authority and a GET of its path and query.
std::pair<std::shared_ptr<http_client>, http_request> makeGet(const std::string& url, std::chrono::seconds timeout,
                                                              int32_t tokenType, const network::HeaderMap& headers)
{
    const web::uri uri(url);
    http_client_config config;
    // A timeout of zero or less leaves the library's default in force.
    if (timeout.count() > 0) {
        config.set_timeout(timeout);
    }
    // As the product's clients do. With redirects on, the library copies the request's headers for
    // its redirect follower after it has handed the request to its pool, whose thread may already
    // be writing them as the answer comes in.
    config.set_max_redirects(0);
    auto client = std::make_shared<http_client>(uri.authority(), config);
    http_request message(methods::GET);
    message.set_request_uri(uri.resource());
    for (const auto& [name, value] : headers) {
        message.headers().add(name, value);
    }
    if (tokenType != network::kNoCredentialsTokenType) {
        message.headers().add("Authorization", HttpClientNetworkManager::kTestBearer);
    }
    return {std::move(client), std::move(message)};
}

network::RestResponse toRestResponse(const http_response& response)
{
    const uint16_t status = response.status_code();
    // With redirects off, a 302 arrives here and becomes an error like a 404 or a 500.
    if (status < 200 || status > 299) {
        return network::RestResponse::httpError(status);
    }
    // The response task is done once the headers are in, so this waits for the body. Passing true
    // reads it whatever the content type; a broken transfer throws, and the caller's catch turns
    // that into a transport error.
    const std::string body = response.extract_utf8string(true).get();
    std::error_code error;
    auto json = web::json::value::parse(body, error);
    // Text that is not JSON is no failure: like an empty body, it is handed on as plain text.
    if (!body.empty() && !error) {
        return network::RestResponse::fromJson(status, {}, std::move(json), false);
    }
    return network::RestResponse::fromText(status, {}, body);
}

} // namespace

HttpClientNetworkManager::HttpClientNetworkManager() : mState(std::make_shared<State>()) {}

HttpClientNetworkManager::~HttpClientNetworkManager()
{
    shutdown();
}

void HttpClientNetworkManager::shutdown()
{
    std::unique_lock lock(mState->mutex);
    // Set before waiting: new calls are refused and running ones skip their callbacks from here
    // on. The wait releases the mutex so that they can finish. A callback must not call this, as
    // its own call would still be in flight and the wait would not end.
    mState->stopped = true;
    mState->idle.wait(lock, [this] { return mState->inFlight == 0; });
}

bool HttpClientNetworkManager::waitUntilIdle(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mState->mutex);
    return mState->idle.wait_for(lock, limit, [this] { return mState->inFlight == 0; });
}

size_t HttpClientNetworkManager::finishedCount() const
{
    std::lock_guard lock(mState->mutex);
    return mState->finished;
}

void HttpClientNetworkManager::failDownloadsAfterWriting(int32_t errorCode)
{
    // Read at the end of a download, so it also affects those already under way.
    mState->downloadFailureCode = errorCode;
}

dovra::guid HttpClientNetworkManager::httpRestRequest(const network::RestRequest& request, RestCompletion completion,
                                                      const dovra::source::location&)
{
    if (!mState->enter()) {
        // After shutdown the caller gets a default guid and the completion does not run.
        return {};
    }
    const auto state = mState;
    // Each path below ends in this lambda, which runs the completion at most once and then leaves
    // the state. Exceptions from the completion are swallowed, because skipping `finish` would
    // leave `shutdown` waiting forever.
    const auto answer = [state, completion](const network::RestResponse& response) {
        try {
            if (!state->stopped && completion) {
                completion(response);
            }
        } catch (...) {
        }
        state->finish();
    };
    if (request.url.empty()) {
        // Answered on the caller's own thread, before this method returns.
        answer(network::RestResponse::emptyHost());
        return dovra::guid::generate();
    }
    try {
        auto made =
            makeGet(UrlUtils::joinUrl(request.url, request.action), request.timeout, request.tokenType, request.headers);
        auto client = made.first;
        // The captured client stays alive until the answer has been handled.
        client->request(made.second).then([client, answer](pplx::task<http_response> task) {
            network::RestResponse response;
            try {
                // `get` rethrows whatever went wrong in the transfer, so connection failures and
                // timeouts end in the catch.
                response = toRestResponse(task.get());
            } catch (...) {
                response = network::RestResponse::error(kTransportError, true);
            }
            answer(response);
        });
    } catch (...) {
        // Reached when the request could not be built or started, for instance with a malformed
        // URL.
        answer(network::RestResponse::error(kTransportError, true));
    }
    return dovra::guid::generate();
}

void HttpClientNetworkManager::downloadContentToFile(const network::DataTransferRequest& request,
                                                     DownloadCallback callback, const dovra::source::location&)
{
    // Into a file: the reports carry progress and no bytes.
    transfer(request, std::move(callback), true);
}

void HttpClientNetworkManager::downloadContent(const network::DataTransferRequest& request, DownloadCallback callback,
                                               const dovra::source::location&)
{
    // Into memory: each progress report carries its own piece of the body.
    transfer(request, std::move(callback), false);
}

void HttpClientNetworkManager::transfer(const network::DataTransferRequest& request, DownloadCallback callback,
                                        bool toFile)
{
    if (!mState->enter()) {
        return;
    }
    const auto state = mState;
    // Every report goes through here, so no report follows shutdown.
    const auto report = [state, callback](int progress, bool finished, const std::vector<uint8_t>& data,
                                          const dovra::Result& result) {
        try {
            if (!state->stopped && callback) {
                callback(progress, Finished(finished), data, std::string(), result);
            }
        } catch (...) {
        }
    };
    // A file the caller reserved is written through its descriptor, as the request manager does.
    const std::string localPath = request.reservedFile ? "/proc/self/fd/" + std::to_string(request.reservedFile->fd())
                                                       : request.localPath;
    // The path may name just a descriptor number, which is good only while that descriptor is
    // open; `reserved` travels along with it.
    const auto deliver = [state, report, toFile, localPath, reserved = request.reservedFile](const http_response& response) {
        const uint16_t status = response.status_code();
        if (status < 200 || status > 299) {
            report(0, true, {}, dovra::Result(status, status, std::string()));
            return;
        }
        // The whole body is in memory before the first report, so the progress follows the handing
        // out of pieces and not the network.
        const std::vector<uint8_t> body = response.extract_vector().get();
        std::ofstream file;
        if (toFile) {
            // Opened after a good status and a complete body, so a failed request leaves an
            // existing file as it was.
            file.open(localPath, std::ios::binary | std::ios::trunc);
            if (!file) {
                report(0, true, {}, dovra::Result(kWriteError));
                return;
            }
        }
        // An empty body skips the loop, and with it the division by its size; a single report of
        // 100 follows.
        for (size_t offset = 0; offset < body.size(); offset += kChunkSize) {
            const size_t length = std::min(kChunkSize, body.size() - offset);
            std::vector<uint8_t> chunk;
            if (toFile) {
                file.write(reinterpret_cast<const char*>(body.data() + offset), static_cast<std::streamsize>(length));
                // Flushed so that the callback finds the reported bytes in the file.
                file.flush();
            } else {
                chunk.assign(body.begin() + static_cast<std::ptrdiff_t>(offset),
                             body.begin() + static_cast<std::ptrdiff_t>(offset + length));
            }
            // Scaled to 99, which keeps 100 for the final report: a body of 100000 bytes reports
            // 64 after the first 65536 and 99 after the rest.
            report(static_cast<int>((offset + length) * 99 / body.size()), false, chunk, dovra::Result::success());
        }
        // A stream stays failed after a bad write, so one check here covers all pieces.
        if (toFile && !file) {
            report(0, true, {}, dovra::Result(kWriteError));
            return;
        }
        // Closed before the final report, so the callback can open or move the finished file.
        file.close();
        if (const int32_t failure = state->downloadFailureCode; failure != 0) {
            report(0, true, {}, dovra::Result(failure));
            return;
        }
        report(100, true, {}, dovra::Result::success());
    };
    try {
        auto made = makeGet(request.remoteUri, request.timeout, request.tokenType, request.headers);
        auto client = made.first;
        client->request(made.second).then([client, state, report, deliver](pplx::task<http_response> task) {
            try {
                deliver(task.get());
            } catch (...) {
                report(0, true, {}, dovra::Result::clientError(kTransportError));
            }
            // Outside the try, so it runs after a failure too, and after the last report has
            // returned.
            state->finish();
        });
    } catch (...) {
        // Nothing was started, so the failure is reported on the caller's thread and the call
        // leaves the state here.
        report(0, true, {}, dovra::Result::clientError(kTransportError));
        state->finish();
    }
}

} // namespace testing_support
