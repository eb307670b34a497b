#pragma once

// Fetches what the plug-in needs to offer a device's settings beyond the built-in schemas: the
// remote configuration of a device from the cloud device-configuration service, and a settings
// schema from the location a firmware manifest names. Results go back through callbacks on the
// network manager's threads; nothing is kept between calls.

#include "Utilities/Handle.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ICoreFramework;

namespace web::json {
class value;
}

class AccessoriesConfigManager : public std::enable_shared_from_this<AccessoriesConfigManager> {
public:
    // (HTTP status, response body; null when the body was not JSON)
    using ConfigCallback = std::function<void(int32_t, const web::json::value&)>;
    // (HTTP status of the finished download, schema text)
    using SchemaCallback = std::function<void(int32_t, const std::string&)>;

    // The service catalogue's type of the device-configuration service ("deviceConfiguration").
    static constexpr int32_t kDeviceConfigurationServiceType = 83;
    // A schema download keeps at most this many bytes (plus the chunk that crosses the mark).
    static constexpr size_t kMaxSchemaBytes = 500000;

    explicit AccessoriesConfigManager(dovra::handle<ICoreFramework> coreFramework);
    virtual ~AccessoriesConfigManager();

    // A device's configuration report reaches the host here; the host has no use for it.
    virtual void onConfigReport(const std::string& content, const std::string& deviceUrl);
    // GET <service>/configuration/<device URL in base64url, unpadded>. A failed request never
    // reaches the callback.
    virtual void getConfig(const std::string& deviceUrl, ConfigCallback callback);
    // Nothing in this system reports configurations to the cloud.
    virtual void reportConfig(const std::string& serial, const std::string& deviceUrl, const std::string& content,
                              SchemaCallback callback);
    // Downloads the schema, names it after the device's model ("productDisplayName") and hands
    // back the text. A failed or empty download, or one that is not JSON, ends with no callback.
    virtual void getSchemaFromUrl(const std::string& productDisplayName, const std::string& url,
                                  SchemaCallback callback);

    // The request path below the service's base URL for a device URL.
    static std::string configurationPath(const std::string& deviceUrl);
    // The schema text of downloaded bytes: cut at the first byte that is not valid UTF-8, parsed,
    // its "productDisplayName" (when present) replaced. Empty when the text is not JSON.
    static std::string prepareSchema(const std::string& bytes, const std::string& productDisplayName);

private:
    std::string serviceBaseUrl();

    dovra::handle<ICoreFramework> mCoreFramework;
};
