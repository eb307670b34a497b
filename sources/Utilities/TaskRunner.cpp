#include "Utilities/TaskRunner.h"

#include "Utilities/Assert.h"
#include "Utilities/ThreadNames.h"

#include <pplx/pplxtasks.h>

#include <exception>
#include <string>
#include <utility>

namespace dovra::task {
namespace {

void runAndReport(const std::function<void()>& work, const source::location& callSite)
{
    std::string failure;
    try {
        // The previous name is back before the failure is reported.
        const thread::scoped_name name(callSite);
        work();
        return;
    } catch (const std::exception& e) {
        failure = std::string("Encountered exception: ") + e.what() +
                  ", while executing task. Invocation:" + source::toString(callSite);
    } catch (...) {
        failure = "Encountered unknown exception while executing task. Invocation:" + source::toString(callSite);
    }
    reportAssertionFailure(__FILE__, __LINE__, __func__, "unhandled_exception", failure);
}

} // namespace

constinit overrideable<CreateSignature> creationFunction(&defaultCreate);

void create(const std::function<void()>& work, const source::location& callSite)
{
    creationFunction(work, callSite);
}

void defaultCreate(const std::function<void()>& work, const source::location& callSite)
{
    // The task object is dropped at once: nothing continues from it and nobody waits on it.
    // An exception leaving a pplx task that nobody observes ends the process; runBody lets none out.
    pplx::create_task([work, callSite]() noexcept { runBody(work, callSite); });
}

void runBody(const std::function<void()>& work, const source::location& callSite) noexcept
{
    try {
        runAndReport(work, callSite);
    } catch (...) {
        // Only the report itself can get here; the task still ends normally.
    }
}

} // namespace dovra::task
