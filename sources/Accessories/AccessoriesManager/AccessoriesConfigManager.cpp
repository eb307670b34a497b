/*
 * Sends two kinds of GET through the network manager, one for a device's cloud configuration and
 * one for a settings schema, and passes usable answers to the caller's callback. The network
 * manager is looked up through the core framework handle on each request, so a missing one ends
 * the request with a log line and no callback. The answer handlers hold this object weakly and
 * drop answers that arrive after it is gone, which also means it must be owned by a shared_ptr for
 * a callback to run at all. Schema chunks gather in one shared record and pass through
 * prepareSchema once the download has finished.
 */
#include "Accessories/AccessoriesManager/AccessoriesConfigManager.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/DataWarehouse/Crypto/CryptoUtils.h"
#include "Services/Network/DataTransferRequest.h"
#include "Services/Network/INetworkManager.h"
#include "Services/Network/RestRequest.h"
#include "Services/Network/RestResponse.h"
#include "Utilities/Result.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"

#include <cpprest/json.h>
#include <utf8.h>

#include <chrono>
#include <exception>
#include <vector>

namespace {

// Starting capacity only; the buffer still grows past it, up to the limit that kMaxSchemaBytes
// sets.
constexpr size_t kSchemaReserve = 10000;
constexpr std::chrono::seconds kSchemaTimeout{30};

// An exception on the way to the manager becomes a null pointer, so callers need one check instead
// of a try block.
std::shared_ptr<network::INetworkManager> networkManagerOf(const dovra::handle<ICoreFramework>& core)
{
    try {
        return core.lock()->getNetworkManager().lock();
    } catch (const std::exception&) {
        return nullptr;
    }
}

// What one schema download collects; touched only by that download's progress handler.
struct SchemaDownload {
    // Chunks joined in order of arrival and left undecoded until the end, because a chunk border
    // may fall inside a multi-byte character.
    std::string bytes;
    std::string productDisplayName;
    AccessoriesConfigManager::SchemaCallback callback;
};

} // namespace

AccessoriesConfigManager::AccessoriesConfigManager(dovra::handle<ICoreFramework> coreFramework)
    : mCoreFramework(std::move(coreFramework))
{
}

AccessoriesConfigManager::~AccessoriesConfigManager() = default;

void AccessoriesConfigManager::onConfigReport(const std::string&, const std::string&) {}

// An empty result means the service cannot be reached yet, and getConfig gives up on it. A lookup
// that throws leaves its pointer null and ends in the same way.
std::string AccessoriesConfigManager::serviceBaseUrl()
{
    std::shared_ptr<ICoreFramework> core;
    try {
        core = mCoreFramework.lock();
    } catch (const std::exception&) {
    }
    if (!core) {
        DOVRA_LOG_ERROR("core framework missing");
        return {};
    }
    std::shared_ptr<network::INetworkManager> network;
    try {
        network = core->getNetworkManager().lock();
    } catch (const std::exception&) {
    }
    if (!network) {
        return {};
    }
    return StringUtils::wideToUtf8(network->getServiceUrlByType(kDeviceConfigurationServiceType, u""));
}

std::string AccessoriesConfigManager::configurationPath(const std::string& deviceUrl)
{
    // A device URL may hold slashes or question marks that would change the request path; the
    // base64url alphabet has neither. For example, "a/b" gives "/configuration/YS9i".
    return "/configuration/" + CryptoUtils::base64UrlEncode(deviceUrl);
}

void AccessoriesConfigManager::getConfig(const std::string& deviceUrl, ConfigCallback callback)
{
    if (!callback) {
        DOVRA_LOG_WARN("callback unavailable, ignoring config request");
        return;
    }
    const std::string baseUrl = serviceBaseUrl();
    if (baseUrl.empty()) {
        DOVRA_LOG_WARN("device config is not ready.");
        return;
    }
    // The manager that serviceBaseUrl used was not kept, so it is looked up and checked again
    // here.
    const auto network = networkManagerOf(mCoreFramework);
    if (!network) {
        DOVRA_LOG_WARN("device config is not ready.");
        return;
    }
    network::RestRequest request(network::HttpMethod::GET, kDeviceConfigurationServiceType,
                                 configurationPath(deviceUrl), web::json::value::null(), "getConfig", {}, {});
    request.url = baseUrl;
    std::weak_ptr<AccessoriesConfigManager> weakSelf = weak_from_this();
    network->httpRestRequest(
        request,
        [weakSelf, callback = std::move(callback)](const network::RestResponse& response) {
            if (!weakSelf.lock()) {
                return;
            }
            if (response.errorHappened()) {
                DOVRA_LOG_WARN("failed to fetch device config, status " +
                               std::to_string(response.statusOrErrorCode()));
                return;
            }
            const web::json::value body = response.hasJson() ? response.json() : web::json::value::null();
            callback(response.httpStatusCode(), body);
        },
        DOVRA_SOURCE_LOCATION);
}

void AccessoriesConfigManager::reportConfig(const std::string&, const std::string&, const std::string&,
                                            SchemaCallback callback)
{
    if (!callback) {
        DOVRA_LOG_WARN("callback unavailable, ignoring schema request");
    }
}

std::string AccessoriesConfigManager::prepareSchema(const std::string& bytes, const std::string& productDisplayName)
{
    // When all bytes are valid this is the end iterator and nothing is cut. A stray byte after the
    // closing brace is therefore harmless, while one inside the object leaves incomplete JSON that
    // fails to parse and gives an empty result.
    const auto invalid = utf8::find_invalid(bytes.begin(), bytes.end());
    const std::string text(bytes.begin(), invalid);
    web::json::value schema;
    try {
        schema = web::json::value::parse(text);
    } catch (const std::exception& e) {
        DOVRA_LOG_WARN(std::string("downloaded schema is not usable: ") + e.what());
        return {};
    }
    // A schema without the field does not gain one, and JSON that is not an object passes through
    // with its content unchanged.
    if (schema.is_object() && schema.has_field("productDisplayName")) {
        schema["productDisplayName"] = web::json::value::string(productDisplayName);
    }
    // The text is written anew from the parsed value, so the spacing of the download is not kept.
    return schema.serialize();
}

void AccessoriesConfigManager::getSchemaFromUrl(const std::string& productDisplayName, const std::string& url,
                                                SchemaCallback callback)
{
    if (!callback) {
        DOVRA_LOG_WARN("callback unavailable, ignoring schema request");
        return;
    }
    // Schema locations are pre-signed storage addresses: the query is a credential.
    DOVRA_LOG_DEBUG("schema url=<redacted>");
    const auto network = networkManagerOf(mCoreFramework);
    if (!network) {
        DOVRA_LOG_WARN("network manager is not available");
        return;
    }
    // Shared because the handler runs once per chunk and may be copied; every copy must add to the
    // same buffer.
    auto download = std::make_shared<SchemaDownload>();
    download->bytes.reserve(kSchemaReserve);
    download->productDisplayName = productDisplayName;
    download->callback = std::move(callback);

    network::DataTransferRequest request(url, {}, kSchemaTimeout);
    std::weak_ptr<AccessoriesConfigManager> weakSelf = weak_from_this();
    network->downloadContent(
        request,
        [weakSelf, download](int, network::INetworkManager::Finished finished, const std::vector<uint8_t>& data,
                             const std::string&, const dovra::Result& result) {
            if (!weakSelf.lock()) {
                return;
            }
            // The size is tested before the append. At 499,999 bytes a chunk of 1,000 is still
            // taken, giving 500,999, and later chunks are ignored.
            if (download->bytes.size() < kMaxSchemaBytes) {
                download->bytes.append(data.begin(), data.end());
            }
            // This comes after the append so that data arriving with the finishing call is
            // included. Earlier calls stop here and only collect.
            if (!finished.get() || !result.isSuccess() || download->bytes.empty()) {
                return;
            }
            const std::string schema = prepareSchema(download->bytes, download->productDisplayName);
            if (schema.empty()) {
                return;
            }
            download->callback(result.httpStatusCode(), schema);
        },
        DOVRA_SOURCE_LOCATION);
}
