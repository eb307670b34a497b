/*
 * Gives transfers their shared endings: callback calls, failure results, file closing and header
 * lookups. The functions keep no state between calls and need no set order. Absent input is
 * tolerated throughout: an empty callback is skipped, a null file ignored, a missing header
 * replaced by a fallback.
 */
#include "Services/Network/HttpTransferSupport.h"

#include "Utilities/RootLogger.h"

namespace network::transfer {

void deliver(const IHttpRequestManager::DownloadCallback& callback, int progress, Finished finished,
             const std::vector<uint8_t>& data, const std::string& trackingId, const dovra::Result& result)
{
    if (callback) {
        guarded([&] { callback(progress, finished, data, trackingId, result); });
    }
}

void deliverUpload(const IHttpRequestManager::UploadCallback& callback, int progress, bool finished,
                   const RestResponse& response)
{
    if (callback) {
        guarded([&] { callback(progress, finished, response); });
    }
}

dovra::Result failure(int32_t status, int32_t code, const std::string& message)
{
    dovra::Result result(status, code, std::string());
    // With no message, the result keeps the empty text it was built with.
    if (!message.empty()) {
        result.setErrorMessage(message);
    }
    return result;
}

void closeQuietly(const FileStreamPtr& file)
{
    if (!file || !file->is_open()) {
        return;
    }
    try {
        // Blocks until the close completes; wait() rethrows a failed close, which the handler
        // below logs and swallows.
        file->close().wait();
    } catch (...) {
        DOVRA_LOG_ERROR("Unable to close file handle");
    }
}

std::string headerValue(const web::http::http_headers& headers, const std::string& name)
{
    std::string value;
    // An absent header and one with an empty value look the same to the caller.
    return headers.match(name, value) ? value : std::string();
}

// Logs the storage services' request ids and returns "X-Trans-Id" ("N/A" when absent).
std::string responseTrackingId(const web::http::http_headers& headers)
{
    static const std::vector<std::string> names = {"x-amz-request-id", "x-amz-id-2", "X-Trans-Id", "x-amz-cf-id"};
    std::string joined;
    std::string transId;
    for (const auto& name : names) {
        std::string value;
        if (!headers.match(name, value)) {
            value = "N/A";
        }
        // Must match the spelling in the list above, or the function returns an empty string.
        if (name == "X-Trans-Id") {
            transId = value;
        }
        // Two entries join as "x-amz-request-id: 7 , x-amz-id-2: N/A".
        joined += (joined.empty() ? "" : " , ") + name + ": " + value;
    }
    DOVRA_LOG_DEBUG(joined);
    return transId;
}

} // namespace network::transfer
