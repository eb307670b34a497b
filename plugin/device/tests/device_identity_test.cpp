/*
 * Checks how a device picks its protocol family from its ids, which queries it sends first, and
 * how its setters and forwarding calls behave with and without a family object. The earlier tests
 * take the long way: plug adds a simulated HID node, makeDevice creates the device, and openPage
 * opens a page, at which point the family is made and queried. Later tests leave out the node and
 * either put a family in with attach or leave the device without one. Requests to the fakes land
 * in order in the shared calls list, so the table loops that compare it clear it for each row.
 * Work done on another thread is waited for before its result is read.
 */
#include "family_test_support.h"

#include "device/condition.h"

#include <future>

namespace {

using namespace family_tests;
using headset_plugin::kPageTelephony;
using headset_plugin::kPageUpgrade;
using headset_plugin::kPageVendor;
using ::testing::ElementsAreArray;

class Identity : public FamilyFixture {};

// ---------------------------------------------------------------------------------------------
// Family choice
// ---------------------------------------------------------------------------------------------

struct FamilyChoice {
    const char* name;
    uint16_t vendorId;
    uint16_t productId;
    // Handed to set_bt_hid before the page opens, because the queries depend on it. Product 36 is
    // asked for its name, model and type over USB, but gets query_headset and a pause over
    // Bluetooth.
    bool bluetooth;
    std::vector<std::string> calls; // what the device asked of the new family object, in order
};

// The lists are compared element by element, so an extra, missing or reordered query fails the
// row. Neighbouring rows show what one difference changes: product 29 differs from product 28 only
// by request_pairing_status, and product 65 differs from product 64 only by the missing write 23
// 03 01.
TEST_F(Identity, EachTypeMakesItsFamilyAndSendsItsFirstQueriesInOrder)
{
    const std::vector<FamilyChoice> table = {
        {"qaro", 0x05A6, 23, false,
         {"make qaro", "ui.connection 1", "request_headset_status", "pause 200", "get_firmware_version"}},
        {"px", 0x05A6, 24, false,
         {"make px", "ui.connection 1", "pause 200", "start_varen_hid_prot_ver_neg", "request_firmware_version",
          "request_docker_serial_number", "query_headset_serial", "request_headset_status", "enable_log"}},
        {"ob over USB", 0x05A6, 26, false,
         {"make ob", "ui.connection 1", "write 20 01 14/3", "request_serial_num", "enable_log"}},
        {"ob over Bluetooth", 0x05A6, 27, true,
         {"make ob", "ui.connection 1", "write 20 01 1b/3", "write 20 01 14/3", "request_serial_num", "enable_log"}},
        {"USB adapter", 0x05A6, 28, false,
         {"make zib", "ui.connection 0", "request_dongle_version", "request_dongle_connection_status",
          "ui.connection 1", "write 20 01 14/3", "request_serial_num", "query_headset", "write 23 03 01/63",
          "pause 100", "enable_log"}},
        {"USB-C adapter", 0x05A6, 29, false,
         {"make zib", "ui.connection 0", "request_dongle_version", "request_dongle_connection_status",
          "request_pairing_status", "ui.connection 1", "write 20 01 14/3", "request_serial_num", "query_headset",
          "write 23 03 01/63", "pause 100", "enable_log"}},
        {"accessory", 0x05A6, 36, false,
         {"make accessories", "ui.connection 1", "write 20 01 14/3", "request_serial_num", "request_headset_status",
          "write 23 03 01/63", "request_device_name", "request_config_model", "request_friendly_name",
          "request_device_type", "enable_log"}},
        {"accessory over Bluetooth", 0x05A6, 36, true,
         {"make accessories", "ui.connection 1", "write 20 01 14/3", "request_serial_num", "query_headset",
          "write 23 03 01/63", "pause 100", "enable_log"}},
        {"Zintra (queued writes)", 0x05A6, 64, false,
         {"make accessories", "ui.connection 1", "write 20 01 14/3", "request_serial_num", "request_headset_status",
          "write 23 03 01/63", "request_serial_num", "request_device_name", "request_device_type", "enable_log"}},
        {"Zintra in OTP mode: no meeting button", 0x05A6, 65, false,
         {"make accessories", "ui.connection 1", "write 20 01 14/3", "request_serial_num", "request_headset_status",
          "request_serial_num", "request_device_name", "request_device_type", "enable_log"}},
        {"camera: no meeting button", 0x05A6, 35, false,
         {"make accessories", "ui.connection 1", "write 20 01 14/3", "request_serial_num", "request_headset_status",
          "request_device_name", "request_config_model", "request_friendly_name", "request_device_type",
          "enable_log"}},
    };
    // The camera row must not get an open camera here. An answer of 0 counts as a failed open, as
    // CameraThatCannotBeOpenedIsNotRetriedWhetherTheManagerAnswers0OrMinus1 shows.
    uvc->open_answer = 0;
    int index = 0;
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        calls->clear();
        // Path and serial both come from the index, so the two rows for product 36 are still two
        // separate devices.
        const std::string path = "/dev/hidraw" + std::to_string(index++);
        auto sim = plug(row.productId, concat({kTelephony, kConsumerPage}), path, row.vendorId);
        auto target = makeDevice(row.productId, "USB-" + path);
        // Has to come before openPage: opening the page makes the family and sends the queries, so
        // a later change would miss them.
        target->set_bt_hid(row.bluetooth);
        openPage(*target, *sim, 0x0C, kPageUpgrade);
        EXPECT_THAT(callsWithout("prop"), ElementsAreArray(row.calls));
        // The device must hold the very object the factory made, not another one of the same
        // family.
        EXPECT_EQ(target->get_base_device(), made());
    }
}

// The same kind of text ends up in different getters depending on the family: headset and device
// model for a headset, dock model and dock serial for an adapter.
TEST_F(Identity, IdentityTextsFollowTheFamilyAndTheProductString)
{
    auto sim = plug(23, concat({kTelephony, kConsumerPage}), "/dev/hidraw1");
    auto qaro = makeDevice(23, "Q-1");
    openPage(*qaro, *sim, 0x0C, kPageUpgrade);
    EXPECT_EQ(qaro->get_headset_model(), "Varen Headset");
    EXPECT_EQ(qaro->get_device_model(), "Varen Headset");
    EXPECT_EQ(qaro->get_product_name(), "Varen Headset");

    auto obSim = plug(27, concat({kTelephony, kConsumerPage}), "/dev/hidraw2");
    auto ob = makeDevice(27, "OB-1");
    // The empty product name expected below depends on this flag. The qaro headset above, opened
    // without it, does fill its product name.
    ob->set_bt_hid(true);
    openPage(*ob, *obSim, 0x0C, kPageUpgrade);
    EXPECT_EQ(ob->get_headset_model(), "Varen 470");
    EXPECT_EQ(ob->get_device_model(), "Varen 470");
    EXPECT_EQ(ob->get_product_name(), "") << "a Bluetooth ob headset asks for its friendly name instead";

    auto adapterSim = plug(28, concat({kTelephony, kConsumerPage}), "/dev/hidraw3");
    auto adapter = makeDevice(28, "AD-28");
    openPage(*adapter, *adapterSim, 0x0C, kPageUpgrade);
    EXPECT_EQ(adapter->get_dock_model(), "Varen USB HD Adapter");
    // The dock serial is the serial the device was created with; nothing in this test sets it
    // separately.
    EXPECT_EQ(adapter->get_dock_serial(), "AD-28");
    EXPECT_EQ(made()->get_register_state(), 1) << "the adapter takes the plug-in's registration at once";

    auto localeSim = plug(68, concat({kTelephony, kConsumerPage}), "/dev/hidraw4");
    auto localised = makeDevice(68, "L-68");
    // Read before and after the page opens, to show that opening is what turns the underscore form
    // into the hyphen form.
    EXPECT_EQ(localised->get_locale(), "en_US");
    openPage(*localised, *localeSim, 0x0C, kPageUpgrade);
    EXPECT_EQ(localised->get_locale(), "en-US");
}

// With 62 one-byte characters in front, the two bytes of é are bytes 63 and 64. A plain cut at 63
// would keep 0xC3 alone, which is invalid UTF-8, so the whole character has to go and 62 bytes
// remain.
TEST_F(Identity, LongProductStringIsCutTo63BytesWithoutSplittingACharacter)
{
    // The identity is filled in by hand because this test needs a product string of its own.
    testing_support::SimHidIdentity id;
    id.path = "/dev/hidraw7";
    id.productId = 35;
    id.product = std::string(62, 'x') + "\xC3\xA9" + "tail"; // é straddles byte 63
    auto sim = bus->add(id, concat({kTelephony, kConsumerPage}));
    auto camera = makeDevice(35, "CAM-7");
    openPage(*camera, *sim, 0x0C, kPageUpgrade);
    EXPECT_EQ(camera->get_headset_model(), std::string(62, 'x'));
}

// The family is normally chosen in these tests when the upgrade page opens. In DFU mode the node
// has one page, opened here as the telephony page, so that opening has to make the choice.
TEST_F(Identity, AdapterInDfuModeChoosesItsFamilyWhenItsOnlyPageOpens)
{
    auto sim = plug(0xFFFE, kZibDfuPage, "/dev/hidraw5", headset_plugin::kZibDfuVendorId);
    auto dfu = makeDevice(0xFFFE, "DF-1-ZIB", headset_plugin::kZibDfuVendorId);
    openPage(*dfu, *sim, 0xFFA0, kPageTelephony);
    // The unfiltered list is compared, which also proves that none of the usual adapter queries
    // are sent in this mode.
    EXPECT_THAT(calls->entries(), ElementsAreArray({"make zib", "ui.connection 0"}));
    EXPECT_EQ(dfu->get_headset_model(), "Varen USB HD Adapter");
    EXPECT_EQ(dfu->get_dock_model(), "Varen USB HD Adapter");
    EXPECT_EQ(dfu->get_dock_serial(), "DF-1-ZIB");
    EXPECT_EQ(made()->get_register_state(), 1);
}

// The name comes from the product id, and two ids, 2839 and 2851, share the name OstraBar. That is
// why the serial and the host id carry the product number: they keep the announcements of the two
// apart.
TEST_F(Identity, RoomDeviceIsNamedByItsProductAndAnnouncesItsControlChannel)
{
    const std::vector<std::pair<uint16_t, std::string>> names = {
        {2821, "BriselPro"}, {2828, "BriselProXL"}, {2830, "BriselProLE"}, {2832, "BriselMini"},
        {2837, "BriselHub"}, {2839, "OstraBar"},    {2851, "OstraBar"},
    };
    int index = 10;
    for (const auto& [product, name] : names) {
        SCOPED_TRACE(product);
        calls->clear();
        const std::string serial = "ROOM-" + std::to_string(product);
        auto sim = plug(product, kVendorPage, "/dev/hidraw" + std::to_string(index++));
        auto room = makeDevice(product, serial);
        // The announcement contains this id, so it is set before the page opens.
        room->set_device_id("host-" + std::to_string(product));
        openPage(*room, *sim, 0xFF01, kPageVendor);
        EXPECT_EQ(room->get_device_name(), name);
        // For product 2821 this gives "ruvo 1 host-2821 BriselPro ROOM-2821".
        const std::string announced = "ruvo 1 host-" + std::to_string(product) + " " + name + " " + serial;
        // The entry is written by another thread, so the list is read again until it appears. It
        // is searched for anywhere in the list, since its place among the other entries is not
        // fixed.
        EXPECT_TRUE(eventually([&] {
            auto all = calls->entries();
            return std::find(all.begin(), all.end(), announced) != all.end();
        })) << "the control channel is announced on the device manager's worker";
        // The family has to exist before anything is announced or asked.
        EXPECT_EQ(calls->entries().front(), "make accessories");
    }
}

TEST_F(Identity, RoomDeviceTaskDoesNothingOnceTheDeviceIsGone)
{
    // The worker runs one task at a time: a task that blocks it keeps the announcement queued
    // until the device is gone.
    std::promise<void> release;
    // A shared_future can be copied, which keeps the lambda copyable, and capturing it by value
    // leaves the task with no reference to a local. If an assertion below ends the test early,
    // destroying the promise also makes the future ready, so the worker is not left blocked.
    auto held = release.get_future().share();
    ::post_device_task("hold the worker", [held] {
        held.wait();
        return true;
    });
    auto sim = plug(2821, kVendorPage, "/dev/hidraw30");
    auto room = makeDevice(2821, "ROOM-GONE");
    openPage(*room, *sim, 0xFF01, kPageVendor);
    // The device must lose its owners one after another: its own threads, the fixture's list and
    // the local pointer. The weak pointer is taken while the device still exists and then shows
    // when the last owner has let go.
    room->stop_device_thread();
    devices.clear();
    std::weak_ptr<headset_plugin::device> weak = room;
    room.reset();
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    // Only now may the worker go on, so a queued announcement is certain to find the device gone.
    release.set_value();
    // This task is queued behind any announcement. Because tasks run one at a time, its completion
    // means that the announcement has had its turn, and the check below cannot pass merely by
    // being too early.
    std::promise<void> drained;
    ::post_device_task("drain", [&drained] {
        drained.set_value();
        return true;
    });
    ASSERT_EQ(drained.get_future().wait_for(5s), std::future_status::ready);
    for (const auto& entry : calls->entries()) {
        // Searching backwards from position 0 can match only at the start of the entry, so this
        // tests for a prefix.
        EXPECT_EQ(entry.rfind("ruvo", 0), std::string::npos) << entry;
    }
}

TEST_F(Identity, WithoutAFamilyFactoryTheDeviceHasNoProtocolObjectButKeepsItsIdentity)
{
    // Cleared before the page opens, since that is when the factory is asked for a family.
    headset_plugin::set_family_factory(nullptr);
    auto sim = plug(23, concat({kTelephony, kConsumerPage}), "/dev/hidraw6");
    auto qaro = makeDevice(23, "Q-6");
    openPage(*qaro, *sim, 0x0C, kPageUpgrade);
    EXPECT_EQ(qaro->get_base_device(), nullptr);
    // The model does not come from the family object, so it is the same text as for a qaro headset
    // that has one.
    EXPECT_EQ(qaro->get_headset_model(), "Varen Headset");
    EXPECT_GE(logCount("no qaro protocol object for product 23"), 1u);
}

// Compared with the px row of the first test, only the connection report, the pause and
// request_headset_status remain. The version negotiation, the serial and firmware queries and
// enable_log need the px interface, which PlainFamily does not offer.
TEST_F(Identity, AnObjectWithoutItsFamilysFaceGetsOnlyTheSharedQueries)
{
    // The requested family is ignored on purpose: the device asks for px and gets an object of
    // another type, so it must check the type before using px calls.
    headset_plugin::set_family_factory(
        [this](headset_plugin::protocol_family, std::weak_ptr<headset_plugin::device> owner) {
            return std::make_shared<PlainFamily>(owner, calls);
        });
    auto sim = plug(24, concat({kTelephony, kConsumerPage}), "/dev/hidraw8");
    auto px = makeDevice(24, "PX-8");
    openPage(*px, *sim, 0x0C, kPageUpgrade);
    EXPECT_THAT(calls->entries(), ElementsAreArray({"ui.connection 1", "pause 200", "request_headset_status"}));
}

// ---------------------------------------------------------------------------------------------
// Setters
// ---------------------------------------------------------------------------------------------

TEST_F(Identity, GoldenColourFollowsTheSerialRangeOfProducts73And74)
{
    struct Row {
        int product;
        std::string serial;
        std::string given;
        std::string stored;
    };
    // Both ends belong to the range: 37742544 to 37762543 is 20000 numbers. The long serial has
    // more digits than a signed 64-bit integer can hold and must count as outside the range
    // instead of throwing or wrapping into it.
    const std::vector<Row> table = {
        {74, "ARH37742544", "black", "golden"},  // first number of the range
        {74, "ARH37762543", "black", "golden"},  // last number of the range
        {73, "ARH37750000", "silver", "golden"},
        {74, "ARH37742543", "black", "black"},   // just below
        {74, "ARH37762544", "black", "black"},   // just above
        {74, "XYZ37750000", "black", "black"},   // no "ARH"
        {72, "ARH37750000", "black", "black"},   // another product
        {74, "ARH99999999999999999999", "black", "black"}, // beyond any number
        {36, "", "golden", "golden"},            // "golden" is kept as given
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.serial + " on " + std::to_string(row.product));
        auto target = makeDevice(row.product, "U-" + std::to_string(row.product));
        // The colour is given once before the serial is known and once after. The second call
        // matters most: for a serial in the range, "black" must not replace "golden".
        target->set_device_color(row.given);
        target->set_headset_serial(row.serial);
        target->set_device_color(row.given);
        EXPECT_EQ(target->get_device_color(), row.stored);
    }
}

// For the first headset the serial itself and both later colour calls report golden, which makes
// three entries. For the second one the serial, "unknown" and the empty text report nothing, and
// only "red" adds the fourth.
TEST_F(Identity, SerialInTheGoldenRangeReportsGoldenAndEmptyOrUnknownColoursAreNotReported)
{
    auto headset = makeDevice(74, "U-74");
    headset->set_headset_serial("ARH37750001");
    EXPECT_EQ(headset->get_device_color(), "golden");
    headset->set_device_color("unknown");
    headset->set_device_color("");
    auto other = makeDevice(36, "U-36");
    other->set_headset_serial("HS-36");
    other->set_device_color("unknown");
    other->set_device_color("");
    other->set_device_color("red");
    EXPECT_THAT(callsWithout("ui."), ElementsAreArray({"colour ARH37750001 golden", "colour ARH37750001 golden",
                                                       "colour ARH37750001 golden", "colour HS-36 red"}));
}

// Work that waits for the device id starts when the first usable id arrives. Setting an empty id
// must not start it, and setting the same id again must not repeat it.
TEST_F(Identity, NewDeviceIdRunsTheWorkWaitingForItOnce)
{
    headset_plugin::condition_mgr::start();
    auto headset = makeDevice(26, "OB-ID");
    std::promise<void> ran;
    std::atomic<int> runs{0};
    headset_plugin::conditionalAction action("check_version()", [&] {
        // A promise can be fulfilled only once and throws on a second try. Guarding it with the
        // counter lets an unwanted second run show up as a wrong count at the end.
        if (++runs == 1) {
            ran.set_value();
        }
        return true;
    });
    // The id is not set yet, so the action is stored with the condition and not run at once.
    headset_plugin::condition_mgr::execute(headset->device_id_ready_condition(), std::move(action));

    headset->set_device_id("");
    EXPECT_FALSE(headset->device_id_ready_condition().is_ready()) << "an empty id is no id";
    headset->set_device_id("audio-1");
    ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
    headset->set_device_id("audio-1");
    EXPECT_EQ(headset->get_device_id(), "audio-1");
    // Both calls with "audio-1" are logged, but only the first one signals the condition, as the
    // next check shows.
    EXPECT_EQ(logCount("==! set_deviceId to audio-1"), 2u);
    EXPECT_EQ(logCount("==! signal  cv_device_id_ready_ 0x"), 1u) << "the same id again signals nothing";
    headset_plugin::condition_mgr::stop();
    // Read after the manager has been stopped, so that a second run caused by the repeated id has
    // had time to be counted.
    EXPECT_EQ(runs.load(), 1);
}

// Each setter is checked where its effect arrives: the friendly name in the audio device matching,
// the registration in the attached family.
TEST_F(Identity, FriendlyNameUpgradeSourceAndRegistrationReachTheirTargets)
{
    auto headset = makeDevice(36, "U-FR");
    auto family = attach(headset);
    headset->set_friendly_name("Desk");
    EXPECT_EQ(headset->get_friendly_name(), "Desk");
    EXPECT_GE(logCount("update_audio_device"), 1u) << "the host's audio device is matched again";
    EXPECT_EQ(headset->get_upg_source(), -1);
    headset->set_upg_source(1);
    EXPECT_EQ(headset->get_upg_source(), 1);
    EXPECT_EQ(logCount("upg source = [1]"), 1u);
    headset->set_register(true);
    EXPECT_EQ(family->get_register_state(), 1);
}

// ---------------------------------------------------------------------------------------------
// Camera
// ---------------------------------------------------------------------------------------------

TEST_F(Identity, CameraWhoseModelArrivesAfterItsSerialOpensOnceTheModelIsSet)
{
    // The states seen in the camera tests are 1 while the model is missing, 2 after a failed open
    // and 3 once the camera is open.
    auto camera = makeDevice(35, "CAM-1");
    camera->set_headset_serial("CS-1");
    EXPECT_EQ(camera->get_uvc_state(), 1) << "no model yet";
    EXPECT_TRUE(uvc->opens().empty());
    camera->set_headset_model("Vistora 1080p");
    EXPECT_EQ(camera->get_uvc_state(), 3);
    // The camera is opened with product, model and the device's own serial CAM-1, not with the
    // headset serial CS-1 set above.
    EXPECT_THAT(uvc->opens(), ElementsAreArray({"35 Vistora 1080p CAM-1"}));
    camera->set_headset_model("Vistora 1080p");
    camera->set_headset_serial("CS-1");
    EXPECT_EQ(uvc->opens().size(), 1u) << "an open camera is not opened again";
    // Both setters were called twice with the same value, yet each asked for an opening only once,
    // because the camera was already open the second time.
    EXPECT_EQ(logCount("request open UVC again for serial = [CS-1]"), 1u);
    EXPECT_EQ(logCount("request open UVC again for model = [Vistora 1080p]"), 1u);

    camera->set_device_model("Vistora 1080p");
    EXPECT_EQ(camera->get_device_color(), "graphite") << "a camera's colour comes from the camera manager";
}

// State 2 is final for these setters: the model triggers the one attempt, and the serial that
// follows must not trigger another.
TEST_F(Identity, CameraThatCannotBeOpenedIsNotRetriedWhetherTheManagerAnswers0OrMinus1)
{
    for (int answer : {0, -1}) {
        SCOPED_TRACE(answer);
        uvc->open_answer = answer;
        auto camera = makeDevice(37, "CAM-" + std::to_string(answer));
        camera->set_headset_model("Vistora");
        EXPECT_EQ(camera->get_uvc_state(), 2);
        camera->set_headset_serial("CS");
        EXPECT_EQ(camera->get_uvc_state(), 2);
        EXPECT_EQ(uvc->callback(), nullptr) << "no property callback for a camera that is not open";
    }
    // Two cameras, one attempt each.
    EXPECT_EQ(uvc->opens().size(), 2u);
    // The log text holds the model and the headset serial at the time of the attempt. The serial
    // was still empty then, so a line with "CS" in it could only come from a retry.
    EXPECT_EQ(logCount("failed to open UVC device[Vistora / CS]"), 0u);
    EXPECT_EQ(logCount("failed to open UVC device[Vistora / ]"), 2u);
}

TEST_F(Identity, OnlyThePrivacyPropertySetsPrivacyAndEveryValidChangeIsReported)
{
    auto camera = makeDevice(35, "CAM-P");
    // The id, model and serial are repeated in each reported property, and the device name appears
    // in the log line for a dropped value.
    camera->set_device_id("video-1");
    camera->set_device_name("Vistora");
    camera->set_headset_model("Vistora 1080p");
    // Kept in a local so that it can still be called after the camera is gone, as a late property
    // change would do.
    auto callback = uvc->callback();
    ASSERT_TRUE(callback);

    callback("Vistora 1080p", 107, 1);
    EXPECT_FALSE(camera->get_privacy()) << "property 107 is the secure status, not the shutter";
    callback("Vistora 1080p", 9, 1);
    EXPECT_TRUE(camera->get_privacy());
    callback("Vistora 1080p", 9, -3);
    EXPECT_TRUE(camera->get_privacy()) << "a negative value is dropped";
    callback("Vistora 1080p", 9, 0);
    EXPECT_FALSE(camera->get_privacy());
    // Property 107 is reported although it leaves privacy alone, while the value -3 is missing
    // because it was dropped before the report.
    EXPECT_THAT(callsWithout("ui."), ElementsAreArray({"prop video-1 Vistora 1080p CAM-P 107 1",
                                                       "prop video-1 Vistora 1080p CAM-P 9 1",
                                                       "prop video-1 Vistora 1080p CAM-P 9 0"}));
    EXPECT_EQ(logCount("received invalid prop[9] value -3 for Vistora 1080p, Vistora"), 1u);

    // Both owners, the fixture's list and the local pointer, have to go before the last call, or
    // the camera would still receive it.
    devices.clear();
    camera.reset();
    callback("Vistora 1080p", 9, 1); // the device is gone: nothing happens
    EXPECT_EQ(callsWithout("ui.").size(), 3u);
}

// ---------------------------------------------------------------------------------------------
// Forwarding
// ---------------------------------------------------------------------------------------------

TEST_F(Identity, ForwardingOperationsWithoutAProtocolObjectAnswerTheirFailureValues)
{
    auto headset = makeDevice(26, "NOPROTO");
    // The starting values differ from any answer the test would expect, so an output argument
    // written without a family would be noticed.
    std::string text = "untouched";
    int pair = 9;
    bool connected = true;
    bool connecting = true;
    std::string first = "a";
    std::string second = "b";

    EXPECT_EQ(headset->get_config_setting(1), -1);
    EXPECT_FALSE(headset->set_config_setting(1, 1));
    EXPECT_EQ(headset->get_zrp_setting(1), -1);
    headset->get_zrp_setting(20, text);
    EXPECT_EQ(headset->get_zrp_notification_setting(1), -1);
    EXPECT_EQ(headset->get_zrp_gesture_control(1), -1);
    EXPECT_EQ(headset->set_zrp_setting(1, 2, 3), 0);
    EXPECT_FALSE(headset->set_zrp_setting(1, 2, std::string("x")));
    // The braces pick the 16-bit overload; plain integers would call the one that answers 0
    // instead of false.
    EXPECT_FALSE(headset->set_zrp_setting(100, uint16_t{1}, uint16_t{2}));
    headset->get_zib_pair_info(pair, connected, connecting);
    headset->get_zib_connected(first, second);
    EXPECT_TRUE(headset->get_zib_history().empty());
    EXPECT_FALSE(headset->set_zib_setting(9, "1"));
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(pair, 9);
    EXPECT_EQ(first, "a");
    // Thirteen calls are made above, and each one logs the line once.
    EXPECT_EQ(logCount("headset is not ready"), 13u);

    // The silent ones.
    EXPECT_FALSE(headset->has_setting(1));
    EXPECT_EQ(headset->get_control_setting(1), -1);
    EXPECT_FALSE(headset->send_test_cmd("x", 1));
    EXPECT_FALSE(headset->set_upgsrc(true));
    EXPECT_FALSE(headset->reboot_headset());
    EXPECT_FALSE(headset->set_config_pull_event(1, 2, 3));
    EXPECT_EQ(headset->request_headset_log("/tmp/log", 1), -1);
    EXPECT_FALSE(headset->batch_reset({{1, 2}}));
    EXPECT_TRUE(headset->reset_headset()) << "reset answers true either way";
    EXPECT_EQ(headset->get_upgrade_status(), 0);
    EXPECT_TRUE(headset->get_all_settings().empty());
    // The count is unchanged, which proves that the second group logs nothing.
    EXPECT_EQ(logCount("headset is not ready"), 13u);
}

// The return values also come from the family: the set_zrp_setting answer 7 below differs from the
// 0 given when there is none.
TEST_F(Identity, ForwardingOperationsReachTheProtocolObject)
{
    auto ob = makeDevice(26, "OB-F");
    auto family = attach<ObFamily>(ob);
    EXPECT_TRUE(ob->set_config_setting(34, 5));
    EXPECT_EQ(ob->set_zrp_setting(4, 1, 2), 7);
    // 0xFFF6 must arrive as 65526. Treated as a signed 16-bit value it would turn into -10.
    EXPECT_TRUE(ob->set_zrp_setting(100, uint16_t{0xFFF6}, uint16_t{3}));
    // A control setting travels through the same family call as a configuration setting, so it is
    // recorded as "set_config_setting 6 1".
    ob->set_control_setting(6, 1);
    EXPECT_TRUE(ob->reset_headset());
    EXPECT_TRUE(family->is_reset_in_progress());
    EXPECT_FALSE(family->is_reset_complete(0));
    ob->restore_setting(true); // not an adapter: the accessory restores itself
    EXPECT_TRUE(ob->batch_reset({{1, 0}, {2, 0}}));
    family->putSetting(34, 2);
    EXPECT_EQ(ob->get_all_settings(), (std::map<int, int>{{34, 2}}));
    EXPECT_THAT(calls->entries(),
                ElementsAreArray({"set_config_setting 34 5", "set_zrp_setting 4 1 2", "set_config_setting_short 100 65526 3",
                                  "set_config_setting 6 1", "restore_setting", "batch_reset 2"}));

    auto accessory = makeDevice(36, "ACC-F");
    attach(accessory);
    calls->clear();
    accessory->set_control_setting(6, 1);
    EXPECT_EQ(accessory->get_control_setting(6), -1);
    EXPECT_TRUE(calls->entries().empty()) << "control settings exist on device type 3 only";
    int pair = 0;
    bool connected = false;
    bool connecting = true;
    accessory->get_zib_pair_info(pair, connected, connecting);
    EXPECT_EQ(pair, 0) << "only the adapter's family answers adapter questions";
}

// The three output values start as the opposite of the expected answers, so each of them must
// really be written for the test to pass.
TEST_F(Identity, AdapterOperationsReachTheAdapterFamily)
{
    auto adapter = makeDevice(29, "AD-29");
    attach<ZibFamily>(adapter);
    int pair = 0;
    bool connected = false;
    bool connecting = true;
    adapter->get_zib_pair_info(pair, connected, connecting);
    EXPECT_EQ(pair, 2);
    EXPECT_TRUE(connected);
    EXPECT_FALSE(connecting);
    std::string first;
    std::string second;
    adapter->get_zib_connected(first, second);
    EXPECT_EQ(first + "/" + second, "HS-NAME/HS-SERIAL");
    EXPECT_EQ(adapter->get_zib_history(), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(adapter->set_zib_setting(9, "1"));
    // The flag chooses the target on an adapter: true resets the adapter itself, false restores
    // the settings through the ordinary family call.
    adapter->restore_setting(true);
    adapter->restore_setting(false);
    EXPECT_THAT(calls->entries(), ElementsAreArray({"request_zib_setting 9 1", "request_reset_zib", "restore_setting"}));
}

// The length argument works both ways: it goes in as the buffer size and comes back as the number
// of characters written.
TEST_F(Identity, MetricsTextIsCutToTheBufferWithItsClosingQuote)
{
    auto px = makeDevice(24, "PX-M");
    auto family = attach<PxFamily>(px);
    px->set_headset_serial("HS1");
    px->set_headset_model("Varen 28");
    px->set_dock_serial("BASE1");
    px->set_headset_version("1-2-3-4");
    family->putSetting(1, 5);
    family->putSetting(2, 7);
    family->putSetting(3, 9);
    // Setting 2 is left without a name on purpose. It adds only its separator, which is why the
    // expected text has two semicolons between "Sidetone=5" and "Anc=9".
    family->setting_names_ = {{1, "sidetone"}, {3, "anc"}};

    char buffer[200];
    int length = sizeof buffer;
    px->get_metrics_text(buffer, length);
    // The string is built from the returned length, so the check does not depend on a terminating
    // zero.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)),
              "SN=HS1, Metrics=\"Model=Varen 28-usb;DockSN=BASE1;Version=1-2-3-4;Sidetone=5;;Anc=9\"");

    char small[10];
    int smallLength = sizeof small;
    px->get_metrics_text(small, smallLength);
    EXPECT_EQ(smallLength, 10);
    // Nine characters of text plus the closing quote fill all ten bytes, which leaves no room for
    // a terminating zero. A caller has to use the returned length.
    EXPECT_EQ(std::string(small, 10), "SN=HS1, M\"");

    // A null buffer must not be written to, and the length is set to 0 so that the caller does not
    // read anything.
    int none = 10;
    px->get_metrics_text(nullptr, none);
    EXPECT_EQ(none, 0);
}

// The connection follows from the product id alone here, since set_bt_hid is not called. Without a
// dock serial and a family, the DockSN part and the settings are left out and the text ends after
// the version.
TEST_F(Identity, MetricsTextNamesTheConnectionOfAnObHeadset)
{
    for (const auto& [product, connection] : std::vector<std::pair<int, std::string>>{{26, "usb;"}, {27, "bluetooth;"}}) {
        auto ob = makeDevice(product, "OB-" + std::to_string(product));
        ob->set_headset_serial("S");
        ob->set_headset_model("M");
        ob->set_headset_version("V");
        char buffer[64];
        int length = sizeof buffer;
        ob->get_metrics_text(buffer, length);
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)),
                  "SN=S, Metrics=\"Model=M-" + connection + "Version=V\"");
    }
}

// Both answers differ from those without a family, where the log request gives -1 and the upgrade
// status 0.
TEST_F(Identity, HeadsetLogResultIsAnsweredAndUpgradeStatusComesFromTheFamily)
{
    auto headset = makeDevice(36, "LOG-1");
    auto family = attach(headset);
    EXPECT_EQ(headset->request_headset_log("/tmp/x", 0), 3) << "the base answers 3 for a family without logs";
    family->set_upgrade_status(4);
    EXPECT_EQ(headset->get_upgrade_status(), 4);
}

} // namespace
