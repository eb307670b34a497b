/*
 * Sets up a token request's configuration, draws its authorization state on demand and names its
 * proxy as text.
 */
#include "Services/Network/RestClient/OAuth2Records.h"

#include "Services/Network/OAuthRandom.h"

namespace network::oauth2 {

std::string state_generator::generate() const
{
    return randomAlphanumeric(m_length);
}

// No state is drawn here: state() stays empty until regenerate_state() runs. Fields without a
// parameter keep their header defaults, such as the 20 s time-out.
oauth2_config::oauth2_config(std::string client_key, std::string client_secret, std::string auth_endpoint,
                             std::string token_endpoint, std::string redirect_uri, std::string scope,
                             std::string user_agent, pplx::cancellation_token_source cancellation_source)
    : m_client_key(std::move(client_key)),
      m_client_secret(std::move(client_secret)),
      m_auth_endpoint(std::move(auth_endpoint)),
      m_token_endpoint(std::move(token_endpoint)),
      m_redirect_uri(std::move(redirect_uri)),
      m_scope(std::move(scope)),
      m_user_agent(std::move(user_agent)),
      m_cancellation_source(std::move(cancellation_source))
{
}

const std::string& oauth2_config::regenerate_state()
{
    // If generate() throws, the assignment never happens and the previous state stays.
    m_state = m_state_generator.generate();
    return m_state;
}

std::string proxyAddressOf(const oauth2_config& config)
{
    // Only a proxy given by address counts as specified, so automatic discovery also yields an
    // empty string.
    return config.proxy().is_specified() ? config.proxy().address().to_string() : std::string();
}

} // namespace network::oauth2
