#pragma once

// The request manager's own pieces, shared by its REST and content-transfer halves only.

#include "Services/Network/BearerKinds.h"
#include "Services/Network/GuardedCall.h"
#include "Services/Network/HttpRequestManager.h"
#include "Services/Network/TransportErrors.h"
#include "Utilities/RootLogger.h"

#include <cpprest/http_client.h>

#include <atomic>
#include <chrono>
#include <string>

namespace network {

// The server closed the connection before a whole status line arrived: its answer, not the TLS
// layer's, whatever number the transport gave the early close.
inline bool isStatusLineFailure(const std::string& text)
{
    return text.find("Failed to read HTTP status line") != std::string::npos ||
           text.find("Invalid HTTP status line") != std::string::npos;
}

// The answer's headers as a RestResponse carries them.
inline RestResponse::Headers copyHeaders(const web::http::http_headers& headers)
{
    RestResponse::Headers copied;
    for (const auto& [name, value] : headers) {
        copied.emplace_back(name, value);
    }
    return copied;
}

// One client of the pool, with what its requests need to know about it.
struct HttpRequestManager::ClientEntry {
    std::shared_ptr<web::http::client::http_client> client;
    std::shared_ptr<TlsVerification> verification;
    // The proxy the client goes through; empty for none.
    std::string proxy;
};

struct HttpRequestManager::ActiveCalls {
    std::mutex mutex;
    std::condition_variable ended;
    size_t count = 0; // guarded by mutex
};

// One request in flight. The registry holds it weakly; the steps of its exchange hold it, so it
// lives until the last of them has finished.
class HttpRequestManager::RequestContext {
public:
    RequestContext(dovra::guid id, std::function<void(dovra::guid)> removal, CallActivity activity = nullptr)
        : mActivity(std::move(activity))
        , mId(std::move(id))
        , mRemoval(std::move(removal))
    {
    }
    ~RequestContext()
    {
        if (!mRemoval) {
            return;
        }
        guardedLogging([this] { mRemoval(mId); }, dovra::RootLoggerLevel::Error,
                       "Exception thrown in RequestContext removal callback: ",
                       "Unknown exception thrown RequestContext removal callback.");
    }
    RequestContext(const RequestContext&) = delete;
    RequestContext& operator=(const RequestContext&) = delete;

private:
    // Declared first, so released last: after the removal above has run.
    const CallActivity mActivity;

public:
    const dovra::guid mId;
    const std::function<void(dovra::guid)> mRemoval;
    // How the current attempt is cancelled (never through the REST library's token: see
    // ExchangeCancel.h). Replaced for each attempt; guarded by the manager's outstanding-requests
    // mutex.
    std::function<void()> mCancel;
    // A JSON success body arrived: the request is no longer cancelled.
    std::atomic<bool> mCompleted{false};
};

// A continuation that runs `step` with the manager while it lives; once it is gone, the task's
// outcome is only observed, so that no failure is left unobserved.
template <typename T, typename Step>
auto whileAlive(std::weak_ptr<HttpRequestManager> weak, Step step)
{
    return [weak = std::move(weak), step = std::move(step)](pplx::task<T> outcome) {
        const auto manager = weak.lock();
        if (!manager) {
            try {
                outcome.wait();
            } catch (...) {
            }
            return;
        }
        step(*manager, std::move(outcome));
    };
}

// What a new client is made from.
struct HttpRequestManager::ClientSettings {
    // The client's base URL; the bearer token goes only to the cloud's own https hosts.
    std::string url;
    std::chrono::seconds timeout{30};
    int32_t tokenType = 0;
    bool validateCertificates = true;
    bool requestCompressedResponse = false;
    // Kept in the pool for later requests to the same (url, token type).
    bool shareable = true;
};

} // namespace network
