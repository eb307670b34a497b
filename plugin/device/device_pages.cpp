// The device's pages: opening and closing its HID nodes, one reader thread a page, and stopping
// and joining them.

#include "device/device.h"

#include "device/base_device.h"
#include "device/control_link.h"
#include "device/device_detail.h"
#include "device/telephony.h"
#include "device/plugin_threads.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace headset_plugin {

namespace {

bool is_shutting_down()
{
    return current_control_link()->mgmt_shutting_down();
}

// Shortens the pointer to an unsigned for log lines; on 64-bit builds the upper half is lost, so
// the value must not be turned back into a handle.
unsigned handle_value(const hid::hid_device* handle)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Pages
// ---------------------------------------------------------------------------------------------

std::atomic<hid::hid_device*>& device::handle_slot(int page)
{
    // Any page not named here maps to zib_handle_, so callers have to check the page range first,
    // as set_device_handle does.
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

// Takes over the handle: it is stored in the page's slot, or closed here when the page is out of
// range or the slot is taken. The caller must not use or close a non-null handle afterwards, since
// a failed hand-over is not reported.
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
    // The exchange succeeds only while the slot is still null, so of two threads offering a handle
    // for one page exactly one wins and the other closes its own.
    hid::hid_device* expected = nullptr;
    if (!handle_slot(page).compare_exchange_strong(expected, handle)) {
        // A second reader on one page would deliver its reports twice.
        DEVICE_LOG(fn, "page %d already holds a handle, close the new one", page);
        hid::hid_close(handle);
        return;
    }
    switch (page) {
    case kPageTelephony:
        // Varen devices start reading at once. A zib DFU device only asks for its info, and only
        // if that has not been requested; for other devices the handle just stays in its slot.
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
    // The zib page gets no reader thread; storing the handle and setting varen_hid_ is all that
    // happens.
    case kPageZib:
        varen_hid_.store(true);
        break;
    }
}

// Sets the device's kind and flags for the page, then starts the page's reader. True means that
// this call started one; an empty slot, a page without a reader or a reader already running gives
// false.
bool device::hid_device_open(int page)
{
    static constexpr const char* fn = "headset_plugin::device::hid_device_open";
    // The thread gets a weak pointer, so a reader that has not begun yet doesn't keep the device
    // alive. Once locked, self holds the device until run_reader returns.
    std::weak_ptr<device> weak = weak_from_this();
    bool started = false;
    // One reader per page: a second one would read a handle that the first closes under it.
    auto start_reader = [&] {
        // The exchange tests and claims the page in one step, so two racing opens can't both start
        // a thread. run_reader gives the claim back when its loop ends.
        if (reader_running_[page].exchange(true)) {
            DEVICE_LOG(fn, "reader of page %d already runs", page);
            return;
        }
        started = true;
        // Guards the vector against join_readers, which swaps it out.
        std::lock_guard threads(reader_threads_mutex_);
        reader_threads_.push_back(start_plugin_thread([weak, page] {
            auto self = weak.lock();
            if (self) {
                self->run_reader(page);
            }
        }));
    };

    if (page == kPageTelephony && device_handle_.load() != nullptr) {
        // Call control on this page needs both input report 8 and output report 9, on a varen
        // device that is not marked private; with one of them missing the kind and flags stay as
        // they are.
        if (is_varen_device() && !varen_private_.load() &&
            hid::hid_check_report_id(device_handle_.load(), 8, hid::kReportInput) == 1 &&
            hid::hid_check_report_id(device_handle_.load(), 9, hid::kReportOutput) == 1) {
            set_hid_call_control(false);
            varen_hid_.store(true);
            device_kind_.store(1);
        }
        // The info is requested from here only when the upgrade page is open and nobody has asked
        // yet. Otherwise the state hook runs, if one is installed.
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
            // The order of the tests decides the kind: report 34 wins over the product id. Product
            // 26 with report 34 turns call control on and gets kind 1; without the report it still
            // gets kind 1, but call control is left alone. A device that matches no branch keeps
            // its earlier kind.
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
            } else if (device_detail::is_room_product(product_id_) && product_id_ != 2851) {
                varen_hid_.store(true);
                device_kind_.store(4);
            }
        }
        DEVICE_LOG(fn, "[Enter handle_upg]");
        DEVICE_LOG(fn, "new a thread to read varen headset device");
        start_reader();
        // The exchange lets one caller through, so opening the upgrade page again doesn't repeat
        // the request while the flag stays set.
        if (!info_requested_.exchange(true)) {
            get_device_info();
        }
        DEVICE_LOG(fn, "[Exit handle_upg]");
        return started;
    }
    // Unlike the other two pages, the kind is set without a probe and the device info is requested
    // on each open, whatever info_requested_ says.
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
    // A known page whose slot was empty also ends up here, and returns false without this log
    // line.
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

// Body of a page's reader thread. It reads until a read fails, the slot is empty or an exception
// arrives, then either just releases the handle (device stopping) or runs the page's close
// (unplugged). page indexes two arrays of three texts, so it must be 0 to 2.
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
    // Bound as a reference, so each pass loads the slot's current handle and notices when a close
    // has emptied it.
    auto& slot = handle_slot(page);
    // Marks the page's handle held by this reader for the length of one read.
    class held_handle {
    public:
        held_handle(device& owner, int page, std::atomic<hid::hid_device*>& slot)
            : owner_(owner)
            , page_(page)
        {
            // Loading the slot and recording the handle happen under one lock. A closer empties
            // the slot first and takes this lock afterwards, so either it finds the handle in
            // reading_ and waits, or this reader loads null. Without the lock the handle could be
            // closed between the two steps.
            std::lock_guard gate(owner_.reader_gate_mutex_);
            handle_ = slot.load();
            owner_.reading_[page_] = handle_;
        }
        ~held_handle()
        {
            {
                std::lock_guard gate(owner_.reader_gate_mutex_);
                owner_.reading_[page_] = nullptr;
            }
            // notify_all, because closers of different pages wait on the same condition variable,
            // each for its own handle.
            owner_.reader_gate_cv_.notify_all();
        }
        held_handle(const held_handle&) = delete;
        held_handle& operator=(const held_handle&) = delete;
        hid::hid_device* get() const { return handle_; }

    private:
        device& owner_;
        const int page_;
        hid::hid_device* handle_ = nullptr;
    };
    try {
        for (;;) {
            uint8_t report[64] = {};
            int length = -1;
            {
                // The inner scope ends the hold before on_read_report runs. A report handler can
                // therefore close this page on the reader's own thread without waiting for itself.
                held_handle handle(*this, page, slot);
                if (handle.get() == nullptr) {
                    break;
                }
                length = hid::hid_read(handle.get(), report, sizeof report);
            }
            // A report of 0 or 1 bytes ends the loop just like a negative error result.
            if (length < 2) {
                DEVICE_LOG(fn, "read error, length %d", length);
                break;
            }
            on_read_report(report, length);
        }
    } catch (...) {
        // Exceptions from on_read_report land here too and end the reader the same way as a failed
        // read.
        DEVICE_LOG(fn, "%s", exception_texts[page]);
    }
    DEVICE_LOG(fn, "%s", exit_texts[page]);
    // Cleared before the handle is closed, so a later open of this page is able to start a new
    // reader.
    reader_running_[page].store(false);

    // A deliberate stop only frees the handle; the removal hooks and the protocol's disconnect
    // belong to the unplugged path below.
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
        // The model is read and the video side closed before hid_device_close_upg tells the
        // protocol object of the disconnect.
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

// The caller must already have taken the handle out of its slot. Otherwise the reader could pick
// it up again after the wait and read a closed handle.
void device::close_taken_handle(hid::hid_device* handle)
{
    if (handle == nullptr) {
        return;
    }
    // The page's reader may have taken the handle just before it left the slot; the cancelled read
    // returns at once. On the reader's own thread no read is under way, so nothing is waited for.
    hid::hid_cancel_io(handle);
    {
        std::unique_lock gate(reader_gate_mutex_);
        // Searches the entries of all pages, so the closer need not say which page the handle came
        // from.
        reader_gate_cv_.wait(gate, [&] { return std::ranges::find(reading_, handle) == std::end(reading_); });
    }
    hid::hid_close(handle);
}

void device::release_handle(int page)
{
    std::lock_guard io(io_mutex_);
    // The exchange hands a non-null handle to one caller only; later calls pass null, which
    // close_taken_handle ignores. That makes a second release harmless.
    close_taken_handle(handle_slot(page).exchange(nullptr));
    if (page == kPageUpgrade) {
        wake_writer();
    }
}

// The exchange decides who does the work: a call that finds the slot empty closes nothing, leaves
// link_state_ alone and skips the removal hook.
void device::hid_device_close()
{
    static constexpr const char* fn = "headset_plugin::device::hid_device_close";
    DEVICE_LOG(fn, "try to close device");
    bool closed = false;
    {
        std::lock_guard io(io_mutex_);
        if (hid::hid_device* handle = device_handle_.exchange(nullptr)) {
            DEVICE_LOG(fn, "release device handler [%d]", static_cast<int>(handle_value(handle)));
            close_taken_handle(handle);
            closed = true;
            if (is_dongle()) {
                link_state_.store(0);
            }
        }
        DEVICE_LOG(fn, "restore some parameters to default value.");
    }
    // The hook runs after io_mutex_ is released, so code behind it can take that lock without a
    // deadlock.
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
            close_taken_handle(handle);
            closed = true;
            if (is_dongle()) {
                link_state_.store(0);
            }
            DEVICE_LOG(fn, "restore some parameters to default value.");
        }
        // Closed along with the upgrade page, even if that slot was already empty. No reader ever
        // holds this handle, so it needs no cancel and wait.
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
    // Only device_type_ 6 is removed from the headset list by its upgrade page; the telephony and
    // vendor closes have their own removal calls.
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
            close_taken_handle(handle);
            closed = true;
            DEVICE_LOG(fn, "restore some parameters to default value.");
        }
    }
    // Room devices alone are removed here. For other devices closing the vendor page leaves the
    // headset list unchanged.
    if (closed && is_room_device()) {
        if (auto remove = current_device_hooks().remove_headset_with_serial) {
            remove(usb_serial_, product_id_);
        }
    }
    DEVICE_LOG(fn, "vendor_handle_ is closed.");
}

// Stops the device without closing its handles: clearing running_ and cancelling the I/O makes the
// readers fall out of their loops, and each one then releases its own page. The exchange lets only
// the first caller do the work.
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
    // Read once, so the disconnect decision and the log text below agree even if shutdown begins
    // in between.
    const bool shutting_down = is_shutting_down();
    {
        std::lock_guard io(io_mutex_);
        // Loaded, not exchanged: the handle stays in its slot for its reader to release.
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
        // Woken again right before the join, in case the writer went back to waiting after the
        // first wake.
        wake_writer();
        join_or_let_go(device_write_thread_);
    }
    DEVICE_LOG(fn, "Exit");
}

// Takes the threads out under the lock and joins them without it, so an open can still add a
// reader meanwhile; such a late reader is not joined by this call. Readers blocked in a read need
// their I/O cancelled first, as stop_device_thread does.
void device::join_readers()
{
    std::vector<std::thread> readers;
    {
        std::lock_guard lock(reader_threads_mutex_);
        readers.swap(reader_threads_);
    }
    for (auto& reader : readers) {
        // The reader that let the device go is ending; it runs nothing of the device any more.
        join_or_let_go(reader);
    }
}

} // namespace headset_plugin
