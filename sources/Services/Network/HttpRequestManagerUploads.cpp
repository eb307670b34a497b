// Content uploads of the request manager: a PUT of the whole body, or one PUT per part with
// "Content-Range" while the server answers 202.

#include "Services/Network/HttpTransferSupport.h"

#include "Services/Network/ExchangeFailure.h"
#include "Services/Network/NetworkHelpers.h"
#include "Services/Network/RequestHooks.h"
#include "Services/Network/TransferProgress.h"
#include "Utilities/Assert.h"
#include "Utilities/FileUtils.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/ThreadNames.h"
#include "Utilities/Time.h"
#include "Utilities/UrlUtils.h"

#include <cpprest/containerstream.h>
#include <cpprest/filestream.h>

namespace network {

using web::http::http_response;
using transfer::deliverUpload;
using transfer::responseTrackingId;
namespace upload_error = transfer::upload_error;

namespace {

// What one upload carries from part to part. upload makes a single instance and the asynchronous
// callbacks share it, so it lives until the last of them is gone. The current offset is not kept
// here: sendPart and onUploadAnswer pass it along as an argument.
struct UploadState {
    DataTransferRequest request;
    // Every part reads from this one stream, which works because the next part is sent only after
    // the previous one was answered.
    std::shared_ptr<Concurrency::streams::istream> stream;
    // Bytes in the whole body, not in one part; it is the total in "Content-Range" and the base
    // for progress.
    int64_t size = 0;
    // Null until createHttpConfig delivers the configuration. sendPart dereferences it without a
    // check, so it has to be set before the first part.
    std::shared_ptr<web::http::client::http_client_config> config;
    IHttpRequestManager::UploadCallback callback;
};

} // namespace

// The upload steps as static functions, nested in the manager so that they can reach its private
// members. Each takes the manager explicitly, since the asynchronous steps hold it only weakly and
// must lock it first.
struct HttpRequestManager::Uploads {
    using Self = HttpRequestManager;

    // False, after the callback's one final call, when the URL names no host.
    static bool hasHost(const DataTransferRequest& request, const UploadCallback& callback)
    {
        // Only the host is tested here; a URL that is malformed in another way shows up later,
        // when sendPart makes the client.
        std::string host;
        UrlUtils::getHost(request.remoteUri, host);
        if (!host.empty()) {
            return true;
        }
        DOVRA_REPORT_FAILURE("!hostName.empty()", "");
        DOVRA_LOG_ERROR("EmptyHostName");
        deliverUpload(callback, 0, true, RestResponse::emptyHost());
        return false;
    }

    // Common path of the memory and file uploads, which have already checked the host. It takes
    // over the stream and the callback, and returns once the configuration is asked for; the
    // outcome reaches the caller through the callback.
    static void upload(Self& self, const DataTransferRequest& request, std::shared_ptr<Concurrency::streams::istream> stream,
                       int64_t size, UploadCallback callback)
    {
        // This is about a missing stream, not an empty body: a size of 0 passes and goes out as a
        // PUT of length zero.
        if (!stream) {
            DOVRA_LOG_WARN("Input data was empty: ");
            deliverUpload(callback, 0, true, RestResponse::error(upload_error::kNoData, true));
            return;
        }
        // A request that comes after the shutdown gets no callback at all; the cancelled answer of
        // endStopped is for uploads that got past this point.
        if (self.mShutdown) {
            DOVRA_LOG_DEBUG("Already shutdown, skip request");
            return;
        }
        ClientSettings settings;
        settings.url = request.remoteUri;
        settings.timeout = request.timeout;
        settings.tokenType = request.tokenType;
        settings.validateCertificates = request.validateCertificates;
        settings.requestCompressedResponse = request.requestCompressedResponse;
        settings.shareable = false;
        // The configuration starts as null and is filled in below. The stream and callback are
        // moved into the state, so the parameters must not be used after this line.
        auto state = std::make_shared<UploadState>(UploadState{request, std::move(stream), size, nullptr, std::move(callback)});
        // Held weakly so that a pending configuration does not keep the manager alive. If the
        // manager is gone by then, the upload ends without a callback.
        std::weak_ptr<Self> weak = self.weak_from_this();
        // The call is under way while its client is configured, possibly on a pool thread.
        self.createHttpConfig(settings, [weak, state, activity = self.beginCall()](
                                            web::http::client::http_client_config config, std::string) {
            const auto manager = weak.lock();
            if (!manager) {
                return;
            }
            state->config = std::make_shared<web::http::client::http_client_config>(std::move(config));
            sendPart(*manager, state, 0);
        });
    }

    // After a shutdown an upload under way ends here: after a stop its caller is told it was
    // cancelled, after a plain shutdown nobody is.
    static void endStopped(const Self& self, const std::shared_ptr<UploadState>& state)
    {
        DOVRA_LOG_DEBUG("Already shutdown, skip request");
        if (self.mAnswerCancelled) {
            deliverUpload(state->callback, 0, true, RestResponse::error(winhttp::kOperationCancelled, false));
        }
    }

    // Sends one PUT that starts at the given offset and returns without waiting for the answer.
    // Parts form a chain rather than a loop: onUploadAnswer calls this again with the next offset
    // after a 202. Failures are answered here and not thrown to the caller.
    static void sendPart(Self& self, const std::shared_ptr<UploadState>& state, int64_t offset)
    {
        if (self.mShutdown) {
            endStopped(self, state);
            return;
        }
        const DataTransferRequest& request = state->request;
        try {
            // Each part works on its own copy, so the state keeps the configuration as it was
            // delivered. The TLS recording has to be set up before the client is made from that
            // copy.
            web::http::client::http_client_config config = *state->config;
            auto verification = recordTlsVerification(config);
            auto client = makeHttpClientHook(request.remoteUri, config);
            if (self.mShutdown) {
                // The shutdown came while the client was made.
                endStopped(self, state);
                return;
            }
            web::http::http_request message(web::http::methods::PUT);
            // Each part gets its own tracking ID, so the log tells the parts of one upload apart.
            const std::string trackingId = generateTrackingId(self.mIntegrationClient);
            DOVRA_LOG_DEBUG("Upload request trackingId: " + trackingId);
            self.addCommonHeaders(message, trackingId, config.oauth2() == nullptr, {});
            int64_t length = state->size;
            // An empty body has no first or last byte to name, so it goes out as a plain PUT even
            // when parts were asked for.
            if (request.isChunked() && state->size > 0) {
                const int64_t part = request.chunkSize;
                // The last byte is inclusive. With a size of 10 and parts of 4, offset 0 gives
                // 0-3/10, offset 4 gives 4-7/10, and at offset 8 the sum 12 passes the end, so the
                // part is 8-9/10 with a length of 2.
                const int64_t last = offset + part < state->size ? offset + part - 1 : state->size - 1;
                message.headers().add("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                           std::to_string(last) + "/" + std::to_string(state->size));
                // The body is read from the stream's current position, so that has to match the
                // range announced in the header.
                state->stream->seek(offset);
                length = last - offset + 1;
            }
            // The explicit length ends the part. The stream itself runs on to the end of the whole
            // body, so without it an early part would carry more than its range.
            message.set_body(*state->stream, static_cast<utility::size64_t>(length), "application/octet-stream");
            std::weak_ptr<Self> weak = self.weak_from_this();
            const int64_t size = state->size;
            const UploadCallback callback = state->callback;
            // The count of sent bytes covers this part only, so the offset and the full size go
            // along to place it within the whole upload. These calls are marked as not final.
            auto progress = [weak, callback, offset, size](web::http::message_direction::direction direction,
                                                           utility::size64_t sent) {
                // Bytes of the server's answer are reported here as well and say nothing about the
                // upload.
                if (direction == web::http::message_direction::download) {
                    return;
                }
                const auto manager = weak.lock();
                if (!manager || manager->mShutdown) {
                    return;
                }
                deliverUpload(callback, uploadProgress(offset, static_cast<int64_t>(sent), size), false,
                              RestResponse::success(200));
            };
            // Shared by the registered cancellation, the send and the answer handler, so one
            // cancel call also ends the wait for the answer's body.
            auto cancel = std::make_shared<ExchangeCancel>();
            // Every part registers anew under the request's cancellation ID. The completion below
            // captures the context and so keeps it until that part's answer was handled.
            auto context = self.createOutstandingRequest(request.cancellationId, [cancel] { cancel->cancel(); });
            const int64_t startTime = dovra::time::getSystemTimeMs();
            sendCancellable(
                message, cancel,
                [&](ResponseCompletion completion) { sendUploadRequestHook(client, message, std::move(completion)); },
                whileAlive<http_response>(weak, [state, offset, trackingId, startTime, client, verification, context,
                                                 cancel](Self& manager, pplx::task<http_response> outcome) {
                    onUploadAnswer(manager, state, offset, trackingId, startTime, verification.get(), cancel,
                                   std::move(outcome));
                }),
                std::move(progress));
        } catch (...) {
            // Catches what fails before the request is under way, such as a URL the client rejects
            // or a failed seek. Failures of the exchange itself arrive in the task given to
            // onUploadAnswer.
            deliverUpload(state->callback, 0, true, sendFailure(classifyFailure(std::current_exception())));
        }
    }

    // What a part that could not be sent answers.
    static RestResponse sendFailure(const ExchangeFailure& failed)
    {
        using Kind = ExchangeFailure::Kind;
        // System errors keep their own code; the other kinds are mapped to one of the upload error
        // codes.
        if (failed.kind == Kind::System) {
            DOVRA_LOG_WARN("Failed to read the http response (system error): " + failed.text);
            RestResponse response = RestResponse::error(failed.code, false);
            response.setErrorMessage(failed.text);
            return response;
        }
        if (failed.kind == Kind::BadUri) {
            DOVRA_LOG_WARN("Failed to create URI object for in order to upload, error code " +
                           std::to_string(upload_error::kBadUri));
            RestResponse response = RestResponse::error(upload_error::kBadUri, true);
            response.setErrorMessage("Failed to create URI object");
            return response;
        }
        // All remaining kinds share one code and differ only in the message, as an unknown
        // exception has no text to pass on.
        RestResponse response = RestResponse::error(upload_error::kSendFailed, false);
        if (failed.kind == Kind::Unknown) {
            DOVRA_LOG_WARN("Failed to read the http response (unknown error).");
            response.setErrorMessage("Unknown Casablanca exception");
            return response;
        }
        DOVRA_LOG_WARN("Failed to read the http response: " + failed.text);
        response.setErrorMessage("GenericException: " + failed.text);
        return response;
    }

    // Waits for the answer's body; a cancellation ends the wait at once.
    static RestResponse successResponse(http_response& response, const std::string& trackingId, ExchangeCancel& cancel)
    {
        const uint16_t status = response.status_code();
        const std::string contentType = response.headers().content_type();
        // Taken as raw bytes because the library's string extraction rejects content types it does
        // not regard as text. The get blocks this thread and rethrows a failure or cancellation,
        // which the catch blocks of onUploadAnswer turn into an answer.
        const std::vector<unsigned char> bytes = cancel.race(response.extract_vector()).get();
        const std::string text(bytes.begin(), bytes.end());
        // Searching for the type instead of comparing it also accepts "application/json;
        // charset=utf-8". An empty body is kept as text. Malformed JSON throws, so the upload is
        // then reported as failed even though the status was 200 or 201.
        RestResponse answer = contentType.find("application/json") != std::string::npos && !text.empty()
                                  ? RestResponse::fromJson(status, trackingId, web::json::value::parse(text), false)
                                  : RestResponse::fromText(status, trackingId, text);
        answer.setHeaders(copyHeaders(response.headers()));
        return answer;
    }

    // Decides how the upload goes on after one part: 200 or 201 finishes it, 202 sends the next
    // part, and anything else ends it with a failure. The verification pointer is not owned; the
    // completion that calls this keeps it alive.
    static void onUploadAnswer(Self& self, const std::shared_ptr<UploadState>& state, int64_t offset,
                               const std::string& trackingId, int64_t startTime, const TlsVerification* verification,
                               const std::shared_ptr<ExchangeCancel>& cancel, pplx::task<http_response> outcome)
    {
        const dovra::thread::scoped_name name(dovra::source::location(__FILE__, __LINE__, "_uploadStream"));
        DOVRA_LOG_DEBUG("Upload response trackingId: " + trackingId);
        const bool disconnected = self.wasDisconnected(startTime);
        DOVRA_ASSERT(outcome.is_done());
        // Adds the tracking ID and the connection state to a failure and makes the final call. It
        // captures locals by reference, so it may be used only while this function runs.
        const auto failed = [&](RestResponse response) {
            response.setTrackingId(trackingId);
            response.setWasDisconnected(disconnected);
            deliverUpload(state->callback, 0, true, response);
        };
        uint16_t status = 0;
        try {
            // Rethrows if the exchange failed, so transport errors are handled in the catch block
            // below.
            http_response response = outcome.get();
            status = response.status_code();
            responseTrackingId(response.headers());
            if (status == 200 || status == 201) {
                // The answer is built before deliverUpload is entered, so a body that cannot be
                // read leads to one final call, the failure, and not to two.
                deliverUpload(state->callback, 100, true, successResponse(response, trackingId, *cancel));
                return;
            }
            if (status == 202) {
                // With a size of 10 and parts of 4, a 202 at offset 0 leads to 4 and one at 4
                // leads to 8. A 202 at 8 gives 12, which is past the end, so the upload fails.
                const int64_t next = offset + state->request.chunkSize;
                // Without parts, or past the last one, another PUT would send what the server already has.
                if (!state->request.isChunked() || next >= state->size) {
                    DOVRA_LOG_WARN("Server asked for another part after the whole body was sent");
                    failed(RestResponse::httpError(status));
                    return;
                }
                // The next part handles its own failures, so this handler must not make a final
                // call after it.
                sendPart(self, state, next);
                return;
            }
            if (status == 407) {
                // The header is looked up for the log only; the answer is the same with or without
                // it.
                const bool challenged = response.headers().has("Proxy-Authenticate");
                DOVRA_LOG_DEBUG(std::string("Upload refused by a proxy, challenged: ") +
                                StringUtils::boolToString(challenged));
                failed(RestResponse::error(upload_error::kProxyAuthentication, true));
                return;
            }
            // Every other status ends here, including successful ones such as 204.
            failed(RestResponse::httpError(status));
        } catch (...) {
            const ExchangeFailure failure = classifyFailure(std::current_exception(), verification);
            if (failure.kind == ExchangeFailure::Kind::Transport) {
                uploadTransportFailure(self, failure.text, failure.code, disconnected, trackingId, failed);
                return;
            }
            RestResponse response = RestResponse::error(upload_error::kPrepareFailed, false);
            if (failure.kind == ExchangeFailure::Kind::Unknown) {
                DOVRA_LOG_WARN("Failed to read the http response (unknown error).");
                response.setErrorMessage("Unknown exception");
            } else {
                DOVRA_LOG_WARN("Failed to read the http response: '" + failure.text);
                response.setErrorMessage("GenericException: " + failure.text);
            }
            failed(std::move(response));
        }
    }

    // Turns a failed exchange into the matching answer and hands it to the given function, which
    // makes the final call. The codes are tested in order, so one that counts as a client error is
    // answered as retriable before the TLS test is reached.
    template <typename Failed>
    static void uploadTransportFailure(Self& self, const std::string& text, int32_t code, bool disconnected,
                                       const std::string& trackingId, const Failed& failed)
    {
        // After a plain shutdown nobody is told; a stop answers.
        if (code == winhttp::kOperationCancelled && self.mShutdown && !self.mAnswerCancelled) {
            return;
        }
        DOVRA_LOG_DEBUG("Failed to connect to URL in request " + trackingId + ", wasDisconnected: " +
                        StringUtils::boolToString(disconnected) + ", errorCode: " + std::to_string(code) + " " + text);
        if (dovra::isClientErrorCode(code)) {
            RestResponse response = RestResponse::retriableError(code, true);
            response.setErrorMessage("GenericException: " + text);
            failed(std::move(response));
            return;
        }
        if (dovra::isSslErrorCode(code)) {
            DOVRA_LOG_ERROR("HTTP request was canceled because the request failed the ssl verification check: " + text);
            failed(RestResponse::sslError(code));
            return;
        }
        // Other codes are passed on unchanged, with the transport's text as the message.
        RestResponse response = RestResponse::error(code, false);
        response.setErrorMessage("GenericException: " + text);
        failed(std::move(response));
    }
};

// Uploads the bytes held by the request. Input errors are answered through the callback before
// this returns; later results come asynchronously.
void HttpRequestManager::uploadContentFromMemory(const DataTransferRequest& request, UploadCallback callback)
{
    if (!Uploads::hasHost(request, callback)) {
        return;
    }
    // Tests for missing data only; a buffer that is present but empty goes on as an upload of size
    // 0.
    if (!request.uploadData) {
        DOVRA_LOG_WARN("Unable to upload content from memory, invalid input.");
        deliverUpload(callback, 0, true, RestResponse::error(upload_error::kNoData, true));
        return;
    }
    const auto size = static_cast<int64_t>(request.uploadData->size());
    // The stream owns a copy of the bytes, so it does not depend on the request's buffer while the
    // parts are sent. The price is a second copy of the body in memory.
    auto stream = std::make_shared<Concurrency::streams::istream>(
        Concurrency::streams::bytestream::open_istream(std::vector<uint8_t>(*request.uploadData)));
    Uploads::upload(*this, request, std::move(stream), size, std::move(callback));
}

// Uploads the file at the request's local path. Measuring and opening it happen on the calling
// thread, which waits for the open to finish.
void HttpRequestManager::uploadContentFromFile(const DataTransferRequest& request, UploadCallback callback)
{
    if (!Uploads::hasHost(request, callback)) {
        return;
    }
    std::shared_ptr<Concurrency::streams::istream> stream;
    int64_t size = 0;
    try {
        // Measured once; every part's range and the progress are computed from this value, not
        // from the file's later length.
        size = FileUtils().getFileSize(request.localPath);
        // A negative size signals failure without an exception; throwing here sends it through the
        // same answer as a failed open.
        if (size < 0) {
            throw std::runtime_error("the file cannot be read");
        }
        // The file is read as the PUT goes out, never whole into memory.
        stream = std::make_shared<Concurrency::streams::istream>(
            Concurrency::streams::fstream::open_istream(request.localPath, std::ios_base::in | std::ios_base::binary)
                .get());
    } catch (const std::exception& exception) {
        DOVRA_LOG_ERROR("Unable to upload content from file " + request.localPath + " , error: " + exception.what());
        deliverUpload(callback, 0, true, RestResponse::error(upload_error::kPrepareFailed, true));
        return;
    } catch (...) {
        DOVRA_LOG_ERROR("Unable to upload content from file " + request.localPath);
        deliverUpload(callback, 0, true, RestResponse::error(upload_error::kPrepareFailed, true));
        return;
    }
    // Kept outside the try block, so a problem in the upload itself is not answered as a file that
    // could not be opened.
    Uploads::upload(*this, request, std::move(stream), size, std::move(callback));
}

} // namespace network
