// The registration's lifecycle: restore, the one attempt at a time, renewal or new registration,
// the results of the senders, the refresh timer and the deletion at sign-out.
#include "Services/Network/Kelvo/KelvoImpl.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/Network/HttpRequestManager.h"
#include "Services/Network/IMicroServices.h"
#include "Services/Network/Kelvo/KelvoSettings.h"
#include "Services/Network/RestRequest.h"
#include "Services/Network/RestResponse.h"
#include "Utilities/Assert.h"
#include "Utilities/PolicyValues.h"
#include "Utilities/Random.h"
#include "Utilities/Result.h"
#include "Utilities/RootLogger.h"
#include "Utilities/Time.h"

#include <cpprest/json.h>

#include <charconv>
#include <exception>
#include <utility>

namespace network {

namespace {

// Accepts the text only if the whole of it is one number that fits: "1500" gives 1500, while
// "1500ms", an empty text or an overflowing number gives 0. Callers therefore can't tell an
// unreadable value from a stored 0.
int64_t parseMilliseconds(const std::string& text)
{
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return 0;
    }
    return value;
}

// Lets callers pass an empty completion, since calling an empty std::function would throw. The
// text argument is left empty.
void answer(const IKelvo::Completion& completion, int code)
{
    if (completion) {
        completion(code, {});
    }
}

} // namespace

// ScopedPendingRequest -----------------------------------------------------------------------------

ScopedPendingRequest::ScopedPendingRequest(std::weak_ptr<KelvoImpl> owner) : mOwner(std::move(owner)) {}

// Runs on whichever thread drops the last copy of the pending marker. The locked pointer keeps the
// owner alive for the length of the call; if the owner is already gone there is no flag left to
// clear.
ScopedPendingRequest::~ScopedPendingRequest()
{
    const auto owner = mOwner.lock();
    if (!owner) {
        return;
    }
    // Clearing the flag may start a whole deferred attempt, which can throw. An exception leaving
    // a destructor would end the program, so it is logged here instead.
    try {
        owner->clearKelvoRequestPending();
    } catch (const std::exception& error) {
        DOVRA_LOG_ERROR(std::string("Ending a registration attempt failed: ") + error.what());
    }
}

// Construction and restore -------------------------------------------------------------------------

KelvoImpl::KelvoImpl(dovra::handle<ICoreFramework> core, std::shared_ptr<IHttpRequestManager> httpRequestManager,
                     std::shared_ptr<IMicroServices> microServices)
    : mCoreFramework(std::move(core)),
      mHttpRequestManager(std::move(httpRequestManager)),
      mMicroServices(std::move(microServices))
{
}

KelvoImpl::~KelvoImpl() = default;

// Restores what earlier runs stored, without sending anything. A device record that can't be
// parsed is logged and skipped, and the region and extra payload are still read.
void KelvoImpl::initialize()
{
    const std::string devices = storedSetting(kelvo_settings::kDevices);
    const std::string region = storedSetting(kelvo_settings::kRegion);
    if (!devices.empty()) {
        try {
            const web::json::value record = web::json::value::parse(devices);
            storeDevicesJson(record);
            // Reads the record back through getDevicesJson, so the ids are taken from the form
            // that is kept in memory and not from the raw setting.
            parseDeviceInfo(getDevicesJson());
        } catch (const std::exception& error) {
            DOVRA_LOG_WARN(std::string("Failed to read back device info from the database: ") + error.what());
        }
    }
    if (!region.empty()) {
        // This overload reports bad JSON through the error code instead of throwing, so an
        // unreadable region simply leaves the known one as it was.
        std::error_code error;
        const web::json::value parsed = web::json::value::parse(region, error);
        if (!error) {
            parseRegionInfo(parsed);
        }
    }
    const std::string extra = storedSetting(kelvo_settings::kExtraPayload);
    std::lock_guard lock(mMutex);
    mExtraPayload = extra;
}

// Accessors ------------------------------------------------------------------------------------------

std::shared_ptr<void> KelvoImpl::reservedComponentA()
{
    return {};
}

std::shared_ptr<void> KelvoImpl::reservedComponentB()
{
    return {};
}

std::shared_ptr<void> KelvoImpl::reservedComponentC()
{
    return {};
}

std::vector<std::string> KelvoImpl::reservedList()
{
    return {};
}

std::shared_ptr<void> KelvoImpl::reservedComponentD()
{
    return {};
}

int32_t KelvoImpl::reservedMode()
{
    return 2;
}

// Returns a copy made under mMutex, as getRegionInfo and getOrgId do, so an answer being read on
// another thread can't change the value halfway through.
dovra::guid KelvoImpl::getUserId()
{
    std::lock_guard lock(mMutex);
    return mSelfUserId;
}

RegionInfo KelvoImpl::getRegionInfo()
{
    std::lock_guard lock(mMutex);
    return mRegionInfo;
}

std::string KelvoImpl::getDeviceType()
{
    return "WINDOWS";
}

std::string KelvoImpl::getOrgId()
{
    std::lock_guard lock(mMutex);
    return mOrgId;
}

int32_t KelvoImpl::reservedFlags()
{
    return 0;
}

bool KelvoImpl::isRegistered()
{
    return false;
}

bool KelvoImpl::isReservedName(const std::string&)
{
    return false;
}

void KelvoImpl::overrideMicroServices(const std::string&)
{
    DOVRA_LOG_ERROR("Overriding of the micro services not allowed.");
    DOVRA_REPORT_FAILURE("false", "");
}

void KelvoImpl::reservedOperation(const std::string&, const std::string&) {}

void KelvoImpl::reservedOperation(const std::string&) {}

// Registration -----------------------------------------------------------------------------------------

bool KelvoImpl::isCurrent(uint64_t session) const
{
    return session == mSession.load();
}

// Without force, a known device record turns the call into a renewal through refreshKelvo. With
// force, or with no record, it fetches the region, then the catalogue, and then sends a new
// registration. The session number taken at the start is checked after each fetch, so a sign-out
// in between ends the chain with kFailure.
void KelvoImpl::registerKelvo(bool force, Completion completion)
{
    if (!force && !getDevicesJson().is_null()) {
        refreshKelvo([weakSelf = weak_from_this(), completion](int code, const std::string& text) {
            if (weakSelf.lock() && completion) {
                completion(code, text);
            }
        });
        return;
    }
    const uint64_t session = mSession.load();
    fetchRegionInfo([weakSelf = weak_from_this(), completion, session](const RegionInfo& region,
                                                                       const dovra::Result& result) {
        const auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        if (!self->isCurrent(session)) {
            answer(completion, kelvo_result::kFailure);
            return;
        }
        // A failed region fetch is not fatal: the chain goes on to the catalogue. A failed
        // catalogue fetch does end it.
        if (result.errorCode() != 0) {
            DOVRA_LOG_WARN("Failed to fetch region info, using defaults.");
        } else {
            DOVRA_LOG_DEBUG("Fetch region info successful for user activation, countryCode: " + region.countryCode +
                            ", regionCode: " + region.regionCode + ", timeZone: " + region.timeZone);
        }
        self->mMicroServices->fetchMicroServices(
            [weakSelf, completion, session](const web::json::value&, const dovra::Result& catalogue) {
                const auto owner = weakSelf.lock();
                if (!owner) {
                    return;
                }
                if (!owner->isCurrent(session)) {
                    answer(completion, kelvo_result::kFailure);
                    return;
                }
                if (!catalogue.isSuccess()) {
                    // An HTTP failure without an "errorCode" carries 0, which would read as success.
                    const int32_t code = catalogue.errorCode();
                    answer(completion, code != 0 ? code : kelvo_result::kFailure);
                    return;
                }
                owner->doInitialKelvoRegistration(owner->buildRegistrationBody(), completion, session);
            },
            CatalogType::Full, "");
    });
}

void KelvoImpl::refreshKelvo(Completion completion)
{
    reRegisterKelvo(false, std::move(completion));
}

// The common path for timer renewals, refreshes and forced registrations. It claims the single
// attempt slot, decides whether the last success is recent enough to skip the work, and otherwise
// goes through region and catalogue to the sender. Forced calls ignore the recent check.
void KelvoImpl::reRegisterKelvo(bool forced, Completion completion)
{
    DOVRA_LOG_DEBUG(std::string("isForced: ") + (forced ? "true" : "false"));
    bool expected = false;
    // Test and set in one atomic step, so of two threads arriving together just one goes on. The
    // other is answered at once, and if it was forced, a flag is left for
    // clearKelvoRequestPending. Several refused forced calls leave the same single flag, and so
    // lead to one later attempt.
    if (!mRequestPending.compare_exchange_strong(expected, true)) {
        DOVRA_LOG_DEBUG("KELVO refresh is pending ignoring current requests.");
        answer(completion, kelvo_result::kIgnoredPending);
        if (forced) {
            mForcedRegistrationDeferred = true;
        }
        return;
    }
    DOVRA_LOG_DEBUG("Pending KELVO Request starting");
    // From here on the flag is lowered by this object's destructor, on early returns too.
    // Callbacks that belong to the attempt must capture a copy, or the slot opens while they still
    // run. It needs an object owned by a shared_ptr: otherwise weak_from_this is empty and the
    // flag would stay up.
    auto pending = std::make_shared<ScopedPendingRequest>(weak_from_this());
    const uint64_t session = mSession.load();

    const int64_t timeSinceLastRefresh = timeSinceLastSuccess();
    DOVRA_ASSERT(timeSinceLastRefresh >= 0);
    // A last success in the future (the clock stepped back) is not taken for recent: otherwise
    // nothing would renew until the clock caught up.
    // Divided with the renewal's own wait, so that the two keep their proportion.
    const int64_t recentWindowMs =
        SystemPolicy::dividedDelay(std::chrono::milliseconds(mRecentRefreshWindowMs)).count();
    // With an undivided window of 3600000 ms, a success 3599999 ms ago is recent and one 3600000
    // ms ago is not.
    const bool recent = timeSinceLastRefresh >= 0 && timeSinceLastRefresh < recentWindowMs;

    if (forced || !recent) {
        // The region's result is ignored: whatever region is handed over, the renewal goes on.
        fetchRegionInfo([weakSelf = weak_from_this(), completion, pending, session](const RegionInfo& region,
                                                                                     const dovra::Result&) {
            if (const auto self = weakSelf.lock()) {
                self->reRegisterAfterRegion(region, completion, pending, session);
            }
        });
        return;
    }
    DOVRA_LOG_DEBUG("KELVO was refreshed recently, checking what to do: " + std::to_string(timeSinceLastRefresh));
    // The caller is answered before any request goes out. The configuration read further down gets
    // neither the completion nor the pending marker, so the attempt slot opens again as soon as
    // this function returns.
    answer(completion, kelvo_result::kSuccess);
    if (mHadSuccessfulRegistration) {
        DOVRA_LOG_DEBUG("KELVO was refreshed recently, we already had a successfull registration in this client "
                        "session, fully ignoring current requests.");
        return;
    }
    DOVRA_LOG_DEBUG("KELVO was refreshed recently, we complete the call as success, but in parallel also go and hit "
                    "KELVO as we haven't had a successfull registration yet in this client session.");
    fetchConfiguration(session);
}

void KelvoImpl::reRegisterAfterRegion(const RegionInfo& region, const Completion& completion,
                                      const PendingRequest& pending, uint64_t session)
{
    // The sign-out may have happened while the region was being fetched. Returning here also drops
    // this callback's hold on the pending marker.
    if (!isCurrent(session)) {
        answer(completion, kelvo_result::kFailure);
        return;
    }
    // The catalogue's result is ignored here, unlike in registerKelvo, so a renewal goes ahead
    // even when the fetch failed.
    mMicroServices->fetchMicroServices(
        [weakSelf = weak_from_this(), region, completion, pending, session](const web::json::value&,
                                                                             const dovra::Result&) {
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            if (!self->isCurrent(session)) {
                answer(completion, kelvo_result::kFailure);
                return;
            }
            // The attempt stays running until the sender's answer has been handled.
            const Completion held = [weakSelf, completion, pending](int code, const std::string& text) {
                if (weakSelf.lock() && completion) {
                    completion(code, text);
                }
            };
            // Read only now, after both fetches, so the choice between renewal and new
            // registration rests on the record as it is at sending time. The body is a separate
            // value, and the edits below don't touch the stored record.
            web::json::value body = self->getDevicesJson();
            if (body.is_null()) {
                DOVRA_LOG_DEBUG("Re-register KELVO (Devices == NULL), so do new initial registration");
                self->doInitialKelvoRegistration(self->buildRegistrationBody(), held, session);
                return;
            }
            body["deviceType"] = web::json::value::string(self->getDeviceType());
            if (region.isAnySet()) {
                // The two codes are sent as a pair or not at all: a country code with an empty
                // region code makes both null. When the region has nothing set, the record's own
                // values stay in the body.
                const bool both = !region.countryCode.empty() && !region.regionCode.empty();
                body["countryCode"] =
                    both ? web::json::value::string(region.countryCode) : web::json::value::null();
                body["regionCode"] = both ? web::json::value::string(region.regionCode) : web::json::value::null();
            }
            self->reRegisterKelvoWithServer(std::move(body), held, session);
        },
        CatalogType::Full, "");
}

void KelvoImpl::clearKelvoRequestPending()
{
    // Must come before the deferred start below. reRegisterKelvo claims this same flag, and with
    // it still up the new attempt would be refused and deferred once more.
    mRequestPending = false;
    // Written once the flag is down, so whoever reads the line may start the next attempt.
    DOVRA_LOG_DEBUG("Clearing Pending KELVO Request");
    bool expected = true;
    // Takes the deferred flag and clears it in one step, so it starts one attempt even if two
    // threads get here.
    if (mForcedRegistrationDeferred.compare_exchange_strong(expected, false)) {
        DOVRA_LOG_DEBUG("Kicking off a new forced registration as the previous one was ignored as there was a "
                        "pending request.");
        // The completion does nothing because the callers that were refused have already been
        // answered with kIgnoredPending.
        reRegisterKelvo(true, [](int, const std::string&) {});
    }
}

// Handles the answer to a new registration. The record is processed and the time stamped before
// the completion runs, so the caller already sees the new state. A failure ends here without
// another try, which is what keeps the fallback in onRenewalAnswer from looping.
void KelvoImpl::onInitialRegistrationAnswer(const RestResponse& response, const Completion& completion,
                                            uint64_t session)
{
    if (!isCurrent(session)) {
        DOVRA_LOG_INFO("A registration answer came after the sign-out; it is not kept");
        answer(completion, kelvo_result::kFailure);
        return;
    }
    const bool registered = !response.errorHappened() && response.hasJson();
    if (registered) {
        processRegistrationResponse(response);
        stampLastSuccess();
    } else {
        DOVRA_LOG_WARN("Failed to register device");
    }
    if (response.httpStatusCode() == 451) {
        answer(completion, kelvo_result::kUnavailableForLegalReasons);
        DOVRA_LOG_WARN("HTTP Response 451 unavailable Legal Error");
    } else {
        // A 2xx without a record registered nothing, so it is not reported as a registration.
        answer(completion, registered ? kelvo_result::kSuccess : kelvo_result::kFailure);
    }
    notifyProcessingComplete();
}

// Sorts a renewal's answer into four cases: a record to keep, an unchanged record, a record the
// service rejects (400 or 404), and any other failure. Only the third sends another request; the
// others answer the completion here.
void KelvoImpl::onRenewalAnswer(const RestResponse& response, bool sentEtag, int64_t elapsedMs,
                                const Completion& completion, uint64_t session)
{
    DOVRA_LOG_INFO("KELVO Registration request time: " + std::to_string(elapsedMs));
    if (!isCurrent(session)) {
        DOVRA_LOG_INFO("A registration answer came after the sign-out; it is not kept");
        answer(completion, kelvo_result::kFailure);
        return;
    }
    const uint16_t status = response.httpStatusCode();
    if (!response.errorHappened() && response.hasJson()) {
        DOVRA_LOG_DEBUG("Received response from KELVO");
        processRegistrationResponse(response);
        stampLastSuccess();
        answer(completion, kelvo_result::kSuccess);
    } else if (sentEtag && status == 304) {
        // The record held is still the service's: a renewal that changed nothing.
        DOVRA_LOG_DEBUG("KELVO registration is unchanged");
        keepUnchangedRecord();
        stampLastSuccess();
        answer(completion, kelvo_result::kSuccess);
    } else if (status == 400 || status == 404) {
        clearLastSuccess();
        {
            // The extra scope releases mMutex before the new registration is built and sent below,
            // as the class allows no lock during a request.
            std::lock_guard lock(mMutex);
            mDevices.clear();
        }
        DOVRA_LOG_WARN("Received error response from KELVO, status code = " + std::to_string(status) +
                       ". Will retry only once");
        notifyProcessingComplete();
        // The completion is handed on without being answered here, so the caller hears once, with
        // the outcome of the new registration. It also carries the pending marker, which keeps the
        // attempt running until then.
        doInitialKelvoRegistration(buildRegistrationBody(), completion, session);
        return;
    } else {
        // The device record is kept, unlike in the 400 and 404 case, so the next attempt can still
        // be a renewal of it.
        clearLastSuccess();
        answer(completion, kelvo_result::kFailure);
    }
    notifyProcessingComplete();
}

// A 304 brings no record to process, so what is left to do is mark this run as having had a
// success and schedule the next renewal.
void KelvoImpl::keepUnchangedRecord()
{
    mHadSuccessfulRegistration = true;
    startRefreshTimer(0);
}

// Refresh timer ----------------------------------------------------------------------------------------

void KelvoImpl::startRefreshTimer(int64_t delayMs)
{
    // 0 stands for the normal renewal interval, drawn at random between 20 and 24 hours. Other
    // values, such as the 30 to 90 minutes of a retry, are taken as given. The limits fit an
    // int32_t: the larger is 86400000.
    if (delayMs == 0) {
        delayMs = dovra::Generator::randomInt(static_cast<int32_t>(kRefreshMinimumMs),
                                              static_cast<int32_t>(kRefreshMaximumMs), false);
    }
    delayMs = SystemPolicy::dividedDelay(std::chrono::milliseconds(delayMs)).count();
    const auto owner = core();
    const auto timers = owner ? owner->getTimerManager() : nullptr;
    // Without a core or timer manager, no renewal is scheduled and any handle already held stays
    // in place.
    if (!timers) {
        return;
    }
    TimerHandle timer = timers->createOneShotTimer(
        delayMs,
        [weakSelf = weak_from_this()] {
            if (const auto self = weakSelf.lock()) {
                self->onRefreshTimer();
            }
        },
        dovra::source::location(__FILE__, __LINE__, "startRefreshTimer"));
    // The timer is created before the lock is taken, so mTimerMutex covers just the replacement of
    // the handle.
    std::lock_guard lock(mTimerMutex);
    mRefreshTimer = std::move(timer);
}

void KelvoImpl::resetRefreshTimer()
{
    std::lock_guard lock(mTimerMutex);
    mRefreshTimer.reset();
}

// Makes an unforced refresh and, if that does not succeed, schedules a retry. A refusal because
// another attempt is running counts as not succeeding too, which is why the timer is checked
// before a new one is set.
void KelvoImpl::onRefreshTimer()
{
    const uint64_t session = mSession.load();
    refreshKelvo([weakSelf = weak_from_this(), session](int code, const std::string&) {
        const auto self = weakSelf.lock();
        // A sign-out meanwhile ended the renewals.
        if (!self || code == kelvo_result::kSuccess || !self->isCurrent(session)) {
            return;
        }
        // An active timer means another attempt has already scheduled the next run, and a retry
        // would replace it. The lock is let go before startRefreshTimer, which takes the same
        // non-recursive mutex.
        bool active = false;
        {
            std::lock_guard lock(self->mTimerMutex);
            active = self->mRefreshTimer.isActive();
        }
        if (active) {
            return;
        }
        DOVRA_LOG_DEBUG("Failed to register device during periodical refresh. Retrying...");
        self->startRefreshTimer(dovra::Generator::randomInt(static_cast<int32_t>(kRetryMinimumMs),
                                                            static_cast<int32_t>(kRetryMaximumMs), false));
    });
}

// Deletion ---------------------------------------------------------------------------------------------

void KelvoImpl::unregisterKelvo(Completion completion)
{
    // The user signs out: nothing renews the registration, and an attempt still under way stops.
    ++mSession;
    // Otherwise the running attempt, on ending, would start a forced one after the sign-out.
    // mRequestPending is left alone, since the running attempt lowers it itself.
    mForcedRegistrationDeferred = false;
    resetRefreshTimer();
    RestRequest request(HttpMethod::DELETE, mMicroServices->getDeviceUrl(), "", web::json::value::null(), {}, {});
    request.endpoint = "unregisterKelvo";
    // The callback only reports the outcome. The last success time and the ETag are reset below
    // without waiting for it, so a failed deletion resets them as well.
    mHttpRequestManager->submitRestRequest(
        request,
        [weakSelf = weak_from_this(), completion = std::move(completion)](const RestResponse& response) {
            if (weakSelf.lock()) {
                answer(completion, response.errorHappened() ? kelvo_result::kFailure : kelvo_result::kSuccess);
            }
        },
        dovra::source::location(__FILE__, __LINE__, "unregisterKelvo"));
    clearLastSuccess();
    setFeatureSetting(kelvo_settings::kEtag, "", false);
}

void KelvoImpl::setExtraKelvoPayload(const std::string& payload)
{
    {
        // Comparing, assigning and storing under one lock keeps the member and the setting in step
        // when two calls overlap. The scope ends before reRegisterKelvo, which may send requests
        // and call completions.
        std::lock_guard lock(mMutex);
        if (payload == mExtraPayload) {
            DOVRA_LOG_DEBUG("No op as incoming extra KELVO payload matches the existing one.");
            return;
        }
        mExtraPayload = payload;
        storeSetting(kelvo_settings::kExtraPayload, payload, false);
    }
    // Forced, so that a recent success doesn't hold the new payload back. If an attempt is already
    // running, this one starts when it ends.
    reRegisterKelvo(true, [](int, const std::string&) {});
}

// Settings ---------------------------------------------------------------------------------------------

std::shared_ptr<ICoreFramework> KelvoImpl::core() const
{
    // Gives null once the core is gone. Callers hold the returned pointer while they use it, which
    // keeps the core alive for that long.
    return mCoreFramework.reference().lock();
}

// Negative when the stored time lies ahead of the clock. With no readable time stored the result
// is the whole system clock, far beyond the recent window, so a renewal is due.
int64_t KelvoImpl::timeSinceLastSuccess()
{
    return dovra::time::getSystemTimeMs() - parseMilliseconds(featureSetting(kLastSuccessSetting));
}

void KelvoImpl::stampLastSuccess()
{
    setFeatureSetting(kLastSuccessSetting, std::to_string(dovra::time::getSystemTimeMs()), false);
}

void KelvoImpl::clearLastSuccess()
{
    setFeatureSetting(kLastSuccessSetting, "", false);
}

std::string KelvoImpl::featureSetting(const std::string& name)
{
    const auto owner = core();
    return owner ? owner->getFeatureSetting(name, {}) : std::string();
}

void KelvoImpl::setFeatureSetting(const std::string& name, const std::string& value, bool persist)
{
    if (const auto owner = core()) {
        owner->setFeatureSetting(name, value, persist, {});
    }
}

// Goes through the settings manager, as storeSetting does; the device record, region and extra
// payload are read this way. The last success time and the ETag use the core's own feature
// settings instead.
std::string KelvoImpl::storedSetting(const std::string& name)
{
    const auto owner = core();
    const auto settings = owner ? owner->getFeatureSettingsManager() : nullptr;
    return settings ? settings->getSettingValue(name) : std::string();
}

void KelvoImpl::storeSetting(const std::string& name, const std::string& value, bool persist)
{
    const auto owner = core();
    if (const auto settings = owner ? owner->getFeatureSettingsManager() : nullptr) {
        settings->setToggle(name, value, kelvo_settings::kUserSource, nullptr, persist, TASK_URGENCY_HIGH);
    }
}

// Called once an answer has been handled, after failures as well as successes, but not for answers
// dropped because of a sign-out.
void KelvoImpl::notifyProcessingComplete()
{
    if (const auto owner = core()) {
        owner->notifyKelvoProcessingComplete();
    }
}

} // namespace network
