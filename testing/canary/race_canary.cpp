// Data races of ours, made on purpose, that the race detector must report under the suppressions
// the race-detector tree runs with. A suppression that hides a whole library beneath our code, or
// a hand-over frame of Qt's, hides these too, and the canary test then fails.
//
//   race_canary rest-completion   a continuation of a request to a loopback TLS server, running on
//                                 the REST library's threads, writes what the main thread wrote
//   race_canary queued-signal     the receiver of a queued signal reads what the sending thread
//                                 writes after emitting
//   race_canary queued-argument   a queued signal's argument, copied by Qt on the sending thread,
//                                 reads what the receiving thread writes meanwhile
// Each mode returns 0 when nothing was reported (the detector's own exit code says otherwise).

#include "testing/LoopbackHttpServer.h"
#include "testing/TestCertificates.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <cpprest/http_client.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Unguarded on purpose: both modes race on it.
int canaryValue = 0;

__attribute__((noinline)) void canaryMainThreadWrite()
{
    canaryValue += 1;
}

__attribute__((noinline)) void canaryRestCompletionWrite()
{
    canaryValue += 2;
}

__attribute__((noinline)) int canaryQueuedReceiverRead()
{
    return canaryValue;
}

__attribute__((noinline)) void canarySenderWriteAfterEmit()
{
    canaryValue += 3;
}

__attribute__((noinline)) int canaryArgumentCopyRead()
{
    return canaryValue;
}

__attribute__((noinline)) void canaryReceiverThreadWrite()
{
    canaryValue += 4;
}

// A queued signal's argument whose copy reads the unguarded value: Qt copies it on the sending
// thread as it queues the call.
struct CanaryPayload {
    CanaryPayload() = default;
    CanaryPayload(const CanaryPayload&) : value(canaryArgumentCopyRead()) {}
    CanaryPayload& operator=(const CanaryPayload&) = default;
    int value = 0;
};

class CanarySender : public QObject {
    Q_OBJECT
signals:
    void payload(CanaryPayload carried);
    void nudge();
};

int restCompletion()
{
    testing_support::TestCertificateAuthority authority;
    authority.trustForThisTest();
    auto server = testing_support::LoopbackHttpServer::tls(authority, testing_support::ServerCertificate::Valid);
    // Without redirects, as the product's clients: the library's redirect follower races with its
    // own pool (the race would be reported in place of ours).
    web::http::client::http_client_config config;
    config.set_max_redirects(0);
    web::http::client::http_client client(server->url(), config);
    auto answered = client.request(web::http::methods::GET, "/canary").then([](const web::http::http_response&) {
        canaryRestCompletionWrite();
    });
    canaryMainThreadWrite();
    try {
        answered.wait();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "race_canary: the request failed: %s\n", e.what());
        return 3;
    }
    return 0;
}

int queuedSignal(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QObject receiver;
    int seen = -1;
    // Connected here, before the sending thread starts: the receiver's slot object, made by
    // connect and called on this thread, is then no race of its own, and the one reported is the
    // canary's (the detector stops at the first).
    CanarySender sender;
    QObject::connect(&sender, &CanarySender::nudge, &receiver, [&] {
        seen = canaryQueuedReceiverRead();
        QCoreApplication::quit();
    }, Qt::QueuedConnection);
    std::thread sending([&] {
        emit sender.nudge();
        canarySenderWriteAfterEmit();
    });
    app.exec();
    sending.join();
    return seen >= 0 ? 0 : 3;
}

int queuedArgument(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QObject receiver;
    CanarySender sender;
    bool received = false;
    QObject::connect(&sender, &CanarySender::payload, &receiver, [&](const CanaryPayload&) {
        received = true;
        QCoreApplication::quit();
    }, Qt::QueuedConnection);
    std::thread sending([&] { emit sender.payload(CanaryPayload{}); });
    canaryReceiverThreadWrite();
    app.exec();
    sending.join();
    return received ? 0 : 3;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "rest-completion") == 0) {
        return restCompletion();
    }
    if (argc == 2 && std::strcmp(argv[1], "queued-signal") == 0) {
        return queuedSignal(argc, argv);
    }
    if (argc == 2 && std::strcmp(argv[1], "queued-argument") == 0) {
        return queuedArgument(argc, argv);
    }
    std::fprintf(stderr, "usage: race_canary rest-completion|queued-signal|queued-argument\n");
    return 2;
}

#include "race_canary.moc"
