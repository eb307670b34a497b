/*
 * Runs a device against a simulated HID bus. A typical test plugs a simulated device, makes the
 * device under test, opens its pages, then pushes input, queues writes or unplugs, and checks what
 * the fixture's hooks, key callback and protocol object recorded. Opened pages are read on
 * background threads, so those tests poll for results, while others call process_read directly and
 * check at once. The order of opening matters, because the upgrade page can settle the call
 * control that the telephony page would otherwise choose. Owner counts tell when a device's
 * threads have ended.
 */
#include "device_test_support.h"

#include <future>
#include <set>

namespace {

using namespace device_tests;
using headset_plugin::family_report;
using headset_plugin::kPageTelephony;
using headset_plugin::kPageUpgrade;
using headset_plugin::kPageVendor;

class Device : public SimulatedBusTest {};

// ---------------------------------------------------------------------------------------------
// Opening pages
// ---------------------------------------------------------------------------------------------

TEST_F(Device, TelephonyPageWithKeyAndLedReportsSelectsStandardCallControl)
{
    auto sim = plug(35, concat({kTelephony, consumerPage()})); // a camera: kind 2 until proven audio
    auto camera = makeDevice(0x05A6, 35);
    ASSERT_EQ(camera->get_device_kind(), 2);
    // Only the telephony page is opened, although the descriptor holds both. That alone moves the
    // kind from 2 to 1, and the protocol count stays 0 because this page does not ask the family
    // factory.
    openPage(*camera, *sim, 0x0B, kPageTelephony);
    EXPECT_TRUE(camera->is_handle_open(kPageTelephony));
    EXPECT_TRUE(camera->is_varen_hid());
    EXPECT_FALSE(camera->is_varen_private());
    EXPECT_EQ(camera->get_device_kind(), 1);
    EXPECT_EQ(stateUpdates.load(), 1) << "no upgrade page yet: the headset state goes to the host";
    EXPECT_EQ(protocolsMade.load(), 0);
}

TEST_F(Device, TelephonyPageWithoutLedOutputKeepsTheDeviceAsItWas)
{
    // Same product and same page as above, but without the LED output. The kind stays 2, so a key
    // report by itself is not enough to prove an audio device.
    auto sim = plug(35, kTelephonyInputOnly);
    auto camera = makeDevice(0x05A6, 35);
    openPage(*camera, *sim, 0x0B, kPageTelephony);
    EXPECT_FALSE(camera->is_varen_hid());
    EXPECT_EQ(camera->get_device_kind(), 2);
}

TEST_F(Device, VendorCallControlOnTheUpgradePageWinsOverTheTelephonyPage)
{
    auto sim = plug(23, concat({kTelephony, consumerPage(true)}));
    auto headset = makeDevice(0x05A6, 23);
    // Opened first so that the choice is already made when the telephony page arrives. The
    // telephony descriptor used here would otherwise select standard call control, as the first
    // test shows.
    openPage(*headset, *sim, 0x0C, kPageUpgrade);
    EXPECT_TRUE(headset->is_varen_private());
    openPage(*headset, *sim, 0x0B, kPageTelephony);
    EXPECT_TRUE(headset->is_varen_private()) << "page 0 skips its own test once vendor call control is chosen";
    EXPECT_EQ(protocolsMade.load(), 1);
    EXPECT_EQ(stateUpdates.load(), 1);
}

TEST_F(Device, UpgradePageRunsTheFamilyChoiceOnceAndTheVendorPageEveryTime)
{
    auto sim = plug(2821, concat({consumerPage(), kVendorPage}));
    auto room = makeDevice(0x05A6, 2821);
    openPage(*room, *sim, 0x0C, kPageUpgrade);
    EXPECT_FALSE(room->hid_device_open(kPageUpgrade)) << "the page's reader runs already";
    EXPECT_EQ(protocolsMade.load(), 1);

    // The count goes from 1 to 3: opening the vendor page asks the factory once and the explicit
    // second call asks again, while the second call on the upgrade page added nothing.
    openPage(*room, *sim, 0xFF01, kPageVendor);
    EXPECT_FALSE(room->hid_device_open(kPageVendor));
    EXPECT_EQ(protocolsMade.load(), 3);
}

TEST_F(Device, DeviceKindFollowsTheProductWhenTheUpgradePageOpens)
{
    struct Case {
        int productId;
        int kindBefore;
        int kindAfter;
    };
    // Only 2821 changes, from 3 to 4. Product 37 is a camera and stays at 2, because the upgrade
    // page, unlike a full telephony page, does not move it to kind 1.
    const Case cases[] = {{2821, 3, 4}, {2851, 3, 3}, {37, 2, 2}, {64, 1, 1}, {36, 1, 1}};
    int node = 0;
    for (const auto& c : cases) {
        // Devices of earlier cases stay in the fixture's list until teardown, so each case gets
        // its own node and serial.
        std::string path = "/dev/hidraw" + std::to_string(node++);
        auto sim = plug(static_cast<uint16_t>(c.productId), consumerPage(), path);
        auto made = makeDevice(0x05A6, c.productId, "SN" + path);
        EXPECT_EQ(made->get_device_kind(), c.kindBefore) << c.productId;
        openPage(*made, *sim, 0x0C, kPageUpgrade);
        EXPECT_EQ(made->get_device_kind(), c.kindAfter) << c.productId;
    }
}

TEST_F(Device, NullHandleAndAnUnknownPageAreIgnored)
{
    auto headset = makeDevice(0x05A6, 23);
    headset->set_device_handle(nullptr, kPageTelephony);
    EXPECT_FALSE(headset->is_handle_open(kPageTelephony));
    EXPECT_FALSE(headset->hid_device_open(5));
    EXPECT_FALSE(headset->hid_device_open(kPageUpgrade)) << "no handle, no reader";
}

TEST_F(Device, ASecondHandleForAnOpenPageIsClosedInsteadOfReadTwice)
{
    auto sim = plug(23, kTelephony);
    auto headset = makeDevice(0x05A6, 23);
    openPage(*headset, *sim, 0x0B, kPageTelephony);
    // The page already has its reader, so this handle must not start a second one, which could
    // deliver the same report again.
    openPage(*headset, *sim, 0x0B, kPageTelephony);
    sim->pushInput({8, 2});
    headset->set_active(true);
    sim->pushInput({8, 1});
    // Accepts two or more, so that a duplicate does not stall the wait. The exact count is checked
    // only after the marker report 4 has arrived: codes 2, 1 and 4 make three.
    ASSERT_TRUE(eventually([&] { return keyList().size() >= 2; }));
    // One reader delivers in order: once a later report is in, the earlier ones are all in.
    sim->pushInput({8, 4});
    ASSERT_TRUE(eventually([&] { return !keyList().empty() && keyList().back() == 4; }));
    EXPECT_EQ(keyList().size(), 3u) << "each key report reaches the device once";
}

// ---------------------------------------------------------------------------------------------
// Reading and dispatch
// ---------------------------------------------------------------------------------------------

TEST_F(Device, ReportsOfEveryPageReachTheirHandlers)
{
    auto protocol = std::make_shared<RecordingProtocol>();
    // None of the reports pushed below starts with 5, so the common handler turns them all down
    // and the answer with id 2 goes on to process_headset_response.
    protocol->takesCommon = 5;
    // Must come before the pages open, because the factory hands out whatever protocol is set at
    // that moment.
    useProtocol(protocol);
    auto sim = plug(23, concat({kTelephony, consumerPage(true)}));
    auto headset = makeDevice(0x05A6, 23);
    headset->set_active(true);
    openPage(*headset, *sim, 0x0C, kPageUpgrade);
    openPage(*headset, *sim, 0x0B, kPageTelephony);

    sim->pushInput({8, 1});                   // telephony key: not taken in vendor call control
    // 0x22 is report 34, the one consumerPage(true) adds. Its key code 2 is the last byte here,
    // and it is the only code the key list may hold at the end.
    sim->pushInput({0x22, 0xFF, 0xFF, 0xFF, 0xFF, 2}); // vendor key
    sim->pushInput({2, 20, 1});               // v2 answer for the family
    sim->pushInput({7, 1});                   // qaro upgrade report
    ASSERT_TRUE(eventually([&] { return !keyList().empty() && !familyList().empty(); }));
    ASSERT_TRUE(eventually([&] { return protocol->processedReports().size() == 1; }));
    EXPECT_EQ(protocol->processedReports()[0], (Bytes{2, 20, 1}));
    EXPECT_EQ(familyList()[0].handler, family_report::qaro_upgrade);
    EXPECT_EQ(keyList(), (std::vector<int>{2}));
}

TEST_F(Device, DispatchTableSendsEachReportToTheFirstMatchingRow)
{
    auto protocol = std::make_shared<RecordingProtocol>();
    // No report id in the table is 33, so the common handler claims none of them and the product
    // and report id alone decide the row.
    protocol->takesCommon = 33;
    struct Case {
        int productId;
        Bytes report;
        std::optional<family_report> family;
    };
    // Report 7 shows why the product matters: it goes to px_upgrade for 24, ob_upgrade for 26,
    // qaro_upgrade for 23 and accessories_upgrade for 64 and 28.
    const Case cases[] = {
        {24, {7, 1}, family_report::px_upgrade},
        {24, {13, 1}, family_report::px_test_report},
        {26, {7, 1}, family_report::ob_upgrade},
        {23, {18, 1}, family_report::zib_dongle_response},
        {64, {7, 1}, family_report::accessories_upgrade},
        {2821, {1, 1}, family_report::accessories_control_message},
        {23, {7, 1}, family_report::qaro_upgrade},
        {23, {13, 1}, std::nullopt}, // test reports only for px
        {23, {1, 1}, std::nullopt},  // control messages only for room devices
        {28, {7, 1}, family_report::accessories_upgrade},
    };
    for (const auto& c : cases) {
        auto made = makeDevice(0x05A6, c.productId);
        // Sets the protocol directly instead of through an opened page. No reader runs, so
        // process_read is called on this thread and its effect can be checked without waiting.
        made->set_base_device(protocol);
        // The recorded list grows over the whole loop, so each case compares with the size just
        // before its own call.
        size_t before = familyList().size();
        made->process_read(c.report.data(), static_cast<int>(c.report.size()));
        auto calls = familyList();
        if (c.family) {
            ASSERT_EQ(calls.size(), before + 1) << "product " << c.productId << " report " << int(c.report[0]);
            EXPECT_EQ(calls.back().handler, *c.family);
        } else {
            EXPECT_EQ(calls.size(), before) << "product " << c.productId << " report " << int(c.report[0]);
        }
    }

    auto headset = makeDevice(0x05A6, 23);
    headset->set_base_device(protocol);
    // 33 equals takesCommon, so the protocol claims this report first and it is never recorded as
    // processed. Report 5 is not claimed and is the single entry expected.
    const Bytes common = {33, 1};
    const Bytes family = {5, 1};
    headset->process_read(common.data(), 2);
    headset->process_read(family.data(), 2);
    ASSERT_EQ(protocol->processedReports().size(), 1u) << "the common answer was taken before the family";
    EXPECT_EQ(protocol->processedReports()[0], family);

    // The second byte decides in both pairs. {15, 2} gives key code 16 and {15, 1} gives nothing;
    // {35, 2} raises the meeting hook once and {35, 1} does not.
    const Bytes join = {15, 2};
    const Bytes otherFeature = {15, 1};
    const Bytes meeting = {35, 2};
    const Bytes otherMeeting = {35, 1};
    // A key report with its id but no key byte must yield no code.
    const Bytes tooShort = {8};
    for (const Bytes* report : {&join, &otherFeature, &meeting, &otherMeeting}) {
        headset->process_read(report->data(), 2);
    }
    headset->process_read(tooShort.data(), 1);
    EXPECT_EQ(keyList(), (std::vector<int>{16})) << "only the join feature reaches the key callback";
    EXPECT_EQ(meetingButtons.load(), 1);
}

TEST_F(Device, ReportsOfTheAdapterInDfuModeAreNotDispatched)
{
    auto adapter = makeDevice(0x0A12, 0xFFFE, "SN1-ZIB");
    // Made active first, so that an inactive device cannot be the reason for the empty key list.
    adapter->set_active(true);
    const Bytes key = {8, 2};
    adapter->on_read_report(key.data(), 2);
    EXPECT_TRUE(keyList().empty());
}

// ---------------------------------------------------------------------------------------------
// Unplug, stop, writer
// ---------------------------------------------------------------------------------------------

TEST_F(Device, UnplugEndsTheReadersClosesThePagesAndRequestsRemoval)
{
    auto sim = plug(23, concat({kTelephony, consumerPage()}));
    auto headset = makeDevice(0x05A6, 23, "HS-1");
    openPage(*headset, *sim, 0x0C, kPageUpgrade);
    openPage(*headset, *sim, 0x0B, kPageTelephony);

    sim->unplug();
    ASSERT_TRUE(eventually([&] { return !headset->is_handle_open(kPageTelephony) && !headset->is_handle_open(kPageUpgrade); }));
    // Two owners remain, this local pointer and the fixture's devices list. A higher count means
    // that a thread still holds the device.
    ASSERT_TRUE(eventually([&] { return headset.use_count() == 2; })) << "the readers ended";
    // Read after both readers have ended, so no late request can change the count of one.
    auto removals = removalList();
    ASSERT_EQ(removals.size(), 1u) << "page 0 asks for removal; page 1 only for type 6";
    EXPECT_EQ(removals[0].serial, "HS-1");
    EXPECT_EQ(removals[0].productId, 23);
    EXPECT_EQ(sim->openPorts(), 0);
    EXPECT_TRUE(headset->is_running()) << "the device manager stops it when it drops it";
}

TEST_F(Device, UnplugOfARoomDeviceVendorPageReportsTheControlChannelGone)
{
    auto sim = plug(2821, kVendorPage);
    auto room = makeDevice(0x05A6, 2821, "ROOM");
    openPage(*room, *sim, 0xFF01, kPageVendor);
    sim->unplug();
    ASSERT_TRUE(eventually([&] { return ruvoList().size() == 1; }));
    EXPECT_FALSE(ruvoList()[0]);
    ASSERT_EQ(removalList().size(), 1u);
    EXPECT_EQ(removalList()[0].serial, "ROOM");
    EXPECT_TRUE(room->is_handle_open(kPageVendor)) << "the vendor page counts as opened for good";
}

TEST_F(Device, StopEndsEveryReaderWithoutRequestingRemoval)
{
    auto protocol = std::make_shared<RecordingProtocol>();
    useProtocol(protocol);
    // All three pages are opened, so the stop has three readers to end.
    auto sim = plug(2821, concat({kTelephony, consumerPage(), kVendorPage}));
    auto room = makeDevice(0x05A6, 2821);
    openPage(*room, *sim, 0x0C, kPageUpgrade);
    openPage(*room, *sim, 0x0B, kPageTelephony);
    openPage(*room, *sim, 0xFF01, kPageVendor);

    room->stop_device_thread();
    EXPECT_FALSE(room->is_running());
    // The upgrade and vendor pages both get this same recorder from the factory, so a count of 1
    // covers the whole device, not one page.
    EXPECT_EQ(protocol->disconnectedCalls.load(), 1);
    ASSERT_TRUE(eventually([&] { return room.use_count() == 2; })) << "every reader ended and let the device go";
    EXPECT_TRUE(eventually([&] { return sim->openPorts() == 0; }));
    // Checked once the readers are gone, so a late call would have been seen. Ending by stop must
    // not look like an unplug, which fills both lists for this product's vendor page.
    EXPECT_TRUE(removalList().empty());
    EXPECT_TRUE(ruvoList().empty());

    room->stop_device_thread();
    EXPECT_EQ(protocol->disconnectedCalls.load(), 1) << "a second stop does nothing";
}

// Fixture with a running writer: its protocol asks for queued writes and the upgrade page is
// already open when the test body starts. Requests go out in order, and one that names an expected
// answer holds back the next until that answer comes, its wait runs out or the device stops.
class QueuedWrites : public SimulatedBusTest {
protected:
    QueuedWrites()
    {
        // Set before openPage, since opening the page makes the family choice that starts the
        // writer.
        protocol->queuesWrites = true;
        useProtocol(protocol);
        sim = plug(64, concat({kTelephony, consumerPage()}));
        zintra = makeDevice(0x05A6, 64, "ZN-1"); // type 6: the family choice starts the writer
        openPage(*zintra, *sim, 0x0C, kPageUpgrade);
    }

    // The expected code packs the answer's leading bytes, highest first: (7 << 8) | 9 is 0x0709
    // for an answer that starts 7, 9. The tests pass 0 when they expect no answer.
    void queue(Bytes report, int waitMs, int expected)
    {
        zintra->queue_hid_write(report.data(), static_cast<int>(report.size()), waitMs, expected);
    }

    std::shared_ptr<RecordingProtocol> protocol = std::make_shared<RecordingProtocol>();
    std::shared_ptr<testing_support::SimHidDevice> sim;
    // Released before the base fixture's destructor runs, as derived members go first. That
    // destructor waits until its list holds the only owner.
    std::shared_ptr<headset_plugin::device> zintra;
};

TEST_F(QueuedWrites, ExpectedResponseWakesTheWriterForTheNextRequest)
{
    sim->answer({6, 9}, {{7, 9, 0}});
    // The request is matched by its leading bytes: {32, 1} also matches the {32, 1, 5} queued
    // below. 0x21 is 33, so the answer's code is 0x210105.
    sim->answer({32, 1}, {{0x21, 1, 5}});
    queue({6, 9}, 10000, (7 << 8) | 9);
    queue({32, 1, 5}, 10000, (33 << 16) | (1 << 8) | 5); // a three-byte code
    queue({6, 1}, 0, 0);
    // The 5 s limit is shorter than a single 10 s wait, so the third write can arrive in time only
    // if both answers woke the writer.
    ASSERT_TRUE(sim->waitForWrites(3, 5s)) << "each answer ended its wait long before 10 s";
    auto writes = sim->writes();
    EXPECT_EQ(writes[0].size(), 64u) << "63 bytes, padded to the output report length";
    EXPECT_EQ(writes[0][0], 6);
    EXPECT_EQ(writes[1][0], 32);
    EXPECT_EQ(writes[2][0], 6);
    EXPECT_EQ(writes[2][1], 1);
}

TEST_F(QueuedWrites, MissingResponseIsGivenUpAfterTheDefaultWait)
{
    // Shortens the 500 ms the fixture sets; the fixture's destructor puts that value back for
    // later tests.
    headset_plugin::set_default_response_wait(30ms);
    // Taken before the first write can happen, so the wait after it lies wholly inside.
    const auto started = std::chrono::steady_clock::now();
    // No answer is set up for {6, 32}, and a wait of 0 with an expected code falls back to the
    // default wait.
    queue({6, 32}, 0, (7 << 8) | 32);
    queue({6, 1}, 0, 0);
    ASSERT_TRUE(sim->waitForWrites(2, 5s));
    // Only the lower bound is tight. The upper limit is the loose 5 s above, so a slow machine
    // does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms);
}

TEST_F(QueuedWrites, AnswerOfAnotherCodeDoesNotWakeTheWriter)
{
    // A wait no test outlives: only the expected answer can end it.
    sim->answer({6, 9}, {{7, 10, 0}});
    queue({6, 9}, 600000, (7 << 8) | 9);
    // Acts as a probe: its write appears only when the wait of the first request has ended.
    queue({6, 1}, 0, 0);
    ASSERT_TRUE(sim->waitForWrites(1, 5s));
    // The reader has handed the other answer over and come back for more; the writer still waits.
    ASSERT_TRUE(sim->waitForIdleReaders());
    EXPECT_EQ(sim->writes().size(), 1u) << "0x070A is not 0x0709";
    // Differs from the earlier answer in the second byte alone, so matching on report id 7 only
    // would already have failed the check above.
    sim->pushInput({7, 9, 0});
    EXPECT_TRUE(sim->waitForWrites(2, 5s)) << "the expected answer wakes the writer";
}

TEST_F(QueuedWrites, StopEndsAWriterThatWaitsForAnAnswerAndJoinsIt)
{
    queue({6, 9}, 60000, (7 << 8) | 9);
    queue({6, 1}, 0, 0);
    // Makes sure the first request is out before the stop, so that the stop meets a writer with an
    // answer outstanding and a second request still queued.
    ASSERT_TRUE(sim->waitForWrites(1, 5s));
    // Runs on another thread so that a hang shows as a timeout. The future of std::async waits for
    // its thread when destroyed, so even after a failed check the test returns only once the stop
    // has.
    auto stopping = std::async(std::launch::async, [&] { zintra->stop_device_thread(); });
    ASSERT_EQ(stopping.wait_for(5s), std::future_status::ready) << "stop hung on the writer";
    EXPECT_EQ(sim->writes().size(), 1u) << "the queued request is dropped, not written";
    ASSERT_TRUE(eventually([&] { return zintra.use_count() == 2; }));
}

TEST_F(QueuedWrites, WriterEndsWhenTheUpgradePageCloses)
{
    // Nothing is queued here, so the writer has to be ended while idle, by the closing page and
    // not by a finished request.
    sim->unplug();
    ASSERT_TRUE(eventually([&] { return !zintra->is_handle_open(kPageUpgrade); }));
    ASSERT_TRUE(eventually([&] { return zintra.use_count() == 2; })) << "reader and writer let the device go";
    ASSERT_EQ(removalList().size(), 1u) << "a type-6 device is dropped when its upgrade page closes";
    EXPECT_EQ(protocol->disconnectedCalls.load(), 1);
}

TEST_F(Device, DestroyingTheDeviceReleasesItsProtocolObject)
{
    auto protocol = std::make_shared<RecordingProtocol>();
    {
        // Not made with makeDevice, whose list would keep a second owner; here the destructor runs
        // at the end of this block. No stop is called, so both protocol calls counted below come
        // from the destruction.
        auto made = std::make_shared<headset_plugin::device>(0x05A6, 23, "", "SN", 0, 1);
        made->set_base_device(protocol);
    }
    EXPECT_EQ(protocol->exitedCalls.load(), 1);
    EXPECT_EQ(protocol->stopStatusCalls.load(), 1);
    EXPECT_EQ(protocol.use_count(), 1);
}

// ---------------------------------------------------------------------------------------------
// Identity
// ---------------------------------------------------------------------------------------------

TEST_F(Device, InstanceIdsAreTenCharactersAndNeverShared)
{
    // A repeated id would collapse in the set and leave fewer than 200 entries.
    std::set<std::string> ids;
    std::vector<std::shared_ptr<headset_plugin::device>> alive;
    for (int i = 0; i < 200; ++i) {
        // Freed and made again, as unplugged and re-plugged devices are: addresses repeat, ids must not.
        auto made = std::make_shared<headset_plugin::device>(0x05A6, 23, "", "SN", i, 1);
        EXPECT_EQ(made->get_instance_id().size(), 10u);
        ids.insert(made->get_instance_id());
        // Keeps every second device alive, so ids are compared both with living devices and with
        // ones already freed.
        if (i % 2 == 0) {
            alive.push_back(made);
        }
    }
    EXPECT_EQ(ids.size(), 200u);
}

TEST_F(Device, TypeFamilyCodeAndKindFollowVendorAndProduct)
{
    struct Case {
        int vendorId;
        int productId;
        int type;
        const char* family;
        int kind;
    };
    // Type 6 spans zib, camera, zintra and accessories, so the family cannot be told from the
    // type. Kind can differ within a family too: zintra 70 has 1 and zintra 65 has 0.
    const Case cases[] = {
        {0x05A6, 23, 1, "qaro", 1},       {0x05A6, 25, 2, "px", 1},         {0x05A6, 27, 3, "ob", 1},
        {0x05A6, 29, 6, "zib", 1},        {0x05A6, 37, 6, "camera", 2},     {0x05A6, 70, 6, "zintra", 1},
        {0x05A6, 65, 6, "zintra", 0},     {0x05A6, 2851, 7, "Varen Brisel Pro", 3},
        {0x05A6, 36, 6, "accessories", 1}, {0x0A12, 0xFFFE, 5, "zib", 1},  {0x0A12, 0x1234, 5, "zib", 1},
    };
    for (const auto& c : cases) {
        // Lives on the stack and outside the fixture's list, which is enough because only identity
        // getters are called and no page is opened.
        headset_plugin::device made(c.vendorId, c.productId, "", "SN", 0, 1);
        EXPECT_EQ(made.get_device_type(), c.type) << c.productId;
        EXPECT_EQ(made.get_headset_type(), c.family) << c.productId;
        EXPECT_EQ(made.get_device_kind(), c.kind) << c.productId;
    }
}

TEST_F(Device, VendorNameDockModelAndUpgradeSerial)
{
    headset_plugin::device px(0x05A6, 24, "", "USB-PX", 0, 1);
    // The ending decides: "SB" gives the standard base, while "MB" and no ending at all give the
    // other name.
    px.set_headset_model("Varen 28 SB");
    EXPECT_EQ(px.get_dock_model_name(), "Standard Base");
    px.set_headset_model("Varen 28 MB");
    EXPECT_EQ(px.get_dock_model_name(), "Davuvevud");
    px.set_headset_model("Varen 28");
    EXPECT_EQ(px.get_dock_model_name(), "Davuvevud");
    EXPECT_EQ(px.get_vendor_name(), "Varen");
    // With no headset serial set, the USB serial is used. The qaro below has both and reports the
    // headset's.
    EXPECT_EQ(px.get_upg_serial(), "USB-PX");

    headset_plugin::device adapter(0x0A12, 0xFFFE, "", "AD-1-ZIB", 0, 1);
    // The "-ZIB" ending is cut off: "AD-1-ZIB" becomes "AD-1".
    EXPECT_EQ(adapter.get_upg_serial(), "AD-1");
    EXPECT_EQ(adapter.get_vendor_name(), "Unknown");
    EXPECT_EQ(adapter.get_adapter_model_name(), "Varen USB HD Adapter");
    EXPECT_TRUE(adapter.is_dongle());

    headset_plugin::device qaro(0x05A6, 23, "", "USB-Q", 0, 1);
    qaro.set_headset_serial("HS-Q");
    EXPECT_EQ(qaro.get_upg_serial(), "HS-Q");
    EXPECT_EQ(qaro.get_dock_model_name(), "");
    // No protocol object is set on this device, so the locale is the device's own fallback.
    EXPECT_EQ(qaro.get_locale(), "en_US");
}

TEST_F(Device, IdentityTextsCanBeWrittenAndReadFromSeveralThreads)
{
    auto headset = makeDevice(0x05A6, 23);
    // The texts differ in both letter and length, so a mix of the two or a wrong length matches
    // neither.
    const std::string first(200, 'a');
    const std::string second(300, 'b');
    std::atomic<bool> torn{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            headset->set_headset_serial(i % 2 ? first : second);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        std::string seen = headset->get_headset_serial();
        // Empty is allowed, because the reads may begin before the writer has stored its first
        // text.
        if (!seen.empty() && seen != first && seen != second) {
            torn = true;
        }
    }
    // The thread must be joined before it goes out of scope; destroying a joinable std::thread
    // ends the process.
    writer.join();
    EXPECT_FALSE(torn.load());
}

} // namespace
