#include "Services/Network/RestClient/OAuth2TokenClient.h"

#include "Services/Network/NetworkHelpers.h"
#include "Services/Network/TransportErrors.h"
#include "Utilities/Guid.h"
#include "Utilities/PolicyValues.h"

#include <cpprest/asyncrt_utils.h>
#include <cpprest/http_client.h>
#include <cpprest/json.h>
#include <cpprest/oauth2.h>
#include <cpprest/uri.h>

#include <charconv>
#include <limits>
#include <optional>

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

// Empty for a proxy challenge and for an answer without a content type, as the service's clients
// expect; otherwise the body as it may be logged (bounded, tokens redacted), or empty when it
// cannot be read.
std::string errorText(const http_response& response)
{
    if (response.status_code() == web::http::status_codes::ProxyAuthRequired ||
        !response.headers().has(web::http::header_names::content_type)) {
        return {};
    }
    try {
        return loggableServerText(response.extract_utf8string(true).get());
    } catch (...) {
        return {};
    }
}

// Posts `request` to `endpoint` through the configuration's proxy, under its certificate callback
// and cancellation source. A transport failure comes back as an http_exception carrying the
// transport number.
pplx::task<http_response> send(const oauth2_config& config, http_request request, const std::string& endpoint,
                               std::optional<std::chrono::microseconds> timeout)
{
    try {
        web::http::client::http_client_config clientConfig;
        // The request carries the client's secret and a grant: a redirect would hand both to
        // whatever host the answer names. A 3xx ends as the request's HTTP error instead.
        clientConfig.set_max_redirects(0);
        clientConfig.set_proxy(config.proxy());
        // Without a time-out of its own the request has the library's 30 s.
        clientConfig.set_timeout(
            SystemPolicy::limitedRequestTimeout(timeout.value_or(std::chrono::microseconds(std::chrono::seconds(30)))));
        const web::uri uri(endpoint);
        auto verification = recordTlsVerification(clientConfig, uri.host(), config.certificate_callback());
        auto client = std::make_shared<web::http::client::http_client>(uri, clientConfig);
        return client->request(std::move(request), config.cancellation_source().get_token())
            .then([client, verification](pplx::task<http_response> sent) {
                try {
                    return sent.get();
                } catch (const pplx::task_canceled&) {
                    throw;
                } catch (const web::http::http_exception& error) {
                    throw web::http::http_exception(transportErrorCode(std::current_exception(), verification.get()),
                                                    error.what());
                }
            });
    } catch (...) {
        return pplx::task_from_exception<http_response>(std::current_exception());
    }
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
pplx::task<http_response> requestToken(const oauth2_config& config, web::uri_builder body, const std::string& endpoint)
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
    return send(config, std::move(request), endpoint, config.timeout());
}

pplx::task<void> requestGrant(oauth2_config& config, web::uri_builder body)
{
    return requestToken(config, std::move(body), config.token_endpoint())
        .then([](http_response response) {
            if (response.status_code() >= 300) {
                throw oauth2_http_exception(response.status_code(), response.headers(),
                                            "Unhandled http response: " + errorText(response));
            }
            return response.extract_json(true);
        })
        .then([&config](const web::json::value& answer) { config.set_token(tokenFromJson(answer, config.scope())); });
}

} // namespace

oauth2_token tokenFromJson(const web::json::value& answer, const std::string& requestedScope)
{
    if (!answer.is_object() || !answer.has_field("access_token")) {
        throw oauth2_exception("response json contains no 'access_token': " + memberNames(answer));
    }
    oauth2_token token(answer.at("access_token").as_string());
    token.set_token_type(answer.has_field("token_type") ? answer.at("token_type").as_string() : "bearer");
    if (!utility::details::str_iequal(token.token_type(), "bearer")) {
        throw oauth2_exception("only 'token_type=bearer' access tokens are currently supported: " +
                               memberNames(answer));
    }
    if (answer.has_field("refresh_token")) {
        token.set_refresh_token(answer.at("refresh_token").as_string());
    }
    if (answer.has_field("expires_in")) {
        token.set_expires_in(expiresInValue(answer.at("expires_in")));
    }
    token.set_scope(answer.has_field("scope") ? answer.at("scope").as_string() : requestedScope);
    return token;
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
    return requestToken(config, std::move(body), config.revoke_endpoint()).then([](const http_response& response) {
        if (response.status_code() >= 300) {
            throw oauth2_http_exception(response.status_code(), response.headers(),
                                        "Unhandled http response: " + errorText(response));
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
    using web::http::http_response;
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
    return oauth2::send(mConfig, std::move(request), mConfig.token_endpoint(), std::nullopt)
        .then([](http_response response) {
            if (response.status_code() >= 300) {
                throw oauth2::oauth2_http_exception(response.status_code(), response.headers(),
                                                    "Received a http error from the server: " +
                                                        oauth2::errorText(response));
            }
            return response.extract_json(true);
        })
        .then([scope](const web::json::value& answer) { return oauth2::tokenFromJson(answer, scope); });
}

} // namespace network
