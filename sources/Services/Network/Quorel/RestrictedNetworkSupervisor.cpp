/*
 * Funnels both notices into `record`, the one place that writes the state: it needs a live core
 * and an enabled toggle before it stores the new value and announces it.
 */
#include "Services/Network/Quorel/RestrictedNetworkSupervisor.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Utilities/StringUtils.h"

#include <cstdint>
#include <utility>

namespace network {

namespace {

const char* const kDetectionToggle = "airline-network-detection";
const uint8_t kEnteredRestrictedNetwork = 12;
const uint8_t kLeftRestrictedNetwork = 13;

} // namespace

RestrictedNetworkSupervisor::RestrictedNetworkSupervisor(dovra::handle<ICoreFramework> core) : mCore(std::move(core))
{
}

void RestrictedNetworkSupervisor::onRestrictedNetworkDetected(bool ignore)
{
    if (!ignore) {
        record(true);
    }
}

void RestrictedNetworkSupervisor::onRestrictedNetworkCleared(bool ignore)
{
    if (!ignore) {
        record(false);
    }
}

bool RestrictedNetworkSupervisor::isRestrictedNetwork() const
{
    return mRestricted;
}

void RestrictedNetworkSupervisor::record(bool restricted)
{
    const std::shared_ptr<ICoreFramework> core = mCore.reference().lock();
    if (!core) {
        return;
    }
    // Read again for each notice, so switching the toggle takes effect at the next one; a state
    // recorded earlier stays as it was.
    if (!StringUtils::toBool(core->getFeatureSetting(kDetectionToggle, {}))) {
        return;
    }
    // Stored before the event goes out, so a listener that asks during the notification reads the
    // new state.
    mRestricted = restricted;
    core->notifyCoreEvent(restricted ? kEnteredRestrictedNetwork : kLeftRestrictedNetwork);
}

} // namespace network
