#pragma once

// What the request manager's downloads, raw requests and uploads share: their error codes, the
// calls of their callers' callbacks, and the chunk reader that reads download and raw-request
// bodies. For those three files only.

#include "Services/Network/ExchangeCancel.h"
#include "Services/Network/GuardedCall.h"
#include "Services/Network/HttpRequestManager.h"
#include "Services/Network/HttpRequestManagerInternals.h"
#include "Utilities/Result.h"
#include "Utilities/SourceLocation.h"

#include <cpprest/streams.h>

#include <cstdint>
#include <functional>
#include <memory>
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

// Reads a body one chunk after the other, to the download file when there is one, else to the
// callback. Yields true when the body was read to its end and false when the read stopped early
// (after its one failure callback, or silently when the manager is shut down or gone).
struct HttpRequestManager::ChunkReader {
    // `cancel`, when given, ends a read that waits at once when the transfer is cancelled (the
    // read then fails with the cancellation error), and the body is left to the library.
    static pplx::task<bool> read(std::weak_ptr<HttpRequestManager> weak, Concurrency::streams::istream body,
                                 bool readAvailable, uint64_t chunkSize, uint64_t offset, uint64_t total,
                                 FileStreamPtr file, DownloadCallback callback, dovra::source::location location,
                                 std::shared_ptr<ExchangeCancel> cancel = nullptr);

private:
    // Closes the file, and the body unless the library still writes it; after a stop (not a plain
    // shutdown) the caller is told the transfer was cancelled.
    static void stopForShutdown(const HttpRequestManager& manager, const FileStreamPtr& file,
                                Concurrency::streams::istream body, bool closeBody, const DownloadCallback& callback);
    static void reportDownloadException(const DownloadCallback& callback, const web::http::http_exception& exception);
};

} // namespace network
