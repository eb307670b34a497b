/*
 * Checks how a codec chip is recognised from the facts of its HID interface and then found on a
 * simulated bus. The first half feeds report lengths, usage and string 41 straight into
 * CxMatchChipDescriptor, so the matching is tested without a bus. The second half plugs fake chips
 * and extra nodes and then calls Connect, whose object the test holds in a DevicePtr, or
 * CxConnect, which keeps its object as the current device until CxCloseDevice or the next
 * CxConnect. A test that depends on EEPROM contents has to format them before connecting, because
 * discovery already reads the chip.
 */
#include "cx_test_support.h"

#include "device/device.h"
#include "device/tests/sim_device_pages.h"

namespace codec_kit_tests {
namespace {

// ---------------------------------------------------------------------------------------------
// The descriptor table alone
// ---------------------------------------------------------------------------------------------

struct MatchCase {
    const char* name;
    uint16_t input;
    uint16_t output;
    // nullopt means that string 41 could not be read, which is not the same as a string that names
    // no chip: with lengths 35 and 39, nullopt gives type 6 while "OTHER" gives no match.
    std::optional<std::string> signature;
    int expected; // -1: nothing matches
};

class DescriptorMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(DescriptorMatch, TakesTheFirstEntryWhoseLengthsAndSignatureFit)
{
    const auto& c = GetParam();
    CxInterfaceFacts facts;
    facts.vendorId = 0x05A6;
    facts.productId = 0x0017;
    facts.usagePage = 0x000C;
    facts.usage = 0x0001;
    facts.inputReportLength = c.input;
    facts.outputReportLength = c.output;
    facts.signature = c.signature;
    // Type -1 and ids 0 and 0 switch the three filters off, so lengths, usage and signature alone
    // decide the result.
    auto match = CxMatchChipDescriptor(facts, -1, 0, 0);
    if (c.expected < 0) {
        EXPECT_FALSE(match.has_value());
        return;
    }
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->type, c.expected);
    // Zero flags show that the type came from the lengths and signature; the forced ids in the
    // next test set kCxTypeForced here.
    EXPECT_EQ(match->recordFlags, 0);
}

// The last number is the chip type. Lengths alone do not settle it: 35 and 39 are shared by types
// 5, 6 and 7, so the signature has to choose. Text after the expected signature is accepted, as in
// "CAT_V033 rev", but a string that stops early is not: "CATP" fails where "CATP_1" gives type 2.
INSTANTIATE_TEST_SUITE_P(
    EachChip, DescriptorMatch,
    ::testing::Values(MatchCase{"Cat", 3, 6, "CAT_V033 rev", 0}, MatchCase{"Chan", 33, 37, "CHAN_1", 1},
                      MatchCase{"Catp", 33, 37, "CATP_1", 2}, MatchCase{"Tiki", 3, 6, "TIKI_9", 3},
                      MatchCase{"Sherman", 33, 37, "SHERMAN_A", 4}, MatchCase{"Andrus", 35, 39, "ANDRUS_B", 5},
                      MatchCase{"FreemanV03", 35, 39, "FREEMAN_V03x", 6}, MatchCase{"Freeman", 35, 39, "FREEMAN_V04", 7},
                      MatchCase{"Cape", 62, 62, "CAPE", 8},
                      // Unreadable string 41: only entries that do not require a signature.
                      MatchCase{"UnreadSmall", 3, 6, std::nullopt, 0}, MatchCase{"UnreadMid", 33, 37, std::nullopt, 1},
                      MatchCase{"UnreadLarge", 35, 39, std::nullopt, 6}, MatchCase{"UnreadCape", 62, 62, std::nullopt, 8},
                      // A read string that names no chip of these lengths matches nothing.
                      MatchCase{"WrongSignature", 35, 39, "OTHER", -1}, MatchCase{"ShortSignature", 33, 37, "CATP", -1},
                      MatchCase{"OtherLengths", 64, 64, "CHAN_", -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Lengths 3 and 6 without a signature would give type 0, as in the UnreadSmall case above, but the
// ids 0x0572 and 0x1410 turn the result into type 1. The filters look at that final type, so
// asking for 0 fails and asking for 1 succeeds. A wanted vendor or product that differs from the
// facts rejects the match on its own.
TEST(DescriptorMatchFilters, TheForcedCx2070xAndTheWantedFilters)
{
    CxInterfaceFacts facts;
    facts.vendorId = 0x0572;
    facts.productId = 0x1410;
    facts.usagePage = 0x000C;
    facts.usage = 0x0001;
    facts.inputReportLength = 3;
    facts.outputReportLength = 6;
    auto forced = CxMatchChipDescriptor(facts, -1, 0, 0);
    ASSERT_TRUE(forced);
    EXPECT_EQ(forced->type, 1);
    EXPECT_EQ(forced->recordFlags, kCxTypeForced);
    EXPECT_FALSE(CxMatchChipDescriptor(facts, 0, 0, 0)) << "the wanted type is compared with the forced one";
    EXPECT_TRUE(CxMatchChipDescriptor(facts, 1, 0x0572, 0x1410));
    EXPECT_FALSE(CxMatchChipDescriptor(facts, -1, 0x05A6, 0));
    EXPECT_FALSE(CxMatchChipDescriptor(facts, -1, 0, 0x1411));

    facts.usage = 0x0002;
    EXPECT_FALSE(CxMatchChipDescriptor(facts, -1, 0, 0)) << "consumer control only";
}

// ---------------------------------------------------------------------------------------------
// Discovery on the simulated bus
// ---------------------------------------------------------------------------------------------

class Discovery : public KitTest {
protected:
    // Another interface of the same USB device: a telephony collection on a node of its own.
    void plugSecondInterface(const std::string& path, uint16_t productId = 0x0017)
    {
        // The vendor id is the one the fake chip uses, so with the default product id discovery
        // counts this node as part of the same device. Passing another product id makes it a
        // different device.
        device_tests::plugSimDevice(*bus, productId, device_tests::kTelephony, path, 0x05A6);
    }
};

TEST_F(Discovery, FindsTheChipBuildsItsObjectAndFillsTheRecord)
{
    auto chip = plugChip(2, "CATP_v1");
    // This has to come before Connect, because AutoConfigure reads the image during discovery and
    // parameter 40 below reports what it found.
    chip->formatEeprom(7, 0x100, {1, 2, 3}, u"SER123", 6);
    int status = -1;
    DevicePtr device(Connect(nullptr, -1, 0, 0, &status));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(status, kCxOk);
    EXPECT_EQ(device->ChipType(), 2);
    EXPECT_STREQ(device->ChipDescriptor().className, "CxAudioHidDev2077x");
    CxInterfaceRecord record;
    ASSERT_EQ(device->GetDeviceInfo(&record), kCxOk);
    EXPECT_EQ(record.devicePath, "/dev/hidraw0");
    EXPECT_EQ(record.vendorId, 0x05A6);
    EXPECT_EQ(record.productId, 0x0017);
    EXPECT_EQ(record.usagePage, 0x000C);
    EXPECT_EQ(record.inputReportLength, 33);
    EXPECT_EQ(record.outputReportLength, 37);
    EXPECT_NE(record.mutex, nullptr);
    // One interface was found, so 0 is the only valid index.
    EXPECT_EQ(device->GetInterfaceInfo(1, &record), kCxInvalidOperation) << "index equal to the record count";
    EXPECT_EQ(device->GetParameter(40), 1) << "AutoConfigure ran against the chip";
    EXPECT_TRUE(log.has("====== Lib Version: : 1.0.68.0"));
}

// Chip type 0 supplies the short reports and the identity supplies the forced ids, so this runs
// the same rule as the table test above, but through the bus and into the finished object and its
// record.
TEST_F(Discovery, ACx20562LookingInterfaceOfTheForcedIdsBecomesACx2070x)
{
    FakeCodecChipConfig config;
    config.chipType = 0;
    config.identity.vendorId = 0x0572;
    config.identity.productId = 0x1410;
    FakeCodecChip chip(*bus, config);
    int status = -1;
    DevicePtr device(Connect(nullptr, -1, 0, 0, &status));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->ChipType(), 1);
    CxInterfaceRecord record;
    device->GetDeviceInfo(&record);
    // Masked, so that other bits in the flags do not matter here.
    EXPECT_EQ(record.recordFlags & kCxTypeForced, kCxTypeForced);
    EXPECT_TRUE(log.has("Device type forced to CX20562-like CX2070x"));
}

TEST_F(Discovery, AnUnreadableSignatureMatchesOnlyEntriesThatDoNotNeedOne)
{
    // The fake chip is type 5, but that entry needs its signature. The object therefore comes out
    // as type 6, the first entry of these lengths that can do without one.
    auto chip = plugChip(5, std::nullopt); // ANDRUS_ lengths, string 41 unreadable
    int status = -1;
    DevicePtr device(Connect(nullptr, -1, 0, 0, &status));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->ChipType(), 6) << "FREEMAN_V03 shares the lengths and needs no signature";
    EXPECT_TRUE(log.has("HidD_GetIndexedString(41) is undefined"));
}

// A device object holds at most four interfaces. The chip and hidraw1 give two; hidraw2 and
// hidraw3 fill the record list, and hidraw4 is the fifth that is refused. The caller then gets
// both a usable object and an error status, so a non-null pointer alone does not mean that
// discovery completed.
TEST_F(Discovery, SecondInterfacesJoinTheChipAndAFifthEndsDiscoveryWithFive)
{
    auto chip = plugChip(1, "CHAN_");
    plugSecondInterface("/dev/hidraw1");
    int status = -1;
    {
        // The inner block lets this object go before more nodes are plugged, so the second Connect
        // starts afresh.
        DevicePtr device(Connect(nullptr, -1, 0x05A6, 0x0017, &status));
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(status, kCxOk);
        EXPECT_EQ(device->InterfaceCount(), 2);
        CxInterfaceRecord second;
        ASSERT_EQ(device->GetInterfaceInfo(1, &second), kCxOk);
        EXPECT_EQ(second.devicePath, "/dev/hidraw1");
        EXPECT_EQ(second.mutex, nullptr) << "the mutex belongs to the first interface";
    }
    plugSecondInterface("/dev/hidraw2");
    plugSecondInterface("/dev/hidraw3");
    plugSecondInterface("/dev/hidraw4");
    plugSecondInterface("/dev/hidraw5", 0x0018); // another device: never opened
    DevicePtr device(Connect(nullptr, -1, 0, 0, &status));
    ASSERT_NE(device, nullptr) << "the device is still returned";
    EXPECT_EQ(status, kCxInsufficientMemory);
    EXPECT_EQ(device->InterfaceCount(), 4);
    EXPECT_EQ(headset_plugin::hid::hid_open_node_count(), 4u) << "the refused fifth interface was closed";
}

// Both nodes would match the descriptor table by themselves. The first one found becomes the main
// interface with the mutex, and the second only joins it, so memory commands must reach the first
// node alone.
TEST_F(Discovery, ASecondConsumerInterfaceDoesNotTakeTheChipsPlace)
{
    auto chip = plugChip(1, "CHAN_");
    chip->formatEeprom(7, 0x100, {1, 2, 3}, u"S", 1);
    auto other = plugChip(1, "CHAN_", "/dev/hidraw1"); // same ids, a consumer collection too
    int status = -1;
    DevicePtr device(Connect(nullptr, -1, 0, 0, &status));
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->InterfaceCount(), 2);
    CxInterfaceRecord main;
    device->GetDeviceInfo(&main);
    EXPECT_EQ(main.devicePath, "/dev/hidraw0");
    EXPECT_NE(main.mutex, nullptr);
    // Drops the traffic of discovery on both chips, so that the check at the end sees only the
    // version query.
    chip->clearCommands();
    other->clearCommands();
    char version[16] = {};
    EXPECT_EQ(device->DeviceGetPatchVersionString(version, sizeof version), kCxOk);
    EXPECT_STREQ(version, "01-02-03");
    EXPECT_TRUE(other->commands().empty());
}

TEST_F(Discovery, ACommandChannelChipTakesNoSecondInterface)
{
    // This chip is put together by hand from an identity, a report descriptor and string 41,
    // because the test needs its raw writes and no memory behind them.
    testing_support::SimHidIdentity identity;
    identity.path = "/dev/hidraw0";
    identity.productId = 0x0017;
    auto cape = bus->add(identity, testing_support::codecChipDescriptor(1, 62, 2, 62));
    cape->setIndexedString(41, "CAPE");
    plugSecondInterface("/dev/hidraw1");
    int status = -1;
    DevicePtr device(Connect(nullptr, -1, 0, 0, &status));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->ChipType(), 8);
    // The telephony node has the same ids as in the tests above, where it joined a type 1 chip;
    // here it is left out and the count stays at one.
    EXPECT_EQ(device->InterfaceCount(), 1);
    EXPECT_TRUE(cape->writes().empty()) << "the base object of this chip does not talk memory reports";
}

// The first three cases leave at least one filter open and still find the type 2 chip. Each of the
// last three has one wrong filter, which is enough for a null pointer and kCxDeviceNotFound.
TEST_F(Discovery, WantedIdsAndTypeFilterAndNothingFoundIsThree)
{
    auto chip = plugChip(2, "CATP_");
    struct Case {
        int type;
        uint16_t vendor;
        uint16_t product;
        bool found;
    };
    for (const auto& c : {Case{-1, 0, 0, true}, Case{2, 0x05A6, 0, true}, Case{-1, 0, 0x0017, true},
                          Case{3, 0, 0, false}, Case{-1, 0x05A7, 0, false}, Case{-1, 0, 0x0018, false}}) {
        int status = -1;
        DevicePtr device(Connect(nullptr, c.type, c.vendor, c.product, &status));
        EXPECT_EQ(device != nullptr, c.found) << c.type << " " << c.vendor << " " << c.product;
        EXPECT_EQ(status, c.found ? kCxOk : kCxDeviceNotFound);
    }
    EXPECT_TRUE(log.has("Requested Conexant HID Audio device is not found"));
}

// CxConnect releases the current object before it looks for devices, so the pointer from an
// earlier call is stale as soon as the next call starts. The exported functions compare the
// pointer with the current device first and answer kCxInvalidInterface without using it.
TEST_F(Discovery, TheCurrentDeviceIsReleasedByTheNextConnectAndStaleCallsAnswerNine)
{
    auto chip = plugChip(1, "CHAN_");
    chip->formatEeprom(7, 0x100, {1, 2, 3}, u"S", 1);
    EXPECT_EQ(CxCloseDevice(), kCxOk) << "no current device";
    int status = -1;
    CxAudioHidDevice* first = CxConnect(0x05A6, 0x0017, &status);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CxIsCurrentDevice(first), 1);
    CxAudioHidDevice* second = CxConnect(0x05A6, 0x0017, &status);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(headset_plugin::hid::hid_open_node_count(), 1u);
    EXPECT_EQ(chip->device()->openPorts(), 1) << "the first object's handles were closed before discovery";

    char text[64] = {};
    chip->clearCommands();
    // The allocator may give the second object the address of the first. The old pointer would
    // then be the current device, and the answers below would rightly differ.
    if (first != second) { // the first object is gone; only its address is compared
        EXPECT_EQ(CxGetPatchVersionString(first, text, sizeof text), kCxInvalidInterface);
        // This function answers yes or no, so a stale pointer gives 0 and not an error code.
        EXPECT_EQ(CxIsResetSupported(first), 0);
        EXPECT_EQ(CxDeviceReset(first), kCxInvalidInterface);
        EXPECT_EQ(CxEepromPatch(first, 3, "/nonexistent", nullptr), kCxInvalidInterface);
    }
    EXPECT_EQ(CxGetPatchVersionString(nullptr, text, sizeof text), kCxInvalidInterface);
    // The current device gets past the pointer check and reports kCxNotImplemented, which tells
    // this answer apart from the stale ones above.
    EXPECT_EQ(CxDeviceReset(second), kCxNotImplemented);
    EXPECT_EQ(CxEepromPatch(second, 3, "/nonexistent", nullptr), kCxNotImplemented);
    EXPECT_EQ(CxCloseDevice(), kCxOk);
    EXPECT_EQ(CxGetPatchVersionString(second, text, sizeof text), kCxInvalidInterface);
    EXPECT_TRUE(chip->commands().empty()) << "stale calls touch nothing";
    EXPECT_EQ(chip->device()->openPorts(), 0);
}

TEST_F(Discovery, EndToEndBesideADeviceObjectHoldingTheSameNode)
{
    auto chip = plugChip(1, "CHAN_", "/dev/hidraw0", 0x0017);
    chip->formatEeprom(7, 0x100, {0x01, 0x0A, 0x23}, u"SER", 3);
    auto headset = std::make_shared<headset_plugin::device>(0x05A6, 0x0017, "", "SN0001", 0, 0x01020304);
    // The device object opens the consumer page of the node first, so CxConnect later meets a node
    // that is already in use.
    device_tests::openSimPage(*headset, *chip->device(), 0x000C, 1);
    ASSERT_EQ(headset_plugin::hid::hid_open_node_count(), 1u);

    int status = -1;
    CxAudioHidDevice* device = CxConnect(0x05A6, 0x0017, &status);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(status, kCxOk);
    EXPECT_EQ(headset_plugin::hid::hid_open_node_count(), 1u) << "the kit shares the node the device object holds";
    // One open over the whole run shows that the kit joined the existing node and did not open the
    // path again.
    EXPECT_EQ(chip->device()->openCount(), 1);

    char version[64] = {};
    EXPECT_EQ(CxGetPatchVersionString(device, version, sizeof version), kCxOk);
    // Each version byte is printed as two upper-case hex digits, so 0x01, 0x0A and 0x23 become
    // 01-0A-23.
    EXPECT_STREQ(version, "01-0A-23");
    EXPECT_EQ(CxCloseDevice(), kCxOk);
    EXPECT_EQ(CxGetPatchVersionString(device, version, sizeof version), kCxInvalidInterface);
    EXPECT_EQ(headset_plugin::hid::hid_open_node_count(), 1u) << "the device object keeps its node";
    // The kit let go at CxCloseDevice, so this close drops the last holder and the node count
    // falls to zero.
    headset->hid_device_close_upg();
    EXPECT_EQ(headset_plugin::hid::hid_open_node_count(), 0u);
    // The closed page's reader ends by itself; none of the device's code outlives the test.
    headset->join_readers();
}

} // namespace
} // namespace codec_kit_tests
