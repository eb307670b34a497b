/*
 * Plays the program's cloud on loopback: an HTTPS server and a websocket server, plus an impostor
 * of each whose certificate comes from an unknown authority. HTTPS requests enter State::serve,
 * which logs them, applies a hold or fault set for their endpoint and then lets answer choose the
 * handler; upgrades go through State::upgraded. Tests steer this through MakerCloud's methods,
 * sharing faults, tokens and logs under one mutex, while a condition variable wakes parked
 * requests. Addresses handed out are worked out from the current faults, so a WrongCertificate
 * fault reaches the program with the next address it reads.
 */
#include "testing/cloud/MakerCloud.h"

#include <cpprest/json.h>
#include <cpprest/uri.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>

namespace testing_cloud {

using testing_support::CannedReply;
using testing_support::LoopbackHttpServer;
using testing_support::LoopbackWebSocketServer;
using testing_support::RecordedRequest;
using testing_support::ServerCertificate;
using testing_support::TestCertificateAuthority;

namespace {

// Used by policyJson() as one member name under the hive, backslashes included; the raw string
// literal keeps them single here.
constexpr const char* kPolicyKey = R"(Software\Varen\Varen Perivox)";
// Both the path registration() accepts and the url registrationRecord() hands out are built from
// this, so a client that follows the url it was given finds its device.
constexpr const char* kDeviceId = "d-1";
constexpr const char* kUserId = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
constexpr const char* kScopeReductionGrant = "urn:varen:oauth:grant-type:scope-reduction";
// Lies under the same prefix as the program update below, so endpointOf() has to compare it before
// it tests that prefix.
constexpr const char* kManifestPath = "/client-upgrade/api/v1/accessories/upgrade/@me";
constexpr const char* kProgramUpdatePath = "/client-upgrade/api/v1/tiraz/upgrade/@me";
constexpr const char* kAuthorizePath = "/v1/oauth2/authorize";
// Ends in a slash because setDeviceConfiguration() appends an encoded device URL straight to it.
constexpr const char* kConfigurationPath = "/device-control/v1/configuration/";
// Extends kAuthorizePath, so endpointOf() files it under Authorize as well; answer() tells the
// form from the page by comparing the whole path.
constexpr const char* kSubmitPath = "/v1/oauth2/authorize/submit";
// The redirect of an installed program's sign-in in its own browser (RFC 8252's out-of-band form).
constexpr const char* kOutOfBandRedirect = "urn:ietf:wg:oauth:2.0:oob";

// Returns the 32 raw digest bytes, not text; callers pass them through hex() or base64Url() before
// they go into a reply.
std::string sha256Bytes(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    // The unsigned type matters: where plain char is signed, a byte from 0x80 up would be negative
    // and index before the table. Byte 0x2f gives digits 2 and 15, so "2f".
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// The text is twice as long as the byte count: randomText(16) gives 32 characters. Being hex
// digits only, it can go into URLs, HTML and JSON without escaping.
std::string randomText(size_t bytes)
{
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1) {
        throw std::runtime_error("no random bytes");
    }
    return hex(raw);
}


// RFC 4648 base64url without padding.
std::string base64Url(const std::string& data)
{
    // Room for four characters per started group of three bytes, plus the terminating NUL that
    // EVP_EncodeBlock writes. A 32-byte digest needs 4 * 11 + 1 = 45.
    std::string encoded(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(data.data()),
                                       static_cast<int>(data.size()));
    // The returned length leaves out the NUL: 44 for a 32-byte digest. One '=' is then trimmed,
    // which leaves 43 characters.
    encoded.resize(static_cast<size_t>(length));
    while (!encoded.empty() && encoded.back() == '=') {
        encoded.pop_back();
    }
    std::replace(encoded.begin(), encoded.end(), '+', '-');
    std::replace(encoded.begin(), encoded.end(), '/', '_');
    return encoded;
}

// RFC 7636: BASE64URL(SHA256(verifier)) without padding.
std::string s256(const std::string& verifier)
{
    return base64Url(sha256Bytes(verifier));
}

// Reads both URL queries and form bodies. A malformed percent escape makes decode throw; the pairs
// read before it are kept, so a broken input yields fewer fields rather than an error, and callers
// see the rest as missing.
std::map<std::string, std::string> formOf(const std::string& text)
{
    std::map<std::string, std::string> values;
    try {
        for (const auto& [name, value] : web::uri::split_query(text)) {
            std::string plus = value;
            // Has to come before decoding, or a plus sent as %2B would turn into a space too:
            // "a+b%2Bc" becomes "a b+c".
            std::replace(plus.begin(), plus.end(), '+', ' ');
            values[web::uri::decode(name)] = web::uri::decode(plus);
        }
    } catch (const std::exception&) {
    }
    return values;
}

// A missing key and an empty value look the same to the caller. Where the difference counts, as
// with "approval" in signInPage(), the map's count() is used instead.
std::string valueOr(const std::map<std::string, std::string>& values, const std::string& key)
{
    const auto found = values.find(key);
    return found == values.end() ? std::string() : found->second;
}

CannedReply made(uint16_t status, testing_support::HeaderList headers, std::string body)
{
    CannedReply reply;
    reply.status = status;
    reply.headers = std::move(headers);
    reply.body = std::move(body);
    return reply;
}

CannedReply json(uint16_t status, const std::string& body)
{
    return made(status, {{"Content-Type", "application/json"}}, body);
}

// The no-store header keeps a browser from showing a cached copy of a page whose session or code
// has already been used up.
CannedReply html(uint16_t status, const std::string& body)
{
    return made(status, {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}}, body);
}

// Escapes both kinds of quote, so the result fits inside an attribute value as well as in text.
// Working character by character means the ampersands it adds are not escaped again.
std::string htmlEscaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    // Starting the backward search at position 0 allows a match only there, so the rest of the
    // text is not scanned.
    return text.rfind(prefix, 0) == 0;
}

// The port the program's websocket dials whatever its URL names.
constexpr uint16_t kServicePort = 443;

// A loopback address away from 127.0.0.x, where the other loopback servers listen; Linux routes
// all of 127.0.0.0/8 to the loopback device.
std::string randomLoopbackAddress()
{
    unsigned char bytes[3];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        throw std::runtime_error("no random bytes");
    }
    // The second and last octets are 1 plus a remainder of 254, so they run from 1 to 254: byte 0
    // gives 1, 253 gives 254 and 254 gives 1 again. A second octet that is never 0 keeps clear of
    // 127.0.x.x; the third may be anything from 0 to 255.
    return "127." + std::to_string(1 + bytes[0] % 254) + "." + std::to_string(bytes[1]) + "." +
           std::to_string(1 + bytes[2] % 254);
}

// Taken concerns one address, so another is worth trying; Denied concerns this process's right to
// the port, which a different address would not change.
enum class PortProbe { Free, Taken, Denied };

// Asks the kernel by binding a throwaway socket that never listens and is closed before returning,
// so the probe itself does not occupy the port. The answer is only a snapshot, and eventServer()
// still has to cope with a bind that fails afterwards.
PortProbe probePort(const std::string& address, uint16_t port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        throw std::runtime_error("no socket");
    }
    // As the server binds: a connection of an earlier cloud still in TIME_WAIT does not count.
    const int one = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    const int result = ::bind(socket, reinterpret_cast<const sockaddr*>(&at), sizeof at);
    // Saved before close(), which may overwrite errno. It means something only when bind failed.
    const int error = errno;
    ::close(socket);
    if (result == 0) {
        return PortProbe::Free;
    }
    return error == EACCES || error == EPERM ? PortProbe::Denied : PortProbe::Taken;
}

// An event-channel server on the service port of a loopback address of its own, so that clouds of
// tests run side by side never meet. Where this process may not bind the port (neither root nor
// CAP_NET_BIND_SERVICE), a port the kernel chooses: `onServicePort` says which.
std::unique_ptr<LoopbackWebSocketServer> eventServer(LoopbackWebSocketServer::Options options, bool& onServicePort)
{
    // A taken address and a server constructor that throws each cost one of the 32 tries.
    for (int attempt = 0; attempt < 32; ++attempt) {
        // The options are this function's own copy, so the constructor can pass the same Options
        // again for the impostor without inheriting this address or port.
        options.address = randomLoopbackAddress();
        const PortProbe probe = probePort(options.address, kServicePort);
        if (probe == PortProbe::Taken) {
            continue;
        }
        // Written again on each try that gets this far, so on return it describes the server
        // handed back. A denied port goes on with port 0, which lets the kernel choose, instead of
        // trying more addresses.
        onServicePort = probe == PortProbe::Free;
        options.port = onServicePort ? kServicePort : 0;
        try {
            return std::make_unique<LoopbackWebSocketServer>(options);
        } catch (const std::exception&) {
            // Another cloud took the address between the probe and the server's bind.
        }
    }
    throw std::runtime_error("no loopback address is free for the event channel");
}

// The order of the tests matters where one path is a prefix of another: the sign-in check precedes
// the rest of /orvel/api/v1, and the firmware manifest precedes the rest of
// /client-upgrade/api/v1, which becomes UpdateCheck. EventChannel is never returned here;
// upgraded() sets it itself.
Endpoint endpointOf(const RecordedRequest& request)
{
    const std::string& path = request.path;
    if (startsWith(path, "/orvel/api/v1/signin/")) {
        return Endpoint::ActivationCheck;
    }
    if (startsWith(path, "/orvel/api/v1")) {
        return Endpoint::Catalogue;
    }
    if (path == "/v1/region") {
        return Endpoint::Region;
    }
    if (startsWith(path, kAuthorizePath)) {
        return Endpoint::Authorize;
    }
    if (path == "/v1/oauth2/token") {
        // Both kinds arrive at one path, so the body's grant type separates them. That lets a test
        // break the code exchange while refreshes and scope reductions go on working, or the
        // reverse.
        return valueOr(formOf(request.body), "grant_type") == "authorization_code" ? Endpoint::CodeExchange
                                                                                  : Endpoint::Token;
    }
    if (path == "/v1/oauth2/revoke") {
        return Endpoint::Revoke;
    }
    if (startsWith(path, "/kelvo/v1")) {
        return Endpoint::Registration;
    }
    if (startsWith(path, "/device-management/v1")) {
        return Endpoint::DeviceManagement;
    }
    if (startsWith(path, "/device-control/v1")) {
        return Endpoint::DeviceControl;
    }
    if (path == kManifestPath) {
        return Endpoint::FirmwareManifest;
    }
    if (startsWith(path, "/packages/")) {
        return Endpoint::FirmwarePackage;
    }
    if (startsWith(path, "/client-upgrade/api/v1")) {
        return Endpoint::UpdateCheck;
    }
    if (path == "/connectivity") {
        return Endpoint::Connectivity;
    }
    if (startsWith(path, "/identity-lookup/v1")) {
        return Endpoint::IdentityLookup;
    }
    return Endpoint::Other;
}

} // namespace

// The switch has no default, so a compiler can warn when a new endpoint lacks a name; the last
// return covers a value outside the enumerators.
const char* nameOf(Endpoint endpoint)
{
    switch (endpoint) {
    case Endpoint::Catalogue: return "catalogue";
    case Endpoint::ActivationCheck: return "activation check";
    case Endpoint::Region: return "region";
    case Endpoint::Authorize: return "authorize";
    case Endpoint::Token: return "token";
    case Endpoint::CodeExchange: return "code exchange";
    case Endpoint::Revoke: return "revoke";
    case Endpoint::Registration: return "registration";
    case Endpoint::DeviceManagement: return "device management";
    case Endpoint::DeviceControl: return "device control";
    case Endpoint::FirmwareManifest: return "firmware manifest";
    case Endpoint::FirmwarePackage: return "firmware package";
    case Endpoint::UpdateCheck: return "update check";
    case Endpoint::Connectivity: return "connectivity";
    case Endpoint::IdentityLookup: return "identity lookup";
    case Endpoint::EventChannel: return "event channel";
    case Endpoint::Other: return "other";
    }
    return "other";
}

// The two status faults are named by the status that serve() answers with.
const char* nameOf(Fault fault)
{
    switch (fault) {
    case Fault::None: return "none";
    case Fault::ServerError: return "500";
    case Fault::Unavailable: return "503";
    case Fault::Hang: return "hang";
    case Fault::WrongCertificate: return "wrong certificate";
    case Fault::CutBody: return "cut body";
    case Fault::Slow: return "slow";
    case Fault::NoId: return "no id";
    }
    return "none";
}

// Everything the request handlers work on, held by shared_ptr so that a handler which has locked
// its weak pointer keeps it alive for the whole request. The mutex is not recursive: give(),
// baseFor(), eventChannelUrl(), impostorServes(), entryFor() and tokenBody() expect it to be held,
// while the handlers that answer() calls take it themselves where they need it. Calling one of
// those handlers with the lock held would deadlock.
struct MakerCloud::State {
    // Filled only when the caller passes no authority. It is declared before the servers, so it is
    // destroyed after them.
    std::unique_ptr<TestCertificateAuthority> ownAuthority;
    // Points either to ownAuthority or to the caller's object. It does not own what it points to,
    // so a caller's authority has to outlive the cloud.
    TestCertificateAuthority* authority = nullptr;
    MakerCloud::Account account;
    MakerCloud::Client client;
    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<LoopbackHttpServer> impostor;
    std::unique_ptr<LoopbackWebSocketServer> events;
    std::unique_ptr<LoopbackWebSocketServer> impostorEvents;
    // Kept apart from the servers, which stop() lets go.
    std::string url;
    std::string impostorUrl;
    std::string eventsUrl;
    std::string impostorEventsUrl;
    // Written once by the constructor and only read afterwards, hence no lock around it.
    bool eventsOnServicePort = false;

    // What the authorize request asked for. It moves from sessions to codes when the form is
    // accepted, and the code exchange checks the verifier and the redirect against it.
    struct Pending {
        std::string challenge;
        std::string state;
        std::string redirectUri;
    };
    // The two paths are the keys under which offerFirmware() stores the bytes in packages;
    // manifest() puts a base address before them.
    struct Release {
        FirmwareRelease offered;
        std::string path;
        std::string schemaPath;
    };

    // Mutable so that const readers such as log() and policyJson() can lock it.
    mutable std::mutex mutex;
    std::condition_variable changed;                    // signalled on a fault change and on stop
    bool stopping = false;                              // guarded by mutex
    std::map<Endpoint, Fault> faults;                   // guarded by mutex
    std::vector<LoggedRequest> log;                     // guarded by mutex
    std::vector<RecordedRequest> received;              // guarded by mutex
    // Entries are never removed, so entryFor() still spots a code or token after it has been used.
    // The scope-reduction grant also looks here to decide whether a token came from this cloud.
    std::set<std::string> secrets;                      // guarded by mutex: everything given out
    std::map<std::string, Pending> sessions;            // guarded by mutex: sign-in page sessions
    std::map<std::string, Pending> codes;               // guarded by mutex: codes not yet exchanged
    // Maps the single-use handle in the page's address to the code the page shows.
    std::map<std::string, std::string> approvals;       // guarded by mutex: out-of-band code pages
    // Counts the reductions asked for with each token; whether the count is even or odd decides
    // which kind of token comes next.
    std::map<std::string, int> reductions;              // guarded by mutex: per intermediate token
    enum class Grant { Intermediate, Devices, KeyService };
    std::map<std::string, Grant> refreshTokens;         // guarded by mutex: what each one renews
    std::string lastCloudAccess;                        // guarded by mutex
    size_t formsAccepted = 0;                           // guarded by mutex
    size_t formsRefused = 0;                            // guarded by mutex
    std::map<std::string, std::string> deviceAnswers;   // guarded by mutex
    std::optional<std::string> reportAnswer;            // guarded by mutex
    std::map<std::string, std::string> configurations;  // guarded by mutex: by path
    std::map<std::string, Release> firmware;            // guarded by mutex: by model
    std::map<std::string, std::string> packages;        // guarded by mutex: bytes by path
    std::optional<std::string> programUpdate;           // guarded by mutex
    std::chrono::seconds tokenLifetime{3600};           // guarded by mutex
    std::chrono::milliseconds slowAnswerDelay{5000};    // guarded by mutex
    std::map<std::string, uint32_t> policyNumbers;      // guarded by mutex
    std::set<Endpoint> leftOut;                         // guarded by mutex: not named by the catalogue
    // The first hold is number 1, so 0 never names one. A number waits in holds while armed, moves
    // to caught when a request meets it, and is added to released by release(); the woken request
    // then removes it from both sets.
    uint64_t lastHold = 0;                              // guarded by mutex
    std::map<Endpoint, std::deque<uint64_t>> holds;     // guarded by mutex: armed, oldest first
    std::set<uint64_t> caught;                          // guarded by mutex: holding a request
    std::set<uint64_t> released;                        // guarded by mutex

    // Needs the lock held. Codes and tokens must be made here, because a value missing from
    // secrets would be neither noticed in a later request nor accepted for scope reduction.
    std::string give(const std::string& prefix)
    {
        std::string made = prefix + randomText(16);
        secrets.insert(made);
        return made;
    }

    // Needs the lock held. The choice is made when the address is handed out, so a client that
    // keeps an older address stays with the server it names even after the fault changes.
    std::string baseFor(Endpoint endpoint) const
    {
        const auto found = faults.find(endpoint);
        const bool impostorServes = found != faults.end() && found->second == Fault::WrongCertificate;
        return impostorServes ? impostorUrl : url;
    }

    std::string eventChannelUrl() const
    {
        const auto found = faults.find(Endpoint::EventChannel);
        const bool impostorServes = found != faults.end() && found->second == Fault::WrongCertificate;
        // Appended without a leading slash, so the websocket server's address has to end in one;
        // the HTTP base addresses are joined with paths that bring their own.
        return (impostorServes ? impostorEventsUrl : eventsUrl) + "v1/ws";
    }

    // Called with the lock held.
    LoggedRequest entryFor(const RecordedRequest& request, bool atImpostor) const
    {
        LoggedRequest entry;
        entry.method = request.method;
        entry.path = request.path;
        entry.endpoint = endpointOf(request);
        entry.atImpostor = atImpostor;
        entry.at = std::chrono::steady_clock::now();
        // Secrets are sought in the URL both as sent and decoded, so percent-encoding a token in
        // the query does not hide it from the log.
        const std::string url = request.rawPath + "?" + request.query;
        const std::string decodedUrl = request.path + "?" + web::uri::decode(request.query);
        for (const std::string& secret : secrets) {
            if (url.find(secret) != std::string::npos || decodedUrl.find(secret) != std::string::npos) {
                entry.tokenInUrl = true;
            }
        }
        for (const auto& [name, value] : request.headers) {
            // The init-capture gives the lambda its own name for value, since C++17 does not let a
            // lambda capture a structured binding directly.
            const bool carries = std::any_of(secrets.begin(), secrets.end(), [&value = value](const std::string& secret) {
                return value.find(secret) != std::string::npos;
            });
            if (carries) {
                // Only the header's name is logged, and once, however many secrets its value
                // contains.
                entry.tokenHeaders.push_back(name);
            }
        }
        return entry;
    }

    // An event-channel upgrade, logged as the requests are. A hang holds the event server's own
    // thread (the websocket server answers one upgrade at a time), as a front door that stopped
    // answering does, until the fault is lifted or the cloud stops.
    void upgraded(const RecordedRequest& request, bool atImpostor)
    {
        std::unique_lock lock(mutex);
        LoggedRequest entry = entryFor(request, atImpostor);
        // entryFor() classifies by path and knows no event channel, so the endpoint is set here
        // for logOf() to find the upgrade.
        entry.endpoint = Endpoint::EventChannel;
        log.push_back(std::move(entry));
        received.push_back(request);
        // Waiting gives up the mutex, so fail() and stop() can get in to end the hang. Without a
        // Hang fault the condition already holds and the upgrade goes straight on.
        changed.wait(lock, [&] {
            const auto now = faults.find(Endpoint::EventChannel);
            return stopping || now == faults.end() || now->second != Fault::Hang;
        });
    }

    // Runs on the server's thread for requests to either HTTPS server. The request is logged
    // before any hold or fault applies, so a test can see one that is still waiting for its
    // answer. The fault is read once at the start: a change made while the request sits in a hold
    // does not alter what happens to it afterwards.
    CannedReply serve(const RecordedRequest& request, bool atImpostor)
    {
        const Endpoint endpoint = endpointOf(request);
        Fault fault = Fault::None;
        {
            std::unique_lock lock(mutex);
            log.push_back(entryFor(request, atImpostor));
            received.push_back(request);
            const auto found = faults.find(endpoint);
            fault = found == faults.end() ? Fault::None : found->second;
            const auto armed = holds.find(endpoint);
            if (armed != holds.end() && !armed->second.empty()) {
                // The oldest armed hold catches this request and leaves the queue, so one hold
                // stops one request and the next passes unless another hold is armed.
                const uint64_t hold = armed->second.front();
                armed->second.pop_front();
                caught.insert(hold);
                changed.notify_all();
                // The wait frees the mutex, which lets the test call holding() and release()
                // meanwhile. A released request carries on below to its fault or its normal
                // answer; one woken by stop() gets a 503.
                changed.wait(lock, [&] { return stopping || released.count(hold) != 0; });
                caught.erase(hold);
                released.erase(hold);
                if (stopping) {
                    return json(503, R"({"message": "the cloud stopped"})");
                }
            }
            if (fault == Fault::Hang) {
                // The same 503 follows whether the fault was lifted or the cloud stopped, so a
                // request caught in a hang never gets its normal answer; one that arrives after
                // the fault is lifted does.
                changed.wait(lock, [&] {
                    const auto now = faults.find(endpoint);
                    return stopping || now == faults.end() || now->second != Fault::Hang;
                });
                return json(503, R"({"message": "the cloud stopped"})");
            }
            // wait_for returns the condition's value: false once the whole delay has passed, which
            // leads on to the normal answer, and true only when the cloud is stopping. Clearing
            // the fault does not shorten a wait already begun.
            if (fault == Fault::Slow && changed.wait_for(lock, slowAnswerDelay, [&] { return stopping; })) {
                return json(503, R"({"message": "the cloud stopped"})");
            }
        }
        // The atImpostor test ends the chain: a client that accepts the impostor's certificate is
        // served there and not redirected again.
        if (fault == Fault::WrongCertificate && endpoint == Endpoint::Authorize && !atImpostor) {
            // The program builds the page's address from the identity broker's host, which also
            // serves its tokens; so the page meets the impostor by the broker's redirect to it.
            std::lock_guard lock(mutex);
            // The path and query are passed on as received, so the state and the challenge survive
            // the redirect.
            const std::string query = request.query.empty() ? "" : "?" + request.query;
            const std::string location = impostorUrl + request.rawPath + query;
            return made(302, {{"Location", location}, {"Cache-Control", "no-store"}}, {});
        }
        if (fault == Fault::ServerError) {
            return json(500, R"({"message": "internal error"})");
        }
        if (fault == Fault::Unavailable) {
            return json(503, R"({"message": "service unavailable"})");
        }
        // Called after the mutex is released, because the handlers lock it themselves. NoId
        // changes only the identity lookup; set on another endpoint it leaves the normal answer.
        CannedReply reply = endpoint == Endpoint::IdentityLookup && fault == Fault::NoId
                                ? selfUser(request, false)
                                : answer(endpoint, request);
        if (fault == Fault::CutBody) {
            // A body of 0 or 1 bytes has no useful half, so it is padded: an empty one becomes 64
            // spaces and is held after 32. A 200-byte body is held after 100.
            if (reply.body.size() < 2) {
                reply.body.append(64, ' ');
            }
            reply.cut = true;
            reply.holdAfter = reply.body.size() / 2;
        }
        return reply;
    }

    // Must be called without the lock. EventChannel ends in the 404 because upgrades are answered
    // by the websocket servers, not here.
    CannedReply answer(Endpoint endpoint, const RecordedRequest& request)
    {
        switch (endpoint) {
        case Endpoint::Catalogue:
        case Endpoint::ActivationCheck: return catalogue(endpoint);
        case Endpoint::Region:
            return json(200, R"({"countryCode": "US", "regionCode": "US-WEST", "timezone": "America/Los_Angeles",
                "clientAddress": "198.51.100.7", "clientRegion": "CA"})");
        case Endpoint::Authorize:
            return request.path == kSubmitPath ? submit(request) : signInPage(request);
        case Endpoint::Token:
        case Endpoint::CodeExchange: return token(request);
        // Accepts any token and changes no state, so refreshTokens keeps its entries.
        case Endpoint::Revoke: return made(200, {}, {});
        case Endpoint::Registration: return registration(request);
        case Endpoint::DeviceManagement:
        case Endpoint::DeviceControl: return device(request);
        case Endpoint::FirmwareManifest: return manifest(request);
        case Endpoint::FirmwarePackage: return package(request);
        case Endpoint::UpdateCheck: return programUpdateAnswer(request);
        case Endpoint::Connectivity: return made(200, {{"Content-Type", "text/plain"}}, "Varen Perivox\n");
        case Endpoint::IdentityLookup: return selfUser(request);
        case Endpoint::EventChannel:
        case Endpoint::Other: break;
        }
        return json(404, R"({"message": "not found"})");
    }

    bool impostorServes(Endpoint endpoint) const
    {
        const auto found = faults.find(endpoint);
        return found != faults.end() && found->second == Fault::WrongCertificate;
    }

    // `asked` is the catalogue's own kind: the account check's answer names the identity broker
    // that the code exchange meets.
    CannedReply catalogue(Endpoint asked)
    {
        std::lock_guard lock(mutex);
        web::json::value links = web::json::value::object();
        // Only entries written through this lambda can be left out; "tollex", "identity" and
        // "orvel" below are named whatever leftOut holds.
        const auto name = [&](const char* key, Endpoint endpoint, const std::string& path) {
            if (leftOut.count(endpoint) == 0) {
                links[key] = web::json::value::string(baseFor(endpoint) + path);
            }
        };
        name("kelvo", Endpoint::Registration, "/kelvo/v1");
        name("deviceManagement", Endpoint::DeviceManagement, "/device-management/v1");
        name("deviceConfiguration", Endpoint::DeviceControl, "/device-control/v1");
        // With WrongCertificate set on CodeExchange alone, the activation check names the impostor
        // as broker while the plain catalogue still names the main server, so only a client
        // following the activation check's answer meets the impostor. For the plain catalogue the
        // fault on Token decides.
        const bool brokerAtImpostor = asked == Endpoint::ActivationCheck && impostorServes(Endpoint::CodeExchange);
        const std::string broker = brokerAtImpostor ? impostorUrl : baseFor(Endpoint::Token);
        links["tollex"] = web::json::value::string(broker);
        links["identity"] = web::json::value::string(broker + "/identity");
        name("swupgrade", Endpoint::UpdateCheck, "/client-upgrade/api/v1");
        links["orvel"] = web::json::value::string(baseFor(Endpoint::Catalogue) + "/orvel/api/v1");
        name("identityLookup", Endpoint::IdentityLookup, "/identity-lookup/v1");
        web::json::value body = web::json::value::object();
        body["serviceLinks"] = links;
        return json(200, body.serialize());
    }

    // The sign-in page: the query must name this client and its redirect, ask for a code, and
    // carry a state and an S256 challenge. The page is a form to fill in and send; nothing is
    // granted by opening it.
    CannedReply signInPage(const RecordedRequest& request)
    {
        if (request.method != "GET") {
            return html(405, "<html><body>Method not allowed</body></html>");
        }
        const auto query = formOf(request.query);
        // Tested before the other parameters, because the redirect from submit() carries only the
        // approval handle and the state and would fail the checks below.
        if (query.count("approval") != 0) {
            return approvalPage(valueOr(query, "approval"));
        }
        std::string problem;
        // The first parameter that fails is the one reported. The text put into the page is one of
        // these fixed words, never the client's input, so it needs no escaping.
        if (valueOr(query, "response_type") != "code") {
            problem = "response_type";
        } else if (valueOr(query, "client_id") != client.id) {
            problem = "client_id";
        } else if (valueOr(query, "redirect_uri") != client.redirectUri) {
            problem = "redirect_uri";
        } else if (valueOr(query, "state").empty()) {
            // 43 is the length of an unpadded base64url SHA-256 digest, as s256() makes it; a
            // challenge of 42 characters is refused.
            problem = "state";
        } else if (valueOr(query, "code_challenge_method") != "S256" || valueOr(query, "code_challenge").size() < 43) {
            problem = "code_challenge";
        }
        if (!problem.empty()) {
            return html(400, "<html><body><p id=\"error\">invalid_request: " + problem + "</p></body></html>");
        }
        std::string session;
        {
            std::lock_guard lock(mutex);
            session = randomText(16);
            // The challenge, state and redirect stay on the server and the form carries only the
            // random session id, so nothing in the form can alter them.
            sessions[session] = Pending{valueOr(query, "code_challenge"), valueOr(query, "state"),
                                        valueOr(query, "redirect_uri")};
        }
        return html(200, page(session, ""));
    }

    // Puts the controls at fixed pixels from SignInPageLayout, so code that shares those constants
    // can find them by position. It touches no guarded state, which is why signInPage() may call
    // it without the lock and submit() with it.
    std::string page(const std::string& session, const std::string& error) const
    {
        using Layout = SignInPageLayout;
        // at(40, 24) gives "top:40px;height:24px".
        const auto at = [](int top, int height) {
            return "top:" + std::to_string(top) + "px;height:" + std::to_string(height) + "px";
        };
        // Zero margins and border-box sizing make each control's box cover exactly the pixels
        // named, padding and border included. Labels start 10 pixels to the right of the controls,
        // so they do not cover them.
        const std::string style =
            "<style>body{margin:0}h1{position:absolute;top:0;left:" + std::to_string(Layout::kLeft) +
            "px;margin:8px 0;font-size:20px}#error{position:absolute;top:200px;left:" +
            std::to_string(Layout::kLeft) + "px}label{position:absolute;left:" + std::to_string(Layout::kLeft + Layout::kWidth + 10) +
            "px}input,button{position:absolute;box-sizing:border-box;margin:0;left:" + std::to_string(Layout::kLeft) +
            "px;width:" + std::to_string(Layout::kWidth) + "px}#email,label[for=email]{" +
            at(Layout::kEmailTop, Layout::kHeight) + "}#password,label[for=password]{" +
            at(Layout::kPasswordTop, Layout::kHeight) + "}#submit{" + at(Layout::kSubmitTop, Layout::kHeight) +
            "}</style>";
        // An empty error leaves the error paragraph out altogether, so the presence of #error
        // tells a refused form from a fresh page.
        return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Sign in</title>" + style +
               "</head><body>"
               "<h1>Sign in to Varen</h1>" +
               (error.empty() ? std::string() : "<p id=\"error\">" + htmlEscaped(error) + "</p>") +
               "<form id=\"signin\" method=\"post\" action=\"" + std::string(kSubmitPath) +
               "\">"
               "<input type=\"hidden\" name=\"session\" value=\"" +
               htmlEscaped(session) +
               "\">"
               "<label for=\"email\">Email</label><input id=\"email\" name=\"email\" type=\"email\" aria-label=\"Email\">"
               "<label for=\"password\">Password</label>"
               "<input id=\"password\" name=\"password\" type=\"password\" aria-label=\"Password\">"
               "<button id=\"submit\" type=\"submit\">Sign in</button>"
               "</form></body></html>";
    }

    // The form: right account → a redirect to the client with a single-use code and the state.
    CannedReply submit(const RecordedRequest& request)
    {
        if (request.method != "POST") {
            return html(405, "<html><body>Method not allowed</body></html>");
        }
        const auto form = formOf(request.body);
        std::lock_guard lock(mutex);
        const auto found = sessions.find(valueOr(form, "session"));
        if (found == sessions.end()) {
            return html(400, "<html><body><p id=\"error\">This sign-in has expired.</p></body></html>");
        }
        // The session is kept after a wrong email or password, and the page is shown again with
        // the same session id, so the user can retry without starting over.
        if (valueOr(form, "email") != account.email || valueOr(form, "password") != account.password) {
            ++formsRefused;
            return html(200, page(found->first, "The email or password is not right."));
        }
        // Copied before the erase, which invalidates found. From here the session is gone, so
        // sending the same form twice yields one code and then the expired page.
        const Pending pending = found->second;
        sessions.erase(found);
        const std::string code = give("code-");
        codes[code] = pending;
        ++formsAccepted;
        // A prefix test, so a redirect that continues after the out-of-band name, such as one
        // ending in ":auto", takes this path too.
        if (pending.redirectUri.rfind(kOutOfBandRedirect, 0) == 0) {
            // Out of band: the browser is sent to a page of the sign-in's own address whose title
            // is the code and whose body reads "code=<code>"; the page's address holds the state
            // and a single-use handle of the page, never the code.
            const std::string approval = randomText(16);
            approvals[approval] = code;
            // The location is relative, so the browser stays on the server it is using, main or
            // impostor. The path leads back to signInPage(), which sees "approval" and shows the
            // code.
            const std::string location = std::string(kAuthorizePath) + "?approval=" + approval +
                                         "&state=" + web::uri::encode_data_string(pending.state);
            return made(302, {{"Location", location}, {"Cache-Control", "no-store"}}, {});
        }
        // Starts a query with "?", so the client's redirect must not contain one already. The
        // state is percent-encoded: "a b" goes out as "a%20b".
        const std::string location = pending.redirectUri + "?code=" + web::uri::encode_data_string(code) +
                                     "&state=" + web::uri::encode_data_string(pending.state);
        return made(302, {{"Location", location}, {"Cache-Control", "no-store"}}, {});
    }

    // The out-of-band code page, shown once.
    CannedReply approvalPage(const std::string& approval)
    {
        std::lock_guard lock(mutex);
        const auto found = approvals.find(approval);
        if (found == approvals.end()) {
            return html(400, "<html><body><p id=\"error\">This sign-in has expired.</p></body></html>");
        }
        // Copied before the handle is erased. Loading the page again gives the expired answer, but
        // the code itself stays in codes until it is exchanged.
        const std::string code = found->second;
        approvals.erase(found);
        return html(200, "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + code +
                             "</title></head><body>code=" + code + "\n</body></html>");
    }

    // Needs the lock held, for tokenLifetime. An empty refresh token or scope leaves its field out
    // of the JSON instead of sending an empty string.
    std::string tokenBody(const std::string& access, const std::string& refresh, const std::string& scope)
    {
        web::json::value body = web::json::value::object();
        body["access_token"] = web::json::value::string(access);
        body["token_type"] = web::json::value::string("Bearer");
        body["expires_in"] = web::json::value::number(static_cast<int64_t>(tokenLifetime.count()));
        if (!refresh.empty()) {
            body["refresh_token"] = web::json::value::string(refresh);
        }
        if (!scope.empty()) {
            body["scope"] = web::json::value::string(scope);
        }
        return body.serialize();
    }

    // The error goes into the JSON unescaped, so pass only plain code words such as
    // "invalid_grant".
    static CannedReply refused(const std::string& error)
    {
        return json(400, R"({"error": ")" + error + R"("})");
    }

    // Follows the sign-in's chain: a code buys an intermediate token, that token is reduced once
    // for the devices and once for the key service, and each refresh token renews the kind
    // recorded for it. The prefixes "inter-", "at-", "kms-" and "rt-" let a test see which step a
    // token came from.
    CannedReply token(const RecordedRequest& request)
    {
        if (request.method != "POST") {
            return refused("invalid_request");
        }
        const auto form = formOf(request.body);
        const std::string grant = valueOr(form, "grant_type");
        std::lock_guard lock(mutex);
        if (grant == "authorization_code") {
            const auto found = codes.find(valueOr(form, "code"));
            if (found == codes.end()) {
                return refused("invalid_grant");
            }
            // A code is used once, whatever the outcome.
            const Pending pending = found->second;
            codes.erase(found);
            if (s256(valueOr(form, "code_verifier")) != pending.challenge) {
                return refused("invalid_grant");
            }
            // The redirect must repeat the one from the authorize request exactly. The code has
            // already been erased by now, so a mismatch cannot be corrected by a second try.
            if (valueOr(form, "redirect_uri") != pending.redirectUri) {
                return refused("invalid_grant");
            }
            const std::string refresh = give("rt-");
            refreshTokens[refresh] = Grant::Intermediate;
            return json(200, tokenBody(give("inter-"), refresh, ""));
        }
        if (grant == "refresh_token") {
            const auto found = refreshTokens.find(valueOr(form, "refresh_token"));
            if (found == refreshTokens.end()) {
                return refused("invalid_grant");
            }
            // The refresh token is not replaced: it stays in refreshTokens and the reply carries
            // no new one, so a client must go on using the one it has.
            const bool keyService = found->second == Grant::KeyService;
            const std::string access = give(keyService ? "kms-" : "at-");
            // Only a renewed devices token counts as the latest cloud access; renewing an
            // intermediate or key-service token leaves it alone.
            if (found->second == Grant::Devices) {
                lastCloudAccess = access;
            }
            return json(200, tokenBody(access, "", ""));
        }
        if (grant == kScopeReductionGrant) {
            const std::string sent = valueOr(form, "token");
            // Being in secrets shows only that this cloud gave the value out, not which kind it
            // is.
            if (secrets.count(sent) == 0) {
                return refused("invalid_grant");
            }
            // The first reduction of a sign-in asks for the devices scope, the second for the key service.
            const bool first = reductions[sent]++ % 2 == 0;
            // The count for a token starts at 0: its first request sees 0 and gets "at-", the
            // second sees 1 and gets "kms-", and a third sees 2 and begins again with "at-". The
            // scope in the form does not affect the choice; it is only repeated in the answer.
            const std::string access = give(first ? "at-" : "kms-");
            const std::string refresh = give("rt-");
            refreshTokens[refresh] = first ? Grant::Devices : Grant::KeyService;
            if (first) {
                lastCloudAccess = access;
            }
            return json(200, tokenBody(access, refresh, valueOr(form, "scope")));
        }
        if (grant == "client_credentials") {
            return json(200, tokenBody(give("client-"), "", ""));
        }
        return refused("unsupported_grant_type");
    }

    // Takes the lock itself, so the caller must not hold it. The websocket address is worked out
    // here, which means a WrongCertificate fault on the event channel reaches the program when it
    // next registers or reads its record.
    std::string registrationRecord()
    {
        std::lock_guard lock(mutex);
        web::json::value record = web::json::value::object();
        record["url"] = web::json::value::string(baseFor(Endpoint::Registration) + "/kelvo/v1/devices/" + kDeviceId);
        record["userId"] = web::json::value::string(kUserId);
        record["orgId"] = web::json::value::string(account.organisationId);
        record["webSocketUrl"] = web::json::value::string(eventChannelUrl());
        return record.serialize();
    }

    // The signed-in user's own record, as the identity lookup answers "users" with no query.
    // `withId` false leaves the record's "id" out, as a faulty lookup service does.
    CannedReply selfUser(const RecordedRequest& request, bool withId = true)
    {
        if (request.method != "GET" || request.path != "/identity-lookup/v1/users") {
            return json(404, R"({"message": "no such user"})");
        }
        web::json::value body = web::json::value::object();
        if (withId) {
            body["id"] = web::json::value::string(kUserId);
        }
        body["displayName"] = web::json::value::string(account.displayName);
        body["emails"] = web::json::value::array({web::json::value::string(account.email)});
        body["orgId"] = web::json::value::string(account.organisationId);
        return json(200, body.serialize());
    }

    // Keeps no record of registrations: creating, updating and reading give the same answer, and a
    // DELETE is confirmed without making the device unknown afterwards.
    CannedReply registration(const RecordedRequest& request)
    {
        const std::string devicePath = std::string("/kelvo/v1/devices/") + kDeviceId;
        if (request.method == "DELETE" && request.path == devicePath) {
            return made(204, {}, {});
        }
        const bool create = request.method == "POST" && request.path == "/kelvo/v1/devices";
        const bool known = (request.method == "PUT" || request.method == "GET") && request.path == devicePath;
        if (!create && !known) {
            return json(404, R"({"message": "no such device"})");
        }
        CannedReply reply = json(200, registrationRecord());
        // The inner quotes are part of the header's value, as HTTP requires for an entity tag. The
        // tag is the same on each answer.
        reply.headers.emplace_back("ETag", "\"hash-1\"");
        return reply;
    }

    CannedReply device(const RecordedRequest& request)
    {
        std::lock_guard lock(mutex);
        // Configuration requests end in this block, with a stored answer or a 404; they never fall
        // through to the answers for devices and reports below.
        if (startsWith(request.path, kConfigurationPath)) {
            const auto found = configurations.find(request.path);
            if (request.method != "GET" || found == configurations.end()) {
                return json(404, R"({"message": "no configuration"})");
            }
            return json(200, found->second);
        }
        for (const auto& [id, body] : deviceAnswers) {
            // The slashes on both sides make the id match a whole path segment: "d-1" is found in
            // "/x/d-1/y" but not in "/x/d-10/y", nor where the path ends with the id. If several
            // ids match, the first in the map's order wins.
            if (request.path.find("/" + id + "/") != std::string::npos) {
                return json(200, body);
            }
        }
        // The device-management service's standing answer to a report: ask again in ten minutes.
        return json(200, reportAnswer.value_or(R"({"duration": 600, "peripherals": []})"));
    }

    CannedReply manifest(const RecordedRequest& request)
    {
        const std::string model = valueOr(formOf(request.query), "model");
        std::lock_guard lock(mutex);
        const auto found = firmware.find(model);
        if (found == firmware.end()) {
            return json(404, R"({"message": "no manifest"})");
        }
        // A reference into the map, valid because the lock is held until the reply has been built.
        const FirmwareRelease& offered = found->second.offered;
        // With rightDigest false the checksum is a well-formed SHA-256 of different bytes, so it
        // can be told from a good one only by hashing the download.
        const std::string digest =
            hex(sha256Bytes(offered.rightDigest ? offered.package : offered.package + "tampered"));
        web::json::value component = web::json::value::object();
        component["name"] = web::json::value::string("firmware_en_US");
        component["version"] = web::json::value::string(offered.version);
        component["checksum"] = web::json::value::string(digest);
        // Uses the package endpoint's own fault, so the manifest can come from the main server
        // while the download is sent to the impostor.
        component["location"] = web::json::value::string(baseFor(Endpoint::FirmwarePackage) + found->second.path);
        std::vector<web::json::value> components{component};
        // Listed on the same condition under which offerFirmware() stores the schema, so the
        // manifest does not name a file that package() lacks.
        if (!offered.schema.empty()) {
            web::json::value schema = web::json::value::object();
            schema["name"] = web::json::value::string("schema");
            schema["version"] = web::json::value::string(offered.version);
            schema["checksum"] = web::json::value::string(hex(sha256Bytes(offered.schema)));
            schema["location"] =
                web::json::value::string(baseFor(Endpoint::FirmwarePackage) + found->second.schemaPath);
            components.push_back(schema);
        }
        web::json::value body = web::json::value::object();
        body["manifest"]["version"] = web::json::value::string(offered.version);
        body["manifest"]["model"] = web::json::value::string(offered.model);
        body["manifest"]["components"] = web::json::value::array(components);
        return json(200, body.serialize());
    }

    // Finds the bytes by the whole path. Entries are never removed, so a package offered earlier
    // can still be fetched after a newer offer for its model.
    CannedReply package(const RecordedRequest& request)
    {
        std::lock_guard lock(mutex);
        const auto found = packages.find(request.path);
        if (found == packages.end()) {
            return made(404, {}, {});
        }
        return made(200, {{"Content-Type", "application/octet-stream"}}, found->second);
    }

    CannedReply programUpdateAnswer(const RecordedRequest& request)
    {
        // UpdateCheck covers the remaining paths under its prefix, so the one real path is checked
        // here.
        if (request.path != kProgramUpdatePath) {
            return json(404, R"({"message": "not found"})");
        }
        std::lock_guard lock(mutex);
        if (!programUpdate) {
            return json(404, R"({"message": "no manifest"})");
        }
        web::json::value body = web::json::value::object();
        body["manifest"]["model"] = web::json::value::string("TessaryApp");
        body["manifest"]["version"] = web::json::value::string(*programUpdate);
        body["manifest"]["packageLocation"] = web::json::value::string(url + "/packages/program.msi");
        body["manifest"]["checksum"] = web::json::value::string(hex(sha256Bytes("program")));
        return json(200, body.serialize());
    }
};

// Starts the four servers first and stores their addresses last, since a port chosen by the kernel
// is known only once its server is up.
MakerCloud::MakerCloud(TestCertificateAuthority* authority) : mState(std::make_shared<State>())
{
    State& state = *mState;
    if (authority == nullptr) {
        state.ownAuthority = std::make_unique<TestCertificateAuthority>();
        authority = state.ownAuthority.get();
    }
    state.authority = authority;
    // The handlers hold the state weakly: a request still in a listener's thread while the cloud
    // goes finds nothing to answer with.
    std::weak_ptr<State> weak = mState;
    // Makes one handler per server; both share the same State and differ only in the flag that
    // tells the log and serve() which server was reached.
    const auto handler = [weak](bool atImpostor) {
        return [weak, atImpostor](const RecordedRequest& request) {
            // The locked pointer lasts until serve() returns, so the State cannot disappear in the
            // middle of a request, even one parked in a hold or a hang.
            const auto live = weak.lock();
            return live ? live->serve(request, atImpostor) : made(503, {}, {});
        };
    };
    state.server = LoopbackHttpServer::tls(*authority, ServerCertificate::Valid, handler(false));
    state.impostor = LoopbackHttpServer::tls(*authority, ServerCertificate::UnknownAuthority, handler(true));
    LoopbackWebSocketServer::Options options;
    options.authority = authority;
    const auto upgradeLogger = [weak](bool atImpostor) {
        return [weak, atImpostor](const RecordedRequest& request) {
            if (const auto live = weak.lock()) {
                live->upgraded(request, atImpostor);
            }
        };
    };
    options.onUpgrade = upgradeLogger(false);
    options.dateHeader = true; // the server time the program sets its clock offset by
    state.events = eventServer(options, state.eventsOnServicePort);
    // The same options are used again, so the impostor keeps the authority and the date header and
    // differs only in its certificate and its log flag.
    options.certificate = ServerCertificate::UnknownAuthority;
    options.onUpgrade = upgradeLogger(true);
    // Kept local: eventChannelOnServicePort() speaks for the genuine server alone.
    bool impostorOnServicePort = false;
    state.impostorEvents = eventServer(options, impostorOnServicePort);
    state.url = state.server->url();
    state.impostorUrl = state.impostor->url();
    state.eventsUrl = state.events->url();
    state.impostorEventsUrl = state.impostorEvents->url();
}

MakerCloud::~MakerCloud()
{
    stop();
}

// The order is essential. Parked requests must be woken before the servers are reset, because each
// server's destructor waits for its threads and would otherwise wait for one that nothing wakes.
// The mutex is released first, since a woken handler needs it to leave its wait.
void MakerCloud::stop()
{
    {
        std::lock_guard lock(mState->mutex);
        // Makes a second call harmless, which matters because the destructor calls stop() even
        // after a test has done so.
        if (mState->stopping) {
            return;
        }
        // Set under the mutex so that a waiter cannot check its condition, miss the change and
        // then sleep through the notification.
        mState->stopping = true;
    }
    mState->changed.notify_all();
    // Each server's destructor waits for its listener threads, so no handler runs after this.
    mState->server.reset();
    mState->impostor.reset();
    mState->events.reset();
    mState->impostorEvents.reset();
}

// Needs no lock, because the address is fixed by the constructor. It still answers after stop().
std::string MakerCloud::url() const
{
    return mState->url;
}

std::string MakerCloud::eventChannelUrl() const
{
    std::lock_guard lock(mState->mutex);
    return mState->eventChannelUrl();
}

bool MakerCloud::eventChannelOnServicePort() const
{
    return mState->eventsOnServicePort;
}

// Refers to the caller's authority, or to the cloud's own one, which lives only as long as the
// State.
const TestCertificateAuthority& MakerCloud::authority() const
{
    return *mState->authority;
}

const std::string& MakerCloud::strangerAuthorityPem() const
{
    return mState->authority->strangerPem();
}

const MakerCloud::Account& MakerCloud::account() const
{
    return mState->account;
}

const MakerCloud::Client& MakerCloud::client() const
{
    return mState->client;
}

// Reflects the faults at the moment of the call. A program steered by this policy meets a
// WrongCertificate fault set later only after the policy is produced again or through an address
// it gets from the catalogue.
std::string MakerCloud::policyJson() const
{
    std::lock_guard lock(mState->mutex);
    const State& state = *mState;
    // QuorelUrl takes the HTTPS base even though it follows the EventChannel fault; the websocket
    // address itself is given out by the registration record.
    const std::map<std::string, std::string> values = {
        {"OrvelUrl", state.baseFor(Endpoint::Catalogue)},
        {"TollexUrl", state.baseFor(Endpoint::Token)},
        {"IdentityUrl", state.baseFor(Endpoint::Token) + "/identity"},
        {"QuorelUrl", state.baseFor(Endpoint::EventChannel)},
        {"AdminApiUrl", state.url},
        {"MetricsUrl", state.url},
        {"ClientUpgradeUrl", state.baseFor(Endpoint::FirmwareManifest)},
        {"RegionUrl", state.baseFor(Endpoint::Region)},
        {"ConnectivityProbeUrl", state.baseFor(Endpoint::Connectivity) + "/connectivity"},
        {"ConnectivityProbeBody", "Varen Perivox"},
        {"OAuthClientId", state.client.id},
        {"OAuthClientSecret", state.client.secret},
        {"OAuthRedirectUri", state.client.redirectUri},
    };
    web::json::value key = web::json::value::object();
    for (const auto& [name, value] : values) {
        web::json::value entry = web::json::value::object();
        entry["type"] = web::json::value::string("REG_SZ");
        entry["value"] = web::json::value::string(value);
        key[name] = entry;
    }
    // Comes after the strings, so a number set under one of their names replaces that entry.
    for (const auto& [name, value] : state.policyNumbers) {
        web::json::value entry = web::json::value::object();
        entry["type"] = web::json::value::string("REG_DWORD");
        entry["value"] = web::json::value::number(value);
        key[name] = entry;
    }
    web::json::value root = web::json::value::object();
    // The key path stays one member name with its backslashes; it is not split into nested
    // objects.
    root["HKEY_LOCAL_MACHINE"][kPolicyKey] = key;
    return root.serialize();
}

// Takes effect with the next catalogue answer and lasts for the life of the cloud, as nothing
// removes an endpoint from the set.
void MakerCloud::leaveOutOfCatalogue(Endpoint endpoint)
{
    std::lock_guard lock(mState->mutex);
    mState->leftOut.insert(endpoint);
}

void MakerCloud::setSlowAnswerDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(mState->mutex);
    mState->slowAnswerDelay = delay;
}

// Shows up only in policy text produced afterwards, so a policy file already on disk has to be
// written again with writePolicy().
void MakerCloud::setPolicyNumber(const std::string& name, uint32_t value)
{
    std::lock_guard lock(mState->mutex);
    mState->policyNumbers[name] = value;
}

std::filesystem::path MakerCloud::writePolicy(const std::filesystem::path& folder) const
{
    // A running program reads both files whenever it needs them: each is written beside its place
    // and renamed over it, so a read finds either the old text or the new one, never none.
    const auto write = [](const std::filesystem::path& file, const std::string& text) {
        std::filesystem::path written = file;
        written += ".new";
        // Clears away a leftover from an earlier interrupted write, so the stream creates a new
        // file; a missing file is not an error here.
        std::filesystem::remove(written);
        std::ofstream out(written, std::ios::binary | std::ios::trunc);
        out << text;
        // Closed before the check, because a failure to flush the last bytes shows in the stream's
        // state only then.
        out.close();
        // Owner-only access, set before the rename, so the file is never at its final place with
        // wider rights; the policy holds the client secret.
        if (!out || ::chmod(written.c_str(), 0600) != 0) {
            throw std::runtime_error("cannot write " + written.string());
        }
        // Both names are in the same folder and so on one filesystem, which is what lets the
        // rename replace the old file in a single step.
        std::filesystem::rename(written, file);
    };
    const auto policy = folder / "policy.json";
    // The two files are replaced one after the other, not as a pair, so a reader can briefly see
    // the new policy beside the old authority.
    write(policy, policyJson());
    write(folder / "authority.pem", mState->authority->authorityPem());
    return policy;
}

// Arms a hold for one future request; calling it twice for an endpoint stops the next two, in
// order. The number returned is what holding() and release() take.
uint64_t MakerCloud::holdNext(Endpoint endpoint)
{
    std::lock_guard lock(mState->mutex);
    const uint64_t hold = ++mState->lastHold;
    mState->holds[endpoint].push_back(hold);
    return hold;
}

// False before a request has met the hold and again once the released request has woken, so a test
// waits for true before it acts on the parked request.
bool MakerCloud::holding(uint64_t hold) const
{
    std::lock_guard lock(mState->mutex);
    return mState->caught.count(hold) != 0;
}

// A caught hold is marked for its waiting request; one still armed is withdrawn, so no later
// request stops at it. A number that is unknown or already finished changes nothing and leaves no
// stale entry in released.
void MakerCloud::release(uint64_t hold)
{
    {
        std::lock_guard lock(mState->mutex);
        if (mState->caught.count(hold) != 0) {
            mState->released.insert(hold);
        } else {
            // The number does not tell its endpoint, so each queue is searched.
            for (auto& [endpoint, armed] : mState->holds) {
                armed.erase(std::remove(armed.begin(), armed.end(), hold), armed.end());
            }
        }
    }
    mState->changed.notify_all();
}

// An endpoint has one fault at a time: a new one replaces the old, and None removes it. The
// notification lets requests parked in a hang look again and leave.
void MakerCloud::fail(Endpoint endpoint, Fault fault)
{
    {
        std::lock_guard lock(mState->mutex);
        if (fault == Fault::None) {
            mState->faults.erase(endpoint);
        } else {
            mState->faults[endpoint] = fault;
        }
    }
    mState->changed.notify_all();
    if (endpoint == Endpoint::EventChannel) {
        // The websocket server answers an upgrade with its own status; a hang is upgraded()'s.
        const int status = fault == Fault::ServerError ? 500 : fault == Fault::Unavailable ? 503 : 0;
        // Sent on each call for the event channel, so it also overwrites a status set through
        // refuseEventChannel(). Faults without a status of their own, None included, pass 0. The
        // impostor's event server is not told.
        mState->events->refuseUpgradesWith(status);
    }
}

// Allows statuses that no Fault stands for and does not touch the fault map, so the next fail() on
// the event channel replaces it.
void MakerCloud::refuseEventChannel(int status)
{
    mState->events->refuseUpgradesWith(status);
}

// Returns a copy, so the caller can go through it while the servers keep adding entries.
std::vector<LoggedRequest> MakerCloud::log() const
{
    std::lock_guard lock(mState->mutex);
    return mState->log;
}

std::vector<LoggedRequest> MakerCloud::logOf(Endpoint endpoint) const
{
    std::vector<LoggedRequest> matching;
    // log() locks and copies, so the filtering runs on a snapshot without the mutex; taking the
    // lock here as well would deadlock.
    for (const LoggedRequest& entry : log()) {
        if (entry.endpoint == endpoint) {
            matching.push_back(entry);
        }
    }
    return matching;
}

// Entries are added under the same lock as the log's, one for one, so index i here is the request
// behind index i of log() at the same moment.
std::vector<RecordedRequest> MakerCloud::received() const
{
    std::lock_guard lock(mState->mutex);
    return mState->received;
}

// Empty until a devices token has been handed out, by a scope reduction or by a refresh.
std::string MakerCloud::lastCloudAccessToken() const
{
    std::lock_guard lock(mState->mutex);
    return mState->lastCloudAccess;
}

size_t MakerCloud::formsAccepted() const
{
    std::lock_guard lock(mState->mutex);
    return mState->formsAccepted;
}

// Counts wrong emails and passwords only; a form with an unknown session or sent by another method
// changes neither counter.
size_t MakerCloud::formsRefused() const
{
    std::lock_guard lock(mState->mutex);
    return mState->formsRefused;
}

// The reference is good only until stop(), which destroys the server. The same limit holds for the
// other methods here that reach into the event server.
LoopbackWebSocketServer& MakerCloud::eventChannel()
{
    return *mState->events;
}

// The JSON travels in a binary frame, not a text frame.
void MakerCloud::pushEvent(const std::string& json)
{
    mState->events->sendBinary(json);
}

// The ping's payload is the wall clock in milliseconds since the epoch as decimal text: one second
// past the epoch would be "1000". Its 13 digits today fit easily in the 125 bytes RFC 6455 allows
// a control frame.
void MakerCloud::pingWithServerTime()
{
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    mState->events->sendPing(std::to_string(now.count()));
}

void MakerCloud::dropEventChannels()
{
    // 1001 is RFC 6455's status for an endpoint that is going away.
    mState->events->closeAll(1001, "going away");
}

// The id is matched as a path segment by device(), and the JSON is sent as given. A second call
// for the same id replaces the first.
void MakerCloud::setDeviceAnswer(const std::string& deviceId, const std::string& json)
{
    std::lock_guard lock(mState->mutex);
    mState->deviceAnswers[deviceId] = json;
}

// Replaces the standing answer for requests that match neither a configuration nor a device id;
// nothing here goes back to the standing one.
void MakerCloud::answerReportsWith(const std::string& json)
{
    std::lock_guard lock(mState->mutex);
    mState->reportAnswer = json;
}

void MakerCloud::setDeviceConfiguration(const std::string& deviceUrl, const std::string& json)
{
    std::lock_guard lock(mState->mutex);
    // Encoding turns a URL with its slashes and colons into a single path segment, so device() can
    // look up the whole request path. For the text "d-1" the last segment would be "ZC0x".
    mState->configurations[kConfigurationPath + base64Url(deviceUrl)] = json;
}

// Returns the package's address as the current package fault makes it; manifest() works it out
// again for each request, so the two can differ if the fault changes in between.
std::string MakerCloud::offerFirmware(const FirmwareRelease& release)
{
    std::lock_guard lock(mState->mutex);
    // Six random bytes give a folder of 12 hex digits, so two offers of the same version get
    // different paths and the earlier package is not overwritten.
    const std::string folder = "/packages/" + randomText(6);
    // The version goes into the path as it stands, so it should hold only characters a URL path
    // allows; "2.1" gives "fw-2.1.bin".
    std::string path = folder + "/fw-" + release.version + ".bin";
    const std::string schemaPath = folder + "/schema.json";
    // One release per model: a new offer replaces what the manifest names.
    mState->firmware[release.model] = State::Release{release, path, schemaPath};
    mState->packages[path] = release.package;
    if (!release.schema.empty()) {
        mState->packages[schemaPath] = release.schema;
    }
    return mState->baseFor(Endpoint::FirmwarePackage) + path;
}

// Changes only the expires_in of later token answers. The cloud itself never expires a token, so
// what a short lifetime tests is the client's own renewal.
void MakerCloud::setTokenLifetime(std::chrono::seconds lifetime)
{
    std::lock_guard lock(mState->mutex);
    mState->tokenLifetime = lifetime;
}

// Until this is called the update check answers 404, which is how the cloud says there is no
// update.
void MakerCloud::offerProgramUpdate(const std::string& version)
{
    std::lock_guard lock(mState->mutex);
    mState->programUpdate = version;
}

} // namespace testing_cloud
