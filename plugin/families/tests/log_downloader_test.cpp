/*
 * Feeds a log_downloader raw device reports and timer slots, and checks what comes out on four
 * sides: the reports it writes through its owner, the statuses it sends to the control link, the
 * bytes of the log file in a temporary folder, and the lines kept in the log sink. A request opens
 * the file and asks for a chunk; each accepted chunk triggers the request for the next, until a
 * last chunk, a device status, a stop or a missed deadline ends the transfer. The control link,
 * log writer and sink are shared by the whole process, so the fixture swaps them in before each
 * test and restores link and writer afterwards.
 */
#include "families/common/log_downloader.h"

#include "device/control_link.h"
#include "device/device.h"
#include "device/plugin_log.h"
#include "plugin_log_lines.h"
#include "testing/Eventually.h"
#include "testing/TempDataFolder.h"
#include "testing/plugin/fake_plugin_services.h"
#include "testing/plugin/inert_protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using headset_plugin::log_downloader;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

using family_log_tests::keepLine;
using family_log_tests::logSink;

// The fetch statuses the host would be told.
class StatusLink : public headset_plugin::control_link {
public:
    // Serial, name and status are joined with slashes, as in "SN123/Varen 8200/1", so one string
    // comparison checks all three. Both vectors grow under the same lock and therefore stay
    // aligned.
    void report_log_fetch_status(const std::string& serial, const std::string& name, int status) override
    {
        std::lock_guard lock(mutex_);
        reports_.push_back(serial + "/" + name + "/" + std::to_string(status));
        statuses_.push_back(status);
    }
    // Hands out a copy made under the lock, so a test can go through it while other threads are
    // still reporting.
    std::vector<std::string> reports() const
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    std::vector<int> statuses() const
    {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> reports_; // guarded by mutex_
    std::vector<int> statuses_;        // guarded by mutex_
};

// The owning family as the downloader sees it: every report it is asked to write.
class RecordingOwner : public plugin_fakes::InertProtocol {
public:
    using InertProtocol::InertProtocol;

    // Copies the bytes, since the caller passes a bare pointer and length. It answers true each
    // time, so the downloader sees every write succeed.
    bool write_hid(const std::uint8_t* report, int length) override
    {
        std::lock_guard lock(mutex_);
        writes_.emplace_back(report, report + length);
        return true;
    }
    std::vector<Bytes> writes() const
    {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    // Lets a test forget the writes of its preparation, so that the next comparison covers just
    // the step under test.
    void clear()
    {
        std::lock_guard lock(mutex_);
        writes_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Bytes> writes_; // guarded by mutex_
};

// Builds a chunk report as the device sends it: 5, 6, the sequence number with its high byte
// first, a size byte, then the data. chunk(0xFFFF, "last") starts with 5, 6, 0xFF, 0xFF, 4. The
// size is cast to one byte, so data must stay within 255 bytes for the header to be truthful.
Bytes chunk(int seq, const std::string& data)
{
    Bytes report = {5, 6, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq),
                    static_cast<std::uint8_t>(data.size())};
    report.insert(report.end(), data.begin(), data.end());
    return report;
}

// The downloader's request for one chunk, again high byte first: ask(2) is 4, 8, 0, 2.
Bytes ask(int seq)
{
    return {4, 8, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq)};
}

// Has the same form as ask(0xFFFF): the number that marks the last chunk in one direction means
// abort in the other.
const Bytes kAbort = {4, 8, 0xFF, 0xFF};
// Expected after a last chunk has arrived, in place of another ask. An end announced by a device
// status gets no such answer.
const Bytes kAcknowledge = {4, 12, 0, 0};

// Whether this process holds the file open: the downloader's descriptor is its only way in.
bool heldOpen(const fs::path& file)
{
    // Links under /proc/self/fd name the resolved path, so the wanted path is resolved too before
    // comparing. The error_code forms keep a file that does not exist from throwing.
    std::error_code error;
    const fs::path wanted = fs::weakly_canonical(file, error);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code ignored;
        // A descriptor that is closed between listing and reading gives an empty path here, which
        // does not match the wanted one.
        if (fs::read_symlink(entry.path(), ignored) == wanted) {
            return true;
        }
    }
    return false;
}

class LogDownloaderTest : public ::testing::Test {
protected:
    // The sink outlives each test, so it is emptied first; otherwise linesWith would also count
    // lines left by earlier tests.
    void SetUp() override
    {
        {
            std::lock_guard lock(logSink().mutex);
            logSink().lines.clear();
        }
        // Put back by TearDown: the suites of this program that run later rely on the core's ones.
        previous_writer_ = headset_plugin::set_plugin_log_writer(&keepLine);
        // The setter returns the link it replaces, which is kept so that TearDown can put it back.
        previous_link_ = headset_plugin::set_control_link(link_);
        downloader_.set_serial("SN123");
        downloader_.set_model("Varen 8200");
    }

    // Restores what was there before SetUp, whichever link is current by now:
    // DeviceStatusesEndOrContinueTheTransfer installs one of its own for each row.
    void TearDown() override
    {
        headset_plugin::set_control_link(std::move(previous_link_));
        headset_plugin::set_plugin_log_writer(previous_writer_);
    }

    // Returns copies of the kept lines that contain the given part, in the order they were logged.
    // It takes the sink's lock itself, so call it before taking that lock.
    std::vector<std::string> linesWith(const std::string& part)
    {
        std::lock_guard lock(logSink().mutex);
        std::vector<std::string> found;
        for (const auto& line : logSink().lines) {
            if (line.find(part) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }

    // Checks that the report was recognised as a log report, not that it had an effect: routing
    // answers true as well for chunks dropped while idle or too short to use. A failed assertion
    // here leaves this helper, while the calling test runs on.
    void feed(const Bytes& report) { ASSERT_TRUE(downloader_.route_log_report(report.data(), static_cast<int>(report.size()))); }

    // Gives 1 when the request was accepted and -1 when it was refused. With the defaults, slot
    // 100 over USB, the deadline is slot 106.
    int start(int slot = 100, bool bluetooth = false)
    {
        return downloader_.request_headset_log(folder_.str(), slot, bluetooth);
    }

    // The downloader names the file after the serial, so this holds for the "SN123" given in
    // SetUp.
    fs::path logFile() const { return folder_ / "SN123.log"; }

    // Declaration order matters: members are destroyed in reverse, so the downloader goes before
    // the owner it was built with, and the folder goes last.
    testing_support::TempDataFolder folder_{"log-downloader"};
    std::shared_ptr<StatusLink> link_ = std::make_shared<StatusLink>();
    RecordingOwner owner_;
    log_downloader downloader_{owner_};

private:
    headset_plugin::plugin_log_writer previous_writer_ = nullptr;
    std::shared_ptr<headset_plugin::control_link> previous_link_;
};

TEST_F(LogDownloaderTest, DownloadsChunksInOrderAndEndsOnTheLastChunk)
{
    ASSERT_EQ(start(), 1);
    EXPECT_TRUE(downloader_.is_transferring());
    EXPECT_EQ(link_->reports(), std::vector<std::string>{"SN123/Varen 8200/1"});
    struct stat info {};
    ASSERT_EQ(::stat(logFile().c_str(), &info), 0);
    // The mask leaves just the permission bits: the log may be read and written by its owner and
    // by nobody else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    feed(chunk(0, "first "));
    feed(chunk(1, "second "));
    feed(chunk(0xFFFF, "last"));

    // The request itself asks for chunk 0, chunk 0 brings ask(1) and chunk 1 brings ask(2). The
    // last chunk is accepted under the number 0xFFFF although 2 was awaited, and is acknowledged.
    EXPECT_EQ(owner_.writes(), (std::vector<Bytes>{ask(0), ask(1), ask(2), kAcknowledge}));
    EXPECT_EQ(folder_.readFile("SN123.log"), "first second last");
    // Status 1 reports the start and 3 a completed transfer. A stop or a timeout is reported as 4.
    EXPECT_EQ(link_->statuses(), (std::vector<int>{1, 3}));
    EXPECT_FALSE(downloader_.is_transferring());
    EXPECT_FALSE(heldOpen(logFile()));

    // Idle again: the channel's reports change nothing.
    owner_.clear();
    feed(chunk(0, "late"));
    feed(Bytes{5, 13, 1, 0});
    EXPECT_TRUE(owner_.writes().empty());
    EXPECT_EQ(link_->statuses().size(), 2u);

    // A completed transfer starts the next from chunk 0 and appends.
    ASSERT_EQ(start(), 1);
    EXPECT_EQ(owner_.writes(), std::vector<Bytes>{ask(0)});
    // The last chunk may also be the first one: it is taken while chunk 0 is still awaited.
    feed(chunk(0xFFFF, "+more"));
    EXPECT_EQ(folder_.readFile("SN123.log"), "first second last+more");
}

TEST_F(LogDownloaderTest, LostDuplicatedOrEarlyChunksAreAskedForAgainAndNeverWritten)
{
    ASSERT_EQ(start(), 1);
    feed(chunk(0, "A"));
    owner_.clear();

    feed(chunk(2, "skipped ahead")); // chunk 1 was lost
    feed(chunk(0, "A"));             // a repeat of what is already written
    feed(chunk(7, "stray"));
    // Chunk 1 is awaited throughout, so the early, the repeated and the stray chunk each bring the
    // same ask(1), and none of their text reaches the file.
    EXPECT_EQ(owner_.writes(), (std::vector<Bytes>{ask(1), ask(1), ask(1)}));
    EXPECT_EQ(folder_.readFile("SN123.log"), "A");

    feed(chunk(1, "B"));
    feed(chunk(2, "C"));
    EXPECT_EQ(folder_.readFile("SN123.log"), "ABC");
    EXPECT_EQ(owner_.writes().back(), ask(3));
    EXPECT_TRUE(downloader_.is_transferring());
}

TEST_F(LogDownloaderTest, AChunkIsReadOnlyAsFarAsTheReportReaches)
{
    ASSERT_EQ(start(), 1);
    // The size byte claims 255 bytes; the report carries 3.
    Bytes report = {5, 6, 0, 0, 255, 'x', 'y', 'z'};
    feed(report);
    // The header takes five bytes, so of the 8 received 3 are data, and that smaller figure wins
    // over the claimed 255.
    EXPECT_EQ(folder_.readFile("SN123.log"), "xyz");
    EXPECT_EQ(owner_.writes().back(), ask(1));

    // Too short to hold a header: nothing is taken from it.
    owner_.clear();
    // Four bytes end just before the size byte. The number matches the awaited chunk 1, yet the
    // report is neither written nor answered.
    const Bytes header_only = {5, 6, 0, 1};
    feed(header_only);
    EXPECT_TRUE(owner_.writes().empty());
    EXPECT_EQ(folder_.readFile("SN123.log"), "xyz");
}

TEST_F(LogDownloaderTest, DeviceStatusesEndOrContinueTheTransfer)
{
    struct Row {
        int status;
        std::vector<int> reported; // after the start's 1
        bool still_running;
        int next_request_asks; // the chunk a new request starts from
    };
    // Each row has already taken chunk 0. Statuses 1 and 2 send the next request back to chunk 0,
    // while 7 leaves it at 1. Status 0 leaves the transfer running, and the stop that follows it
    // keeps the place at 1 as well.
    const Row rows[] = {
        {0, {}, true, 1},
        {1, {4}, false, 0},
        {2, {3}, false, 0},
        {7, {-1}, false, 1}, // an unknown end keeps the place, like a stop
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("status " + std::to_string(row.status));
        // A fresh link, owner and downloader for each row keep one row's statuses and awaited
        // chunk out of the next. The log file is shared and appended to, so its content is not
        // compared here.
        auto link = std::make_shared<StatusLink>();
        headset_plugin::set_control_link(link);
        RecordingOwner owner;
        log_downloader downloader(owner);
        downloader.set_serial("SN123");
        ASSERT_EQ(downloader.request_headset_log(folder_.str(), 10, false), 1);
        const Bytes first = chunk(0, "x");
        downloader.log_transfer(first.data(), static_cast<int>(first.size()));
        owner.clear();

        const Bytes status = {5, 13, static_cast<std::uint8_t>(row.status), 9};
        downloader.log_transfer_status(status.data(), static_cast<int>(status.size()));

        std::vector<int> expected = {1};
        expected.insert(expected.end(), row.reported.begin(), row.reported.end());
        EXPECT_EQ(link->statuses(), expected);
        EXPECT_EQ(downloader.is_transferring(), row.still_running);
        EXPECT_EQ(heldOpen(logFile()), row.still_running);
        if (row.still_running) {
            // Status 0 makes the downloader ask once more for the chunk it is waiting for.
            EXPECT_EQ(owner.writes(), std::vector<Bytes>{ask(1)});
            downloader.stop_log_transfer();
        } else {
            EXPECT_TRUE(owner.writes().empty()); // the device ended it: no abort, no acknowledgement
        }
        owner.clear();
        ASSERT_EQ(downloader.request_headset_log(folder_.str(), 10, false), 1);
        EXPECT_EQ(owner.writes(), std::vector<Bytes>{ask(row.next_request_asks)});
        downloader.stop_log_transfer();
    }
}

TEST_F(LogDownloaderTest, TimesOutAfterSixTicksOverUsbAndEighteenOverBluetoothAlsoAcrossTheWrap)
{
    struct Row {
        int start_slot;
        bool bluetooth;
        int deadline;
    };
    // The deadline is the start slot plus 6 or 18 ticks, taken modulo 1,440: 1439 + 18 = 1457
    // gives slot 17. At one tick every 10 s that is one minute over USB and three over Bluetooth.
    const Row rows[] = {
        {100, false, 106},
        {100, true, 118},
        {1437, false, 3},  // 1437 + 6 wraps past 1439
        {1434, false, 0},  // the deadline is slot 0 itself
        {1439, true, 17},
        {0, false, 6},
    };
    // The plug-in's refresh timer fires every 10 s on its own thread and the family forwards each
    // slot with the cycle of 1,440; the fake hands over the same slots in the same order, at once.
    for (const Row& row : rows) {
        SCOPED_TRACE("start " + std::to_string(row.start_slot) + (row.bluetooth ? " BT" : " USB"));
        auto journal = std::make_shared<plugin_fakes::ServiceJournal>();
        plugin_fakes::FakeTickTimer timer(journal, 10, 14400);
        timer.start([this](int slot) { downloader_.tick_fired(slot, headset_plugin::kRefreshSlotCount); });

        ASSERT_EQ(start(row.start_slot, row.bluetooth), 1);
        owner_.clear();
        const int ticks = row.bluetooth ? 18 : 6;
        int slot = row.start_slot;
        timer.fire(slot); // the tick of the request's own slot may still come
        // Fires the slots strictly between start and deadline, 101 to 105 for the first row, and
        // the transfer must survive each of them.
        for (int i = 1; i < ticks; ++i) {
            slot = (slot + 1) % headset_plugin::kRefreshSlotCount;
            timer.fire(slot);
            ASSERT_TRUE(downloader_.is_transferring()) << "cut off early at slot " << slot;
        }
        slot = (slot + 1) % headset_plugin::kRefreshSlotCount;
        EXPECT_EQ(slot, row.deadline);
        timer.fire(slot);

        EXPECT_FALSE(downloader_.is_transferring());
        EXPECT_EQ(owner_.writes(), std::vector<Bytes>{kAbort});
        EXPECT_EQ(link_->statuses().back(), 4);
        EXPECT_FALSE(heldOpen(logFile()));
        EXPECT_EQ(linesWith("log transfer takes too long, force quit").size(), 1u);

        // Disarmed: a whole cycle of ticks later nothing more is sent or reported.
        const auto reported = link_->statuses().size();
        // The cycle passes the old deadline slot again, which would abort a second time if the
        // deadline were still set.
        for (int i = 0; i < headset_plugin::kRefreshSlotCount; ++i) {
            timer.fire(i);
        }
        EXPECT_EQ(owner_.writes(), std::vector<Bytes>{kAbort});
        EXPECT_EQ(link_->statuses().size(), reported);
        // Empties the sink so that the next row again finds exactly one "force quit" line.
        std::lock_guard lock(logSink().mutex);
        logSink().lines.clear();
    }
}

TEST_F(LogDownloaderTest, AMissedTickStillEndsTheTransferOnceItsDeadlineIsBehind)
{
    auto journal = std::make_shared<plugin_fakes::ServiceJournal>();
    plugin_fakes::FakeTickTimer timer(journal, 10, 14400);
    timer.start([this](int slot) { downloader_.tick_fired(slot, headset_plugin::kRefreshSlotCount); });

    // 1436 + 6 = 1442 wraps to slot 2. Slot 1439 is 3 ticks after the start and still in time;
    // slot 5 is 9 ticks after it. Comparing slots for equality alone would let this transfer run
    // on, because slot 2 is not fired.
    ASSERT_EQ(start(1436, false), 1); // deadline slot 2
    timer.fire(1439);
    EXPECT_TRUE(downloader_.is_transferring());
    timer.fire(5); // slots 0-4 never ticked
    EXPECT_FALSE(downloader_.is_transferring());
    EXPECT_EQ(link_->statuses(), (std::vector<int>{1, 4}));
}

TEST_F(LogDownloaderTest, StopAbortsARunningTransferAndNothingOfItFollows)
{
    ASSERT_EQ(start(), 1);
    feed(chunk(0, "kept"));
    owner_.clear();

    downloader_.stop_log_transfer();
    EXPECT_EQ(owner_.writes(), std::vector<Bytes>{kAbort});
    EXPECT_EQ(link_->statuses(), (std::vector<int>{1, 4}));
    EXPECT_FALSE(heldOpen(logFile()));

    // Whatever the device or the timer still sends is dropped.
    feed(chunk(1, "after stop"));
    feed(chunk(0xFFFF, "after stop"));
    feed(Bytes{5, 13, 2, 0});
    // Slots 100 to 129 run past 106, the deadline the stopped transfer had, so a deadline left
    // armed would show up as a second abort and status.
    for (int slot = 100; slot < 130; ++slot) {
        downloader_.tick_fired(slot, headset_plugin::kRefreshSlotCount);
    }
    downloader_.stop_log_transfer(); // a second stop is a stop while idle
    EXPECT_EQ(owner_.writes(), std::vector<Bytes>{kAbort});
    EXPECT_EQ(link_->statuses(), (std::vector<int>{1, 4}));
    EXPECT_EQ(folder_.readFile("SN123.log"), "kept");

    // A new request goes on where the stopped one was and appends.
    owner_.clear();
    ASSERT_EQ(start(), 1);
    // Chunk 0 was written before the stop, so the place is 1. The chunk 1 that came after the stop
    // was dropped and did not move it.
    EXPECT_EQ(owner_.writes(), std::vector<Bytes>{ask(1)});
    feed(chunk(0xFFFF, "-rest"));
    EXPECT_EQ(folder_.readFile("SN123.log"), "kept-rest");
}

TEST_F(LogDownloaderTest, StopWhileIdleDoesNothing)
{
    // With no transfer to end, a stop sends no abort and reports no status.
    downloader_.stop_log_transfer();
    EXPECT_TRUE(owner_.writes().empty());
    EXPECT_TRUE(link_->statuses().empty());
}

TEST_F(LogDownloaderTest, RefusedRequestsSendNothingAndLeaveTheStateAlone)
{
    EXPECT_EQ(downloader_.request_headset_log("", 100, false), -1);
    EXPECT_EQ(linesWith("log path is null").size(), 1u);
    // The missing folder is not created for the request; opening the file fails and the request is
    // refused before anything is sent or reported.
    EXPECT_EQ(downloader_.request_headset_log((folder_ / "missing").string(), 100, false), -1);
    EXPECT_EQ(linesWith("Unable to open log file").size(), 1u);
    EXPECT_TRUE(owner_.writes().empty());
    EXPECT_TRUE(link_->statuses().empty());
    EXPECT_FALSE(downloader_.is_transferring());

    // A second request over a running transfer: refused, and the first goes on into its file.
    ASSERT_EQ(start(), 1);
    owner_.clear();
    // The refusal must leave the open file and the awaited number alone: chunk 0 is still accepted
    // right after it.
    EXPECT_EQ(start(), -1);
    EXPECT_TRUE(owner_.writes().empty());
    EXPECT_EQ(link_->statuses(), std::vector<int>{1});
    feed(chunk(0, "one"));
    feed(chunk(0xFFFF, "two"));
    EXPECT_EQ(folder_.readFile("SN123.log"), "onetwo");
    EXPECT_FALSE(heldOpen(logFile()));
}

TEST_F(LogDownloaderTest, TheSerialNeverLeadsOutOfTheFolderNorThroughALink)
{
    struct Row {
        std::string serial;
        std::string file; // empty: refused
    };
    // In these rows slashes, white space, "*", "?" and non-ASCII bytes are dropped, while letters,
    // digits and dots stay. Without slashes, the dots are merely part of a file name. If nothing
    // remains, the request is refused.
    const Row rows[] = {
        {"../escape", "..escape.log"},
        {"/etc/passwd", "etcpasswd.log"},
        {"a/../../b", "a....b.log"},
        {"..", "...log"},
        {"SN 7\n\t*?", "SN7.log"},
        {"", ""},
        {"/", ""},
        {"\xC3\xA9//", ""},
    };
    // Logs go one level below the temporary folder, so a name that climbed up by one step would
    // land where the scan below finds it.
    const fs::path inside = folder_ / "logs";
    fs::create_directories(inside);
    for (const Row& row : rows) {
        SCOPED_TRACE("serial '" + row.serial + "'");
        owner_.clear();
        downloader_.set_serial(row.serial);
        const int result = downloader_.request_headset_log(inside.string(), 0, false);
        if (row.file.empty()) {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(owner_.writes().empty());
            continue;
        }
        ASSERT_EQ(result, 1);
        EXPECT_TRUE(fs::is_regular_file(inside / row.file));
        // Needed before the next row, since a request made during a running transfer is refused.
        downloader_.stop_log_transfer();
    }
    // Everything written stayed in the folder asked for.
    std::vector<std::string> outside;
    for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
        if (entry.path().parent_path() != inside && entry.path() != inside) {
            outside.push_back(entry.path().string());
        }
    }
    // The streamed part is evaluated just when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(outside.empty()) << outside.front();

    // A link planted under the log's name is not followed.
    const fs::path target = folder_.writeFile("target.txt", "untouched");
    // The target is created after the scan above, which would have counted it as a stray file.
    fs::create_symlink(target, inside / "SN123.log");
    downloader_.set_serial("SN123");
    EXPECT_EQ(downloader_.request_headset_log(inside.string(), 0, false), -1);
    EXPECT_EQ(folder_.readFile("target.txt"), "untouched");
}

TEST_F(LogDownloaderTest, LogTextBecomesOneLineWhenAPieceEndsInNul)
{
    const std::string first = "boot: ";
    const std::string second = std::string("radio up") + '\0' + '\0' + '\0'; // padded like a report
    // Text without a NUL stays in the buffer, so the first piece logs nothing until the second
    // completes the line.
    downloader_.handle_log(reinterpret_cast<const std::uint8_t*>(first.data()), static_cast<int>(first.size()));
    EXPECT_TRUE(linesWith("[device log]").empty());
    downloader_.handle_log(reinterpret_cast<const std::uint8_t*>(second.data()), static_cast<int>(second.size()));
    // Comparing the whole vector also shows that the two extra NULs produce no empty lines.
    EXPECT_EQ(linesWith("[device log]"), std::vector<std::string>{"ZadudadOzezor: [device log]:boot: radio up\n"});

    // Through the report route, and empty pieces are ignored.
    const Bytes empty = {5, 0};
    feed(empty);
    Bytes report = {5, 0, 'o', 'k', 0};
    feed(report);
    // On the report route the text starts after the two header bytes.
    EXPECT_EQ(linesWith("[device log]").back(), "ZadudadOzezor: [device log]:ok\n");
    EXPECT_EQ(linesWith("[device log]").size(), 2u);
}

TEST_F(LogDownloaderTest, LogTextNeverOutgrowsItsBuffer)
{
    // 1,000 bytes buffered; 40 more would not fit beside the NUL, so the 1,000 go out first.
    const std::string long_piece(1000, 'a');
    const std::string next = std::string(40, 'b') + '\0';
    downloader_.handle_log(reinterpret_cast<const std::uint8_t*>(long_piece.data()), 1000);
    downloader_.handle_log(reinterpret_cast<const std::uint8_t*>(next.data()), static_cast<int>(next.size()));
    auto lines = linesWith("[device log]");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ZadudadOzezor: [device log]:" + long_piece + "\n");
    EXPECT_EQ(lines[1], "ZadudadOzezor: [device log]:" + std::string(40, 'b') + "\n");

    // Exactly 1,023 bytes still fit; one more does not.
    const std::string fits(1023, 'c');
    downloader_.handle_log(reinterpret_cast<const std::uint8_t*>(fits.data()), 1023);
    EXPECT_EQ(linesWith("[device log]").size(), 2u);
    const std::uint8_t nul = 0;
    downloader_.handle_log(&nul, 1);
    lines = linesWith("[device log]");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "ZadudadOzezor: [device log]:" + fits + "\n");

    // A piece larger than the whole buffer is logged in buffer-sized parts, nothing lost.
    const std::string huge = std::string(2500, 'd') + '\0';
    downloader_.handle_log(reinterpret_cast<const std::uint8_t*>(huge.data()), static_cast<int>(huge.size()));
    lines = linesWith("[device log]");
    // 2,500 bytes leave as 1,023 + 1,023 + 454, three lines on top of the three already there.
    ASSERT_EQ(lines.size(), 6u);
    std::size_t logged = 0;
    for (std::size_t i = 3; i < lines.size(); ++i) {
        // Takes off the fixed prefix and the newline, so just the device's own characters are
        // added up.
        logged += lines[i].size() - std::string("ZadudadOzezor: [device log]:\n").size();
    }
    EXPECT_EQ(logged, 2500u);
}

TEST_F(LogDownloaderTest, EnablingOrDisablingTheTextDropsWhatIsBuffered)
{
    const std::string partial = "half a li";
    const std::string rest = std::string("ne") + '\0';
    downloader_.handle_log(reinterpret_cast<const std::uint8_t*>(partial.data()), static_cast<int>(partial.size()));
    downloader_.disable_log();
    downloader_.enable_log();
    downloader_.handle_log(reinterpret_cast<const std::uint8_t*>(rest.data()), static_cast<int>(rest.size()));
    EXPECT_EQ(linesWith("[device log]"), std::vector<std::string>{"ZadudadOzezor: [device log]:ne\n"});
    // In call order: disabling writes 4, 5 and enabling writes 4, 0. The line above lacks "half a
    // li", so text from before the switch is not joined to text after it.
    EXPECT_EQ(owner_.writes(), (std::vector<Bytes>{{4, 5}, {4, 0}}));
}

TEST_F(LogDownloaderTest, ShutterTextAsksACameraForItsPropertiesOnly)
{
    struct Row {
        int product_id; // 35 is a camera, 26 a headset
        std::string text;
        bool asks;
    };
    // None of these texts ends in a NUL, so the shutter check works on each piece as it arrives
    // and does not wait for a complete line.
    const Row rows[] = {
        {35, "shutter closed", true},
        {35, "shutter", false}, // seven bytes are not enough
        {35, "lens cap on", false},
        {26, "shutter closed", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.product_id) + " " + row.text);
        {
            std::lock_guard lock(logSink().mutex);
            logSink().lines.clear();
        }
        auto device = std::make_shared<headset_plugin::device>(headset_plugin::kVarenVendorId, row.product_id, "",
                                                               "usb-cam", 0, 1);
        // The owner is built around the row's device, which is how the product id reaches the
        // downloader.
        RecordingOwner owner(device);
        log_downloader downloader(owner);
        downloader.handle_log(reinterpret_cast<const std::uint8_t*>(row.text.data()),
                              static_cast<int>(row.text.size()));
        EXPECT_EQ(linesWith("shutter changed, update properties.").size(), row.asks ? 1u : 0u);
        EXPECT_EQ(linesWith("request UVC property update").size(), row.asks ? 1u : 0u);
    }
}

TEST_F(LogDownloaderTest, RoutesReportFiveByItsSecondByte)
{
    ASSERT_EQ(start(), 1);
    const Bytes other_kind = {5, 9, 0, 0, 1, 'x'};
    const Bytes other_report = {7, 6, 0, 0, 1, 'x'};
    EXPECT_FALSE(downloader_.route_log_report(other_kind.data(), static_cast<int>(other_kind.size())));
    EXPECT_FALSE(downloader_.route_log_report(other_report.data(), static_cast<int>(other_report.size())));
    // With a length of 1 the second byte counts as absent, even though the array holds it, and the
    // report is not claimed.
    EXPECT_FALSE(downloader_.route_log_report(other_kind.data(), 1));
    EXPECT_EQ(folder_.readFile("SN123.log"), "");
    const Bytes status = {5, 13, 2, 0};
    EXPECT_TRUE(downloader_.route_log_report(status.data(), static_cast<int>(status.size())));
    EXPECT_EQ(link_->statuses(), (std::vector<int>{1, 3}));
}

// The reader, the refresh timer and the host reach one downloader at once. Whatever the
// interleaving, every started transfer ends exactly once, the file is closed at the end, and once
// the host's stop returns nothing more is written for the transfer it ended.
TEST_F(LogDownloaderTest, ReaderTimerAndHostThreadsKeepTheTransferConsistent)
{
    std::atomic<bool> running{true};
    std::atomic<int> reader_rounds{0};
    std::atomic<int> timer_rounds{0};
    std::thread reader([&] {
        int seq = 0;
        while (running.load()) {
            // Every fifth report is a last chunk, so transfers also end from the reader's side.
            // The other numbers simply count up, whatever chunk is awaited, which exercises the
            // repeated asks too.
            const Bytes report = chunk(seq % 5 == 4 ? 0xFFFF : seq, "data");
            downloader_.log_transfer(report.data(), static_cast<int>(report.size()));
            // Every seventh status is 1, which ends a running transfer; the rest are 0 and let it
            // go on.
            const Bytes status = {5, 13, static_cast<std::uint8_t>(seq % 7 == 6 ? 1 : 0), 0};
            downloader_.log_transfer_status(status.data(), static_cast<int>(status.size()));
            const Bytes text = {'t', 'x', 't', 0};
            downloader_.handle_log(text.data(), static_cast<int>(text.size()));
            ++seq;
            reader_rounds.fetch_add(1);
        }
    });
    std::thread timer([&] {
        int slot = 0;
        while (running.load()) {
            // Runs through the slots without pausing, so deadlines can expire in the middle of the
            // host's requests.
            downloader_.tick_fired(slot, headset_plugin::kRefreshSlotCount);
            slot = (slot + 1) % headset_plugin::kRefreshSlotCount;
            timer_rounds.fetch_add(1);
        }
    });
    for (int i = 0; i < 300; ++i) {
        // The result is ignored on purpose: a request is refused whenever the previous transfer
        // still runs, and how often that happens depends on the threads.
        downloader_.request_headset_log(folder_.str(), i % headset_plugin::kRefreshSlotCount, i % 2 == 0);
        if (i % 3 == 0) {
            downloader_.stop_log_transfer();
        }
    }
    downloader_.stop_log_transfer();
    // These marks are taken after the final stop has returned but with both threads still running,
    // so a late write, status or file append would make the comparisons below differ.
    const auto writes_at_stop = owner_.writes().size();
    const auto reports_at_stop = link_->statuses().size();
    const auto bytes_at_stop = fs::file_size(logFile());
    // The reader and the timer go on for many more rounds, a whole cycle of slots for the timer:
    // with no transfer running they change nothing.
    const int reader_mark = reader_rounds.load();
    const int timer_mark = timer_rounds.load();
    // Must not become an assertion that returns from the test: destroying threads that are not yet
    // joined terminates the program.
    EXPECT_TRUE(testing_support::eventually([&] {
        return reader_rounds.load() > reader_mark + 200 &&
               timer_rounds.load() > timer_mark + headset_plugin::kRefreshSlotCount;
    }));
    running.store(false);
    reader.join();
    timer.join();

    EXPECT_EQ(owner_.writes().size(), writes_at_stop);
    EXPECT_EQ(link_->statuses().size(), reports_at_stop);
    EXPECT_EQ(fs::file_size(logFile()), bytes_at_stop);
    EXPECT_FALSE(heldOpen(logFile()));

    // Every 1 is followed by exactly one end before the next 1.
    bool open = false;
    // Walks the statuses as a simple alternation: 1, 4, 1, 3 passes, whereas 1, 1 or 4, 4 fails.
    for (int status : link_->statuses()) {
        if (status == 1) {
            EXPECT_FALSE(open) << "a transfer started over a running one";
            open = true;
        } else {
            EXPECT_TRUE(open) << "status " << status << " without a running transfer";
            open = false;
        }
    }
    // The list must close with an end status, since the last stop leaves no transfer open.
    EXPECT_FALSE(open);
}

} // namespace
