/*
 * Runs the HID access functions against a simulated bus: a test plugs in a node, opens a handle
 * for one of its collections and compares results with what the simulated device saw. Handles on
 * one node share a single opening of it, and incoming reports are sorted to them by report id,
 * which is why reading, cancelling, unplugging and closing are tested with several handles at
 * once. Reads return the byte count, 0 when nothing came in time and -1 on failure. Requests for
 * feature and input reports return -2 once the device is gone.
 */
#include "device_test_support.h"

#include <future>

namespace {

using namespace device_tests;
namespace hid = headset_plugin::hid;

class HidAccess : public SimulatedBusTest {
protected:
    // A headset node with telephony, consumer and vendor collections.
    std::shared_ptr<testing_support::SimHidDevice> headset()
    {
        // The order of the three descriptors is the order in which the enumeration test expects
        // the records.
        return plug(23, concat({kTelephony, consumerPage(true), kVendorPage}));
    }

    // Opens the first collection with the usage page and gives null when there is none. The caller
    // has to close the handle.
    hid::hid_device* open(const testing_support::SimHidDevice& sim, uint16_t usagePage)
    {
        for (const auto& info : sim.interfaces()) {
            if (info.usagePage == usagePage) {
                return hid::hid_open_interface(info);
            }
        }
        return nullptr;
    }
};

TEST_F(HidAccess, EnumerationListsOneRecordPerCollectionWithTheNodeFacts)
{
    auto sim = headset();
    // Zero for vendor and product filters nothing out. The last check of this test asks for a
    // product that is not plugged in and expects an empty list.
    auto records = hid::hid_enumerate(0, 0);
    // An ASSERT, because the records are indexed right below.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].usagePage, 0x0B);
    EXPECT_EQ(records[1].usagePage, 0x0C);
    EXPECT_EQ(records[2].usagePage, 0xFF01);
    for (const auto& record : records) {
        EXPECT_EQ(record.path, "/dev/hidraw0");
        EXPECT_EQ(record.serialNumber, std::optional<std::string>("SN0001"));
    }
    EXPECT_TRUE(hid::hid_enumerate(0x05A6, 99).empty());
}

TEST_F(HidAccess, CollectionsOfOneNodeShareOneOpenAndEachGetsOnlyItsOwnReports)
{
    auto sim = headset();
    hid::hid_device* telephony = open(*sim, 0x0B);
    hid::hid_device* consumer = open(*sim, 0x0C);
    hid::hid_device* vendor = open(*sim, 0xFF01);
    ASSERT_TRUE(telephony && consumer && vendor);
    EXPECT_EQ(sim->openCount(), 1) << "the node is opened once for all its collections";
    EXPECT_EQ(hid::hid_open_node_count(), 1u);

    // All four reports are queued before the first read, and the vendor handle, whose report came
    // third, reads first. The reports for the other two must therefore be kept for their handles
    // while the vendor's is fetched.
    sim->pushInput({8, 2});          // key report: telephony
    sim->pushInput({0x22, 1, 2, 3}); // vendor key report 34: consumer
    sim->pushInput({1, 9});          // room answer: vendor page
    sim->pushInput({0x40, 0});       // declared nowhere: dropped

    uint8_t report[64];
    // The 2000 ms are only an upper limit; the call returns as soon as a report is there, with its
    // length including the id byte.
    ASSERT_EQ(hid::hid_read_timeout(vendor, report, sizeof report, 2000), 2);
    EXPECT_EQ(report[0], 1);
    ASSERT_EQ(hid::hid_read_timeout(consumer, report, sizeof report, 2000), 4);
    EXPECT_EQ(report[0], 0x22);
    ASSERT_EQ(hid::hid_read_timeout(telephony, report, sizeof report, 2000), 2);
    EXPECT_EQ(report[0], 8);
    // A 0 from all three handles also shows that report 0x40 reached none of them.
    for (auto* handle : {telephony, consumer, vendor}) {
        EXPECT_EQ(hid::hid_read_timeout(handle, report, sizeof report, 20), 0) << "each report reached one handle";
    }

    // Two of three handles are closed first, to show that the port stays open as long as one is
    // left.
    hid::hid_close(telephony);
    hid::hid_close(consumer);
    EXPECT_EQ(sim->openPorts(), 1);
    hid::hid_close(vendor);
    EXPECT_EQ(sim->openPorts(), 0) << "the node closes with its last handle";
}

TEST_F(HidAccess, CapabilityCountsAndReportIdsComeFromTheCollection)
{
    auto sim = headset();
    hid::hid_device* telephony = open(*sim, 0x0B);
    hid::hid_device* consumer = open(*sim, 0x0C);
    ASSERT_TRUE(telephony && consumer);

    auto caps = hid::hid_get_caps(telephony);
    // The counts cover the telephony collection alone, although the node has two more. The output
    // length of 2 includes the id byte, so one data byte remains.
    EXPECT_EQ(caps.input_button_caps, 2);
    EXPECT_EQ(caps.output_button_caps, 3);
    EXPECT_EQ(caps.input_value_caps, 0);
    EXPECT_EQ(caps.output_report_length, 2u);

    struct Case {
        hid::hid_device* handle;
        int id;
        int flags;
        int expected;
    };
    // With both flags set, the id must exist in both directions: 0x22 does and gives 1, while 8
    // and 0x21 give 0. A null handle gives -1, which keeps "no handle" apart from "no such
    // report".
    const Case cases[] = {
        {telephony, 8, hid::kReportInput, 1},
        {telephony, 9, hid::kReportOutput, 1},
        {telephony, 8, hid::kReportInput | hid::kReportOutput, 0}, // input only
        {telephony, 9, hid::kReportInput, 0},
        {consumer, 0x22, hid::kReportInput | hid::kReportOutput, 1},
        {consumer, 0x21, hid::kReportInput | hid::kReportOutput, 0},
        {consumer, 8, hid::kReportInput, 0}, // another collection's report
        {consumer, 0x22, 4, 0},              // flags above 3
        {nullptr, 8, hid::kReportInput, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hid::hid_check_report_id(c.handle, static_cast<uint8_t>(c.id), c.flags), c.expected)
            << "id " << c.id << " flags " << c.flags;
    }
    hid::hid_close(telephony);
    hid::hid_close(consumer);
}

TEST_F(HidAccess, ShortWritesArePaddedToTheOutputReportLengthAndEmptyOnesRefused)
{
    // A vendor page whose output report 9 is 8 data bytes long: 9 bytes with the id.
    const Bytes descriptor = {0x06, 0x01, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x09, 0x09, 0x01, 0x75, 0x08,
                              0x95, 0x08, 0x91, 0x02, 0xC0};
    auto sim = plug(36, descriptor);
    hid::hid_device* handle = open(*sim, 0xFF01);
    ASSERT_NE(handle, nullptr);

    const uint8_t report[] = {9, 0x55};
    // Two bytes go in and 9 comes back: the result is the padded length, not the length passed.
    EXPECT_EQ(hid::hid_write(handle, report, sizeof report), 9);
    EXPECT_EQ(hid::hid_write(handle, nullptr, 2), -1);
    EXPECT_EQ(hid::hid_write(handle, report, 0), -1);
    // Has to be read before the handle is used again, as it describes the last failure on it.
    EXPECT_EQ(hid::hid_error(handle), std::optional<std::string>("Invalid argument"));
    EXPECT_EQ(hid::hid_write(nullptr, report, 2), -1);
    // One write in total: the refused calls never reached the device.
    ASSERT_EQ(sim->writes().size(), 1u);
    EXPECT_EQ(sim->writes()[0], (Bytes{9, 0x55, 0, 0, 0, 0, 0, 0, 0}));
    hid::hid_close(handle);
}

TEST_F(HidAccess, StalledWriteFailsAfterTheWriteTimeoutWithTheReason)
{
    auto sim = headset();
    hid::hid_device* telephony = open(*sim, 0x0B);
    sim->stallWrites(true);
    const uint8_t report[] = {9, 0x02};
    EXPECT_EQ(hid::hid_write(telephony, report, sizeof report), -1);
    EXPECT_EQ(hid::hid_error(telephony), std::optional<std::string>("write timed out"));
    sim->stallWrites(false);
    // The same handle works again once the stall is over, so a timeout does not spoil it. The
    // report already has the full output length of 2 and gets no padding.
    EXPECT_EQ(hid::hid_write(telephony, report, sizeof report), 2);
    hid::hid_close(telephony);
}

TEST_F(HidAccess, FeatureReportsAndTheVanishedDevice)
{
    auto sim = headset();
    hid::hid_device* consumer = open(*sim, 0x0C);
    sim->setFeatureReport({0x0F, 1, 2});
    // The first byte names the wanted report and the size is only the room available, so the
    // result is the 3 bytes the device holds and not 8.
    uint8_t buffer[8] = {0x0F};
    EXPECT_EQ(hid::hid_get_feature_report(consumer, buffer, sizeof buffer), 3);
    EXPECT_EQ(buffer[2], 2);
    // No feature report with this id was set, so the request fails with -1 while the device is
    // still present.
    buffer[0] = 0x0E;
    EXPECT_EQ(hid::hid_get_feature_report(consumer, buffer, sizeof buffer), -1);

    const uint8_t setting[] = {0x0F, 7};
    EXPECT_EQ(hid::hid_send_feature_report(consumer, setting, sizeof setting), 2);
    EXPECT_EQ(sim->sentFeatures().size(), 1u);

    sim->unplug();
    // The id goes back to one that exists, so the -2 below can only come from the unplugging.
    buffer[0] = 0x0F;
    EXPECT_EQ(hid::hid_get_feature_report(consumer, buffer, sizeof buffer), -2);
    EXPECT_EQ(hid::hid_get_feature_report(nullptr, buffer, sizeof buffer), -1);
    hid::hid_close(consumer);
}

TEST_F(HidAccess, CancelEndsOneHandlesBlockedReadAndLeavesTheOthersReading)
{
    auto sim = headset();
    hid::hid_device* telephony = open(*sim, 0x0B);
    hid::hid_device* consumer = open(*sim, 0x0C);
    // Each reader needs its own buffer, as both run at once. The buffers are declared before the
    // futures and so are destroyed after them, and a future from std::async waits for its task
    // when destroyed.
    uint8_t first[64];
    uint8_t second[64];
    auto telephonyRead = std::async(std::launch::async, [&] { return hid::hid_read(telephony, first, sizeof first); });
    auto consumerRead = std::async(std::launch::async, [&] { return hid::hid_read(consumer, second, sizeof second); });
    // Gives both readers time to block. If the telephony reader were late, its read would still
    // give -1, because the cancel stays in effect.
    std::this_thread::sleep_for(20ms);

    hid::hid_cancel_io(telephony);
    // Checked before get(), which would wait without limit if the cancel had not ended the read.
    ASSERT_EQ(telephonyRead.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(telephonyRead.get(), -1);

    sim->pushInput({0x21, 5});
    ASSERT_EQ(consumerRead.wait_for(2s), std::future_status::ready) << "the other reader took over reading the node";
    EXPECT_EQ(consumerRead.get(), 2);

    uint8_t later[64];
    // With a timeout of 0, a working handle without data would give 0, so -1 tells the two states
    // apart.
    EXPECT_EQ(hid::hid_read_timeout(telephony, later, sizeof later, 0), -1) << "a cancelled handle stays cancelled";
    hid::hid_cancel_io(nullptr);
    hid::hid_close(telephony);
    hid::hid_close(consumer);
}

TEST_F(HidAccess, UnplugEndsEveryReaderOfTheNodeAndANewDeviceAtThePathOpensAfresh)
{
    auto sim = headset();
    hid::hid_device* telephony = open(*sim, 0x0B);
    hid::hid_device* vendor = open(*sim, 0xFF01);
    uint8_t a[64];
    uint8_t b[64];
    auto first = std::async(std::launch::async, [&] { return hid::hid_read(telephony, a, sizeof a); });
    auto second = std::async(std::launch::async, [&] { return hid::hid_read(vendor, b, sizeof b); });
    std::this_thread::sleep_for(20ms);
    // Neither handle is cancelled; taking the node off the bus has to end both reads by itself.
    bus->remove("/dev/hidraw0");
    ASSERT_EQ(first.wait_for(2s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(first.get(), -1);
    EXPECT_EQ(second.get(), -1);
    EXPECT_EQ(hid::hid_error(vendor), std::optional<std::string>("device disconnected"));

    // The old handles are still open on the same path at this point, so an open that matched by
    // path alone would be given the dead node.
    auto replacement = plug(24, kTelephony);
    hid::hid_device* fresh = open(*replacement, 0x0B);
    ASSERT_NE(fresh, nullptr) << "the failed node of the old device is not reused";
    EXPECT_EQ(replacement->openCount(), 1);
    hid::hid_close(telephony);
    hid::hid_close(vendor);
    hid::hid_close(fresh);
}

TEST_F(HidAccess, OpenFailsForAMissingNodeOrCollection)
{
    auto sim = plug(23, kTelephony);
    EXPECT_EQ(hid::hid_open_path("/dev/hidraw7", 0x0B), nullptr);
    EXPECT_EQ(hid::hid_open_path("/dev/hidraw0", 0x0C), nullptr) << "the node has no consumer collection";
    // Here node and collection both exist and the bus itself refuses the open.
    bus->failOpen("/dev/hidraw0", true);
    EXPECT_EQ(hid::hid_open_path("/dev/hidraw0", 0x0B), nullptr);
    // None of the failed attempts leaves a port open, not even the one that found the node but not
    // the collection.
    EXPECT_EQ(sim->openPorts(), 0);
}

TEST_F(HidAccess, InputReportsOnRequestComeFromTheDeviceNotTheReadStream)
{
    auto sim = headset();
    hid::hid_device* handle = hid::hid_open_path("/dev/hidraw0", 0x0B);
    // Sets the answer to a direct request; unlike pushInput, it sends nothing to readers.
    sim->setInputReport({0x08, 0x01});
    uint8_t report[4] = {0x08};
    EXPECT_EQ(hid::hid_get_input_report(handle, report, sizeof report), 2);
    EXPECT_EQ(report[1], 0x01);
    uint8_t read[4] = {};
    EXPECT_EQ(hid::hid_read_timeout(handle, read, sizeof read, 0), 0) << "nothing entered the read stream";

    report[0] = 0x09;
    EXPECT_EQ(hid::hid_get_input_report(handle, report, sizeof report), -1);
    EXPECT_EQ(hid::hid_get_input_report(handle, nullptr, 4), -1);
    EXPECT_EQ(hid::hid_get_input_report(nullptr, report, sizeof report), -1);
    sim->unplug();
    // The refused request above used id 9, so the id is set back to isolate the effect of the
    // unplugging.
    report[0] = 0x08;
    EXPECT_EQ(hid::hid_get_input_report(handle, report, sizeof report), -2);
    hid::hid_close(handle);
}

TEST_F(HidAccess, StringsComeFromTheInterfaceAndNullHandlesAreRefused)
{
    auto sim = headset();
    hid::hid_device* handle = hid::hid_open_path("/dev/hidraw0", 0x0B);
    std::string text;
    EXPECT_EQ(hid::hid_get_product_string(handle, text), 0);
    EXPECT_EQ(text, "Varen Headset");
    EXPECT_EQ(hid::hid_get_serial_number_string(handle, text), 0);
    EXPECT_EQ(text, "SN0001");
    EXPECT_EQ(hid::hid_get_manufacturer_string(handle, text), 0);
    EXPECT_EQ(text, "Varen");
    // The same index succeeds once the device has the string, so the earlier failure is not
    // remembered.
    EXPECT_EQ(hid::hid_get_indexed_string(handle, 41, text), -1) << "the device has no such string";
    sim->setIndexedString(41, "CHAN_X");
    EXPECT_EQ(hid::hid_get_indexed_string(handle, 41, text), 0);
    EXPECT_EQ(text, "CHAN_X");

    EXPECT_EQ(hid::hid_get_product_string(nullptr, text), -1);
    EXPECT_EQ(hid::hid_get_indexed_string(nullptr, 1, text), -1);
    // A null handle has no error text at all, which is different from an empty one.
    EXPECT_EQ(hid::hid_error(nullptr), std::nullopt);
    hid::hid_close(nullptr);
    hid::hid_close(handle);
}

} // namespace
