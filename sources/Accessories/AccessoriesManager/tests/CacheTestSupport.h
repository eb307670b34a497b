#pragma once

// Shared pieces of the accessory cache tests: a builder for inventory reports and a tiny
// settings schema.

#include "Accessories/AccessoriesManager/AccessoriesCacheManager.h"

#include <string>

namespace cache_test_support {

// One inventory report as the dispatcher passes it to addOrUpdateDevice.
struct Report {
    std::string product = "Varen 470";
    std::string name = "Varen 470 Headset";
    std::string serial;
    std::string dockSerial;
    std::string connectionType = "Wired";
    std::string version = "1.0.0";
    std::string color = "black";
    std::string locale = "en_US";

    Report& over(std::string type)
    {
        connectionType = std::move(type);
        return *this;
    }
    Report& dock(std::string serialText)
    {
        dockSerial = std::move(serialText);
        return *this;
    }
    Report& named(std::string productText, std::string nameText)
    {
        product = std::move(productText);
        name = std::move(nameText);
        return *this;
    }
    bool into(AccessoriesCacheManager& cache) const
    {
        return cache.addOrUpdateDevice(product, name, serial, version, dockSerial, color, connectionType, locale);
    }
};

inline Report report(std::string serial)
{
    Report made;
    made.serial = std::move(serial);
    return made;
}

inline constexpr const char* kAdapterType = "Varen USB HD Adapter";

// Settings that parse into "Audio.Sidetone", "Device.Language" and "Device.Reset" ("Factory reset").
inline constexpr const char* kSchema =
    R"({"Audio.Sidetone":{"displayName":"Sidetone"},"Device.Language":{"displayName":"Language"},)"
    R"("Device.Reset":{"displayName":"Factory reset"}})";

} // namespace cache_test_support
