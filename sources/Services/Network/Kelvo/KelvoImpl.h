#pragma once

#include "Services/Network/IKelvo.h"
#include "Services/Network/Kelvo/RegionInfo.h"
#include "Utilities/Handle.h"
#include "Utilities/TimerManager/TimerManager.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class ICoreFramework;

namespace web::json {
class value;
}

namespace network {

class IHttpRequestManager;
class IMicroServices;
class KelvoImpl;
class RestResponse;
struct RestRequest;

// Marks one registration attempt as running for as long as any callback of the attempt holds it;
// the last one to let go ends the attempt (and starts a forced attempt that had to wait).
class ScopedPendingRequest {
public:
    explicit ScopedPendingRequest(std::weak_ptr<KelvoImpl> owner);
    ~ScopedPendingRequest();
    ScopedPendingRequest(const ScopedPendingRequest&) = delete;
    ScopedPendingRequest& operator=(const ScopedPendingRequest&) = delete;

private:
    const std::weak_ptr<KelvoImpl> mOwner;
};

// The desktop's registration as a cloud device: a new registration (POST with the region and the
// full catalogue fetched first), its renewal (PUT of the known record) every 20 to 24 hours, a
// configuration read (GET) when a recent registration is known but this run has seen no answer,
// and its deletion at sign-out. Answers fill the user and organisation ids, the device and
// event-channel URLs of the catalogue, and the settings "Devices" and "FeatureToggleHash".
//
// Make it with std::make_shared. Every asynchronous step holds it weakly and does nothing once it
// is gone; the caller's completion is then never called. Deleting the registration (sign-out)
// stops the renewal timer, and an attempt begun before it sends nothing more and keeps nothing of
// its answers (its caller hears 3000). One attempt runs at a time (others are
// answered with 4); a forced attempt that arrives meanwhile starts once, when the running one ends.
// No lock is held while a request is sent or a completion is called.
class KelvoImpl : public IKelvo, public std::enable_shared_from_this<KelvoImpl> {
public:
    static constexpr const char* kLastSuccessSetting = "LastTimeOfSuccessfullKelvoRegistration";
    static constexpr int64_t kRefreshMinimumMs = 72000000;     // 20 hours
    static constexpr int64_t kRefreshMaximumMs = 86400000;     // 24 hours
    static constexpr int64_t kRetryMinimumMs = 1800000;        // 30 minutes
    static constexpr int64_t kRetryMaximumMs = 5400000;        // 90 minutes

    KelvoImpl(dovra::handle<ICoreFramework> core, std::shared_ptr<IHttpRequestManager> httpRequestManager,
              std::shared_ptr<IMicroServices> microServices);
    ~KelvoImpl() override;

    // IKelvo
    void initialize() override;
    std::shared_ptr<void> reservedComponentA() override;
    std::shared_ptr<void> reservedComponentB() override;
    std::shared_ptr<void> reservedComponentC() override;
    std::vector<std::string> reservedList() override;
    std::shared_ptr<void> reservedComponentD() override;
    int32_t reservedMode() override;
    dovra::guid getUserId() override;
    RegionInfo getRegionInfo() override;
    std::string getDeviceType() override;
    std::string getOrgId() override;
    int32_t reservedFlags() override;
    void fetchRegionInfo(RegionCompletion completion) override;
    bool isRegistered() override;
    bool isReservedName(const std::string& name) override;
    void registerKelvo(bool force, Completion completion) override;
    void refreshKelvo(Completion completion) override;
    void unregisterKelvo(Completion completion) override;
    void setExtraKelvoPayload(const std::string& payload) override;
    void overrideMicroServices(const std::string& services) override;
    void reservedOperation(const std::string& first, const std::string& second) override;
    void reservedOperation(const std::string& first) override;

    // Ends the running attempt (ScopedPendingRequest's destructor).
    void clearKelvoRequestPending();

    // Reading the service's answers. Public so the fuzz targets reach them; the program calls them
    // only from its own answer handling.
    // A successful answer of a registration, renewal or configuration read.
    void processRegistrationResponse(const RestResponse& response);
    // Reads the region keys the object has into the known region.
    void parseRegionInfo(const web::json::value& region);

private:
    using PendingRequest = std::shared_ptr<ScopedPendingRequest>;

    // Lifecycle and results.
    void reRegisterKelvo(bool forced, Completion completion);
    void reRegisterAfterRegion(const RegionInfo& region, const Completion& completion, const PendingRequest& pending,
                               uint64_t session);
    void onInitialRegistrationAnswer(const RestResponse& response, const Completion& completion, uint64_t session);
    void onRenewalAnswer(const RestResponse& response, bool sentEtag, int64_t elapsedMs, const Completion& completion,
                         uint64_t session);
    // Whether the user of `session` is still the signed-in one: a step of an attempt begun before
    // a sign-out neither sends nor keeps anything.
    bool isCurrent(uint64_t session) const;
    void startRefreshTimer(int64_t delayMs);
    void resetRefreshTimer();
    void onRefreshTimer();
    // Milliseconds since the last success stored; 0 stored (or none) gives the whole clock.
    int64_t timeSinceLastSuccess();
    void stampLastSuccess();
    void clearLastSuccess();

    // Requests.
    web::json::value buildRegistrationBody();
    void applyExtraPayload(web::json::value& body);
    bool addFeatureToggleEtag(RestRequest& request);
    void doInitialKelvoRegistration(const web::json::value& body, Completion completion, uint64_t session);
    void reRegisterKelvoWithServer(web::json::value body, Completion completion, uint64_t session);
    void fetchConfiguration(uint64_t session);
    // An answer of 304 to a request that carried the ETag: the record held is still the
    // service's.
    void keepUnchangedRecord();

    // Reading an answer.
    void clearPlantorEntitlements();
    void parseFeatureToggles(const web::json::value& body);
    void parseToggleList(const web::json::value& list);
    void parseDeviceRecord(const web::json::value& body);
    void storeDevicesJson(const web::json::value& body);
    web::json::value getDevicesJson();
    void parseDeviceInfo(const web::json::value& record);
    // Callers hold mMutex.
    void parseOrgIdLocked(const web::json::value& record);
    void storeFeatureToggleEtag(const RestResponse& response);
    void onRegionAnswer(const RestResponse& response, const RegionCompletion& completion);

    // Settings; each does nothing (or answers "") once the core or its service is gone.
    std::shared_ptr<ICoreFramework> core() const;
    std::string featureSetting(const std::string& name);
    void setFeatureSetting(const std::string& name, const std::string& value, bool persist);
    std::string storedSetting(const std::string& name);
    void storeSetting(const std::string& name, const std::string& value, bool persist);
    void notifyProcessingComplete();

    const dovra::handle<ICoreFramework> mCoreFramework;
    const std::shared_ptr<IHttpRequestManager> mHttpRequestManager;
    const std::shared_ptr<IMicroServices> mMicroServices;

    std::mutex mMutex;
    std::string mDevices;     // guarded by mMutex; the record without "features"."developer"
    dovra::guid mSelfUserId;  // guarded by mMutex
    RegionInfo mRegionInfo;   // guarded by mMutex
    std::string mOrgId;       // guarded by mMutex
    std::string mExtraPayload; // guarded by mMutex

    std::mutex mTimerMutex;
    TimerHandle mRefreshTimer; // guarded by mTimerMutex

    std::atomic<bool> mHadSuccessfulRegistration{false};
    const int64_t mRecentRefreshWindowMs = 3600000;
    std::atomic<bool> mForcedRegistrationDeferred{false};
    std::atomic<bool> mRequestPending{false};
    // Counts sign-outs: attempts keep the value they began with.
    std::atomic<uint64_t> mSession{0};
};

} // namespace network
