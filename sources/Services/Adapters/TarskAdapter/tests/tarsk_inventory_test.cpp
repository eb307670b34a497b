/*
 * Checks the JSON documents that TarskInventory builds from a core handle and a list of device
 * records. The tests stop the wall clock with FixedClock, take a prepared core from InventoryCore,
 * and compare either the whole document or single members with literals. The time source is shared
 * by the whole process, so it has to be set before a document is built and released when the test
 * ends; the lifetime of the local clock object does both.
 */
#include "Services/Adapters/TarskAdapter/TarskInventory.h"
#include "Services/Adapters/TarskAdapter/tests/TarskRig.h"
#include "Utilities/Time.h"

#include <cpprest/json.h>
#include <gtest/gtest.h>

namespace {

using namespace tarsk_testing;

// The wall clock the documents are built at.
class FixedClock {
public:
    // The lambda captures this, so the object must outlive the time source's use of it. The
    // destructor resets the source before the member it reads is destroyed.
    FixedClock() { dovra::time::systemTimeSource.set([this] { return now.load(); }); }
    ~FixedClock() { dovra::time::systemTimeSource.reset(); }
    // Set before the constructor body installs the source, so the first read already finds a
    // value. The final 250 is the millisecond part, seen as ".250Z" in the documents.
    std::atomic<int64_t> now{dovra::time::toEpochMs(2026, 12, 14, 21, 40, 5, 250)};
};

// A core with a client and a user set. Keep the struct alive while a document is built, because a
// handle alone does not hold the core.
struct InventoryCore {
    InventoryCore()
    {
        core->setTessaryClient(std::make_shared<NamedClient>());
        core->setting("user-uuid", kUser);
    }
    dovra::handle<ICoreFramework> handle() const { return dovra::handle<ICoreFramework>(core); }
    std::shared_ptr<TarskCore> core = std::make_shared<TarskCore>();
};

web::json::value parsed(const std::string& text)
{
    return web::json::value::parse(text);
}

// A fragment without its outer braces; the tests add them together with the peripherals member
// they expect.
const char* kClientPart = R"json("qvsUuid":"11111111-2222-4333-8444-555555555555","product":"Varen-Perivox",
    "clientType":"Windows","events":[{"level":"INFO","type":"software","description":"Varen Perivox/1.0 (Linux)"}])json";

TEST(TarskInventory, TheMakersDeviceKeepsItsConnectionFactsAndOtherVendorsHaveThemBlanked)
{
    FixedClock clock;
    InventoryCore rig;
    auto other = device("OT-1", "Someone Else");
    auto unnamed = device("NV-1");
    // The member is removed, not emptied: the expected entry has no vendor at all, and its
    // connection facts are blanked like those of another vendor.
    unnamed.erase("vendor");
    const auto document = TarskInventory::makeInventoryPayload(rig.handle(), {device("VA-1"), other, unnamed});
    const auto expected = parsed(std::string("{") + kClientPart + R"(,"peripherals":[
        {"serial":"VA-1","model":"Varen 141 MS","product":"headset","vendor":"Varen","type":"headset",
         "deviceId":"dev-VA-1","softwareVersion":"1.2.3","connectionType":"usb","connectionStatus":"connected",
         "connectionTime":"2026-12-14T21:40:05.250Z"},
        {"serial":"OT-1","model":"Varen 141 MS","product":"headset","vendor":"Someone Else","type":"headset",
         "deviceId":"dev-OT-1","softwareVersion":"","connectionType":"","connectionStatus":"",
         "connectionTime":"2026-12-14T21:40:05.250Z"},
        {"serial":"NV-1","model":"Varen 141 MS","product":"headset","type":"headset",
         "deviceId":"dev-NV-1","softwareVersion":"","connectionType":"","connectionStatus":"",
         "connectionTime":"2026-12-14T21:40:05.250Z"}]})");
    EXPECT_EQ(document, expected) << document.serialize();
}

TEST(TarskInventory, TheSingleDeviceDocumentsNameALegacyEntryAHeadsetAndKeepAnAccessorysType)
{
    FixedClock clock;
    InventoryCore rig;
    auto legacy = device("LG-1");
    legacy.erase("type");
    const auto headset = TarskInventory::makeHeadsetPayload(rig.handle(), legacy);
    EXPECT_EQ(headset.at("peripherals").at(0).at("type").as_string(), "headset");
    EXPECT_EQ(headset.at("peripherals").at(0).at("softwareVersion").as_string(), "1.2.3");

    auto adapterDevice = device("AD-1", "Other");
    adapterDevice["type"] = "adapter";
    const auto accessory = TarskInventory::makeAccessoryPayload(rig.handle(), adapterDevice);
    EXPECT_EQ(accessory.at("peripherals").at(0).at("type").as_string(), "adapter");
    EXPECT_EQ(accessory.at("peripherals").at(0).at("connectionStatus").as_string(), "");
    EXPECT_EQ(accessory.at("peripherals").size(), 1u);
}

TEST(TarskInventory, AnEmptyListStillGivesAnEmptyPeripheralArrayAndAGoneCoreBlankTexts)
{
    FixedClock clock;
    InventoryCore rig;
    EXPECT_EQ(TarskInventory::makeInventoryPayload(rig.handle(), {}),
              parsed(std::string("{") + kClientPart + R"(,"peripherals":[]})"));

    // Without the core neither the user nor the client string can be read; the document still goes.
    const dovra::handle<ICoreFramework> gone(std::shared_ptr<ICoreFramework>(std::make_shared<TarskCore>()));
    // The temporary shared_ptr behind this handle died with its statement. The null second
    // argument leaves the peripherals member out, whereas the empty list above gives an empty
    // array.
    const auto document = TarskInventory::buildPayload(gone, nullptr);
    EXPECT_EQ(document, parsed(R"({"qvsUuid":"","product":"Varen-Perivox","clientType":"Windows",
        "events":[{"level":"INFO","type":"software","description":""}]})"));
}

TEST(TarskInventory, TwoDocumentsBuiltASecondApartCarryTheirOwnConnectionTimes)
{
    FixedClock clock;
    InventoryCore rig;
    const auto first = TarskInventory::makeInventoryPayload(rig.handle(), {device("VA-1")});
    // Adding 1000 ms moves the time from 05.250 to 06.250; the document built before must keep its
    // own.
    clock.now += 1000;
    const auto second = TarskInventory::makeInventoryPayload(rig.handle(), {device("VA-1")});
    EXPECT_EQ(first.at("peripherals").at(0).at("connectionTime").as_string(), "2026-12-14T21:40:05.250Z");
    EXPECT_EQ(second.at("peripherals").at(0).at("connectionTime").as_string(), "2026-12-14T21:40:06.250Z");
}

} // namespace
