/*
 * Turns transferred byte counts into whole percentages, rounding down.
 */
#include "Services/Network/TransferProgress.h"

#include <algorithm>

namespace network {

int downloadProgress(uint64_t offset, uint64_t bytes, uint64_t total)
{
    if (total == 0) {
        return 1;
    }
    // 50 of 200 gives 25; 200 of 200 gives 100, capped to 99.
    return static_cast<int>(std::min<uint64_t>(99, (offset + bytes) * 100 / total));
}

int uploadProgress(int64_t offset, int64_t sent, int64_t size)
{
    if (size <= 0) {
        return 100;
    }
    return static_cast<int>(static_cast<double>(offset + sent) / static_cast<double>(size) * 100.0);
}

} // namespace network
