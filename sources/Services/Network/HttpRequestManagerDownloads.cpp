// Content downloads of the request manager, to memory or to a file, and the chunk reader that
// reads their bodies (raw requests read theirs with it too).

#include "Services/Network/HttpTransferSupport.h"

#include "Services/Network/DNSCache.h"
#include "Services/Network/ExchangeFailure.h"
#include "Services/Network/HttpRequest.h"
#include "Services/Network/IAuthenticationManager.h"
#include "Services/Network/IMicroServices.h"
#include "Services/Network/NetworkHelpers.h"
#include "Services/Network/RequestHooks.h"
#include "Services/Network/RequestUrls.h"
#include "Services/Network/TransferProgress.h"
#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/ThreadNames.h"
#include "Utilities/Time.h"
#include "Utilities/UrlUtils.h"

#include <cpprest/containerstream.h>
#include <cpprest/filestream.h>

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace network {

using web::http::http_response;
using transfer::closeQuietly;
using transfer::deliver;
using transfer::failure;
using transfer::headerValue;
using transfer::kChunkSize;
using transfer::kFinished;
using transfer::kNoData;
using transfer::kNotFinished;
using transfer::responseTrackingId;
namespace download_error = transfer::download_error;

namespace {

// Fetches a URL with GET and hands the content to a callback, as bytes or, when they go to a file,
// as progress alone. A download is a chain of asynchronous steps sharing one attempt record: find
// the address, get a client, send, sort the response by status, read the body in chunks. A
// redirect, a refreshed token or a transient failure returns to the first step with a new attempt
// but the same callback and open file. File downloads first settle which file they write, then
// wrap the callback to check the name at the end and remove an empty leftover.
const char* const kErrorCodesHeader = "Varen-Dovra-Error-Codes";

// Which file a descriptor or a name stands for.
struct FileIdentity {
    // Both fields are needed: an inode number is unique only within its device, so two files on
    // different mounts can share one.
    dev_t device = 0;
    ino_t inode = 0;
    // The defaulted comparison also supplies the != used on identities, including the one between
    // an optional identity and a plain one.
    bool operator==(const FileIdentity&) const = default;
};

// Asks the descriptor and not a path, so the answer stays the same when the file is renamed or its
// name is given to something else. Directories, FIFOs, devices and a failed fstat all come back as
// an empty optional.
std::optional<FileIdentity> regularFileOf(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return FileIdentity{info.st_dev, info.st_ino};
}

// Looks at the name without opening it or following a link.
std::optional<FileIdentity> regularFileAt(const std::string& path, off_t* size = nullptr)
{
    struct stat info {};
    // lstat describes a link itself, so a symbolic link fails the S_ISREG test even when it points
    // to a regular file. A name that turned into a link therefore gives no identity, which callers
    // treat as "not our file".
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    // Written only after the checks above succeed; on failure the caller's variable keeps the
    // value it had.
    if (size) {
        *size = info.st_size;
    }
    return FileIdentity{info.st_dev, info.st_ino};
}

// The download's file, open for writing and emptied: the one the caller reserved, or else the name
// opened here without following a link and without waiting (an open for writing of a FIFO waits
// for a reader, for ever when none comes). Null when what is there is not a regular file.
std::shared_ptr<const ReservedFile> openDownloadTarget(const DataTransferRequest& request)
{
    // Sharing ownership of the reserved file keeps its descriptor usable here whatever the request
    // goes through meanwhile.
    std::shared_ptr<const ReservedFile> file = request.reservedFile;
    if (!file) {
        // O_TRUNC is left out on purpose of the order below: the file is emptied only once it is
        // known to be a regular one. A new file gets mode 0600, readable and writable by its owner
        // alone. O_NOFOLLOW makes the open fail when the last part of the path is a link.
        const int fd =
            ::open(request.localPath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) {
            return nullptr;
        }
        file = std::make_shared<const ReservedFile>(fd);
    }
    // The type check has to come before ftruncate. It also covers a reserved descriptor, which did
    // not pass through the open above, and a FIFO that did open because a reader was already
    // waiting on it.
    if (!regularFileOf(file->fd()) || ::ftruncate(file->fd(), 0) != 0) {
        return nullptr;
    }
    return file;
}

// After a failure the file at the download's name goes when it is still empty, and only when it
// is the download's own file (any regular file before the download has one). Nothing at the name
// is opened: a FIFO put there would hold the thread.
void removeEmptyTarget(const std::string& path, const std::optional<FileIdentity>& written)
{
    off_t size = -1;
    const auto found = regularFileAt(path, &size);
    // Three cases leave the name alone: nothing regular is there, the file holds bytes, or it is
    // another file than the one written. For example, a download that fails after its first 4096
    // bytes reached the disk keeps its partial file, while one refused with a 404 has written
    // nothing and its empty file goes.
    if (!found || size != 0 || (written && *found != *written)) {
        return;
    }
    DOVRA_LOG_ERROR("Download failed, removing empty file.");
    ::unlink(path.c_str());
}

// 304 is not among these although it is a 3xx status: onResponse gives it a branch of its own.
// Others such as 300 fall through to the unhandled status at the end of onResponse.
bool isRedirect(uint16_t status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// What one download attempt carries from step to step. The manager is held weakly by every step.
struct DownloadAttempt {
    // The attempt's own copy, since the steps run after the caller's request may be gone. A second
    // try passes it on unchanged; a redirect replaces it with the one followRedirect makes.
    DataTransferRequest request;
    IHttpRequestManager::DownloadCallback callback;
    // None when downloading to memory.
    FileStreamPtr file;
    dovra::source::location location;
    // Set on an attempt started after a token refresh or a transient failure. The two share this
    // one flag, so a download that was repeated after a 401 is not repeated again for a transport
    // failure, and the other way round.
    bool isRetry = false;
    // Together with the request's token type this is the key of the pooled client, so it is needed
    // again to remove that client. The host reported to the DNS cache after a failure is taken
    // from it too.
    std::string baseAddress;
    std::string path;
    // The id made for the outgoing request, mostly for the log. Callbacks that follow a response
    // usually carry the id read from the response's headers instead, so the two should not be
    // mixed up.
    std::string trackingId;
    int64_t startTime = 0;
    // Registered while the attempt lasts, body included, so that a cancellation reaches every
    // step of it and a stop waits for its end.
    std::shared_ptr<HttpRequestManager::RequestContext> context;
    // How a cancellation reaches the attempt's exchange: never through the library's socket.
    std::shared_ptr<ExchangeCancel> cancel;
};

// The steps of a download as static functions: start picks the address and client, send issues the
// request, onResponse sorts the outcome, and readBody hands a 2xx body to ChunkReader. A path that
// ends a download makes one final callback at most. After restarting through start, a step must
// return without touching the callback or the file, because both now belong to the new attempt
// too.
struct HttpRequestManager::Downloads {
    using Self = HttpRequestManager;
    using AttemptPtr = std::shared_ptr<DownloadAttempt>;

    // Ends the attempt with its one final callback; the file is closed first.
    static void finish(const AttemptPtr& attempt, int progress, const std::string& trackingId,
                       const dovra::Result& result)
    {
        // The order matters for file downloads: the callback may remove the file or start using it
        // by name, so the stream has to be done with it by then.
        closeQuietly(attempt->file);
        deliver(attempt->callback, progress, kFinished, kNoData, trackingId, result);
    }

    // After a shutdown a download under way ends here: after a stop its caller is told it was
    // cancelled, after a plain shutdown nobody is.
    static void endStopped(const Self& self, const FileStreamPtr& file, const DownloadCallback& callback)
    {
        DOVRA_LOG_DEBUG("Already shutdown, skip request");
        closeQuietly(file);
        if (self.mAnswerCancelled) {
            deliver(callback, 0, kFinished, kNoData, {}, failure(0, winhttp::kOperationCancelled, "cancelled"));
        }
    }

    // Also the next step of a download under way (its file opened, a redirect, a second try).
    static void start(Self& self, DataTransferRequest request, DownloadCallback callback, FileStreamPtr file,
                      const dovra::source::location& location, bool isRetry)
    {
        // Checked on each entry, so a shutdown that falls between two tries or between a redirect
        // and its follow-up stops the chain here instead of sending another request.
        if (self.mShutdown) {
            endStopped(self, file, callback);
            return;
        }
        // A fresh record for each try: members not listed here start out empty, so no tracking id,
        // request context or cancel object of an earlier try carries over.
        auto attempt = std::make_shared<DownloadAttempt>(
            DownloadAttempt{std::move(request), std::move(callback), std::move(file), location, isRetry});
        // The parameter was moved from just above, so from here on the request has to be read
        // through the attempt.
        const DataTransferRequest& caller = attempt->request;
        if (caller.remoteUri.empty()) {
            DOVRA_REPORT_FAILURE("!request.remoteUri.empty()", "");
            // The file is of no further use, though the call is not reported finished.
            closeQuietly(attempt->file);
            deliver(attempt->callback, 0, kNotFinished, kNoData, {}, failure(0, download_error::kEmptyHost));
            return;
        }
        // Without a catalogue the address is used as it was given.
        const std::string url = self.mCatalogue ? self.mCatalogue->hostLookup(caller.remoteUri, {}) : caller.remoteUri;
        auto [base, path] = urls::splitBase(url);
        // Neither report ends the download. An empty base is caught a few lines below, where no
        // host can be taken from it.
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
        // The lookup key is the base address and token type alone. The timeout and the compression
        // setting go into a newly made client below, so a download that finds a pooled client runs
        // with the settings that client was made with. When nothing is pooled, control falls
        // through to making one.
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
        // A client is offered for sharing only when this download was itself willing to use a
        // shared one.
        settings.shareable = caller.useSharedClient;
        // The client may be ready after the manager is gone, hence the weak pointer. In that case
        // the lambda does nothing: no callback is made, and the attempt goes away with its last
        // owner.
        std::weak_ptr<Self> weak = self.weak_from_this();
        self.createNewSharedHttpClient(settings, [weak, attempt](std::shared_ptr<ClientEntry> client) {
            if (const auto manager = weak.lock()) {
                send(*manager, attempt, std::move(client));
            }
        });
    }

    static void send(Self& self, const AttemptPtr& attempt, std::shared_ptr<ClientEntry> client)
    {
        if (self.mShutdown) {
            // The shutdown came while the client was made.
            endStopped(self, attempt->file, attempt->callback);
            return;
        }
        // Both levels can be null: the entry itself, or the HTTP client inside it. Either ends the
        // download with kNoClient, file closed.
        if (!client || !client->client) {
            DOVRA_REPORT_FAILURE("client", "");
            DOVRA_LOG_DEBUG("Don't have an http client.");
            finish(attempt, 0, {}, failure(0, download_error::kNoClient));
            return;
        }
        try {
            // Created and registered before the message is built, so that a cancellation arriving
            // before the exchange starts already has an object to act on. The registered lambda
            // owns the cancel object by shared pointer and does not refer to the attempt, so it
            // does not keep the attempt alive.
            auto cancel = std::make_shared<ExchangeCancel>();
            auto context =
                self.createOutstandingRequest(attempt->request.cancellationId, [cancel] { cancel->cancel(); });
            attempt->context = context;
            attempt->cancel = cancel;
            web::http::http_request message(web::http::methods::GET);
            message.set_request_uri(attempt->path);
            attempt->trackingId = generateTrackingId(self.mIntegrationClient);
            // The flag is true when the client has no OAuth2 configuration of its own.
            self.addCommonHeaders(message, attempt->trackingId, client->client->client_config().oauth2() == nullptr,
                                  {});
            // Added after the common headers, and with add, which in cpprest joins values: if a
            // common header already has the same name, the caller's value is appended after a
            // comma and does not replace it.
            for (const auto& [name, value] : attempt->request.headers) {
                message.headers().add(name, value);
            }
            // Taken just before sending; a transport failure compares it with the manager's record
            // of disconnections.
            attempt->startTime = dovra::time::getSystemTimeMs();
            std::weak_ptr<Self> weak = self.weak_from_this();
            // The sending lambda captures by reference, so it has to run before this function
            // returns. The completion lambda runs later and therefore holds the attempt, the
            // client and the request context by value; dropping the client from it could destroy
            // the client in the middle of the exchange.
            sendCancellable(
                message, cancel,
                [&](ResponseCompletion completion) {
                    // No token: the library's own cancellation is never used (ExchangeCancel.h).
                    sendDataTransferRequestHook(client->client, message, nullptr, attempt->request,
                                                std::move(completion));
                },
                whileAlive<http_response>(weak, [attempt, client, context](Self& manager,
                                                                           pplx::task<http_response> outcome) {
                    onResponse(manager, attempt, client, std::move(outcome));
                }));
        } catch (const std::system_error& exception) {
            DOVRA_LOG_ERROR(std::string("Failed to create HTTP client (system_error) for downloading content: ") +
                            exception.what());
            finish(attempt, 0, {}, failure(0, exception.code().value(), exception.what()));
        } catch (const std::exception& exception) {
            DOVRA_LOG_ERROR(std::string("Failed to create HTTP client for downloading content: ") + exception.what());
            finish(attempt, 0, {}, failure(0, download_error::kRequestFailed, exception.what()));
        }
    }

    static void onResponse(Self& self, const AttemptPtr& attempt, const std::shared_ptr<ClientEntry>& client,
                           pplx::task<http_response> outcome)
    {
        const dovra::thread::scoped_name name(attempt->location);
        DOVRA_ASSERT(outcome.is_done());
        http_response response;
        // get() rethrows whatever made the exchange fail. No status was received then, so the
        // failure is reported with status 0; an exception raised further down carries the real
        // one.
        try {
            response = outcome.get();
        } catch (...) {
            onException(self, attempt, client, std::current_exception(), 0);
            return;
        }
        const uint16_t status = response.status_code();
        const std::string trackingId = responseTrackingId(response.headers());
        const DataTransferRequest& caller = attempt->request;
        try {
            // Checked first so that a 2xx answer goes straight to the body. None of the other
            // branches reads a body, which is why a redirect or a second try can take over the
            // file as it is: nothing has been written to it yet.
            if (status >= 200 && status <= 299) {
                readBody(self, attempt, response, trackingId);
                return;
            }
            if (isRedirect(status)) {
                std::string location;
                if (response.headers().match("location", location)) {
                    DataTransferRequest redirected = caller.followRedirect(location);
                    // The same file and callback go on to the new address. The retry flag starts
                    // again at false, so the new address has its own chance of a token refresh or
                    // a second try, even when this attempt was already a retry.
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
                // Reported as a finished success at progress 100 with the ETag but no data, so a
                // caller has to look at the status to tell it from a download that brought
                // content.
                dovra::Result notModified = dovra::Result::success(status, trackingId);
                notModified.setEtag(headerValue(response.headers(), "ETag"));
                finish(attempt, 100, trackingId, notModified);
                return;
            }
            DOVRA_LOG_DEBUG("Failed to download content at URL " + caller.describeUri() + ", status code " +
                            std::to_string(status));
            // Kept unless the header supplies a number. A header of "1204" gives code 1204; text
            // without leading digits, or a number too large for int, makes stoi throw and leaves
            // kUnhandled. The HTTP status is passed on in either case.
            int32_t code = download_error::kUnhandled;
            std::string given;
            if (response.headers().match(kErrorCodesHeader, given)) {
                try {
                    code = std::stoi(given);
                } catch (const std::exception&) {
                    DOVRA_LOG_WARN("Unreadable download error code header");
                }
            }
            finish(attempt, 0, trackingId, dovra::Result(status, code, trackingId));
        } catch (...) {
            onException(self, attempt, client, std::current_exception(), status);
        }
    }

    static void onUnauthorized(Self& self, const AttemptPtr& attempt, const std::string& trackingId)
    {
        // Tested before the credentials, because this attempt already went out after a restart.
        // Without the test a server that keeps answering 401 would cause refresh after refresh.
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
        // While the download waits for the refresh, a cancellation (a stop's among them) ends it at
        // once and lets go of its request context, so the stop need not wait for the refresh; the
        // refresh's answer is then dropped.
        auto waiting = std::make_shared<std::atomic<bool>>(true);
        std::weak_ptr<Self> weakSelf = self.weak_from_this();
        // Held weakly, so that this registration does not itself prolong the attempt once the
        // refresh has been answered.
        std::weak_ptr<DownloadAttempt> weakAttempt = attempt;
        self.createOutstandingRequest(attempt->request.cancellationId, [weakSelf, weakAttempt, waiting] {
            const auto manager = weakSelf.lock();
            const auto waited = weakAttempt.lock();
            // exchange(false) is the claim: it returns true to the first caller and false to the
            // second, even when the cancellation and the refresh's answer run on different
            // threads. The winner alone may close the file and make the final callback. The two
            // lock() tests come first, so the flag is not claimed when there is nothing left to
            // finish.
            if (!manager || !waited || !waiting->exchange(false)) {
                return;
            }
            // Only the first of the refresh's answer and this cancellation touches the attempt.
            const std::shared_ptr<RequestContext> context = std::move(waited->context);
            // A plain shutdown closes the file and tells nobody, the same rule endStopped follows.
            if (manager->mShutdown && !manager->mAnswerCancelled) {
                closeQuietly(waited->file);
                return;
            }
            finish(waited, 0, {}, failure(0, winhttp::kOperationCancelled, "cancelled"));
        });
        self.refreshAccessTokenOnce([attempt, trackingId, waiting](Self& manager, const dovra::Result& outcome) {
            if (!waiting->exchange(false)) {
                return; // cancelled while it waited
            }
            if (!outcome.isSuccess()) {
                DOVRA_LOG_DEBUG(std::string("Failed to refresh ") + bearerKindName(attempt->request.tokenType) +
                                " bearer.");
                // The refresh's own result is passed on, so the caller sees why no token could be
                // had and not just the 401.
                finish(attempt, 0, trackingId, outcome);
                return;
            }
            // The pooled client carries the token it was made with.
            manager.removeSharedHttpClient({attempt->baseAddress, attempt->request.tokenType});
            // Comes after the removal above; in the other order start would find the old client in
            // the pool and send the rejected token again. The true marks the retry, so another 401
            // ends in onUnauthorized's first branch.
            start(manager, attempt->request, attempt->callback, attempt->file, attempt->location, true);
        });
    }

    // Turns an exception from the exchange, or from handling its response, into a result. Only
    // transport failures are looked at further, since only they can lead to a cancellation or a
    // second try; the other kinds end the download at once, and a system error keeps its own code
    // and text.
    static void onException(Self& self, const AttemptPtr& attempt, const std::shared_ptr<ClientEntry>& client,
                            std::exception_ptr error, uint16_t status)
    {
        using Kind = ExchangeFailure::Kind;
        const ExchangeFailure failed = classifyFailure(error, client ? client->verification.get() : nullptr);
        switch (failed.kind) {
        case Kind::Transport:
            onTransportFailure(self, attempt, failed, status);
            return;
        case Kind::TooManyRedirects:
            DOVRA_LOG_DEBUG("Failed to connect to URL in request " + attempt->trackingId + failed.text);
            finish(attempt, 0, {}, failure(status, download_error::kTooManyRedirects));
            return;
        case Kind::BadUri:
            DOVRA_LOG_WARN("Failed to create URI object for in order to download content, error code " +
                           std::to_string(download_error::kBadUri));
            finish(attempt, 0, {}, failure(status, download_error::kBadUri));
            return;
        case Kind::System:
            DOVRA_LOG_DEBUG("Failed to connect (system error) to URL in request " + attempt->trackingId +
                            " in order to download content.");
            finish(attempt, 0, {}, failure(status, failed.code, failed.text));
            return;
        case Kind::Json:
        case Kind::Other:
        case Kind::Unknown:
            DOVRA_LOG_DEBUG("Failed to connect to URL in request " + attempt->trackingId +
                            " in order to download content.");
            finish(attempt, 0, {}, failure(status, download_error::kUnhandled));
            return;
        }
    }

    // A transient failure is tried once more on a new client; a cancelled download is not.
    static void onTransportFailure(Self& self, const AttemptPtr& attempt, const ExchangeFailure& failed,
                                   uint16_t status)
    {
        const int32_t code = failed.code;
        const std::string& text = failed.text;
        // Has to be sorted out before the retry logic. A cancelled download must not be started
        // again, and its host must not be reported to the DNS cache as failing.
        if (code == winhttp::kOperationCancelled) {
            // After a plain shutdown nobody is told; a stop answers.
            if (self.mShutdown && !self.mAnswerCancelled) {
                DOVRA_LOG_DEBUG("Download cancelled during shutdown");
                closeQuietly(attempt->file);
                return;
            }
            DOVRA_LOG_DEBUG("Download cancelled, trackingId: " + attempt->trackingId);
            finish(attempt, 0, {}, failure(status, code, text));
            return;
        }
        // Goes into the log line only; whether to retry is decided from the error code and text
        // below.
        const bool disconnected = self.wasDisconnected(attempt->startTime);
        DOVRA_LOG_DEBUG("Failed to connect to URL in request " + attempt->trackingId +
                        ", wasDisconnected: " + StringUtils::boolToString(disconnected) +
                        ", errorCode: " + std::to_string(code) + " " + text);
        std::string host;
        UrlUtils::getHost(attempt->baseAddress, host);
        // Reported before the retry, so the cache already knows of the failure when the second try
        // looks up the host. There may be no cache at all.
        if (const auto cache = self.dnsCache()) {
            cache->reportHostFailure(host);
        }
        // The two tests cover different evidence: a known client error code, or a message text
        // that shows the response's status line could not be read.
        const bool transient = dovra::isClientErrorCode(code) || isStatusLineFailure(text);
        if (transient && !attempt->isRetry) {
            // Without this a shared download would be given the same pooled client again, and with
            // it the connection that has just failed. Nothing has to be undone in the file, as the
            // failure came before any of the body was written.
            self.removeSharedHttpClient({attempt->baseAddress, attempt->request.tokenType});
            start(self, attempt->request, attempt->callback, attempt->file, attempt->location, true);
            return;
        }
        if (!transient && dovra::isSslErrorCode(code)) {
            DOVRA_LOG_ERROR("HTTP request was canceled because the request failed the ssl verification check: " +
                            text);
        }
        finish(attempt, 0, {}, failure(status, code, text));
    }

    // Starts the reader at offset 0 and makes the final success callback once it is done. The work
    // goes on after this function returns; the continuation holds the attempt, and through it the
    // request's registration, until the body has ended.
    static void readBody(Self& self, const AttemptPtr& attempt, http_response& response, const std::string& trackingId)
    {
        // cpprest gives 0 when the response has no Content-Length, as with a chunked body, so a
        // total of 0 means "unknown" as well as "empty".
        const uint64_t total = response.headers().content_length();
        DOVRA_LOG_DEBUG("File size for download " + attempt->trackingId + " is " + std::to_string(total));
        const uint16_t status = response.status_code();
        const std::string etag = headerValue(response.headers(), "ETag");
        std::weak_ptr<Self> weak = self.weak_from_this();
        ChunkReader::read(weak, response.body(), false, kChunkSize, 0, total, attempt->file, attempt->callback,
                          attempt->location, attempt->cancel)
            .then([weak, attempt, status, etag, trackingId](pplx::task<bool> read) {
                // Stays false when the reader's task throws, so an unexpected exception takes the
                // same path as a download that did not complete.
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
                // False means that the reader has already made the final callback, or that a
                // shutdown ended the download without one. Another callback here would finish the
                // call twice, so only the file is closed.
                if (!complete) {
                    closeQuietly(attempt->file);
                    return;
                }
                if (attempt->file) {
                    try {
                        // Waited for, and not closed quietly, because buffered bytes may reach the
                        // disk only now. The caller hears of success after the file is complete; a
                        // failure at this point turns the whole download into a kFile error.
                        attempt->file->close().wait();
                    } catch (const std::exception& exception) {
                        DOVRA_LOG_ERROR(std::string("Unable to close file handle: ") + exception.what());
                        deliver(attempt->callback, 0, kFinished, kNoData, attempt->trackingId,
                                failure(0, download_error::kFile));
                        return;
                    }
                }
                dovra::Result success = dovra::Result::success(status, trackingId);
                success.setEtag(etag);
                deliver(attempt->callback, 100, kFinished, kNoData, trackingId, success);
            });
    }
};

// Reads one chunk, passes it on, and calls itself for the next from the continuation, so the
// chunks are handled strictly one after another. The task yields true at the end of the body and
// false when reading stopped early. On false the reader has done whatever reporting was due; on
// true it has made no final callback, which is left to its caller.
pplx::task<bool> HttpRequestManager::ChunkReader::read(std::weak_ptr<HttpRequestManager> weak,
                                                      Concurrency::streams::istream body, bool readAvailable,
                                                      uint64_t chunkSize, uint64_t offset, uint64_t total,
                                                      FileStreamPtr file, DownloadCallback callback,
                                                      dovra::source::location location,
                                                      std::shared_ptr<ExchangeCancel> cancel)
{
    const auto self = weak.lock();
    if (!self) {
        return pplx::task_from_result(false);
    }
    // Only reported. Reading goes on, and the first write to the stream decides what becomes of
    // the download.
    if (file && !file->is_open()) {
        DOVRA_REPORT_FAILURE("fileStream->is_open()", "");
    }
    if (self->mShutdown) {
        stopForShutdown(*self, file, body, !cancel, callback);
        return pplx::task_from_result(false);
    }
    // A new buffer for each chunk, so its bytes start at index 0. It is shared with the
    // continuation because the read fills it after this function has returned.
    auto buffer = std::make_shared<Concurrency::streams::container_buffer<std::vector<uint8_t>>>();
    pplx::task<size_t> read;
    try {
        // With readAvailable a single byte is asked for, so the read ends as soon as anything
        // arrives and a slow stream is passed on without waiting for a full chunk.
        read = body.read(*buffer, readAvailable ? 1 : chunkSize);
        if (cancel) {
            read = cancel->race(std::move(read));
        }
    } catch (const web::http::http_exception& exception) {
        reportDownloadException(callback, exception);
        return pplx::task_from_result(false);
    } catch (const std::exception& exception) {
        DOVRA_LOG_WARN(std::string("Failed to write chunk to file: ") + exception.what());
        deliver(callback, 0, kFinished, kNoData, {}, failure(0, download_error::kUnhandled));
        return pplx::task_from_result(false);
    }
    return read.then([weak, body, readAvailable, chunkSize, offset, total, file, callback, location, buffer,
                      cancel](pplx::task<size_t> done) -> pplx::task<bool> {
        const auto manager = weak.lock();
        if (!manager) {
            try {
                // The result is of no use any more, but the task must still be observed: pplx ends
                // the process when a task's exception is dropped unseen.
                done.wait();
            } catch (...) {
            }
            return pplx::task_from_result(false);
        }
        const dovra::thread::scoped_name name(location);
        size_t count = 0;
        try {
            count = done.get();
            if (count > 0 && readAvailable) {
                // Fetches the rest of what has already arrived. If 1 byte was read and 699 more
                // are waiting, the second read adds them behind the first and count becomes 700.
                // The get() does not have to wait for the network, since exactly the available
                // number is requested.
                const size_t available = body.streambuf().in_avail();
                if (available > 0) {
                    const size_t more = body.read(*buffer, available).get();
                    DOVRA_ASSERT(more == available);
                    count += more;
                }
            }
        } catch (const web::http::http_exception& exception) {
            // A shutdown can itself make the read fail, so the flag is looked at before the error
            // is reported; the caller then gets the shutdown's answer and not a network error.
            if (manager->mShutdown) {
                stopForShutdown(*manager, file, body, !cancel, callback);
                return pplx::task_from_result(false);
            }
            reportDownloadException(callback, exception);
            return pplx::task_from_result(false);
        } catch (const std::exception& exception) {
            if (manager->mShutdown) {
                stopForShutdown(*manager, file, body, !cancel, callback);
                return pplx::task_from_result(false);
            }
            DOVRA_LOG_WARN(std::string("Failed to read the next chunk for file, error: ") + exception.what());
            deliver(callback, 0, kFinished, kNoData, {}, failure(0, download_error::kUnhandled));
            return pplx::task_from_result(false);
        }
        // A read of zero bytes marks the end of the body. It is tested before the shutdown flag,
        // so a body that was read to its end still counts as complete when the shutdown comes at
        // this moment.
        if (count == 0) {
            return pplx::task_from_result(true);
        }
        if (manager->mShutdown) {
            stopForShutdown(*manager, file, body, !cancel, callback);
            return pplx::task_from_result(false);
        }
        const std::vector<uint8_t>& bytes = buffer->collection();
        // Takes exactly count bytes, as the buffer's vector is not relied on to be that long and
        // no longer.
        const std::vector<uint8_t> chunk(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
        const int progress = downloadProgress(offset, count, total);
        if (file) {
            try {
                // putn_nocopy works on the caller's memory, so chunk has to outlive the write; the
                // blocking get() ensures that. It also keeps the order, as the next chunk is not
                // read until this one is written.
                const size_t written = file->streambuf().putn_nocopy(chunk.data(), chunk.size()).get();
                if (written != chunk.size()) {
                    // Thrown to reach the handler below, so a write that stored too little ends
                    // the download just as a failed one does.
                    throw std::runtime_error("short write");
                }
            } catch (const std::exception& exception) {
                DOVRA_LOG_WARN(std::string("Failed to write chunk to file: ") + exception.what());
                deliver(callback, 0, kFinished, kNoData, {}, failure(0, download_error::kFile));
                return pplx::task_from_result(false);
            }
            // A file download reports progress alone; the bytes are handed to the callback only
            // when there is no file.
            deliver(callback, progress, kNotFinished, kNoData, {}, dovra::Result());
        } else {
            deliver(callback, progress, kNotFinished, chunk, {}, dovra::Result());
        }
        // The offset counts the bytes passed on so far: after a chunk of 4096 at offset 8192 the
        // next read starts at 12288. Returning the inner task makes the outer one finish only when
        // the whole body has.
        return ChunkReader::read(weak, body, readAvailable, chunkSize, offset + count, total, file, callback, location,
                                 cancel);
    });
}

// Ends a read that a shutdown interrupted. The body is closed here only for readers that were
// given no ExchangeCancel, as the callers pass !cancel for closeBody. Errors from closing are
// swallowed, since they must not keep the cancelled answer below from being delivered.
void HttpRequestManager::ChunkReader::stopForShutdown(const HttpRequestManager& manager, const FileStreamPtr& file,
                                                      Concurrency::streams::istream body, bool closeBody,
                                                      const DownloadCallback& callback)
{
    DOVRA_LOG_WARN("Dovra client framework is shutting down, no need to continue the download.");
    closeQuietly(file);
    try {
        if (closeBody && body.is_valid()) {
            body.close().wait();
        }
    } catch (...) {
    }
    if (manager.mAnswerCancelled) {
        deliver(callback, 0, kFinished, kNoData, {}, failure(0, winhttp::kOperationCancelled, "cancelled"));
    }
}

void HttpRequestManager::ChunkReader::reportDownloadException(const DownloadCallback& callback,
                                                              const web::http::http_exception& exception)
{
    // transportErrorCode works on an exception_ptr, so the caught exception is copied into one.
    const int32_t code = transportErrorCode(std::make_exception_ptr(exception));
    DOVRA_LOG_DEBUG("Exception thrown while downloading file, errorCode: " + std::to_string(code) + " " +
                    exception.what());
    // Adds a line to the log only; the callback gets the same code and text either way.
    if (dovra::isSslErrorCode(code)) {
        DOVRA_LOG_ERROR(std::string("HTTP request was canceled because the request failed the ssl verification "
                                    "check: ") +
                        exception.what());
    }
    deliver(callback, 0, kFinished, kNoData, {}, failure(0, code, exception.what()));
}

// Downloads to memory: the null file makes the reader hand each chunk to the callback. A call made
// after the shutdown returns without any callback, unlike a download already under way, which may
// be answered as cancelled.
void HttpRequestManager::downloadContent(const DataTransferRequest& request, DownloadCallback callback,
                                         const dovra::source::location& location)
{
    DOVRA_LOG_DEBUG("Start downloading content (cancellationId: " + request.cancellationId.toString() + ")");
    if (mShutdown) {
        DOVRA_LOG_DEBUG("Already shutdown, skip request");
        return;
    }
    Downloads::start(*this, request, std::move(callback), nullptr, location, false);
}

// Checks the address, opens and empties the target, then starts the same chain as a memory
// download with a stream attached. The order keeps side effects late: an address without a host,
// or a manager already shut down, leaves the target untouched by the open and the truncation.
void HttpRequestManager::downloadContentToFile(const DataTransferRequest& request, DownloadCallback callback,
                                               const dovra::source::location& location)
{
    DOVRA_LOG_DEBUG("Start content download. Filename length: " + std::to_string(request.localPath.size()));
    const std::string path = request.localPath;
    // The file this download writes, once known: the caller's reserved one from the start, else
    // the one opened below. Written here before any callback can run.
    auto written = std::make_shared<std::optional<FileIdentity>>();
    if (request.reservedFile) {
        *written = regularFileOf(request.reservedFile->fd());
    }
    // Stands between the download and the caller's callback for every report, progress included,
    // and may turn a final success into a failure. It holds path and written by value because it
    // runs long after this function has returned.
    DownloadCallback wrapper = [path, written, callback = std::move(callback)](int progress, Finished finished,
                                                                                const std::vector<uint8_t>& data,
                                                                                const std::string& trackingId,
                                                                                const dovra::Result& result) {
        dovra::Result outcome = result;
        // The caller goes on to use the file by its name: a name that no longer leads to the
        // bytes written here (replaced, or a FIFO put in its place) makes the download a failure.
        if (outcome.isSuccess() && finished.get() && *written && regularFileAt(path) != **written) {
            DOVRA_LOG_ERROR("Downloaded file is no longer at its name.");
            outcome = failure(0, download_error::kFile);
            progress = 0;
        }
        // Uses the outcome as changed above. When the name leads to another file, the identity
        // test in removeEmptyTarget keeps that file, even if it is empty.
        if (!outcome.isSuccess()) {
            removeEmptyTarget(path, *written);
        }
        if (callback) {
            callback(progress, finished, data, trackingId, outcome);
        }
    };
    std::string host;
    UrlUtils::getHost(request.remoteUri, host);
    if (host.empty()) {
        DOVRA_REPORT_FAILURE("!hostName.empty()", "");
        DOVRA_LOG_ERROR("EmptyHostName");
        deliver(wrapper, 0, kFinished, kNoData, {}, failure(0, download_error::kEmptyHost));
        return;
    }
    if (mShutdown) {
        DOVRA_LOG_DEBUG("Already shutdown, skip request");
        return;
    }
    // From here on the target exists and is empty, so each failure reported through the wrapper
    // also cleans it up.
    std::shared_ptr<const ReservedFile> target = openDownloadTarget(request);
    if (!target) {
        DOVRA_LOG_ERROR("Failed to open file for writing.");
        deliver(wrapper, 0, kFinished, kNoData, {}, failure(0, download_error::kFile));
        return;
    }
    *written = regularFileOf(target->fd());
    std::weak_ptr<HttpRequestManager> weak = weak_from_this();
    // The stream opens the very file just checked, through its descriptor, whatever happened to
    // the name in between; the name itself is never opened again.
    // The call is under way while its file is opened, possibly on a pool thread.
    CallActivity activity = beginCall();
    // With descriptor 17 the stream opens "/proc/self/fd/17", which Linux resolves to the open
    // file itself. The descriptor must stay open until then, which is why the continuation holds
    // target.
    openDownloadFileHook("/proc/self/fd/" + std::to_string(target->fd()))
        .then([weak, request, wrapper, location, target,
               activity = std::move(activity)](pplx::task<Concurrency::streams::ostream> opened) mutable {
            // Released as this step returns, once the download's next step holds the call.
            const CallActivity held = std::move(activity);
            // The stream holds a descriptor of its own from here on; the request keeps a caller's
            // reserved one until the download ends.
            target.reset();
            const auto manager = weak.lock();
            if (!manager) {
                try {
                    // The stream may have opened although the manager is gone; closing it releases
                    // its descriptor, and get() observes the task's exception if it did not.
                    opened.get().close().wait();
                } catch (...) {
                }
                return;
            }
            const dovra::thread::scoped_name name(location);
            DOVRA_ASSERT(opened.is_done());
            FileStreamPtr file;
            try {
                // get() throws when the stream could not be opened. Both handlers only log and
                // leave file null, so that the single check below reports every kind of failure.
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
            // The wrapper is passed in place of the caller's callback, so redirects and retries
            // keep the name check and the clean-up. If the manager shut down while the file was
            // being opened, start closes it and ends the download there.
            Downloads::start(*manager, request, wrapper, std::move(file), location, false);
        });
}

} // namespace network
