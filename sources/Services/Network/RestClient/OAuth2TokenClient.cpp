#include "Services/Network/RestClient/OAuth2TokenClient.h"

#include "Services/Network/NetworkHelpers.h"
#include "Services/Network/RestClient/BoundedExchange.h"
#include "Services/Network/RestClient/CappedBody.h"
#include "Services/Network/TransportErrors.h"
#include "Utilities/Guid.h"
#include "Utilities/PolicyValues.h"

#include <cpprest/asyncrt_utils.h>
#include <cpprest/http_client.h>
#include <cpprest/json.h>
#include <cpprest/oauth2.h>
#include <cpprest/uri.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

namespace network::oauth2 {

namespace {

using web::http::http_request;
using web::http::http_response;
using web::http::oauth2::experimental::oauth2_exception;

// What the service's clients send: the form is always UTF-8 and says so.
constexpr const char* kFormContentType = "application/x-www-form-urlencoded; charset=utf-8";

std::string encoded(const std::string& text)
{
    return web::uri::encode_data_string(text);
}

// "{access_token, scope}": enough to see what the answer held without a token reaching a log.
std::string memberNames(const web::json::value& answer)
{
    if (!answer.is_object()) {
        return "(not an object)";
    }
    std::string names = "{";
    for (const auto& member : answer.as_object()) {
        if (names.size() > 1) {
            names += ", ";
        }
        names += member.first;
    }
    return names + "}";
}

int64_t expiresInValue(const web::json::value& value)
{
    if (value.is_number()) {
        const web::json::number& number = value.as_number();
        if (number.is_int64()) {
            return number.to_int64();
        }
        const double seconds = value.as_double();
        if (seconds >= -9.2e18 && seconds <= 9.2e18) {
            return static_cast<int64_t>(seconds);
        }
    } else if (value.is_string()) {
        const std::string& text = value.as_string();
        int64_t seconds = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (error == std::errc() && end == text.data() + text.size()) {
            return seconds;
        }
    }
    throw oauth2_exception("response json has an invalid 'expires_in'");
}

// An answer whose body was read whole; `body` is empty when it was larger than kTokenAnswerLimit,
// declared or sent, and then nothing of it past the limit was read.
struct Received {
    http_response response;
    std::optional<std::string> body;
};

std::optional<uint64_t> declaredLength(const http_response& response)
{
    uint64_t length = 0;
    if (response.headers().match(web::http::header_names::content_length, length)) {
        return length;
    }
    return std::nullopt;
}

// Empty for a proxy challenge and for an answer without a content type, as the service's clients
// expect; otherwise the body as it may be logged (bounded, tokens redacted), or empty when it
// was too large to read.
std::string errorText(const Received& answer)
{
    if (answer.response.status_code() == web::http::status_codes::ProxyAuthRequired ||
        !answer.response.headers().has(web::http::header_names::content_type) || !answer.body) {
        return {};
    }
    return loggableServerText(*answer.body);
}

// The OAuth error code of a JSON error answer, empty for any other.
std::string errorCodeOf(const Received& answer)
{
    if (!answer.body || answer.response.headers().content_type().find("json") == std::string::npos) {
        return {};
    }
    try {
        return oauthErrorCode(web::json::value::parse(*answer.body));
    } catch (const std::exception&) {
        return {};
    }
}

// What a request answered with 300 or more throws: its status, headers, the message `prefix` and
// the error text, and the OAuth error code the answer names.
[[noreturn]] void throwHttpError(const Received& answer, const std::string& prefix)
{
    throw oauth2_http_exception(answer.response.status_code(), answer.response.headers(), prefix + errorText(answer),
                                errorCodeOf(answer));
}

// The body of a successful token answer as JSON; an answer too large to be one fails here.
web::json::value answerJson(const Received& answer)
{
    if (!answer.body) {
        throw oauth2_exception("the answer is larger than a token answer can be");
    }
    return web::json::value::parse(*answer.body);
}

// Posts `request` to `endpoint` through the configuration's proxy, under its certificate callback
// and cancellation source, and reads its answer's body, never more than kTokenAnswerLimit of it:
// the bounded exchange refuses an answer that declares or sends more before it is read, however
// it is framed. A transport failure comes back as an http_exception carrying the transport number.
pplx::task<Received> receive(const oauth2_config& config, http_request request, const std::string& endpoint,
                             std::optional<std::chrono::microseconds> timeout)
{
    auto body = std::make_shared<CappedBody>(kTokenAnswerLimit);
    std::shared_ptr<TlsVerification> verification;
    pplx::task<http_response> sent;
    try {
        web::http::client::http_client_config clientConfig;
        // The request carries the client's secret and a grant: a redirect would hand both to
        // whatever host the answer names. A 3xx ends as the request's HTTP error instead.
        clientConfig.set_max_redirects(0);
        clientConfig.set_proxy(config.proxy());
        // Without a time-out of its own the request has the library's 30 s.
        clientConfig.set_timeout(
            SystemPolicy::requestTimeoutFor(timeout.value_or(std::chrono::microseconds(std::chrono::seconds(30)))));
        const web::uri uri(endpoint);
        verification = recordTlsVerification(clientConfig, uri.host(), config.certificate_callback());
        sent = sendBounded(uri, clientConfig, std::move(request), body, config.cancellation_source().get_token())
                   .then([verification](pplx::task<http_response> outcome) {
                       try {
                           return outcome.get();
                       } catch (const pplx::task_canceled&) {
                           throw;
                       } catch (const web::http::http_exception& error) {
                           throw web::http::http_exception(
                               transportErrorCode(std::current_exception(), verification.get()), error.what());
                       }
                   });
    } catch (...) {
        sent = pplx::task_from_exception<http_response>(std::current_exception());
    }
    return sent.then([body, verification](http_response response) {
        const std::optional<uint64_t> declared = declaredLength(response);
        const bool tooLarge = declared && *declared > kTokenAnswerLimit;
        // The body's end is waited for even when it is refused, so its failure is always seen.
        return response.content_ready().then([body, response, tooLarge, verification](pplx::task<http_response> ended) {
            std::exception_ptr failure;
            try {
                ended.get();
            } catch (...) {
                failure = std::current_exception();
            }
            if (tooLarge || body->exceeded()) {
                return Received{response, std::nullopt};
            }
            if (failure) {
                // A body cut by the transport (a cancellation, a time-out, a reset) fails with the
                // transport number, as a request cut before its answer's head does.
                try {
                    std::rethrow_exception(failure);
                } catch (const web::http::http_exception& error) {
                    throw web::http::http_exception(transportErrorCode(failure, verification.get()), error.what());
                }
            }
            return Received{response, body->take()};
        });
    });
}

http_request formRequest(const std::string& userAgent)
{
    http_request request(web::http::methods::POST);
    request.set_request_uri("");
    if (!userAgent.empty()) {
        request.headers().add(web::http::header_names::user_agent, userAgent);
    }
    return request;
}

// The common step of the grants and the revocation: the optional headers and scopes, the client
// credentials (Basic header or form fields), and the form itself.
pplx::task<Received> requestToken(const oauth2_config& config, web::uri_builder body, const std::string& endpoint)
{
    http_request request = formRequest(config.user_agent());
    if (!config.tracking_id().empty()) {
        request.headers().add(kTrackingIdHeader, config.tracking_id());
    }
    if (!config.scope().empty()) {
        body.append_query("scope", encoded(config.scope()), false);
    }
    if (!config.upgrade_scope().empty()) {
        body.append_query("upgrade_scope", encoded(config.upgrade_scope()), false);
    }
    if (config.http_basic_auth()) {
        const std::string credentials = encoded(config.client_key()) + ":" + encoded(config.client_secret());
        request.headers().add(web::http::header_names::authorization,
                              "Basic " + utility::conversions::to_base64(
                                             std::vector<unsigned char>(credentials.begin(), credentials.end())));
    } else {
        body.append_query("client_id", encoded(config.client_key()), false);
        body.append_query("client_secret", encoded(config.client_secret()), false);
    }
    request.set_body(body.query(), kFormContentType);
    return receive(config, std::move(request), endpoint, config.timeout());
}

pplx::task<void> requestGrant(oauth2_config& config, web::uri_builder body)
{
    return requestToken(config, std::move(body), config.token_endpoint()).then([&config](const Received& answer) {
        if (answer.response.status_code() >= 300) {
            throwHttpError(answer, "Unhandled http response: ");
        }
        config.set_token(tokenFromJson(answerJson(answer), config.scope()));
    });
}

} // namespace

oauth2_token tokenFromJson(const web::json::value& answer, const std::string& requestedScope)
{
    if (!answer.is_object() || !answer.has_field("access_token")) {
        throw oauth2_exception("response json contains no 'access_token': " + memberNames(answer));
    }
    // The texts below name no other member: a reduction whose failure mentions "scope" would be
    // taken for a refused scope.
    if (!answer.at("access_token").is_string() || answer.at("access_token").as_string().empty()) {
        throw oauth2_exception("response json has no usable 'access_token'");
    }
    oauth2_token token(answer.at("access_token").as_string());
    if (!answer.has_string_field("token_type")) {
        throw oauth2_exception("response json contains no 'token_type'");
    }
    token.set_token_type(answer.at("token_type").as_string());
    if (!utility::details::str_iequal(token.token_type(), "bearer")) {
        throw oauth2_exception("only 'token_type=bearer' access tokens are currently supported: " +
                               memberNames(answer));
    }
    if (answer.has_field("refresh_token")) {
        token.set_refresh_token(answer.at("refresh_token").as_string());
    }
    token.set_expires_in(answer.has_field("expires_in") ? expiresInValue(answer.at("expires_in"))
                                                        : kDefaultTokenLifetimeSeconds);
    if (token.expires_in() <= 0) {
        throw oauth2_exception("response json has an 'expires_in' of no time");
    }
    token.set_scope(answer.has_field("scope") ? answer.at("scope").as_string() : requestedScope);
    return token;
}

std::string oauthErrorCode(const web::json::value& answer)
{
    if (!answer.is_object() || !answer.has_string_field("error")) {
        return {};
    }
    const std::string& code = answer.at("error").as_string();
    if (code.empty() || code.size() > 64) {
        return {};
    }
    for (const char c : code) {
        // RFC 6749 §5.2: %x20-21 / %x23-5B / %x5D-7E.
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
            return {};
        }
    }
    return code;
}

pplx::task<void> requestTokenWithCode(oauth2_config& config, const std::string& code, const std::string& grantType)
{
    web::uri_builder body;
    body.append_query("grant_type", grantType, false);
    body.append_query("code", encoded(code), false);
    body.append_query("redirect_uri", encoded(config.redirect_uri()), false);
    if (!config.user_info().empty()) {
        body.append_query("user_info", encoded(config.user_info()), false);
    }
    if (!config.code_verifier().empty()) {
        body.append_query("code_verifier", encoded(config.code_verifier()), false);
    }
    return requestGrant(config, std::move(body));
}

pplx::task<void> requestTokenWithRefresh(oauth2_config& config)
{
    web::uri_builder body;
    body.append_query("grant_type", "refresh_token", false);
    body.append_query("refresh_token", encoded(config.token().refresh_token()), false);
    return requestGrant(config, std::move(body));
}

pplx::task<void> revokeToken(oauth2_config& config)
{
    web::uri_builder body;
    body.append_query("token", encoded(config.token().refresh_token()), false);
    // A revocation is told by its status alone; whatever its body, it is not kept.
    return requestToken(config, std::move(body), config.revoke_endpoint()).then([](const Received& answer) {
        if (answer.response.status_code() >= 300) {
            throwHttpError(answer, "Unhandled http response: ");
        }
    });
}

} // namespace network::oauth2

namespace network {

oauth2_token_scope_reducer::oauth2_token_scope_reducer(oauth2::oauth2_token token, oauth2::oauth2_config config)
    : mToken(std::move(token)), mConfig(std::move(config))
{
}

pplx::task<oauth2::oauth2_token> oauth2_token_scope_reducer::create_reduced_scoped_token() const
{
    web::uri_builder body;
    body.append_query("grant_type", oauth2::kScopeReductionGrant);
    body.append_query("token", mToken.access_token());
    body.append_query("scope", web::uri::encode_data_string(mConfig.scope()), false);
    body.append_query("client_id", web::uri::encode_data_string(mConfig.client_key()), false);
    body.append_query("client_secret", web::uri::encode_data_string(mConfig.client_secret()), false);

    web::http::http_request request = oauth2::formRequest(mConfig.user_agent());
    request.headers().add(oauth2::kTrackingIdHeader, "ITCLIENT_" + dovra::guid::generateString());
    request.set_body(body.query(), oauth2::kFormContentType);

    const std::string scope = mConfig.scope();
    return oauth2::receive(mConfig, std::move(request), mConfig.token_endpoint(), std::nullopt)
        .then([scope](const oauth2::Received& answer) {
            if (answer.response.status_code() >= 300) {
                oauth2::throwHttpError(answer, "Received a http error from the server: ");
            }
            return oauth2::tokenFromJson(oauth2::answerJson(answer), scope);
        });
}

} // namespace network
