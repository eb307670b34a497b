#include "Services/Network/RequestHooks.h"

#include "Services/Network/RestClient/BoundedExchange.h"
#include "Services/Network/RestClient/CappedBody.h"
#include "Utilities/Random.h"
#include "Utilities/RootLogger.h"

#include <cpprest/filestream.h>

namespace network {

namespace {

void runCancelAction(const dovra::guid&, const std::function<void()>& cancelAction)
{
    if (cancelAction) {
        cancelAction();
    }
}

// The body a request's answer is to be read into when that answer has a limit; none otherwise.
std::shared_ptr<CappedBody> cappedBodyOf(const web::http::http_request& request)
{
    const auto& stream = request._get_impl()->_response_stream();
    if (!stream.is_valid()) {
        return nullptr;
    }
    return std::dynamic_pointer_cast<CappedBody>(stream.streambuf().get_base());
}

void sendThroughClient(const HttpClientPtr& client, const web::http::http_request& request,
                       const TokenSourcePtr& tokenSource, ResponseCompletion completion)
{
    pplx::task<web::http::http_response> response;
    try {
        const pplx::cancellation_token token = tokenSource ? tokenSource->get_token() : pplx::cancellation_token::none();
        // An answer with a limit never goes through the client's own reading, which takes in a
        // whole chunk of any declared size before the limit is seen: the bounded exchange reads
        // it, with the client's address and configuration.
        if (auto capped = cappedBodyOf(request)) {
            response = sendBounded(client->base_uri(), client->client_config(), request, std::move(capped), token);
        } else {
            response = client->request(request, token);
        }
    } catch (...) {
        // A request the client refuses at once still reaches the completion, as a failed task.
        response = pplx::task_from_exception<web::http::http_response>(std::current_exception());
    }
    response
        .then([completion = std::move(completion)](pplx::task<web::http::http_response> outcome) {
            try {
                if (completion) {
                    completion(outcome);
                }
            } catch (const std::exception& exception) {
                DOVRA_LOG_ERROR(std::string("Response completion threw: ") + exception.what());
            } catch (...) {
                DOVRA_LOG_ERROR("Response completion threw an unknown exception");
            }
            try {
                outcome.wait();
            } catch (...) {
                // Seen here so that a failure the completion left alone is observed.
            }
        });
}

void sendRestRequest(HttpClientPtr client, web::http::http_request& request, TokenSourcePtr tokenSource, HttpRequest&,
                     ResponseCompletion completion)
{
    sendThroughClient(client, request, tokenSource, std::move(completion));
}

void sendDataTransferRequest(HttpClientPtr client, web::http::http_request& request, TokenSourcePtr tokenSource,
                             DataTransferRequest&, ResponseCompletion completion)
{
    sendThroughClient(client, request, tokenSource, std::move(completion));
}

void sendRawRequest(HttpClientPtr client, web::http::http_request& request, TokenSourcePtr tokenSource,
                    ResponseCompletion completion)
{
    sendThroughClient(client, request, tokenSource, std::move(completion));
}

void sendUploadRequest(HttpClientPtr client, web::http::http_request& request, ResponseCompletion completion)
{
    sendThroughClient(client, request, nullptr, std::move(completion));
}

HttpClientPtr makeHttpClient(const std::string& url, const web::http::client::http_client_config& config)
{
    return std::make_shared<web::http::client::http_client>(url, config);
}

pplx::task<Concurrency::streams::ostream> openDownloadFile(const std::string& path)
{
    return Concurrency::streams::fstream::open_ostream(path, std::ios_base::out);
}

} // namespace

constinit dovra::overrideable<SendUploadRequestSignature> sendUploadRequestHook{&sendUploadRequest};
constinit dovra::overrideable<MakeHttpClientSignature> makeHttpClientHook{&makeHttpClient};
constinit dovra::overrideable<OpenDownloadFileSignature> openDownloadFileHook{&openDownloadFile};
constinit dovra::overrideable<CancelRequestSignature> cancelRequestHook{&runCancelAction};
constinit dovra::overrideable<SendRestRequestSignature> sendRestRequestHook{&sendRestRequest};
constinit dovra::overrideable<SendDataTransferRequestSignature> sendDataTransferRequestHook{&sendDataTransferRequest};
constinit dovra::overrideable<SendRawRequestSignature> sendRawRequestHook{&sendRawRequest};

int64_t retryDelaySeconds(int64_t retryAfterSeconds, uint32_t retryCount)
{
    if (retryAfterSeconds > 0) {
        return retryAfterSeconds;
    }
    const int32_t base = retryCount >= 1 && retryCount < retryBackoffSeconds.size() ? retryBackoffSeconds[retryCount - 1]
                                                                                    : retryBackoffSeconds.back();
    const int32_t half = base / 2;
    // One possible value is no draw and never negated, whatever source the generator has.
    const int32_t jitter = half == 1 ? 1 : dovra::Generator::randomInt(1, half, true);
    return base + jitter;
}

} // namespace network
