#pragma once

// What the request manager's downloads, raw requests and uploads share: their error codes, the
// calls of their callers' callbacks, and the chunk reader that reads download and raw-request
// bodies. For those three files only.

#include "Services/Network/GuardedCall.h"
#include "Services/Network/HttpRequestManager.h"
#include "Services/Network/HttpRequestManagerInternals.h"
#include "Utilities/Result.h"
#include "Utilities/SourceLocation.h"

#include <cpprest/streams.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace network {

using FileStreamPtr = std::shared_ptr<Concurrency::streams::ostream>;

namespace transfer {

inline constexpr uint64_t kChunkSize = 65'536;

namespace download_error {
inline constexpr int32_t kUnhandled = 1001;
inline constexpr int32_t kRequestFailed = 1002;
inline constexpr int32_t kFile = 1005;
inline constexpr int32_t kNoLocation = 1500;
inline constexpr int32_t kUnauthorizedAfterRefresh = 1501;
inline constexpr int32_t kEmptyHost = 1510;
inline constexpr int32_t kNoClient = 1511;
inline constexpr int32_t kBadUri = 1517;
inline constexpr int32_t kTooManyRedirects = 1518;
inline constexpr int32_t kNoCredentials = 1519;
} // namespace download_error

namespace upload_error {
inline constexpr int32_t kPrepareFailed = 1100;
inline constexpr int32_t kNoData = 1103;
inline constexpr int32_t kSendFailed = 1104;
inline constexpr int32_t kProxyAuthentication = 1513;
inline constexpr int32_t kBadUri = 1517;
} // namespace upload_error

using Finished = IHttpRequestManager::Finished;
inline const Finished kFinished{true};
inline const Finished kNotFinished{false};
inline const std::vector<uint8_t> kNoData;

void deliver(const IHttpRequestManager::DownloadCallback& callback, int progress, Finished finished,
             const std::vector<uint8_t>& data, const std::string& trackingId, const dovra::Result& result);
void deliverUpload(const IHttpRequestManager::UploadCallback& callback, int progress, bool finished,
                   const RestResponse& response);
dovra::Result failure(int32_t status, int32_t code, const std::string& message = {});
void closeQuietly(const FileStreamPtr& file);
std::string headerValue(const web::http::http_headers& headers, const std::string& name);
// Logs the storage services' request ids and returns "X-Trans-Id" ("N/A" when absent).
std::string responseTrackingId(const web::http::http_headers& headers);

} // namespace transfer

// Cancels a content transfer without touching the REST library's connection from the cancelling
// thread. The library's own cancellation (a cancelled request token) closes the socket right
// there, while its handlers on the pool threads may be starting the next read on it, and Boost.Asio
// then dereferences the socket's freed reactor state. Here a cancellation ends the transfer's
// pending wait at once (with the error the library gives a cancelled request), and the library
// ends the exchange itself at its next progress report, which it makes on its own thread between
// two reads: the request's progress handler throws there.
class TransferCancel {
public:
    // The first of a waited-for outcome and a cancellation; the other is dropped. (The library's
    // completion event must not be set and failed at once: it asserts.)
    template <typename T>
    class FirstOutcome {
    public:
        // Takes (and observes) the waited-for outcome.
        void settle(pplx::task<T> outcome) const
        {
            try {
                T value = outcome.get();
                if (!mSettled->exchange(true)) {
                    mEvent.set(std::move(value));
                }
            } catch (...) {
                fail(std::current_exception());
            }
        }
        void fail(const std::exception_ptr& error) const
        {
            if (!mSettled->exchange(true)) {
                mEvent.set_exception(error);
            }
        }
        pplx::task<T> task() const { return pplx::create_task(mEvent); }

    private:
        pplx::task_completion_event<T> mEvent;
        std::shared_ptr<std::atomic<bool>> mSettled = std::make_shared<std::atomic<bool>>(false);
    };

    void cancel();
    bool cancelled() const;
    // A cancellation ends the wait for `outcome` with the cancellation error, at once when it came
    // already. The last outcome given is the one a cancellation ends.
    template <typename T>
    void endOnCancel(const FirstOutcome<T>& outcome)
    {
        {
            std::lock_guard lock(mMutex);
            if (!mCancelled) {
                mEndWait = [outcome](const std::exception_ptr& error) { outcome.fail(error); };
                return;
            }
        }
        outcome.fail(cancelledError());
    }
    // `waiting`'s outcome, or the cancellation error when the cancellation comes first.
    template <typename T>
    pplx::task<T> race(pplx::task<T> waiting)
    {
        FirstOutcome<T> first;
        endOnCancel(first);
        waiting.then([first](pplx::task<T> outcome) { first.settle(std::move(outcome)); });
        return first.task();
    }
    // For the request's progress handler: throws the cancellation error once cancelled.
    void throwIfCancelled() const;

private:
    static std::exception_ptr cancelledError();

    mutable std::mutex mMutex;
    bool mCancelled = false;                                 // guarded by mMutex
    std::function<void(const std::exception_ptr&)> mEndWait; // guarded by mMutex
};

// Sends `message` through `send` (a request hook taking the response completion) with `cancel`
// wired in: the request's progress handler ends a cancelled exchange on the library's own thread,
// and `next` gets the answer, or the cancellation when it comes first.
template <typename Send, typename Next>
void sendCancellable(web::http::http_request& message, const std::shared_ptr<TransferCancel>& cancel, Send send,
                     Next next)
{
    // The library reports progress on its own thread between two reads or writes of the
    // connection, where ending the exchange touches no operation under way.
    message.set_progress_handler(
        [cancel](web::http::message_direction::direction, utility::size64_t) { cancel->throwIfCancelled(); });
    const TransferCancel::FirstOutcome<web::http::http_response> answered;
    cancel->endOnCancel(answered);
    answered.task().then(std::move(next));
    send([answered](pplx::task<web::http::http_response> outcome) { answered.settle(std::move(outcome)); });
}

// Reads a body one chunk after the other, to the download file when there is one, else to the
// callback. Yields true when the body was read to its end and false when the read stopped early
// (after its one failure callback, or silently when the manager is shut down or gone).
struct HttpRequestManager::ChunkReader {
    // `cancel`, when given, ends a read that waits at once when the transfer is cancelled (the
    // read then fails with the cancellation error), and the body is left to the library.
    static pplx::task<bool> read(std::weak_ptr<HttpRequestManager> weak, Concurrency::streams::istream body,
                                 bool readAvailable, uint64_t chunkSize, uint64_t offset, uint64_t total,
                                 FileStreamPtr file, DownloadCallback callback, dovra::source::location location,
                                 std::shared_ptr<TransferCancel> cancel = nullptr);

private:
    // Closes the file, and the body unless the library still writes it; after a stop (not a plain
    // shutdown) the caller is told the transfer was cancelled.
    static void stopForShutdown(const HttpRequestManager& manager, const FileStreamPtr& file,
                                Concurrency::streams::istream body, bool closeBody, const DownloadCallback& callback);
    static void reportDownloadException(const DownloadCallback& callback, const web::http::http_exception& exception);
};

} // namespace network
