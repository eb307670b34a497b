// The adapter's firmware upgrade: a normal-mode adapter is told to reboot into its download mode;
// the download-mode object flashes the image in DFU blocks over feature reports and reboots it.

#include "families/zib/zib_device.h"

#include "control/flat_device_api.h"
#include "control/host_reports.h"
#include "control/plugin_services.h"
#include "device/control_link.h"
#include "device/device.h"
#include "device/device_pause.h"
#include "device/firmware_image.h"
#include "device/plugin_log.h"
#include "families/common/device_helpers.h"
#include "families/common/status_thread.h"
#include "device/plugin_threads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <chrono>
#include <thread>
#include <vector>

// The format must be a string literal, since it is joined to the prefix and the newline at compile
// time. __VA_OPT__ drops the comma when a message has no arguments.
#define ZIB_LOG(name, format, ...) plugin_log("ZadudadOzezor: %s: " format "\n", name __VA_OPT__(, ) __VA_ARGS__)

namespace headset_plugin {
namespace {

using std::chrono::milliseconds;

constexpr const char* kUpgradeName = "headset_plugin::zib_device::upgrade_firmware";
constexpr const char* kTransferName = "headset_plugin::zib_device::transfer";
constexpr const char* kPreprocessName = "headset_plugin::zib_device::preprocess_firmware";
constexpr int kStarted = 3;
constexpr int kPrepareTries = 4;
constexpr int kIdleTries = 4;
// A status request that fails without the adapter having left is tried this often, the default
// poll time-out apart, before the transfer counts as failed.
constexpr int kFailedStatusReads = 5;
constexpr std::size_t kHeaderTextLimit = 125;
constexpr std::size_t kVersionField = 16;
constexpr const char* kUnversioned = "0-0-0-00";

// Writes the lowest byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12. The
// caller provides four writable bytes.
void put_le32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Reads exactly count bytes unless the file ends; -1 on a read error.
int read_fully(int fd, std::uint8_t* into, int count)
{
    // read may deliver less than asked, so the loop goes on until count is reached. At the end of
    // the file the smaller total is returned, so callers compare the result with what they wanted
    // instead of testing for -1 alone.
    int total = 0;
    while (total < count) {
        const ssize_t got = ::read(fd, into + total, static_cast<std::size_t>(count - total));
        if (got < 0) {
            // A signal interrupted the call before it read anything, so the same request is simply
            // repeated.
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<int>(got);
    }
    return total;
}

void tell_ui(const std::string& serial)
{
    if (auto ui = plugin_control::current_plugin_services().ui) {
        ui->set_device_to_upg(serial);
    }
}

} // namespace

// The transfer thread is stopped before the file is closed, because it reads from firmware_fd_.
// The call names this class, as no override of a further derived class can run once destruction
// has got here.
zib_device::~zib_device()
{
    zib_device::stop_family_work();
    {
        std::lock_guard lock(file_mutex_);
        close_file_locked();
    }
    ZIB_LOG("headset_plugin::zib_device::~zib_device", "exit  ");
}

void zib_device::stop_family_work()
{
    // The exit flag and the woken waits end the transfer loop and its verify step.
    accessories_device::stop_family_work();
    // The thread is moved out under the lock and joined outside it, so transfer_mutex_ is not held
    // during the wait. The member is left empty, so a second call, such as the destructor's after
    // an explicit stop, has no transfer to wait for. Joining before the stop was signalled could
    // last as long as the transfer.
    std::thread joining;
    {
        std::lock_guard lock(transfer_mutex_);
        joining = std::move(transfer_thread_);
    }
    // The transfer keeps this object alive, so the last reference may be its own.
    join_or_let_go(joining);
}

// The caller holds file_mutex_. Resetting the descriptor to -1 makes a repeated call harmless and
// keeps a number the system has since given to another file from being read or closed here.
void zib_device::close_file_locked()
{
    if (firmware_fd_ >= 0) {
        ::close(firmware_fd_);
        firmware_fd_ = -1;
    }
}

bool zib_device::image_open() const
{
    std::lock_guard lock(file_mutex_);
    return firmware_fd_ >= 0;
}

std::string zib_device::candidate_version() const
{
    // The copy is made while the lock is held, so a caller cannot see the string while
    // preprocess_firmware replaces it.
    std::lock_guard lock(file_mutex_);
    return candidate_version_;
}

bool zib_device::is_upgradeable()
{
    ZIB_LOG("headset_plugin::zib_device::is_upgradeable", "always allowed");
    return true;
}

void zib_device::close_firmware_file()
{
    {
        // The inner scope releases file_mutex_ before the accessories' close runs.
        std::lock_guard lock(file_mutex_);
        if (firmware_fd_ >= 0) {
            ZIB_LOG("headset_plugin::zib_device::close_firmware_file", "Close zib file handler  ");
            close_file_locked();
        }
    }
    // A USB-C adapter upgraded as an accessory pulls the accessories' image: the adapter's status
    // report, or the manager ending the upgrade, has to close that one as well, or the adapter's
    // data requests would still be answered after the upgrade has ended.
    accessories_device::close_firmware_file();
}

// Availability ---------------------------------------------------------------------------------------

int zib_device::check_firmware_upgradable(const std::string& model, const std::string& offered_version,
                                          const std::string& /*firmware_path*/, const std::string& language_extension)
{
    auto owner = get_device();
    // Product id 28 is judged by comparing versions alone. Any other id, and an object without an
    // owner, takes the second check, which also writes the offer to the device.
    if (owner && owner->get_product_id() == 28) {
        return check_firmware_upgradable_zib(model, offered_version) ? 1 : 0;
    }
    return check_firmware_upgradable_sorvo(model, offered_version, language_extension) ? 1 : 0;
}

bool zib_device::check_firmware_upgradable_zib(const std::string& /*model*/, const std::string& offered_version)
{
    if (!is_upgradeable()) {
        plugin_log("ZadudadOzezor: zib_device%s: not upgradeable version[%s]\n", "::check_firmware_upgradable_zib",
                   offered_version.c_str());
        return false;
    }
    auto owner = get_device();
    const std::string adapter = get_zib_version();
    const std::string firmware = owner ? owner->get_headset_version() : std::string();
    plugin_log("ZadudadOzezor: %s:ready version[%s], zib version:%s, headset version:%s\n",
               "headset_plugin::zib_device::check_firmware_upgradable_zib", offered_version.c_str(), adapter.c_str(),
               firmware.c_str());
    // The comparison needs both versions; if either is empty, the decision is left to the
    // difference test below.
    if (!adapter.empty() && !offered_version.empty() && !is_version_newer(adapter, offered_version)) {
        plugin_log("ZadudadOzezor: the current version is newer\n");
        return false;
    }
    // An unknown current version counts as different and does not block the upgrade. A known one
    // blocks it from either side: with offered 1-0-2-05, an empty adapter version and headset
    // version 1-0-2-05, the result is false.
    const auto differs = [&](const std::string& current) { return current.empty() || offered_version != current; };
    return differs(adapter) && differs(firmware);
}

bool zib_device::check_firmware_upgradable_sorvo(const std::string& model, const std::string& offered_version,
                                                 const std::string& locale)
{
    constexpr const char* kName = "headset_plugin::zib_device::check_firmware_upgradable_sorvo";
    ZIB_LOG(kName, "[Enter], version: %s, locale %s", offered_version.c_str(), locale.c_str());
    const bool tessary = ::get_feature_flag("toogleNameTessaryApp");
    if (tessary) {
        set_v2_config(19, 0);
    }
    auto owner = get_device();
    ZIB_LOG(kName, "current_version %s, current_locale %s.", owner ? owner->get_headset_version().c_str() : "",
            get_locale().c_str());
    const std::string adapter = get_zib_version();
    if (!adapter.empty() && !offered_version.empty() && !is_version_newer(adapter, offered_version)) {
        ZIB_LOG(kName, "same version %s, ignore.", offered_version.c_str());
        return false;
    }
    set_upgrade_requested(true);
    // Bytes 0-2 are fixed, 3-18 hold the version, 19 a host mode flag, 20-23 the app id, 24-27 its
    // checksum and 28 a model flag. The array starts zeroed, so a version shorter than its field
    // is padded with zeros.
    std::array<std::uint8_t, 29> report{};
    report[0] = 0x06;
    report[1] = 0x00;
    report[2] = 0x11;
    // The cap at 16 characters keeps a long version from running into byte 19. A version that
    // fills the field has no terminating zero.
    std::copy_n(offered_version.begin(), std::min(offered_version.size(), kVersionField), report.begin() + 3);
    report[19] = (get_app_host_mode() != 0 && !tessary) ? 1 : 0;
    // The fixed version comes first, so this asks whether the adapter is past 1-0-1-26. Such an
    // adapter gets eight 0xFF bytes in place of app id and checksum.
    if (version_less_than("1-0-1-26", adapter)) {
        std::fill(report.begin() + 20, report.begin() + 28, 0xFF);
    } else {
        put_le32(report.data() + 20, owner ? owner->get_app_id() : 0);
        // The checksum covers the four app id bytes as they stand in the report, so they have to
        // be written first.
        put_le32(report.data() + 24, compute_crc32(report.data() + 20, 4));
    }
    // With start position 0, rfind can match only at the beginning, so this is a prefix test: a
    // longer model name that starts with the text also gives 0.
    report[28] = model.rfind("Varen USB-C", 0) == 0 ? 0 : 1;
    ZIB_LOG(kName, "Send firmware %s to Accessory headset", offered_version.c_str());
    // The result says that the offer was written, not that the device accepted it or began an
    // upgrade.
    const bool written = write_hid(report.data(), static_cast<int>(report.size()));
    ZIB_LOG(kName, "[Exit], result: %d", written ? 1 : 0);
    return written;
}

// Start ---------------------------------------------------------------------------------------------

int zib_device::upgrade_firmware_as_accessory(const std::string& firmware_path)
{
    return accessories_device::upgrade_firmware(firmware_path, firmware_path);
}

int zib_device::upgrade_firmware(const std::string& firmware_path, const std::string& /*narrow_path*/)
{
    plugin_log("ZadudadOzezor: zib_device::%s: enter.\n", "upgrade_firmware");
    set_upgrade_status(kStarted);
    auto owner = get_device();
    if (!owner) {
        return -1;
    }
    // For these ids the image path is not used: the call only asks for the reboot, and the
    // flashing needs a further call on the object that stands for the adapter in download mode.
    if (owner->get_product_id() == 28 || owner->get_product_id() == 29) {
        return activate_dfu_mode();
    }
    return start_download(firmware_path);
}

int zib_device::activate_dfu_mode()
{
    constexpr const char* kName = "headset_plugin::zib_device::activate_dfu_mode";
    ZIB_LOG(kName, "reboot device in DFU mode.");
    const std::array<std::uint8_t, 2> report{0x10, 0x11};
    send_feature_report_all(report.data(), 2);
    // The serial is copied into the delayed callback, which therefore needs nothing from this
    // object when it runs two seconds later.
    const std::string serial = get_usb_serial();
    ZIB_LOG(kName, "serial %s", serial.c_str());
    // Progress shows the user that something happens while the adapter re-enumerates. This
    // object goes with the adapter's reboot, so the device manager holds the wait.
    current_control_link()->report_later(std::chrono::seconds(2), [serial] { ::download_in_progress(serial, 1, 1.0f); });
    tell_ui(serial);
    return 0;
}

// True hands the claim to the caller, who has to give it back on each path that starts no thread.
// Once a thread runs, it clears the flag itself at its end.
bool zib_device::claim_transfer()
{
    std::lock_guard lock(transfer_mutex_);
    if (transfer_running_) {
        return false;
    }
    // A transfer that ended by itself (a read error of the image) left its thread to be joined.
    if (transfer_thread_.joinable()) {
        // Assigning to a std::thread that is still joinable terminates the program, so the old one
        // is joined first. The wait is short, because the flag is cleared by the last statement of
        // the thread's function.
        transfer_thread_.join();
    }
    transfer_running_ = true;
    return true;
}

void zib_device::release_transfer_claim()
{
    std::lock_guard lock(transfer_mutex_);
    transfer_running_ = false;
}

// Works in a fixed order: claim the transfer, open the image and read its header, check the size,
// bring the adapter to idle, seek to the payload, start the thread. A return of 0 also covers a
// start that was refused because another one runs and an image the adapter already has; the
// outcome of the flashing itself is reported later by the thread.
int zib_device::start_download(const std::string& firmware_path)
{
    auto owner = get_device();
    if (!owner) {
        return -1;
    }
    // Two serials are kept apart: reporting goes with progress and results and may be replaced by
    // the upgrade serial, while device_serial stays the adapter's own and is used to remove it
    // when it is unplugged.
    std::string reporting = owner->get_usb_serial();
    const std::string device_serial = owner->get_usb_serial();
    if (::get_feature_flag("toggleNameMultipleUpgrade")) {
        reporting = owner->get_upg_serial();
        ZIB_LOG(kUpgradeName, "use serial[%s] actually, zib:%s", reporting.c_str(), device_serial.c_str());
    }
    // The device manager starts the download when the adapter appears in download mode and the
    // host may order it too: the start that claims the transfer first runs, any other start is
    // refused without failing the one that runs. Checked and claimed in one step, so two starts
    // never both open the image and never both start a transfer thread.
    if (!claim_transfer()) {
        ZIB_LOG(kUpgradeName, "return As an upgrade already in progress");
        return 0;
    }
    // The claim is released before the result goes out, so a new start made in answer to that
    // result is not refused.
    const auto fail = [&](const char* why) {
        ZIB_LOG(kUpgradeName, "%s", why);
        release_transfer_claim();
        reportFirmwareUpgradeResult(reporting, -1);
        return -1;
    };
    std::vector<std::uint8_t> unused;
    // Only a negative value is a failure here. An image that is already running returns 0 with the
    // file closed, which the image_open test picks up.
    if (preprocess_firmware(firmware_path, unused) < 0) {
        return fail("failed to process header.");
    }
    if (!image_open()) {
        // The adapter runs this image already and its result has been reported.
        release_transfer_claim();
        return 0;
    }
    // Besides checking the size, this call sets image_size_, which the transfer takes as its byte
    // count.
    if (get_file_length() < 0) {
        return fail("invalid fw image size.");
    }
    if (prepare_upgrade() < 0) {
        ZIB_LOG(kUpgradeName, "fail to prepare for upgrade, sn %s.", reporting.c_str());
        release_transfer_claim();
        close_firmware_file();
        ::remove_headset_with_serial(reporting, owner->get_product_id());
        reportFirmwareUpgradeResult(reporting, -1);
        return -1;
    }
    {
        // The size check has read on from the payload's start, so the position must be set back
        // before the first block is read. The descriptor is tested again because the file could
        // have been closed while prepare_upgrade waited without the lock.
        std::lock_guard lock(file_mutex_);
        // Starting anyway would flash whatever bytes the file position points at.
        if (firmware_fd_ < 0 || ::lseek(firmware_fd_, payload_offset_, SEEK_SET) < 0) {
            close_file_locked();
            return fail("could not seek the payload starting point.");
        }
    }
    tell_ui(reporting);
    // The thread holds this reference, so the object outlives the transfer even if everyone else
    // drops it.
    auto self = std::static_pointer_cast<zib_device>(shared_from_this());
    // Held across the stop test and the assignment of the thread. stop_family_work signals first
    // and then takes the same lock, so either the stop is seen here or the stop finds the new
    // thread to join.
    std::lock_guard lock(transfer_mutex_);
    // Cleared so that verify_transfer cannot judge this run by the outcome of an earlier one.
    transfer_completed_ = false;
    if (is_family_work_stopped()) {
        // The plug-in is stopping: no transfer starts that the stop would not join.
        transfer_running_ = false;
        return -1;
    }
    transfer_thread_ = start_plugin_thread([self, reporting, device_serial] {
        self->run_bound([&] { self->transfer(reporting, device_serial); });
        // Cleared after transfer has returned, which includes its verify step, so a new start is
        // refused until the adapter's final reboot has been dealt with.
        self->transfer_running_ = false;
    });
    return 0;
}

// Image file ----------------------------------------------------------------------------------------

int zib_device::preprocess_firmware(const std::string& firmware_path, std::vector<std::uint8_t>& /*unused*/)
{
    ZIB_LOG(kPreprocessName, "[Enter], firmwarePath: %s", firmware_path.c_str());
    if (firmware_path.empty()) {
        ZIB_LOG(kPreprocessName, "send firmware Path is null");
        return -1;
    }
    std::lock_guard lock(file_mutex_);
    // A file left open by an earlier attempt is closed first, or its descriptor would be lost when
    // the member is overwritten.
    close_file_locked();
    // The device manager hands over the checked copy of the file, not the file itself.
    firmware_fd_ = open_firmware_image(firmware_path);
    if (firmware_fd_ < 0) {
        ZIB_LOG(kPreprocessName, "Unable to open firmware file");
        return -1;
    }
    std::array<std::uint8_t, 2> digits{};
    const auto header = read_fully(firmware_fd_, digits.data(), 2) == 2 ? parse_header_length(digits.data(), 2)
                                                                        : std::nullopt;
    if (!header) {
        close_file_locked();
        return -1;
    }
    if (*header <= 0) {
        ZIB_LOG(kPreprocessName, "Dongle image contains no version ");
        return 0;
    }
    // One char more than the limit, all zero, so the text stays terminated when it is handed on as
    // a C string.
    std::array<char, kHeaderTextLimit + 1> text{};
    // Two digits reach 99 at most, so the limit does not shorten a header that parse_header_length
    // accepted.
    const int wanted = static_cast<int>(std::min<std::size_t>(*header, kHeaderTextLimit));
    if (read_fully(firmware_fd_, reinterpret_cast<std::uint8_t*>(text.data()), wanted) != wanted) {
        close_file_locked();
        return -1;
    }
    // The two digits count towards the offset. A file that begins with 12zib-1-0-2-11 has a header
    // length of 12, so the payload starts at byte 14 and the candidate version is 1-0-2-11.
    payload_offset_ = *header + 2;
    candidate_version_ = candidate_from_header(text.data());
    ZIB_LOG(kPreprocessName, "the candidate fw version is %s", candidate_version_.c_str());
    auto owner = get_device();
    std::string current;
    for (const std::string& version : {owner ? owner->get_headset_version() : std::string(), get_zib_version()}) {
        // A match with either the headset version or the adapter version is enough to skip the
        // upgrade. The placeholder version is left out, so it cannot pass for the running one.
        if (version != kUnversioned && is_running_version(version, candidate_version_)) {
            current = version;
        }
    }
    if (!current.empty()) {
        ZIB_LOG(kPreprocessName, "identical, no upgrade: current version=%s", current.c_str());
        set_upgrade_status(0);
        // Nothing will be flashed, so nothing else ends this upgrade: its one result goes out now
        // in either control mode, and the start ends without a failure of its own.
        const int control = get_upgrade_control();
        if (control == 0 || control == 1) {
            reportFirmwareUpgradeResult(get_usb_serial(), 0);
        }
        // The closed file is the signal to start_download that nothing is left to flash.
        close_file_locked();
        return 0;
    }
    return payload_offset_;
}

// Returns the image size stored in the payload, not the length of the file, and keeps it in
// image_size_. The file position is left behind the bytes read here, so the caller has to seek
// again before flashing.
int zib_device::get_file_length()
{
    constexpr const char* kName = "headset_plugin::zib_device::get_file_length";
    std::lock_guard lock(file_mutex_);
    if (firmware_fd_ < 0) {
        return -1;
    }
    struct stat info {};
    if (::lseek(firmware_fd_, payload_offset_, SEEK_SET) < 0 || ::fstat(firmware_fd_, &info) != 0) {
        image_size_ = 0;
        return -1;
    }
    std::array<std::uint8_t, kDfuBlockData> head{};
    const int got = read_fully(firmware_fd_, head.data(), kDfuBlockData);
    // A read error needs no return of its own: the negative count makes payload_size yield
    // nothing, and the check below fails.
    if (got < 0) {
        ZIB_LOG(kName, "read failed, count %d", got);
    }
    const auto size = payload_size(head.data(), got);
    // What the file holds after the header. With a file of 100014 bytes and an offset of 14 this
    // is 100000: a stored size of 100000 passes and 100001 is refused. A smaller size passes too,
    // and the bytes behind it are not sent.
    const long long payload = static_cast<long long>(info.st_size) - payload_offset_;
    // A size beyond the file would send empty blocks without end.
    if (!size || static_cast<long long>(*size) > payload || *size > 0x7FFFFFFFu) {
        ZIB_LOG(kName, "image size does not fit the file (payload %lld bytes)", payload);
        image_size_ = 0;
        return -1;
    }
    // The check above has ruled out values over 0x7FFFFFFF, so the cast cannot turn negative.
    image_size_ = static_cast<int>(*size);
    return image_size_;
}

// DFU -----------------------------------------------------------------------------------------------

dfu_status zib_device::get_dfu_status()
{
    if (!get_device()) {
        return parse_dfu_status(-2, nullptr); // the device object was dropped: the adapter is gone
    }
    // The first byte names the report to fetch. Seven bytes are requested, and parse_dfu_status
    // needs at least six of them to read a state.
    std::array<std::uint8_t, 8> answer{};
    answer[0] = 2;
    const int result = get_feature_report(answer.data(), 7);
    return parse_dfu_status(result, answer.data());
}

// Six bytes of head and up to 1017 of data make up the 1023 of a report, which is sent at full
// length with zeros behind short data. Block number and length go low byte first: block 300 is 2C
// 01 and length 1017 is F9 03 (hex). A null pointer or a length of 0 sends no data, which is how
// the transfer closes the image.
int zib_device::dfu_download_block(const std::uint8_t* data, int length, int block, int length_field)
{
    std::array<std::uint8_t, kDfuReportLength> report{};
    report[0] = 0x01;
    report[1] = 0x01;
    report[2] = static_cast<std::uint8_t>(block & 0xFF);
    report[3] = static_cast<std::uint8_t>((block >> 8) & 0xFF);
    report[4] = static_cast<std::uint8_t>(length_field & 0xFF);
    report[5] = static_cast<std::uint8_t>((length_field >> 8) & 0xFF);
    if (data != nullptr && length > 0) {
        std::copy_n(data, std::min(length, kDfuBlockData), report.begin() + 6);
    }
    return send_feature_report(report.data(), kDfuReportLength);
}

int zib_device::reboot_device()
{
    ZIB_LOG("headset_plugin::zib_device::reboot_device", "reboot the dongle.");
    const std::array<std::uint8_t, 2> report{0x03, 0xFF};
    return send_feature_report(report.data(), 2);
}

// Repeats the clear command until the adapter reports idle, at most four times with a second after
// each. Success needs both a command that was sent and the idle state, so it takes at least one
// second. If the pause is cut short, it returns -1 without reporting a result.
int zib_device::prepare_upgrade()
{
    constexpr const char* kName = "headset_plugin::zib_device::prepare_upgrade";
    ZIB_LOG(kName, "enter.");
    const std::array<std::uint8_t, 2> clear{0x03, 0x04};
    int sent = -1;
    for (int attempt = 0; attempt < kPrepareTries; ++attempt) {
        sent = send_feature_report(clear.data(), 2);
        if (!family_pause(milliseconds(1000))) {
            return -1;
        }
        if (sent >= 0 && is_dfu_idle(get_dfu_status())) {
            return sent;
        }
    }
    ZIB_LOG(kName, "failed to prepare the upgrade.");
    reportFirmwareUpgradeResult(get_usb_serial(), -1);
    // Keeps the send error if there was one; a command that went out but did not lead to idle
    // becomes -1, so callers need only test for a negative value.
    return sent < 0 ? sent : -1;
}

// Runs on the transfer thread. Each round asks for the status first and sends one block only when
// the adapter is ready, so the adapter sets the pace. Once all data is sent, one more ready status
// is needed for the empty closing block. After the loop, a stop, an unplugged adapter and a
// finished or failed transfer are told apart in that order; the last two go on to verify_transfer.
void zib_device::transfer(const std::string& reporting, const std::string& device_serial)
{
    ZIB_LOG(kTransferName, "serial:%s", reporting.c_str());
    const int size = image_size_;
    ZIB_LOG(kTransferName, "fw size to write %d", size);
    long long remaining = size;
    int block = 0;
    int failed_reads = 0;
    int previous = -1;
    bool completed = false;
    std::array<std::uint8_t, kDfuBlockData> data{};
    while (!is_exited()) {
        data.fill(0);
        const dfu_status status = get_dfu_status();
        if (status.status == -2) {
            ZIB_LOG(kTransferName, "device disconnected.");
            // Marks the object as exited, which the code after the loop tests to tell a vanished
            // adapter from a failed transfer.
            set_device_exited();
            break;
        }
        if (status.read_failed) {
            // Four failures in a row are each followed by a 3000 ms pause, so about 12 seconds of
            // waiting pass before the fifth gives up.
            if (++failed_reads >= kFailedStatusReads) {
                ZIB_LOG(kTransferName, "status unreadable, giving up.");
                break;
            }
            if (!family_pause(milliseconds(kShortAnswerPollMs))) {
                break;
            }
            continue;
        }
        // A readable answer starts the count anew, so scattered failures do not add up.
        failed_reads = 0;
        if (status.status > 0 || status.state == 10) {
            ZIB_LOG(kTransferName, "dongle in error state.");
            break;
        }
        // Tested again because the exit flag may have been set while the status request was under
        // way.
        if (is_exited()) {
            break;
        }
        if (!is_dfu_ready(status)) {
            ZIB_LOG(kTransferName, "busy, waiting for %d ms.", status.poll_timeout_ms);
            // Waits twice the time the adapter asked for: 50 becomes 100 ms, and a short answer's
            // 3000 becomes 6000 ms.
            if (!family_pause(milliseconds(2LL * status.poll_timeout_ms))) {
                break;
            }
            continue;
        }
        // An image of 2500 bytes goes out as 1017, 1017 and 466 bytes in blocks 0 to 2. The next
        // round wants 0 bytes and sends the closing block with number 3.
        const int wanted = static_cast<int>(std::min<long long>(std::max<long long>(remaining, 0), kDfuBlockData));
        int got = 0;
        {
            std::lock_guard lock(file_mutex_);
            // A file closed by another thread gives -1, which differs from wanted even when that
            // is 0, so closing the file also ends a transfer that has only its closing block left.
            got = firmware_fd_ >= 0 ? read_fully(firmware_fd_, data.data(), wanted) : -1;
            // A short read before the image ends would flash a truncated image.
            if (got != wanted) {
                close_file_locked();
            }
        }
        if (got != wanted) {
            ZIB_LOG(kTransferName, "fail to read image data.");
            // This path reports by itself and returns, skipping the verify step and its reboot.
            // The ended thread stays joinable until the next claim or the stop joins it.
            reportFirmwareUpgradeResult(reporting, -1);
            return;
        }
        if (remaining <= 0) {
            ZIB_LOG(kTransferName, "no more bytes to send.");
            dfu_download_block(data.data(), 0, block, 0);
            // Records only that the loop got as far as the closing block; success also needs the
            // idle state that verify_transfer waits for.
            completed = true;
            break;
        }
        const int length_field = remaining < kDfuBlockData ? static_cast<int>(remaining) : kDfuBlockData;
        if (dfu_download_block(data.data(), got, block, length_field) < 0) {
            ZIB_LOG(kTransferName, "block %d not sent.", block);
        }
        ++block;
        remaining -= got;
        // An image size of 0 has already left through the closing block, so the division is by a
        // positive number. The 64-bit product keeps large images from overflowing. With 2500
        // bytes, the first block gives 40 and the second 81, both rounded down.
        const int progress = static_cast<int>((static_cast<long long>(size) - remaining) * 100 / size);
        progress_ = progress;
        // Only multiples of five are reported, and previous prevents repeats when several blocks
        // fall within the same percent.
        if (progress % 5 == 0 && progress != previous) {
            previous = progress;
            ZIB_LOG(kTransferName, "bytes left %lld.", remaining);
            ZIB_LOG(kTransferName, "Transfered %d%%.", progress);
            reportDownloadProgress(reporting, progress, 1.0f);
        }
    }
    close_firmware_file();
    // Tested before is_exited, because a stop sets the exit flag too and would otherwise be
    // reported as an unplugged adapter.
    if (is_family_work_stopped()) {
        // The plug-in stops: its host is going away and the adapter stays in download mode, where
        // the next start resumes it.
        ZIB_LOG(kTransferName, "stopped.");
        return;
    }
    if (is_exited()) {
        ZIB_LOG(kTransferName, "headset manually unplugged.");
        reportFirmwareUpgradeResult(reporting, -1);
        auto owner = get_device();
        ::remove_headset_with_serial(device_serial, owner ? owner->get_product_id() : kZibDfuProductId);
        return;
    }
    // Stored before verify_transfer runs, which reads it for the final result.
    transfer_completed_ = completed;
    if (completed) {
        reportDownloadProgress(reporting, 100, 1.0f);
        ZIB_LOG(kTransferName, "Transfer completed.");
    } else {
        ZIB_LOG(kTransferName, "Transfer failed, reboot.");
        reportFirmwareUpgradeResult(reporting, -1);
        prepare_upgrade();
        reboot_device();
    }
    verify_transfer(reporting);
}

// Gives the adapter 20 seconds, polls for idle, reboots it to normal mode and reports the result
// after 4 more seconds. The reboot is sent even when idle was not reached, so the adapter is not
// left waiting for it. A pause cut short returns -1 and reports nothing.
int zib_device::verify_transfer(const std::string& serial)
{
    constexpr const char* kName = "headset_plugin::zib_device::verify_transfer";
    if (!family_pause(milliseconds(20000))) {
        return -1;
    }
    dfu_status status = get_dfu_status();
    // With the read before the loop, the status is read five times at most.
    for (int attempt = 0; attempt < kIdleTries && !is_dfu_idle(status); ++attempt) {
        if (!family_pause(milliseconds(status.poll_timeout_ms))) {
            return -1;
        }
        status = get_dfu_status();
    }
    const bool idle = is_dfu_idle(status);
    if (!idle) {
        ZIB_LOG(kName, "failed to reach idle state after transfer");
    }
    // Read before the reboot command, while the adapter is still there, and used afterwards to
    // remove it.
    const std::string usb_serial = get_usb_serial();
    plugin_log("ZadudadOzezor: %s: reboot to normal mode for serial:%s,  Zib device serial:%s\n", kName, serial.c_str(),
               usb_serial.c_str());
    reboot_device();
    if (!family_pause(milliseconds(4000))) {
        return -1;
    }
    // Both conditions must hold for 0: the closing block was reached and the adapter came back to
    // idle.
    const int result = transfer_completed_ && idle ? 0 : -1;
    reportFirmwareUpgradeResult(serial, result);
    // The owner may be gone after the reboot, in which case the download-mode product id stands in
    // for its own.
    auto owner = get_device();
    ::remove_headset_with_serial(usb_serial, owner ? owner->get_product_id() : kZibDfuProductId);
    return result;
}

} // namespace headset_plugin
