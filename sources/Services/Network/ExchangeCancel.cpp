#include "Services/Network/ExchangeCancel.h"

#include <system_error>

namespace network {

void ExchangeCancel::cancel()
{
    std::function<void(const std::exception_ptr&)> endWait;
    {
        std::lock_guard lock(mMutex);
        if (mCancelled) {
            return;
        }
        mCancelled = true;
        endWait = std::move(mEndWait);
    }
    // Outside the lock: ending the wait may run the exchange's next step on this thread.
    if (endWait) {
        endWait(cancelledError());
    }
}

bool ExchangeCancel::cancelled() const
{
    std::lock_guard lock(mMutex);
    return mCancelled;
}

void ExchangeCancel::throwIfCancelled() const
{
    if (cancelled()) {
        std::rethrow_exception(cancelledError());
    }
}

std::exception_ptr ExchangeCancel::cancelledError()
{
    return std::make_exception_ptr(
        web::http::http_exception(static_cast<int>(std::errc::operation_canceled), std::generic_category()));
}

} // namespace network
