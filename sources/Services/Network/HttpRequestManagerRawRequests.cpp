// Raw requests of the request manager: status and headers first, then the body in chunks,
// without following redirects.

#include "Services/Network/HttpTransferSupport.h"

#include "Services/Network/ExchangeFailure.h"
#include "Services/Network/RawHttpRequest.h"
#include "Services/Network/RequestHooks.h"
#include "Services/Network/RequestUrls.h"
#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"
#include "Utilities/ThreadNames.h"
#include "Utilities/Time.h"
#include "Utilities/UrlUtils.h"

namespace network {

using web::http::http_response;
using transfer::kChunkSize;
using transfer::kFinished;
using transfer::kNoData;
namespace download_error = transfer::download_error;

// Makes one request on a client of its own and reports through two optional callbacks, the status
// call first and the data calls after it. Control passes from raw, through the callback that
// receives the new client, to sendRaw, and from there to onRawResponse once the exchange has
// ended. The waiting steps hold the manager weakly and own copies of the request and callbacks, so
// a manager that dies meanwhile ends the chain quietly. What goes wrong before a body is read ends
// in failRaw or finishRaw, which differ in the progress of their closing data call: 0 or 100.
struct HttpRequestManager::RawRequests {
    using Self = HttpRequestManager;

    // Only checks the address and asks for a client; the sending happens later, in the callback. A
    // missing address or host is reported from within this call, before it returns.
    static void raw(Self& self, const RawHttpRequest& request, RawStatusCallback status, RawDataCallback data,
                    const dovra::source::location& location)
    {
        DOVRA_LOG_DEBUG(request.describe("Making Raw HTTP request"));
        if (request.uri.empty()) {
            DOVRA_LOG_WARN("Empty uri - not making the request");
            failRaw(status, data, download_error::kEmptyHost);
            return;
        }
        // The host is only tested here. The client is made from the base of the whole URI below.
        std::string host;
        UrlUtils::getHost(request.uri, host);
        if (host.empty()) {
            DOVRA_REPORT_FAILURE("!hostName.empty()", "");
            DOVRA_LOG_ERROR(request.describe("EmptyHostName"));
            failRaw(status, data, download_error::kEmptyHost);
            return;
        }
        // Tested after the address checks, so a bad URI is still reported during a shutdown, while
        // a good one gets neither callback.
        if (self.mShutdown) {
            DOVRA_LOG_DEBUG("Already shutdown, skip request");
            return;
        }
        ClientSettings settings;
        settings.url = urls::baseOf(request.uri);
        // Fixed for raw requests; the caller's request has no part in it.
        settings.timeout = std::chrono::seconds(30);
        settings.tokenType = request.tokenType;
        settings.validateCertificates = request.validateCertificates;
        settings.requestCompressedResponse = request.requestCompressedResponse;
        // Raw requests do not check the certificate chain, so their clients are never shared.
        settings.shareable = false;
        // A strong pointer here would keep the manager alive for as long as the client is being
        // made. The request is copied into the callback because the caller's object may be gone by
        // then.
        std::weak_ptr<Self> weak = self.weak_from_this();
        self.createNewSharedHttpClient(settings, [weak, request, status, data,
                                                  location](std::shared_ptr<ClientEntry> client) {
            if (const auto manager = weak.lock()) {
                sendRaw(*manager, request, status, data, std::move(client), location);
            }
        });
    }

    // A failure before any answer: the code as status, then the finished data call.
    static void failRaw(const RawStatusCallback& status, const RawDataCallback& data, int32_t code)
    {
        if (status) {
            guarded([&] { status(code, 0, {}); });
        }
        if (data) {
            // Progress 0 with the finished mark: the request ended with nothing received.
            guarded([&] { data(0, kFinished, kNoData); });
        }
    }

    // An answer that is not read further: its status and headers, then the finished data call.
    static void finishRaw(const RawHttpRequest& request, const RawStatusCallback& status, const RawDataCallback& data,
                          const http_response* response, int32_t code)
    {
        if (status) {
            DOVRA_LOG_DEBUG(request.describe("Response statusCode: " + std::to_string(code)));
            // A null response stands for no answer and gives length 0 and no headers. An answer
            // without a Content-Length header gives 0 too, so 0 does not prove an empty body.
            const uint64_t length = response ? response->headers().content_length() : 0;
            const RestResponse::Headers headers = response ? copyHeaders(response->headers()) : RestResponse::Headers{};
            guarded([&] { status(code, length, headers); });
        }
        if (data) {
            // Progress is 100 although no byte was passed on. A 302, for example, gives
            // status(302, length, headers) and then data(100, kFinished, kNoData).
            guarded([&] { data(100, kFinished, kNoData); });
        }
    }

    // Builds the message, registers the exchange and sends it. The reference arguments are good
    // only during this call, so the continuation takes copies of whatever it needs.
    static void sendRaw(Self& self, const RawHttpRequest& request, const RawStatusCallback& status,
                        const RawDataCallback& data, std::shared_ptr<ClientEntry> client,
                        const dovra::source::location& location)
    {
        if (self.mShutdown) {
            // The shutdown came while the client was made: after a stop the caller is told, after
            // a plain shutdown nobody is.
            if (self.mAnswerCancelled) {
                failRaw(status, data, winhttp::kOperationCancelled);
            }
            return;
        }
        // Either the pool entry or the client inside it may be null, and both end the request the
        // same way.
        if (!client || !client->client) {
            DOVRA_REPORT_FAILURE("client", "");
            DOVRA_LOG_DEBUG("Don't have an http client.");
            finishRaw(request, status, data, nullptr, download_error::kNoClient);
            return;
        }
        // Catches what is thrown while the message is built or handed over. A failure of the
        // exchange itself arrives later, in the task given to onRawResponse.
        try {
            // One cancel object is shared by the registry's callback, the send and the body
            // reader.
            auto cancel = std::make_shared<ExchangeCancel>();
            // The registry holds the context weakly, so the continuation below must capture it;
            // otherwise it would end with this function and take its entry along. The id is made
            // here and is not given to the caller.
            auto context = self.createOutstandingRequest(dovra::guid::generate(), [cancel] { cancel->cancel(); });
            web::http::http_request message(methodWireName(request.method));
            // The client already holds the base URL, so the message carries only the remainder.
            message.set_request_uri(urls::splitBase(request.uri).second);
            DOVRA_LOG_DEBUG(request.describe("Starting download"));
            self.addCommonHeaders(message, {}, true, {});
            for (const auto& [name, value] : request.headers) {
                // The library's add joins values instead of replacing them: a name already set to
                // "a" and added with "b" is sent as "a, b".
                message.headers().add(name, value);
            }
            // An empty body is not set at all, so it brings no content type. A body without a type
            // goes out as UTF-8 plain text.
            if (!request.body.empty()) {
                message.set_body(request.body, request.contentType.empty() ? std::string("text/plain; charset=utf-8")
                                                                           : request.contentType);
            }
            // Taken just before the send, so that wasDisconnected later looks at the time of this
            // exchange.
            const int64_t startTime = dovra::time::getSystemTimeMs();
            std::weak_ptr<Self> weak = self.weak_from_this();
            sendCancellable(
                message, cancel,
                [&](ResponseCompletion completion) {
                    // No token: the library's own cancellation is never used (ExchangeCancel.h).
                    sendRawRequestHook(client->client, message, nullptr, std::move(completion));
                },
                whileAlive<http_response>(weak, [request, status, data, location, startTime, context, client,
                                                 cancel](Self& manager, pplx::task<http_response> outcome) {
                    onRawResponse(manager, request, status, data, client, location, startTime, cancel,
                                  std::move(outcome));
                }));
        } catch (const std::exception&) {
            // The last argument says that nothing went out, which limits the status to the bad-URI
            // code, a system error's code or kUnhandled.
            onFailure(self, request, status, data, classifyFailure(std::current_exception()), false);
        }
    }

    // A failure instead of an answer. Once the request went out (`sent`), the transport's number
    // for what happened is the status; before that, only a bad URI and a system error have one.
    static void onFailure(Self& self, const RawHttpRequest& request, const RawStatusCallback& status,
                          const RawDataCallback& data, const ExchangeFailure& failed, bool sent)
    {
        using Kind = ExchangeFailure::Kind;
        // This kind and the system errors are tested before `sent`, so they are reported alike in
        // both phases, and also during a shutdown.
        if (failed.kind == Kind::BadUri) {
            DOVRA_LOG_WARN("Failed to create URI object for in order to download content, error code " +
                           std::to_string(download_error::kBadUri) + ", trackingId: " + request.trackingId);
            finishRaw(request, status, data, nullptr, download_error::kBadUri);
            return;
        }
        if (failed.kind == Kind::System) {
            DOVRA_LOG_DEBUG("Failed to connect (system error) to URL in request <redacted> in order to download content.");
            finishRaw(request, status, data, nullptr, failed.code);
            return;
        }
        if (!sent) {
            DOVRA_LOG_DEBUG("Failed to connect to URL in request <redacted> in order to download content.");
            finishRaw(request, status, data, nullptr, download_error::kUnhandled);
            return;
        }
        // After a plain shutdown nobody is told; a stop answers.
        if (failed.code == winhttp::kOperationCancelled && self.mShutdown && !self.mAnswerCancelled) {
            return;
        }
        DOVRA_LOG_DEBUG("Failed to connect to URL in request <redacted>, error code " + std::to_string(failed.code));
        // A transport code N reaches the caller as status(N, 0, {}) and data(0, kFinished,
        // kNoData).
        failRaw(status, data, failed.code);
    }

    static void onRawResponse(Self& self, const RawHttpRequest& request, const RawStatusCallback& status,
                              const RawDataCallback& data, const std::shared_ptr<ClientEntry>& client,
                              const dovra::source::location& location, int64_t startTime,
                              const std::shared_ptr<ExchangeCancel>& cancel, pplx::task<http_response> outcome)
    {
        const dovra::thread::scoped_name name(location);
        if (self.wasDisconnected(startTime)) {
            DOVRA_LOG_DEBUG(request.describe("wasDisconnected is TRUE for this request. It might explain why it failed."));
        }
        DOVRA_ASSERT(outcome.is_done());
        http_response response;
        try {
            // The task is already done, so get() does not block; it returns the answer or rethrows
            // the failure of the exchange.
            response = outcome.get();
        } catch (...) {
            onFailure(self, request, status, data,
                      classifyFailure(std::current_exception(), client->verification.get()), true);
            return;
        }
        const uint16_t code = response.status_code();
        // Redirects are left to the caller, who finds the target in the headers. Other codes, 303
        // and 404 among them, go on to the body reader.
        if (code == 301 || code == 302 || code == 307 || code == 308) {
            finishRaw(request, status, data, &response, code);
            return;
        }
        const uint64_t length = response.headers().content_length();
        if (status) {
            DOVRA_LOG_DEBUG(request.describe("Response statusCode: " + std::to_string(code)));
            const RestResponse::Headers headers = copyHeaders(response.headers());
            // Called before the reader starts, so the caller knows length and headers before the
            // first chunk.
            guarded([&] { status(code, length, headers); });
        }
        // The body goes through the download chunk reader; its failure calls end the request.
        DownloadCallback chunks = [request, data](int progress, Finished finished, const std::vector<uint8_t>& bytes,
                                                  const std::string&, const dovra::Result&) {
            if (!finished.get()) {
                DOVRA_LOG_DEBUG(request.describe("Chunk downloaded. size: " + std::to_string(bytes.size())));
            }
            if (data) {
                data(progress, finished, bytes);
            }
        };
        std::weak_ptr<Self> weak = self.weak_from_this();
        ChunkReader::read(weak, response.body(), request.readAvailable, kChunkSize, 0, length, nullptr, chunks, location,
                          cancel)
            .then([weak, request, data](pplx::task<bool> read) {
                bool complete = false;
                try {
                    // get() also observes an exception of the read, which the tasks library would
                    // otherwise treat as fatal; `complete` then stays false.
                    complete = read.get();
                } catch (...) {
                }
                // The closing call belongs to a full read only. After a failed one the reader has
                // made its own, and a second would end the request twice.
                if (!complete || !weak.lock()) {
                    return;
                }
                DOVRA_LOG_DEBUG(request.describe("Download completed"));
                if (data) {
                    guarded([&] { data(100, kFinished, kNoData); });
                }
            });
    }
};

void HttpRequestManager::rawHttpRequest(const RawHttpRequest& request, RawStatusCallback statusCallback,
                                        RawDataCallback dataCallback, const dovra::source::location& location)
{
    // The request can be passed by reference because raw copies it into its callback before
    // returning.
    RawRequests::raw(*this, request, std::move(statusCallback), std::move(dataCallback), location);
}

} // namespace network
