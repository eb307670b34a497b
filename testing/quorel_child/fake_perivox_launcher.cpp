// A stand-in for the event-channel child, started by the program under test as "PerivoxLauncher"
// (the tests link it into a temporary application folder). It takes the command line the program
// gives, joins the two pipes named by "/ipcId", answers commands and obeys scripts that the test
// sends as SendMessage texts:
//   "argv"             an EventArrived with the argument vector as a JSON array
//   "report"           an EventArrived {"commands": [type codes in arrival order], "heartBeats": n}
//   "beat <n>"         n HeartBeat events
//   "emit <code> <t>"  one event of that code with the text <t> as payload (none when <t> is empty)
//   "pairs <n>"        n times Connected {"quorelUrl": "c<i>"} and ConnectionLost {"quorelUrl": "l<i>"}
//   "echo"             from then on, every SendMessage text arrives back as an EventArrived
//                      {"hex": its bytes in lower-case hex}
//   "stop-reading"     stops taking commands for good (the command pipe fills up)
//   "exit"             ends the process at once with status 3
// Connect: Connected {"quorelUrl": <url>}, then an EventArrived describing the request's bytes.
// Disconnect: ConnectionLost {"avoidReconnect": false}. Terminate: ends with status 0.
// Every command's type code is also appended to "fake_child_commands" in "/currentDirectory", a
// line each, as it arrives; the test reads it once the child has ended.
// Heartbeats go out every "fake_child_heartbeat_ms" (a file in "/currentDirectory"; default 1000,
// 0 for none). The process also ends when the program that started it ("/processId") is gone.

#include "Services/Network/Quorel/QuorelIpcRecords.h"

#include <cpprest/json.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using quorelipc::Command;
using quorelipc::ConnectRequest;
using quorelipc::Event;

using EventSender = dovra::send_endpoint<Event, 200, 4096, ipc::factory>;
using CommandReceiver = dovra::receive_endpoint<Command, 50, 4096, ipc::factory, ipc::dispatcher>;

constexpr const char* kSenderId = "fake-child-sender";

std::vector<std::string> gArguments;
EventSender* gEvents = nullptr;
std::mutex gSeenMutex;
std::vector<int> gCommands; // guarded by gSeenMutex
int gHeartBeats = 0;        // guarded by gSeenMutex

std::string option(const std::string& name)
{
    const std::string prefix = "/" + name + "=";
    for (const auto& argument : gArguments) {
        if (argument.rfind(prefix, 0) == 0) {
            return argument.substr(prefix.size());
        }
    }
    return {};
}

void emit(int code, const std::string& payload)
{
    if (payload.empty()) {
        gEvents->send(kSenderId, [code](Event& event) { event.type = static_cast<Event::Type>(code); });
        return;
    }
    gEvents->sendString(kSenderId, code, payload, {});
}

template <std::size_t N>
std::string fieldText(const char (&field)[N])
{
    return std::string(field, ::strnlen(field, N));
}

// True when every byte after the text's end within its field is zero.
template <std::size_t N>
bool restIsZero(const char (&field)[N])
{
    for (std::size_t i = ::strnlen(field, N); i < N; ++i) {
        if (field[i] != 0) {
            return false;
        }
    }
    return true;
}

void answerConnect(const unsigned char* data, uint64_t size)
{
    auto report = web::json::value::object();
    report["size"] = web::json::value::number(static_cast<int64_t>(size));
    if (size != sizeof(ConnectRequest)) {
        emit(Event::EventArrived, report.serialize());
        return;
    }
    ConnectRequest request;
    std::memcpy(static_cast<void*>(&request), data, sizeof(request));
    report["quorelUrl"] = web::json::value::string(fieldText(request.quorelUrl));
    report["bearerToken"] = web::json::value::string(fieldText(request.bearerToken));
    report["proxyAddress"] = web::json::value::string(fieldText(request.proxyAddress));
    report["proxyUser"] = web::json::value::string(fieldText(request.proxyUser));
    report["proxyPassword"] = web::json::value::string(fieldText(request.proxyPassword));
    report["userAgent"] = web::json::value::string(fieldText(request.userAgent));
    report["itClientTracking"] = web::json::value::number(static_cast<int>(data[28800]));
    report["connectStartTime"] = web::json::value::number(request.connectStartTime);
    report["timeoutServerPings"] = web::json::value::number(static_cast<int>(data[28816]));
    report["restIsZero"] = web::json::value::boolean(
        restIsZero(request.quorelUrl) && restIsZero(request.bearerToken) && restIsZero(request.proxyAddress) &&
        restIsZero(request.proxyUser) && restIsZero(request.proxyPassword) && restIsZero(request.userAgent));
    auto connected = web::json::value::object();
    connected["quorelUrl"] = web::json::value::string(fieldText(request.quorelUrl));
    emit(Event::Connected, connected.serialize());
    emit(Event::EventArrived, report.serialize());
}

[[noreturn]] void blockForever()
{
    for (;;) {
        ::pause();
    }
}

std::atomic<bool> gEcho{false};

void runScript(const std::string& text)
{
    if (gEcho) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string hex;
        for (const char byte : text) {
            hex += kHex[static_cast<unsigned char>(byte) >> 4];
            hex += kHex[static_cast<unsigned char>(byte) & 0x0f];
        }
        auto report = web::json::value::object();
        report["hex"] = web::json::value::string(hex);
        emit(Event::EventArrived, report.serialize());
        return;
    }
    std::istringstream words(text);
    std::string verb;
    words >> verb;
    if (verb == "argv") {
        auto list = web::json::value::array(gArguments.size());
        for (std::size_t i = 0; i < gArguments.size(); ++i) {
            list[i] = web::json::value::string(gArguments[i]);
        }
        emit(Event::EventArrived, list.serialize());
    } else if (verb == "report") {
        auto report = web::json::value::object();
        std::lock_guard lock(gSeenMutex);
        auto list = web::json::value::array(gCommands.size());
        for (std::size_t i = 0; i < gCommands.size(); ++i) {
            list[i] = web::json::value::number(gCommands[i]);
        }
        report["commands"] = list;
        report["heartBeats"] = web::json::value::number(gHeartBeats);
        emit(Event::EventArrived, report.serialize());
    } else if (verb == "beat") {
        int count = 0;
        words >> count;
        for (int i = 0; i < count; ++i) {
            emit(Event::HeartBeat, {});
        }
    } else if (verb == "emit") {
        int code = 0;
        words >> code;
        std::string payload;
        std::getline(words, payload);
        if (!payload.empty() && payload.front() == ' ') {
            payload.erase(0, 1);
        }
        emit(code, payload);
    } else if (verb == "pairs") {
        int count = 0;
        words >> count;
        for (int i = 0; i < count; ++i) {
            emit(Event::Connected, "{\"quorelUrl\":\"c" + std::to_string(i) + "\"}");
            emit(Event::ConnectionLost, "{\"quorelUrl\":\"l" + std::to_string(i) + "\"}");
        }
    } else if (verb == "echo") {
        gEcho = true;
    } else if (verb == "stop-reading") {
        blockForever();
    } else if (verb == "exit") {
        std::_Exit(3);
    }
}

int heartBeatIntervalMs()
{
    std::ifstream in(option("currentDirectory") + "/fake_child_heartbeat_ms");
    int interval = 1000;
    if (in) {
        in >> interval;
    }
    return interval;
}

} // namespace

int main(int argc, char** argv)
{
    gArguments.assign(argv, argv + argc);
    const std::string ipcId = option("ipcId");
    const pid_t parent = static_cast<pid_t>(std::atoi(option("processId").c_str()));
    if (ipcId.empty() || parent <= 0) {
        return 2;
    }
    // Ends with the program that started it, so a failed test leaves nothing running.
    std::thread([parent] {
        for (int tick = 0; tick < 3000; ++tick) {
            if (::kill(parent, 0) != 0 && errno == ESRCH) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::_Exit(4);
    }).detach();

    static EventSender events;
    if (!events.open(quorelipc::eventPipeName(ipcId))) {
        return 5;
    }
    gEvents = &events;
    static CommandReceiver commands;
    CommandReceiver* in = &commands;
    const bool opened = commands.open(quorelipc::commandPipeName(ipcId), [in](const std::string&, const Command& record) {
        const std::string dataId(record.dataId, ::strnlen(record.dataId, sizeof(record.dataId)));
        {
            std::lock_guard lock(gSeenMutex);
            std::ofstream(option("currentDirectory") + "/fake_child_commands", std::ios::app)
                << static_cast<int>(record.type) << "\n";
            gCommands.push_back(record.type);
            if (record.type == Command::HeartBeat) {
                ++gHeartBeats;
            }
        }
        switch (record.type) {
        case Command::Terminate:
            std::_Exit(0);
        case Command::Connect:
            in->receiveRaw(dataId, record.dataSize, answerConnect);
            return;
        case Command::Disconnect:
            emit(Event::ConnectionLost, "{\"avoidReconnect\":false}");
            return;
        case Command::SendMessage:
            in->receiveString(dataId, record.dataSize, false, runScript);
            return;
        default:
            return;
        }
    });
    if (!opened) {
        return 6;
    }
    const int interval = heartBeatIntervalMs();
    for (;;) {
        if (interval <= 0) {
            blockForever();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(interval));
        emit(Event::HeartBeat, {});
    }
}
