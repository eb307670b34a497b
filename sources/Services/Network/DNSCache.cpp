/*
 * Every member has an empty body, so calls change nothing and initialize releases its arguments on
 * return.
 */
#include "Services/Network/DNSCache.h"

namespace network {

void DNSCache::reportHostFailure(const std::string&) {}
void DNSCache::clear() {}
void DNSCache::setTimeToLive(int64_t) {}
void DNSCache::setEnabled(bool) {}

void DNSCache::initialize(std::shared_ptr<IDNSCache>, std::shared_ptr<ITimerManager>, std::function<void()>,
                          std::function<void()>)
{
}

} // namespace network
