/*
 * Turns one request line into an action on the process-wide simulated bus and one answer line. A
 * plug request builds a family simulator, wraps its responder so that scripted replies come first,
 * files it under its path and only then announces that path to the hot-plug monitors. Later
 * requests find the device by its path; unplugging takes it off the bus but keeps the record, so
 * its writes and open counts stay readable. One mutex guards the records, while each device's
 * script has its own, because written reports are answered without the first.
 */
#include "testing/hid/SimHidControlBus.h"

#include "testing/hid/SimAccessory.h"
#include "testing/hid/SimCodecHeadset.h"
#include "testing/hid/SimHidControlProtocol.h"
#include "testing/hid/SimHidHostExport.h"
#include "testing/hid/SimObDevice.h"
#include "testing/hid/SimPxBase.h"
#include "testing/hid/SimZibAdapter.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using testing_support::HidBytes;
using sim_hid_control::fromHex;
using sim_hid_control::toHex;

// Answers a test put in front of a family's own: the first whose prefix a written report begins
// with is sent back instead.
struct ScriptedAnswers {
    struct Entry {
        HidBytes prefix;
        std::vector<HidBytes> replies;
    };
    std::mutex mutex;
    std::vector<Entry> entries; // guarded by mutex

    // Entries are tried in the order they were scripted, so with prefix 20 stored before 2001 the
    // report 2001ff gets the replies of 20. The replies are copied out under the lock, and
    // nullopt, unlike an empty list, sends the report on to the family.
    std::optional<std::vector<HidBytes>> match(const HidBytes& written)
    {
        std::lock_guard lock(mutex);
        for (const auto& entry : entries) {
            // The length is compared first, since std::equal would otherwise read past the end of
            // a report shorter than the prefix.
            if (written.size() >= entry.prefix.size() &&
                std::equal(entry.prefix.begin(), entry.prefix.end(), written.begin())) {
                return entry.replies;
            }
        }
        return std::nullopt;
    }
};

// One device on the bus and the family simulator that answers for it.
struct Plugged {
    std::shared_ptr<testing_support::SimHidDevice> device;
    std::shared_ptr<void> simulator;
    // Empty for a family whose version is fixed when it is plugged.
    std::function<void(const std::string&)> setVersion;
    // Empty for a family that takes no image this way.
    std::function<std::string()> reportedVersion;
    std::function<HidBytes()> receivedImage;
    std::shared_ptr<ScriptedAnswers> scripted = std::make_shared<ScriptedAnswers>();
};

struct PlugRequest {
    std::string family;
    std::string path;
    std::map<std::string, std::string> values; // hex-encoded texts already decoded

    // A key given with an empty value yields an empty text, not nullopt, so the fallback overload
    // below uses its default only when the key is absent.
    std::optional<std::string> text(const std::string& key) const
    {
        auto found = values.find(key);
        return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    std::string text(const std::string& key, const std::string& fallback) const { return text(key).value_or(fallback); }
};

// Numbers are given in decimal or with 0x in hexadecimal.
std::optional<long> number(const std::optional<std::string>& text)
{
    if (!text || text->empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    // Base 0 reads 0x10 as 16 and also 010 as 8, since a leading zero means octal. Text beyond the
    // range of long comes back clamped to its limits, not refused here.
    const long value = std::strtol(text->c_str(), &end, 0);
    if (*end != '\0') {
        return std::nullopt;
    }
    return value;
}

} // namespace

namespace sim_hid_control {

// The devices on the bus. Simulators of devices that left stay here until the bus goes: a write
// of the plug-in that took the family's responder just before the unplugging may still be
// answering through it.
class SimHidControlBus::Devices {
public:
    Devices() = default;
    ~Devices()
    {
        // The bus belongs to the process and outlives this object, so devices still plugged have
        // to be taken off it here. No lock is taken: no request may be running by now.
        for (const auto& [path, plugged] : mLive) {
            sim_hid_host::bus()->remove(path);
        }
    }
    Devices(const Devices&) = delete;
    Devices& operator=(const Devices&) = delete;

    std::string handle(const std::string& line)
    {
        const auto parts = sim_hid_control::words(line);
        if (parts.empty()) {
            return "error empty request";
        }
        const std::string& verb = parts[0];
        if (verb == "monitors") {
            return "ok " + std::to_string(sim_hid_host::runningMonitors());
        }
        if (parts.size() < 2) {
            return "error " + verb + " needs a path";
        }
        // plug() locks mMutex itself, and std::mutex is not recursive, so it has to be dispatched
        // before the lock below.
        if (verb == "plug") {
            return plug(parts);
        }
        std::lock_guard lock(mMutex);
        // What a device was sent, and whether it is still open, can be read after it left.
        if (verb == "writes" || verb == "features" || verb == "opens" || verb == "ports") {
            const Plugged* plugged = lastAt(parts[1]);
            if (plugged == nullptr) {
                return "error no device was at " + parts[1];
            }
            if (verb == "opens" || verb == "ports") {
                return "ok " + std::to_string(verb == "opens" ? plugged->device->openCount() : plugged->device->openPorts());
            }
            const auto reports = verb == "writes" ? plugged->device->writes() : plugged->device->sentFeatures();
            std::string answer = "ok";
            for (const auto& report : reports) {
                answer += " " + toHex(report);
            }
            return answer;
        }
        auto found = mLive.find(parts[1]);
        if (found == mLive.end()) {
            return "error no device at " + parts[1];
        }
        Plugged& plugged = found->second;
        if (verb == "unplug") {
            sim_hid_host::bus()->remove(parts[1]);
            // plugged refers into the map node, so it is moved out before the erase destroys that
            // node.
            mGone.emplace_back(parts[1], std::move(plugged));
            mLive.erase(found);
            return "ok";
        }
        // The first word after the path is the prefix, each further one a reply: 2001 0a0b 0c
        // gives the prefix 20 01 and the replies 0a 0b and 0c. With a prefix alone the list stays
        // empty and the report goes unanswered. The entry is stored once all words have decoded,
        // so a bad word changes nothing.
        if (verb == "answer" && parts.size() >= 3) {
            ScriptedAnswers::Entry entry;
            for (size_t at = 2; at < parts.size(); ++at) {
                auto bytes = fromHex(parts[at]);
                if (!bytes) {
                    return "error not hexadecimal: " + parts[at];
                }
                (at == 2 ? entry.prefix : entry.replies.emplace_back()) = std::move(*bytes);
            }
            // The write callback reads the script without mMutex, so the entry goes in under the
            // script's own lock. match() takes no other lock, so the order used here cannot form a
            // cycle with it.
            std::lock_guard scriptLock(plugged.scripted->mutex);
            plugged.scripted->entries.push_back(std::move(entry));
            return "ok";
        }
        if (verb == "input" && parts.size() == 3) {
            auto bytes = fromHex(parts[2]);
            if (!bytes || bytes->empty()) {
                return "error not a report: " + parts[2];
            }
            plugged.device->pushInput(*bytes);
            return "ok";
        }
        if (verb == "version" && parts.size() == 2) {
            if (!plugged.reportedVersion) {
                return "error this family's version cannot be read back";
            }
            return "ok " + toHex(plugged.reportedVersion());
        }
        if (verb == "image") {
            if (!plugged.receivedImage) {
                return "error this family takes no image";
            }
            return "ok " + toHex(plugged.receivedImage());
        }
        if (verb == "version" && parts.size() == 3) {
            auto text = fromHex(parts[2]);
            if (!text) {
                return "error not hexadecimal: " + parts[2];
            }
            if (!plugged.setVersion) {
                return "error this family's version is fixed when it is plugged";
            }
            plugged.setVersion(std::string(text->begin(), text->end()));
            return "ok";
        }
        return "error unknown request: " + line;
    }

private:
    std::string plug(const std::vector<std::string>& parts)
    {
        if (parts.size() < 3) {
            return "error plug needs a family and a path";
        }
        // All words are parsed before the lock and before anything touches the bus, so a malformed
        // request leaves no trace. A repeated key keeps its last value, and a key the family does
        // not read is ignored without an error.
        PlugRequest request{parts[1], parts[2], {}};
        for (size_t at = 3; at < parts.size(); ++at) {
            const auto equals = parts[at].find('=');
            if (equals == std::string::npos) {
                return "error not key=value: " + parts[at];
            }
            const std::string key = parts[at].substr(0, equals);
            const std::string value = parts[at].substr(equals + 1);
            // These four stay as typed because number() parses them later where they are used;
            // hex-decoding image=4096 would turn it into the two bytes 40 96.
            if (key == "vid" || key == "pid" || key == "type" || key == "image") {
                request.values[key] = value;
                continue;
            }
            auto text = fromHex(value);
            if (!text) {
                return "error not hexadecimal: " + parts[at];
            }
            request.values[key] = std::string(text->begin(), text->end());
        }
        std::lock_guard lock(mMutex);
        // Checked before make(), which already puts the new device on the bus.
        if (mLive.count(request.path) != 0) {
            return "error a device is already at " + request.path;
        }
        std::string problem;
        // Each failure in make() returns before a device is added, so there is nothing to undo
        // here.
        auto plugged = make(request, problem);
        if (!plugged) {
            return "error " + problem;
        }
        // The family answers through the test's script first.
        const auto own = plugged->device->responder();
        // own is copied before onWrite installs the wrapper around it. The lambda captures both by
        // value, because plugged is moved into the map below and a write may still come through
        // the callback after the device has left. With no script entry and no family responder the
        // reply list is empty.
        plugged->device->onWrite([scripted = plugged->scripted, own](const HidBytes& written) {
            if (auto replies = scripted->match(written)) {
                return *replies;
            }
            return own ? own(written) : std::vector<HidBytes>{};
        });
        mLive.emplace(request.path, std::move(*plugged));
        // Announced last, so that a handler that opens the path at once finds a finished device
        // with its script in place.
        sim_hid_host::arrive(request.path);
        return "ok";
    }

    // mMutex held.
    static std::optional<Plugged> make(const PlugRequest& request, std::string& problem)
    {
        const auto bus = sim_hid_host::bus();
        Plugged plugged;
        // Handled before the identity checks: the headset brings its own device, so this family
        // needs no pid, and a given vid or pid is not looked at. No version callback is set, so
        // later version requests are refused.
        if (request.family == "codec") {
            testing_support::SimCodecHeadset::Options options;
            options.path = request.path;
            options.usbSerial = request.text("serial", options.usbSerial);
            options.product = request.text("product", options.product);
            options.version = request.text("version", options.version);
            auto headset = std::make_shared<testing_support::SimCodecHeadset>(*bus, options);
            plugged.device = headset->chip().device();
            plugged.simulator = headset;
            return plugged;
        }

        testing_support::SimHidIdentity identity;
        identity.path = request.path;
        const auto vendor = number(request.text("vid"));
        const auto product = number(request.text("pid"));
        // Tells a missing vid, which keeps the default, from one that does not parse: vid=zz gives
        // no number but was given, so it is refused.
        const bool vendorGiven = request.text("vid").has_value();
        if (!product || *product <= 0 || *product > 0xFFFF || (vendorGiven && (!vendor || *vendor <= 0 || *vendor > 0xFFFF))) {
            problem = "plug needs pid (and takes vid) as a 16-bit number";
            return std::nullopt;
        }
        identity.vendorId = static_cast<uint16_t>(vendor.value_or(identity.vendorId));
        identity.productId = static_cast<uint16_t>(*product);
        // The default is dereferenced even when the request names a serial, so a fresh
        // SimHidIdentity has to hold both texts.
        identity.serialNumber = request.text("serial", *identity.serialNumber);
        identity.product = request.text("product", *identity.product);

        if (request.family == "accessory") {
            testing_support::SimAccessory::Identity own;
            own.serial = request.text("serial", own.serial);
            own.model = request.text("model", request.text("product", own.model));
            own.version = request.text("version", own.version);
            own.deviceType = static_cast<int>(number(request.text("type")).value_or(own.deviceType));
            const auto image = number(request.text("image"));
            // image=0 and image=abc are refused, while leaving the key out skips the upgrade setup
            // below. The check comes before bus->add, so a refusal leaves the bus as it was.
            if (request.text("image") && (!image || *image <= 0)) {
                problem = "image needs a size in bytes";
                return std::nullopt;
            }
            // A headset of the line that takes images this way speaks report 34 too, which marks it
            // as the maker's own HID accessory.
            plugged.device = bus->add(identity, image ? testing_support::simConsumerPage({0x02, 0x05, 0x07, 0x21, 0x22},
                                                                                         {0x04, 0x06, 0x0C, 0x20, 0x22})
                                                      : testing_support::simAccessoryUpgradePage());
            auto accessory = std::make_shared<testing_support::SimAccessory>(plugged.device, own);
            if (image) {
                testing_support::SimAccessory::UpgradeScript script;
                script.imageSize = static_cast<std::size_t>(*image);
                script.comeBackUpgraded = true;
                accessory->setUpgradeScript(script);
                // An accessory that takes images lists its upgrade source (usage 19) among its
                // settings: 0, upgrades come from this host.
                accessory->setCapabilities({19});
                accessory->setValue(19, {0});
            }
            plugged.setVersion = [accessory](const std::string& version) { accessory->setVersion(version); };
            plugged.reportedVersion = [accessory] { return accessory->reportedVersion(); };
            plugged.receivedImage = [accessory] { return accessory->receivedImage(); };
            plugged.simulator = accessory;
            return plugged;
        }
        if (request.family == "ob") {
            testing_support::SimObDevice::Identity own;
            own.serial = request.text("serial", own.serial);
            own.version = request.text("version", own.version);
            plugged.device = bus->add(identity, testing_support::simObPage());
            auto device = std::make_shared<testing_support::SimObDevice>(plugged.device, own);
            // No read-back callback is set, so this family's version can be changed but not
            // queried.
            plugged.setVersion = [device](const std::string& version) { device->setVersion(version); };
            plugged.simulator = device;
            return plugged;
        }
        if (request.family == "pxbase") {
            testing_support::SimPxBase::Options options;
            options.baseSerial = request.text("serial", options.baseSerial);
            options.version = request.text("version", options.version);
            plugged.device = bus->add(identity, testing_support::simPxBasePage());
            // Neither version callback is set: the version in options cannot be changed by a later
            // request.
            plugged.simulator = std::make_shared<testing_support::SimPxBase>(plugged.device, options);
            return plugged;
        }
        if (request.family == "zib") {
            plugged.device = bus->add(identity, testing_support::simZibAdapterPage());
            auto adapter = std::make_shared<testing_support::SimZibAdapter>(plugged.device);
            if (auto version = request.text("version")) {
                adapter->setVersion(*version);
            }
            plugged.setVersion = [adapter](const std::string& version) { adapter->setVersion(version); };
            plugged.simulator = adapter;
            return plugged;
        }
        problem = "unknown family " + request.family;
        return std::nullopt;
    }

    // mMutex held: the device at path now, else the last one that was there.
    const Plugged* lastAt(const std::string& path) const
    {
        auto live = mLive.find(path);
        if (live != mLive.end()) {
            return &live->second;
        }
        // Newest first: after two devices in turn have left the same path, mGone holds both and
        // the second is the one found.
        for (auto gone = mGone.rbegin(); gone != mGone.rend(); ++gone) {
            if (gone->first == path) {
                return &gone->second;
            }
        }
        return nullptr;
    }

    std::mutex mMutex;
    std::map<std::string, Plugged> mLive;                 // guarded by mMutex
    // Kept in order of departure, which lastAt() relies on; entries are not removed.
    std::vector<std::pair<std::string, Plugged>> mGone; // guarded by mMutex
};


SimHidControlBus::SimHidControlBus() : mDevices(std::make_unique<Devices>()) {}

// Defined here, where Devices is complete, because the unique_ptr needs the full type to delete
// it.
SimHidControlBus::~SimHidControlBus() = default;

std::string SimHidControlBus::handle(const std::string& line)
{
    return mDevices->handle(line);
}

} // namespace sim_hid_control
