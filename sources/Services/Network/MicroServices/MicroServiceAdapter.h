#pragma once

#include "Services/Network/IMicroServices.h"
#include "Utilities/Handle.h"
#include "Utilities/Result.h"

#include <functional>
#include <string>

namespace web::json {
class value;
}

namespace network {
class INetworkManager;
}

// The REST client of the cloud's service-discovery service (service type 50). Stateless; callable
// from any thread. Completions run on the HTTP completion threads. An expired hub makes a call
// throw the handle's exception before anything is sent; its completion is then never called.
namespace MicroServiceAdapter {

using CatalogCompletion = std::function<void(const web::json::value& response, const dovra::Result& result)>;
using UrlCompletion = std::function<void(const std::string& url)>;

// Asks for a catalogue of `kind` and hands the reply's JSON body (JSON null without one) to the
// completion with the outcome, also for failures. `text` is the organisation id (kind 1) or the
// e-mail address (kinds 2 and 3).
void getHostCatalog(const dovra::handle<network::INetworkManager>& hub, network::CatalogType kind,
                    CatalogCompletion completion, const std::string& text);

// Asks for the base URL of the service `second`:`first`; the completion receives it, or "" when
// the reply names none or the call failed (logged at Error).
void getServiceUrl(const dovra::handle<network::INetworkManager>& hub, const std::string& first,
                   const std::string& second, UrlCompletion completion);

// The request path of a catalogue of `kind`, relative to the discovery base URL. The organisation
// id goes into the query percent-encoded as query data, so it stays one value whatever it holds.
std::string buildCatalogPath(network::CatalogType kind, const std::string& text);

// The single-service path "/catalog?ids=" second ":" first, each identifier percent-encoded as
// query data.
std::string buildServiceUrlPath(const std::string& first, const std::string& second);

// 64 lower-case hexadecimal digits of the SHA-256 of the text's bytes; "" when the digest fails.
std::string hashForCatalog(const std::string& text);

// "services"[0]."serviceUrls"[0]."baseUrl" of a single-service reply, or "" for any other shape.
std::string parseServiceBaseUrl(const web::json::value& reply);

} // namespace MicroServiceAdapter
