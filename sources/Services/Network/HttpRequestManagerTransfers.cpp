// Content downloads, content uploads and raw requests of the request manager. They share the
// manager's clients, client configuration, headers and outstanding-request registry with REST
// calls, but have their own answer rules and error codes.

#include "Services/Network/HttpRequest.h"
#include "Services/Network/HttpRequestManager.h"
#include "Services/Network/HttpRequestManagerInternals.h"
#include "Services/Network/DNSCache.h"
#include "Services/Network/GuardedCall.h"
#include "Services/Network/IAuthenticationManager.h"
#include "Services/Network/IMicroServices.h"
#include "Services/Network/NetworkHelpers.h"
#include "Services/Network/RequestHooks.h"
#include "Services/Network/RequestUrls.h"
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

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace network {

using web::http::http_response;
using FileStreamPtr = std::shared_ptr<Concurrency::streams::ostream>;

namespace {

// Upper limit of one body read, and so of one piece handed to a download callback. A body of
// 150,000 bytes whose reads come back full is taken at offsets 0, 65,536 and 131,072, the last
// read yielding 18,928 bytes.
constexpr uint64_t kChunkSize = 65'536;
// Answer header read for statuses that onResponse does not treat specially; when its value parses
// as an integer it replaces kUnhandled as the error code.
const char* const kErrorCodesHeader = "Varen-Dovra-Error-Codes";

namespace download_error {
// These codes travel in the Result beside the HTTP status, which is 0 when no answer was received.
// Raw requests have no Result, so there the same numbers are passed where the HTTP status would
// stand.
constexpr int32_t kUnhandled = 1001;
constexpr int32_t kRequestFailed = 1002;
// Covers the three ways the target file can fail: opening it, writing a chunk to it and closing it
// after the last chunk.
constexpr int32_t kFile = 1005;
constexpr int32_t kNoLocation = 1500;
constexpr int32_t kUnauthorizedAfterRefresh = 1501;
constexpr int32_t kEmptyHost = 1510;
constexpr int32_t kNoClient = 1511;
constexpr int32_t kBadUri = 1517;
constexpr int32_t kTooManyRedirects = 1518;
constexpr int32_t kNoCredentials = 1519;
} // namespace download_error

namespace upload_error {
// Used when the source file cannot be opened or measured, and again for unexpected exceptions
// while an upload answer is being handled.
constexpr int32_t kPrepareFailed = 1100;
// Means that no stream or no data object was given. Data of zero length is not an error and goes
// out as an empty PUT.
constexpr int32_t kNoData = 1103;
// Reports exceptions raised while a part is being built or sent, before its answer is handled.
constexpr int32_t kSendFailed = 1104;
constexpr int32_t kProxyAuthentication = 1513;
constexpr int32_t kBadUri = 1517;
} // namespace upload_error

using Finished = IHttpRequestManager::Finished;
// Named values for the callback's finished flag, so that call sites read clearly and pass the
// wrapper type instead of a bare bool.
const Finished kFinished{true};
const Finished kNotFinished{false};
// Shared empty buffer for callbacks that carry no bytes. The callbacks take their data by
// reference, so it has to outlive the call, which a constant at namespace scope does.
const std::vector<uint8_t> kNoData;

// Callbacks are optional: a null one drops the report, so callers need not test it first. The data
// reference is only good for the duration of the call as far as this code promises, so a receiver
// that wants the bytes later must copy them.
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

// Builds a failed Result with an empty tracking id, since the id goes to the callback as an
// argument of its own. An empty message leaves whatever message the Result has by itself.
dovra::Result failure(int32_t status, int32_t code, const std::string& message = {})
{
    dovra::Result result(status, code, std::string());
    if (!message.empty()) {
        result.setErrorMessage(message);
    }
    return result;
}

// Accepts a null or already closed stream, so paths that overlap may each call it on the same
// shared stream. It blocks until the close is done and only logs a failure, which suits downloads
// that are ending anyway. The success path in readBody closes the file itself, because there a
// failed close has to be reported.
void closeQuietly(const FileStreamPtr& file)
{
    if (!file || !file->is_open()) {
        return;
    }
    try {
        file->close().wait();
    } catch (...) {
        DOVRA_LOG_ERROR("Unable to close file handle");
    }
}

// Sets the descriptor to -1 after closing it, so that a second call does nothing. That matters
// because downloadContentToFile closes it early and the shared pointer's deleter calls this again;
// closing the old number twice could hit an unrelated file that has been given the same number
// since.
void closeDownloadTarget(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// The caller's download file, opened for writing without following a link at its name (a caller
// reserves the name with O_EXCL|O_NOFOLLOW; whatever stands there now must still be a regular
// file) and emptied only then. The descriptor closes with the last copy of the pointer; null when
// the file cannot be used.
std::shared_ptr<int> openDownloadTarget(const std::string& path)
{
    // O_TRUNC is left out on purpose: it would empty the file before fstat has shown that it is a
    // regular one. O_NOFOLLOW looks at the last path component only. A missing file is created
    // with access for its owner alone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    // From here on each return path releases the descriptor through the deleter, the failed check
    // below included.
    auto owned = std::shared_ptr<int>(new int(fd), [](int* held) {
        closeDownloadTarget(*held);
        delete held;
    });
    struct stat info {};
    // The checks run on the open descriptor and not on the path, so they describe the same file
    // that is truncated and later written. The order counts: ftruncate is reached only after fstat
    // succeeded and the file proved regular.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::ftruncate(fd, 0) != 0) {
        return nullptr;
    }
    return owned;
}

// An absent header and a header with an empty value both give an empty string, so callers cannot
// tell the two apart.
std::string headerValue(const web::http::http_headers& headers, const std::string& name)
{
    std::string value;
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
        if (name == "X-Trans-Id") {
            transId = value;
        }
        // Each name is logged even when its header is missing, for example "x-amz-request-id: 7 ,
        // x-amz-id-2: N/A , X-Trans-Id: t1 , x-amz-cf-id: N/A", for which "t1" is returned.
        joined += (joined.empty() ? "" : " , ") + name + ": " + value;
    }
    DOVRA_LOG_DEBUG(joined);
    return transId;
}

RestResponse::Headers copyHeaders(const web::http::http_headers& headers)
{
    RestResponse::Headers copied;
    for (const auto& [name, value] : headers) {
        copied.emplace_back(name, value);
    }
    return copied;
}

// 304 is left out because it is no redirect: onResponse reports it as unmodified content. Raw
// requests do not use this test, as they hand redirects to the caller and do not follow them.
bool isRedirect(uint16_t status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// What one download attempt carries from step to step. The manager is held weakly by every step.
struct DownloadAttempt {
    // The request as this attempt sends it. After a redirect it is the one made by followRedirect,
    // not the one the caller passed in.
    DataTransferRequest request;
    IHttpRequestManager::DownloadCallback callback;
    // None when downloading to memory.
    FileStreamPtr file;
    // Where the caller started the download; it names the thread while continuations of this
    // attempt run.
    dovra::source::location location;
    // True for an attempt repeated after a token refresh or after a transient transport failure.
    // Both draw on the same single retry, so a repeated attempt that meets either problem again
    // ends the download. A redirect starts over with false.
    bool isRetry = false;
    // Together with the token type this is the key of the pooled client, needed again to drop that
    // client before a retry. The host reported to the DNS cache after a failure is taken from it
    // too.
    std::string baseAddress;
    std::string path;
    // The id generated for the outgoing request, used mainly in logs. It differs from the id that
    // responseTrackingId reads from the answer, which is what the success callback receives.
    std::string trackingId;
    // System time in milliseconds, taken just before sending, so that wasDisconnected can be asked
    // about the time since then. It stays 0 until send gets that far.
    int64_t startTime = 0;
};

// Shared by the successive PUTs of one upload. Since there is one stream, and sendPart moves its
// read position, parts have to go one after the other: the next is sent only once the server has
// answered the previous one.
struct UploadState {
    DataTransferRequest request;
    std::shared_ptr<Concurrency::streams::istream> stream;
    int64_t size = 0;
    // Null until createHttpConfig has delivered it; sendPart dereferences it without a test, so
    // upload stores it before the first part. Each part works on its own copy.
    std::shared_ptr<web::http::client::http_client_config> config;
    IHttpRequestManager::UploadCallback callback;
};

// Stateless helpers that run on a manager passed in; being nested, they may use its private
// members. A download goes from start to send, onResponse, readBody and readChunks, and returns to
// start for a redirect or a retry. A raw request goes from raw to sendRaw and onRawResponse and
// then shares readChunks. An upload goes from upload to sendPart and onUploadAnswer, which calls
// sendPart again for further parts.
struct HttpRequestManager::Transfers {
    using Self = HttpRequestManager;
    using AttemptPtr = std::shared_ptr<DownloadAttempt>;

    // ---- downloads ----

    // Ends the attempt with its one final callback; the file is closed first.
    static void finish(const AttemptPtr& attempt, int progress, const std::string& trackingId,
                       const dovra::Result& result)
    {
        // Closing before the callback matters to downloadContentToFile: its wrapper measures the
        // file by path on failure and removes it when empty, so the stream should be done with it
        // by then.
        closeQuietly(attempt->file);
        deliver(attempt->callback, progress, kFinished, kNoData, trackingId, result);
    }

    // Entry for first attempts, redirects and retries alike. The file stream is handed from
    // attempt to attempt without being rewound. That works because a restart happens only before
    // any body has been read: once readChunks runs, it reports failures itself and never restarts
    // the download. The manager must be owned by a shared_ptr, as weak pointers to it are taken
    // here.
    static void start(Self& self, DataTransferRequest request, DownloadCallback callback, FileStreamPtr file,
                      const dovra::source::location& location, bool isRetry)
    {
        // Checked on each entry, so a redirect or retry that arrives after shutdown stops here
        // too. The callback is not called in that case.
        if (self.mShutdown) {
            DOVRA_LOG_DEBUG("Already shutdown, skip request");
            closeQuietly(file);
            return;
        }
        // Aggregate initialisation: the five values follow the order in which the fields are
        // declared, so reordering the fields breaks this line. The address, path, tracking id and
        // start time are filled in later by start and send.
        auto attempt = std::make_shared<DownloadAttempt>(
            DownloadAttempt{std::move(request), std::move(callback), std::move(file), location, isRetry});
        const DataTransferRequest& caller = attempt->request;
        if (caller.remoteUri.empty()) {
            DOVRA_REPORT_FAILURE("!request.remoteUri.empty()", "");
            // The file is of no further use, though the call is not reported finished.
            closeQuietly(attempt->file);
            deliver(attempt->callback, 0, kNotFinished, kNoData, {}, failure(0, download_error::kEmptyHost));
            return;
        }
        // The catalogue, when there is one, may map the address to another host. The split below
        // works on the mapped address, so the pool key, the DNS report and the request itself
        // refer to the host that is really contacted.
        const std::string url = self.mCatalogue ? self.mCatalogue->hostLookup(caller.remoteUri, {}) : caller.remoteUri;
        auto [base, path] = urls::splitBase(url);
        if (base.empty()) {
            DOVRA_REPORT_FAILURE("!baseAddress.empty()", "");
        } else if (base == path) {
            DOVRA_REPORT_FAILURE("baseAddress != path", "");
        }
        std::string host;
        UrlUtils::getHost(base, host);
        if (host.empty()) {
            DOVRA_REPORT_FAILURE("!hostName.empty()", "");
            DOVRA_LOG_ERROR("EmptyHostName");
            closeQuietly(attempt->file);
            deliver(attempt->callback, 0, kNotFinished, kNoData, {}, failure(0, download_error::kEmptyHost));
            return;
        }
        attempt->baseAddress = base;
        attempt->path = path;
        // A pooled client is sent on at once, within this call. Without one the code falls through
        // and has a new client made, which is marked shareable because the caller accepts shared
        // ones.
        if (caller.useSharedClient) {
            if (auto client = self.getSharedHttpClient({base, caller.tokenType})) {
                send(self, attempt, std::move(client));
                return;
            }
        }
        ClientSettings settings;
        settings.url = base;
        settings.timeout = caller.timeout;
        settings.tokenType = caller.tokenType;
        settings.validateCertificates = true;
        settings.requestCompressedResponse = caller.requestCompressedResponse;
        settings.shareable = caller.useSharedClient;
        // Making a client may outlast the manager, and the weak pointer avoids keeping it alive.
        // If the manager is gone when the client arrives, nothing is sent and the callback is not
        // called.
        std::weak_ptr<Self> weak = self.weak_from_this();
        self.createNewSharedHttpClient(settings, [weak, attempt](std::shared_ptr<ClientEntry> client) {
            if (const auto manager = weak.lock()) {
                send(*manager, attempt, std::move(client));
            }
        });
    }

    static void send(Self& self, const AttemptPtr& attempt, std::shared_ptr<ClientEntry> client)
    {
        // Both the entry and the client inside it are tested, because the creation callback may
        // deliver either without content. This ends the download with a final callback and without
        // a retry.
        if (!client || !client->client) {
            DOVRA_REPORT_FAILURE("client", "");
            DOVRA_LOG_DEBUG("Don't have an http client.");
            finish(attempt, 0, {}, failure(0, download_error::kNoClient));
            return;
        }
        try {
            // Registers the request under the caller's cancellation id, which is how it can be
            // found and cancelled while it is under way.
            auto context = self.createOutstandingRequest(attempt->request.cancellationId);
            TokenSourcePtr tokenSource;
            {
                // The token source is read under the registry's mutex and copied out, so the lock
                // is held only for the copy and not while the request is sent.
                std::lock_guard lock(self.mOutstandingMutex);
                tokenSource = context->mTokenSource;
            }
            web::http::http_request message(web::http::methods::GET);
            // Only the path is set, since the client was made for the base address and cpprest
            // joins the two.
            message.set_request_uri(attempt->path);
            attempt->trackingId = generateTrackingId(self.mIntegrationClient);
            // With OAuth2 in its configuration the cpprest client adds the bearer header itself.
            // The third argument tells addCommonHeaders whether that configuration is missing.
            self.addCommonHeaders(message, attempt->trackingId, client->client->client_config().oauth2() == nullptr,
                                  {});
            // These come after the common headers. cpprest's add does not replace a header that is
            // already there but appends the new value to it after a comma.
            for (const auto& [name, value] : attempt->request.headers) {
                message.headers().add(name, value);
            }
            attempt->startTime = dovra::time::getSystemTimeMs();
            std::weak_ptr<Self> weak = self.weak_from_this();
            // The continuation captures the client and the context, so both live at least until
            // the answer is handled; onException also needs the client for its recorded TLS
            // outcome. Through whileAlive the handler receives the manager as a live reference,
            // not as a pointer it would have to test.
            sendDataTransferRequestHook(
                client->client, message, tokenSource, attempt->request,
                whileAlive<http_response>(weak, [attempt, client, context](Self& manager,
                                                                           pplx::task<http_response> outcome) {
                    onResponse(manager, attempt, client, std::move(outcome));
                }));
        } catch (const std::system_error& exception) {
            // system_error is caught ahead of its base class std::exception, so that its own code
            // reaches the caller; other exceptions become kRequestFailed. Neither case is retried,
            // unlike a transport failure that arrives through the answer task.
            DOVRA_LOG_ERROR(std::string("Failed to create HTTP client (system_error) for downloading content: ") +
                            exception.what());
            finish(attempt, 0, {}, failure(0, exception.code().value(), exception.what()));
        } catch (const std::exception& exception) {
            DOVRA_LOG_ERROR(std::string("Failed to create HTTP client for downloading content: ") + exception.what());
            finish(attempt, 0, {}, failure(0, download_error::kRequestFailed, exception.what()));
        }
    }

    // Decides by status what happens to the attempt. Each branch either ends it with a final
    // callback or passes that duty on, to readBody, to a new attempt or to onUnauthorized. A
    // branch that passes it on must return without calling finish, or the caller would be told
    // twice.
    static void onResponse(Self& self, const AttemptPtr& attempt, const std::shared_ptr<ClientEntry>& client,
                           pplx::task<http_response> outcome)
    {
        const dovra::thread::scoped_name name(attempt->location);
        DOVRA_ASSERT(outcome.is_done());
        http_response response;
        try {
            // Rethrows a transport failure. Status 0 is passed along with it, which tells the
            // caller that no answer was received.
            response = outcome.get();
        } catch (...) {
            onException(self, attempt, client, std::current_exception(), 0);
            return;
        }
        const uint16_t status = response.status_code();
        const std::string trackingId = responseTrackingId(response.headers());
        const DataTransferRequest& caller = attempt->request;
        try {
            if (status >= 200 && status <= 299) {
                readBody(self, attempt, response, trackingId);
                return;
            }
            if (isRedirect(status)) {
                std::string location;
                if (response.headers().match("location", location)) {
                    // The new attempt takes over the callback and the file, so this one ends
                    // silently. It begins with isRetry false, which gives the redirect target its
                    // own token refresh or transport retry.
                    DataTransferRequest redirected = caller.followRedirect(location);
                    start(self, std::move(redirected), attempt->callback, attempt->file, attempt->location, false);
                    return;
                }
                DOVRA_LOG_WARN("Received temporary redirect, but found no location in header.");
                finish(attempt, 0, trackingId, failure(status, download_error::kNoLocation));
                return;
            }
            if (status == 401) {
                onUnauthorized(self, attempt, trackingId);
                return;
            }
            if (status == 407 && caller.proxyPromptEligible) {
                // Nobody here can ask the user for proxy credentials, so the download ends with the
                // proxy's refusal as any unhandled status does.
                const bool throughProxy = !client->proxy.empty();
                const bool challenged = response.headers().has("Proxy-Authenticate");
                DOVRA_LOG_DEBUG(std::string("Proxy authentication required, throughProxy: ") +
                                StringUtils::boolToString(throughProxy) +
                                ", challenged: " + StringUtils::boolToString(challenged));
            }
            if (status == 304) {
                DOVRA_LOG_DEBUG("Content at URL " + caller.describeUri() + " not modified, status code " +
                                std::to_string(status));
                // Unmodified content counts as success at progress 100, with no bytes delivered.
                // The ETag goes along so that the caller can match it to the copy it holds.
                dovra::Result notModified = dovra::Result::success(status, trackingId);
                notModified.setEtag(headerValue(response.headers(), "ETag"));
                finish(attempt, 100, trackingId, notModified);
                return;
            }
            DOVRA_LOG_DEBUG("Failed to download content at URL " + caller.describeUri() + ", status code " +
                            std::to_string(status));
            // With status 503 and the header value "1234" the caller gets code 1234. With "abc",
            // or a number too large for an int, stoi throws and the code stays 1001. Without the
            // header it is 1001 as well.
            int32_t code = download_error::kUnhandled;
            std::string given;
            if (response.headers().match(kErrorCodesHeader, given)) {
                try {
                    code = std::stoi(given);
                } catch (const std::exception&) {
                    DOVRA_LOG_WARN("Unreadable download error code header");
                }
            }
            // Unlike failure(), this puts the tracking id into the Result too, not only into the
            // callback argument.
            finish(attempt, 0, trackingId, dovra::Result(status, code, trackingId));
        } catch (...) {
            // Exceptions raised while the answer is being sorted, for instance from building the
            // redirected request, keep the status already received.
            onException(self, attempt, client, std::current_exception(), status);
        }
    }

    // Allows one token refresh and one repeated download. The retry test comes first, since a
    // server that keeps answering 401 would otherwise cause refresh after refresh.
    static void onUnauthorized(Self& self, const AttemptPtr& attempt, const std::string& trackingId)
    {
        if (attempt->isRetry) {
            DOVRA_LOG_DEBUG("Giving up, 401 resulting in a 401 after token refresh.");
            finish(attempt, 0, trackingId, failure(401, download_error::kUnauthorizedAfterRefresh));
            return;
        }
        if (attempt->request.tokenType == kNoCredentialsTokenType || !self.mAuthenticationManager) {
            DOVRA_LOG_DEBUG("Giving up: 401 but we have no credentials to provide.");
            finish(attempt, 0, trackingId, failure(401, download_error::kNoCredentials));
            return;
        }
        // The refresh finishes later, so the attempt and the tracking id are captured by value,
        // and the manager comes back as an argument of the callback. If the refresh fails, its own
        // Result goes to the caller unchanged, in place of the 401.
        self.refreshAccessTokenOnce([attempt, trackingId](Self& manager, const dovra::Result& outcome) {
            if (!outcome.isSuccess()) {
                DOVRA_LOG_DEBUG(std::string("Failed to refresh ") + bearerKindName(attempt->request.tokenType) +
                                " bearer.");
                finish(attempt, 0, trackingId, outcome);
                return;
            }
            // The pooled client carries the token it was made with.
            manager.removeSharedHttpClient({attempt->baseAddress, attempt->request.tokenType});
            start(manager, attempt->request, attempt->callback, attempt->file, attempt->location, true);
        });
    }

    // Turns an exception into a retry, a final callback or silence. The exception is rethrown
    // below to choose by type; http_exception and task_canceled share the transport lambda, while
    // the other types are reported without a retry. The status is 0 when the failure came before
    // any answer.
    static void onException(Self& self, const AttemptPtr& attempt, const std::shared_ptr<ClientEntry>& client,
                            std::exception_ptr error, uint16_t status)
    {
        const bool disconnected = self.wasDisconnected(attempt->startTime);
        const auto transport = [&](const std::string& text) {
            // The TLS outcome recorded on the client is offered beside the exception, so the code
            // can reflect a certificate problem. Cancellation is tested before anything else,
            // which keeps a cancelled download from being counted as a failure of the host or from
            // being sent again.
            const int32_t code = transportErrorCode(error, client ? client->verification.get() : nullptr);
            if (code == winhttp::kOperationCancelled) {
                // A cancelled download is not re-issued; during shutdown nobody is told.
                if (self.mShutdown) {
                    DOVRA_LOG_DEBUG("Download cancelled during shutdown");
                    closeQuietly(attempt->file);
                    return;
                }
                DOVRA_LOG_DEBUG("Download cancelled, trackingId: " + attempt->trackingId);
                finish(attempt, 0, {}, failure(status, code, text));
                return;
            }
            DOVRA_LOG_DEBUG("Failed to connect to URL in request " + attempt->trackingId +
                            ", wasDisconnected: " + StringUtils::boolToString(disconnected) +
                            ", errorCode: " + std::to_string(code) + " " + text);
            std::string host;
            UrlUtils::getHost(attempt->baseAddress, host);
            // Told about each transport failure that is not a cancellation, and before the retry
            // below, so that the retry already runs with the host marked as failing.
            if (const auto cache = self.dnsCache()) {
                cache->reportHostFailure(host);
            }
            // Transient means a client error code or a failure on the status line of the answer,
            // the latter recognised by the exception text. The first such failure leads to a
            // retry, the second to the final callback.
            const bool transient = dovra::isClientErrorCode(code) || isStatusLineFailure(text);
            if (transient && !attempt->isRetry) {
                // The pooled client is dropped first; otherwise start would find the same client
                // under the same key and the retry would run on the connection that has just
                // failed.
                self.removeSharedHttpClient({attempt->baseAddress, attempt->request.tokenType});
                start(self, attempt->request, attempt->callback, attempt->file, attempt->location, true);
                return;
            }
            if (!transient && dovra::isSslErrorCode(code)) {
                DOVRA_LOG_ERROR("HTTP request was canceled because the request failed the ssl verification check: " +
                                text);
            }
            finish(attempt, 0, {}, failure(status, code, text));
        };
        try {
            std::rethrow_exception(error);
        } catch (const web::http::http_exception& exception) {
            transport(exception.what());
        } catch (const pplx::task_canceled& exception) {
            transport(exception.what());
        } catch (const too_many_redirects_exception& exception) {
            DOVRA_LOG_DEBUG("Failed to connect to URL in request " + attempt->trackingId + exception.what());
            finish(attempt, 0, {}, failure(status, download_error::kTooManyRedirects));
        } catch (const web::uri_exception&) {
            DOVRA_LOG_WARN("Failed to create URI object for in order to download content, error code " +
                           std::to_string(download_error::kBadUri));
            finish(attempt, 0, {}, failure(status, download_error::kBadUri));
        } catch (const std::system_error& exception) {
            DOVRA_LOG_DEBUG("Failed to connect (system error) to URL in request " + attempt->trackingId +
                            " in order to download content.");
            finish(attempt, 0, {}, failure(status, exception.code().value(), exception.what()));
        } catch (...) {
            DOVRA_LOG_DEBUG("Failed to connect to URL in request " + attempt->trackingId +
                            " in order to download content.");
            finish(attempt, 0, {}, failure(status, download_error::kUnhandled));
        }
    }

    static void readBody(Self& self, const AttemptPtr& attempt, http_response& response, const std::string& trackingId)
    {
        // cpprest gives 0 when the header is absent, so a total of 0 stands for an empty body as
        // well as for one of unknown length. The end of the body is therefore found by a read of
        // zero bytes and not by counting up to this value.
        const uint64_t total = response.headers().content_length();
        DOVRA_LOG_DEBUG("File size for download " + attempt->trackingId + " is " + std::to_string(total));
        const uint16_t status = response.status_code();
        const std::string etag = headerValue(response.headers(), "ETag");
        std::weak_ptr<Self> weak = self.weak_from_this();
        readChunks(weak, response.body(), false, kChunkSize, 0, total, attempt->file, attempt->callback,
                   attempt->location)
            .then([weak, attempt, status, etag, trackingId](pplx::task<bool> read) {
                // Three outcomes meet here. If the manager is gone, the file is closed silently.
                // If the reader stopped early, it has already reported the failure or kept quiet
                // for shutdown, so only the file is closed. If the body was read to its end, the
                // file is closed and success is reported.
                bool complete = false;
                try {
                    complete = read.get();
                } catch (...) {
                    // Every step of the reader reports its own failures.
                }
                const auto manager = weak.lock();
                if (!manager) {
                    closeQuietly(attempt->file);
                    return;
                }
                const dovra::thread::scoped_name name(attempt->location);
                DOVRA_LOG_DEBUG("Download completed for " + attempt->trackingId);
                if (!complete) {
                    closeQuietly(attempt->file);
                    return;
                }
                if (attempt->file) {
                    try {
                        // Closing can flush data still held back, so the download counts as
                        // complete only after it succeeded. A failure here becomes kFile, because
                        // the file may lack its last bytes.
                        attempt->file->close().wait();
                    } catch (const std::exception& exception) {
                        DOVRA_LOG_ERROR(std::string("Unable to close file handle: ") + exception.what());
                        deliver(attempt->callback, 0, kFinished, kNoData, attempt->trackingId,
                                failure(0, download_error::kFile));
                        return;
                    }
                }
                // The final callback carries no bytes. For a download to memory the content has
                // already gone out piece by piece in the unfinished callbacks, and the receiver
                // has to put it together.
                dovra::Result success = dovra::Result::success(status, trackingId);
                success.setEtag(etag);
                deliver(attempt->callback, 100, kFinished, kNoData, trackingId, success);
            });
    }

    // Reads the body one chunk after the other. Yields true when the body was read to its end and
    // false when the download stopped early (after its one failure callback, or silently when the
    // manager is shut down or gone).
    static pplx::task<bool> readChunks(std::weak_ptr<Self> weak, Concurrency::streams::istream body,
                                       bool readAvailable, uint64_t chunkSize, uint64_t offset, uint64_t total,
                                       FileStreamPtr file, DownloadCallback callback,
                                       dovra::source::location location)
    {
        // The manager is held only while this step runs. Between steps there is just the weak
        // pointer, so a slow body does not keep the manager alive.
        const auto self = weak.lock();
        if (!self) {
            return pplx::task_from_result(false);
        }
        if (file && !file->is_open()) {
            DOVRA_REPORT_FAILURE("fileStream->is_open()", "");
        }
        if (self->mShutdown) {
            stopForShutdown(file, body);
            return pplx::task_from_result(false);
        }
        // Each step gets a fresh buffer, so its bytes start at index 0. The continuation captures
        // it, which keeps the memory valid while the read is still filling it.
        auto buffer = std::make_shared<Concurrency::streams::container_buffer<std::vector<uint8_t>>>();
        pplx::task<size_t> read;
        try {
            // Asking for a single byte makes the read complete as soon as anything arrives; the
            // continuation then fetches the rest of what is there. Otherwise the read asks for a
            // whole chunk, which means fewer callbacks but a longer wait on a slow body.
            read = body.read(*buffer, readAvailable ? 1 : chunkSize);
        } catch (const web::http::http_exception& exception) {
            reportDownloadException(callback, exception);
            return pplx::task_from_result(false);
        } catch (const std::exception& exception) {
            DOVRA_LOG_WARN(std::string("Failed to write chunk to file: ") + exception.what());
            deliver(callback, 0, kFinished, kNoData, {}, failure(0, download_error::kUnhandled));
            return pplx::task_from_result(false);
        }
        return read.then([weak, body, readAvailable, chunkSize, offset, total, file, callback, location,
                          buffer](pplx::task<size_t> done) -> pplx::task<bool> {
            const auto manager = weak.lock();
            if (!manager) {
                try {
                    // Waits only to observe a possible exception: pplx terminates the process when
                    // a failed task is destroyed with its exception never looked at.
                    done.wait();
                } catch (...) {
                }
                return pplx::task_from_result(false);
            }
            const dovra::thread::scoped_name name(location);
            size_t count = 0;
            try {
                count = done.get();
                // If 500 bytes have arrived, the first read took 1 and in_avail gives 499. The
                // second read appends those to the same buffer and count becomes 500. This second
                // read does not wait for the network, as it asks for no more than is already
                // there.
                if (count > 0 && readAvailable) {
                    const size_t available = body.streambuf().in_avail();
                    if (available > 0) {
                        const size_t more = body.read(*buffer, available).get();
                        DOVRA_ASSERT(more == available);
                        count += more;
                    }
                }
            } catch (const web::http::http_exception& exception) {
                // A read that fails after shutdown has begun is taken as part of the shutdown and
                // ends without a callback. The same test stands in the handler below for other
                // exceptions.
                if (manager->mShutdown) {
                    stopForShutdown(file, body);
                    return pplx::task_from_result(false);
                }
                reportDownloadException(callback, exception);
                return pplx::task_from_result(false);
            } catch (const std::exception& exception) {
                if (manager->mShutdown) {
                    stopForShutdown(file, body);
                    return pplx::task_from_result(false);
                }
                DOVRA_LOG_WARN(std::string("Failed to read the next chunk for file, error: ") + exception.what());
                deliver(callback, 0, kFinished, kNoData, {}, failure(0, download_error::kUnhandled));
                return pplx::task_from_result(false);
            }
            // A read of zero bytes marks the end of the body. It is tested before shutdown, so a
            // body that was read completely still counts as complete. An empty body ends here in
            // its first step, without any chunk callback.
            if (count == 0) {
                return pplx::task_from_result(true);
            }
            if (manager->mShutdown) {
                stopForShutdown(file, body);
                return pplx::task_from_result(false);
            }
            const std::vector<uint8_t>& bytes = buffer->collection();
            // Only the first count bytes are data: the buffer may have been sized for the whole
            // request, as with a last read of 18,928 bytes into room for 65,536.
            const std::vector<uint8_t> chunk(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
            const int progress = downloadProgress(offset, count, total);
            if (file) {
                try {
                    // putn_nocopy uses the chunk's own memory, which must stay valid until the
                    // write is done; waiting with get() ensures that. It also means the next chunk
                    // is not read before this one is written, so the bytes keep their order.
                    const size_t written = file->streambuf().putn_nocopy(chunk.data(), chunk.size()).get();
                    // A partial write is turned into an exception to share the handler below,
                    // which reports kFile and stops the reading.
                    if (written != chunk.size()) {
                        throw std::runtime_error("short write");
                    }
                } catch (const std::exception& exception) {
                    DOVRA_LOG_WARN(std::string("Failed to write chunk to file: ") + exception.what());
                    deliver(callback, 0, kFinished, kNoData, {}, failure(0, download_error::kFile));
                    return pplx::task_from_result(false);
                }
                // With a file the unfinished callback reports progress only; the bytes are passed
                // along just for downloads to memory.
                deliver(callback, progress, kNotFinished, kNoData, {}, dovra::Result());
            } else {
                deliver(callback, progress, kNotFinished, chunk, {}, dovra::Result());
            }
            // The next step is returned as a task, and pplx joins it to this one. The task that
            // the first caller holds thus completes only when the last step does, with that step's
            // result.
            return readChunks(weak, body, readAvailable, chunkSize, offset + count, total, file, callback, location);
        });
    }

    // Ends a transfer without telling the caller. The file may be null, as it is for raw requests
    // and downloads to memory. Closing the body gives up the rest of the answer, and errors from
    // that are dropped because nothing depends on it any more.
    static void stopForShutdown(const FileStreamPtr& file, Concurrency::streams::istream body)
    {
        DOVRA_LOG_WARN("Dovra client framework is shutting down, no need to continue the download.");
        closeQuietly(file);
        try {
            if (body.is_valid()) {
                body.close().wait();
            }
        } catch (...) {
        }
    }

    static void reportDownloadException(const DownloadCallback& callback, const web::http::http_exception& exception)
    {
        // The reader has no client at hand, so the code is derived from the exception alone,
        // without a recorded TLS outcome. The report is final and uses status 0 although an answer
        // had begun.
        const int32_t code = transportErrorCode(std::make_exception_ptr(exception));
        DOVRA_LOG_DEBUG("Exception thrown while downloading file, errorCode: " + std::to_string(code) + " " +
                        exception.what());
        if (dovra::isSslErrorCode(code)) {
            DOVRA_LOG_ERROR(std::string("HTTP request was canceled because the request failed the ssl verification "
                                        "check: ") +
                            exception.what());
        }
        deliver(callback, 0, kFinished, kNoData, {}, failure(0, code, exception.what()));
    }

    // ---- raw requests ----

    static void raw(Self& self, const RawHttpRequest& request, RawStatusCallback status, RawDataCallback data,
                    const dovra::source::location& location)
    {
        // Raw requests hand the answer on as it is: no token refresh, no retry, no following of
        // redirects. The caller hears of a request through two optional callbacks, one for status
        // and headers and one for data.
        DOVRA_LOG_DEBUG(request.describe("Making Raw HTTP request"));
        if (request.uri.empty()) {
            DOVRA_LOG_WARN("Empty uri - not making the request");
            failRaw(status, data, download_error::kEmptyHost);
            return;
        }
        std::string host;
        UrlUtils::getHost(request.uri, host);
        if (host.empty()) {
            DOVRA_REPORT_FAILURE("!hostName.empty()", "");
            DOVRA_LOG_ERROR(request.describe("EmptyHostName"));
            failRaw(status, data, download_error::kEmptyHost);
            return;
        }
        // The address is checked first, so a request without a usable host is reported even during
        // shutdown, while a valid one is then dropped without a callback.
        if (self.mShutdown) {
            DOVRA_LOG_DEBUG("Already shutdown, skip request");
            return;
        }
        ClientSettings settings;
        settings.url = urls::baseOf(request.uri);
        settings.timeout = std::chrono::seconds(30);
        settings.tokenType = request.tokenType;
        settings.validateCertificates = request.validateCertificates;
        settings.requestCompressedResponse = request.requestCompressedResponse;
        // Raw requests do not check the certificate chain, so their clients are never shared.
        settings.shareable = false;
        std::weak_ptr<Self> weak = self.weak_from_this();
        // The request and both callbacks are captured by value, because the caller's references
        // may be gone by the time the client has been made.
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
        // Status before data, the same order as for a real answer, so a receiver can rely on
        // knowing the status when the finished call comes. The data call reports progress 0.
        if (status) {
            guarded([&] { status(code, 0, {}); });
        }
        if (data) {
            guarded([&] { data(0, kFinished, kNoData); });
        }
    }

    // An answer that is not read further: its status and headers, then the finished data call.
    static void finishRaw(const RawHttpRequest& request, const RawStatusCallback& status, const RawDataCallback& data,
                          const http_response* response, int32_t code)
    {
        // A null response means the request failed on this side; length 0 and no headers are
        // passed then. The finished call below reports 100 in that case too, so a receiver has to
        // judge success by the status code and not by the progress.
        if (status) {
            DOVRA_LOG_DEBUG(request.describe("Response statusCode: " + std::to_string(code)));
            const uint64_t length = response ? response->headers().content_length() : 0;
            const RestResponse::Headers headers = response ? copyHeaders(response->headers()) : RestResponse::Headers{};
            guarded([&] { status(code, length, headers); });
        }
        if (data) {
            guarded([&] { data(100, kFinished, kNoData); });
        }
    }

    static void sendRaw(Self& self, const RawHttpRequest& request, const RawStatusCallback& status,
                        const RawDataCallback& data, std::shared_ptr<ClientEntry> client,
                        const dovra::source::location& location)
    {
        if (!client || !client->client) {
            DOVRA_REPORT_FAILURE("client", "");
            DOVRA_LOG_DEBUG("Don't have an http client.");
            finishRaw(request, status, data, nullptr, download_error::kNoClient);
            return;
        }
        try {
            // A raw request is entered in the registry under a newly generated id instead of one
            // supplied by the caller.
            auto context = self.createOutstandingRequest(dovra::guid::generate());
            TokenSourcePtr tokenSource;
            {
                std::lock_guard lock(self.mOutstandingMutex);
                tokenSource = context->mTokenSource;
            }
            web::http::http_request message(methodWireName(request.method));
            message.set_request_uri(urls::splitBase(request.uri).second);
            DOVRA_LOG_DEBUG(request.describe("Starting download"));
            self.addCommonHeaders(message, {}, true, {});
            for (const auto& [name, value] : request.headers) {
                message.headers().add(name, value);
            }
            // The content type is used only together with a body; a request with an empty body
            // goes out without either. A body whose type is not given is sent as plain UTF-8 text.
            if (!request.body.empty()) {
                message.set_body(request.body, request.contentType.empty() ? std::string("text/plain; charset=utf-8")
                                                                           : request.contentType);
            }
            const int64_t startTime = dovra::time::getSystemTimeMs();
            std::weak_ptr<Self> weak = self.weak_from_this();
            // The start time is captured by value here, as raw requests have no attempt object to
            // carry it. The client and the context are captured to keep them alive until the
            // answer has been handled.
            sendRawRequestHook(client->client, message, tokenSource,
                               whileAlive<http_response>(
                                   weak, [request, status, data, location, startTime, context,
                                          client](Self& manager, pplx::task<http_response> outcome) {
                                       onRawResponse(manager, request, status, data, client, location, startTime,
                                                     std::move(outcome));
                                   }));
        } catch (const web::uri_exception&) {
            DOVRA_LOG_WARN("Failed to create URI object for in order to download content, error code " +
                           std::to_string(download_error::kBadUri) + ", trackingId: " + request.trackingId);
            finishRaw(request, status, data, nullptr, download_error::kBadUri);
        } catch (const std::system_error& exception) {
            DOVRA_LOG_DEBUG("Failed to connect (system error) to URL in request <redacted> in order to download content.");
            finishRaw(request, status, data, nullptr, exception.code().value());
        } catch (const std::exception&) {
            DOVRA_LOG_DEBUG("Failed to connect to URL in request <redacted> in order to download content.");
            finishRaw(request, status, data, nullptr, download_error::kUnhandled);
        }
    }

    static void onRawResponse(Self& self, const RawHttpRequest& request, const RawStatusCallback& status,
                              const RawDataCallback& data, const std::shared_ptr<ClientEntry>& client,
                              const dovra::source::location& location, int64_t startTime,
                              pplx::task<http_response> outcome)
    {
        const dovra::thread::scoped_name name(location);
        // Affects the log only; the answer or failure is handled the same way afterwards.
        if (self.wasDisconnected(startTime)) {
            DOVRA_LOG_DEBUG(request.describe("wasDisconnected is TRUE for this request. It might explain why it failed."));
        }
        DOVRA_ASSERT(outcome.is_done());
        http_response response;
        try {
            response = outcome.get();
        } catch (const web::uri_exception&) {
            DOVRA_LOG_WARN("Failed to create URI object for in order to download content, error code " +
                           std::to_string(download_error::kBadUri) + ", trackingId: " + request.trackingId);
            finishRaw(request, status, data, nullptr, download_error::kBadUri);
            return;
        } catch (const std::system_error& exception) {
            DOVRA_LOG_DEBUG("Failed to connect (system error) to URL in request <redacted> in order to download content.");
            finishRaw(request, status, data, nullptr, exception.code().value());
            return;
        } catch (...) {
            // The client can be used without a test because sendRaw refuses a null one. A
            // cancellation is kept silent only during shutdown; at other times it reaches the
            // caller through failRaw with its code.
            const int32_t code = transportErrorCode(std::current_exception(), client->verification.get());
            if (code == winhttp::kOperationCancelled && self.mShutdown) {
                return;
            }
            DOVRA_LOG_DEBUG("Failed to connect to URL in request <redacted>, error code " + std::to_string(code));
            failRaw(status, data, code);
            return;
        }
        const uint16_t code = response.status_code();
        // The redirect is given to the caller with its headers, among them the location, and its
        // body is not read.
        if (code == 301 || code == 302 || code == 307 || code == 308) {
            finishRaw(request, status, data, &response, code);
            return;
        }
        const uint64_t length = response.headers().content_length();
        // Sent once and before any data, so the receiver knows length and headers when the first
        // bytes arrive. Error statuses such as 404 take this path too, and their bodies are
        // delivered like any other.
        if (status) {
            DOVRA_LOG_DEBUG(request.describe("Response statusCode: " + std::to_string(code)));
            const RestResponse::Headers headers = copyHeaders(response.headers());
            guarded([&] { status(code, length, headers); });
        }
        // The body goes through the download chunk reader; its failure calls end the request.
        DownloadCallback chunks = [request, data](int progress, Finished finished, const std::vector<uint8_t>& bytes,
                                                  const std::string&, const dovra::Result&) {
            if (!finished.get()) {
                DOVRA_LOG_DEBUG(request.describe("Chunk downloaded. size: " + std::to_string(bytes.size())));
            }
            // Drops the tracking id and the Result, which the data callback has no room for: a
            // failure while reading arrives as a finished call with progress 0 and no bytes. No
            // guard is needed here, since the reader calls this through deliver, which has one.
            if (data) {
                data(progress, finished, bytes);
            }
        };
        std::weak_ptr<Self> weak = self.weak_from_this();
        // The null file makes the reader pass the bytes to the callback. With readAvailable set,
        // data is handed on as it arrives instead of in full chunks.
        readChunks(weak, response.body(), request.readAvailable, kChunkSize, 0, length, nullptr, chunks, location)
            .then([weak, request, data](pplx::task<bool> read) {
                bool complete = false;
                try {
                    complete = read.get();
                } catch (...) {
                }
                // When the reader stopped early it has already made the finished call or is silent
                // for shutdown, so another finished call here would be a duplicate or unwanted.
                if (!complete || !weak.lock()) {
                    return;
                }
                DOVRA_LOG_DEBUG(request.describe("Download completed"));
                if (data) {
                    guarded([&] { data(100, kFinished, kNoData); });
                }
            });
    }

    // ---- uploads ----

    static void upload(Self& self, const DataTransferRequest& request, std::shared_ptr<Concurrency::streams::istream> stream,
                       int64_t size, UploadCallback callback)
    {
        // Only a null stream is refused; a size of 0 passes. The test precedes the shutdown check,
        // so missing input is reported even then.
        if (!stream) {
            DOVRA_LOG_WARN("Input data was empty: ");
            deliverUpload(callback, 0, true, RestResponse::error(upload_error::kNoData, true));
            return;
        }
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
        // The request is copied and the stream and callback are moved in, because the work goes on
        // after this call has returned. The null is the configuration, which is filled in by the
        // callback below.
        auto state = std::make_shared<UploadState>(UploadState{request, std::move(stream), size, nullptr, std::move(callback)});
        std::weak_ptr<Self> weak = self.weak_from_this();
        self.createHttpConfig(settings, [weak, state](web::http::client::http_client_config config, std::string) {
            const auto manager = weak.lock();
            if (!manager || manager->mShutdown) {
                return;
            }
            state->config = std::make_shared<web::http::client::http_client_config>(std::move(config));
            // The first part begins at 0. For an upload without parts this one call sends the
            // whole body.
            sendPart(*manager, state, 0);
        });
    }

    static void sendPart(Self& self, const std::shared_ptr<UploadState>& state, int64_t offset)
    {
        const DataTransferRequest& request = state->request;
        try {
            // A copy, so that attaching the TLS recorder does not alter the shared configuration.
            // The recorder has to be attached before the client is built from it, and each part
            // gets a recorder and client of its own.
            web::http::client::http_client_config config = *state->config;
            auto verification = recordTlsVerification(config);
            auto client = std::make_shared<web::http::client::http_client>(request.remoteUri, config);
            web::http::http_request message(web::http::methods::PUT);
            const std::string trackingId = generateTrackingId(self.mIntegrationClient);
            DOVRA_LOG_DEBUG("Upload request trackingId: " + trackingId);
            self.addCommonHeaders(message, trackingId, config.oauth2() == nullptr, {});
            int64_t length = state->size;
            // An empty body skips this even when parts are asked for, as there is no last byte
            // that a range could name. It goes out with length 0 and without Content-Range.
            if (request.isChunked() && state->size > 0) {
                const int64_t part = request.chunkSize;
                // The range is inclusive at both ends. With a size of 250 and parts of 100, offset
                // 0 gives last = 99, "bytes 0-99/250" and length 100. Offset 200 gives last = 249,
                // since 300 is past the end, and length 50.
                const int64_t last = offset + part < state->size ? offset + part - 1 : state->size - 1;
                message.headers().add("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                           std::to_string(last) + "/" + std::to_string(state->size));
                state->stream->seek(offset);
                length = last - offset + 1;
            }
            // Giving the length makes cpprest announce it and read just that many bytes from the
            // stream's current position, which the seek above has set to the start of the part.
            message.set_body(*state->stream, static_cast<utility::size64_t>(length), "application/octet-stream");
            std::weak_ptr<Self> weak = self.weak_from_this();
            const int64_t size = state->size;
            const UploadCallback callback = state->callback;
            // cpprest calls this for both directions, and only the sending side counts here. The
            // number sent relates to the current part, so the offset and the full size are passed
            // along to place it within the whole upload. The 200 is an interim value and not the
            // server's answer; the finished flag is false.
            message.set_progress_handler([weak, callback, offset, size](web::http::message_direction::direction direction,
                                                                         utility::size64_t sent) {
                if (direction == web::http::message_direction::download) {
                    return;
                }
                const auto manager = weak.lock();
                if (!manager || manager->mShutdown) {
                    return;
                }
                deliverUpload(callback, uploadProgress(offset, static_cast<int64_t>(sent), size), false,
                              RestResponse::success(200));
            });
            // The token starts out as none and is replaced under the registry's mutex, which
            // guards the token source. Each part registers again under the caller's cancellation
            // id.
            auto context = self.createOutstandingRequest(request.cancellationId);
            pplx::cancellation_token token = pplx::cancellation_token::none();
            {
                std::lock_guard lock(self.mOutstandingMutex);
                token = context->mTokenSource->get_token();
            }
            const int64_t startTime = dovra::time::getSystemTimeMs();
            // The captured client stays alive until its answer is handled. The captured
            // verification matters too: onUploadAnswer receives it as a plain pointer and does not
            // own it.
            client->request(message, token)
                .then(whileAlive<http_response>(
                    weak, [state, offset, trackingId, startTime, client, verification,
                           context](Self& manager, pplx::task<http_response> outcome) {
                        onUploadAnswer(manager, state, offset, trackingId, startTime, verification.get(),
                                       std::move(outcome));
                    }));
        } catch (const std::system_error& exception) {
            // The handlers run from the specific types to the general one. Each makes a final
            // callback, so a part that cannot be sent ends the whole upload, including any parts
            // that would have followed.
            DOVRA_LOG_WARN(std::string("Failed to read the http response (system error): ") + exception.what());
            RestResponse response = RestResponse::error(exception.code().value(), false);
            response.setErrorMessage(exception.what());
            deliverUpload(state->callback, 0, true, response);
        } catch (const web::uri_exception&) {
            DOVRA_LOG_WARN("Failed to create URI object for in order to upload, error code " +
                           std::to_string(upload_error::kBadUri));
            RestResponse response = RestResponse::error(upload_error::kBadUri, true);
            response.setErrorMessage("Failed to create URI object");
            deliverUpload(state->callback, 0, true, response);
        } catch (const std::exception& exception) {
            DOVRA_LOG_WARN(std::string("Failed to read the http response: ") + exception.what());
            RestResponse response = RestResponse::error(upload_error::kSendFailed, false);
            response.setErrorMessage(std::string("GenericException: ") + exception.what());
            deliverUpload(state->callback, 0, true, response);
        } catch (...) {
            DOVRA_LOG_WARN("Failed to read the http response (unknown error).");
            RestResponse response = RestResponse::error(upload_error::kSendFailed, false);
            response.setErrorMessage("Unknown Casablanca exception");
            deliverUpload(state->callback, 0, true, response);
        }
    }

    static RestResponse successResponse(http_response& response, const std::string& trackingId)
    {
        const uint16_t status = response.status_code();
        const std::string contentType = response.headers().content_type();
        // Blocks until the body has arrived. Raw bytes are taken because cpprest's extract_string
        // throws for content types it does not regard as text.
        const std::vector<unsigned char> bytes = response.extract_vector().get();
        const std::string text(bytes.begin(), bytes.end());
        // An empty body is treated as text even when declared as JSON, since parsing nothing would
        // throw. Malformed JSON does throw, and the exception goes to the handlers of
        // onUploadAnswer.
        RestResponse answer = contentType.find("application/json") != std::string::npos && !text.empty()
                                  ? RestResponse::fromJson(status, trackingId, web::json::value::parse(text), false)
                                  : RestResponse::fromText(status, trackingId, text);
        answer.setHeaders(copyHeaders(response.headers()));
        return answer;
    }

    // Handles the answer to one part: 200 and 201 end the upload with success, 202 asks for the
    // next part, and other statuses or exceptions end it through the lambda below.
    static void onUploadAnswer(Self& self, const std::shared_ptr<UploadState>& state, int64_t offset,
                               const std::string& trackingId, int64_t startTime, const TlsVerification* verification,
                               pplx::task<http_response> outcome)
    {
        const dovra::thread::scoped_name name(dovra::source::location(__FILE__, __LINE__, "_uploadStream"));
        DOVRA_LOG_DEBUG("Upload response trackingId: " + trackingId);
        const bool disconnected = self.wasDisconnected(startTime);
        DOVRA_ASSERT(outcome.is_done());
        // The single way to report a failed upload from here. It adds the tracking id and the
        // connection state to the response, so the branches need not do that themselves.
        const auto failed = [&](RestResponse response) {
            response.setTrackingId(trackingId);
            response.setWasDisconnected(disconnected);
            deliverUpload(state->callback, 0, true, response);
        };
        uint16_t status = 0;
        try {
            http_response response = outcome.get();
            status = response.status_code();
            // Called for its log line; the returned id is not needed, as uploads report the id
            // generated when the part was sent.
            responseTrackingId(response.headers());
            if (status == 200 || status == 201) {
                deliverUpload(state->callback, 100, true, successResponse(response, trackingId));
                return;
            }
            if (status == 202) {
                // With a size of 250 and parts of 100, a 202 for offset 0 leads to 100 and one for
                // offset 100 leads to 200. A 202 for offset 200 gives 300, which is past the end,
                // and the upload fails.
                const int64_t next = offset + state->request.chunkSize;
                // Without parts, or past the last one, another PUT would send what the server already has.
                if (!state->request.isChunked() || next >= state->size) {
                    DOVRA_LOG_WARN("Server asked for another part after the whole body was sent");
                    failed(RestResponse::httpError(status));
                    return;
                }
                // No final callback is made for a part that is followed by another; the caller has
                // only seen progress so far.
                sendPart(self, state, next);
                return;
            }
            if (status == 407) {
                const bool challenged = response.headers().has("Proxy-Authenticate");
                DOVRA_LOG_DEBUG(std::string("Upload refused by a proxy, challenged: ") +
                                StringUtils::boolToString(challenged));
                failed(RestResponse::error(upload_error::kProxyAuthentication, true));
                return;
            }
            failed(RestResponse::httpError(status));
        } catch (...) {
            // Kept as a pointer because transportErrorCode needs the original exception, while the
            // rethrow below serves to find its type and text.
            const auto error = std::current_exception();
            try {
                std::rethrow_exception(error);
            } catch (const web::http::http_exception& exception) {
                uploadTransportFailure(self, exception.what(), transportErrorCode(error, verification), disconnected,
                                       trackingId, failed);
            } catch (const pplx::task_canceled& exception) {
                uploadTransportFailure(self, exception.what(), transportErrorCode(error, verification), disconnected,
                                       trackingId, failed);
            } catch (const std::exception& exception) {
                DOVRA_LOG_WARN(std::string("Failed to read the http response: '") + exception.what());
                RestResponse response = RestResponse::error(upload_error::kPrepareFailed, false);
                response.setErrorMessage(std::string("GenericException: ") + exception.what());
                failed(std::move(response));
            } catch (...) {
                DOVRA_LOG_WARN("Failed to read the http response (unknown error).");
                RestResponse response = RestResponse::error(upload_error::kPrepareFailed, false);
                response.setErrorMessage("Unknown exception");
                failed(std::move(response));
            }
        }
    }

    // A template so that the caller's lambda can be passed without being wrapped. Uploads are not
    // repeated here as downloads are: a client error code is returned as a retriable response, and
    // the decision is left to the caller.
    template <typename Failed>
    static void uploadTransportFailure(Self& self, const std::string& text, int32_t code, bool disconnected,
                                       const std::string& trackingId, const Failed& failed)
    {
        // Shutdown cancels requests under way, and their callers are not told. A cancellation at
        // any other time is reported below like other transport failures.
        if (code == winhttp::kOperationCancelled && self.mShutdown) {
            return;
        }
        DOVRA_LOG_DEBUG("Failed to connect to URL in request " + trackingId + ", wasDisconnected: " +
                        StringUtils::boolToString(disconnected) + ", errorCode: " + std::to_string(code) + " " + text);
        // Tested before the TLS codes, so a code that counts as both is reported as retriable.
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
        RestResponse response = RestResponse::error(code, false);
        response.setErrorMessage("GenericException: " + text);
        failed(std::move(response));
    }
};

void HttpRequestManager::downloadContent(const DataTransferRequest& request, DownloadCallback callback,
                                         const dovra::source::location& location)
{
    DOVRA_LOG_DEBUG("Start downloading content (cancellationId: " + request.cancellationId.toString() + ")");
    // The null file selects a download to memory, where the callback gets the content in pieces.
    Transfers::start(*this, request, std::move(callback), nullptr, location, false);
}

void HttpRequestManager::downloadContentToFile(const DataTransferRequest& request, DownloadCallback callback,
                                               const dovra::source::location& location)
{
    DOVRA_LOG_DEBUG("Start content download. Filename length: " + std::to_string(request.localPath.size()));
    const std::string path = request.localPath;
    // Watches the reports on their way to the caller and removes the target when a failure left it
    // empty. A file that already holds some bytes is kept. The path is copied because the request
    // may be gone by the time a report arrives.
    DownloadCallback wrapper = [path, callback = std::move(callback)](int progress, Finished finished,
                                                                       const std::vector<uint8_t>& data,
                                                                       const std::string& trackingId,
                                                                       const dovra::Result& result) {
        if (!result.isSuccess()) {
            FileUtils files;
            if (files.getFileSize(path) == 0) {
                DOVRA_LOG_ERROR("Download failed, removing empty file.");
                files.removeFile(path);
            }
        }
        if (callback) {
            callback(progress, finished, data, trackingId, result);
        }
    };
    std::string host;
    // Checked before the file is opened, because opening empties it: a request without a host must
    // not cost the caller the existing content.
    UrlUtils::getHost(request.remoteUri, host);
    if (host.empty()) {
        DOVRA_REPORT_FAILURE("!hostName.empty()", "");
        DOVRA_LOG_ERROR("EmptyHostName");
        deliver(wrapper, 0, kFinished, kNoData, {}, failure(0, download_error::kEmptyHost));
        return;
    }
    // Also placed ahead of the opening, so that a call during shutdown leaves the target as it
    // was.
    if (mShutdown) {
        DOVRA_LOG_DEBUG("Already shutdown, skip request");
        return;
    }
    // The continuation below captures this pointer, which keeps the descriptor open until the
    // stream has been opened through it. Were it released earlier, the /proc path would name
    // nothing or some other file.
    const std::shared_ptr<int> target = openDownloadTarget(path);
    if (!target) {
        DOVRA_LOG_ERROR("Failed to open file for writing.");
        deliver(wrapper, 0, kFinished, kNoData, {}, failure(0, download_error::kFile));
        return;
    }
    std::weak_ptr<HttpRequestManager> weak = weak_from_this();
    // The stream opens the very file just checked, through its descriptor, whatever happened to
    // the name in between.
    Concurrency::streams::fstream::open_ostream("/proc/self/fd/" + std::to_string(*target), std::ios_base::out)
        .then([weak, request, wrapper, location, target](pplx::task<Concurrency::streams::ostream> opened) {
            // The stream holds a descriptor of its own from here on.
            closeDownloadTarget(*target);
            // Without a manager the stream still has to be closed. Calling get() also observes a
            // failed open, which pplx would not tolerate if left unlooked at.
            const auto manager = weak.lock();
            if (!manager) {
                try {
                    opened.get().close().wait();
                } catch (...) {
                }
                return;
            }
            const dovra::thread::scoped_name name(location);
            DOVRA_ASSERT(opened.is_done());
            FileStreamPtr file;
            // A failed open surfaces as an exception from get(). Both handlers only log, and the
            // null pointer left behind leads to the kFile report below.
            try {
                file = std::make_shared<Concurrency::streams::ostream>(opened.get());
            } catch (const std::exception& exception) {
                DOVRA_LOG_ERROR(std::string("Failed to open file for writing, error: ") + exception.what());
            } catch (...) {
                DOVRA_LOG_ERROR("Failed to open file for writing.");
            }
            if (!file) {
                deliver(wrapper, 0, kFinished, kNoData, {}, failure(0, download_error::kFile));
                return;
            }
            // The wrapper is passed in place of the caller's callback, so failures in redirected
            // and repeated attempts clean up an empty file as well.
            Transfers::start(*manager, request, wrapper, std::move(file), location, false);
        });
}

void HttpRequestManager::rawHttpRequest(const RawHttpRequest& request, RawStatusCallback statusCallback,
                                        RawDataCallback dataCallback, const dovra::source::location& location)
{
    Transfers::raw(*this, request, std::move(statusCallback), std::move(dataCallback), location);
}

void HttpRequestManager::uploadContentFromMemory(const DataTransferRequest& request, UploadCallback callback)
{
    std::string host;
    UrlUtils::getHost(request.remoteUri, host);
    if (host.empty()) {
        DOVRA_REPORT_FAILURE("!hostName.empty()", "");
        DOVRA_LOG_ERROR("EmptyHostName");
        deliverUpload(callback, 0, true, RestResponse::emptyHost());
        return;
    }
    if (!request.uploadData) {
        DOVRA_LOG_WARN("Unable to upload content from memory, invalid input.");
        deliverUpload(callback, 0, true, RestResponse::error(upload_error::kNoData, true));
        return;
    }
    const auto size = static_cast<int64_t>(request.uploadData->size());
    // The stream gets a copy of the bytes, so it does not depend on the caller's buffer while the
    // upload runs. The copy exists beside the original until the upload is done, which counts for
    // large data.
    auto stream = std::make_shared<Concurrency::streams::istream>(
        Concurrency::streams::bytestream::open_istream(std::vector<uint8_t>(*request.uploadData)));
    Transfers::upload(*this, request, std::move(stream), size, std::move(callback));
}

void HttpRequestManager::uploadContentFromFile(const DataTransferRequest& request, UploadCallback callback)
{
    std::string host;
    UrlUtils::getHost(request.remoteUri, host);
    if (host.empty()) {
        DOVRA_REPORT_FAILURE("!hostName.empty()", "");
        DOVRA_LOG_ERROR("EmptyHostName");
        deliverUpload(callback, 0, true, RestResponse::emptyHost());
        return;
    }
    std::shared_ptr<Concurrency::streams::istream> stream;
    int64_t size = 0;
    try {
        // A negative size means that the file cannot be read; it is thrown to share the handler
        // below. A size of 0 is accepted. The size is taken once, before the file is opened, and
        // later determines the part ranges and the announced length.
        size = FileUtils().getFileSize(request.localPath);
        if (size < 0) {
            throw std::runtime_error("the file cannot be read");
        }
        // The file is read as the PUT goes out, never whole into memory.
        stream = std::make_shared<Concurrency::streams::istream>(
            Concurrency::streams::fstream::open_istream(request.localPath, std::ios_base::in | std::ios_base::binary)
                .get());
    } catch (const std::exception& exception) {
        // Opening the file is waited for above, so a file that cannot be opened is reported here,
        // within the call, before any client is made.
        DOVRA_LOG_ERROR("Unable to upload content from file " + request.localPath + " , error: " + exception.what());
        deliverUpload(callback, 0, true, RestResponse::error(upload_error::kPrepareFailed, true));
        return;
    } catch (...) {
        DOVRA_LOG_ERROR("Unable to upload content from file " + request.localPath);
        deliverUpload(callback, 0, true, RestResponse::error(upload_error::kPrepareFailed, true));
        return;
    }
    // The stream is moved on and lives in the upload's shared state from here, so the file stays
    // open across all parts.
    Transfers::upload(*this, request, std::move(stream), size, std::move(callback));
}

} // namespace network
