// Firmware upgrade and version of the codec-chip headsets: the maker's standard flow over reports
// 6/7 (the headset pulls the S-record image line by line) and the chip maker's private flow through
// the codec-chip kit.

#include "families/qaro/qaro_device.h"

#include "control/flat_device_api.h"
#include "control/host_reports.h"
#include "control/plugin_services.h"
#include "device/control_link.h"
#include "device/device.h"
#include "device/device_pause.h"
#include "device/firmware_image.h"
#include "device/plugin_log.h"
#include "families/codec_kit/cx_kit.h"
#include "families/common/device_helpers.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <thread>

#define QARO_LOG(name, format, ...) plugin_log("ZadudadOzezor: %s: " format "\n", name __VA_OPT__(, ) __VA_ARGS__)

namespace headset_plugin {

namespace {

constexpr std::size_t kReportLength = 37;
constexpr int kChunkLimit = 30;
constexpr std::uint16_t kQaroVendorId = 0x05A6;
constexpr std::uint16_t kQaroProductId = 0x0017;

// The codec-chip kit keeps one current device for the whole process.
std::mutex& kit_mutex()
{
    static std::mutex mutex;
    return mutex;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

int hex_pair(const std::string& text, std::size_t at)
{
    const int high = hex_value(text[at]);
    const int low = hex_value(text[at + 1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

void put_u32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t get_u32(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The application id and its CRC-32, little-endian, at `at`.
void put_app_id(std::uint8_t* at, std::uint32_t app_id)
{
    put_u32(at, app_id);
    put_u32(at + 4, compute_crc32(at, 4));
}

std::uint32_t own_app_id(const std::shared_ptr<device>& owner)
{
    return owner ? owner->get_app_id() : 0;
}

// The kit checks the whole file before it is connected; the analysis itself is not needed.
uint32_t validate_patch(const std::filesystem::path& path)
{
    codec_kit::CxPatchAnalysis analysis{};
    analysis.recordSize = sizeof analysis;
    return codec_kit::CxValidatePatchFile(path, &analysis);
}

} // namespace

bool parse_image_line(const std::string& line, int& data_length, std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    data_length = 0;
    std::string text = line;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
    }
    if (text.size() < 10 || text.size() % 2 != 0) {
        return false;
    }
    const int count = hex_pair(text, 2);
    if (count < 5) {
        return false;
    }
    std::vector<std::uint8_t> parsed;
    parsed.reserve((text.size() - 10) / 2);
    for (std::size_t at = 8; at + 2 <= text.size() - 2; at += 2) {
        const int value = hex_pair(text, at);
        if (value < 0) {
            return false;
        }
        parsed.push_back(static_cast<std::uint8_t>(value));
    }
    data_length = count - 5;
    bytes = std::move(parsed);
    return true;
}

// Version -------------------------------------------------------------------------------------------

void qaro_device::get_firmware_version()
{
    constexpr const char* kName = "headset_plugin::qaro_device::get_firmware_version";
    QARO_LOG(kName, "[Enter] ");
    if (is_multi_client_upg_supported()) {
        write_report({0x06, 0x06});
        QARO_LOG(kName, "[Exit] ");
        return;
    }
    get_private_version();
}

void qaro_device::get_private_version()
{
    constexpr const char* kName = "headset_plugin::qaro_device::get_firmware_version";
    if (vendor_status_.load() == kVendorPatched) {
        QARO_LOG(kName, "Wait 5 seconds to get version after upgrade. ");
        pause_for(std::chrono::seconds(5));
        vendor_status_.store(kVendorNone);
    }
    pause_for(std::chrono::milliseconds(get_app_host_mode() != 0 ? 1500 : 500));
    // The pause gives the status pass asked for before a head start; a slow headset can still be
    // answering it. The kit reads the same chip, so it waits for that pass (as long as a pass may
    // take) and holds the next one off until it is done.
    std::uint64_t answers_before_kit = 0;
    {
        std::unique_lock lock(status_mutex_);
        kit_reading_ = true;
        status_cv_.wait_for(lock, status_pass_bound_, [&] { return stop_status_.load() || !status_pass_open_; });
        answers_before_kit = memory_answers_seen_;
    }
    struct KitReadEnd {
        qaro_device& self;
        std::uint64_t answers_before;
        std::uint64_t kit_answers = 0;
        ~KitReadEnd()
        {
            std::lock_guard lock(self.status_mutex_);
            self.kit_reading_ = false;
            const std::uint64_t until = answers_before + kit_answers;
            self.kit_answers_until_ = kit_answers != 0 && self.memory_answers_seen_ < until ? until : 0;
            self.status_cv_.notify_all();
        }
    } kit_read_end{*this, answers_before_kit};
    std::string version;
    {
        std::lock_guard kit(kit_mutex());
        int status = 0;
        codec_kit::CxAudioHidDevice* chip = codec_kit::CxConnect(kQaroVendorId, kQaroProductId, &status);
        std::array<char, 64> buffer{};
        codec_kit::CxGetPatchVersionString(chip, buffer.data(), buffer.size());
        for (int retry = 0; retry < 3; ++retry) {
            const std::string read(buffer.data());
            if (!read.empty() && read != "00-00-00") {
                break;
            }
            QARO_LOG(kName, "get invalid version at retry- %d. ", retry);
            buffer.fill(0);
            pause_for(std::chrono::seconds(1));
            codec_kit::CxGetPatchVersionString(chip, buffer.data(), buffer.size());
        }
        version = buffer.data();
        kit_read_end.kit_answers = chip != nullptr ? chip->ReportsRead(0x05) : 0;
        QARO_LOG(kName, "the kit read %llu memory answers", static_cast<unsigned long long>(kit_read_end.kit_answers));
        codec_kit::CxCloseDevice();
    }
    QARO_LOG(kName, "Qaro patch version is %s. ", version.c_str());
    if (auto owner = get_device()) {
        owner->set_headset_version(version);
    }
    request_headset_status();
    QARO_LOG(kName, "[Exit], headsetVersion: %s ", version.c_str());
}

// Availability --------------------------------------------------------------------------------------

int qaro_device::check_firmware_upgradable(const std::string& model, const std::string& offered_version,
                                           const std::string& firmware_path, const std::string&)
{
    constexpr const char* kName = "headset_plugin::qaro_device::check_firmware_upgradable";
    QARO_LOG(kName, "[Enter], model: %s, ready_version: %s, firmware_path: %s", model.c_str(), offered_version.c_str(),
             firmware_path.c_str());
    if (is_multi_client_upg_supported()) {
        return check_standard_upgradable(offered_version);
    }
    const std::string current = headset_version();
    const std::string target = offered_version.substr(0, 64);
    bool upgradable = !current.empty();
    if (upgradable && current.compare(0, target.size(), target) == 0) {
        QARO_LOG(kName, "version might be same, not send url to Qaro");
        upgradable = false;
    }
    QARO_LOG(kName, "for Qaro, send reportUpgradableResult in async thread");
    if (upgradable) {
        if (auto ui = plugin_control::current_plugin_services().ui) {
            ui->set_device_to_upg(get_usb_serial());
        }
    } else {
        QARO_LOG(kName, "version might be same, report no upgrade");
    }
    post_report("reportUpgradableResult", [upgradable](qaro_device&, const std::string& serial) {
        reportUpgradableResult(serial, upgradable);
    });
    return 1;
}

int qaro_device::check_standard_upgradable(const std::string& offered_version)
{
    constexpr const char* kName = "headset_plugin::qaro_device::check_firmware_upgradable";
    if (offered_version.empty() || offered_version == headset_version()) {
        // Nothing is sent, so no ready report will ever answer: the host must hear "no upgrade"
        // now, which it does only from a false answer.
        QARO_LOG(kName, "same version %s, ignore.", offered_version.c_str());
        return 0;
    }
    set_upgrade_requested(true);
    auto owner = get_device();
    std::array<std::uint8_t, kReportLength> report{};
    report[0] = 0x06;
    report[1] = 0x00;
    report[2] = 0x11;
    const std::string placed = offered_version.substr(0, 15);
    std::copy(placed.begin(), placed.end(), report.begin() + 3);
    put_app_id(report.data() + 20, own_app_id(owner));
    QARO_LOG(kName, "Send firmware %s to Qaro headset", placed.c_str());
    const int result = owner ? owner->write_upgrade_page(report.data(), static_cast<int>(report.size())) : -1;
    QARO_LOG(kName, "[Exit], result: %d", result);
    return result >= 0 ? 1 : 0;
}

void qaro_device::post_report(const char* name, std::function<void(qaro_device&, const std::string&)> report)
{
    std::weak_ptr<qaro_device> weak = weak_from_this();
    ::post_device_task(name, [weak, report = std::move(report)] {
        auto self = weak.lock();
        if (!self) {
            return true;
        }
        pause_for(std::chrono::milliseconds(50));
        report(*self, self->headset_serial());
        return true;
    });
}

// Upgrade -------------------------------------------------------------------------------------------

int qaro_device::upgrade_firmware(const std::string& firmware_path, const std::string&)
{
    constexpr const char* kName = "headset_plugin::qaro_device::upgrade_firmware";
    QARO_LOG(kName, "[Enter], firmwarePath: %s ", firmware_path.c_str());
    if (!is_multi_client_upg_supported()) {
        QARO_LOG(kName, "multi_client_upg_supported_=%s, follow qaro vendor private upgrade flow.", "false");
        return upgrade_private(firmware_path);
    }
    QARO_LOG(kName, "multi_client_upg_supported_=%s, follow varen standard upgrade flow.", "true");
    std::vector<std::uint8_t> unused;
    const int prepared = preprocess_firmware(firmware_path, unused);
    if (prepared < 0) {
        QARO_LOG(kName, "failed to pre-process the firmware ");
        return prepared;
    }
    set_upgrade_status(3);
    const int control = get_upgrade_control();
    if (control == 1) {
        QARO_LOG(kName, "start upgrading ");
        apply_upgrade();
    } else {
        QARO_LOG(kName,
                 "received upg control=%d, not match 1(UPGRADE_CONTROL::CONFIRMED_UPGRADE), upg source ignore ",
                 control);
    }
    QARO_LOG(kName, "[Exit], result: %d", 0);
    return 0;
}

void qaro_device::apply_upgrade()
{
    constexpr const char* kName = "headset_plugin::qaro_device::apply_upgrade";
    QARO_LOG(kName, "[Enter]");
    std::array<std::uint8_t, kReportLength> report{};
    report[0] = 0x06;
    report[1] = 0x05;
    put_app_id(report.data() + 2, own_app_id(get_device()));
    write_hid(report.data(), static_cast<int>(report.size()));
    QARO_LOG(kName, "[Exit]");
}

int qaro_device::preprocess_firmware(const std::string& firmware_path, std::vector<std::uint8_t>&)
{
    constexpr const char* kName = "headset_plugin::qaro_device::preprocess_firmware";
    QARO_LOG(kName, "[Enter], firmwarePath: %s", firmware_path.c_str());
    if (firmware_path.empty()) {
        QARO_LOG(kName, "send firmware Path is null ");
        return -1;
    }
    // The device manager hands over the checked copy of the file, not the file itself.
    const int fd = open_firmware_image(firmware_path);
    if (fd < 0) {
        QARO_LOG(kName, "Unable to open firmware file ");
        return -1;
    }
    std::string bytes;
    std::array<char, 64 * 1024> buffer{};
    ssize_t count = 0;
    while ((count = ::read(fd, buffer.data(), buffer.size())) > 0 || (count < 0 && errno == EINTR)) {
        bytes.append(buffer.data(), static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
    }
    ::close(fd);
    if (count < 0) {
        QARO_LOG(kName, "Get firmware file size failed ");
        close_firmware_file();
        return -1;
    }
    const auto size = static_cast<long long>(bytes.size());
    // Lines end at "\n"; the last one needs none.
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
        lines.emplace_back(bytes, start, end - start);
        start = end + 1;
    }
    {
        std::lock_guard lock(image_mutex_);
        image_lines_ = std::move(lines);
        image_open_ = true;
        fw_size_ = static_cast<int>(std::min<long long>(size, INT32_MAX));
        curr_line_ = 0;
    }
    last_progress_.store(0);
    QARO_LOG(kName, "qaro_fw_size_=%d ", static_cast<int>(std::min<long long>(size, INT32_MAX)));
    return 0;
}

void qaro_device::close_firmware_file()
{
    constexpr const char* kName = "headset_plugin::qaro_device::close_firmware_file";
    QARO_LOG(kName, "[Enter]");
    {
        std::lock_guard lock(image_mutex_);
        if (image_open_) {
            QARO_LOG(kName, "Close Qaro file handler  ");
            image_open_ = false;
            image_lines_.clear();
            fw_size_ = -1;
        }
    }
    QARO_LOG(kName, "[Exit]");
}

bool qaro_device::is_image_open() const
{
    std::lock_guard lock(image_mutex_);
    return image_open_;
}

// Reports 7 -----------------------------------------------------------------------------------------

void qaro_device::handle_upgrade(const std::uint8_t* report, int length)
{
    constexpr const char* kName = "headset_plugin::qaro_device::handle_upgrade";
    if (report == nullptr || length < 2) {
        return;
    }
    QARO_LOG(kName, "[Enter] ");
    const int usage = report[1];
    QARO_LOG(kName, "Received usage id[%d] for Qaro", usage);
    switch (usage) {
    case 3:
        if (is_image_open()) {
            handle_data_req(report, length);
        }
        break;
    case 4:
        handle_status_usage(report, length);
        return;
    case 5:
        handle_ready_usage(report, length);
        return;
    case 6:
        handle_text_usage(report, length, false);
        break;
    case 9:
        handle_text_usage(report, length, true);
        break;
    default:
        QARO_LOG(kName, "unknown usageId: %d ", usage);
        break;
    }
    QARO_LOG(kName, "[Exit] ");
}

void qaro_device::handle_status_usage(const std::uint8_t* report, int length)
{
    constexpr const char* kName = "headset_plugin::qaro_device::handle_upgrade";
    const int n = length > 2 ? report[2] : 0;
    // The id follows the n bytes the report counts; a report too short to carry it is no answer
    // of ours.
    if (length < 4 || n + 7 > length) {
        QARO_LOG(kName, "usageId: USB_UPG_STATUS_ID too short (%d bytes)", length);
        return;
    }
    const std::uint32_t target = get_u32(report + n + 3);
    const std::uint32_t own = own_app_id(get_device());
    QARO_LOG(kName, "usageId: USB_UPG_STATUS_ID target_app_id=%#x app_id=%#x", target, own);
    if (target != own) {
        return;
    }
    const int code = report[3];
    upgrade_status_code_.store(code);
    QARO_LOG(kName, "Qaro upgrade status: %d ", code);
    if (code == 7) {
        QARO_LOG(kName, "Qaro upgrade Denied.");
        set_upgrade_status(0);
        post_report("reportUpgradableResult", [](qaro_device&, const std::string& serial) {
            reportUpgradableResult(serial, false);
            reportFirmwareUpgradeResult(serial, 7);
        });
        set_upgrade_requested(false);
        QARO_LOG(kName, "[Exit] ");
        return;
    }
    if (code == 0) {
        QARO_LOG(kName, "Qaro upgrade SUCCESS.");
        set_upgrade_status(6);
    } else if (code <= 6) {
        QARO_LOG(kName, "qaro_upgrade_status_=%d", code);
        set_upgrade_status(1);
        set_upgrade_requested(false);
    } else {
        QARO_LOG(kName, "Qaro upgrade failure unknown.");
    }
    post_report("reportFirmwareUpgradeResult",
                [code](qaro_device&, const std::string& serial) { reportFirmwareUpgradeResult(serial, code); });
    stop_writing_thread();
    QARO_LOG(kName, "[Exit] ");
}

void qaro_device::handle_ready_usage(const std::uint8_t* report, int length)
{
    constexpr const char* kName = "headset_plugin::qaro_device::handle_upgrade";
    if (length < 6) {
        QARO_LOG(kName, "usageId: USB_UPG_READY_ID too short (%d bytes)", length);
        return;
    }
    const std::uint32_t target = get_u32(report + 2);
    const std::uint32_t own = own_app_id(get_device());
    QARO_LOG(kName, "usageId: USB_UPG_READY_ID target_app_id=%#x app_id=%#x", target, own);
    if (target != own) {
        return;
    }
    QARO_LOG(kName, "upgrade allowed");
    post_report("reportUpgradableResult",
                [](qaro_device&, const std::string& serial) { reportUpgradableResult(serial, true); });
    set_upgrade_requested(false);
    if (auto ui = plugin_control::current_plugin_services().ui) {
        ui->set_device_to_upg(get_usb_serial());
    }
    QARO_LOG(kName, "[Exit] ");
}

void qaro_device::handle_text_usage(const std::uint8_t* report, int length, bool serial)
{
    constexpr const char* kName = "headset_plugin::qaro_device::handle_upgrade";
    QARO_LOG(kName, "usageId: %s ", serial ? "QARO_USB_GET_SN_ID" : "USB_UPG_VERSION_ID");
    const int count = std::min({length > 2 ? static_cast<int>(report[2]) : 0, 30, std::max(length - 3, 0)});
    std::string text;
    for (int i = 0; i < count && report[3 + i] != 0; ++i) {
        text.push_back(static_cast<char>(report[3 + i]));
    }
    auto owner = get_device();
    if (!owner) {
        return;
    }
    if (serial) {
        QARO_LOG(kName, "Get Qaro Serial#: %s ", text.c_str());
    } else {
        version_text_ = text;
        QARO_LOG(kName, "Get Qaro headset version: %s ", text.c_str());
    }
    const std::string known = serial ? owner->get_headset_serial() : owner->get_headset_version();
    if (known.empty() || known != text) {
        if (serial) {
            owner->set_headset_serial(text);
        } else {
            owner->set_headset_version(text);
        }
        if (!owner->get_headset_serial().empty() && !owner->get_headset_version().empty()) {
            QARO_LOG(kName, "Qaro SN and version are ready.");
            request_headset_status();
        }
    }
    if (serial) {
        ::update_audio_device();
    } else {
        request_serial_num();
    }
}

void qaro_device::request_serial_num()
{
    constexpr const char* kName = "headset_plugin::qaro_device::request_serial_num";
    if (is_standard_sn_supported()) {
        write_report({0x06, 0x09});
        QARO_LOG(kName, "[Exit] Varen standard SN supported");
    } else {
        QARO_LOG(kName, "[Exit] Varen standard SN not supported.");
    }
}

void qaro_device::report_progress(int percent)
{
    ::download_in_progress(headset_serial(), percent, 1.0F);
}

void qaro_device::handle_data_req(const std::uint8_t* report, int length)
{
    constexpr const char* kName = "headset_plugin::qaro_device::handle_data_req";
    QARO_LOG(kName, "[Enter]");
    writing_.store(true);
    if (length < 7 || report[2] <= 7) {
        writing_.store(false);
        QARO_LOG(kName, "Incomplete request data message without offset and length ");
        return;
    }
    const int requested = static_cast<int>(get_u32(report + 3));
    if (requested <= 0) {
        writing_.store(false);
        QARO_LOG(kName, " req_line invalid. req_line=%d. ", requested);
        return;
    }
    int line_bytes = 0;
    {
        std::lock_guard lock(image_mutex_);
        QARO_LOG(kName, ">>>> >>>> Send data start, req_line: %d, qaro_curr_line_: %d. ", requested, curr_line_);
        if (requested == 1) {
            report_progress(1);
        }
        curr_line_ = requested;
        // The line the headset names: a repeated request gets the same line again.
        const std::string line = static_cast<std::size_t>(requested) <= image_lines_.size()
                                     ? image_lines_[static_cast<std::size_t>(requested) - 1]
                                     : std::string();
        QARO_LOG(kName, "qaro_content_=%s", line.c_str());
        if (line.empty() || !image_open_) {
            writing_.store(false);
            QARO_LOG(kName, "invalid qaro_fw_fd_. ");
            return;
        }
        if (!parse_image_line(line, curr_line_length_, line_bytes_)) {
            writing_.store(false);
            QARO_LOG(kName, "line %d is no S-record line, not sent", requested);
            return;
        }
        QARO_LOG(kName, "line=[%d], length=%d ", requested, curr_line_length_);
        line_bytes = static_cast<int>(line_bytes_.size());
    }
    int offset = 0;
    for (int chunk = 1; offset < line_bytes && writing_.load(); ++chunk) {
        const int percent = requested / 3;
        if (percent % 10 == 0 && percent > last_progress_.load() && percent <= 100) {
            report_progress(percent);
        }
        last_progress_.store(percent);
        const int next = send_data_headset(offset, chunk);
        if (next < 0) {
            QARO_LOG(kName, "failed to send data to dock, req_line: %d, offset: %d ", requested, offset);
            break;
        }
        offset = next;
        pause_for(std::chrono::milliseconds(1));
    }
    writing_.store(false);
    QARO_LOG(kName, "<<<< <<<< Send data completed. ");
}

int qaro_device::send_data_headset(int offset, int chunk)
{
    constexpr const char* kName = "headset_plugin::qaro_device::send_data_headset";
    QARO_LOG(kName, "[Enter] ");
    std::array<std::uint8_t, kReportLength> report{};
    int count = 0;
    {
        std::lock_guard lock(image_mutex_);
        if (!image_open_) {
            QARO_LOG(kName, "Invalid firmware fd ");
            return -1;
        }
        const int remaining = static_cast<int>(line_bytes_.size()) - offset;
        QARO_LOG(kName, "data_len=%d ", remaining);
        count = std::min(remaining, kChunkLimit);
        report[0] = 0x06;
        report[1] = 0x01;
        report[2] = static_cast<std::uint8_t>(curr_line_length_ & 0xFF);
        report[3] = static_cast<std::uint8_t>(curr_line_ & 0xFF);
        report[4] = static_cast<std::uint8_t>((curr_line_ >> 8) & 0xFF);
        report[5] = static_cast<std::uint8_t>(chunk & 0xFF);
        report[6] = static_cast<std::uint8_t>((chunk >> 8) & 0xFF);
        std::copy_n(line_bytes_.begin() + offset, count, report.begin() + 7);
    }
    if (auto owner = get_device()) {
        owner->write_upgrade_page(report.data(), static_cast<int>(report.size()));
    }
    QARO_LOG(kName, "[Exit]");
    return offset + count;
}

void qaro_device::stop_writing_thread()
{
    constexpr const char* kName = "headset_plugin::qaro_device::stop_writing_thread";
    if (writing_.exchange(false)) {
        QARO_LOG(kName, "Stop the previous writing thread ");
    }
    QARO_LOG(kName, "Close the open file... ");
    close_firmware_file();
}

// Private flow --------------------------------------------------------------------------------------

int qaro_device::upgrade_private(const std::string& firmware_path)
{
    constexpr const char* kName = "headset_plugin::qaro_device::upgrade_firmware";
    vendor_status_.store(kVendorNone);
    set_upgrade_status(3);
    if (::get_feature_flag("toggleNameMultipleUpgrade")) {
        start_ambiguous_progress(10, 200);
    } else if (auto ui = plugin_control::current_plugin_services().ui) {
        ui->start_ambiguous_progress(10, 200);
    }
    const std::filesystem::path path(firmware_path);
    if (path.u16string().size() + 1 > kKitPathLimit) {
        // The kit takes at most 149 characters; a cut path would name another file.
        QARO_LOG(kName, "firmware path of %zu characters is too long for the kit, refused",
                 path.u16string().size());
        vendor_status_.store(kVendorRejected);
    } else if (uint32_t code = validate_patch(path)) {
        vendor_status_.store(kVendorRejected);
        QARO_LOG(kName, "Qaro firmware is invalid and errno is %d. ", static_cast<int>(code));
    } else {
        std::lock_guard kit(kit_mutex());
        int status = 0;
        codec_kit::CxAudioHidDevice* chip = codec_kit::CxConnect(kQaroVendorId, kQaroProductId, &status);
        if (chip == nullptr) {
            QARO_LOG(kName, "connect to qaro failed. ");
        } else if (codec_kit::CxEepromPatch(chip, 3, path, nullptr) != 0) {
            QARO_LOG(kName, "Qaro firmware upgrade failed. ");
        } else {
            stop_ambiguous_progress();
            QARO_LOG(kName, "Qaro firmware upgrade successfully. ");
            vendor_status_.store(kVendorPatched);
            if (codec_kit::CxIsResetSupported(chip) != 0) {
                QARO_LOG(kName, "Qaro reset. ");
                codec_kit::CxDeviceReset(chip);
            } else {
                QARO_LOG(kName, "Qaro reset failed. ");
            }
        }
        codec_kit::CxCloseDevice();
    }
    const int status = vendor_status_.load();
    QARO_LOG(kName, "[Exit], qaro_upgrade_status: %d", status);
    if (status != kVendorPatched) {
        // Every failure ends the made-up progress and is reported (by the device manager, which
        // reports a negative answer), so the host never waits for a result that will not come.
        stop_ambiguous_progress();
        set_upgrade_status(1);
        return -1;
    }
    const std::string serial = headset_serial();
    if (serial.empty()) {
        QARO_LOG(kName, "panic - serial is empty ");
        return 1;
    }
    set_upgrade_status(6);
    report_late_success(serial);
    return 0;
}

void qaro_device::report_late_success(const std::string& serial)
{
    // The chip resets and this object goes with its device well before the result is due, so the
    // device manager holds the wait, and the report holds nothing of this object.
    current_control_link()->report_later(std::chrono::seconds(5), [serial] { reportFirmwareUpgradeResult(serial, 0); });
}

void qaro_device::start_ambiguous_progress(int step, int interval_ms)
{
    plugin_log("ZadudadOzezor: %s(): current_progress=%d, step=%d, interval=%d\n",
               "headset_plugin::qaro_device::start_ambiguous_progress", 0, step, interval_ms);
    ambiguous_stop_.store(false);
    ambiguous_percent_.store(0);
    std::weak_ptr<qaro_device> weak = weak_from_this();
    start_family_thread([this, weak, serial = headset_serial(), step, interval_ms] {
        auto alive = [&weak]() -> std::shared_ptr<qaro_device> {
            auto self = weak.lock();
            return self && !self->ambiguous_stop_.load() ? self : nullptr;
        };
        int percent = 0;
        for (;;) {
            if (!alive()) {
                plugin_log("ZadudadOzezor: exit ambiguous report\n");
                return;
            }
            if (!family_pause(std::chrono::milliseconds(interval_ms))) {
                plugin_log("ZadudadOzezor: exit ambiguous report\n");
                return;
            }
            auto self = alive();
            if (!self) {
                plugin_log("ZadudadOzezor: exit ambiguous report\n");
                return;
            }
            percent = self->ambiguous_percent_.fetch_add(step) + step;
            plugin_log("ZadudadOzezor: ambiguous progress : %d\n", percent);
            if (percent >= 100) {
                break;
            }
            reportDownloadProgress(serial, percent, 1.0F);
        }
        if (auto self = weak.lock()) {
            self->ambiguous_percent_.store(100);
        }
        reportDownloadProgress(serial, 100, 1.0F);
        plugin_log("ZadudadOzezor: progress reach 100, exit ambiguous report\n");
    });
}

} // namespace headset_plugin
