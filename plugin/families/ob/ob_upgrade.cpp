// The headset-with-base's firmware upgrade: the plug-in announces the image (direct flow) or
// applies it (confirmed flow), the headset pulls it with data requests by offset, and reports the
// outcome with status and vendor progress messages on report 7. The same object decides whether an
// offered version may move the headset between the release and the beta channel.
//
// Every field read from a received report is bounded by the report's length: an app id or offset
// the report does not hold whole counts as absent.

#include "families/ob/ob_device.h"

#include "control/flat_device_api.h"
#include "control/host_reports.h"
#include "control/plugin_service_facade.h"
#include "control/plugin_services.h"
#include "device/device.h"
#include "device/device_pause.h"
#include "device/firmware_image.h"
#include "device/plugin_log.h"
#include "device/protocol_tables.h"
#include "families/common/device_helpers.h"
#include "families/common/report_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

// The format must be a string literal, because the prefix and the newline are joined to it at
// compile time. __VA_OPT__ drops the comma when a message has no arguments of its own.
#define OB_LOG(name, format, ...) plugin_log("ZadudadOzezor: %s: " format "\n", name __VA_OPT__(, ) __VA_ARGS__)

namespace headset_plugin {
namespace {

// Shared by the report handlers below, so their log lines all carry this one name whichever
// handler wrote them.
constexpr const char* kRouter = "headset_plugin::ob_device::handle_upgrade";
constexpr const char* kUpgradeName = "headset_plugin::ob_device::upgrade_firmware";
constexpr std::size_t kVersionField = 15;
constexpr std::size_t kReportSize = 63;
// Upgrade states of base_device as this family sets them.
constexpr int kIdle = 0;
constexpr int kActive = 1;
// The order of these values matters as well as their difference: handle_denied compares the
// current status with kStarted using less-than, so a new state needs a value on the right side of
// it.
constexpr int kStarted = 3;
constexpr int kTransferred = 4;
constexpr int kFinished = 6;

// Writes the low byte first whatever the byte order of the machine: 0x12345678 becomes 78 56 34
// 12. The caller provides four writable bytes.
void put_u32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Fills eight bytes: the id, then a CRC-32 of those four bytes. The id has to be written first,
// because the checksum is computed from the bytes already in the buffer.
void put_app_id(std::uint8_t* at, std::uint32_t app_id)
{
    put_u32(at, app_id);
    put_u32(at + 4, compute_crc32(at, 4));
}

// The dash-separated field starting at from; npos in next when no dash follows it.
std::string field_at(const std::string& text, std::size_t from, std::size_t& next)
{
    // A start equal to the text's size is still valid and yields an empty field, which is what
    // follows a trailing dash: in "3-" the second field starts at 2 and is empty.
    if (from == std::string::npos || from > text.size()) {
        next = std::string::npos;
        return {};
    }
    const auto dash = text.find('-', from);
    next = dash == std::string::npos ? std::string::npos : dash + 1;
    return text.substr(from, dash == std::string::npos ? std::string::npos : dash - from);
}

// An empty field is rejected too, so a version with a missing number fails here instead of being
// compared as zero.
bool all_digits(const std::string& part)
{
    return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
}

// -1, 0, 1 as a is below, equal to or above b; both are digit strings.
int compare_numbers(const std::string& a, const std::string& b)
{
    // With leading zeros gone, the longer string is the larger number, and equal lengths compare
    // correctly as text. "007" against "12" becomes "7" against "12", so the first is lower. No
    // conversion to an integer takes place, so long digit strings cannot overflow. Zero becomes an
    // empty string, equal to any other run of zeros.
    const auto strip = [](const std::string& text) {
        const auto first = text.find_first_not_of('0');
        return first == std::string::npos ? std::string() : text.substr(first);
    };
    const std::string x = strip(a);
    const std::string y = strip(b);
    if (x.size() != y.size()) {
        return x.size() < y.size() ? -1 : 1;
    }
    return x < y ? -1 : (x > y ? 1 : 0);
}

} // namespace

// The image file ------------------------------------------------------------------------------------------

bool ob_device::firmware_open() const
{
    std::lock_guard lock(firmware_mutex_);
    return firmware_fd_ >= 0;
}

// May be called again when nothing is open. Resetting both fields under the lock keeps a reader
// from seeing a closed descriptor or a size that belongs to no file.
void ob_device::close_firmware_file()
{
    std::lock_guard lock(firmware_mutex_);
    if (firmware_fd_ >= 0) {
        OB_LOG("headset_plugin::ob_device::close_firmware_file", "Close PX file handler  ");
        ::close(firmware_fd_);
    }
    firmware_fd_ = -1;
    firmware_size_ = -1;
}

bool ob_device::is_upgradeable()
{
    return product_id() == 26;
}

// Returns -1 on failure and 0 otherwise, but 0 has two meanings: the image is now held in
// firmware_fd_, or the headset already runs it and this call stored nothing. The version text is
// filled in for both. Until the descriptor is stored at the end, each early return has to close
// it.
int ob_device::preprocess_firmware(const std::string& firmware_path, std::vector<std::uint8_t>& version)
{
    constexpr const char* kName = "headset_plugin::ob_device::preprocess_firmware";
    OB_LOG(kName, "[Enter], firmwarePath: %s", firmware_path.c_str());
    if (firmware_path.empty()) {
        OB_LOG(kName, "send firmware Path is null");
        return -1;
    }
    // The device manager hands over the checked copy of the file, not the file itself.
    const int fd = open_firmware_image(firmware_path);
    if (fd < 0) {
        OB_LOG(kName, "Unable to open firmware file");
        return -1;
    }
    struct stat info {};
    // The size taken from here later bounds the reads and scales the progress, so anything but a
    // regular file is refused.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        OB_LOG(kName, "Get firmware file size failed");
        ::close(fd);
        return -1;
    }
    char candidate[kVersionField + 1] = {};
    // The version text starts at byte 4 of the image. At most 15 bytes are read into a zeroed
    // buffer of 16, so the text is always terminated, and a shorter version ends at its first zero
    // byte.
    if (::pread(fd, candidate, kVersionField, 4) < 0) {
        OB_LOG(kName, "set fd to firmware file beginning");
        ::close(fd);
        return -1;
    }
    const std::string candidate_text(candidate);
    version.assign(candidate_text.begin(), candidate_text.end());
    OB_LOG(kName, "the candidate fw version is %s", candidate_text.c_str());

    auto owner = get_device();
    const std::string current = firmware_version().substr(0, 64);
    const std::string upgrade_locale = get_upgrade_locale(headset_serial_text());
    // A matching version is not enough: the upgrade locale must be known and equal to the current
    // one as well. The same version in another language therefore still goes on to be installed.
    if (!upgrade_locale.empty() && upgrade_locale == get_locale() && is_running_version(current, candidate_text)) {
        OB_LOG(kName, "identical, no upgrade: current version=%s", current.c_str());
        set_upgrade_status(kIdle);
        // Nothing will be sent, so no headset report will ever end this upgrade: the host hears
        // its result now in either control mode.
        const int control = get_upgrade_control();
        if ((control == 0 || control == 1) && owner) {
            reportFirmwareUpgradeResult(owner->get_usb_serial(), 0);
        }
        ::close(fd);
        return 0;
    }
    // From here the object owns the descriptor. One left from an earlier upgrade is closed first,
    // since overwriting the field would leak it.
    std::lock_guard lock(firmware_mutex_);
    if (firmware_fd_ >= 0) {
        ::close(firmware_fd_);
    }
    firmware_fd_ = fd;
    firmware_size_ = static_cast<std::int64_t>(info.st_size);
    return 0;
}

// Asking and starting ---------------------------------------------------------------------------------------

int ob_device::check_firmware_upgradable(const std::string&, const std::string& offered_version, const std::string&,
                                         const std::string& language_extension)
{
    constexpr const char* kName = "headset_plugin::ob_device::check_firmware_upgradable";
    const std::string current = firmware_version();
    OB_LOG(kName, "[Enter], to_version: %s, current_version: %s, to_locale: %s, current_locale: %s",
           offered_version.c_str(), current.c_str(), language_extension.c_str(), get_locale().c_str());
    // An empty offered version counts as unchanged, so only the language decides then. An empty
    // version with a different language still goes to the headset.
    if ((offered_version.empty() || offered_version == current) && language_extension == get_locale()) {
        OB_LOG(kName, "same version %s & locale %s, ignore.", offered_version.c_str(), language_extension.c_str());
        return 0;
    }
    const bool told = check_upgradeable_headset(offered_version);
    pause_for(std::chrono::milliseconds(50));
    auto owner = get_device();
    set_upgsrc(owner && owner->get_upg_source() != 0);
    // 1 means the question was written to the headset, not that it agreed; the answer comes later
    // through handle_upgrade_ready or handle_denied. 0 covers an offer with nothing new, a refused
    // channel change and a failed write.
    return told ? 1 : 0;
}

// Asks the headset whether it would take the version. The report holds up to 16 version bytes from
// byte 3, a mode flag at byte 19, and the app id with its checksum in bytes 20 to 27.
bool ob_device::check_upgradeable_headset(const std::string& version)
{
    constexpr const char* kName = "headset_plugin::ob_device::check_upgradeable_headset";
    OB_LOG(kName, "[Enter], version: %s", version.c_str());
    const bool tessary = ::get_feature_flag("toogleNameTessaryApp");
    // With the feature flag on, the channel check is skipped and byte 19 of the report stays 0
    // whatever the host mode is.
    if (tessary) {
        set_v2_config(19, 0);
    } else {
        std::string reported;
        {
            // The lock covers just the copy, so the channel check and its logging run without
            // holding it.
            std::lock_guard lock(version_mutex_);
            reported = headset_version_;
        }
        if (!upgrade_cross_channel_check(version, reported)) {
            OB_LOG(kName, "do not allow downgrade for cross channel");
            return false;
        }
    }
    // Set before the report is written: the handlers for the ready and denied answers ignore them
    // when no request is pending, so a quick reply would otherwise be lost.
    set_upgrade_requested(true);
    auto owner = get_device();
    std::uint8_t report[kReportSize] = {};
    report[0] = 0x06;
    report[1] = 0x00;
    report[2] = 0x11;
    std::copy_n(version.begin(), std::min<std::size_t>(version.size(), 16), report + 3);
    report[19] = get_app_host_mode() != 0 && !tessary ? 1 : 0;
    put_app_id(report + 20, owner ? owner->get_app_id() : 0);
    bool written = false;
    if (owner) {
        written = owner->write_upgrade_page(report, static_cast<int>(kReportSize)) >= 0;
    }
    OB_LOG(kName, "Send firmware %s to ombrel headset", version.c_str());
    OB_LOG(kName, "[Exit], result: %d", written ? 1 : 0);
    return written;
}

// The mark needs a dash on both sides: "3-12-b-40" is beta, while "3-12-b" is not.
bool ob_device::is_beta_version(const std::string& version)
{
    return version.find("-b-") != std::string::npos;
}

// Within one channel any version passes, older ones included. The numbers are compared only when
// exactly one of the two versions is beta.
bool ob_device::upgrade_cross_channel_check(const std::string& candidate, const std::string& current)
{
    if (is_beta_version(candidate) == is_beta_version(current)) {
        OB_LOG("headset_plugin::ob_device::upgrade_cross_channel_check", "same upgrade channel, follow upgrade source");
        return true;
    }
    return crossChannelUpgradeable(candidate, current);
}

// Allows a channel change only to a strictly higher version. For candidate "3-12-b-40" and current
// "3-12-r-38", 3 and 12 are equal, the third field is skipped, and 38 is below 40, so the answer
// is true. Equal numbers, a missing field or a field that is not all digits give false.
bool ob_device::crossChannelUpgradeable(const std::string& candidate, const std::string& current)
{
    constexpr const char* kName = "headset_plugin::ob_device::crossChannelUpgradeable";
    std::size_t at_candidate = 0;
    std::size_t at_current = 0;
    // The first and second fields, then (past the channel mark) the whole rest of the text.
    for (int step = 0; step < 3; ++step) {
        std::string mine;
        std::string theirs;
        if (step < 2) {
            // The start position is passed by value and the next one by reference, so the same
            // variable can serve as both and moves on by one field per call.
            theirs = field_at(candidate, at_candidate, at_candidate);
            mine = field_at(current, at_current, at_current);
        } else {
            field_at(candidate, at_candidate, at_candidate);
            field_at(current, at_current, at_current);
            // The rest is taken whole, not up to the next dash, so a further dash in it fails the
            // digit check and denies the change.
            theirs = at_candidate == std::string::npos ? std::string() : candidate.substr(at_candidate);
            mine = at_current == std::string::npos ? std::string() : current.substr(at_current);
            if (at_candidate == std::string::npos || at_current == std::string::npos) {
                return false;
            }
        }
        if (!all_digits(theirs) || !all_digits(mine)) {
            OB_LOG(kName, "invalid version, deny to upgrade ");
            return false;
        }
        const int order = compare_numbers(mine, theirs);
        if (order != 0) {
            // The first field that differs decides, and later fields are not even checked for
            // digits.
            return order < 0;
        }
        if (step < 2 && (at_candidate == std::string::npos || at_current == std::string::npos)) {
            return false;
        }
    }
    return false;
}

// Starts an upgrade under one of two control values. With 0 it only announces the version, and
// apply_upgrade follows once the headset reports ready. With 1 it applies at once. In both cases 0
// means the start was accepted; the outcome is reported later by the message handlers.
int ob_device::upgrade_firmware(const std::string& firmware_path, const std::string&)
{
    OB_LOG(kUpgradeName, "[Enter], firmwarePath: %s", firmware_path.c_str());
    set_upgrade_status(kStarted);
    // A new number makes a denial watcher left from an earlier start give up, and clearing the
    // ready flag keeps an old ready message from hiding a denial of this start.
    ++start_generation_;
    ready_received_ = false;
    const int product = product_id();
    if (product == 28 || product == 29) {
        // A failed start leaves nothing running behind it.
        set_upgrade_status(kIdle);
        return -1;
    }
    // Each start counts its own chunks: the direct flow takes a ready message only before the first
    // chunk, so a count left from an earlier transfer would make a retry ignore its ready message.
    data_chunk_count_ = 0;
    std::vector<std::uint8_t> candidate;
    const int prepared = preprocess_firmware(firmware_path, candidate);
    if (prepared < 0) {
        OB_LOG(kUpgradeName, "failed to pre-process firmware");
        set_upgrade_status(kIdle);
        return prepared;
    }
    const int control = get_upgrade_control();
    if (control != 0 && control != 1) {
        OB_LOG(kUpgradeName, "upg source ignore");
        return 0;
    }
    if (!firmware_open()) {
        // The headset runs this image already: starting it would only begin a transfer that
        // cannot run, so nothing is sent in either flow.
        return 0;
    }
    auto owner = get_device();
    if (!owner) {
        set_upgrade_status(kIdle);
        return -1;
    }
    const std::string version(candidate.begin(), candidate.end());
    if (control == 0) {
        std::uint8_t report[kReportSize] = {};
        report[0] = 0x06;
        report[1] = 0x00;
        report[2] = 0x11;
        std::copy_n(version.begin(), std::min(version.size(), kVersionField), report + 3);
        const int result = owner->write_upgrade_page(report, static_cast<int>(kReportSize)) >= 0 ? 0 : -1;
        // Closing the file also makes handle_upgrade_ready and handle_data_req ignore any message
        // that still arrives for this start.
        if (result < 0) {
            set_upgrade_status(kIdle);
            close_firmware_file();
        }
        OB_LOG(kUpgradeName, "Send firmware %s to ombrel headset", version.c_str());
        OB_LOG(kUpgradeName, "[Exit], result: %d", result);
        return result;
    }
    OB_LOG(kUpgradeName, "start upgrading");
    if (::get_feature_flag("toogleNameTessaryApp")) {
        set_upgrade_source(owner->get_headset_serial(), owner->get_upg_source());
    }
    apply_upgrade();
    return 0;
}

// Tells the headset to begin; it then asks for the image itself, and handle_data_req answers. The
// app id and its checksum occupy bytes 2 to 9.
void ob_device::apply_upgrade()
{
    OB_LOG("headset_plugin::ob_device::apply_upgrade", "[Enter]");
    auto owner = get_device();
    std::uint8_t report[kReportSize] = {};
    report[0] = 0x06;
    report[1] = 0x05;
    put_app_id(report + 2, owner ? owner->get_app_id() : 0);
    write_hid(report, static_cast<int>(kReportSize));
}

// Messages from the headset -------------------------------------------------------------------------------------

void ob_device::handle_upgrade_ready(const std::uint8_t* report, int length)
{
    const report_bytes bytes(report, length);
    const int control = get_upgrade_control();
    auto owner = get_device();
    if (!owner) {
        return;
    }
    if (control == 0) {
        // A repeated ready message after the first chunk must not apply the upgrade again in the
        // middle of the transfer.
        if (data_chunk_count_.load() != 0 || !firmware_open()) {
            OB_LOG(kRouter, "Invalid firmware fd, ignore USB_UPG_READY_ID ");
            return;
        }
        ready_received_ = true;
        OB_LOG(kRouter, "usageId: USB_UPG_READY_ID ");
        apply_upgrade();
        return;
    }
    if (control != 1) {
        OB_LOG(kRouter, "doesn't match, ignore USB_UPG_READY_ID ");
        return;
    }
    OB_LOG(kRouter, "upgrade allowed ");
    if (!is_upgrade_requested()) {
        return;
    }
    if (is_multi_client_upg_supported()) {
        // An id the report does not hold becomes 0 here and so fails the match unless this app's
        // own id is 0. handle_upgrade_status is more lenient and accepts a report without an id.
        const std::uint32_t received = bytes.le32(2).value_or(0);
        if (received != owner->get_app_id()) {
            OB_LOG(kRouter, "appid not equal, cur_appid=%d, recv_appid=%d ", static_cast<int>(owner->get_app_id()),
                   static_cast<int>(received));
            return;
        }
    }
    reportUpgradableResult(is_upgradeable() ? owner->get_usb_serial() : owner->get_headset_serial(), true);
    // Clearing the request makes a second ready message or a late denial pass without another
    // report to the host.
    set_upgrade_requested(false);
    if (auto ui = plugin_control::current_plugin_services().ui) {
        ui->set_device_to_upg(owner->get_usb_serial());
    }
}

// Serves one request from the headset, which chooses both the offset and the length. The answer
// goes out in chunks from this call, and the first chunk that fails ends it; the headset has to
// ask again for the rest.
void ob_device::handle_data_req(const std::uint8_t* report, int length)
{
    constexpr const char* kName = "headset_plugin::ob_device::handle_data_req";
    if (!firmware_open()) {
        return;
    }
    const report_bytes bytes(report, length);
    const auto offset_field = bytes.le32(3);
    const auto length_field = bytes.le32(7);
    // Byte 2 is the payload length. It must be 8, for the 32-bit offset at byte 3 and the 32-bit
    // length at byte 7.
    if (bytes.at(2) != 8 || !offset_field || !length_field) {
        OB_LOG(kName, "bad upgrade message");
        return;
    }
    std::uint32_t offset = *offset_field;
    const std::uint32_t wanted = *length_field;
    std::int64_t size = 0;
    {
        // The seek only tests the offset, as the data is read with pread at explicit positions.
        // The lock ends with this block because send_data_headset takes the same mutex for each
        // chunk. If the file is closed in between, the next chunk fails and the loop stops.
        std::lock_guard lock(firmware_mutex_);
        if (firmware_fd_ < 0 || ::lseek(firmware_fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
            OB_LOG(kName, "seeking offset: %d failed", static_cast<int>(offset));
            return;
        }
        size = firmware_size_;
    }
    auto owner = get_device();
    const std::string usb = owner ? owner->get_usb_serial() : std::string();
    std::uint32_t sent = 0;
    while (sent < wanted) {
        const int chunk = static_cast<int>(std::min<std::uint32_t>(wanted - sent, kChunkSize));
        const int written = send_data_headset(offset, chunk);
        if (written < 0) {
            OB_LOG(kName, "failed to send data to ombrel, offset: %d", static_cast<int>(offset));
            return;
        }
        // Progress is looked at on chunks 0, 200, 400 and so on, counted over the whole transfer
        // and not per request, which limits how often the host is called.
        if (data_chunk_count_.load() % 200 == 0) {
            const int before = progress_percent_.load();
            if (offset == 0) {
                progress_percent_ = 0;
                OB_LOG(kName, "start sending data to headset");
                // The host is told 1 percent at the very start although the stored value is 0.
                download_in_progress(usb, 1, 1.0F);
            } else {
                // The product is computed in 64 bits because offset times 100 passes 32 bits above
                // roughly 42 MB. Offset 3,000,000 in an image of 4,000,000 bytes gives 75.
                const int progress = size > 0 ? static_cast<int>(static_cast<std::int64_t>(offset) * 100 / size) : 0;
                progress_percent_ = progress;
                if (progress != before) {
                    download_in_progress(usb, progress, 1.0F);
                }
            }
            OB_LOG(kName, "req_off %d (%d%%)", static_cast<int>(offset), progress_percent_.load());
        }
        offset += static_cast<std::uint32_t>(written);
        sent += static_cast<std::uint32_t>(written);
        ++data_chunk_count_;
        pause_for(std::chrono::milliseconds(5));
    }
}

int ob_device::send_data_headset(std::uint32_t offset, int size)
{
    constexpr const char* kName = "headset_plugin::ob_device::send_data_headset";
    if (size <= 0) {
        OB_LOG(kName, "Unable to open firmware file");
        return -1;
    }
    // Seven header bytes precede the data in a 63-byte buffer, so kChunkSize must not exceed 56 or
    // the read below would run past the end.
    size = std::min(size, static_cast<int>(kChunkSize));
    std::uint8_t report[kReportSize] = {};
    {
        std::lock_guard lock(firmware_mutex_);
        if (firmware_fd_ < 0) {
            OB_LOG(kName, "Invalid firmware fd");
            return -1;
        }
        // Seeking beyond the end of a file succeeds, so this is the test that stops a request
        // reaching past the image.
        if (static_cast<std::int64_t>(offset) >= firmware_size_) {
            OB_LOG(kName, "No more content to read curPos: %d, fileSize: %d", static_cast<int>(offset),
                   static_cast<int>(firmware_size_));
            return -1;
        }
        const ssize_t got = ::pread(firmware_fd_, report + 7, static_cast<std::size_t>(size), static_cast<off_t>(offset));
        if (got < 0) {
            OB_LOG(kName, "failed to read firmware at offset %d", static_cast<int>(offset));
            return -1;
        }
    }
    report[0] = 0x06;
    report[1] = 0x01;
    // The length byte counts the four offset bytes and the data, not the three bytes before them:
    // 32 data bytes give 36 here and a report of 39.
    report[2] = static_cast<std::uint8_t>(size + 4);
    put_u32(report + 3, offset);
    if (auto owner = get_device()) {
        owner->write_upgrade_page(report, size + 7);
    }
    return size;
}

// Takes the headset's final word on an upgrade. Messages meant for another client are dropped
// before any state changes; status 7 goes to handle_denied, and the other outcomes end in
// finish_status.
void ob_device::handle_upgrade_status(const std::uint8_t* report, int length)
{
    const report_bytes bytes(report, length);
    auto owner = get_device();
    if (!owner) {
        return;
    }
    OB_LOG(kRouter, "usageId: OB_USB_UPG_STATUS_ID, pid: %d", owner->get_product_id());
    if (is_multi_client_upg_supported()) {
        // The sender's id follows the data; a report too short to hold it carries none.
        const auto received = bytes.le32(3 + static_cast<std::size_t>(bytes.at(2)));
        // An id of 0 or all ones names no particular client, so such a status is accepted by
        // everyone. With a data length of 1 the id is read from bytes 4 to 7.
        if (received && *received != 0 && *received != 0xFFFFFFFFu) {
            OB_LOG(kRouter, "cur_appid=%d, recv_appid=%d", static_cast<int>(owner->get_app_id()),
                   static_cast<int>(*received));
            if (*received != owner->get_app_id()) {
                OB_LOG(kRouter, "appid not equal, cur_appid=%d, recv_appid=%d ",
                       static_cast<int>(owner->get_app_id()), static_cast<int>(*received));
                return;
            }
        }
    }
    const int status = bytes.at(3);
    last_upgrade_status_ = status;
    OB_LOG(kRouter, "Ombrel upgrade status: %d ", status);
    set_upgrade_status(kActive);
    const std::string usb = owner->get_usb_serial();
    switch (status) {
    case 0:
        // The upgrade may be registered under either serial, so both must be unknown before the
        // success is taken to belong to another client.
        if (!is_upgrading_in_progress(usb) && !is_upgrading_in_progress(owner->get_headset_serial())) {
            OB_LOG(kRouter, "Ombrel UPG_STATUS_SUCCESS, is_upgrading_in_progress=false, which is supposed to send to "
                            "other client.");
            return;
        }
        OB_LOG(kRouter, "Ombrel upgrade SUCCESS. is_upgrading_in_progress=true.");
        request_firmware_version();
        set_upgrade_status(kFinished);
        set_upgsrc(true);
        break;
    case 1: OB_LOG(kRouter, "Ombrel upgrade CANCEL."); break;
    case 2: OB_LOG(kRouter, "Ombrel upgrade TIMEOUT."); break;
    case 3: OB_LOG(kRouter, "Ombrel upgrade ERROR."); break;
    case 4: OB_LOG(kRouter, "Ombrel upgrade ERROR PORT."); break;
    case 5: OB_LOG(kRouter, "Ombrel upgrade ERROR FLASH."); break;
    case 6: OB_LOG(kRouter, "Ombrel upgrade ERROR AUTH."); break;
    case 7:
        handle_denied(usb);
        // Returns instead of breaking, because handle_denied does its own reporting and a call to
        // finish_status below would report the result twice.
        return;
    default: OB_LOG(kRouter, "Ombrel upgrade failure unknown."); break;
    }
    finish_status(status, usb);
}

// The host hears the result first, and the file is closed for success and failure alike, so data
// requests that arrive later find nothing open.
void ob_device::finish_status(int status, const std::string& usb_serial)
{
    reportFirmwareUpgradeResult(usb_serial, status);
    if (status != 0) {
        apply_upgrade_source();
    }
    close_firmware_file();
}

void ob_device::handle_denied(const std::string& usb_serial)
{
    const int control = get_upgrade_control();
    if (control == 0) {
        if (ready_received_.load()) {
            return;
        }
        // The watcher belongs to this start: a start made after the denial is not its business.
        std::weak_ptr<ob_device> weak = weak_from_this();
        // If start 4 is denied and start 5 begins within the 200 ms wait, the watcher holds 4,
        // finds 5 and leaves the new upgrade alone.
        const int start = start_generation_.load();
        start_family_thread([this, weak, usb_serial, start] {
            if (!family_pause(std::chrono::milliseconds(200))) {
                return;
            }
            auto self = weak.lock();
            if (!self || self->start_generation_.load() != start || self->get_upgrade_status() < kStarted ||
                self->ready_received_.load()) {
                return;
            }
            OB_LOG(kRouter, "received IGNORE without USB_UPG_READY_ID, believe the ignore is for pelmar");
            self->set_upgrade_status(kIdle);
            reportFirmwareUpgradeResult(usb_serial, 7);
        });
        finish_status(7, usb_serial);
        return;
    }
    if (!is_upgrade_requested()) {
        OB_LOG(kRouter, "Ombrel upgrade Denied, is_upgradable_requested=false, this msg is supposed to be sent to "
                        "other client.");
        return;
    }
    OB_LOG(kRouter, "Ombrel upgrade Denied, is_upgradable_requested=true.");
    set_upgrade_status(kIdle);
    if (control == 1) {
        // The host gets two answers: the question whether the upgrade is possible is answered with
        // no, and the upgrade itself ends with result 7.
        reportUpgradableResult(usb_serial, false);
        set_upgrade_requested(false);
        reportFirmwareUpgradeResult(usb_serial, 7);
        apply_upgrade_source();
    }
}

void ob_device::handle_vendor_progress(const std::uint8_t* report, int length)
{
    const report_bytes bytes(report, length);
    auto owner = get_device();
    if (!owner) {
        return;
    }
    const std::string usb = owner->get_usb_serial();
    if (!is_upgrading_in_progress(usb)) {
        OB_LOG(kRouter, "Ombrel OB_USB_UPG_QC_CMD, is_upgrading_in_progress=false, which is supposed to send to other "
                        "client.");
        return;
    }
    OB_LOG(kRouter, "usageId: OB_USB_UPG_QC_CMD");
    // Transfer complete only means the headset has the whole image; the result still comes as a
    // separate status. Returning here keeps this report from being read as a result code.
    if (bytes.at(3) == 11) {
        OB_LOG(kRouter, "usageId: transfer complete");
        set_upgrade_status(kTransferred);
        download_in_progress(usb, 100, 1.0F);
        return;
    }
    // The result code is at byte 7, the fifth payload byte, so a payload of four or fewer cannot
    // contain it.
    if (bytes.at(2) < 5) {
        return;
    }
    set_upgrade_status(kActive);
    const int code = bytes.at(7);
    // Codes 0 and 1 are only logged; a higher one is passed to the host as the upgrade result.
    if (code > 1) {
        reportFirmwareUpgradeResult(usb, code);
        apply_upgrade_source();
    }
    OB_LOG(kRouter, "upgrade return read_buf[1..7] %x %x %x %x %x %x %x", bytes.at(1), bytes.at(2), bytes.at(3),
           bytes.at(4), bytes.at(5), bytes.at(6), bytes.at(7));
    if (has_upgrade_result_message(static_cast<std::uint8_t>(code))) {
        OB_LOG(kRouter, "UpgradeErrorInd code:%x status code: %s", code,
               upgrade_result_message(static_cast<std::uint8_t>(code)).c_str());
    } else {
        OB_LOG(kRouter, "UpgradeErrorInd code:%x msg:%s", code, "unknown error code");
    }
}

} // namespace headset_plugin
