#pragma once

// The REST library goes on with a request after the request's completion has run: it closes the
// answer's body, through a continuation on the task pool, and only then lets go of the request. A
// failure reaches the completion first as well, and the body's close follows. A test program that
// ended just after a completion could leave that continuation queued behind the exit's wait for the
// pool, and the pool drops what is still queued when it ends: the leak check reports the dropped
// task. A test whose last step is a completion waits here first.

#include "Utilities/TaskRunner.h"
#include "testing/Eventually.h"

#include <cpprest/http_msg.h>

#include <chrono>

namespace testing_support {

// True once the library holds `request` no more and the pool work it queued has run. The caller's
// `request` must be the only handle on the request outside the library.
inline bool libraryLetGo(const web::http::http_request& request,
                         std::chrono::milliseconds bound = std::chrono::seconds(30))
{
    return eventually([&] { return request._get_impl().use_count() == 1; }, bound) &&
           dovra::task::waitForPoolWork(bound);
}

} // namespace testing_support
