// The process-wide objects that work on the task pools uses, as the program's last moments see
// them: the pools' threads are not joined before exit, so their work (a connection's reconnect
// jitter, the event channel's pipes closing) can run while exit runs the static destructors. A
// program of its own: each object must be made by the test, after the test's own exit handler is
// registered, so that exit destroys it first if it is destroyed at all.

#include "Utilities/IpcLogger.h"
#include "Utilities/Random.h"

#include "testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <unistd.h>

namespace {

constexpr int kFailedAtExit = 3;

struct ProcessWideObject {
    const char* name;
    // Uses the object; false when it answered what it never answers.
    bool (*use)();
};

const ProcessWideObject kObjects[] = {
    {"SharedGenerator",
     [] {
         const int32_t drawn = dovra::Generator::randomInt(10, 20);
         return drawn >= 10 && drawn <= 20;
     }},
    {"IpcLogger", [] { return dovra::IpcLogger::instance() != nullptr; }},
};

void PrintTo(const ProcessWideObject& object, std::ostream* out)
{
    *out << object.name;
}

// The object the forked child uses, for its exit handler (which takes no argument).
const ProcessWideObject* gUsed = nullptr;

void useAtExit()
{
    if (!gUsed->use()) {
        ::_exit(kFailedAtExit);
    }
}

class ProcessWideObjectAtExit : public testing::TestWithParam<ProcessWideObject> {};

TEST_P(ProcessWideObjectAtExit, StillServesCodeThatRunsAfterExitHasDestroyedTheStatics)
{
    const int status = testing_support::runInForkedChild([] {
        gUsed = &GetParam();
        // Exit handlers run in reverse order of registration: this one runs after the destructor
        // that the object's first use would register.
        std::atexit(useAtExit);
        if (!gUsed->use()) {
            return kFailedAtExit;
        }
        std::exit(0);
        return 0;
    });
    // A use after free ends the child with the sanitizer's report (exit code 1) or a fault.
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(UsedFromTaskPools, ProcessWideObjectAtExit, testing::ValuesIn(kObjects),
                         [](const testing::TestParamInfo<ProcessWideObject>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
