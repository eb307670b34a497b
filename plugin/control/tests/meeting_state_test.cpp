/*
 * Checks the registry that remembers which audio device each running meeting uses, and what it
 * logs when events come out of order. Scripted events pass through apply into a registry, and the
 * records are read back with getMeeting. Log lines reach CapturingLogger only while a plug-in
 * manager is published, so the fixture creates one around each of its tests. The other tests check
 * that a record already handed out keeps its values, that readers on several threads see whole
 * records, and that the process shares one registry.
 */
#include "control/meeting_state.h"

#include "control/plugin_manager.h"
#include "control/plugin_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace headset_plugin {
namespace {

// The host's logger: plugin_log reaches it once a plug-in manager is published.
class CapturingLogger : public plugin_control::IPluginLogger {
public:
    void log(const std::string& text, int /*type*/) override
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(text);
    }

    // Hands out a copy made under the lock, so a caller can walk it while logging goes on. A
    // reference would let the list escape the mutex.
    std::vector<std::string> lines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_; // guarded by mutex_
};

// A plug-in manager with no neighbours, only there to carry the registry's log lines.
class MeetingStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The empty service set is installed first, so the manager finds no neighbours when it is
        // created. TearDown goes the other way and stops the manager before the services are
        // reset.
        plugin_control::set_plugin_services(plugin_control::plugin_services{});
        plugin_control::getOrCreatePluginManager(logger_);
    }

    void TearDown() override
    {
        plugin_control::PluginManager::stopPluginManager();
        plugin_control::reset_plugin_services();
    }

    std::shared_ptr<CapturingLogger> logger_ = std::make_shared<CapturingLogger>();
    // For the tests that work on a single registry. It starts empty each time because GoogleTest
    // builds a new fixture object for each test; the table test makes its own registry for each
    // row.
    meeting_ccm registry_;
};

// What the host's meeting events do to the registry, the way the command dispatch calls it:
// "joined" starts, "exited" stops, "audioChanged" records the audio device.
struct Event {
    enum Kind { joined, exited, audioChanged } kind;
    std::string meeting;
    // The empty defaults let events without a device be written with two values, as in
    // {Event::joined, "m1"}.
    std::string device_id{};
    std::string device_name{};
    std::string serial{};
};

struct Device {
    std::string id;
    std::string name;
    std::string serial;
    // Compares all three texts, so a record with the id of one device and the name of another
    // equals neither. The concurrent test depends on this.
    bool operator==(const Device&) const = default;
};

struct EventCase {
    const char* name;
    std::vector<Event> events;
    std::map<std::string, std::optional<Device>> expected; // empty optional: not tracked
    // The exact lines the case may add, in order; an empty list means that nothing may be logged.
    std::vector<std::string> log;
};

void apply(meeting_ccm& registry, const Event& event)
{
    // There is no default branch, so compilers that check enum switches can warn when a new kind
    // is left unhandled.
    switch (event.kind) {
    case Event::joined:
        registry.meetingStart(event.meeting);
        return;
    case Event::exited:
        registry.meetingStop(event.meeting);
        return;
    case Event::audioChanged:
        registry.meetingAudioDeviceChanged(event.meeting, event.device_id, event.device_name, event.serial);
        return;
    }
}

// These texts contain the meeting id and are compared whole, line end included, so rows that
// expect them must trigger them with "m1".
const std::string kExists = "ZadudadOzezor: headset_plugin::meeting_ccm::meetingStart: meeting [m1] exists\n";
const std::string kStopUnknown = "ZadudadOzezor: headset_plugin::meeting_ccm::meetingStop: meeting [m1] does not exist\n";
const std::string kChangeUnknown =
    "ZadudadOzezor: headset_plugin::meeting_ccm::meetingAudioDeviceChanged: meeting [m1] doesn't exist\n";

TEST_F(MeetingStateTest, MeetingEventsDriveTheRegistry)
{
    const Device headset{"{0.0.1.00000000}.{aa}", "Varen Vexa 40", "S123"};
    const Device speaker{"{0.0.1.00000000}.{bb}", "Laptop speaker", ""};
    // The rows that begin with an audio change matter most. The change logs that the meeting is
    // unknown and yet creates its record, so a later join finds one, logs that it exists, and must
    // not reset the device to empty. The last row looks up "M1" and "m1 " to show that neither
    // case nor a trailing space is ignored.
    const EventCase cases[] = {
        {"join tracks the meeting without a device", {{Event::joined, "m1"}}, {{"m1", Device{}}}, {}},
        {"audio change fills in the device",
         {{Event::joined, "m1"}, {Event::audioChanged, "m1", headset.id, headset.name, headset.serial}},
         {{"m1", headset}},
         {}},
        {"audio change moves to another device",
         {{Event::audioChanged, "m1", headset.id, headset.name, headset.serial},
          {Event::audioChanged, "m1", speaker.id, speaker.name, speaker.serial}},
         {{"m1", speaker}},
         {kChangeUnknown}},
        {"audio change before join starts tracking, the late join keeps the device",
         {{Event::audioChanged, "m1", headset.id, headset.name, headset.serial}, {Event::joined, "m1"}},
         {{"m1", headset}},
         {kChangeUnknown, kExists}},
        {"exit ends tracking", {{Event::joined, "m1"}, {Event::exited, "m1"}}, {{"m1", std::nullopt}}, {}},
        {"exit of an unknown meeting only logs", {{Event::exited, "m1"}}, {{"m1", std::nullopt}}, {kStopUnknown}},
        {"second exit logs",
         {{Event::joined, "m1"}, {Event::exited, "m1"}, {Event::exited, "m1"}},
         {{"m1", std::nullopt}},
         {kStopUnknown}},
        {"meetings are tracked apart",
         {{Event::joined, "m1"},
          {Event::joined, "m2"},
          {Event::audioChanged, "m2", headset.id, headset.name, headset.serial},
          {Event::exited, "m1"}},
         {{"m1", std::nullopt}, {"m2", headset}},
         {}},
        {"identifiers are compared exactly", {{Event::joined, "m1"}}, {{"M1", std::nullopt}, {"m1 ", std::nullopt}}, {}},
    };

    for (const EventCase& test : cases) {
        SCOPED_TRACE(test.name);
        meeting_ccm registry;
        // The registry is new for each row, but the logger is shared by all of them. Remembering
        // the line count limits the comparison to this row: if earlier rows left three lines, it
        // starts at index 3.
        const std::size_t before = logger_->lines().size();
        for (const Event& event : test.events) {
            apply(registry, event);
        }

        for (const auto& [meeting_id, device] : test.expected) {
            auto record = registry.getMeeting(meeting_id);
            if (!device) {
                EXPECT_EQ(record, nullptr) << meeting_id;
                continue;
            }
            // This has to be an ASSERT because the next lines dereference the record.
            ASSERT_NE(record, nullptr) << meeting_id;
            EXPECT_EQ(record->meeting_id, meeting_id);
            // The state is 1 for each tracked meeting, whether a join or an audio change created
            // its record.
            EXPECT_EQ(record->state, 1);
            EXPECT_EQ((Device{record->device_id, record->device_name, record->serial_num}), *device);
        }
        const auto all = logger_->lines();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), test.log);
    }
}

TEST_F(MeetingStateTest, RecordHeldByACallerKeepsItsValuesAcrossChangeAndStop)
{
    // No meetingStart is needed, since the audio change creates the record by itself.
    registry_.meetingAudioDeviceChanged("m1", "dev-1", "Varen Vexa 40", "S1");
    auto held = registry_.getMeeting("m1");
    ASSERT_NE(held, nullptr);

    registry_.meetingAudioDeviceChanged("m1", "dev-2", "Laptop speaker", "");
    EXPECT_EQ(held->device_id, "dev-1");
    EXPECT_EQ(held->device_name, "Varen Vexa 40");
    EXPECT_EQ(held->serial_num, "S1");
    // A new lookup sees the second device while the held record still shows the first, so a change
    // must not write into a record that a caller already has.
    EXPECT_EQ(registry_.getMeeting("m1")->device_id, "dev-2");

    registry_.meetingStop("m1");
    EXPECT_EQ(registry_.getMeeting("m1"), nullptr);
    // Stopping ends only the registry's tracking; the caller's pointer keeps the record alive and
    // readable.
    EXPECT_EQ(held->meeting_id, "m1");
    EXPECT_EQ(held->device_id, "dev-1");
}

// Readers work on their record after the registry's lock is gone while the host keeps moving the
// meeting between two devices; each record read must be one whole device, never a mix or freed
// text. The texts differ in length and exceed the short-string buffer, so rewriting them in place
// would reallocate under a reader.
TEST_F(MeetingStateTest, ConcurrentReadersGetWholeRecords)
{
    // The lengths move in different directions: the id goes from 40 to 90 characters, the name
    // from 66 to 26 and the serial from 24 to 70. Each field differs between the devices, so any
    // mixture is recognised.
    const Device first{std::string(40, 'a'), "Varen " + std::string(60, 'A'), std::string(24, '1')};
    const Device second{std::string(90, 'b'), "Other " + std::string(20, 'B'), std::string(70, '2')};
    // The meeting has to exist before the readers start, and it is never stopped while they run,
    // so they count a missing record as a failure too.
    registry_.meetingAudioDeviceChanged("m1", first.id, first.name, first.serial);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                auto record = registry_.getMeeting("m1");
                if (!record) {
                    ++torn;
                    continue;
                }
                const Device seen{record->device_id, record->device_name, record->serial_num};
                if (!(seen == first) && !(seen == second)) {
                    ++torn;
                }
            }
        });
    }
    for (int change = 0; change < 5000; ++change) {
        // Change 0 picks the second device because the first is already set, so each of the 5,000
        // changes really switches. The last one, number 4,999, returns to the first device.
        const Device& next = (change % 2 == 0) ? second : first;
        registry_.meetingAudioDeviceChanged("m1", next.id, next.name, next.serial);
    }
    // Set only after the last change, so the readers keep running throughout. The total is checked
    // once they have all been joined.
    done = true;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(torn, 0);
}

// Runs without the fixture, on the registry that the whole process shares and that outlives this
// test. It therefore uses a meeting id of its own and stops that meeting at the end, leaving
// nothing behind for others.
TEST(MeetingRegistry, OneRegistryPerProcess)
{
    auto registry = get_meeting_ccm();
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry, get_meeting_ccm());
    registry->meetingStart("process-wide");
    EXPECT_NE(get_meeting_ccm()->getMeeting("process-wide"), nullptr);
    registry->meetingStop("process-wide");
}

} // namespace
} // namespace headset_plugin
