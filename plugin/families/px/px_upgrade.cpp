// Firmware upgrade of the px bases: the package check, the announcement and start, every report-7
// message and the weighted progress over base, Bluetooth chip and headset. The answers to the base's
// data requests and the checks that find the new versions running are in px_transfer.cpp.

#include "families/px/px_device.h"

#include "control/flat_device_api.h"
#include "control/host_reports.h"
#include "control/plugin_service_facade.h"
#include "control/plugin_services.h"
#include "device/device.h"
#include "device/device_pause.h"
#include "device/firmware_image.h"
#include "device/plugin_log.h"
#include "families/common/device_helpers.h"
#include "families/px/px_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

// An upgrade moves between calls that write a report 6 to the base and the base's replies, which
// handle_upgrade sorts by their second byte. The control mode sets the order: in mode 0 the start
// announces the version and the ready reply triggers the apply report, while in mode 1 the check
// announces, the ready reply is passed to the host, and the later start applies at once. Both
// sides share atomics for status and progress, upgrade_mutex_ for weights and target versions, and
// file_mutex_ for the open package, which must stay open for data requests to be answered.
#define PX_LOG(name, format, ...) plugin_log("ZadudadOzezor: %s: " format "\n", name __VA_OPT__(, ) __VA_ARGS__)

namespace headset_plugin {

namespace {

constexpr const char* kUpgradeName = "headset_plugin::px_device::handle_upgrade";
using px_detail::kReportLength;
// Four bytes of magic, fifteen of version text and one part count.
constexpr std::size_t kHeaderSize = 20;
// Four bytes of type, eight that are not read here, and sixteen of version text from byte 12.
constexpr std::size_t kEntrySize = 28;
// Handled apart from the other nonzero statuses, because it may be the answer to another client.
constexpr int kIgnoreStatus = 7;
constexpr const char* kTessaryFlag = "toogleNameTessaryApp";

using px_detail::get_u32;
using px_detail::put_u32;
using px_detail::read_at;

// Text of a fixed field, up to its zero byte and never past the field.
std::string field_text(const std::uint8_t* field, std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < size && field[i] != 0; ++i) {
        text.push_back(static_cast<char>(field[i]));
    }
    return text;
}
} // namespace

// Weights and progress --------------------------------------------------------------------------------

px_weights apply_weight_flags(const px_weights& weights, int flags)
{
    // A part whose bit is clear loses its weight, and the rest is scaled back to a sum of 1. With
    // base 0.5, bt 0.1, headset 0.4 and flags 3, bt becomes 0 and the others become about 0.56 and
    // 0.44.
    px_weights next = weights;
    if ((flags & 1) == 0) {
        next.base = 0;
    }
    if ((flags & 2) == 0) {
        next.headset = 0;
    }
    if ((flags & 4) == 0) {
        next.bt = 0;
    }
    const float sum = next.base + next.bt + next.headset;
    // Flags that leave no weight would divide by zero, so the given weights are kept as they are.
    if (sum <= 0) {
        return weights;
    }
    next.base /= sum;
    next.bt /= sum;
    next.headset /= sum;
    return next;
}

int headset_total_progress(const px_weights& weights, int percent)
{
    // The cast truncates, so a float sum slightly below 100 would show as 99. The end is therefore
    // answered without the arithmetic.
    if (percent == 100) {
        return 100;
    }
    return static_cast<int>((weights.base + weights.bt) * 100 + weights.headset * static_cast<float>(percent));
}

// Integer division rounds down, so 999 of 1000 bytes is still 99 and 100 appears only once the
// offset reaches the package size.
int sent_percent(std::uint64_t offset, std::int64_t package_size)
{
    if (package_size <= 0) {
        return 0;
    }
    return static_cast<int>(offset * 100 / static_cast<std::uint64_t>(package_size));
}

// Returns false only when a read fails. A file with a foreign magic still returns true, so the
// caller must test package.magic before using anything else in the package.
bool read_px_package(int fd, px_package& package)
{
    std::array<std::uint8_t, kHeaderSize> header{};
    if (!read_at(fd, header.data(), header.size(), 0)) {
        return false;
    }
    package.magic = get_u32(header.data());
    package.version = field_text(header.data() + 4, 15);
    package.part_count = header[19];
    // Without the right magic the part count means nothing, so the entry table is not read.
    if (package.magic != kPxPackageMagic) {
        return true;
    }
    // Entry i starts at 20 + 28 * i, so entry 2 is read at offset 76. Unknown types are skipped,
    // and a later entry of the same type replaces the version of an earlier one.
    for (int i = 0; i < package.part_count; ++i) {
        std::array<std::uint8_t, kEntrySize> entry{};
        if (!read_at(fd, entry.data(), entry.size(), static_cast<off_t>(kHeaderSize + kEntrySize * i))) {
            return false;
        }
        const std::uint32_t type = get_u32(entry.data());
        if (type == 1) {
            package.headset_version = field_text(entry.data() + 12, 16);
        } else if (type == 2) {
            package.bt_version = field_text(entry.data() + 12, 16);
        }
    }
    return true;
}

// Package check ---------------------------------------------------------------------------------------

int px_device::preprocess_firmware(const std::string& firmware_path, std::vector<std::uint8_t>& version)
{
    // Returns -1 for a package that cannot be used. A 0 covers two outcomes: a new package whose
    // descriptor is kept in fw_fd_, or the running version, where the descriptor is closed and the
    // version buffer stays all zeros.
    constexpr const char* kName = "headset_plugin::px_device::preprocess_firmware";
    PX_LOG(kName, "[Enter], firmwarePath: %s", firmware_path.c_str());
    // The package version has at most 15 characters, so copying it into these 16 zeros leaves a
    // terminator for field_text in upgrade_firmware.
    version.assign(16, 0);
    if (firmware_path.empty()) {
        PX_LOG(kName, "send firmware Path is null");
        return -1;
    }
    // The device manager hands over the checked copy of the file, not the file itself.
    const int fd = open_firmware_image(firmware_path);
    if (fd < 0) {
        PX_LOG(kName, "Unable to open firmware file");
        return -1;
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    PX_LOG(kName, "Get firmware file size : %lld", static_cast<long long>(size));
    if (size < 0) {
        PX_LOG(kName, "Get firmware file size failed");
        ::close(fd);
        return -1;
    }
    px_package package;
    if (!read_px_package(fd, package)) {
        PX_LOG(kName, "Read firmware version from firmware file failed");
        ::close(fd);
        return -1;
    }
    PX_LOG(kName, "PX firmware of file: %s, magic: %d, count: %d", package.version.c_str(),
           static_cast<int>(package.magic), package.part_count);
    // The magic comes first: an invalid file is never taken for the running version.
    if (package.magic != kPxPackageMagic) {
        PX_LOG(kName, "Invalid PX firmware");
        ::close(fd);
        return -1;
    }
    auto owner = get_device();
    const std::string running = owner ? owner->get_headset_version() : std::string();
    // An unknown running version is never the same as the package's.
    if (is_running_version(running, package.version)) {
        PX_LOG(kName, "PX firmware version same, no upgrade: headder.ver=%s, headset.ver=%s", package.version.c_str(),
               running.c_str());
        set_upgrade_status(kUpgradeNone);
        const int control = get_upgrade_control();
        // Nothing will be sent, so no base report will ever end this upgrade: the host hears the
        // result now in either control mode.
        if (control == 0 || control == 1) {
            reportFirmwareUpgradeResult(usb_serial(), 0);
        }
        ::close(fd);
        return 0;
    }
    std::copy(package.version.begin(), package.version.end(), version.begin());
    if (!package.headset_version.empty()) {
        PX_LOG(kName, "Read out hs version to be upg: %s", package.headset_version.c_str());
    }
    if (!package.bt_version.empty()) {
        PX_LOG(kName, "Read out bt version to be upg: %s", package.bt_version.c_str());
    }
    {
        // This lock ends before file_mutex_ is taken, so the two mutexes are not held together
        // here.
        std::lock_guard lock(upgrade_mutex_);
        hs_target_ = package.headset_version;
        bt_target_ = package.bt_version;
    }
    // From here the object owns the descriptor; each failing or early exit above closes it itself.
    // A descriptor left from an earlier package is closed and replaced under the same lock, so
    // code holding file_mutex_ does not see a number that is already closed.
    std::lock_guard lock(file_mutex_);
    if (fw_fd_ >= 0) {
        ::close(fw_fd_);
    }
    fw_fd_ = fd;
    fw_size_ = size;
    return 0;
}

// Announcement and start ------------------------------------------------------------------------------

bool px_device::send_announcement(const std::string& version, int source_flag)
{
    std::array<std::uint8_t, kReportLength> report{};
    report[0] = 6;
    report[1] = 0;
    report[2] = 17;
    // Cut to 15 characters, the text ends at byte 17 at the latest. Byte 18 stays zero and the
    // source flag in byte 19 is not overwritten.
    const std::string placed = version.substr(0, 15);
    std::copy(placed.begin(), placed.end(), report.begin() + 3);
    report[19] = static_cast<std::uint8_t>(source_flag);
    auto owner = get_device();
    // The id fills bytes 20 to 23 and must be written first, because the checksum in bytes 24 to
    // 27 is computed from those bytes. The ready and status replies are later compared with the
    // same id.
    if (is_multi_client_upg_supported() && owner) {
        put_u32(report.data() + 20, owner->get_app_id());
        put_u32(report.data() + 24, compute_crc32(report.data() + 20, 4));
    }
    PX_LOG("headset_plugin::px_device::check_upgradeable_headset", "Send firmware %s to PX headset", placed.c_str());
    if (!owner || !owner->is_handle_open(1)) {
        return false;
    }
    return owner->write_upgrade_page(report.data(), static_cast<int>(report.size())) >= 0;
}

// Returns 0 only when the announcement could not be written. A 1 means either that it was written
// or that there was nothing to announce, because the target is empty or already running.
int px_device::check_upgradeable_headset(const std::string& target)
{
    constexpr const char* kName = "headset_plugin::px_device::check_upgradeable_headset";
    auto owner = get_device();
    const std::string running = owner ? owner->get_headset_version() : std::string();
    if (target.empty() || target == running) {
        PX_LOG(kName, "same version %s, ignore.", target.c_str());
        return 1;
    }
    const bool tessary = ::get_feature_flag(kTessaryFlag);
    if (tessary) {
        set_v1_setting_value(19, 0);
    }
    const char get_info = 0;
    send_test_cmd(&get_info, 1);
    // Set before the announcement goes out, because the ready reply may come at once and
    // handle_ready_usage drops it in mode 1 while no request is open.
    set_upgrade_requested(true);
    // Source 1 needs host mode 1 and the feature flag off; the other combinations announce 0.
    int source = 0;
    if (get_app_host_mode() == 1 && !tessary) {
        source = 1;
    } else {
        PX_LOG(kName, "set upg src onprem");
    }
    const bool written = send_announcement(target, source);
    PX_LOG(kName, "[Exit]: %d", written ? 0 : -1);
    return written ? 1 : 0;
}

// Only offered_version decides the result. The model and the third string are not used, and the
// language extension is only logged.
int px_device::check_firmware_upgradable(const std::string& model, const std::string& offered_version,
                                         const std::string&, const std::string& language_extension)
{
    constexpr const char* kName = "headset_plugin::px_device::check_firmware_upgradable";
    auto owner = get_device();
    PX_LOG(kName, "[Enter], to_version: %s, current_version: %s, to_locale: %s, current_locale: %s",
           offered_version.c_str(), owner ? owner->get_headset_version().c_str() : "", language_extension.c_str(),
           get_locale().c_str());
    (void)model;
    const int result = check_upgradeable_headset(offered_version);
    pause_for(std::chrono::milliseconds(50));
    if (owner && owner->get_upg_source() != 0) {
        set_upgsrc(true);
    }
    return result;
}

int px_device::upgrade_firmware(const std::string& firmware_path, const std::string&)
{
    constexpr const char* kName = "headset_plugin::px_device::upgrade_firmware";
    PX_LOG(kName, "[Enter], firmwarePath: %s", firmware_path.c_str());
    // A busy base or headset is refused through a delayed result of 1 while the call itself
    // returns 0, so a caller must not take 0 as proof that the upgrade started.
    if (dock_status_.load() == 1 || hs_status_.load() == 3) {
        PX_LOG(kName, "BT chip or headset is upgrading, exit");
        report_result_later(1, std::chrono::milliseconds(30));
        return 0;
    }
    std::vector<std::uint8_t> version(16, 0);
    const int prepared = preprocess_firmware(firmware_path, version);
    if (prepared < 0) {
        PX_LOG(kName, "failed to pre-process the firmware");
        return prepared;
    }
    const std::string package_version = field_text(version.data(), version.size());
    if (!is_firmware_open()) {
        // The package brings the running version: its result is reported and nothing starts.
        PX_LOG(kName, "[Exit], result: %d", 0);
        return 0;
    }
    set_upgrade_status(kUpgradeStarted);
    // The new generation makes a watcher left by an earlier denial give up. It and the cleared
    // ready flag must be in place before the announcement below, or a quick ready reply would be
    // wiped out again.
    ++start_generation_;
    ready_received_.store(false);
    dock_progress_.store(0);
    total_progress_.store(0);
    {
        std::lock_guard lock(upgrade_mutex_);
        // Message 19 overwrites weights_ with scaled values, and a weight that became 0 cannot be
        // scaled back. Each start therefore sets them afresh.
        weights_ = usb2_.load() ? px_weights{0.5F, 0.1F, 0.4F} : px_weights{};
    }
    switch (get_upgrade_control()) {
    case 0:
        send_announcement(package_version, 0);
        break;
    case 1: {
        PX_LOG(kName, "start upgrading");
        auto owner = get_device();
        if (::get_feature_flag(kTessaryFlag) && owner) {
            set_upgrade_source(owner->get_headset_serial(), owner->get_upg_source());
        }
        apply_upgrade();
        break;
    }
    default:
        PX_LOG(kName, "upg source ignore");
        break;
    }
    PX_LOG(kName, "[Exit], result: %d", 0);
    return 0;
}

// Tells the base to go ahead with the announced package. The id sits in bytes 2 to 5 and its
// checksum in bytes 6 to 9, not at 20 and 24 as in the announcement, because no version text comes
// before them.
void px_device::apply_upgrade()
{
    std::array<std::uint8_t, kReportLength> report{};
    report[0] = 6;
    report[1] = 5;
    auto owner = get_device();
    if (is_multi_client_upg_supported() && owner) {
        put_u32(report.data() + 2, owner->get_app_id());
        put_u32(report.data() + 6, compute_crc32(report.data() + 2, 4));
    }
    write_hid(report.data(), static_cast<int>(report.size()));
}

// Report 7 --------------------------------------------------------------------------------------------

void px_device::handle_upgrade(const std::uint8_t* report, int length)
{
    // Only the first two bytes are assured after this test, so each case has to check the length
    // before it reads further.
    if (report == nullptr || length < 2) {
        return;
    }
    const int usage = report[1];
    switch (usage) {
    case 3:
        // A request that arrives after the package was closed gets no answer.
        if (is_firmware_open()) {
            handle_data_req(report, length);
        }
        break;
    case 4:
        handle_status_usage(report, length);
        break;
    case 5:
        handle_ready_usage(report, length);
        break;
    case 6:
        handle_version_usage(report, length);
        break;
    case 7:
        if (length > 3) {
            // Value 1 makes upgrade_firmware refuse a start, and the ready reply in mode 1 reports
            // the device as upgradable only at 0.
            dock_status_.store(report[3]);
            PX_LOG(kUpgradeName, "recv dock status %d", report[3]);
        }
        break;
    case 8:
        handle_hs_status_usage(report, length);
        break;
    case 9: {
        PX_LOG(kUpgradeName, "usageId: USB_UPG_GET_SN_ID");
        // Byte 2 counts the characters that start at byte 4. The count is limited to 60 and to
        // what the report holds: a count of 20 in a 12-byte report gives an end of 12, so 8
        // characters are read.
        const int n = length > 2 ? std::min<int>(report[2], 60) : 0;
        const int end = std::min(length, 4 + n);
        const std::string serial = end > 4 ? field_text(report + 4, static_cast<std::size_t>(end - 4)) : std::string();
        if (auto owner = get_device()) {
            owner->set_dock_serial(serial);
        }
        PX_LOG(kUpgradeName, "Get PX Docker Serial#: %s", serial.c_str());
        break;
    }
    case 15:
        if (length > 3) {
            // While this is 0, a headset status of 1 during a mode 0 upgrade starts the upgrade
            // check.
            protoc_ver_.store(report[3]);
            PX_LOG(kUpgradeName, "Negotiated protocol version: %d", report[3]);
        }
        break;
    case 18:
        handle_hs_progress(report, length);
        break;
    case 19:
        if (length > 3) {
            px_weights now;
            {
                std::lock_guard lock(upgrade_mutex_);
                // Scales the current weights, not the starting ones, so a part dropped by one
                // message stays at 0 until the next start.
                weights_ = apply_weight_flags(weights_, report[3]);
                now = weights_;
            }
            PX_LOG(kUpgradeName, "calculated upg weighth: [DOCK]=%f, [BT]=%f, [HS]=%f", now.base, now.bt, now.headset);
        }
        break;
    default:
        PX_LOG(kUpgradeName, "usageId: unknown: %d", usage);
        break;
    }
}

// Without an owner the own id counts as 0, so only a target of 0 matches. The name and label serve
// the log alone.
bool px_device::app_id_matches(std::uint32_t target, const char* name, const char* label)
{
    auto owner = get_device();
    const std::uint32_t own = owner ? owner->get_app_id() : 0;
    PX_LOG(name, "usageId: %s target_app_id=%#x app_id=%#x", label, target, own);
    return target == own;
}

void px_device::handle_ready_usage(const std::uint8_t* report, int length)
{
    switch (get_upgrade_control()) {
    case 0:
        // Stored even when no package is open, because the watcher behind a status 7 reads this
        // flag to decide whether the denial was meant for us.
        ready_received_.store(true);
        if (is_firmware_open()) {
            PX_LOG(kUpgradeName, "usageId: USB_UPG_READY_ID");
            apply_upgrade();
        } else {
            PX_LOG(kUpgradeName, "Invalid firmware fd, ignore USB_UPG_READY_ID");
        }
        return;
    case 1: {
        // A ready reply counts only while a request is open. Clearing the request below means a
        // second ready is not reported to the host again.
        if (!is_upgrade_requested()) {
            return;
        }
        if (is_multi_client_upg_supported()) {
            // A ready report too short to carry the id is no answer to us.
            if (length < 6 || !app_id_matches(get_u32(report + 2), kUpgradeName, "USB_UPG_READY_ID")) {
                return;
            }
        }
        PX_LOG(kUpgradeName, "upgrade allowed, dock_status=%d, hs_status=%d", dock_status_.load(), hs_status_.load());
        // True needs an idle base and a headset in status 1. With headset status 2 the host hears
        // false, and the request ends all the same.
        reportUpgradableResult(usb_serial(), dock_status_.load() == 0 && hs_status_.load() == 1);
        set_upgrade_requested(false);
        if (auto ui = plugin_control::current_plugin_services().ui) {
            ui->set_device_to_upg(usb_serial());
        }
        return;
    }
    default:
        PX_LOG(kUpgradeName, "doesn't match, ignore USB_UPG_READY_ID");
        return;
    }
}

void px_device::handle_status_usage(const std::uint8_t* report, int length)
{
    if (length < 4) {
        PX_LOG(kUpgradeName, "unknown status, ignore USB_UPG_STATUS_ID");
        return;
    }
    if (is_multi_client_upg_supported()) {
        // The id takes four bytes from n + 3. With n = 1 it fills bytes 4 to 7, so the report must
        // have at least 8 bytes.
        const int n = report[2];
        // The id follows the n bytes the report counts; one that lies past the report is none.
        if (n + 7 > length || !app_id_matches(get_u32(report + n + 3), kUpgradeName, "USB_UPG_STATUS_ID")) {
            return;
        }
    }
    PX_LOG(kUpgradeName, "usageId: USB_UPG_STATUS_ID");
    const int status = report[3];
    px_upgrade_status_.store(status);
    PX_LOG(kUpgradeName, "PX upgrade status: %d", status);
    const std::string serial = usb_serial();
    const int control = get_upgrade_control();
    float base_weight = 0;
    {
        // The weight is copied out so that the reporting calls below run without the mutex held.
        std::lock_guard lock(upgrade_mutex_);
        base_weight = weights_.base;
    }
    if (control == 0) {
        if (status == kIgnoreStatus) {
            // Our ready has already come, so this denial leaves the running upgrade untouched.
            if (ready_received_.load()) {
                return;
            }
            // The watcher belongs to this start: a start made after the denial is not its business.
            std::weak_ptr<px_device> weak = weak_from_this();
            // If the denial arrives in start 3 and a new start raises the counter to 4, the
            // watcher finds 4 instead of 3 and reports nothing.
            const int start = start_generation_.load();
            start_family_thread([this, weak, serial, start] {
                // The denial may overtake our own ready reply, so the host is told only if no
                // ready arrives within 200 ms. A pause that returns false ends the watcher without
                // a result.
                if (!family_pause(std::chrono::milliseconds(200))) {
                    return;
                }
                auto self = weak.lock();
                if (!self || self->start_generation_.load() != start ||
                    self->get_upgrade_status() < kUpgradeStarted || self->ready_received_.load()) {
                    return;
                }
                PX_LOG(kUpgradeName, "received IGNORE without USB_UPG_READY_ID, believe the ignore is for pelmar");
                reportFirmwareUpgradeResult(serial, kIgnoreStatus);
            });
            apply_upgrade_source();
        } else if (status != 0) {
            set_upgrade_status(kUpgradeError);
            reportFirmwareUpgradeResult(serial, status);
            apply_upgrade_source();
        } else {
            set_upgrade_status(kUpgradeAccepted);
            ::download_in_progress(serial, static_cast<int>(100 * base_weight), 1.0F);
            start_ambiguous_progress_later();
        }
    } else if (control == 1) {
        if (status == kIgnoreStatus) {
            // The host gets no result in either case. An open request is simply withdrawn, so a
            // ready that comes later is ignored.
            if (is_upgrade_requested()) {
                set_upgrade_requested(false);
                PX_LOG(kUpgradeName, "px_upgrade_status_=%d, is_upgradable_requested()=true received ignore message.",
                       status);
            } else {
                PX_LOG(kUpgradeName,
                       "px_upgrade_status_=%d, is_upgradable_requested()=false received ignore message which should be "
                       "sent to other client.",
                       status);
            }
            return;
        }
        if (!::is_upgrading_in_progress(serial)) {
            PX_LOG(kUpgradeName,
                   "px_upgrade_status_=%d, is_upgrading_in_progress=false, received message which should be sent to "
                   "other client.",
                   status);
            return;
        }
        if (status != 0) {
            reportFirmwareUpgradeResult(serial, status);
            apply_upgrade_source();
            set_upgrade_status(kUpgradeError);
            set_upgrade_requested(false);
        } else {
            set_upgrade_status(kUpgradeAccepted);
            // Both branches describe the same point. For a base weight of 0.5, host mode 0 passes
            // the finished value 50 with 1.0, and the other modes pass 100 with 0.5 as the third
            // argument.
            if (get_app_host_mode() == 0) {
                ::download_in_progress(serial, static_cast<int>(100 * base_weight), 1.0F);
                start_ambiguous_progress_later();
            } else {
                ::download_in_progress(serial, 100, base_weight);
            }
        }
    } else {
        PX_LOG(kUpgradeName, "ignored");
    }
    // The early returns above skip this step, so a status meant for another client neither stops
    // the writer nor closes our package. Otherwise a nonzero status stops the writer, and 0 closes
    // the file because no more data has to be sent.
    if (px_upgrade_status_.load() != 0) {
        stop_writing_thread();
    } else {
        close_firmware_file();
    }
}

void px_device::handle_version_usage(const std::uint8_t* report, int length)
{
    PX_LOG(kUpgradeName, "usageId: USB_UPG_VERSION_ID");
    // Here the text starts at byte 3, one byte earlier than in the serial message. The limits of
    // 60 and of the report length both apply.
    const int n = length > 2 ? std::min<int>(report[2], 60) : 0;
    const int end = std::min(length, 3 + n);
    const std::string version = end > 3 ? field_text(report + 3, static_cast<std::size_t>(end - 3)) : std::string();
    {
        std::lock_guard lock(text_mutex_);
        // Cleared first, so a shorter version does not keep the tail of a longer one stored
        // before.
        headset_version_.fill(0);
        std::copy(version.begin(), version.end(), headset_version_.begin());
    }
    PX_LOG(kUpgradeName, "Get PX headset version: %s", version.c_str());
    auto owner = get_device();
    if (!owner) {
        return;
    }
    owner->set_headset_version(version);
    set_register(::get_registration_status());
    // Matches only at the very start: 1-0-7 passes, while 2-1-0-7 does not. Such bases send no
    // serial number, so the device is declared ready here instead of waiting for one.
    if (version.rfind("1-0-", 0) != 0) {
        return;
    }
    PX_LOG(kUpgradeName, "old 1-0-x load, no sn will be reported.");
    {
        std::lock_guard lock(text_mutex_);
        std::string model = owner->get_headset_model();
        // Only the first match is replaced, and SB wins when both are present. The new text
        // contains neither abbreviation, so a repeated version report does not expand it again.
        if (auto at = model.find("SB"); at != std::string::npos) {
            model.replace(at, 2, "Standard Base");
        } else if (auto mb = model.find("MB"); mb != std::string::npos) {
            model.replace(mb, 2, "Davuvevud");
        }
        owner->set_headset_model(model);
    }
    on_device_ready();
}

void px_device::handle_hs_status_usage(const std::uint8_t* report, int length)
{
    if (length < 4) {
        return;
    }
    const int status = report[3];
    // A report without this byte counts as slot 0. Slot 0 leads to the inventory posts, slots 1 to
    // 4 only mark their own connection, and higher numbers do neither.
    const int slot = length > 4 ? report[4] : 0;
    PX_LOG(kUpgradeName, "usageId: USB_UPG_HS_STAT_ID, len:%d, status:%d, protoc_ver=%d", report[2], status,
           protoc_ver_.load());
    // Kept for any slot, since other steps rely on it: 3 blocks a new start, and the ready reply
    // in mode 1 needs 1.
    hs_status_.store(status);
    const bool in_slot = slot >= 1 && slot <= 4;
    switch (status) {
    case 1:
        if (in_slot) {
            slot_connected_[static_cast<std::size_t>(slot)].store(true);
        }
        if (is_mgmt_ready() && slot == 0) {
            post_inventory(1);
        }
        if (::is_upgrading_in_progress(usb_serial()) && get_upgrade_control() == 0 && protoc_ver_.load() == 0) {
            start_upgrade_check();
        }
        break;
    case 2:
        if (in_slot) {
            slot_connected_[static_cast<std::size_t>(slot)].store(false);
        }
        if (is_mgmt_ready() && slot == 0) {
            post_inventory(2);
        }
        break;
    case 3: {
        int accepted = kUpgradeAccepted;
        // set_upgrade_status has no exchange; the reader is the only writer of this step.
        if (get_upgrade_status() == accepted) {
            set_upgrade_status(kUpgradeHeadset);
        }
        break;
    }
    case 4:
        if (get_upgrade_control() == 1) {
            // The first status 4 sets the state to done, so a repeated one sends no second result.
            // After a reported error no success follows either.
            const int state = get_upgrade_status();
            if (state != kUpgradeError && state != kUpgradeDone) {
                set_upgrade_status(kUpgradeDone);
                reportFirmwareUpgradeResult(usb_serial(), 0);
                set_upgsrc(true);
            }
        }
        break;
    default:
        break;
    }
}

void px_device::handle_hs_progress(const std::uint8_t* report, int length)
{
    const std::string serial = usb_serial();
    if (!::is_upgrading_in_progress(serial)) {
        plugin_log("ZadudadOzezor: PX recv hs upg progress because of other app is upgrading\n");
        return;
    }
    if (length < 4) {
        return;
    }
    const int percent = report[3];
    // The total starts where the other parts end. If message 19 dropped bt from 0.5, 0.1 and 0.4,
    // a headset at 0 percent already gives 55.
    const int total = headset_total_progress(weights(), percent);
    total_progress_.store(total);
    plugin_log("ZadudadOzezor: PX recv hs upg progress: hs-progress %d, total-progress %d\n", percent, total);
    ::download_in_progress(serial, total, 1.0F);
}

} // namespace headset_plugin
