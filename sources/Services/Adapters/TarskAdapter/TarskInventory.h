#pragma once

// The status document the device-management service receives: the client itself, its events and
// the attached peripherals, each peripheral as the device plug-in reported it. Every member is a
// string.

#include "Utilities/Handle.h"

#include <cpprest/json.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class ICoreFramework;

namespace TarskInventory {

using DeviceMap = std::map<std::string, std::string>;

class IPayloadJson {
public:
    virtual ~IPayloadJson() = default;
    virtual web::json::value toJson() = 0;
};

// One member per entry of the device's map.
class PeripheralJson : public IPayloadJson {
public:
    explicit PeripheralJson(DeviceMap device);
    web::json::value toJson() override;

protected:
    // Only the maker's own devices report their software version and connection truthfully.
    void applyOtherVendorOverride(web::json::value& object) const;

    const DeviceMap mDevice;
    const bool mIsVarenDevice;
};

// A device of the legacy inventory: always a headset.
class HeadsetJson : public PeripheralJson {
public:
    using PeripheralJson::PeripheralJson;
    web::json::value toJson() override;
};

class AccessoryJson : public PeripheralJson {
public:
    using PeripheralJson::PeripheralJson;
    web::json::value toJson() override;
};

class InfoEventJson : public IPayloadJson {
public:
    explicit InfoEventJson(DeviceMap members = {});
    web::json::value toJson() override;

private:
    const DeviceMap mMembers;
};

// The "software" event naming this client.
class ClientEventJson : public InfoEventJson {
public:
    explicit ClientEventJson(dovra::handle<ICoreFramework> core);
    web::json::value toJson() override;

private:
    const dovra::handle<ICoreFramework> mCore;
};

class PayloadListJson : public IPayloadJson {
public:
    void add(std::shared_ptr<IPayloadJson> element);
    web::json::value toJson() override;

private:
    std::vector<std::shared_ptr<IPayloadJson>> mElements;
};

class PeripheralListJson : public PayloadListJson {};
class EventListJson : public PayloadListJson {};

class ServiceJson : public IPayloadJson {
public:
    explicit ServiceJson(dovra::handle<ICoreFramework> core);

protected:
    const dovra::handle<ICoreFramework> mCore;
};

// The client object: the signed-in user, the product and the client type.
class TARSKJson : public ServiceJson {
public:
    using ServiceJson::ServiceJson;
    web::json::value toJson() override;
};

// The whole document: the client object, "events" and, when a list is given, "peripherals".
web::json::value buildPayload(const dovra::handle<ICoreFramework>& core,
                              const std::shared_ptr<PeripheralListJson>& peripherals,
                              const std::shared_ptr<IPayloadJson>& extraEvent = nullptr);

// Every device as an accessory entry.
web::json::value makeInventoryPayload(const dovra::handle<ICoreFramework>& core, const std::vector<DeviceMap>& devices);
web::json::value makeHeadsetPayload(const dovra::handle<ICoreFramework>& core, const DeviceMap& device);
web::json::value makeAccessoryPayload(const dovra::handle<ICoreFramework>& core, const DeviceMap& device);

} // namespace TarskInventory
