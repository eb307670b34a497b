// 64 MiB of text to another process over the shared-memory channel (eight 8 MiB payloads through
// the command pipe, each acknowledged by an event record), beside the same bytes written to a
// Unix socketpair and acknowledged the same way. The peer is this program started again with
// "peer" or "socket-peer"; the ratio is what the channel costs against the plain kernel copy.

#include "Services/Network/Quorel/Ipc/DovraIpc.h"

#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Handed to posix_spawn in spawnSelf, so the peer starts with the same environment as the
// benchmark.
extern char** environ;

namespace {

// One iteration moves kPayload * kPayloads = 8 MiB * 8 = 64 MiB. The 64 in the printed results of
// main is written out by hand, so a change here must be repeated there.
constexpr size_t kPayload = 8u * 1024 * 1024;
constexpr int kPayloads = 8;
constexpr int32_t kText = 6;
constexpr int32_t kAck = 1;

// Both ends run the same executable, so the layout and padding of the records agree without
// packing. An array of 37 chars holds a 36-character identifier, the length of kSenderId, and its
// terminating zero.
struct Command {
    int32_t type;
    char reserved[37];
    char dataId[37];
    uint64_t dataSize;
};
struct Event {
    int32_t type;
    char dataId[37];
    uint64_t dataSize;
};

using Sender = dovra::send_endpoint<Command, 50, 4096, ipc::factory>;
using Receiver = dovra::receive_endpoint<Event, 200, 4096, ipc::factory, ipc::dispatcher>;
using Channel = ipc::send_receive_channel<Sender, Receiver>;
using PeerSender = dovra::send_endpoint<Event, 200, 4096, ipc::factory>;
using PeerReceiver = dovra::receive_endpoint<Command, 50, 4096, ipc::factory, ipc::dispatcher>;

const std::string kSenderId = "5f0e6c1a-8a47-4c39-9d1e-2f7b0c9a4e11";

std::string gText;

// Counts acknowledgements from the peer.
class Acks {
public:
    void add()
    {
        std::lock_guard lock(mMutex);
        ++mCount;
        mChanged.notify_all();
    }
    // Waits for a running total, not for new arrivals: mCount is never reset, and the predicate is
    // checked before sleeping, so acknowledgements that came in earlier still count.
    void waitFor(int64_t count)
    {
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [&] { return mCount >= count; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int64_t mCount = 0; // guarded by mMutex
};

// Takes the arguments by value because argv needs writable char pointers, which must stay valid
// until posix_spawn returns. A keepFd is duplicated onto descriptor 3 in the child; the duplicate
// does not inherit close-on-exec, so it survives the exec. Returns -1 if the start fails.
pid_t spawnSelf(std::vector<std::string> arguments, int keepFd = -1)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (keepFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, keepFd, 3);
    }
    std::string self = "/proc/self/exe";
    std::vector<char*> argv{self.data()};
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int runPeer(const std::string& commands, const std::string& events)
{
    PeerSender sender;
    PeerReceiver receiver;
    // Opened before the receiver, since the command callback may need to acknowledge as soon as
    // commands can arrive.
    if (!sender.open(events)) {
        return 1;
    }
    PeerReceiver* in = &receiver;
    const bool opened = receiver.open(commands, [&sender, in](const std::string&, const Command& record) {
        // The length is bounded by the array, so an identifier without a terminating zero cannot
        // read past the field.
        const std::string dataId(record.dataId, ::strnlen(record.dataId, sizeof(record.dataId)));
        in->receiveString(dataId, record.dataSize, false, [&sender](const std::string& text) {
            sender.send("peer", [&](Event& event) {
                event.type = kAck;
                event.dataSize = text.size();
            });
        });
    });
    if (!opened) {
        return 1;
    }
    // The callback uses the local sender and receiver, so this function must not return; the
    // parent ends the process with SIGKILL.
    for (;;) {
        ::pause();
    }
}

// A stream socket may deliver fewer bytes than asked for, so this loops until the buffer is full.
// End of stream or an error gives false, even after a partial read.
bool readAll(int fd, char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads length-prefixed messages into a buffer of the announced size and acknowledges each.
int runSocketPeer(int fd)
{
    for (;;) {
        uint64_t size = 0;
        // The parent closing its end shows up here as a failed header read, which is the normal
        // way out. A stream that ends inside a message returns 1 instead. The 64 MiB cap bounds
        // the allocation below and leaves room for the 8 MiB payload.
        if (!readAll(fd, reinterpret_cast<char*>(&size), sizeof(size)) || size > 64u * 1024 * 1024) {
            return 0;
        }
        std::string text(size, '\0');
        if (!readAll(fd, text.data(), size)) {
            return 1;
        }
        const char ack = 1;
        if (!writeAll(fd, &ack, 1)) {
            return 1;
        }
    }
}

void BM_SharedMemoryChannel(benchmark::State& state)
{
    // The process id keeps the channel names of simultaneous runs apart.
    const std::string base = "ipc_bench_" + std::to_string(::getpid());
    // Declared before the channel so that it is destroyed after it, as the event callback holds a
    // reference to it.
    Acks acks;
    Channel channel;
    if (!channel.open(base + "_cmd", base + "_evt", [&](const std::string&, const Event&) { acks.add(); },
                      ipc::open_role::creator)) {
        state.SkipWithError("cannot open the channel");
        return;
    }
    // Started only after the channel has been opened as creator, because the peer opens the same
    // two names.
    const pid_t peer = spawnSelf({"peer", base + "_cmd", base + "_evt"});
    int64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kPayloads; ++i) {
            channel.sendString(kSenderId, kText, gText, nullptr);
        }
        sent += kPayloads;
        // The target is cumulative to match Acks: 8 after the first iteration, 16 after the
        // second. All eight payloads are sent before this wait.
        acks.waitFor(sent);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPayload) * kPayloads);
    ::kill(peer, SIGKILL);
    ::waitpid(peer, nullptr, 0);
}

void BM_SocketpairReference(benchmark::State& state)
{
    int fds[2];
    // Close-on-exec keeps fds[0] out of the peer. Otherwise the peer would hold the parent's end
    // open itself and never see end of stream when the parent closes it.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("no socketpair");
        return;
    }
    const pid_t peer = spawnSelf({"socket-peer"}, fds[1]);
    ::close(fds[1]);
    for (auto _ : state) {
        for (int i = 0; i < kPayloads; ++i) {
            const uint64_t size = gText.size();
            char ack = 0;
            // The size goes first in native byte order, which the peer reads back into a uint64_t.
            // Each payload waits for its one-byte acknowledgement before the next is sent.
            if (!writeAll(fds[0], reinterpret_cast<const char*>(&size), sizeof(size)) ||
                !writeAll(fds[0], gText.data(), gText.size()) || !readAll(fds[0], &ack, 1)) {
                state.SkipWithError("socket peer gone");
                break;
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPayload) * kPayloads);
    ::close(fds[0]);
    ::waitpid(peer, nullptr, 0);
}

} // namespace

// Wall time is used because much of the work happens in the peer, which this process's CPU time
// would leave out.
BENCHMARK(BM_SharedMemoryChannel)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SocketpairReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv)
{
    // The peer modes are handled before the benchmark library sees the arguments, and they return
    // before gText is filled.
    if (argc == 4 && std::string(argv[1]) == "peer") {
        return runPeer(argv[2], argv[3]);
    }
    if (argc == 2 && std::string(argv[1]) == "socket-peer") {
        // Descriptor 3 is where spawnSelf places the socket.
        return runSocketPeer(3);
    }
    benchmark::Initialize(&argc, argv);
    gText.resize(kPayload);
    for (size_t i = 0; i < gText.size(); ++i) {
        gText[i] = static_cast<char>('a' + i % 26);
    }

    bench::RatioReporter reporter("BM_SharedMemoryChannel");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double ours = reporter.ours().perIteration();
    const double reference = reporter.reference().perIteration();
    // Either figure can be zero, for example when a filter leaves one benchmark out; then no ratio
    // is printed.
    if (ours > 0 && reference > 0) {
        // Times are in seconds: 0.04 prints as 40.0 ms and 64 / 0.04 = 1600 MiB/s. A ratio above 1
        // means the channel took longer than the socketpair.
        std::printf("shared-memory channel, 64 MiB of text: %.1f ms (%.0f MiB/s)\n", ours * 1e3, 64.0 / ours);
        std::printf("Unix socketpair, same bytes: %.1f ms (%.0f MiB/s)\n", reference * 1e3, 64.0 / reference);
        std::printf("ratio (channel / socketpair): %.3f\n", ours / reference);
    }
    return 0;
}
