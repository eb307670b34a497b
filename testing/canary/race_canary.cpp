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
//   race_canary request-headers   a thread of ours changes a header of a request, unordered with
//                                 the REST client's start of the request (on its own threads),
//                                 which reads the headers to write them out
//   race_canary exception-destructor
//                                 the destructor of an exception type of ours, run by the last
//                                 release of an exception_ptr on one thread, writes what the main
//                                 thread writes meanwhile
//   race_canary exception-hand-over
//                                 no race: one thread reads a rethrown exception and drops its
//                                 reference, and another drops the last one, destroying the
//                                 exception; only libstdc++'s reference count orders the two
// Each mode returns 0 when nothing was reported (the detector's own exit code says otherwise).

#include "testing/LoopbackHttpServer.h"
#include "testing/TestCertificates.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <cpprest/http_client.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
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

// The request's header value is replaced in place, as a caller that changed a request while
// another thread sent it would.
__attribute__((noinline)) void canaryRequestHeaderWrite(web::http::http_request& request, const utility::char_t* value)
{
    request.headers()[U("X-Canary")] = value;
}

__attribute__((noinline)) void canaryErrorDestructorWrite()
{
    canaryValue += 5;
}

__attribute__((noinline)) void canaryWriteBesideTheException()
{
    canaryValue += 6;
}

__attribute__((noinline)) int canaryExceptionRead(const std::exception& error);

// An exception type of ours whose destructor writes the unguarded value and its own mark, as a
// destructor of ours that cleans something up would.
class CanaryError : public std::runtime_error {
public:
    explicit CanaryError(const std::string& what) : std::runtime_error(what) {}
    CanaryError(const CanaryError&) = default;
    ~CanaryError() override
    {
        mark = 0;
        canaryErrorDestructorWrite();
    }
    int mark = 7;
};

__attribute__((noinline)) int canaryExceptionRead(const std::exception& error)
{
    const auto* ours = dynamic_cast<const CanaryError*>(&error);
    return static_cast<int>(std::strlen(error.what())) + (ours ? ours->mark : 0);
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

int requestHeaders()
{
    testing_support::TestCertificateAuthority authority;
    authority.trustForThisTest();
    auto server = testing_support::LoopbackHttpServer::tls(authority, testing_support::ServerCertificate::Valid);
    web::http::client::http_client_config config;
    config.set_max_redirects(0);
    web::http::client::http_client client(server->url(), config);
    web::http::http_request request(web::http::methods::GET);
    request.set_request_uri(U("/canary"));
    // The client adds its agent header unless one is there: with it there, sending the request
    // only reads the headers on this thread, and the library's start of the request is the one
    // other access to the changed value.
    request.headers().add(U("User-Agent"), U("race-canary"));
    request.headers().add(U("X-Canary"), U("before-the-sen"));
    // Another thread of ours keeps changing the header until the answer is in, with nothing
    // ordering its writes before or after the library's read: the flags are relaxed ones, which
    // order nothing, and the thread is joined only at the end.
    std::atomic<bool> writing{false};
    std::atomic<bool> answeredFlag{false};
    std::thread writer([&] {
        for (int round = 0; !answeredFlag.load(std::memory_order_relaxed); ++round) {
            canaryRequestHeaderWrite(request, round % 2 == 0 ? U("after-the-sendA") : U("after-the-sendB"));
            writing.store(true, std::memory_order_relaxed);
            std::this_thread::yield();
        }
    });
    while (!writing.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
    }
    auto answered = client.request(request);
    int status = 0;
    try {
        answered.wait();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "race_canary: the request failed: %s\n", e.what());
        status = 3;
    }
    answeredFlag.store(true, std::memory_order_relaxed);
    writer.join();
    return status;
}

// The flags below are relaxed ones: they order nothing for the detector.
int exceptionDestructor()
{
    std::exception_ptr held = std::make_exception_ptr(CanaryError("exception-destructor"));
    std::atomic<bool> written{false};
    std::thread last([held = std::move(held), &written]() mutable {
        while (!written.load(std::memory_order_relaxed)) {
            std::this_thread::yield();
        }
        const std::exception_ptr dropped = std::move(held);
    });
    canaryWriteBesideTheException();
    written.store(true, std::memory_order_relaxed);
    last.join();
    return 0;
}

int exceptionHandOver()
{
    // A message past the string's inline buffer, so that the destructor frees what the reader read.
    std::exception_ptr held = std::make_exception_ptr(CanaryError(std::string(96, 'x')));
    std::atomic<bool> readAndDropped{false};
    int seen = 0;
    std::thread reader([copy = held, &readAndDropped, &seen]() mutable {
        try {
            std::rethrow_exception(std::move(copy));
        } catch (const std::exception& error) {
            seen = canaryExceptionRead(error);
        }
        copy = nullptr;
        readAndDropped.store(true, std::memory_order_relaxed);
    });
    std::thread last([held = std::move(held), &readAndDropped]() mutable {
        while (!readAndDropped.load(std::memory_order_relaxed)) {
            std::this_thread::yield();
        }
        const std::exception_ptr dropped = std::move(held);
    });
    reader.join();
    last.join();
    return seen == 96 + 7 ? 0 : 3;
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
    if (argc == 2 && std::strcmp(argv[1], "request-headers") == 0) {
        return requestHeaders();
    }
    if (argc == 2 && std::strcmp(argv[1], "queued-signal") == 0) {
        return queuedSignal(argc, argv);
    }
    if (argc == 2 && std::strcmp(argv[1], "queued-argument") == 0) {
        return queuedArgument(argc, argv);
    }
    if (argc == 2 && std::strcmp(argv[1], "exception-destructor") == 0) {
        return exceptionDestructor();
    }
    if (argc == 2 && std::strcmp(argv[1], "exception-hand-over") == 0) {
        return exceptionHandOver();
    }
    std::fprintf(stderr, "usage: race_canary rest-completion|request-headers|queued-signal|queued-argument|"
                         "exception-destructor|exception-hand-over\n");
    return 2;
}

#include "race_canary.moc"
