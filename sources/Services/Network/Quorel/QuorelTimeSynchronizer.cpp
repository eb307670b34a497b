#include "Services/Network/Quorel/QuorelTimeSynchronizer.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/Network/QuorelConnection.h"
#include "Utilities/Random.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/Time.h"

#include <algorithm>
#include <utility>

namespace network {

namespace {

// Two samples in a row at least this far from the current offset replace it.
constexpr int64_t kOffsetChangeThresholdMs = 7500;
constexpr uint64_t kSamplesToAdoptChange = 2;
// The random-time event falls within this many milliseconds.
constexpr int32_t kRandomWindowMs = 3600000;

// |a - b| >= threshold, without overflowing for offsets near the ends of the range.
bool differsByThreshold(int64_t a, int64_t b)
{
    int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) {
        return true;
    }
    return difference >= kOffsetChangeThresholdMs || difference <= -kOffsetChangeThresholdMs;
}

} // namespace

QuorelTimeSynchronizer::QuorelTimeSynchronizer(dovra::handle<ICoreFramework> coreFramework,
                                               const std::shared_ptr<IQuorelNetwork>& network)
    : mCoreFramework(std::move(coreFramework)), mQuorelNetwork(network)
{
}

void QuorelTimeSynchronizer::init()
{
    DOVRA_LOG_DEBUG("init");
}

void QuorelTimeSynchronizer::updateFromServerTime(const std::string& serverTime)
{
    // The parser reads an empty text as 0, which would be a server clock at 1970.
    int64_t serverMs = 0;
    if (serverTime.empty() || !StringUtils::tryParseInt64(serverTime, serverMs)) {
        return;
    }
    std::lock_guard lock(mMutex);
    int64_t offset = 0;
    if (__builtin_sub_overflow(dovra::time::getSystemTimeMs(), serverMs, &offset)) {
        return;
    }
    setOffsetLocked(offset);
}

void QuorelTimeSynchronizer::setOffset(const int64_t& offset)
{
    std::lock_guard lock(mMutex);
    setOffsetLocked(offset);
}

int64_t QuorelTimeSynchronizer::offset() const
{
    std::lock_guard lock(mMutex);
    return mOffset;
}

size_t QuorelTimeSynchronizer::pendingEvents() const
{
    std::lock_guard lock(mMutex);
    return mPendingEvents.size();
}

void QuorelTimeSynchronizer::setOffsetLocked(int64_t offset)
{
    if (!mInitialized) {
        publishOffset(offset);
        onOffsetChanged(offset, true);
        mInitialized = true;
        mOffset = offset;
        DOVRA_LOG_DEBUG("set offset:" + std::to_string(offset));
        return;
    }
    if (!differsByThreshold(offset, mOffset)) {
        mChangeCount = 0;
        return;
    }
    if (++mChangeCount < kSamplesToAdoptChange) {
        return;
    }
    DOVRA_LOG_WARN("offset changed, previous offset:" + std::to_string(mOffset) +
                   ", current offset:" + std::to_string(offset));
    onOffsetChanged(offset, false);
    mChangeCount = 0;
    mOffset = offset;
    // The hub keeps the first offset: a change is not published.
}

void QuorelTimeSynchronizer::onOffsetChanged(int64_t offset, bool isFirstOffset)
{
    if (isFirstOffset) {
        return;
    }
    fireEventWithinRandomTime(offset, isFirstOffset);
}

void QuorelTimeSynchronizer::fireEventWithinRandomTime(int64_t offset, bool isFirstOffset)
{
    const auto core = mCoreFramework.reference().lock();
    const auto timers = core ? core->getTimerManager() : nullptr;
    if (!timers) {
        return;
    }
    const int64_t now = dovra::time::getSystemTimeMs();
    int64_t remainingMs = 0;
    if (!mPendingEvents.empty() && mPendingEvents.front().timer.isActive()) {
        // A timer that is late to fire has nothing left, not a negative wait.
        remainingMs = std::max<int64_t>(0, mPendingEvents.front().dueMs - now);
    }
    const int32_t randomMs = dovra::Generator::randomInt(0, kRandomWindowMs, false);
    dropFinishedEvents();
    const int64_t delayMs = int64_t(randomMs) + remainingMs;

    std::weak_ptr<QuorelTimeSynchronizer> weakSelf = weak_from_this();
    PendingEvent event;
    event.dueMs = now + delayMs;
    event.timer = timers->createOneShotTimer(
        delayMs,
        [weakSelf, offset, isFirstOffset] {
            // Nothing acts on the event yet: it carries the offset it was scheduled for and does
            // nothing once the synchroniser is gone.
            (void)offset;
            (void)isFirstOffset;
            if (!weakSelf.lock()) {
                return;
            }
        },
        DOVRA_SOURCE_LOCATION);
    mPendingEvents.push_back(std::move(event));
}

void QuorelTimeSynchronizer::dropFinishedEvents()
{
    std::erase_if(mPendingEvents, [](const PendingEvent& event) { return !event.timer.isActive(); });
}

void QuorelTimeSynchronizer::publishOffset(int64_t offset)
{
    if (const auto network = mQuorelNetwork.reference().lock()) {
        network->setTimeOffset(offset);
    }
}

} // namespace network
