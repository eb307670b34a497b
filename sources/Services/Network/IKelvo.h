#pragma once

#include "Services/Network/Kelvo/RegionInfo.h"
#include "Utilities/Guid.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dovra {
class Result;
}

namespace network {

// Result codes of the registration's completions.
namespace kelvo_result {
inline constexpr int kSuccess = 0;
// A registration attempt was already running; nothing was sent for this call.
inline constexpr int kIgnoredPending = 4;
inline constexpr int kFailure = 3000;
// The service refused the new registration with HTTP status 451.
inline constexpr int kUnavailableForLegalReasons = 4000;
} // namespace kelvo_result

// The desktop device's registration with the cloud. Completions get a result code (kelvo_result)
// and a text that is always empty, and may run on any thread. The slots marked reserved exist for
// callers this program does not have; they answer empty values and do nothing.
class IKelvo {
public:
    using Completion = std::function<void(int code, const std::string& text)>;
    using RegionCompletion = std::function<void(const RegionInfo& region, const dovra::Result& result)>;

    virtual ~IKelvo() = default;
    // Restores the persisted registration and region; sends nothing.
    virtual void initialize() = 0;
    virtual std::shared_ptr<void> reservedComponentA() = 0;
    virtual std::shared_ptr<void> reservedComponentB() = 0;
    virtual std::shared_ptr<void> reservedComponentC() = 0;
    virtual std::vector<std::string> reservedList() = 0;
    virtual std::shared_ptr<void> reservedComponentD() = 0;
    // Always 2.
    virtual int32_t reservedMode() = 0;
    // The registered user; the null guid before any registration.
    virtual dovra::guid getUserId() = 0;
    virtual RegionInfo getRegionInfo() = 0;
    // "WINDOWS".
    virtual std::string getDeviceType() = 0;
    virtual std::string getOrgId() = 0;
    // Always 0.
    virtual int32_t reservedFlags() = 0;
    // Asks the region-discovery service; the completion always gets a region (the answered one,
    // the one known before, or the default) with the exchange's result.
    virtual void fetchRegionInfo(RegionCompletion completion) = 0;
    // Always false.
    virtual bool isRegistered() = 0;
    // Always false.
    virtual bool isReservedName(const std::string& name) = 0;
    // `force` registers anew even when a registration is known.
    virtual void registerKelvo(bool force, Completion completion) = 0;
    virtual void refreshKelvo(Completion completion) = 0;
    virtual void unregisterKelvo(Completion completion) = 0;
    // Extra JSON merged into every registration body.
    virtual void setExtraKelvoPayload(const std::string& payload) = 0;
    // Refused: the catalogue is not overridden through the registration.
    virtual void overrideMicroServices(const std::string& services) = 0;
    virtual void reservedOperation(const std::string& first, const std::string& second) = 0;
    virtual void reservedOperation(const std::string& first) = 0;
};

} // namespace network
