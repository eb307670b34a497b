#pragma once

// The adapter against the real network hub and request manager, with a loopback HTTPS server of
// the run-time test authority as device management (service type 44), a manual timer manager on
// the core and a core whose settings the test sets.

#include "Services/Adapters/TarskAdapter/TarskAdapter.h"
#include "testing/FakeTessaryClient.h"
#include "testing/FakeTimerManager.h"
#include "testing/LogCapture.h"
#include "testing/SignInCloudRig.h"

#include <cpprest/json.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarsk_testing {

using namespace signin_testing;

constexpr const char* kInstallation = "5f0c2b1e-8d4a-4c1b-9e2f-3a6d7c8b9e01";
constexpr const char* kOrg = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr const char* kUser = "11111111-2222-4333-8444-555555555555";
constexpr const char* kClientString = "Varen Perivox/1.0 (Linux)";

class NamedClient : public FakeTessaryClient {
public:
    std::string getClientString() override { return kClientString; }
};

// A core with settings of its own; `onOrgRead` runs each time "orgUuid" is read, which the adapter
// does once for every report it sends.
class TarskCore : public FakeCoreFramework {
public:
    std::string getFeatureSetting(const std::string& name, IFeatureSettingsManager::SettingValueCallback) override
    {
        std::function<void(int)> hook;
        std::string value;
        int reads = 0;
        {
            std::lock_guard lock(mSettingsMutex);
            const auto found = mSettings.find(name);
            if (found != mSettings.end()) {
                value = found->second;
            }
            if (name == "orgUuid") {
                reads = ++mOrgReads;
                hook = mOnOrgRead;
            }
        }
        if (hook) {
            hook(reads);
        }
        return value;
    }
    void setting(const std::string& name, const std::string& value)
    {
        std::lock_guard lock(mSettingsMutex);
        mSettings[name] = value;
    }
    void unset(const std::string& name)
    {
        std::lock_guard lock(mSettingsMutex);
        mSettings.erase(name);
    }
    void onOrgRead(std::function<void(int)> hook)
    {
        std::lock_guard lock(mSettingsMutex);
        mOnOrgRead = std::move(hook);
    }

private:
    std::mutex mSettingsMutex;
    std::map<std::string, std::string> mSettings; // guarded by mSettingsMutex
    std::function<void(int)> mOnOrgRead;          // guarded by mSettingsMutex
    int mOrgReads = 0;                            // guarded by mSettingsMutex
};

// What each report's callback received, by the report's tag.
struct Reply {
    std::string tag;
    std::string duration;
    std::string peripherals;
    int32_t code = 0;
};

class Replies {
public:
    TarskPostCallback callbackFor(const std::string& tag)
    {
        return [state = mState, tag](const std::string& duration, const std::string& peripherals, int32_t code) {
            std::lock_guard lock(state->mutex);
            state->replies.push_back({tag, duration, peripherals, code});
        };
    }
    std::vector<Reply> all() const
    {
        std::lock_guard lock(mState->mutex);
        return mState->replies;
    }
    bool waitFor(size_t count) const
    {
        return eventually([&] { return all().size() >= count; });
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<Reply> replies;
    };
    std::shared_ptr<State> mState = std::make_shared<State>();
};

// One device as the plug-in reports it.
inline TarskAdapter::Inventory device(const std::string& serial, const std::string& vendor = "Varen")
{
    return {{"serial", serial},           {"model", "Varen 141 MS"},   {"product", "headset"},
            {"vendor", vendor},           {"type", "headset"},         {"deviceId", "dev-" + serial},
            {"softwareVersion", "1.2.3"}, {"connectionType", "usb"},   {"connectionStatus", "connected"}};
}

// The serial of the first peripheral of a posted document; empty when there is none.
inline std::string serialOf(const std::string& body)
{
    try {
        const auto document = web::json::value::parse(body);
        return document.at("peripherals").at(0).at("serial").as_string();
    } catch (const std::exception&) {
        return {};
    }
}

struct TarskRig {
    TarskRig()
    {
        core->setTimerManager(timers);
        core->setTessaryClient(std::make_shared<NamedClient>());
        core->setInstallationIdentifier(kInstallation);
        core->setting("orgUuid", kOrg);
        core->setting("user-uuid", kUser);
        hub = std::make_unique<HubRig>(core);
        hub->catalogue->setServiceUrl(TarskAdapter::kDeviceManagementService, hub->server->url());
        adapter = std::make_shared<TarskAdapter>(dovra::handle<ICoreFramework>(core));
        adapter->initialize();
    }
    ~TarskRig() { core->onOrgRead({}); }

    std::vector<RecordedRequest> posts() const { return hub->server->requests(); }
    // The serials of the posted documents in the order the adapter sent them.
    static std::vector<std::string> sentOrder()
    {
        std::vector<std::string> serials;
        for (const auto& line : LogCapture::instance().lines()) {
            if (line.message.rfind("JSON:", 0) == 0) {
                serials.push_back(serialOf(line.message.substr(5)));
            }
        }
        return serials;
    }
    // The retries waiting on the manual timer manager, by their delays.
    std::vector<int64_t> retryDelays() const
    {
        std::vector<int64_t> delays;
        for (const auto& timer : timers->timers()) {
            if (timer.function == "scheduleRetry") {
                delays.push_back(timer.delayMs);
            }
        }
        return delays;
    }

    std::shared_ptr<FakeTimerManager> timers = std::make_shared<FakeTimerManager>();
    std::shared_ptr<TarskCore> core = std::make_shared<TarskCore>();
    std::unique_ptr<HubRig> hub;
    std::shared_ptr<TarskAdapter> adapter;
};

} // namespace tarsk_testing
