// The control requests of the simulated bus, answered in this process: what a system test asks
// through the preload library's socket reaches the bus and the family simulators the same way.
// The device side is read here through ports opened on the bus, as the plug-in opens them.

#include "platform/host_hid_environment.h"
#include "testing/hid/SimHidControlBus.h"
#include "testing/hid/SimHidControlProtocol.h"
#include "testing/hid/SimHidHostExport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Sends control request lines straight to SimHidControlBus::handle, then checks the answer text
// and what became of the bus that sim_hid_host::bus() gives. Each test makes its own
// SimHidControlBus, but listing and opening go through sim_hid_host::bus(), so the tests keep to
// device paths of their own. A test plugs a device first, then opens a port on its path, and from
// there plays the plug-in's side with writes and reads while it scripts or questions the device
// side with further requests. Arrivals are heard by a monitor taken from the exported environment
// declared here.
extern "C" void perivoxHostHidEnvironment(platform::HostHidEnvironment* out);

namespace {

using sim_hid_control::SimHidControlBus;
using sim_hid_control::toHex;
using Bytes = std::vector<uint8_t>;

// A hot-plug monitor of the exported environment, run as the plug-in runs it, with what it heard.
class HeardArrivals {
public:
    // The monitor runs on a thread of its own, so the test can plug devices while run is
    // listening. The callback comes on that thread, so it takes the mutex before it files the
    // path.
    HeardArrivals()
    {
        platform::HostHidEnvironment environment;
        perivoxHostHidEnvironment(&environment);
        mMonitor = environment.makeHotplugMonitor();
        mThread = std::thread([this] {
            mMonitor->run([this](const std::string& devnode) {
                std::lock_guard lock(mMutex);
                mHeard.push_back(devnode);
                mChanged.notify_all();
            });
        });
    }
    ~HeardArrivals()
    {
        // Stop comes before join: join waits for run to return, and a thread still joinable when
        // it is destroyed would end the process.
        mMonitor->stop();
        mThread.join();
    }
    // The limit only guards a hang.
    bool heard(const std::string& devnode)
    {
        std::unique_lock lock(mMutex);
        // The predicate is checked before any waiting, so an arrival heard before this call counts
        // at once. Nothing is taken out of mHeard: a path once heard stays heard, and a second
        // arrival at the same path can't be told from the first.
        return mChanged.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::find(mHeard.begin(), mHeard.end(), devnode) != mHeard.end();
        });
    }

private:
    std::unique_ptr<platform::HotplugMonitor> mMonitor;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mHeard; // guarded by mMutex
    std::thread mThread;
};

// Looks at the path alone. The two zeros must let every device through, since the devices plugged
// here differ in vendor and product id.
bool listed(const std::string& path)
{
    for (const auto& info : sim_hid_host::bus()->enumerate(0, 0)) {
        if (info.path == path) {
            return true;
        }
    }
    return false;
}

// Writes report to a port and answers the first input report that comes back, padding dropped
// down to `keep` bytes.
Bytes exchange(platform::HidPort& port, const Bytes& report, size_t keep)
{
    // A failed write gives an empty answer at once, so the caller's comparison fails without
    // waiting for a report that won't come.
    if (port.write(report.data(), report.size()) < 0) {
        return {};
    }
    Bytes answer(64);
    const int count = port.read(answer.data(), answer.size(), 10000);
    // A timeout or a read error (count 0 or below) gives an empty answer. Otherwise the shorter
    // length wins: 64 bytes read with keep 10 leave 10, and 8 bytes read with keep 10 leave 8, so
    // a short report shows its true length.
    answer.resize(count > 0 ? std::min(static_cast<size_t>(count), keep) : 0);
    return answer;
}

// Builds id, usage, text length, text. For 0x07, 9 and "ACC-OWN" that is 07 09 07 and seven
// characters, ten bytes in all, which is why callers pass keep 10 with seven-character texts. The
// length is a single byte, so a text must stay below 256 characters.
Bytes textAnswer(uint8_t id, uint8_t usage, const std::string& text)
{
    Bytes bytes = {id, usage, static_cast<uint8_t>(text.size())};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

TEST(SimHidControlBus, EachFamilyIsPluggedAnnouncedAndUnplugged)
{
    struct Case {
        std::string family;
        std::string request;
    };
    // The ids are given both in decimal and in hex (0x18), and the codec is plugged without any,
    // so the optional words are covered too.
    const std::vector<Case> cases = {
        {"accessory", "plug accessory /dev/hidraw-ctl-acc pid=64 serial=" + toHex(std::string("ACC-CTL"))},
        {"ob", "plug ob /dev/hidraw-ctl-ob pid=26"},
        {"pxbase", "plug pxbase /dev/hidraw-ctl-px pid=0x18"},
        {"zib", "plug zib /dev/hidraw-ctl-zib pid=29 vid=0x05a6"},
        {"codec", "plug codec /dev/hidraw-ctl-codec"},
    };
    // Made before the first plug, because the test expects each arrival to be announced to a
    // monitor that is already there.
    HeardArrivals monitor;
    SimHidControlBus bus;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.family);
        // The path is the third word of a plug request: "plug ob /dev/hidraw-ctl-ob pid=26" gives
        // /dev/hidraw-ctl-ob.
        const std::string path = sim_hid_control::words(each.request)[2];
        ASSERT_EQ(bus.handle(each.request), "ok");
        EXPECT_TRUE(listed(path));
        EXPECT_TRUE(monitor.heard(path));
        EXPECT_EQ(bus.handle("unplug " + path), "ok");
        EXPECT_FALSE(listed(path));
        EXPECT_EQ(bus.handle("unplug " + path), "error no device at " + path);
        // The same path takes a new device once the old one left.
        EXPECT_EQ(bus.handle(each.request), "ok");
        EXPECT_EQ(bus.handle("unplug " + path), "ok");
    }
}

TEST(SimHidControlBus, ReportsWrittenAndPortsHeldAreReadBackAlsoAfterTheDeviceLeft)
{
    SimHidControlBus bus;
    const std::string path = "/dev/hidraw-ctl-writes";
    ASSERT_EQ(bus.handle("plug accessory " + path + " pid=64"), "ok");
    platform::HidOpenError error;
    auto port = sim_hid_host::bus()->open(path, &error);
    ASSERT_NE(port, nullptr) << error.text;
    const Bytes first = {0x20, 0x01, 0x14};
    const Bytes second = {0x04, 0x08, 0x00, 0x00};
    ASSERT_EQ(port->write(first.data(), first.size()), 3);
    ASSERT_EQ(port->write(second.data(), second.size()), 4);

    // One hex word per report, in the order written: 20 01 14 becomes 200114. Reports are not
    // joined, so their boundaries can be checked.
    EXPECT_EQ(bus.handle("writes " + path), "ok 200114 04080000");
    EXPECT_EQ(bus.handle("opens " + path), "ok 1");
    EXPECT_EQ(bus.handle("ports " + path), "ok 1");
    EXPECT_EQ(bus.handle("unplug " + path), "ok");
    EXPECT_EQ(bus.handle("writes " + path), "ok 200114 04080000");
    // Unplugging does not close the port the test still holds; the count drops only when the port
    // object goes.
    EXPECT_EQ(bus.handle("ports " + path), "ok 1");
    port.reset();
    EXPECT_EQ(bus.handle("ports " + path), "ok 0");
    // A path that never had a device is an error, which keeps it apart from a device that was
    // written nothing.
    EXPECT_EQ(bus.handle("writes /dev/hidraw-never"), "error no device was at /dev/hidraw-never");
}

TEST(SimHidControlBus, ScriptedAnswersComeFirstAndTheFamilyAnswersTheRest)
{
    SimHidControlBus bus;
    const std::string path = "/dev/hidraw-ctl-script";
    ASSERT_EQ(bus.handle("plug accessory " + path + " pid=64 serial=" + toHex(std::string("ACC-OWN")) +
                         " version=" + toHex(std::string("1-0-0-1"))),
              "ok");
    auto port = sim_hid_host::bus()->open(path, nullptr);
    ASSERT_NE(port, nullptr);

    EXPECT_EQ(exchange(*port, {0x06, 0x09}, 10), textAnswer(0x07, 9, "ACC-OWN"));
    // The scripted length byte says 3 while five characters follow, so the check below shows that
    // the bytes go out as given, neither corrected nor padded.
    ASSERT_EQ(bus.handle("answer " + path + " 0609 0709035343524950"), "ok");
    EXPECT_EQ(exchange(*port, {0x06, 0x09}, 10), (Bytes{0x07, 0x09, 0x03, 'S', 'C', 'R', 'I', 'P'}));
    // Another report is still the family's.
    EXPECT_EQ(exchange(*port, {0x06, 0x06}, 10), textAnswer(0x07, 6, "1-0-0-1"));

    ASSERT_EQ(bus.handle("version " + path + " " + toHex(std::string("2-0-0-7"))), "ok");
    EXPECT_EQ(exchange(*port, {0x06, 0x06}, 10), textAnswer(0x07, 6, "2-0-0-7"));

    // No write comes before this report: the device sends it unasked, and the port reads it at its
    // own length of 3.
    ASSERT_EQ(bus.handle("input " + path + " 0d0102"), "ok");
    Bytes pushed(64);
    ASSERT_EQ(port->read(pushed.data(), pushed.size(), 10000), 3);
    pushed.resize(3);
    EXPECT_EQ(pushed, (Bytes{0x0D, 0x01, 0x02}));
}

TEST(SimHidControlBus, AnAccessoryPluggedWithAnImageSizeTakesTheImageAndReportsItsVersionAfterwards)
{
    SimHidControlBus bus;
    const std::string path = "/dev/hidraw-ctl-image";
    // The version the image carries sits from byte 4, zero-terminated.
    Bytes image(130);
    // The step of 3 gives all 130 positions different values even after wrapping at 256, so a
    // chunk stored at the wrong place shows when the image is read back.
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>(i * 3 + 1);
    }
    const std::string carried = "2-0-0-9";
    // Sixteen bytes are cleared and the version fills seven of them, so zeros are sure to follow
    // the text.
    std::fill(image.begin() + 4, image.begin() + 20, 0);
    std::copy(carried.begin(), carried.end(), image.begin() + 4);
    ASSERT_EQ(bus.handle("plug accessory " + path + " pid=60 version=" + toHex(std::string("1-0-0-1")) +
                         " image=" + std::to_string(image.size())),
              "ok");
    auto port = sim_hid_host::bus()->open(path, nullptr);
    ASSERT_NE(port, nullptr);

    // It lists its upgrade source among its settings: this host.
    EXPECT_EQ(exchange(*port, {0x20, 0x03, 0x01}, 7), (Bytes{0x21, 0x03, 0x01, 1, 1, 1, 19}));
    // Reads the setting whose id, 19, closed the list above; its value is 0.
    EXPECT_EQ(exchange(*port, {0x20, 0x01, 19}, 4), (Bytes{0x21, 0x01, 19, 0}));

    // Applying the image makes it ask for all of it; the data goes in 56-byte chunks.
    EXPECT_EQ(exchange(*port, {0x06, 0x05}, 11), (Bytes{0x07, 0x03, 8, 0, 0, 0, 0, 130, 0, 0, 0}));
    Bytes last;
    // 130 bytes go as chunks of 56, 56 and 18, at offsets 0, 56 and 112.
    for (size_t offset = 0; offset < image.size(); offset += 56) {
        const size_t count = std::min<size_t>(56, image.size() - offset);
        // The length byte counts the four offset bytes and the data: 60, 60 and 22 here. The
        // offset is little-endian and only its low byte is filled, which holds while offsets stay
        // below 256; a larger image needs the next byte as well.
        Bytes chunk = {0x06, 0x01, static_cast<uint8_t>(count + 4), static_cast<uint8_t>(offset), 0, 0, 0};
        chunk.insert(chunk.end(), image.begin() + static_cast<long>(offset),
                     image.begin() + static_cast<long>(offset + count));
        // Until the last chunk is in, the device must go on reporting its old version. An answer
        // is read only after the last one.
        if (offset + count < image.size()) {
            ASSERT_EQ(port->write(chunk.data(), chunk.size()), static_cast<int>(chunk.size()));
            EXPECT_EQ(bus.handle("version " + path), "ok " + toHex(std::string("1-0-0-1")));
        } else {
            last = exchange(*port, chunk, 4);
        }
    }
    EXPECT_EQ(last, (Bytes{0x07, 0x04, 1, 0}));
    EXPECT_EQ(bus.handle("image " + path), "ok " + toHex(image));
    EXPECT_EQ(bus.handle("version " + path), "ok " + toHex(carried));
    EXPECT_EQ(exchange(*port, {0x06, 0x06}, 10), textAnswer(0x07, 6, carried));
}

TEST(SimHidControlBus, RequestsItCannotCarryOutAreAnsweredWithAnErrorAndChangeNothing)
{
    SimHidControlBus bus;
    ASSERT_EQ(bus.handle("plug codec /dev/hidraw-ctl-taken"), "ok");
    // Covers missing words, ids that are absent, zero or above 65535, numbers with stray letters,
    // bad or odd-length hex, an unknown family, a path already taken, a path with no device, and
    // requests the codec does not take.
    const std::vector<std::string> refused = {
        "",
        "plug",
        "plug accessory",
        "plug accessory /dev/hidraw-ctl-bad",
        "plug accessory /dev/hidraw-ctl-bad pid=0",
        "plug accessory /dev/hidraw-ctl-bad pid=70000",
        "plug accessory /dev/hidraw-ctl-bad pid=64 vid=12x",
        "plug accessory /dev/hidraw-ctl-bad pid=64 serial=zz",
        "plug accessory /dev/hidraw-ctl-bad pid=64 serial",
        "plug accessory /dev/hidraw-ctl-bad pid=64 image=0",
        "plug accessory /dev/hidraw-ctl-bad pid=64 image=12k",
        "plug keyboard /dev/hidraw-ctl-bad pid=64",
        "plug codec /dev/hidraw-ctl-taken",
        "unplug /dev/hidraw-ctl-bad",
        "input /dev/hidraw-ctl-taken 0",
        "input /dev/hidraw-ctl-taken",
        "answer /dev/hidraw-ctl-taken 06 0g",
        "version /dev/hidraw-ctl-taken " + toHex(std::string("9-9-9")),
        "reboot /dev/hidraw-ctl-taken",
        "version /dev/hidraw-ctl-taken",
        "image /dev/hidraw-ctl-taken",
        "image /dev/hidraw-ctl-bad",
    };
    for (const auto& request : refused) {
        // rfind from position 0 can match only at the start, so 0 means the answer begins with
        // "error " and anything else fails.
        EXPECT_EQ(bus.handle(request).rfind("error ", 0), 0u) << request;
    }
    // A refused plug must not leave a half-made device behind, and the refused second plug must
    // not push out the first.
    EXPECT_FALSE(listed("/dev/hidraw-ctl-bad"));
    EXPECT_TRUE(listed("/dev/hidraw-ctl-taken"));
}

} // namespace
