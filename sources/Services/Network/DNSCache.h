#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ITimerManager;

namespace network {

// Where the request manager reports network changes, failing hosts and its cache settings. Host
// names are resolved by the HTTP stack, so the one implementation keeps nothing and every call
// is safe from any thread at any time.
class IDNSCache {
public:
    virtual ~IDNSCache() = default;
    virtual void reportHostFailure(const std::string& host) = 0;
    virtual void clear() = 0;
    virtual void setTimeToLive(int64_t seconds) = 0;
    virtual void setEnabled(bool enabled) = 0;
};

class DNSCache : public IDNSCache {
public:
    void reportHostFailure(const std::string& host) override;
    void clear() override;
    void setTimeToLive(int64_t seconds) override;
    void setEnabled(bool enabled) override;

    // One-time set-up; it keeps none of its arguments.
    void initialize(std::shared_ptr<IDNSCache> cache, std::shared_ptr<ITimerManager> timerManager,
                    std::function<void()> first, std::function<void()> second);
};

} // namespace network
