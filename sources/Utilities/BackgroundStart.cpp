/*
 * Runs one piece of work on its own thread: begin starts it and wait joins it, under the one mutex
 * that guards the thread handle.
 */
#include "Utilities/BackgroundStart.h"

#include "Utilities/RootLogger.h"
#include "Utilities/ThreadNames.h"
#include "platform/thread_start.h"

#include <exception>

void BackgroundStart::begin(const std::string& name, std::function<void()> work)
{
    std::lock_guard lock(mMutex);
    // A finished thread stays joinable until wait joins it, so until then a further begin drops
    // its work.
    if (mThread.joinable()) {
        return;
    }
    mThread = platform::startThread([name, work = std::move(work)] {
        dovra::thread::setCurrentThreadName(name);
        // An exception leaving a thread ends the process; the work's owner sees what it made.
        try {
            work();
        } catch (const std::exception& error) {
            DOVRA_LOG_ERROR(name + " failed: " + error.what());
        } catch (...) {
            DOVRA_LOG_ERROR(name + " failed");
        }
    });
}

bool BackgroundStart::pending() const
{
    std::lock_guard lock(mMutex);
    return mThread.joinable();
}

void BackgroundStart::wait()
{
    std::lock_guard lock(mMutex);
    // A thread cannot join itself, so a call from the work skips the join.
    if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id()) {
        mThread.join();
    }
}
