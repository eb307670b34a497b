#pragma once

#include "Services/Network/INetworkManager.h"
#include "testing/NeutralNetworkManager.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// A network manager whose REST calls and downloads go out through a cpprest http_client of their
// own, straight to the URL the request names (meant for the loopback server). There is no
// service catalogue, proxy, retry or token refresh: a request without a URL is answered as one
// without host. Requests with a credential kind other than 6 (none) carry
// "Authorization: Bearer test-access-token", so a test sees whether a caller asked for none.
// Completions run on the REST library's threads; shutdown (and the destructor) waits for the
// ones in flight, and none runs afterwards. The hub operations answer neutrally.
class HttpClientNetworkManager : public NeutralNetworkManager {
public:
    static constexpr const char* kTestBearer = "Bearer test-access-token";
    static constexpr int32_t kTransportError = 12030;
    static constexpr int32_t kWriteError = 1;

    HttpClientNetworkManager();
    ~HttpClientNetworkManager() override;

    dovra::guid httpRestRequest(const network::RestRequest& request, RestCompletion completion,
                                const dovra::source::location& location) override;
    void downloadContentToFile(const network::DataTransferRequest& request, DownloadCallback callback,
                               const dovra::source::location& location) override;
    void downloadContent(const network::DataTransferRequest& request, DownloadCallback callback,
                         const dovra::source::location& location) override;

    // Later calls return at once without answer; waits for the completions in flight.
    void shutdown();
    // Calls whose answer (or last report) has been handled, whether or not a callback ran.
    size_t finishedCount() const;
    // Waits until no call is in flight (a call counts itself finished only after its last report
    // has returned); false when the limit passed first.
    bool waitUntilIdle(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // Downloads write the body as usual and then end with a failure of this code instead of
    // success (0 turns this off). A real transport fails this way when the connection breaks
    // after part of the body was written.
    void failDownloadsAfterWriting(int32_t errorCode);
    // Body bytes per progress report; the real transport uses 65,536.
    static constexpr size_t kChunkSize = 65536;


    struct State;

private:
    void transfer(const network::DataTransferRequest& request, DownloadCallback callback, bool toFile);

    std::shared_ptr<State> mState;
};

} // namespace testing_support
