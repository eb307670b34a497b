/*
 * Builds the queue a logger falls back on when given none.
 */
#include "Utilities/RootLogger.h"

#include "Utilities/AsyncQueue.h"

namespace dovra {

std::shared_ptr<IAsyncQueue> RootLogger::makeDefaultQueue()
{
    return std::make_shared<AsyncQueue>("RootLogger");
}

} // namespace dovra
