// 1,000 round trips of a short text through the event channel's two websocket clients to a
// loopback echo server, beside the same round trips through a plain websocketpp client with
// TCP_NODELAY over the same server: the REST library's client (websocket_callback_client) over
// "ws" and over "wss", and the native event-channel socket (HalvoWinHttpWebSocket, always "wss").
// Each round trip sends one message and waits for its echo before the next, as the event channel's
// ping and its answer do. The ratios are what each of our clients costs against the plain one; the
// goal is on the whole runs, and the median and 99th percentile of the single round trips beside
// them show how much of a run the machine's own pauses took.

#include "Services/Network/RestClient/WebSocketClient.h"
#include "Services/Network/Win32WebSocket/HalvoWinHttpWebSocket.h"

#include "testing/LoopbackWebSocketServer.h"
#include "testing/TestCertificates.h"

#include <benchmark/benchmark.h>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::LoopbackWebSocketServer;

constexpr int kRoundTrips = 1000;
const std::string kText = "{\"type\":\"ping\",\"id\":\"0f8e2c1a\"}";

// Counts the echoes a client's handler has heard.
class Echoes {
public:
    void heard()
    {
        std::lock_guard lock(mMutex);
        ++mCount;
        mChanged.notify_all();
    }
    bool waitFor(int64_t count)
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, 10s, [&] { return mCount >= count; });
    }
    int64_t count()
    {
        std::lock_guard lock(mMutex);
        return mCount;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int64_t mCount = 0; // guarded by mMutex
};

// The servers and the authority of the whole run, made once: a plain one and a secure one.
struct Servers {
    Servers()
    {
        authority.trustForThisTest();
        LoopbackWebSocketServer::Options options;
        options.authority = &authority;
        secure = std::make_unique<LoopbackWebSocketServer>(options);
        plain = std::make_unique<LoopbackWebSocketServer>(LoopbackWebSocketServer::Options{});
    }
    testing_support::TestCertificateAuthority authority;
    std::unique_ptr<LoopbackWebSocketServer> secure;
    std::unique_ptr<LoopbackWebSocketServer> plain;
};

Servers& servers()
{
    static Servers instance;
    return instance;
}

// The time of every single round trip, by benchmark function, in microseconds. Benchmarks run one at a
// time on the main thread.
std::map<std::string, std::vector<double>>& singleRoundTrips()
{
    static std::map<std::string, std::vector<double>> times;
    return times;
}

// Runs the round trips of one iteration: `send` sends one text, `echoes` counts the answers.
template <typename Send>
bool roundTrips(const std::string& benchmark, Echoes& echoes, Send&& send)
{
    std::vector<double>& times = singleRoundTrips()[benchmark];
    const int64_t start = echoes.count();
    for (int i = 1; i <= kRoundTrips; ++i) {
        const auto sent = std::chrono::steady_clock::now();
        send();
        if (!echoes.waitFor(start + i)) {
            return false;
        }
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
    }
    return true;
}

// --- our clients ---

void restClient(benchmark::State& state, bool secure)
{
    const std::string name = secure ? "BM_RestClientWss" : "BM_RestClientWs";
    using namespace web::websockets::client;
    LoopbackWebSocketServer& server = secure ? *servers().secure : *servers().plain;
    Echoes echoes;
    websocket_callback_client client;
    client.set_message_handler([&echoes](websocket_message_type kind, const std::string&) {
        if (kind == websocket_message_type::text_message) {
            echoes.heard();
        }
    });
    auto connected = client.connect(server.url());
    if (connected.wait_for(10s) != std::future_status::ready || connected.get()) {
        state.SkipWithError("cannot connect");
        return;
    }
    for (auto _ : state) {
        if (!roundTrips(name, echoes, [&] { client.send(websocket_outgoing_message::utf8(kText)); })) {
            state.SkipWithError("an echo did not come");
            break;
        }
    }
    client.close().wait_for(10s);
}

void BM_RestClientWs(benchmark::State& state)
{
    restClient(state, false);
}

void BM_RestClientWss(benchmark::State& state)
{
    restClient(state, true);
}

void BM_NativeSocketWss(benchmark::State& state)
{
    LoopbackWebSocketServer& server = *servers().secure;
    Echoes echoes;
    Echoes opened;
    HalvoWinHttpWebSocket::Options options;
    options.port = server.port();
    auto socket = std::make_shared<HalvoWinHttpWebSocket>("Bench/Connection", options);
    socket->setMessageHandler([&echoes](const std::shared_ptr<network::QuorelMessage>&) { echoes.heard(); });
    socket->setOpenHandler([&opened](const network::QuorelConnected&) { opened.heard(); });
    socket->connect(u"wss://127.0.0.1/events", dovra::encrypted_dovra_string(u"bench-token"), u"", u"",
                    dovra::encrypted_dovra_string(), u"Perivox/bench", true, 0);
    if (!opened.waitFor(1)) {
        state.SkipWithError("cannot connect");
        return;
    }
    const std::u16string text(kText.begin(), kText.end());
    for (auto _ : state) {
        if (!roundTrips("BM_NativeSocketWss", echoes, [&] { socket->send(text, HalvoWinHttpWebSocket::Text); })) {
            state.SkipWithError("an echo did not come");
            break;
        }
    }
    socket.reset();
    web::websockets::client::waitForReleasedClients(10s);
}

// --- the plain websocketpp client ---

template <typename Config>
void plainClient(benchmark::State& state, const std::string& name, LoopbackWebSocketServer& server,
                 const std::function<void(websocketpp::client<Config>&)>& prepare)
{
    using Client = websocketpp::client<Config>;
    Client client;
    client.clear_access_channels(websocketpp::log::alevel::all);
    client.clear_error_channels(websocketpp::log::elevel::all);
    client.init_asio();
    prepare(client);
    client.set_tcp_post_init_handler([&client](websocketpp::connection_hdl handle) {
        std::error_code error;
        auto connection = client.get_con_from_hdl(handle, error);
        if (!error) {
            boost::system::error_code ignored;
            connection->get_raw_socket().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
        }
    });
    Echoes echoes;
    Echoes opened;
    client.set_message_handler([&echoes](websocketpp::connection_hdl, typename Client::message_ptr) { echoes.heard(); });
    client.set_open_handler([&opened](websocketpp::connection_hdl) { opened.heard(); });
    std::error_code error;
    auto connection = client.get_connection(server.url(), error);
    if (error) {
        state.SkipWithError("cannot make the connection");
        return;
    }
    client.connect(connection);
    std::thread network([&client] { client.run(); });
    if (opened.waitFor(1)) {
        const websocketpp::connection_hdl handle = connection->get_handle();
        for (auto _ : state) {
            if (!roundTrips(name, echoes, [&] {
                    std::error_code ignored;
                    client.send(handle, kText, websocketpp::frame::opcode::text, ignored);
                })) {
                state.SkipWithError("an echo did not come");
                break;
            }
        }
        std::error_code ignored;
        client.close(handle, websocketpp::close::status::normal, "", ignored);
    } else {
        state.SkipWithError("cannot connect");
    }
    client.stop_perpetual();
    client.stop();
    network.join();
}

void BM_PlainWebsocketppWs(benchmark::State& state)
{
    plainClient<websocketpp::config::asio_client>(state, "BM_PlainWebsocketppWs", *servers().plain,
                                                   [](websocketpp::client<websocketpp::config::asio_client>&) {});
}

void BM_PlainWebsocketppWss(benchmark::State& state)
{
    using Config = websocketpp::config::asio_tls_client;
    plainClient<Config>(state, "BM_PlainWebsocketppWss", *servers().secure, [](websocketpp::client<Config>& client) {
        client.set_tls_init_handler([](websocketpp::connection_hdl) {
            auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
            context->set_default_verify_paths();
            context->set_verify_mode(boost::asio::ssl::verify_peer);
            return context;
        });
    });
}

// Keeps the time of one round trip of every repetition of each benchmark, for the ratios of the
// medians printed after the run: the goal is on these, the whole runs of 1,000.
class PairReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                mPerRoundTrip[run.run_name.function_name].push_back(
                    run.real_accumulated_time / static_cast<double>(run.iterations) / kRoundTrips);
            }
        }
    }

    void printRatio(const std::string& ours, const std::string& reference, const char* what) const
    {
        const double found = median(mPerRoundTrip, ours);
        const double base = median(mPerRoundTrip, reference);
        if (found <= 0 || base <= 0) {
            std::printf("%s: not measured\n", what);
            return;
        }
        std::printf("%s: %.1f us a round trip against %.1f us: ratio %.2f\n", what, found * 1e6, base * 1e6,
                    found / base);
        // The single round trips show what the totals include of the machine's pauses.
        const double single = median(singleRoundTrips(), ours);
        const double singleBase = median(singleRoundTrips(), reference);
        std::printf("    single round trips, median %.0f us against %.0f us (ratio %.2f), 99th percentile %.0f "
                    "us against %.0f us\n",
                    single, singleBase, singleBase > 0 ? single / singleBase : 0.0, percentile(ours, 0.99),
                    percentile(reference, 0.99));
    }

private:
    static double median(const std::map<std::string, std::vector<double>>& all, const std::string& name)
    {
        const auto found = all.find(name);
        if (found == all.end() || found->second.empty()) {
            return 0;
        }
        std::vector<double> times = found->second;
        std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
        return times[times.size() / 2];
    }

    static double percentile(const std::string& name, double share)
    {
        const auto found = singleRoundTrips().find(name);
        if (found == singleRoundTrips().end() || found->second.empty()) {
            return 0;
        }
        std::vector<double> times = found->second;
        const size_t index = std::min(times.size() - 1, static_cast<size_t>(share * times.size()));
        std::nth_element(times.begin(), times.begin() + index, times.end());
        return times[index];
    }

    std::map<std::string, std::vector<double>> mPerRoundTrip;
};

} // namespace

// Seven repetitions of each unless the command line says otherwise, run in random order so that a
// change of the machine's pace falls on all of them alike; the ratios compare medians.
BENCHMARK(BM_PlainWebsocketppWs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_RestClientWs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_PlainWebsocketppWss)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_RestClientWss)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_NativeSocketWss)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

int main(int argc, char** argv)
{
    std::vector<char*> arguments(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=7";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, {repetitions.data(), interleave.data()});
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    PairReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("1,000 round trips of a %zu-byte text, median of the runs (goal: ratio <= 1.5)\n", kText.size());
    reporter.printRatio("BM_RestClientWs", "BM_PlainWebsocketppWs", "REST library client, ws");
    reporter.printRatio("BM_RestClientWss", "BM_PlainWebsocketppWss", "REST library client, wss");
    reporter.printRatio("BM_NativeSocketWss", "BM_PlainWebsocketppWss", "native event-channel socket, wss");
    return 0;
}
