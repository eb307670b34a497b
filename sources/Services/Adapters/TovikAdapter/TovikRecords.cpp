/*
 * Turns JSON answers of the device-control service into plain records. The public readers look
 * members up through member() and check the JSON type before converting, because cpprest throws
 * when a key is missing or a value is read as the wrong type. They keep no state and only read the
 * body they are given.
 */
#include "Services/Adapters/TovikAdapter/TovikRecords.h"

#include <cpprest/json.h>

#include <charconv>

namespace transport {

namespace {

// The pointer leads into `object`, so it is valid only while that value lives unchanged. Null
// covers both "not an object" and "no such member".
const web::json::value* member(const web::json::value& object, const char* name)
{
    if (!object.is_object() || !object.has_field(name)) {
        return nullptr;
    }
    return &object.at(name);
}

std::string stringOf(const web::json::value& object, const char* name)
{
    const web::json::value* value = member(object, name);
    return value && value->is_string() ? value->as_string() : std::string();
}

int64_t int64Of(const web::json::value& object, const char* name)
{
    const web::json::value* value = member(object, name);
    if (!value) {
        return 0;
    }
    if (value->is_number()) {
        const web::json::number& number = value->as_number();
        // A number that is not held as a 64-bit integer, such as 1.5, gives 0.
        return number.is_int64() ? number.to_int64() : 0;
    }
    if (value->is_string()) {
        const std::string& text = value->as_string();
        int64_t parsed = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        // The whole text must be consumed: "15" gives 15, but "15ms" stops at the "m" and gives 0,
        // as do an empty text and a value out of range.
        return error == std::errc() && end == text.data() + text.size() ? parsed : 0;
    }
    return 0;
}

PersonalDeviceResponse readDevice(const web::json::value& device)
{
    PersonalDeviceResponse record;
    if (!device.is_object()) {
        return record;
    }
    // The identifier and the connection status sit in the nested "status" object, the other fields
    // directly on the device.
    if (const web::json::value* status = member(device, "status"); status && status->is_object()) {
        record.deviceIdentifier = dovra::guid(stringOf(*status, "deviceIdentifier"));
        record.connectionStatus = stringOf(*status, "connectionStatus");
    }
    record.product = stringOf(device, "product");
    record.type = stringOf(device, "type");
    record.userDescription = stringOf(device, "userDescription");
    const web::json::value* peripheral = member(device, "isPeripheral");
    // Only a JSON true counts; the string "true" or the number 1 gives false.
    record.isPeripheral = peripheral && peripheral->is_boolean() && peripheral->as_bool();
    return record;
}

} // namespace

// A body that is not an object gives a record of defaults, so the caller cannot tell it from an
// answer without these members.
TovikBindingResponse readBinding(const web::json::value& body)
{
    TovikBindingResponse binding;
    binding.bindingUrl = stringOf(body, "bindingUrl");
    binding.conversationUrl = stringOf(body, "conversationUrl");
    binding.created = int64Of(body, "created");
    if (const web::json::value* creator = member(body, "creator"); creator && creator->is_object()) {
        binding.creator.userId = dovra::guid(stringOf(*creator, "userId"));
        binding.creator.name = stringOf(*creator, "name");
    }
    return binding;
}

std::string readConnectionStatus(const web::json::value& body)
{
    std::string status = "UNKNOWN";
    const web::json::value* devices = member(body, "devices");
    if (!devices || !devices->is_object()) {
        return status;
    }
    for (const auto& [name, device] : devices->as_object()) {
        const web::json::value* taken = member(device, "connectionStatus");
        if (!taken || !taken->is_string()) {
            continue;
        }
        // Statuses "A", "CONNECTED", "B" in walk order give "CONNECTED"; "A", "B" give "B".
        status = taken->as_string();
        if (status == "CONNECTED" || status == "CONNECTED_WITH_ISSUES") {
            break;
        }
    }
    return status;
}

// An empty object gives an empty list, which is a valid answer and differs from no value.
std::optional<std::vector<PersonalDeviceResponse>> readPersonalDevices(const web::json::value& body)
{
    if (!body.is_object()) {
        return std::nullopt;
    }
    std::vector<PersonalDeviceResponse> devices;
    for (const auto& [name, device] : body.as_object()) {
        devices.push_back(readDevice(device));
    }
    return devices;
}

} // namespace transport
