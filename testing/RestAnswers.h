#pragma once

#include "Services/Network/RestResponse.h"
#include "testing/Eventually.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace testing_support {

// Collects the answers of REST calls, whichever thread delivers them. Hand completion() to the
// calls, then wait for the answers with waitFor(). The completion holds the record, so an answer
// that comes after the test stopped waiting still has somewhere to go.
class RestAnswers {
public:
    std::function<void(const network::RestResponse&)> completion() const
    {
        return [record = mRecord](const network::RestResponse& response) {
            std::lock_guard lock(record->mutex);
            record->answers.push_back(response);
        };
    }

    // True once at least `count` answers came.
    bool waitFor(size_t count) const
    {
        return eventually([&] { return all().size() >= count; });
    }

    std::vector<network::RestResponse> all() const
    {
        std::lock_guard lock(mRecord->mutex);
        return mRecord->answers;
    }

private:
    struct Record {
        std::mutex mutex;
        std::vector<network::RestResponse> answers; // guarded by mutex
    };
    std::shared_ptr<Record> mRecord = std::make_shared<Record>();
};

} // namespace testing_support
