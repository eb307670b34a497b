/*
 * Turns string maps and core settings into the JSON status document. A derived payload starts from
 * its base's object and then sets members of its own, so the later assignment wins where both name
 * the same member. buildPayload puts the client object, the events and the optional peripherals
 * together, and the make functions choose which element type wraps each device. User, client
 * description and connection time are read while toJson() runs, and a core that has gone leaves
 * the first two empty instead of failing the build.
 */
#include "Services/Adapters/TarskAdapter/TarskInventory.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/CoreFramework/ITessaryClient.h"
#include "Utilities/Time.h"

namespace TarskInventory {

namespace {

constexpr const char* kVaren = "Varen";

bool isVarenDevice(const DeviceMap& device)
{
    // The match is exact and case-sensitive, and a device without a "vendor" entry counts as
    // another maker's.
    const auto vendor = device.find("vendor");
    return vendor != device.end() && vendor->second == kVaren;
}

// When the document is built, not when the device event happened; empty when the clock cannot be
// written as UTC.
std::string connectionTime()
{
    return dovra::time::toUtcTimestamp(dovra::time::getSystemTimeMs());
}

web::json::value objectOf(const DeviceMap& members)
{
    // Starting from an object rather than a default value makes an empty map come out as {} and
    // not as null.
    web::json::value object = web::json::value::object();
    for (const auto& [key, value] : members) {
        object[key] = web::json::value::string(value);
    }
    return object;
}

std::shared_ptr<ICoreFramework> liveCore(const dovra::handle<ICoreFramework>& core)
{
    // An expired handle throws on lock(); turning that into null leaves callers a single condition
    // to test.
    try {
        return core.lock();
    } catch (const dovra::expired_reference_exception&) {
        return nullptr;
    }
}

} // namespace

// The flag is computed from mDevice because the parameter has been moved from by then. This relies
// on mDevice being declared before mIsVarenDevice in the class.
PeripheralJson::PeripheralJson(DeviceMap device) : mDevice(std::move(device)), mIsVarenDevice(isVarenDevice(mDevice))
{
}

web::json::value PeripheralJson::toJson()
{
    return objectOf(mDevice);
}

void PeripheralJson::applyOtherVendorOverride(web::json::value& object) const
{
    if (mIsVarenDevice) {
        return;
    }
    // These members are written even when the device's map lacked them, so another maker's entry
    // always carries all three, empty.
    for (const char* member : {"softwareVersion", "connectionType", "connectionStatus"}) {
        object[member] = web::json::value::string("");
    }
}

web::json::value HeadsetJson::toJson()
{
    web::json::value object = PeripheralJson::toJson();
    // Set after the base's members, so a "type" of "adapter" in the map would still go out as
    // "headset".
    object["type"] = web::json::value::string("headset");
    object["connectionTime"] = web::json::value::string(connectionTime());
    applyOtherVendorOverride(object);
    return object;
}

web::json::value AccessoryJson::toJson()
{
    web::json::value object = PeripheralJson::toJson();
    // "type" is left as the map has it, and stays absent when the map has none.
    object["connectionTime"] = web::json::value::string(connectionTime());
    applyOtherVendorOverride(object);
    return object;
}

InfoEventJson::InfoEventJson(DeviceMap members) : mMembers(std::move(members)) {}

web::json::value InfoEventJson::toJson()
{
    web::json::value object = objectOf(mMembers);
    // Assigned last, so a "level" entry among the members cannot replace it.
    object["level"] = web::json::value::string("INFO");
    return object;
}

ClientEventJson::ClientEventJson(dovra::handle<ICoreFramework> core) : mCore(std::move(core)) {}

web::json::value ClientEventJson::toJson()
{
    // The base was built with its default, empty members, so this starts as {"level":"INFO"}.
    web::json::value object = InfoEventJson::toJson();
    object["type"] = web::json::value::string("software");
    std::string description;
    if (const auto core = liveCore(mCore)) {
        if (const auto client = core->getTessaryClient()) {
            description = client->getClientString();
        }
    }
    object["description"] = web::json::value::string(description);
    return object;
}

void PayloadListJson::add(std::shared_ptr<IPayloadJson> element)
{
    // Dropping null lets buildPayload pass its optional extraEvent unchecked, and lets toJson()
    // dereference every element.
    if (element) {
        mElements.push_back(std::move(element));
    }
}

web::json::value PayloadListJson::toJson()
{
    // Sized up front and filled by index, which keeps the order of add(); an empty list gives [].
    web::json::value array = web::json::value::array(mElements.size());
    for (std::size_t i = 0; i < mElements.size(); ++i) {
        array[i] = mElements[i]->toJson();
    }
    return array;
}

ServiceJson::ServiceJson(dovra::handle<ICoreFramework> core) : mCore(std::move(core)) {}

web::json::value TARSKJson::toJson()
{
    web::json::value object = web::json::value::object();
    std::string user;
    if (const auto core = liveCore(mCore)) {
        user = core->getFeatureSetting("user-uuid", {});
    }
    object["qvsUuid"] = web::json::value::string(user);
    object["product"] = web::json::value::string("Varen-Perivox");
    object["clientType"] = web::json::value::string("Windows");
    return object;
}

web::json::value buildPayload(const dovra::handle<ICoreFramework>& core,
                              const std::shared_ptr<PeripheralListJson>& peripherals,
                              const std::shared_ptr<IPayloadJson>& extraEvent)
{
    web::json::value document = std::make_shared<TARSKJson>(core)->toJson();
    const auto events = std::make_shared<EventListJson>();
    events->add(std::make_shared<ClientEventJson>(core));
    events->add(extraEvent);
    document["events"] = events->toJson();
    // A null list leaves "peripherals" out, while an empty one writes it as [].
    if (peripherals) {
        document["peripherals"] = peripherals->toJson();
    }
    return document;
}

web::json::value makeInventoryPayload(const dovra::handle<ICoreFramework>& core, const std::vector<DeviceMap>& devices)
{
    const auto list = std::make_shared<PeripheralListJson>();
    for (const DeviceMap& device : devices) {
        list->add(std::make_shared<AccessoryJson>(device));
    }
    return buildPayload(core, list);
}

web::json::value makeHeadsetPayload(const dovra::handle<ICoreFramework>& core, const DeviceMap& device)
{
    const auto list = std::make_shared<PeripheralListJson>();
    list->add(std::make_shared<HeadsetJson>(device));
    return buildPayload(core, list);
}

web::json::value makeAccessoryPayload(const dovra::handle<ICoreFramework>& core, const DeviceMap& device)
{
    const auto list = std::make_shared<PeripheralListJson>();
    list->add(std::make_shared<AccessoryJson>(device));
    return buildPayload(core, list);
}

} // namespace TarskInventory
