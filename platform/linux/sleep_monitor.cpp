#include "platform/sleep_monitor.h"

#include "stoppable_thread.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";

class LogindSleepMonitor : public SleepMonitor {
public:
    ~LogindSleepMonitor() override
    {
        stop();
        release();
    }

    int start(Handler handler) override
    {
        if (mThread.stopping() || mBus) {
            return EALREADY;
        }
        mHandler = std::move(handler);
        int result = sd_bus_open_system(&mBus);
        if (result >= 0) {
            // The bus delivers the signal only from the name's owner, so no other client of the
            // system bus can make the program believe the machine slept.
            result = sd_bus_match_signal(mBus, &mSlot, kLogin, kLoginPath, kLoginManager, "PrepareForSleep",
                                         &LogindSleepMonitor::onSignal, this);
        }
        if (result >= 0 && !loginRunsOrCanStart()) {
            result = -ENOENT;
        }
        if (result < 0) {
            release();
            return -result;
        }
        // The bus is used by the thread alone from here on.
        const int error = mThread.start([this] { run(); });
        if (error != 0) {
            release();
        }
        return error;
    }

    void stop() override { mThread.stop(); }

private:
    static int onSignal(sd_bus_message* message, void* self, sd_bus_error*)
    {
        auto* monitor = static_cast<LogindSleepMonitor*>(self);
        int sleeping = 0;
        if (sd_bus_message_read(message, "b", &sleeping) < 0 || monitor->mThread.stopping()) {
            return 0;
        }
        monitor->mHandler(sleeping ? kAboutToSleep : kResumed);
        return 0;
    }

    // A system bus without logind (a container, say) never announces sleep. Logind is usually
    // started on demand, so a name the bus can start counts as well as a running one.
    bool loginRunsOrCanStart()
    {
        char** running = nullptr;
        char** startable = nullptr;
        if (sd_bus_list_names(mBus, &running, &startable) < 0) {
            return false;
        }
        bool found = false;
        for (char** list : {running, startable}) {
            for (char** name = list; name && *name; ++name) {
                found = found || std::strcmp(*name, kLogin) == 0;
                std::free(*name);
            }
            std::free(list);
        }
        return found;
    }

    void release()
    {
        mSlot = sd_bus_slot_unref(mSlot);
        mBus = sd_bus_flush_close_unref(mBus);
    }

    void run()
    {
        while (!mThread.stopping()) {
            const int processed = sd_bus_process(mBus, nullptr);
            if (processed < 0) {
                // The bus went away; the machine's sleep is no longer heard of.
                return;
            }
            if (processed > 0) {
                continue;
            }
            const int events = sd_bus_get_events(mBus);
            if (events < 0) {
                return;
            }
            uint64_t until = UINT64_MAX;
            sd_bus_get_timeout(mBus, &until);
            int timeoutMs = -1;
            if (until != UINT64_MAX) {
                timespec now{};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                const uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1000000u + now.tv_nsec / 1000;
                timeoutMs = until > nowUs ? static_cast<int>((until - nowUs + 999) / 1000) : 0;
            }
            pollfd fds[2] = {{sd_bus_get_fd(mBus), static_cast<short>(events), 0}, {mThread.wakeFd(), POLLIN, 0}};
            if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) {
                return;
            }
        }
    }

    sd_bus* mBus = nullptr;
    sd_bus_slot* mSlot = nullptr;
    Handler mHandler;
    // Last, so that it is stopped before the members its thread uses go.
    detail::StoppableThread mThread;
};

} // namespace

std::unique_ptr<SleepMonitor> createSleepMonitor()
{
    return std::make_unique<LogindSleepMonitor>();
}

} // namespace platform
