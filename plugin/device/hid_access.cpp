/*
 * Lets several handles share one open HID node, each with its own queue of input reports.
 * open_node reuses a live node for the same path and backend, and hid_open_path narrows the handle
 * to a collection and lists it on the node. Reading is cooperative: one reader at a time reads the
 * port with the node's mutex released, route copies the report to the inboxes of the handles that
 * take it, and the other readers wait on a condition variable. Writes and feature reports go
 * straight to the port. hid_close cancels the handle, waits for its readers to leave, then unlists
 * and deletes it.
 */
#include "device/hid_access.h"
#include "platform/kept.h"

#include "device/plugin_log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <set>

namespace headset_plugin::hid {

namespace {

// A handle keeps at most 64 unread input reports; one whose reader falls further behind loses its
// oldest reports, and the other handles of the node lose nothing.
constexpr size_t kInboxLimit = 64;
// Longer than any report a full-speed or high-speed HID interface sends.
constexpr size_t kReadBufferSize = 4096;

// Handles own the node through shared_ptr and open_nodes holds only a weak_ptr, so the port goes
// with the last handle. The pointers in handles own nothing. backend, path, port and summary are
// set before open_node shares the node and stay as they are, which is why they are read without
// the mutex.
struct hid_node {
    std::shared_ptr<platform::HidBackend> backend;
    std::string path;
    std::unique_ptr<platform::HidPort> port;
    platform::HidDescriptorSummary summary;

    std::mutex mutex;
    std::condition_variable changed;
    // The handle whose reader is in port->read now; the others wait on `changed`. Guarded by mutex.
    hid_device* pumping = nullptr;
    bool failed = false;              // guarded by mutex
    std::string failure;              // guarded by mutex
    std::vector<hid_device*> handles; // guarded by mutex
};

} // namespace

// One opener's view of a node. The error text has its own mutex, so setting or reading it does not
// need node->mutex.
struct hid_device {
    std::shared_ptr<hid_node> node;
    // Null: the handle takes every report of the node.
    std::optional<platform::HidCollectionCaps> collection;
    std::optional<hid_device_info> info;

    // Guarded by node->mutex.
    std::deque<std::vector<uint8_t>> inbox;
    bool cancelled = false;
    int readers = 0; // threads inside hid_read_timeout on this handle

    std::mutex error_mutex;
    std::string last_error; // guarded by error_mutex

    void set_error(const std::string& text)
    {
        std::lock_guard lock(error_mutex);
        last_error = text;
    }

    bool takes(uint8_t report_id) const
    {
        // A node whose descriptor yielded no collections cannot be filtered, so its handles take
        // every report.
        if (!collection || node->summary.collections.empty()) {
            return true;
        }
        return collection->input.declares(report_id);
    }
};

namespace {

std::mutex backend_mutex;
platform::kept<std::shared_ptr<platform::HidBackend>> backend_override_kept;
std::shared_ptr<platform::HidBackend>& backend_override = *backend_override_kept; // guarded by backend_mutex

// open_node locks a node's mutex while holding this one, so code that holds a node's mutex must
// not take nodes_mutex.
std::mutex nodes_mutex;
platform::kept<std::map<std::string, std::weak_ptr<hid_node>>> open_nodes_kept;
std::map<std::string, std::weak_ptr<hid_node>>& open_nodes = *open_nodes_kept; // guarded by nodes_mutex
// Nodes refused for lack of permission and already logged; guarded by nodes_mutex.
platform::kept<std::set<std::string>> refused_nodes_kept;
std::set<std::string>& refused_nodes = *refused_nodes_kept;

// hidraw nodes belong to root unless the udev rule we ship hands them to the seated user; said
// once per node rather than skipping the accessory without a word.
void log_refused(const std::string& path)
{
    plugin_log("ZadudadOzezor: %s: no permission to open %s; install the udev rule %s into "
               "/etc/udev/rules.d and plug the accessory in again\n",
               "hid_open_path", path.c_str(), kUdevRuleName);
}

std::shared_ptr<hid_node> open_node(const std::string& path, platform::HidOpenError& error)
{
    auto backend = current_hid_backend();
    // Held across backend->open as well, so two callers opening one path at the same time share a
    // node instead of opening two ports.
    std::unique_lock lock(nodes_mutex);
    std::erase_if(open_nodes, [](const auto& entry) { return entry.second.expired(); });
    // operator[] adds an empty entry for a new path; a failed open erases it again and a
    // successful one fills it.
    if (auto existing = open_nodes[path].lock()) {
        std::lock_guard node_lock(existing->mutex);
        // A node that failed belongs to a device that has gone; the path may now name another.
        if (existing->backend == backend && !existing->failed) {
            return existing;
        }
    }
    auto port = backend->open(path, &error);
    if (!port) {
        open_nodes.erase(path);
        // insert reports true only for a path not yet in the set, so repeated attempts log once. A
        // successful open erases the path, after which a new refusal is logged again.
        if ((error.code == EACCES || error.code == EPERM) && refused_nodes.insert(path).second) {
            lock.unlock(); // the log goes to the host
            log_refused(path);
        }
        return nullptr;
    }
    refused_nodes.erase(path);
    auto node = std::make_shared<hid_node>();
    node->backend = backend;
    node->path = path;
    auto descriptor = port->reportDescriptor();
    node->summary = platform::parseHidReportDescriptor(descriptor.data(), descriptor.size());
    node->port = std::move(port);
    open_nodes[path] = node;
    return node;
}

const platform::HidCollectionCaps* find_collection(const hid_node& node, uint16_t usage_page, uint16_t usage)
{
    for (const auto& collection : node.summary.collections) {
        // A usage of 0 matches the first collection of the page, whatever its usage.
        if (collection.usagePage == usage_page && (usage == 0 || collection.usage == usage)) {
            return &collection;
        }
    }
    return nullptr;
}

// Hands one report read from the node to every handle whose collection declares its id. Called
// with node.mutex held.
void route(hid_node& node, const uint8_t* data, size_t length)
{
    // data[0] exists because the caller routes only reads of more than 0 bytes. The id byte stays
    // in the queued report.
    uint8_t report_id = node.summary.usesReportIds ? data[0] : 0;
    for (hid_device* handle : node.handles) {
        if (handle->cancelled || !handle->takes(report_id)) {
            continue;
        }
        if (handle->inbox.size() >= kInboxLimit) {
            handle->inbox.pop_front();
        }
        handle->inbox.emplace_back(data, data + length);
    }
}

uint16_t saturate(uint16_t count, uint16_t more)
{
    // The sum is made in 32 bits so that it cannot wrap: 65520 + 32 is 65552 and comes back as
    // 65535, where 16 bits would give 16.
    return static_cast<uint16_t>(std::min<uint32_t>(0xFFFF, uint32_t(count) + more));
}

// Counts a reader in for the length of one read; declared after the node lock, so it leaves with
// the lock still held.
class reader_scope {
public:
    reader_scope(hid_device& device, hid_node& node)
        : device_(device)
        , node_(node)
    {
        ++device_.readers;
    }
    ~reader_scope()
    {
        // The last reader to leave a cancelled handle wakes hid_close, which waits for the count
        // to reach 0.
        if (--device_.readers == 0 && device_.cancelled) {
            node_.changed.notify_all();
        }
    }
    reader_scope(const reader_scope&) = delete;
    reader_scope& operator=(const reader_scope&) = delete;

private:
    hid_device& device_;
    hid_node& node_;
};

int null_handle(const char* function)
{
    plugin_log("ZadudadOzezor %s:null handler", function);
    return -1;
}

// A handle from hid_open_interface carries its info. One opened by path is looked up by
// enumerating again, matched on path and, if it has a collection, on usage page and usage. The
// result is empty when no entry matches.
std::optional<hid_device_info> interface_of(hid_device* device)
{
    if (device->info) {
        return device->info;
    }
    for (auto& info : device->node->backend->enumerate(0, 0)) {
        if (info.path != device->node->path) {
            continue;
        }
        if (!device->collection || (info.usagePage == device->collection->usagePage && info.usage == device->collection->usage)) {
            return info;
        }
    }
    return std::nullopt;
}

// field is a pointer to member, which lets the string getters share one lookup and its error
// handling. text is written only on success.
int copy_string(hid_device* device, const char* function, std::optional<std::string> hid_device_info::*field, std::string& text)
{
    if (device == nullptr) {
        return null_handle(function);
    }
    auto info = interface_of(device);
    if (!info || !((*info).*field)) {
        device->set_error("string not available");
        return -1;
    }
    text = *((*info).*field);
    return 0;
}

} // namespace

void set_hid_backend(std::shared_ptr<platform::HidBackend> backend)
{
    std::lock_guard lock(backend_mutex);
    backend_override = std::move(backend);
}

std::shared_ptr<platform::HidBackend> current_hid_backend()
{
    std::lock_guard lock(backend_mutex);
    // The caller gets a shared_ptr of its own, so a backend replaced meanwhile lives on while it
    // is in use.
    return backend_override ? backend_override : platform::linuxHidBackend();
}

int hid_init()
{
    return 0;
}

int hid_exit()
{
    platform::releaseHidEnumeration();
    return 0;
}

std::vector<hid_device_info> hid_enumerate(uint16_t vendor_id, uint16_t product_id)
{
    return current_hid_backend()->enumerate(vendor_id, product_id);
}

hid_device* hid_open_path(const std::string& path, uint16_t usage_page, uint16_t usage)
{
    platform::HidOpenError error;
    auto node = open_node(path, error);
    if (!node) {
        return nullptr;
    }
    auto device = std::make_unique<hid_device>();
    device->node = node;
    // A usage page of 0 asks for the whole node. A descriptor that yielded no collections still
    // opens, unfiltered; one that has collections but not the wanted one is refused, and the node
    // is dropped unless other handles hold it.
    if (usage_page != 0) {
        const auto* collection = find_collection(*node, usage_page, usage);
        if (collection != nullptr) {
            device->collection = *collection;
        } else if (!node->summary.collections.empty()) {
            return nullptr; // the interface has no such collection
        }
    }
    // The handle is listed only once its collection is set, because another handle's reader may
    // route reports to it from then on.
    std::lock_guard lock(node->mutex);
    node->handles.push_back(device.get());
    return device.release();
}

hid_device* hid_open_interface(const hid_device_info& info)
{
    hid_device* device = hid_open_path(info.path, info.usagePage, info.usage);
    if (device != nullptr) {
        device->info = info;
    }
    return device;
}

hid_caps hid_get_caps(const hid_device* device)
{
    hid_caps caps;
    if (device == nullptr) {
        return caps;
    }
    // For a whole node the counts add up and the lengths take the largest: output reports of 8 and
    // 64 bytes give 64.
    auto fill = [&](const platform::HidCollectionCaps& collection) {
        caps.input_value_caps = saturate(caps.input_value_caps, collection.input.valueCaps);
        caps.output_value_caps = saturate(caps.output_value_caps, collection.output.valueCaps);
        caps.input_button_caps = saturate(caps.input_button_caps, collection.input.buttonCaps);
        caps.output_button_caps = saturate(caps.output_button_caps, collection.output.buttonCaps);
        caps.input_report_length = std::max(caps.input_report_length, collection.input.reportLength);
        caps.output_report_length = std::max(caps.output_report_length, collection.output.reportLength);
        caps.feature_report_length = std::max(caps.feature_report_length, collection.feature.reportLength);
    };
    if (device->collection) {
        fill(*device->collection);
    } else {
        for (const auto& collection : device->node->summary.collections) {
            fill(collection);
        }
    }
    return caps;
}

int hid_write(hid_device* device, const uint8_t* data, size_t length)
{
    if (device == nullptr) {
        return -1;
    }
    if (data == nullptr || length == 0) {
        device->set_error("Invalid argument");
        return -1;
    }
    size_t report_length = hid_get_caps(device).output_report_length;
    std::vector<uint8_t> report;
    try {
        report.assign(data, data + length);
        // A short report is padded with zeros: 3 bytes for a report length of 20 go out as 20. A
        // longer one is passed on uncut.
        if (report.size() < report_length) {
            report.resize(report_length, 0);
        }
    } catch (const std::bad_alloc&) {
        device->set_error("Cannot allocate memory");
        return -1;
    }
    int written = device->node->port->write(report.data(), report.size());
    if (written < 0) {
        device->set_error(device->node->port->lastError());
    }
    return written;
}

int hid_read(hid_device* device, uint8_t* data, size_t length)
{
    return hid_read_timeout(device, data, length, -1);
}

// Returns the number of bytes copied, 0 when the time runs out, or -1 on error or cancel; negative
// milliseconds wait without limit. Each turn of the loop checks cancel, inbox, failure and
// deadline in that order, so reports already queued are still delivered after the node failed, but
// not after a cancel.
int hid_read_timeout(hid_device* device, uint8_t* data, size_t length, int milliseconds)
{
    if (device == nullptr) {
        return -1;
    }
    if (data == nullptr || length == 0) {
        device->set_error("Invalid argument");
        return -1;
    }
    hid_node& node = *device->node;
    const bool limited = milliseconds >= 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    std::unique_lock lock(node.mutex);
    reader_scope scope(*device, node);
    for (;;) {
        if (device->cancelled) {
            device->set_error("operation cancelled");
            return -1;
        }
        if (!device->inbox.empty()) {
            std::vector<uint8_t> report = std::move(device->inbox.front());
            device->inbox.pop_front();
            // A report longer than the caller's buffer is cut, and the rest is lost because the
            // report has already left the inbox.
            size_t count = std::min(length, report.size());
            std::copy_n(report.begin(), count, data);
            return static_cast<int>(count);
        }
        if (node.failed) {
            device->set_error(node.failure);
            return -1;
        }
        auto now = std::chrono::steady_clock::now();
        if (limited && now >= deadline) {
            return 0;
        }
        if (node.pumping == nullptr) {
            // This reader reads the node for every handle until it has a report of its own.
            node.pumping = device;
            // Other handles can empty their inboxes or be cancelled during the port read. pumping
            // stays set meanwhile and keeps a second reader off the port.
            lock.unlock();
            std::vector<uint8_t> buffer(kReadBufferSize);
            // Rounded up: with 0.4 ms left the wait is 1, where rounding down would give 0 and
            // make the loop spin until the deadline.
            int wait = limited ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count()) : -1;
            int count = node.port->read(buffer.data(), buffer.size(), wait);
            std::string failure = count < 0 ? node.port->lastError() : std::string();
            lock.lock();
            node.pumping = nullptr;
            if (count < 0) {
                // The failure stays on the node, so readers of its other handles report it too and
                // open_node no longer reuses the node.
                node.failed = true;
                node.failure = failure;
            } else if (count > 0) {
                route(node, buffer.data(), static_cast<size_t>(count));
            }
            // All waiters wake, since the report may have gone to several inboxes and, with
            // pumping cleared, one of them must take over the port if this reader returns.
            node.changed.notify_all();
            continue;
        }
        if (limited) {
            node.changed.wait_until(lock, deadline);
        } else {
            node.changed.wait(lock);
        }
    }
}

int hid_get_feature_report(hid_device* device, uint8_t* data, size_t length)
{
    if (device == nullptr) {
        return -1;
    }
    if (data == nullptr || length == 0) {
        device->set_error("Invalid argument");
        return -1;
    }
    int result = device->node->port->getFeatureReport(data, length);
    if (result == -1) {
        device->set_error(device->node->port->lastError());
    }
    return result;
}

int hid_send_feature_report(hid_device* device, const uint8_t* data, size_t length)
{
    if (device == nullptr) {
        return -1;
    }
    if (data == nullptr || length == 0) {
        device->set_error("Invalid argument");
        return -1;
    }
    int result = device->node->port->sendFeatureReport(data, length);
    if (result < 0) {
        device->set_error(device->node->port->lastError());
        return -1;
    }
    return result;
}

int hid_get_input_report(hid_device* device, uint8_t* data, size_t length)
{
    if (device == nullptr) {
        return -1;
    }
    if (data == nullptr || length == 0) {
        device->set_error("Invalid argument");
        return -1;
    }
    int result = device->node->port->getInputReport(data, length);
    if (result == -1) {
        device->set_error(device->node->port->lastError());
    }
    return result;
}

void hid_cancel_io(hid_device* device)
{
    if (device == nullptr) {
        return;
    }
    hid_node& node = *device->node;
    std::lock_guard lock(node.mutex);
    device->cancelled = true;
    // Only a reader inside the port read needs wake; the notify below reaches the waiting ones.
    // When another handle is pumping, its read is left undisturbed. cancelled is not cleared
    // again, so later reads on this handle fail too.
    if (node.pumping == device) {
        node.port->wake();
    }
    node.changed.notify_all();
}

void hid_close(hid_device* device)
{
    if (device == nullptr) {
        return;
    }
    hid_cancel_io(device);
    {
        // This block ends before the delete, because deleting the last handle destroys the node
        // and its mutex. Unlisting under the mutex keeps route, run by another handle's reader,
        // from reaching a freed inbox.
        hid_node& node = *device->node;
        std::unique_lock lock(node.mutex);
        // A close from another thread than the reader must not free the handle under its read.
        node.changed.wait(lock, [&] { return device->readers == 0; });
        std::erase(node.handles, device);
    }
    delete device; // the last handle of a node takes the node, and so the fd, with it
}

int hid_check_report_id(hid_device* device, uint8_t report_id, int flags)
{
    if (device == nullptr) {
        return null_handle("hid_check_report_id");
    }
    if (flags < 0 || flags > 3) {
        return 0;
    }
    // Without a collection (a whole node) every collection counts.
    std::vector<const platform::HidCollectionCaps*> collections;
    if (device->collection) {
        collections.push_back(&*device->collection);
    } else {
        for (const auto& collection : device->node->summary.collections) {
            collections.push_back(&collection);
        }
    }
    auto declared = [&](platform::HidReportKind kind) {
        return std::any_of(collections.begin(), collections.end(), [&](const auto* collection) {
            const auto& caps = collection->of(kind);
            return (caps.valueCaps != 0 && caps.valueReportIds.test(report_id)) ||
                   (caps.buttonCaps != 0 && caps.buttonReportIds.test(report_id));
        });
    };
    bool matched = false;
    // With both bits set the id must be declared for input and for output: an input miss returns 0
    // at once, and otherwise the output result replaces matched. Flags of 0 give 0.
    if (flags & kReportInput) {
        matched = declared(platform::HidReportKind::Input);
        if (!matched) {
            return 0;
        }
    }
    if (flags & kReportOutput) {
        matched = declared(platform::HidReportKind::Output);
    }
    return matched ? 1 : 0;
}

std::optional<std::string> hid_error(hid_device* device)
{
    if (device == nullptr) {
        return std::nullopt;
    }
    // A later success does not clear the text, so it is meaningful only right after a call that
    // failed.
    std::lock_guard lock(device->error_mutex);
    return device->last_error;
}

int hid_get_manufacturer_string(hid_device* device, std::string& text)
{
    return copy_string(device, "hid_get_manufacturer_string", &hid_device_info::manufacturer, text);
}

int hid_get_product_string(hid_device* device, std::string& text)
{
    return copy_string(device, "hid_get_product_string", &hid_device_info::product, text);
}

int hid_get_serial_number_string(hid_device* device, std::string& text)
{
    return copy_string(device, "hid_get_serial_number_string", &hid_device_info::serialNumber, text);
}

int hid_get_indexed_string(hid_device* device, int string_index, std::string& text)
{
    if (device == nullptr) {
        return null_handle("hid_get_indexed_string");
    }
    auto found = device->node->backend->indexedString(device->node->path, string_index);
    if (!found) {
        device->set_error("string not available");
        return -1;
    }
    text = std::move(*found);
    return 0;
}

size_t hid_open_node_count()
{
    std::lock_guard lock(nodes_mutex);
    // Expired entries stay in the map until the next open_node sweeps them out, so the map's size
    // alone could count too many.
    return static_cast<size_t>(std::count_if(open_nodes.begin(), open_nodes.end(), [](const auto& entry) { return !entry.second.expired(); }));
}

} // namespace headset_plugin::hid
