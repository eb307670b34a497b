// The accessories' firmware upgrade and the rest of report 7: the image is named or applied with
// report 6, the device pulls it with data requests, and reports its status; the same report carries
// the device's identity and, for a base or dongle, whether its headset is in range. A device back
// from an upgrade with the version it was taken to ends the upgrade (accessories_identity.cpp).
//
// Every read of a received report is bounded by its length: a field past the end reads as absent
// (an app id) or zero.

#include "families/accessories/accessories_device.h"

#include "control/flat_device_api.h"
#include "control/host_reports.h"
#include "control/plugin_service_facade.h"
#include "control/plugin_services.h"
#include "device/device.h"
#include "device/device_pause.h"
#include "device/firmware_image.h"
#include "device/plugin_log.h"
#include "families/common/device_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#define UPG_LOG(name, format, ...) plugin_log("ZadudadOzezor: %s: " format "\n", name __VA_OPT__(, ) __VA_ARGS__)

namespace headset_plugin {
namespace {

constexpr const char* kUpgradeName = "headset_plugin::accessories_device::upgrade_firmware";
constexpr const char* kHandlerName = "headset_plugin::accessories_device::handle_upgrade";
// Stands for any application: accepted in the device's reports as a match, and sent by
// apply_upgrade in one case for product 29.
constexpr std::uint32_t kAnyApp = 0xFFFFFFFFu;
constexpr int kAdapterProduct = 29;
constexpr std::size_t kVersionField = 16;
// What a device in its loader takes before it writes and wants the rest.
constexpr std::uint64_t kLoaderFirstPackage = 56;
// Status of base_device as this family uses it.
constexpr int kIdle = 0;
// The order of these values matters: the denial watcher in handle_upgrade_status tests for
// anything below kStarted, so 1 and 2 both count as no longer started.
constexpr int kTransferActive = 1;
constexpr int kZintraRebooting = 2;
// This and kTransferred are the two states in which upgrade_firmware declines a new start.
constexpr int kStarted = 3;
constexpr int kTransferred = 4;
constexpr int kFinished = 6;

// Lowest byte first: 0x12345678 is stored as 78 56 34 12. The target needs room for four bytes.
void put_u32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The little-endian word at offset, when the report holds all four bytes of it.
std::optional<std::uint32_t> word_at(const std::uint8_t* report, int length, int offset)
{
    // With a length of 10, offset 6 is the last that fits (6 + 4 = 10) and 7 gives no value.
    // Negative offsets can come from callers that compute them, so they are refused too.
    if (offset < 0 || offset + 4 > length) {
        return std::nullopt;
    }
    const std::uint8_t* at = report + offset;
    // Each byte is widened to unsigned before the shift; as a promoted int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The index is checked against the upper end alone, so callers must pass one that is not negative.
std::uint8_t byte_at(const std::uint8_t* report, int length, int index)
{
    return index < length ? report[index] : 0;
}

// The app id and its CRC-32 at `at`, little-endian.
void put_app_id(std::uint8_t* at, std::uint32_t app_id)
{
    // Writes eight bytes in all. The id must be stored first, because the checksum is computed
    // over those four stored bytes.
    put_u32(at, app_id);
    put_u32(at + 4, compute_crc32(at, 4));
}

// Compared field by field as numbers, "." and "-" both separating fields.
bool version_newer(const std::string& current, const std::string& candidate)
{
    auto dashed = [](std::string text) {
        std::replace(text.begin(), text.end(), '.', '-');
        return text;
    };
    return base_device::version_less_than(dashed(candidate), dashed(current));
}

} // namespace

// State ---------------------------------------------------------------------------------------------

bool accessories_device::firmware_open() const
{
    // firmware_mutex_ covers the descriptor and the size together: the transfer on the family
    // worker reads them while a status report may be closing the image. The answer may be out of
    // date once the lock is released, so send_data_headset checks the descriptor again under its
    // own lock.
    std::lock_guard lock(firmware_mutex_);
    return firmware_fd_ >= 0;
}

void accessories_device::close_firmware_file()
{
    std::lock_guard lock(firmware_mutex_);
    if (firmware_fd_ >= 0) {
        UPG_LOG("headset_plugin::accessories_device::close_firmware_file", "Close firmware file handler");
        ::close(firmware_fd_);
    }
    // Descriptor and size are reset under the same lock, so a reader sees both set or both
    // cleared. Closing twice is harmless because -1 skips the close.
    firmware_fd_ = -1;
    firmware_size_ = 0;
}

bool accessories_device::is_upgradeable()
{
    auto owner = get_device();
    // Decided by the vendor id alone; without a device the answer is false.
    const bool own = owner && owner->get_vendor_id() == 0x05A6;
    UPG_LOG("headset_plugin::accessories_device::is_upgradeable", "product id %d", owner ? owner->get_product_id() : 0);
    return own;
}

// The serial under which results reach the host. It differs from progress_serial: for a device on
// USB that is not in OTP, this gives the headset serial and progress_serial the USB serial.
std::string accessories_device::report_serial() const
{
    auto owner = get_device();
    if (!owner) {
        return {};
    }
    return owner->is_in_otp() ? owner->get_usb_serial() : owner->get_headset_serial();
}

// Chooses by connection rather than by OTP state; the data transfer and the transfer-complete
// command report their progress under it.
std::string accessories_device::progress_serial() const
{
    auto owner = get_device();
    if (!owner) {
        return {};
    }
    return owner->is_bt_hid() ? owner->get_headset_serial() : owner->get_usb_serial();
}

// Asking and starting ---------------------------------------------------------------------------------

int accessories_device::check_firmware_upgradable(const std::string&, const std::string& offered_version,
                                                  const std::string&, const std::string& language_extension)
{
    auto owner = get_device();
    UPG_LOG("headset_plugin::accessories_device::check_firmware_upgradable",
            "current version %s, to version %s, locale %s, to locale %s",
            owner ? owner->get_headset_version().c_str() : "", offered_version.c_str(), get_locale().c_str(),
            language_extension.c_str());
    // A result of 1 means the question was sent or, over Bluetooth without upgrade support,
    // answered on the spot. The device's own answer arrives later as a ready report or as status
    // 7.
    const bool asked = check_upgradeable_headset(offered_version, language_extension);
    pause_for(std::chrono::milliseconds(50));
    // Set after the pause and whether or not the question was asked; without a device it is set to
    // false.
    set_upgsrc(owner && owner->get_upg_source() != 0);
    return asked ? 1 : 0;
}

bool accessories_device::check_upgradeable_headset(const std::string& to_version, const std::string& to_locale)
{
    constexpr const char* kName = "headset_plugin::accessories_device::check_upgradeable_headset";
    auto owner = get_device();
    if (!owner) {
        return false;
    }
    // True for a Bluetooth device that cannot be upgraded over that link. It passes the next check
    // only with the multiple-upgrade flag on, and then gets a local answer without a report.
    const bool bt_without_upgrade = owner->is_bt_hid() && !supports_bthid_upgrade();
    if (!is_upgradeable() || (bt_without_upgrade && !::get_feature_flag("toggleNameMultipleUpgrade"))) {
        UPG_LOG(kName, "only allow upgrade on USB: %s", owner->get_usb_serial().c_str());
        return false;
    }
    const bool tessary = ::get_feature_flag("toogleNameTessaryApp");
    if (tessary) {
        set_v2_config(19, 0);
    }
    const std::string current = owner->get_headset_version();
    // Both locale and version must match to stop here, an empty version counting as a match. The
    // same version with another locale goes on, which is how a change of language gets through.
    if (get_locale() == to_locale && (to_version.empty() || to_version == current)) {
        UPG_LOG(kName, "same version %s, ignore.", to_version.c_str());
        return false;
    }
    // Nothing is sent on this path: the version comparison alone decides, and the host hears the
    // result at once.
    if (bt_without_upgrade) {
        if (!version_newer(current, to_version)) {
            return false;
        }
        UPG_LOG(kName, "ready verson [%s] is newer than headset version[%s]", to_version.c_str(), current.c_str());
        reportUpgradableResult(owner->get_headset_serial(), true);
        return true;
    }
    // Set before the report goes out, so that a ready report coming back quickly finds the
    // request. handle_upgrade_ready clears it, as does a denial under control 1.
    set_upgrade_requested(true);
    // Layout: three leading bytes, the version in 3 to 18, the source in 19, the app id in 20 to
    // 23 and its CRC in 24 to 27. Byte 28 stays zero.
    std::array<std::uint8_t, 29> report{};
    report[0] = 6;
    report[1] = 0;
    report[2] = 17;
    // A version longer than 16 characters is cut; a shorter one is followed by the zeros already
    // in the array.
    std::copy_n(to_version.begin(), std::min(to_version.size(), kVersionField), report.begin() + 3);
    std::uint8_t source = (get_app_host_mode() == 0 || tessary) ? 0 : 1;
    const int product = owner->get_product_id();
    // For these products the device's own setting can override the host's choice. A device value
    // of 0 forces 0, a value of 1 forces 1 unless the Tessary flag is on, and other values keep
    // what was computed above. With host mode 0, the flag off and a device value of 1, the source
    // goes from 0 to 1.
    if (product == 35 || product == 37 || product == 68 || product == 73 || product == 74) {
        const int device_source = owner->get_upg_source();
        if (!tessary && device_source == 1) {
            source = 1;
        } else if (device_source == 0) {
            source = 0;
        }
        UPG_LOG(kName, "halvo camera upgrade source value:%d base on the setting from the device:%d", source,
                device_source);
    }
    report[19] = source;
    put_app_id(report.data() + 20, owner->get_app_id());
    return write_hid(report.data(), static_cast<int>(report.size()));
}

// Ends in one of three ways: -1 with nothing kept open, kIdenticalImage when there is nothing to
// send, or 0 with the open image stored in firmware_fd_ for the transfer. Until that last step the
// descriptor is local, so each earlier return has to close it.
int accessories_device::preprocess_firmware(const std::string& firmware_path, std::vector<std::uint8_t>& version)
{
    constexpr const char* kName = "headset_plugin::accessories_device::preprocess_firmware";
    if (firmware_path.empty()) {
        UPG_LOG(kName, "send firmware Path is null");
        return -1;
    }
    // The device manager hands over the checked copy of the file, not the file itself.
    const int fd = open_firmware_image(firmware_path);
    if (fd < 0) {
        UPG_LOG(kName, "Unable to open firmware file");
        return -1;
    }
    struct stat info {};
    // Requires a regular file, whose size is meaningful; the transfer relies on that size to know
    // where the image ends.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        UPG_LOG(kName, "Get firmware file size failed");
        ::close(fd);
        return -1;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    UPG_LOG(kName, "firmware fd %d, size %llu", fd, static_cast<unsigned long long>(size));
    std::array<char, kVersionField> candidate{};
    // The version text starts at byte 4. At most 15 bytes are read into 16, so the last stays zero
    // and ends the string even if the field is full. pread leaves the file position alone.
    if (::pread(fd, candidate.data(), kVersionField - 1, 4) < 0) {
        UPG_LOG(kName, "set fd to firmware file beginning");
        ::close(fd);
        return -1;
    }
    const std::string candidate_text(candidate.data());
    version.assign(candidate_text.begin(), candidate_text.end());
    UPG_LOG(kName, "the candidate fw version is %s", candidate_text.c_str());

    auto owner = get_device();
    const std::string headset = owner ? owner->get_headset_serial() : std::string();
    const std::string upgrade_locale = get_upgrade_locale(headset);
    const std::string current = owner ? owner->get_headset_version().substr(0, 64) : std::string();
    UPG_LOG(kName, "upgrade locale %s, device locale %s", upgrade_locale.c_str(), get_locale().c_str());
    // All three conditions are needed: an upgrade locale is known, it equals the device's, and the
    // image's version is already running. If the locale differs, the same version is still sent.
    if (!upgrade_locale.empty() && upgrade_locale == get_locale() && is_running_version(current, candidate_text)) {
        UPG_LOG(kName, "identical, no upgrade: current version=%s", current.c_str());
        // Undoes the kStarted set by upgrade_firmware, which returns 0 straight after this result;
        // otherwise the next start would be turned away.
        set_upgrade_status(kIdle);
        // Nothing will be sent, so no headset report will ever end this upgrade: the host hears
        // its result now in either control mode.
        const int control = get_upgrade_control();
        if (control == 0 || control == 1) {
            reportFirmwareUpgradeResult(headset, 0);
        }
        ::close(fd);
        return kIdenticalImage;
    }
    // From here the descriptor belongs to the object. An image left open by an earlier start is
    // closed first, since overwriting firmware_fd_ would leak it.
    std::lock_guard lock(firmware_mutex_);
    if (firmware_fd_ >= 0) {
        ::close(firmware_fd_);
    }
    firmware_fd_ = fd;
    firmware_size_ = size;
    return 0;
}

int accessories_device::upgrade_firmware(const std::string& firmware_path, const std::string&)
{
    auto owner = get_device();
    if (!owner) {
        return -1;
    }
    UPG_LOG(kUpgradeName, "path %s, status %d", firmware_path.c_str(), get_upgrade_status());
    const int status = get_upgrade_status();
    // The second start reports 0, as if it had been accepted, and leaves the running upgrade's
    // counters and image untouched.
    if (status == kStarted || status == kTransferred) {
        UPG_LOG(kUpgradeName, "return As an upgrade already in progress");
        return 0;
    }
    set_upgrade_status(kStarted);
    // Makes a denial watcher left from an earlier start give up, because it compares the
    // generation it was created with.
    ++start_generation_;
    ready_received_ = false;
    // Each start counts its own data requests: the direct flow takes a ready report only before the
    // first one, so a count left from an earlier start would make a retry ignore its ready report.
    data_request_count_ = 0;
    // No percentage equals -1, so the first progress computed for this start is reported.
    last_progress_ = -1;
    std::vector<std::uint8_t> candidate;
    // The qualified call cannot reach an override in a derived class, so product 29 is prepared by
    // the code above whatever the object's type. The other products use the override if there is
    // one.
    const int prepared = owner->get_product_id() == kAdapterProduct
                             ? accessories_device::preprocess_firmware(firmware_path, candidate)
                             : preprocess_firmware(firmware_path, candidate);
    if (prepared < 0) {
        UPG_LOG(kUpgradeName, "failed to pre-process firmware");
        // Not left "in progress": a later start would be refused forever.
        set_upgrade_status(kIdle);
        return -1;
    }
    if (prepared == kIdenticalImage) {
        return 0;
    }
    const std::string version(candidate.begin(), candidate.end());
    const int control = get_upgrade_control();
    // With control 0 the image is merely named here. The device answers with a ready report, and
    // handle_upgrade_ready then sends the apply, provided the image is open and no data has been
    // requested yet.
    if (control == 0) {
        std::array<std::uint8_t, 21> report{};
        report[0] = 6;
        report[1] = 0;
        report[2] = 17;
        std::copy_n(version.begin(), std::min(version.size(), kVersionField), report.begin() + 3);
        UPG_LOG(kUpgradeName, "Send firmware %s to Accessory headset", version.c_str());
        const int result = write_hid(report.data(), static_cast<int>(report.size())) ? 0 : -1;
        UPG_LOG(kUpgradeName, "[Exit], result: %d", result);
        return result;
    }
    if (control != 1) {
        UPG_LOG(kUpgradeName, "upg source ignore");
        return 0;
    }
    const std::string headset = owner->get_headset_serial();
    const std::string usb = owner->get_usb_serial();
    UPG_LOG(kUpgradeName, "has_otp %d, version %s, serial %s, usb serial %s", owner->is_in_otp() ? 1 : 0,
            version.c_str(), headset.c_str(), usb.c_str());
    // The headset serial is used for a Bluetooth device that is not in OTP; the other cases book
    // the version under the USB serial.
    const std::string booked = owner->is_in_otp() ? usb : (owner->is_bt_hid() ? headset : usb);
    ::add_version_upg_to(booked, version);
    // This one version is asked again before the apply. The result is not looked at, but the call
    // adds its own 50 ms pause.
    if (owner->get_headset_version() == "2-2-0001-5") {
        UPG_LOG(kUpgradeName, "re-check upgradeable");
        check_firmware_upgradable({}, version, {}, {});
    }
    if (supports_bthid_upgrade()) {
        set_upg_start_slot(get_current_slot());
    }
    if (::get_feature_flag("toogleNameTessaryApp")) {
        set_upgrade_source(headset, owner->get_upg_source());
    }
    // A Zintra device is marked rebooting before it is told to apply: a quick one takes the whole
    // image and reports its status before this start goes on, and that report must meet the
    // status it ends.
    const bool zintra = is_zintra_device();
    if (zintra) {
        // With this status, a success report goes to the branch that marks the upgrade finished
        // and reports result 0. Under kStarted the same report would merely mark the image as
        // transferred.
        set_upgrade_status(kZintraRebooting);
    }
    apply_upgrade();
    if (zintra) {
        // The reboot must follow the apply, and the open-ended progress starts once both are sent.
        // In OTP with the multiple-upgrade flag on, handle_data_req stops that progress when data
        // begins to flow.
        reboot_headset();
        if (!::get_feature_flag("toggleNameMultipleUpgrade")) {
            if (auto ui = plugin_control::current_plugin_services().ui) {
                ui->start_ambiguous_progress(1, 1500);
            }
        } else {
            startAmbigousProgress(headset, 1, 1800, 10);
        }
    }
    return 0;
}

void accessories_device::apply_upgrade()
{
    constexpr const char* kName = "headset_plugin::accessories_device::apply_upgrade";
    UPG_LOG(kName, "[Enter]");
    auto owner = get_device();
    std::array<std::uint8_t, 10> report{};
    report[0] = 6;
    report[1] = 5;
    if (owner && owner->get_product_id() == kAdapterProduct &&
        base_device::version_less_than("1-0-1-26", get_zib_version())) {
        // In this case both words are kAnyApp, so bytes 6 to 9 do not hold a checksum as they do
        // below.
        put_u32(report.data() + 2, kAnyApp);
        put_u32(report.data() + 6, kAnyApp);
    } else {
        // Without a device the id is 0, still followed by its CRC.
        put_app_id(report.data() + 2, owner ? owner->get_app_id() : 0);
    }
    write_hid(report.data(), static_cast<int>(report.size()));
}

// Report 7 --------------------------------------------------------------------------------------------

void accessories_device::handle_upgrade(const std::uint8_t* report, int length)
{
    if (report == nullptr || length < 2) {
        return;
    }
    // Data requests are passed to the family worker, since serving one means many file reads and
    // device writes. The two numbers are taken out first because the report buffer may be gone by
    // the time the task runs.
    if (report[1] == 3) {
        if (!firmware_open()) {
            return;
        }
        const std::uint32_t offset = word_at(report, length, 3).value_or(0);
        // A report too short to hold the length gives 0, and handle_data_req then sends nothing.
        const std::uint32_t requested = word_at(report, length, 7).value_or(0);
        post_family_task("handle_data_req",
                         [offset, requested](accessories_device& self) { self.handle_data_req(offset, requested); });
        return;
    }
    // Routes by the second byte of the report. Each handler checks the length for the fields it
    // reads.
    static constexpr report_route<accessories_device> kRoutes[] = {
        {4, &accessories_device::handle_upgrade_status},   {5, &accessories_device::handle_upgrade_ready},
        {6, &accessories_device::handle_version_report},   {8, &accessories_device::handle_link_report},
        {9, &accessories_device::handle_serial_report},    {12, &accessories_device::handle_transfer_command},
        {32, &accessories_device::handle_type_report},     {33, &accessories_device::handle_name_report},
    };
    if (!route_by_id(*this, kRoutes, report[1], report, length)) {
        UPG_LOG(kHandlerName, "usageId: unknown: %d", report[1]);
    }
}

void accessories_device::handle_upgrade_status(const std::uint8_t* report, int length)
{
    auto owner = get_device();
    if (!owner || length < 4) {
        return;
    }
    // Byte 2 is the length the device declares and byte 3 the status code. The declared length
    // decides below where an app id may be found.
    const int declared = report[2];
    const int code = report[3];
    UPG_LOG(kHandlerName, "usageId: USB_UPG_STATUS_ID %d %d %d %d", report[0], report[1], declared, code);
    const std::uint32_t own = owner->get_app_id();
    if (declared >= 5 && declared <= 41) {
        // Only ids the report really carries count.
        bool ours = word_at(report, length, declared + 3) == kAnyApp;
        // The id's place varies, so several are tried: a declared length of 12 checks offsets 11,
        // 15, 16, 19 and 18. A word past the end of the report has no value and so equals no id.
        for (int offset : {declared - 1, declared + 3, declared + 4, 19, 18}) {
            ours = ours || word_at(report, length, offset) == own;
        }
        if (!ours) {
            UPG_LOG(kHandlerName, "usageId: USB_UPG_STATUS_ID, WARNING: local_app_id 0x%x, device_app_id 0x%x - 0x%x",
                    own, word_at(report, length, declared - 1).value_or(0), word_at(report, length, declared + 3).value_or(0));
            return;
        }
    } else if (declared != 1) {
        // A declared length of 1 carries no id and is accepted without a match; what is left is
        // outside 5 to 41 and is dropped.
        return;
    }
    last_upgrade_status_ = code;
    UPG_LOG(kHandlerName, "Accessory upgrade status: %d", code);
    const std::string headset = owner->get_headset_serial();
    // Codes 0 and 7 are reported further down, where the upgrade's state decides how, and 16 is
    // not reported as a result. The rest go to the host here, before the switch changes the
    // status.
    if (code != 0 && code != 7 && code != 16) {
        reportFirmwareUpgradeResult(headset, code);
        apply_upgrade_source();
    }
    const int control = get_upgrade_control();
    switch (code) {
    case 0:
        UPG_LOG(kHandlerName, "Accessory upgrade SUCCESS.");
        // Success can arrive twice for one upgrade. The first, in kStarted, ends the transfer at
        // 100 percent; the next finds kTransferred and takes the other branch, which reports the
        // final result.
        if (get_upgrade_status() == kStarted) {
            set_upgrade_status(kTransferred);
            download_in_progress(report_serial(), 100, 1.0F);
        } else {
            const int product = owner->get_product_id();
            // Keeps a repeated success from products 35 and 37 from being reported again once the
            // upgrade is finished and no longer listed as in progress.
            const bool reported = (product == 35 || product == 37) && get_upgrade_status() == kFinished &&
                                  !is_upgrading_in_progress(headset);
            if (!reported) {
                set_upgrade_status(kFinished);
                reportFirmwareUpgradeResult(headset.empty() ? owner->get_usb_serial() : headset, 0);
                set_upgsrc(true);
                request_firmware_version();
            }
        }
        break;
    case 1: case 2: case 3: case 4: case 5: case 6:
        UPG_LOG(kHandlerName, "Accessory upgrade failed: %d.", code);
        // The device gave up: a new start must not be refused as "already in progress".
        set_upgrade_status(kIdle);
        break;
    case 7:
        if (control == 0) {
            // handle_upgrade_ready sets this before it sends the apply, so a status 7 that comes
            // after the device's acceptance does not end the upgrade.
            if (ready_received_) {
                return; // the image stays open for the upgrade the device accepted
            }
            // The watcher belongs to this start: a start made after the denial is not its business.
            std::weak_ptr<accessories_device> weak = weak_from_this();
            const int start = start_generation_.load();
            // Waits 200 ms off the calling thread before it believes the denial. Then it stops if
            // the device object is gone, a newer start was made, the status fell below kStarted or
            // a ready report came in; otherwise it goes idle and reports 7.
            start_family_thread([this, weak, headset, start] {
                if (!family_pause(std::chrono::milliseconds(200))) {
                    return;
                }
                auto self = weak.lock();
                if (!self || self->start_generation_.load() != start || self->get_upgrade_status() < kStarted ||
                    self->ready_received_) {
                    return;
                }
                UPG_LOG(kHandlerName, "received IGNORE without USB_UPG_READY_ID, believe the ignore is for pelmar");
                self->set_upgrade_status(kIdle);
                reportFirmwareUpgradeResult(headset, 7);
            });
            apply_upgrade_source();
        } else {
            UPG_LOG(kHandlerName, "Accessory upgrade Denied.");
            // With control 1 the host hears two things: that the device is not upgradable, and
            // that the upgrade ended with 7. Clearing the request keeps a later ready report from
            // answering it.
            if (control == 1) {
                reportUpgradableResult(report_serial(), false);
                set_upgrade_requested(false);
                reportFirmwareUpgradeResult(headset, 7);
                apply_upgrade_source();
            }
            set_upgrade_status(kIdle);
        }
        break;
    default:
        UPG_LOG(kHandlerName, "Accessory upgrade failure unknown.");
        // Code 16 leaves the status as it is; an unknown code ends the upgrade so that it can be
        // started again.
        if (code != 16) {
            set_upgrade_status(kIdle);
        }
        break;
    }
    // Reached for each code that gets through the checks above, success included, apart from the
    // early return after a ready report. Data requests that come later find no open image and are
    // ignored.
    close_firmware_file();
}

void accessories_device::handle_upgrade_ready(const std::uint8_t* report, int length)
{
    auto owner = get_device();
    // The id is in bytes 2 to 5; a report too short to hold it is dropped.
    const auto app = word_at(report, length, 2);
    if (!owner || !app) {
        return;
    }
    const std::uint32_t own = owner->get_app_id();
    UPG_LOG(kHandlerName, "usageId: USB_UPG_READY_ID app id 0x%x", *app);
    // An id of 0 or kAnyApp is accepted next to the device's own.
    if (*app != own && *app != 0 && *app != kAnyApp) {
        UPG_LOG(kHandlerName, "WARNING: local_app_id %d doesn't match device_app_id %d", own, *app);
        return;
    }
    const int control = get_upgrade_control();
    if (control == 0) {
        // Counts once per start: after the first chunk has been sent the counter is above zero,
        // and a repeated ready report does not apply the image again.
        if (data_request_count_ == 0 && firmware_open()) {
            ready_received_ = true;
            UPG_LOG(kHandlerName, "usageId: USB_UPG_READY_ID");
            apply_upgrade();
        } else {
            UPG_LOG(kHandlerName, "Invalid firmware fd, ignore USB_UPG_READY_ID");
        }
        return;
    }
    if (control != 1) {
        UPG_LOG(kHandlerName, "doesn't match, ignore USB_UPG_READY_ID");
        return;
    }
    UPG_LOG(kHandlerName, "upgrade allowed");
    // Answers the question sent by check_upgradeable_headset. Clearing the flag makes it a single
    // answer, so a second ready report is not announced as a new result.
    if (is_upgrade_requested()) {
        std::string serial = report_serial();
        if (!owner->is_in_otp() && owner->get_product_id() == kAdapterProduct) {
            // Product 29 can speak for itself or for its headset: a 1 in byte 6 means the headset,
            // anything else, or a missing byte, the USB device.
            serial = byte_at(report, length, 6) == 1 ? owner->get_headset_serial() : owner->get_usb_serial();
        }
        reportUpgradableResult(serial, true);
        set_upgrade_requested(false);
    }
    if (auto ui = plugin_control::current_plugin_services().ui) {
        ui->set_device_to_upg(owner->get_usb_serial());
    }
}

void accessories_device::handle_transfer_command(const std::uint8_t* report, int length)
{
    auto owner = get_device();
    if (!owner) {
        return;
    }
    if (!is_upgrading_in_progress(owner->get_usb_serial())) {
        UPG_LOG(kHandlerName,
                "OB_USB_UPG_QC_CMD, is_upgrading_in_progress=false, which is supposed to send to other client.");
        return;
    }
    UPG_LOG(kHandlerName, "usageId: OB_USB_UPG_QC_CMD");
    // Checked before the other fields, so a report with 11 in byte 3 counts as complete whatever
    // its bytes 2 and 7 say.
    if (byte_at(report, length, 3) == 11) {
        UPG_LOG(kHandlerName, "usageId: transfer complete");
        set_upgrade_status(kTransferred);
        download_in_progress(progress_serial(), 100, 1.0F);
        return;
    }
    if (byte_at(report, length, 2) > 4) {
        set_upgrade_status(kTransferActive);
        const int error = byte_at(report, length, 7);
        // Codes 0 and 1 are not reported to the host. A report of fewer than eight bytes reads as
        // 0 here and so carries no error.
        if (error > 1) {
            reportFirmwareUpgradeResult(owner->get_headset_serial(), error);
            apply_upgrade_source();
        }
        UPG_LOG(kHandlerName, "UpgradeErrorInd code:%x", error);
    }
}

// Transfer (family worker) -------------------------------------------------------------------------------

int accessories_device::send_data_headset(std::uint64_t offset, int size)
{
    constexpr const char* kName = "headset_plugin::accessories_device::send_data_headset";
    if (size <= 0) {
        UPG_LOG(kName, "Unable to open firmware file");
        return -1;
    }
    std::array<std::uint8_t, 64 + 7> report{};
    ssize_t read = 0;
    {
        // Held across the read so that a status report cannot close the descriptor in between, and
        // released before the slower write to the device.
        std::lock_guard lock(firmware_mutex_);
        if (firmware_fd_ < 0) {
            UPG_LOG(kName, "Invalid firmware fd");
            return -1;
        }
        if (offset >= firmware_size_) {
            UPG_LOG(kName, "No more content to read curPos: %llu, fileSize: %llu", static_cast<unsigned long long>(offset),
                    static_cast<unsigned long long>(firmware_size_));
            return 0;
        }
        if (offset + static_cast<std::uint64_t>(size) > firmware_size_) {
            UPG_LOG(kName, "last one: %llu, fileSize: %llu", static_cast<unsigned long long>(offset),
                    static_cast<unsigned long long>(firmware_size_));
        }
        const int capped = std::min(size, 64);
        // The read stops at the end of the file. With an image of 100 bytes, offset 56 and size
        // 56, it returns 44.
        read = ::pread(firmware_fd_, report.data() + 7, static_cast<size_t>(capped), static_cast<off_t>(offset));
    }
    if (read < 0) {
        UPG_LOG(kName, "read fw file failed at @%llu", static_cast<unsigned long long>(offset));
        return -1;
    }
    report[0] = 6;
    report[1] = 1;
    // Counts the four offset bytes and the image bytes: a full chunk of 56 gives 60, a last one of
    // 44 gives 48.
    report[2] = static_cast<std::uint8_t>((read & 0xFF) + 4);
    put_u32(report.data() + 3, static_cast<std::uint32_t>(offset));
    auto owner = get_device();
    // The length written follows the requested size, not the bytes read, so a short last chunk is
    // padded with the zeros already in the array. The count in byte 2 tells how much is real.
    const int written = owner ? owner->write_upgrade_page(report.data(), std::min(size, 64) + 7) : -1;
    if (written < 0) {
        UPG_LOG(kName, "write [%llu, %d] failed, return -1.", static_cast<unsigned long long>(offset), size);
        return -1;
    }
    return static_cast<int>(read);
}

void accessories_device::fail_transfer()
{
    auto owner = get_device();
    // Code 3 is one of the failure codes the device itself can send, so the host sees a failed
    // transfer the same way from either side.
    reportFirmwareUpgradeResult(owner ? owner->get_headset_serial() : std::string(), 3);
    apply_upgrade_source();
}

// Serves one request on the family worker, chunk by chunk. It returns 0 when the request is met,
// the image ends or the rest has been put off, and -1 after a failure has been reported.
int accessories_device::handle_data_req(std::uint64_t offset, std::uint32_t length)
{
    constexpr const char* kName = "headset_plugin::accessories_device::handle_data_req";
    auto owner = get_device();
    if (!owner) {
        return -1;
    }
    const int chunk = owner->get_product_id() == kAdapterProduct ? 64 : 56;
    const bool otp = owner->is_in_otp();
    // Taken once: a status report may close the image while this request is under way.
    std::uint64_t image_size = 0;
    {
        std::lock_guard lock(firmware_mutex_);
        image_size = firmware_size_;
    }
    std::uint32_t sent = 0;
    while (sent < length) {
        // The last chunk takes what is left: a request for 200 bytes in chunks of 56 is sent as
        // 56, 56, 56 and 32.
        const int size = static_cast<int>(std::min<std::uint32_t>(length - sent, static_cast<std::uint32_t>(chunk)));
        const int count = send_data_headset(offset, size);
        if (count < 0) {
            UPG_LOG(kName, "failed to send data to Accessory, offset: %llu", static_cast<unsigned long long>(offset));
            fail_transfer();
            return -1;
        }
        if (count == 0) {
            UPG_LOG(kName, "transfer complete.");
            return 0;
        }
        // Counts chunks sent since the start, not requests. Progress is considered at 0, 1, 200,
        // 400 and so on, which keeps the host from being called for each chunk.
        const int requests = data_request_count_;
        if (requests == 1 || requests % 200 == 0) {
            std::uint64_t total = 0;
            {
                std::lock_guard lock(firmware_mutex_);
                total = firmware_size_;
            }
            int progress = 0;
            if (offset == 0) {
                UPG_LOG(kName, "start sending data to headset");
                if (!otp) {
                    download_in_progress(progress_serial(), 1, 1.0F);
                }
            } else if (total > 0) {
                // 64-bit: an image above ~42 MB overflows offset * 100 in 32 bits.
                progress = static_cast<int>(offset * 100 / total);
                if (otp) {
                    // In OTP the transfer fills the range from 10 to 100: 50 percent becomes 50 *
                    // 0.9 + 10 = 55.
                    progress = static_cast<int>(progress * 0.9 + 10);
                    if (requests == 1 && ::get_feature_flag("toggleNameMultipleUpgrade")) {
                        UPG_LOG(kName, "stop ambiguous process");
                        stopAmbigousProgress(owner->get_usb_serial());
                        // Back to kStarted now that data is flowing, so the next success report is
                        // taken as the end of the transfer and not of the whole upgrade.
                        set_upgrade_status(kStarted);
                    }
                }
                // The exchange stores the new value and compares the old one in a single step, so
                // an unchanged percentage is not sent again.
                if (progress != last_progress_.exchange(progress)) {
                    download_in_progress(progress_serial(), progress, 1.0F);
                }
            }
            UPG_LOG(kName, "req_off %llu (%d%%)", static_cast<unsigned long long>(offset), progress);
        }
        // Raised after the progress step, so the first chunk of a start sees 0 and the second sees
        // 1.
        ++data_request_count_;
        const std::uint64_t chunk_start = offset;
        sent += static_cast<std::uint32_t>(count);
        offset += static_cast<std::uint64_t>(count);
        if (sent >= length) {
            return 0;
        }
        if (image_size > 0 && offset >= image_size) {
            // A request reaching past the image ends with its last short chunk. Another read would
            // race the device's status report, which closes the image once it has it all, and turn
            // the finished transfer into a failure.
            UPG_LOG(kName, "transfer complete.");
            return 0;
        }
        // True for the one chunk that reaches byte 56: from 0 to 56 it holds, from 56 to 112 the
        // start is already past the mark.
        if (otp && chunk_start < kLoaderFirstPackage && offset >= kLoaderFirstPackage) {
            // The loader takes its second package only after it has written the first. Only the
            // end of the first package waits: the second goes on where it ended, since waiting
            // again on each later chunk would send the bytes after the first package once more
            // in place of the rest of the image.
            std::weak_ptr<accessories_device> weak = weak_from_this();
            // The remainder of the same request: of 4096 bytes with 56 sent, 4040 are left to send
            // from offset 56.
            const std::uint32_t rest = length - sent;
            const std::uint64_t next = offset;
            // The 8 seconds pass on a separate thread so that the family worker stays free, and
            // the rest is posted back to that worker. The weak pointer drops it if the device
            // object has gone by then.
            start_family_thread([this, weak, next, rest] {
                if (!family_pause(std::chrono::seconds(8))) {
                    return;
                }
                if (auto self = weak.lock()) {
                    UPG_LOG("headset_plugin::accessories_device::handle_data_req", "send Second package");
                    self->post_family_task("handle_data_req",
                                           [next, rest](accessories_device& again) { again.handle_data_req(next, rest); });
                }
            });
            return 0;
        }
    }
    return 0;
}

} // namespace headset_plugin
