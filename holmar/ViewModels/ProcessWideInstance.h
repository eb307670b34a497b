#pragma once

#include "Utilities/Handle.h"
#include "Utilities/RootLogger.h"
#include "holmar/IHolmarFramework.h"

#include <memory>
#include <mutex>

namespace holmar::viewModels {

// The one instance of a view model in this process: made on the first request that brings a live
// framework, then handed out to every caller whatever framework it names. Kept as a function-local
// static of the view model's getInstance, so it is released at process exit.
template <typename ViewModel>
class ProcessWideInstance {
public:
    std::shared_ptr<ViewModel> get(const dovra::handle<IHolmarFramework>& framework)
    {
        std::lock_guard lock(mMutex);
        if (!mInstance && framework.isValid()) {
            mInstance = std::make_shared<ViewModel>(framework);
        }
        if (!mInstance) {
            DOVRA_LOG_ERROR("Invalid argument(s)");
        }
        return mInstance;
    }

private:
    std::mutex mMutex;
    std::shared_ptr<ViewModel> mInstance; // guarded by mMutex
};

} // namespace holmar::viewModels
