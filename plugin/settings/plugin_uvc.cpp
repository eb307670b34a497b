/*
 * Reads and writes camera controls over V4L2 and keeps one process-wide manager that maps camera
 * names to opened cameras. The free functions fetch the manager from a locked slot, the manager
 * looks the camera up by name, and the camera does the work under its own lock. Opening a camera
 * also asks products 35 and 37 for an identifier text from which the colour is derived. A manager
 * must have been started before a camera can be opened, and a camera must be opened before its
 * controls answer. Stopping empties the slot first and then closes the nodes, so calls already
 * under way end with an error answer.
 */
#include "settings/plugin_uvc.h"
#include "platform/kept.h"

#include "device/control_link.h"
#include "device/plugin_log.h"
#include "platform/uvc_control.h"

#include <array>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace plugin_uvc {
namespace {

using platform::UvcProperty;

// The number the update callback receives for a privacy report. The same 9 given to setProperty or
// getProperty selects backlight compensation, so the two numberings must not be mixed.
constexpr int32_t kPrivacyProperty = 9;
constexpr auto kPrivacyReportDelay = std::chrono::milliseconds(50);
constexpr std::size_t kXuDataSize = 64;

// Answers the identifier read for both products and also takes the request of product 35; product
// 37 takes its request on the unit below.
const platform::UvcGuid kColourUnit =
    platform::makeUvcGuid(0x23E49ED0, 0x1178, 0x4F31, {0xAE, 0x52, 0xD2, 0xFB, 0x8A, 0x8D, 0x3B, 0x48});
const platform::UvcGuid kColourRequestUnit37 =
    platform::makeUvcGuid(0x3C94E6DF, 0x11E5, 0x1C4D, {0x80, 0xA5, 0xDF, 0x68, 0x7A, 0x3E, 0xEC, 0x0B});

// The control that holds a property's value, with the separate switch for its auto mode; no switch
// means that the property is manual only.
struct property_mapping {
    UvcProperty value;
    std::optional<UvcProperty> automatic;
    bool camera_control; // only for the log line
};

// Turns the caller's property number into camera controls. For example, 3 gives the white balance
// temperature with the auto white balance switch, while 5 gives zoom without one. A number not
// listed, such as 0 or 6, ends up as brightness and is not refused.
property_mapping mappingUvcProp(int32_t property)
{
    switch (property) {
    case 1:
        return {UvcProperty::Contrast, std::nullopt, false};
    case 2:
        return {UvcProperty::Sharpness, std::nullopt, false};
    case 3:
        return {UvcProperty::WhiteBalanceTemperature, UvcProperty::AutoWhiteBalance, false};
    case 4:
        return {UvcProperty::FocusAbsolute, UvcProperty::FocusAuto, true};
    case 5:
        return {UvcProperty::ZoomAbsolute, std::nullopt, true};
    case 7:
        return {UvcProperty::PowerLineFrequency, std::nullopt, false};
    case 8:
        return {UvcProperty::Gain, std::nullopt, false};
    case 9:
        return {UvcProperty::BacklightCompensation, std::nullopt, false};
    case 10:
        return {UvcProperty::Saturation, std::nullopt, false};
    default:
        return {UvcProperty::Brightness, std::nullopt, false};
    }
}

// Anti-flicker has no auto control: its auto mode is the frequency 0.
constexpr int32_t kAntiFlicker = 7;

std::mutex environment_mutex;
uvc_environment& environment() // guarded by environment_mutex
{
    static platform::kept<uvc_environment> current;
    return *current;
}

uvc_environment default_environment()
{
    uvc_environment defaults;
    defaults.make_kernel = [] { return platform::createV4l2Kernel(); };
    defaults.wait = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };
    return defaults;
}

// Fills in the defaults on first use and returns a copy, so the caller can run the functions
// without holding environment_mutex. An environment without make_kernel is replaced as a whole,
// its wait included.
uvc_environment current_environment()
{
    std::lock_guard lock(environment_mutex);
    if (!environment().make_kernel) {
        environment() = default_environment();
    }
    return environment();
}

std::mutex manager_mutex;
std::shared_ptr<uvc_mgr>& manager_slot() // guarded by manager_mutex
{
    static platform::kept<std::shared_ptr<uvc_mgr>> manager;
    return *manager;
}

// Hands out a shared owner, so a manager taken from the slot by stop_uvc_mgr lives on until the
// calls that fetched it return.
std::shared_ptr<uvc_mgr> manager()
{
    std::lock_guard lock(manager_mutex);
    return manager_slot();
}

} // namespace

// Affects only managers started afterwards, because start_uvc_mgr copies what it needs. A
// replacement with make_kernel must carry wait too: the privacy task calls it unchecked, and an
// empty std::function throws.
void set_uvc_environment(uvc_environment replacement)
{
    std::lock_guard lock(environment_mutex);
    environment() = std::move(replacement);
}

void reset_uvc_environment()
{
    set_uvc_environment(default_environment());
}

uvc_device::uvc_device(int32_t product_id, std::string name, std::string serial)
    : product_id_(product_id), name_(std::move(name)), serial_(std::move(serial))
{
    plugin_log("plugin_uvc::uvc_device: enter, name %s", name_.c_str());
}

uvc_device::~uvc_device()
{
    plugin_log("plugin_uvc::~uvc_device: enter");
    uninitialUvcDevice();
}

// The second rule works in one direction only: a request containing "Varen Vistora 4K" accepts a
// card containing "Varen Halvo Vistora", but a request for the latter needs a card of exactly that
// text.
bool uvc_device::name_matches(const std::string& requested, const std::string& card)
{
    if (card == requested) {
        return true;
    }
    return requested.find("Varen Vistora 4K") != std::string::npos &&
           card.find("Varen Halvo Vistora") != std::string::npos;
}

int uvc_device::initialUvcDevice(const std::shared_ptr<platform::V4l2Kernel>& kernel)
{
    plugin_log("plugin_uvc::initialUvcDevice: enter");
    platform::UvcOpenResult result = platform::UvcOpenResult::Unavailable;
    // The node is opened into a local and published under the lock afterwards, so other threads
    // see either no camera or a fully opened one.
    auto camera = platform::openUvcCamera(
        kernel, [this](const std::string& card) { return name_matches(name_, card); }, result);
    if (result == platform::UvcOpenResult::Unavailable) {
        plugin_log("EnumDeviceSources failed");
        return -1;
    }
    if (!camera) {
        plugin_log("failed to open or didnot find the device");
        return 1;
    }
    {
        std::lock_guard lock(source_lock_);
        camera_ = std::move(camera);
    }
    // Called after the lock is released, because it takes source_lock_ itself and std::mutex is
    // not recursive. Its failure does not fail the open; the colour just stays empty.
    getManuPid();
    return 0;
}

// Taking the lock makes the close wait for a control call under way. A repeated call, such as the
// destructor's after a manager close, finds nothing left to reset.
void uvc_device::uninitialUvcDevice()
{
    plugin_log("plugin_uvc::uninitialUvcDevice: enter");
    std::lock_guard lock(source_lock_);
    camera_.reset();
}

// Asks the camera for its identifier with a write to one extension unit and a read from another,
// then derives the colour from the text. On products other than 35 and 37, or when a transfer
// fails, color_ keeps its earlier value.
void uvc_device::getManuPid()
{
    if (product_id_ != 35 && product_id_ != 37) {
        return;
    }
    std::array<uint8_t, kXuDataSize> data{};
    data[0] = 1;
    std::string pid;
    {
        // One lock spans the request and the read, so no other call on this camera object can come
        // between them. The block ends before parse_pid_info, which locks again.
        std::lock_guard lock(source_lock_);
        if (!camera_) {
            plugin_log("resource is empty");
            return;
        }
        const auto& request_unit = product_id_ == 35 ? kColourUnit : kColourRequestUnit37;
        if (!camera_->extensionUnit(request_unit, 13, platform::UvcCamera::XuQuery::SetCurrent, data.data(),
                                    data.size())) {
            plugin_log("failed to set the XU SET command");
            return;
        }
        // The reply overwrites the request in the same buffer, so data holds the text only after
        // this call succeeds.
        if (!camera_->extensionUnit(kColourUnit, 16, platform::UvcCamera::XuQuery::GetCurrent, data.data(),
                                    data.size())) {
            plugin_log("failed to set the XU GET command");
            return;
        }
    }
    const auto* text = reinterpret_cast<const char*>(data.data());
    // The reply may fill all 64 bytes without a terminator; strnlen keeps the copy inside the
    // buffer.
    pid.assign(text, strnlen(text, data.size()));
    plugin_log("the Manufacturer PID: %s", pid.c_str());
    parse_pid_info(pid);
}

// Takes the colour from the third part between dashes: "AB-12-P" gives white, "AB-12-C" black and
// "AB-12-X" unknown. With fewer than three parts, as in "AB-12", color_ is left as it was, so an
// empty colour means that none was read.
void uvc_device::parse_pid_info(const std::string& pid)
{
    plugin_log("plugin_uvc::parse_pid_info: %s", pid.c_str());
    std::vector<std::string> parts;
    std::stringstream in(pid);
    for (std::string part; std::getline(in, part, '-');) {
        parts.push_back(part);
    }
    if (parts.size() <= 2) {
        return;
    }
    std::string colour = "unknown";
    if (parts[2] == "P") {
        colour = "white";
        plugin_log("found a white camera");
    } else if (parts[2] == "C") {
        colour = "black";
        plugin_log("found a black camera");
    } else {
        plugin_log("the camera color unknown");
    }
    std::lock_guard lock(source_lock_);
    color_ = colour;
}

// Writes a value by hand when auto_mode is 0 or negative, and otherwise hands the control to the
// camera's auto mode. A closed camera answers -1 here, not kResourceReleased as in the other
// calls.
int32_t uvc_device::setProperty(int32_t property, int32_t value, int32_t auto_mode)
{
    plugin_log("plugin_uvc::uvc_device::setProperty: enter, prop %d, value %d, auto %d", property, value, auto_mode);
    std::lock_guard lock(source_lock_);
    if (!camera_) {
        plugin_log("resource was released.");
        return -1;
    }
    const property_mapping mapping = mappingUvcProp(property);
    platform::UvcRange range;
    // Serves as a test that the camera has the control; the range itself is not applied to the
    // value. Without the control nothing is written and the answer is still 0.
    if (!camera_->queryRange(mapping.value, range)) {
        return 0;
    }
    bool manual = auto_mode <= 0;
    int32_t written = value;
    // Anti-flicker auto becomes a manual write of 0: property 7 with value 2 and auto 1 sets the
    // power line frequency to 0, and the 2 is dropped.
    if (property == kAntiFlicker && !manual) {
        written = 0;
        manual = true;
    }
    if (manual) {
        // A camera takes a manual value only once its auto mode is off.
        if (mapping.automatic) {
            camera_->set(*mapping.automatic, 0);
        }
        camera_->set(mapping.value, written);
    } else {
        // In auto mode the caller's value is ignored. The camera's present value is written back
        // before the switch goes on, and that value is also the one logged.
        int32_t current = 0;
        if (camera_->get(mapping.value, current)) {
            written = current;
            camera_->set(mapping.value, current);
        }
        if (mapping.automatic) {
            camera_->set(*mapping.automatic, 1);
        }
    }
    plugin_log(mapping.camera_control ? "write camera prop %d, value %d, auto %d" : "write video prop %d, value %d, auto %d",
               property, written, manual ? 0 : 1);
    return 0;
}

// Reads a value and its auto state, the latter reduced to 0 or 1. A closed camera leaves both
// outputs untouched.
int32_t uvc_device::getProperty(int32_t property, int32_t& value, int32_t& auto_mode)
{
    plugin_log("plugin_uvc::uvc_device::getProperty: enter, prop %d", property);
    std::lock_guard lock(source_lock_);
    if (!camera_) {
        plugin_log("resource was released.");
        return kResourceReleased;
    }
    // Set before the reads, so an answer of 0 with both outputs at -1 tells the caller that the
    // control could not be read.
    value = -1;
    auto_mode = -1;
    const property_mapping mapping = mappingUvcProp(property);
    platform::UvcRange range;
    int32_t current = 0;
    if (!camera_->queryRange(mapping.value, range) || !camera_->get(mapping.value, current)) {
        return 0;
    }
    int32_t automatic = 0;
    // The reverse of the rule in setProperty: a frequency of 0 reads back as auto 1, any other as
    // auto 0. For the rest, a missing or unreadable switch counts as manual.
    if (property == kAntiFlicker) {
        automatic = current == 0 ? 1 : 0;
    } else if (mapping.automatic && camera_->get(*mapping.automatic, automatic)) {
        automatic = automatic != 0 ? 1 : 0;
    } else {
        automatic = 0;
    }
    value = current;
    auto_mode = automatic;
    plugin_log("read prop %d, value %d, auto %d", property, value, auto_mode);
    return 0;
}

int32_t uvc_device::getPrivacy(int32_t& privacy)
{
    plugin_log("plugin_uvc::uvc_device::getPrivacy: enter");
    std::lock_guard lock(source_lock_);
    if (!camera_) {
        plugin_log("resource was released.");
        return kResourceReleased;
    }
    // A failed read gives the same code as a closed camera, so callers cannot tell the two apart
    // by the answer.
    return camera_->get(UvcProperty::Privacy, privacy) ? 0 : kResourceReleased;
}

int32_t uvc_device::setPrivacy(int32_t privacy)
{
    plugin_log("plugin_uvc::uvc_device::setPrivacy: enter");
    std::lock_guard lock(source_lock_);
    if (!camera_) {
        plugin_log("resource was released.");
        return kResourceReleased;
    }
    return camera_->set(UvcProperty::Privacy, privacy) ? 0 : kResourceReleased;
}

void uvc_device::set_prop_update_callback(prop_update_callback callback)
{
    std::lock_guard lock(source_lock_);
    prop_update_callback_ = std::move(callback);
}

// Copies the callback under the lock and calls it after release, so the callback may call back
// into this camera without deadlocking.
void uvc_device::updateProp(int32_t property, int32_t value)
{
    plugin_log("plugin_uvc::uvc_device::updateProp: enter");
    prop_update_callback callback;
    {
        std::lock_guard lock(source_lock_);
        callback = prop_update_callback_;
    }
    if (callback) {
        callback(name_, property, value);
    }
}

std::string uvc_device::color() const
{
    std::lock_guard lock(source_lock_);
    return color_;
}

uvc_mgr::uvc_mgr(std::shared_ptr<platform::V4l2Kernel> kernel, std::function<void(std::chrono::milliseconds)> wait)
    : kernel_(std::move(kernel)), wait_(std::move(wait))
{
    plugin_log("plugin_uvc::uvc_mgr: enter");
}

uvc_mgr::~uvc_mgr()
{
    plugin_log("plugin_uvc::~uvc_mgr: enter");
}

// Null when the name is not listed. The shared pointer keeps the camera alive after mutex_ is
// released, even if close_device removes it meanwhile.
std::shared_ptr<uvc_device> uvc_mgr::find_uvc_device(const std::string& name)
{
    std::lock_guard lock(mutex_);
    const auto found = devices_.find(name);
    return found == devices_.end() ? nullptr : found->second;
}

// Opens a camera once per name; a name already listed succeeds at once, without comparing product
// or serial. The node is opened without holding mutex_, so calls on other cameras are not held up.
bool uvc_mgr::open_device(int32_t product_id, const std::string& name, const std::string& serial)
{
    plugin_log("plugin_uvc::uvc_mgr::open_device: enter, name %s", name.c_str());
    if (find_uvc_device(name)) {
        return true;
    }
    auto device = std::make_shared<uvc_device>(product_id, name, serial);
    // A camera whose capture node is not there yet stays out of the map, so the next open looks
    // again: the video interface may enumerate after the HID one.
    if (device->initialUvcDevice(kernel_) != 0) {
        return false;
    }
    std::lock_guard lock(mutex_);
    // The manager may have been closed while the node was opening. The new camera is then dropped,
    // and its destructor closes the node that close() could not have seen.
    if (closed_) {
        return false;
    }
    // If two threads opened the same name together, emplace keeps the first camera and the second
    // is destroyed; both callers get true.
    devices_.emplace(name, std::move(device));
    return true;
}

void uvc_mgr::close_device(const std::string& name)
{
    plugin_log("plugin_uvc::uvc_mgr::close_device: enter, name %s", name.c_str());
    // Declared before the lock, so it is destroyed after the unlock: closing the node, which may
    // happen here, does not run under mutex_.
    std::shared_ptr<uvc_device> removed;
    std::lock_guard lock(mutex_);
    const auto found = devices_.find(name);
    if (found != devices_.end()) {
        removed = std::move(found->second);
        devices_.erase(found);
    }
    // A call under way still holds the camera; it closes when the last holder lets go.
}

// Marks the manager closed and lists the cameras in one locked step, so a concurrent open is
// either in the list or refused. The nodes are closed outside mutex_, because each close may wait
// for a call on that camera.
void uvc_mgr::close()
{
    std::vector<std::shared_ptr<uvc_device>> cameras;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (const auto& [name, device] : devices_) {
            cameras.push_back(device);
        }
    }
    for (const auto& camera : cameras) {
        camera->uninitialUvcDevice();
    }
}

bool uvc_mgr::closed() const
{
    std::lock_guard lock(mutex_);
    return closed_;
}

// Like the three calls below, it holds mutex_ only for the lookup, so a slow camera does not block
// the others. An unknown name answers -1.
int32_t uvc_mgr::setProperty(const std::string& name, int32_t property, int32_t value, int32_t auto_mode)
{
    const auto device = find_uvc_device(name);
    return device ? device->setProperty(property, value, auto_mode) : -1;
}

int32_t uvc_mgr::getProperty(const std::string& name, int32_t property, int32_t& value, int32_t& auto_mode)
{
    const auto device = find_uvc_device(name);
    return device ? device->getProperty(property, value, auto_mode) : -1;
}

int32_t uvc_mgr::getPrivacy(const std::string& name, int32_t& privacy)
{
    const auto device = find_uvc_device(name);
    return device ? device->getPrivacy(privacy) : -1;
}

int32_t uvc_mgr::setPrivacy(const std::string& name, int32_t privacy)
{
    const auto device = find_uvc_device(name);
    return device ? device->setPrivacy(privacy) : -1;
}

// An unknown name leaves the output as the caller passed it. The fixed black applies only while no
// colour was read, so a stored "unknown" is returned as it is.
void uvc_mgr::getCameraColor(const std::string& name, std::string& colour)
{
    plugin_log("plugin_uvc::uvc_mgr::getCameraColor: enter, name %s", name.c_str());
    const auto device = find_uvc_device(name);
    if (!device) {
        return;
    }
    colour = device->color();
    if (colour.empty() && name == "Varen Vistora 1080p") {
        colour = "black";
    }
}

// Stores the callback on the camera and posts a task that reports the present privacy state once
// after the delay. Without an opened camera of that name no report is posted.
void uvc_mgr::registerUvcPropertyUpdate(const std::string& name, const std::string& serial, prop_update_callback callback)
{
    plugin_log("plugin_uvc::uvc_mgr::registerUvcPropertyUpdate: enter, name %s", name.c_str());
    {
        std::lock_guard lock(mutex_);
        prop_update_callback_ = callback;
    }
    auto device = find_uvc_device(name);
    if (!device) {
        return;
    }
    device->set_prop_update_callback(callback);
    // Weak, so a waiting task does not keep a stopped manager alive. It needs the manager to be
    // owned by a shared_ptr, as start_uvc_mgr does; otherwise the task gives up at once.
    std::weak_ptr<uvc_mgr> weak = weak_from_this();
    headset_plugin::current_control_link()->post_device_task(
        "update_privacy", [weak, callback, device, name, wait = wait_] {
            if (weak.expired()) {
                return false;
            }
            wait(kPrivacyReportDelay);
            // Stopped during the wait: the report would come from a manager that is gone.
            const auto mgr = weak.lock();
            if (!mgr || mgr->closed()) {
                return false;
            }
            int32_t privacy = -1;
            // A failed read, for instance because the node was closed meanwhile, is still
            // reported, with privacy -1.
            if (device->getPrivacy(privacy) != 0) {
                privacy = -1;
            }
            if (callback) {
                callback(name, kPrivacyProperty, privacy);
            }
            return true;
        });
}

// Does nothing when a manager exists. When no kernel can be made the slot stays empty, so a later
// start tries again. manager_mutex is held throughout, so make_kernel must not call functions here
// that take it.
void start_uvc_mgr()
{
    plugin_log("plugin_uvc::start_uvc_mgr: enter");
    std::lock_guard lock(manager_mutex);
    if (manager_slot()) {
        return;
    }
    const uvc_environment env = current_environment();
    auto kernel = env.make_kernel ? env.make_kernel() : nullptr;
    if (!kernel) {
        return;
    }
    manager_slot() = std::make_shared<uvc_mgr>(std::move(kernel), env.wait);
}

void stop_uvc_mgr()
{
    plugin_log("plugin_uvc::stop_uvc_mgr: enter");
    std::shared_ptr<uvc_mgr> stopped;
    {
        std::lock_guard lock(manager_mutex);
        // Emptying the slot first makes new calls find no manager. The close then runs without
        // manager_mutex, so those calls need not wait for the cameras.
        stopped = std::move(manager_slot());
        manager_slot().reset();
    }
    if (stopped) {
        stopped->close();
    }
}

int32_t open_uvc_device(int32_t product_id, const std::string& name, const std::string& serial)
{
    plugin_log("plugin_uvc::open_uvc_device: enter, product %d, name %s", product_id, name.c_str());
    const auto mgr = manager();
    if (!mgr) {
        return -1;
    }
    return mgr->open_device(product_id, name, serial) ? 1 : 0;
}

// Answers 0 for a name that was not open as well; -1 means only that there is no manager.
int32_t close_uvc_device(const std::string& name)
{
    plugin_log("plugin_uvc::close_uvc_device: enter, name %s", name.c_str());
    const auto mgr = manager();
    if (!mgr) {
        return -1;
    }
    mgr->close_device(name);
    return 0;
}

// The manager's answer is not passed on: the caller gets 0 with no manager or camera too, unlike
// getProperty below, which returns the result.
int32_t setProperty(const std::string& name, int32_t property, int32_t value, int32_t auto_mode)
{
    plugin_log("plugin_uvc::setProperty: enter, name %s, prop %d, value %d, auto %d", name.c_str(), property, value,
               auto_mode);
    if (const auto mgr = manager()) {
        mgr->setProperty(name, property, value, auto_mode);
    }
    return 0;
}

int32_t getProperty(const std::string& name, int32_t property, int32_t& value, int32_t& auto_mode)
{
    plugin_log("plugin_uvc::getProperty: enter, name %s, prop %d", name.c_str(), property);
    const auto mgr = manager();
    return mgr ? mgr->getProperty(name, property, value, auto_mode) : -1;
}

int32_t getPrivacy(const std::string& name, int32_t& privacy)
{
    plugin_log("plugin_uvc::getPrivacy: enter, name %s", name.c_str());
    const auto mgr = manager();
    return mgr ? mgr->getPrivacy(name, privacy) : -1;
}

// Returns 0 in each case, so a caller should preset the colour and look at the text to learn
// whether one was found.
int32_t getDeviceModelColor(const std::string& name, std::string& colour)
{
    plugin_log("plugin_uvc::getDeviceModelColor: enter, name %s", name.c_str());
    if (const auto mgr = manager()) {
        mgr->getCameraColor(name, colour);
    }
    return 0;
}

int32_t registerPropUpdateCallback(const std::string& name, const std::string& serial, prop_update_callback callback)
{
    plugin_log("plugin_uvc::registerPropUpdateCallback: enter, name %s", name.c_str());
    if (const auto mgr = manager()) {
        mgr->registerUvcPropertyUpdate(name, serial, std::move(callback));
    }
    return 0;
}

void uvc_manager_service::start_uvc_mgr()
{
    // The namespace must be written out here and in the methods below: the bare name would find
    // the member itself and recurse without end.
    plugin_uvc::start_uvc_mgr();
}

void uvc_manager_service::stop_uvc_mgr()
{
    plugin_uvc::stop_uvc_mgr();
}

// Passes on 1, 0 or -1 unchanged, so a caller must compare with 1; -1 would count as true in a
// plain test.
int uvc_manager_service::open_uvc_device(int product_id, const std::string& camera_name, const std::string& serial)
{
    return plugin_uvc::open_uvc_device(product_id, camera_name, serial);
}

void uvc_manager_service::close_uvc_device(const std::string& camera_name)
{
    plugin_uvc::close_uvc_device(camera_name);
}

void uvc_manager_service::registerPropUpdateCallback(const std::string& camera_name, const std::string& serial,
                                                     prop_update_callback callback)
{
    plugin_uvc::registerPropUpdateCallback(camera_name, serial, std::move(callback));
}

void uvc_manager_service::getDeviceModelColor(const std::string& device_model, std::string& colour)
{
    plugin_uvc::getDeviceModelColor(device_model, colour);
}

int uvc_manager_service::setProperty(const std::string& name, int property_id, int value, int auto_mode)
{
    return plugin_uvc::setProperty(name, property_id, value, auto_mode);
}

int uvc_manager_service::getProperty(const std::string& name, int property_id, int& value, int& auto_mode)
{
    return plugin_uvc::getProperty(name, property_id, value, auto_mode);
}

} // namespace plugin_uvc
