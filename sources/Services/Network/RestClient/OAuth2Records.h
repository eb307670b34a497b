#pragma once

// The token record and the token-request configuration of every sign-in step. The REST library
// declares records of the same names with fewer fields in its own namespace; ours live apart so
// both can be used in one translation unit.

#include "Services/Certificates/CertificateInfo.h"

#include <cpprest/details/web_utilities.h>
#include <cpprest/http_headers.h>
#include <pplx/pplxcancellation_token.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace network::oauth2 {

// Copied by value.
class oauth2_token {
public:
    explicit oauth2_token(std::string access_token = {}) : m_access_token(std::move(access_token)) {}

    // Empty means the record holds no valid access token.
    const std::string& access_token() const { return m_access_token; }
    void set_access_token(std::string value) { m_access_token = std::move(value); }
    const std::string& refresh_token() const { return m_refresh_token; }
    void set_refresh_token(std::string value) { m_refresh_token = std::move(value); }
    const std::string& token_type() const { return m_token_type; }
    void set_token_type(std::string value) { m_token_type = std::move(value); }
    // Granted scopes, separated by single spaces.
    const std::string& scope() const { return m_scope; }
    void set_scope(std::string value) { m_scope = std::move(value); }
    // Seconds from issue; -1 when the server gave none.
    int64_t expires_in() const { return m_expires_in; }
    void set_expires_in(int64_t value) { m_expires_in = value; }
    // Wall-clock seconds since 1970 at which the token expires; 0 when not recorded.
    int64_t expires_at() const { return m_expires_at; }
    void set_expires_at(int64_t value) { m_expires_at = value; }

    bool is_valid_access_token() const { return !m_access_token.empty(); }

private:
    std::string m_access_token;
    std::string m_refresh_token;
    std::string m_token_type;
    std::string m_scope;
    int64_t m_expires_in = -1;
    int64_t m_expires_at = 0;
};

// Draws authorization-request states. Unlike a clock-seeded generator, every state comes from the
// cryptographic random source, so a state cannot be predicted from the time of the request.
class state_generator {
public:
    explicit state_generator(size_t length = 32) : m_length(length) {}
    size_t length() const { return m_length; }
    // Throws encryption::insufficient_entropy_exception when the random source cannot deliver.
    std::string generate() const;

private:
    size_t m_length;
};

// Judges the server chain of a token request's TLS connection after OpenSSL accepted it (the
// record: DER chain leaf first, host, error, verified); false fails the handshake.
using certificate_callback =
    std::function<bool(const std::shared_ptr<web::http::client::certificate_info>& chain)>;

// What a token request throws for an answer with a status of 300 or more. The headers are a copy
// of the answer's; what() is the message.
class oauth2_http_exception : public std::exception {
public:
    oauth2_http_exception(uint16_t status, web::http::http_headers headers, std::string message,
                          std::string error = {})
        : m_status(status), m_headers(std::move(headers)), m_message(std::move(message)), m_error(std::move(error))
    {
    }
    const char* what() const noexcept override { return m_message.c_str(); }
    uint16_t status() const { return m_status; }
    const web::http::http_headers& headers() const { return m_headers; }
    // The "error" member of a JSON answer ("invalid_grant", "invalid_client", ...); empty when the
    // answer named none, or named one that is no OAuth error code.
    const std::string& error() const { return m_error; }

private:
    uint16_t m_status;
    web::http::http_headers m_headers;
    std::string m_message;
    std::string m_error;
};

// The configuration of one token request; how each field reaches the wire is the token
// requests' business.
class oauth2_config {
public:
    oauth2_config(std::string client_key, std::string client_secret, std::string auth_endpoint,
                  std::string token_endpoint, std::string redirect_uri, std::string scope, std::string user_agent,
                  pplx::cancellation_token_source cancellation_source = {});

    const std::string& client_key() const { return m_client_key; }
    const std::string& client_secret() const { return m_client_secret; }
    const std::string& auth_endpoint() const { return m_auth_endpoint; }
    const std::string& token_endpoint() const { return m_token_endpoint; }
    const std::string& redirect_uri() const { return m_redirect_uri; }

    // Empty when the token type has no revocation endpoint.
    const std::string& revoke_endpoint() const { return m_revoke_endpoint; }
    void set_revoke_endpoint(std::string value) { m_revoke_endpoint = std::move(value); }
    const std::string& user_info() const { return m_user_info; }
    void set_user_info(std::string value) { m_user_info = std::move(value); }
    const std::string& scope() const { return m_scope; }
    void set_scope(std::string value) { m_scope = std::move(value); }
    const std::string& upgrade_scope() const { return m_upgrade_scope; }
    void set_upgrade_scope(std::string value) { m_upgrade_scope = std::move(value); }
    const std::string& state() const { return m_state; }
    // Replaces the state with a fresh one of the generator. Throws what the generator throws.
    const std::string& regenerate_state();
    const std::string& user_agent() const { return m_user_agent; }
    void set_user_agent(std::string value) { m_user_agent = std::move(value); }
    const std::string& tracking_id() const { return m_tracking_id; }
    void set_tracking_id(std::string value) { m_tracking_id = std::move(value); }
    const std::string& code_verifier() const { return m_code_verifier; }
    void set_code_verifier(std::string value) { m_code_verifier = std::move(value); }
    std::chrono::microseconds timeout() const { return m_timeout; }
    void set_timeout(std::chrono::microseconds value) { m_timeout = value; }
    bool implicit_grant() const { return m_implicit_grant; }
    void set_implicit_grant(bool value) { m_implicit_grant = value; }
    bool bearer_auth() const { return m_bearer_auth; }
    bool http_basic_auth() const { return m_http_basic_auth; }
    void set_http_basic_auth(bool value) { m_http_basic_auth = value; }
    const std::string& access_token_key() const { return m_access_token_key; }
    const pplx::cancellation_token_source& cancellation_source() const { return m_cancellation_source; }
    const oauth2_token& token() const { return m_token; }
    oauth2_token& token() { return m_token; }
    void set_token(oauth2_token value) { m_token = std::move(value); }
    const oauth2::state_generator& state_generator() const { return m_state_generator; }
    const web::web_proxy& proxy() const { return m_proxy; }
    void set_proxy(web::web_proxy value) { m_proxy = std::move(value); }
    const oauth2::certificate_callback& certificate_callback() const { return m_certificate_callback; }
    void set_certificate_callback(oauth2::certificate_callback value) { m_certificate_callback = std::move(value); }

private:
    std::string m_client_key;
    std::string m_client_secret;
    std::string m_auth_endpoint;
    std::string m_token_endpoint;
    std::string m_redirect_uri;
    std::string m_revoke_endpoint;
    std::string m_user_info;
    std::string m_scope;
    std::string m_upgrade_scope;
    std::string m_state;
    std::string m_user_agent;
    std::string m_tracking_id;
    std::string m_code_verifier;
    std::chrono::microseconds m_timeout = std::chrono::seconds(20);
    bool m_implicit_grant = false;
    bool m_bearer_auth = true;
    bool m_http_basic_auth = true;
    std::string m_access_token_key = "access_token";
    pplx::cancellation_token_source m_cancellation_source;
    oauth2_token m_token;
    oauth2::state_generator m_state_generator;
    web::web_proxy m_proxy;
    oauth2::certificate_callback m_certificate_callback =
        [](const std::shared_ptr<web::http::client::certificate_info>&) { return true; };
};

// The proxy a token request goes through, as proxy prompts and credential stores name it; empty
// for none.
std::string proxyAddressOf(const oauth2_config& config);

} // namespace network::oauth2
