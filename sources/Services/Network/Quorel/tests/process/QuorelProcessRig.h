#pragma once

// A child-process connection against the fake event-channel child of testing/quorel_child/, linked
// as "PerivoxLauncher" into a temporary application folder whose name holds spaces. The
// connection's task manager runs on a manual scheduler and its timers on a fake clock, so the test
// decides when heartbeat answers, state events and heartbeat ticks happen; text payloads
// (EventArrived, ServerTime) arrive from the task pool.

#include "Services/Network/Quorel/QuorelProcess.h"
#include "Services/Network/TaskManager.h"

#include "testing/Eventually.h"
#include "testing/FakeCoreFramework.h"
#include "testing/FakeTimerManager.h"
#include "testing/LogCapture.h"
#include "testing/ManualScheduler.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace quorel_process_test {

// What the connection told its manager, in order.
class RecordingCallback : public network::IQuorelNetworkConnectionCallback {
public:
    struct Entry {
        std::string kind; // "lost", "connected", "failed", "event", "time"
        network::QuorelDisconnectReason reason;
        network::QuorelConnected connected;
        network::QuorelResponse response;
        std::string text;
    };

    void onQuorelConnectionLost(const network::QuorelDisconnectReason& reason) override
    {
        Entry entry;
        entry.kind = "lost";
        entry.reason = reason;
        add(std::move(entry));
    }
    void onQuorelConnected(const network::QuorelConnected& details) override
    {
        Entry entry;
        entry.kind = "connected";
        entry.connected = details;
        add(std::move(entry));
    }
    void onFailedToCreateConnection(const network::QuorelResponse& response) override
    {
        Entry entry;
        entry.kind = "failed";
        entry.response = response;
        add(std::move(entry));
    }
    void onQuorelEventArrived(const std::shared_ptr<network::QuorelMessage>& message) override
    {
        Entry entry;
        entry.kind = "event";
        entry.text = message->message;
        add(std::move(entry));
    }
    void onServerTime(const std::string& serverTime) override
    {
        Entry entry;
        entry.kind = "time";
        entry.text = serverTime;
        add(std::move(entry));
    }

    std::vector<Entry> entries()
    {
        std::lock_guard lock(mMutex);
        return mEntries;
    }
    std::vector<Entry> of(const std::string& kind)
    {
        std::vector<Entry> found;
        for (auto& entry : entries()) {
            if (entry.kind == kind) {
                found.push_back(entry);
            }
        }
        return found;
    }

private:
    void add(Entry entry)
    {
        std::lock_guard lock(mMutex);
        mEntries.push_back(std::move(entry));
    }

    std::mutex mMutex;
    std::vector<Entry> mEntries; // guarded by mMutex
};

class QuorelProcessRig : public ::testing::Test {
protected:
    QuorelProcessRig()
    {
        testing_support::LogCapture::instance().clear();
        environment.set("VAREN_PERIVOX_DATA_DIR", (folder / "data").string());
        std::filesystem::create_directories(applicationFolder);
        std::filesystem::create_symlink(testing_support::testPath("FAKE_PERIVOX_LAUNCHER"), applicationFolder / "PerivoxLauncher");
        setChildHeartBeatMs(0);
        core->setTaskManager(tasks);
        core->setTimerManager(timers);
        core->setApplicationDirectory(applicationFolder.string());
    }

    ~QuorelProcessRig() override
    {
        for (auto& made : connections) {
            made->terminate();
        }
        connections.clear();
        scheduler->drain();
        dovra::RootLogger::instance().setLogLevel(dovra::RootLoggerLevel::Debug);
    }

    void setChildHeartBeatMs(int interval)
    {
        std::ofstream(applicationFolder / "fake_child_heartbeat_ms") << interval;
    }

    std::shared_ptr<network::QuorelProcess> make(const std::string& name = "Main",
                                                 network::QuorelProcess::Options options = {})
    {
        auto made = std::make_shared<network::QuorelProcess>(name, dovra::handle<ICoreFramework>(core), callback,
                                                             std::move(options));
        connections.push_back(made);
        return made;
    }

    // Options whose monitor cannot be set up: the connection falls back to heartbeats alone.
    static network::QuorelProcess::Options withoutMonitor()
    {
        network::QuorelProcess::Options options;
        options.monitorFactory = [](int32_t, std::function<void()>) {
            return std::shared_ptr<platform::IProcessMonitor>();
        };
        return options;
    }

    // Sends a script to the child and returns the text of the EventArrived it answers with.
    std::string ask(network::QuorelProcess& connection, const std::string& script)
    {
        const size_t before = callback->of("event").size();
        connection.sendMessage(std::u16string(script.begin(), script.end()));
        EXPECT_TRUE(testing_support::eventually([&] { return callback->of("event").size() > before; }));
        const auto events = callback->of("event");
        return events.size() > before ? events[before].text : std::string();
    }

    // The pid is no child of ours any more: it ended and was reaped.
    static bool reaped(pid_t pid)
    {
        siginfo_t info{};
        return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
    }

    // The command type codes the child took, in order; read once it has ended.
    std::vector<int> commandsSeen()
    {
        std::ifstream in(applicationFolder / "fake_child_commands");
        std::vector<int> codes;
        for (int code = 0; in >> code;) {
            codes.push_back(code);
        }
        return codes;
    }

    testing_support::TempDataFolder folder{"quorel-process"};
    const std::filesystem::path applicationFolder = folder / "Varen Perivox app";
    testing_support::ScopedEnvironment environment;
    std::shared_ptr<testing_support::ManualScheduler> scheduler = std::make_shared<testing_support::ManualScheduler>();
    std::shared_ptr<network::TaskManager> tasks = std::make_shared<network::TaskManager>("quorel", scheduler);
    std::shared_ptr<testing_support::FakeTimerManager> timers = std::make_shared<testing_support::FakeTimerManager>();
    std::shared_ptr<testing_support::FakeCoreFramework> core = std::make_shared<testing_support::FakeCoreFramework>();
    std::shared_ptr<RecordingCallback> callback = std::make_shared<RecordingCallback>();
    std::vector<std::shared_ptr<network::QuorelProcess>> connections;
};

} // namespace quorel_process_test
