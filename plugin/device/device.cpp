#include "device/device.h"

#include "device/base_device.h"
#include "device/control_link.h"
#include "device/plugin_log.h"
#include "device/telephony.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>

#define DEVICE_LOG(function, format, ...) \
    plugin_log("ZadudadOzezor: %s: " format "\n", function __VA_OPT__(, ) __VA_ARGS__)

namespace headset_plugin {

namespace {

std::mutex hooks_mutex;

// Guarded by hooks_mutex.
device_hooks& hooks_in_use()
{
    static device_hooks hooks = default_device_hooks();
    return hooks;
}
std::atomic<int64_t> default_response_wait_ms{500};

// Ten characters, unique for the life of the process: the host addresses a device by it.
std::string next_instance_id()
{
    static std::atomic<uint32_t> counter{0};
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIx32, ++counter);
    return text;
}

bool is_shutting_down()
{
    return current_control_link()->mgmt_shutting_down();
}

unsigned handle_value(const hid::hid_device* handle)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle));
}

const std::map<int, std::string>& vendor_names()
{
    static const std::map<int, std::string> names = {
        {0x047F, "Plantronics"}, {0x1377, "Sennheiser"}, {0x1395, "Sennheiser"}, {0x0B0E, "Jabra"},
        {0x046D, "Logitech"},    {0x03F0, "HP"},         {0x041E, "Creative"},   {0x045E, "Microsoft"},
        {0x054C, "Sony"},        {0x05A7, "Bose"},       {0x0D8C, "C-Media"},
    };
    return names;
}

bool is_room_product(int product_id)
{
    switch (product_id) {
    case 2821: case 2828: case 2830: case 2832: case 2837: case 2839: case 2851:
        return true;
    default:
        return false;
    }
}

// Big-endian code of the report's first bytes, as wide as the expected code.
bool answers(int expected, const uint8_t* report, int length)
{
    int width = expected >= 0x1000000 ? 4 : expected >= 0x10000 ? 3 : 2;
    if (length < width) {
        return false;
    }
    uint32_t code = 0;
    for (int i = 0; i < width; ++i) {
        code = (code << 8) | report[i];
    }
    return code == static_cast<uint32_t>(expected);
}

} // namespace

device_hooks default_device_hooks()
{
    device_hooks hooks;
    // Each hook finds the link at the moment of the call, so these work whenever the core installs it.
    hooks.remove_headset_with_serial = [](const std::string& usb_serial, int product_id) {
        current_control_link()->remove_headset_with_serial(usb_serial, product_id);
    };
    hooks.update_headset_state = [](device&) { current_control_link()->update_headset_state(); };
    hooks.meeting_button = [](device& pressed) {
        current_control_link()->halvo_button_event(pressed.get_device_id(), pressed.get_usb_serial(),
                                                   pressed.get_product_name());
    };
    hooks.ruvo_available = [](bool available, const std::string& device_id, const std::string& name,
                              const std::string& serial) {
        current_control_link()->ruvo_available(available, device_id, name, serial);
    };
    hooks.report_color_code = [](const std::string& serial, const std::string& colour) {
        current_control_link()->report_color_code(serial, colour);
    };
    hooks.report_prop_change = [](const std::string& device_id, const std::string& camera_name,
                                  const std::string& serial, int property_id, int value) {
        current_control_link()->report_prop_change(device_id, camera_name, serial, property_id, value);
    };
    return hooks;
}

void set_device_hooks(device_hooks hooks)
{
    std::lock_guard lock(hooks_mutex);
    hooks_in_use() = std::move(hooks);
}

device_hooks current_device_hooks()
{
    std::lock_guard lock(hooks_mutex);
    return hooks_in_use();
}

void set_default_response_wait(std::chrono::milliseconds wait)
{
    default_response_wait_ms.store(wait.count());
}

// ---------------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------------

device::device(int vendor_id, int product_id, const std::string& name, const std::string& usb_serial,
               int enum_index, uint32_t app_id)
    : enum_index_(enum_index)
    , name_(name.substr(0, 255))
    , vendor_id_(vendor_id)
    , product_id_(product_id)
    , usb_serial_(usb_serial)
    , app_id_(app_id)
    , instance_id_(next_instance_id())
{
    init_device_type();
}

device::~device()
{
    DEVICE_LOG("headset_plugin::device::~device", "enter, serial [%s]", get_headset_serial().c_str());
    if (auto protocol = base_device_.exchange(nullptr)) {
        protocol->set_device_exited();
        protocol->stop_status_thread();
    }
    // Readers hold the device alive, so none runs now (at most the one whose reference was the
    // last is returning); a page without a reader (the DFU adapter's, the zib page) still holds
    // its handle.
    join_readers();
    for (int page : {kPageTelephony, kPageUpgrade, kPageVendor, kPageZib}) {
        hid::hid_close(handle_slot(page).exchange(nullptr));
    }
    std::lock_guard lock(writer_thread_mutex_);
    if (device_write_thread_.joinable()) {
        // The writer's own strong reference may be the last one.
        if (device_write_thread_.get_id() == std::this_thread::get_id()) {
            device_write_thread_.detach();
        } else {
            device_write_thread_.join();
        }
    }
    DEVICE_LOG("headset_plugin::device::~device", "exit.");
}

void device::init_device_type()
{
    device_kind_.store(1);
    if (vendor_id_ == kZibDfuVendorId) {
        device_type_ = 5;
        headset_type_ = "zib";
        return;
    }
    if (vendor_id_ != kVarenVendorId) {
        return;
    }
    switch (product_id_) {
    case 23:
        device_type_ = 1;
        headset_type_ = "qaro";
        return;
    case 24: case 25:
        device_type_ = 2;
        headset_type_ = "px";
        return;
    case 26: case 27:
        device_type_ = 3;
        headset_type_ = "ob";
        return;
    case 28: case 29:
        device_type_ = 6;
        headset_type_ = "zib";
        return;
    case 35: case 37:
        device_type_ = 6;
        headset_type_ = "camera";
        device_kind_.store(2);
        return;
    case 64: case 70:
        device_type_ = 6;
        headset_type_ = "zintra";
        is_zintra_ = true;
        return;
    case 65:
        device_type_ = 6;
        headset_type_ = "zintra";
        device_kind_.store(0);
        is_in_otp_ = true;
        return;
    default:
        break;
    }
    if (is_room_product(product_id_)) {
        device_type_ = 7;
        headset_type_ = "Varen Brisel Pro";
        device_kind_.store(3);
        return;
    }
    device_type_ = 6;
    headset_type_ = "accessories";
}

// ---------------------------------------------------------------------------------------------
// Pages
// ---------------------------------------------------------------------------------------------

std::atomic<hid::hid_device*>& device::handle_slot(int page)
{
    switch (page) {
    case kPageTelephony:
        return device_handle_;
    case kPageUpgrade:
        return device_handle_upg_;
    case kPageVendor:
        return vendor_handle_;
    default:
        return zib_handle_;
    }
}

void device::set_device_handle(hid::hid_device* handle, int page)
{
    static constexpr const char* fn = "headset_plugin::device::set_device_handle";
    if (handle == nullptr) {
        DEVICE_LOG(fn, "device handle is null for page %d.", page);
        return;
    }
    if (page < kPageTelephony || page > kPageZib) {
        hid::hid_close(handle);
        return;
    }
    hid::hid_device* expected = nullptr;
    if (!handle_slot(page).compare_exchange_strong(expected, handle)) {
        // A second reader on one page would deliver its reports twice.
        DEVICE_LOG(fn, "page %d already holds a handle, close the new one", page);
        hid::hid_close(handle);
        return;
    }
    switch (page) {
    case kPageTelephony:
        if (is_varen_device()) {
            hid_device_open(kPageTelephony);
        } else if (is_zib_dfu() && !info_requested_.load()) {
            get_device_info();
        }
        break;
    case kPageUpgrade:
        hid_device_open(kPageUpgrade);
        break;
    case kPageVendor:
        vendor_open_.store(true);
        hid_device_open(kPageVendor);
        break;
    case kPageZib:
        varen_hid_.store(true);
        break;
    }
}

bool device::hid_device_open(int page)
{
    static constexpr const char* fn = "headset_plugin::device::hid_device_open";
    std::weak_ptr<device> weak = weak_from_this();
    bool started = false;
    // One reader per page: a second one would read a handle that the first closes under it.
    auto start_reader = [&] {
        if (reader_running_[page].exchange(true)) {
            DEVICE_LOG(fn, "reader of page %d already runs", page);
            return;
        }
        started = true;
        std::lock_guard threads(reader_threads_mutex_);
        reader_threads_.emplace_back([weak, page] {
            auto self = weak.lock();
            if (self) {
                self->run_reader(page);
            }
        });
    };

    if (page == kPageTelephony && device_handle_.load() != nullptr) {
        if (is_varen_device() && !varen_private_.load() &&
            hid::hid_check_report_id(device_handle_.load(), 8, hid::kReportInput) == 1 &&
            hid::hid_check_report_id(device_handle_.load(), 9, hid::kReportOutput) == 1) {
            set_hid_call_control(false);
            varen_hid_.store(true);
            device_kind_.store(1);
        }
        if (!info_requested_.load() && device_handle_upg_.load() != nullptr) {
            get_device_info();
        } else if (auto update = current_device_hooks().update_headset_state) {
            update(*this);
        }
        DEVICE_LOG(fn, "[Enter handle_led]");
        DEVICE_LOG(fn, "new a thread to read headset device");
        start_reader();
        DEVICE_LOG(fn, "[Exit handle_led]");
        return started;
    }
    if (page == kPageUpgrade && device_handle_upg_.load() != nullptr) {
        if (is_varen_device()) {
            if (hid::hid_check_report_id(device_handle_upg_.load(), 34, hid::kReportInput | hid::kReportOutput) == 1) {
                set_hid_call_control(true);
                varen_hid_.store(true);
                device_kind_.store(1);
            } else if ((product_id_ >= 23 && product_id_ <= 29) || product_id_ == 64) {
                varen_hid_.store(true);
                device_kind_.store(1);
            } else if (product_id_ == 35 || product_id_ == 37) {
                varen_hid_.store(true);
                device_kind_.store(2);
            } else if (is_room_product(product_id_) && product_id_ != 2851) {
                varen_hid_.store(true);
                device_kind_.store(4);
            }
        }
        DEVICE_LOG(fn, "[Enter handle_upg]");
        DEVICE_LOG(fn, "new a thread to read varen headset device");
        start_reader();
        if (!info_requested_.exchange(true)) {
            get_device_info();
        }
        DEVICE_LOG(fn, "[Exit handle_upg]");
        return started;
    }
    if (page == kPageVendor && vendor_handle_.load() != nullptr) {
        device_kind_.store(4);
        varen_hid_.store(true);
        DEVICE_LOG(fn, "[Enter vendor_handle]");
        DEVICE_LOG(fn, "new a thread to read varen headset device");
        start_reader();
        get_device_info();
        DEVICE_LOG(fn, "[Exit vendor_handle_]");
        return started;
    }
    if (page != kPageTelephony && page != kPageUpgrade && page != kPageVendor) {
        DEVICE_LOG(fn, "[ignore the device page: %d]", page);
    }
    return false;
}

bool device::is_handle_open(int page) const
{
    switch (page) {
    case kPageTelephony:
        return device_handle_.load() != nullptr;
    case kPageUpgrade:
        return device_handle_upg_.load() != nullptr;
    case kPageVendor:
        return vendor_open_.load();
    case kPageZib:
        return zib_handle_.load() != nullptr;
    default:
        return false;
    }
}

void device::run_reader(int page)
{
    static constexpr const char* fn = "headset_plugin::device::run_reader";
    static constexpr const char* exception_texts[] = {
        "unexpected device read exception",
        "unknown exception happened for handle_upg",
        "unknown exception happened for vendor_handle_",
    };
    static constexpr const char* exit_texts[] = {"Exit device_thread_", "Exit device_thread_upg_", "Exit device_thread_vendor_"};

    DEVICE_LOG(fn, "Enter while(true) loop");
    auto& slot = handle_slot(page);
    try {
        for (hid::hid_device* handle = slot.load(); handle != nullptr; handle = slot.load()) {
            uint8_t report[64] = {};
            int length = hid::hid_read(handle, report, sizeof report);
            if (length < 2) {
                DEVICE_LOG(fn, "read error, length %d", length);
                break;
            }
            on_read_report(report, length);
        }
    } catch (...) {
        DEVICE_LOG(fn, "%s", exception_texts[page]);
    }
    DEVICE_LOG(fn, "%s", exit_texts[page]);
    reader_running_[page].store(false);

    if (!running_.load() || is_shutting_down()) {
        DEVICE_LOG(fn, "read failed, shuting down");
        release_handle(page);
        return;
    }
    DEVICE_LOG(fn, "read failed, headset should be unplugged, close device");
    switch (page) {
    case kPageTelephony:
        hid_device_close();
        break;
    case kPageUpgrade:
        if (is_video_device()) {
            std::string model = get_headset_model();
            DEVICE_LOG(fn, "close uvc device %s", model.c_str());
            current_control_link()->close_uvc_device(model);
        }
        hid_device_close_upg();
        break;
    case kPageVendor:
        hid_device_close_vendor();
        if (is_room_device()) {
            if (auto ruvo = current_device_hooks().ruvo_available) {
                ruvo(false, get_device_id(), get_device_name(), get_headset_serial());
            }
        }
        break;
    }
}

void device::release_handle(int page)
{
    std::lock_guard io(io_mutex_);
    hid::hid_close(handle_slot(page).exchange(nullptr));
    if (page == kPageUpgrade) {
        wake_writer();
    }
}

void device::hid_device_close()
{
    static constexpr const char* fn = "headset_plugin::device::hid_device_close";
    DEVICE_LOG(fn, "try to close device");
    bool closed = false;
    {
        std::lock_guard io(io_mutex_);
        if (hid::hid_device* handle = device_handle_.exchange(nullptr)) {
            DEVICE_LOG(fn, "release device handler [%d]", static_cast<int>(handle_value(handle)));
            hid::hid_close(handle);
            closed = true;
            if (is_dongle()) {
                link_state_.store(0);
            }
        }
        DEVICE_LOG(fn, "restore some parameters to default value.");
    }
    if (closed) {
        if (auto remove = current_device_hooks().remove_headset_with_serial) {
            remove(usb_serial_, product_id_);
        }
    }
    DEVICE_LOG(fn, "device_thread_ is closed.");
}

void device::hid_device_close_upg()
{
    static constexpr const char* fn = "headset_plugin::device::hid_device_close_upg";
    DEVICE_LOG(fn, "try to close device");
    bool closed = false;
    {
        std::lock_guard io(io_mutex_);
        if (hid::hid_device* handle = device_handle_upg_.exchange(nullptr)) {
            DEVICE_LOG(fn, "release device upg handler [%d]", static_cast<int>(handle_value(handle)));
            hid::hid_close(handle);
            closed = true;
            if (is_dongle()) {
                link_state_.store(0);
            }
            DEVICE_LOG(fn, "restore some parameters to default value.");
        }
        hid::hid_close(zib_handle_.exchange(nullptr));
        wake_writer();
    }
    // Outside io_mutex_: a disconnecting protocol object takes the common-record table's lock,
    // which ranks before io_mutex_ (a pull due on the refresh timer holds it while it writes).
    if (closed) {
        if (auto protocol = base_device_.load()) {
            protocol->stop_log_fetch();
            protocol->disconnected();
        }
    }
    if (closed && device_type_ == 6) {
        if (auto remove = current_device_hooks().remove_headset_with_serial) {
            remove(usb_serial_, product_id_);
        }
    }
    DEVICE_LOG(fn, "device_handle_upg_ is closed.");
}

void device::hid_device_close_vendor()
{
    static constexpr const char* fn = "headset_plugin::device::hid_device_close_vendor";
    DEVICE_LOG(fn, "try to close device");
    bool closed = false;
    {
        std::lock_guard io(io_mutex_);
        if (hid::hid_device* handle = vendor_handle_.exchange(nullptr)) {
            DEVICE_LOG(fn, "release device upg handler [%d]", static_cast<int>(handle_value(handle)));
            hid::hid_close(handle);
            closed = true;
            DEVICE_LOG(fn, "restore some parameters to default value.");
        }
    }
    if (closed && is_room_device()) {
        if (auto remove = current_device_hooks().remove_headset_with_serial) {
            remove(usb_serial_, product_id_);
        }
    }
    DEVICE_LOG(fn, "vendor_handle_ is closed.");
}

void device::stop_device_thread()
{
    static constexpr const char* fn = "headset_plugin::device::stop_device_thread";
    DEVICE_LOG(fn, "Enter");
    // Cleared before io_mutex_ is taken: the writer may hold io_mutex_ while it waits for an
    // answer, and it gives that wait up as soon as it sees running_ cleared.
    if (!running_.exchange(false)) {
        DEVICE_LOG(fn, "device thread stopped already.");
        return;
    }
    wake_writer();
    const bool shutting_down = is_shutting_down();
    {
        std::lock_guard io(io_mutex_);
        if (hid::hid_device* handle = device_handle_.load()) {
            DEVICE_LOG(fn, "cancel device handler IO [%08x]", handle_value(handle));
            hid::hid_cancel_io(handle);
            DEVICE_LOG(fn, "restore some parameters to default value.");
        }
        if (hid::hid_device* handle = device_handle_upg_.load()) {
            DEVICE_LOG(fn, "cancel device handler_upg IO [%08x]", handle_value(handle));
            hid::hid_cancel_io(handle);
            DEVICE_LOG(fn, "restore some parameters to default value.");
        }
        if (hid::hid_device* handle = vendor_handle_.load()) {
            DEVICE_LOG(fn, "cancel vendor handler IO [%08x]", handle_value(handle));
            hid::hid_cancel_io(handle);
        }
        if (is_dongle()) {
            link_state_.store(0);
        }
    }
    // Outside io_mutex_, for the lock order given in hid_device_close_upg.
    if (!shutting_down) {
        if (auto protocol = base_device_.load()) {
            protocol->disconnected();
        }
    }
    std::lock_guard writer(writer_thread_mutex_);
    if (device_write_thread_.joinable()) {
        DEVICE_LOG(fn, "joining device write thread, %s.", shutting_down ? "shutting down." : "unplugged.");
        wake_writer();
        if (device_write_thread_.get_id() == std::this_thread::get_id()) {
            device_write_thread_.detach();
        } else {
            device_write_thread_.join();
        }
    }
    DEVICE_LOG(fn, "Exit");
}

void device::join_readers()
{
    std::vector<std::thread> readers;
    {
        std::lock_guard lock(reader_threads_mutex_);
        readers.swap(reader_threads_);
    }
    for (auto& reader : readers) {
        if (reader.get_id() == std::this_thread::get_id()) {
            // The reader that let the device go is ending; it runs nothing of the device any more.
            reader.detach();
        } else if (reader.joinable()) {
            reader.join();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------------------------

int device::queue_hid_write(const uint8_t* report, int length, int wait_ms, int expected_response)
{
    write_request request;
    if (report != nullptr && length > 0) {
        std::copy_n(report, std::min<size_t>(static_cast<size_t>(length), request.report.size()), request.report.begin());
    }
    request.wait_ms = wait_ms;
    request.expected_response = expected_response;
    {
        std::lock_guard lock(write_queue_mutex_);
        write_queue_.push_back(request);
    }
    write_queue_cv_.notify_one();
    return 0;
}

void device::spawn_device_write_thread()
{
    auto protocol = base_device_.load();
    if (!protocol || !protocol->use_write_queue()) {
        return;
    }
    std::lock_guard lock(writer_thread_mutex_);
    if (device_write_thread_.joinable() || !running_.load()) {
        return;
    }
    DEVICE_LOG("headset_plugin::device::spawn_device_write_thread", "new a thread to write varen headset device");
    std::weak_ptr<device> weak = weak_from_this();
    device_write_thread_ = std::thread([weak] {
        auto self = weak.lock();
        if (self) {
            self->run_writer();
        }
    });
}

void device::wake_writer()
{
    // Taking the queue lock orders the change before a waiter's next look at its condition.
    { std::lock_guard lock(write_queue_mutex_); }
    write_queue_cv_.notify_all();
    response_cv_.notify_all();
}

void device::run_writer()
{
    for (;;) {
        write_request request;
        {
            std::unique_lock lock(write_queue_mutex_);
            write_queue_cv_.wait(lock, [&] {
                return !write_queue_.empty() || !running_.load() || device_handle_upg_.load() == nullptr;
            });
            if (!running_.load() || device_handle_upg_.load() == nullptr) {
                break;
            }
            request = write_queue_.front();
            write_queue_.pop_front();
        }
        write_one(request);
    }
    {
        std::lock_guard lock(write_queue_mutex_);
        write_queue_.clear();
    }
    DEVICE_LOG("headset_plugin::device::run_writer", "device write thread is exit.");
}

void device::write_one(const write_request& request)
{
    static constexpr const char* fn = "headset_plugin::device::run_writer";
    std::lock_guard io(io_mutex_);
    if (request.expected_response != 0) {
        // Armed before the write: an answer that comes back before the writer would otherwise
        // start listening is not lost.
        std::lock_guard lock(write_queue_mutex_);
        expected_response_ = request.expected_response;
        response_arrived_ = false;
    }
    DEVICE_LOG(fn, "begin hid_write: for report_id %d, usage_id %d.", request.report[0], request.report[1]);
    int written = -1;
    if (hid::hid_device* handle = device_handle_upg_.load()) {
        written = hid::hid_write(handle, request.report.data(), 63);
        if (written < 0) {
            DEVICE_LOG(fn, "hid_write: return error %s.", hid::hid_error(handle).value_or("").c_str());
        }
    }
    DEVICE_LOG(fn, "hid_write: return %d.", written);

    std::unique_lock lock(write_queue_mutex_);
    if (request.expected_response != 0) {
        auto wait = request.wait_ms > 0 ? std::chrono::milliseconds(request.wait_ms)
                                        : std::chrono::milliseconds(default_response_wait_ms.load());
        bool answered = response_cv_.wait_for(lock, wait, [&] { return response_arrived_ || !running_.load(); });
        if (!answered) {
            DEVICE_LOG(fn, "Error!! Timeout for response to report_id %d, usage_id %d, expect hid 0x%X",
                       request.report[0], request.report[1], static_cast<unsigned>(request.expected_response));
        }
        expected_response_ = 0;
        response_arrived_ = false;
    } else if (request.wait_ms > 0) {
        write_queue_cv_.wait_for(lock, std::chrono::milliseconds(request.wait_ms), [&] { return !running_.load(); });
    }
}

// ---------------------------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------------------------

void device::on_read_report(const uint8_t* report, int length)
{
    {
        std::lock_guard lock(write_queue_mutex_);
        if (expected_response_ != 0 && answers(expected_response_, report, length)) {
            response_arrived_ = true;
            response_cv_.notify_one();
        }
    }
    if (is_varen_device()) {
        process_read(report, length);
    }
}

void device::process_read(const uint8_t* report, int length)
{
    static constexpr const char* fn = "headset_plugin::device::process_read";
    if (report == nullptr || length < 2) {
        DEVICE_LOG(fn, "Warning[read strange data]");
        return;
    }
    const int id = report[0];
    const int value = report[1];
    const device_hooks hooks = current_device_hooks();
    auto to_family = [&](family_report handler) {
        if (hooks.family_report) {
            hooks.family_report(*this, handler, report, length);
        }
    };

    if (id == 8 || id == 34) {
        if (active_.load() || mode_switches::keys_from_inactive_devices() != 0) {
            on_key_report(report, length);
        }
        return;
    }
    if (id == 15) {
        DEVICE_LOG(fn, "it is a feature event");
        if (get_key_callback() && value == 2) {
            DEVICE_LOG(fn, "handle the join event");
            handle_feature_report(kFeatureCodeJoin);
        }
        return;
    }
    if (id == 2 || id == 5 || id == 33) {
        if (auto protocol = base_device_.load()) {
            if (!protocol->handle_common_hid_response(report, length)) {
                protocol->process_headset_response(report, length);
            }
        }
        return;
    }
    if (id == 7 && device_type_ == 2) {
        return to_family(family_report::px_upgrade);
    }
    if (id == 13 && device_type_ == 2) {
        return to_family(family_report::px_test_report);
    }
    if (id == 7 && device_type_ == 3) {
        return to_family(family_report::ob_upgrade);
    }
    if (id == 18) {
        return to_family(family_report::zib_dongle_response);
    }
    if (id == 7 && device_type_ == 6) {
        return to_family(family_report::accessories_upgrade);
    }
    if (id == 1 && device_type_ == 7) {
        return to_family(family_report::accessories_control_message);
    }
    if (id == 7 && device_type_ == 1) {
        return to_family(family_report::qaro_upgrade);
    }
    if (id == 35) {
        DEVICE_LOG("headset_plugin::device::is_halvo_button_report", "[Enter]");
        if (value == 2) {
            DEVICE_LOG(fn, "[enter] is_halvo_button_report, reportType=%d, reportValue=%d", id, value);
            on_meeting_button();
            return;
        }
    }
    DEVICE_LOG(fn, "unknown reportType %d, reportValue %d, don't handle", id, value);
}

void device::tick_fired(int slot, int slots)
{
    auto protocol = base_device_.load();
    if (!protocol) {
        return;
    }
    if (slot == refresh_slot_.load()) {
        protocol->on_status_changed(6);
    }
    protocol->tick_fired(slot, slots);
    protocol->fire_pull_event(slot, slots);
}

void device::set_refresh_slot(int slot)
{
    refresh_slot_.store(slot);
}

// ---------------------------------------------------------------------------------------------
// Output of the protocol object
// ---------------------------------------------------------------------------------------------

int device::write_upgrade_page(const uint8_t* report, int length)
{
    if (report == nullptr || length <= 0) {
        return -1;
    }
    std::lock_guard io(io_mutex_);
    hid::hid_device* handle = device_handle_upg_.load();
    return handle != nullptr ? hid::hid_write(handle, report, static_cast<size_t>(length)) : -1;
}

int device::write_vendor_page(const uint8_t* report, int length)
{
    if (report == nullptr || length <= 0) {
        return -1;
    }
    std::lock_guard io(io_mutex_);
    hid::hid_device* handle = vendor_handle_.load();
    return handle != nullptr ? hid::hid_write(handle, report, static_cast<size_t>(length)) : -1;
}

int device::get_telephony_feature(uint8_t* buffer, int length)
{
    if (buffer == nullptr || length <= 0) {
        return -1;
    }
    std::lock_guard io(io_mutex_);
    hid::hid_device* handle = device_handle_.load();
    return handle != nullptr ? hid::hid_get_feature_report(handle, buffer, static_cast<size_t>(length)) : -1;
}

int device::send_telephony_feature(const uint8_t* report, int length)
{
    if (report == nullptr || length <= 0) {
        return -1;
    }
    std::lock_guard io(io_mutex_);
    hid::hid_device* handle = device_handle_.load();
    return handle != nullptr ? hid::hid_send_feature_report(handle, report, static_cast<size_t>(length)) : -1;
}

void device::send_feature_to_all_pages(const uint8_t* report, int length)
{
    if (report == nullptr || length <= 0) {
        return;
    }
    std::lock_guard io(io_mutex_);
    for (hid::hid_device* handle : {device_handle_.load(), device_handle_upg_.load(), zib_handle_.load()}) {
        if (handle != nullptr) {
            hid::hid_send_feature_report(handle, report, static_cast<size_t>(length));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Facts
// ---------------------------------------------------------------------------------------------

std::string device::get_headset_version() const
{
    std::lock_guard lock(identity_mutex_);
    return headset_version_;
}

std::string device::get_headset_model() const
{
    std::lock_guard lock(identity_mutex_);
    return headset_model_;
}

std::string device::get_model_name() const
{
    return get_headset_model();
}

std::string device::get_headset_serial() const
{
    std::lock_guard lock(identity_mutex_);
    return headset_serial_;
}

std::string device::get_vendor_name() const
{
    if (is_varen_device()) {
        return "Varen";
    }
    {
        std::lock_guard lock(identity_mutex_);
        if (!vendor_name_.empty()) {
            return vendor_name_;
        }
    }
    auto found = vendor_names().find(vendor_id_);
    return found != vendor_names().end() ? found->second : "Unknown";
}

std::string device::get_product_name() const
{
    std::lock_guard lock(identity_mutex_);
    return product_name_;
}

std::string device::get_dock_serial() const
{
    std::lock_guard lock(identity_mutex_);
    return dock_serial_;
}

std::string device::get_dock_model_name() const
{
    switch (device_type_) {
    case 1:
        return "";
    case 2: {
        std::string model = get_headset_model();
        DEVICE_LOG("headset_plugin::device::get_dock_model_name", "device::get_dock_model_name: %s", model.c_str());
        bool multi = model.find("MB") != std::string::npos || model.find("Davuvevud") != std::string::npos;
        bool standard = model.find("SB") != std::string::npos || model.find("Standard Base") != std::string::npos;
        return multi || !standard ? "Davuvevud" : "Standard Base";
    }
    case 3:
        return product_id_ == 28 || product_id_ == 29 ? "Varen USB HD Adapter" : "";
    case 5:
        return "Varen USB HD Adapter";
    case 6:
        switch (product_id_) {
        case 28:
            return "Varen USB HD Adapter";
        case 29:
            return "Varen USB-C HD Adapter";
        case 65:
            return "Varen Zintra OTP";
        default:
            return "Unknown adapter";
        }
    default:
        return "unknown";
    }
}

std::string device::get_adapter_serial() const
{
    return get_dock_serial();
}

std::string device::get_adapter_model_name() const
{
    return get_dock_model_name();
}

std::string device::get_zib_version() const
{
    std::lock_guard lock(identity_mutex_);
    return zib_version_;
}

std::string device::get_device_id() const
{
    std::lock_guard lock(identity_mutex_);
    return device_id_;
}

std::string device::get_device_url() const
{
    std::lock_guard lock(identity_mutex_);
    return device_url_;
}

bool device::is_dongle() const
{
    return (is_varen_device() && (product_id_ == 28 || product_id_ == 29)) || is_zib_dfu();
}

bool device::is_bthid_upgradable() const
{
    auto protocol = base_device_.load();
    if (!protocol) {
        return false;
    }
    if (product_id_ == 73 || product_id_ == 74) {
        return true;
    }
    return protocol->supports_bthid_upgrade();
}

std::string device::get_locale() const
{
    auto protocol = base_device_.load();
    return protocol ? protocol->get_locale() : "en_US";
}

std::string device::get_device_model() const
{
    std::lock_guard lock(identity_mutex_);
    return device_model_;
}

std::string device::get_device_name() const
{
    std::lock_guard lock(identity_mutex_);
    return device_name_;
}

std::string device::get_zib_path() const
{
    std::lock_guard lock(identity_mutex_);
    return zib_path_;
}

std::string device::get_upg_serial() const
{
    static constexpr std::string_view suffix = "-ZIB";
    if (is_zib_dfu()) {
        if (usb_serial_.size() >= suffix.size() && usb_serial_.ends_with(suffix)) {
            DEVICE_LOG("headset_plugin::device::get_upg_serial", "dongle in DFU mode");
            return usb_serial_.substr(0, usb_serial_.size() - suffix.size());
        }
        return usb_serial_;
    }
    if (is_bt_hid_.load() || product_id_ == 23) {
        return get_headset_serial();
    }
    return usb_serial_;
}

// ---------------------------------------------------------------------------------------------
// Setters
// ---------------------------------------------------------------------------------------------

void device::set_zib_path(const std::string& path)
{
    std::lock_guard lock(identity_mutex_);
    zib_path_ = path;
}

void device::set_product_name(const std::string& name)
{
    std::lock_guard lock(identity_mutex_);
    product_name_ = name;
}

void device::set_device_model(const std::string& model)
{
    std::lock_guard lock(identity_mutex_);
    device_model_ = model;
}

void device::set_zib_version(const std::string& version)
{
    std::lock_guard lock(identity_mutex_);
    zib_version_ = version;
}

} // namespace headset_plugin
