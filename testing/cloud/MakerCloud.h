#pragma once

#include "testing/LoopbackHttpServer.h"
#include "testing/LoopbackWebSocketServer.h"
#include "testing/TestCertificates.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_cloud {

// The parts of the maker's cloud a request can be sent to, each of which can be told to fail.
enum class Endpoint {
    Catalogue,        // discovery: "/orvel/api/v1/…catalog"
    ActivationCheck,  // the account check of the sign-in: "/orvel/api/v1/signin/catalog"
    Region,           // "/v1/region"
    Authorize,        // the identity broker's sign-in page and its form
    Token,            // "/v1/oauth2/token" (refresh tokens, scope reduction, client credentials)
    CodeExchange,     // "/v1/oauth2/token" with an authorization code
    Revoke,           // "/v1/oauth2/revoke"
    Registration,     // "/kelvo/v1/devices…"
    DeviceManagement, // "/device-management/v1/…": inventory and per-device answers
    DeviceControl,    // "/device-control/v1/…": device-control events the cloud sends and their answers
    FirmwareManifest, // "/client-upgrade/api/v1/accessories/upgrade/@me"
    FirmwarePackage,  // "/packages/…"
    UpdateCheck,      // the program's own update check under "/client-upgrade/api/v1"
    Connectivity,     // the connectivity probe
    IdentityLookup,   // "/identity-lookup/v1/users": the signed-in user's own record
    EventChannel,     // the websocket's upgrade requests
    Other,
};

const char* nameOf(Endpoint endpoint);

enum class Fault {
    None,
    ServerError,      // answered 500
    Unavailable,      // answered 503, as the cloud's front door answers while the service behind it is down
    Hang,             // never answered; the hang ends when the fault is lifted or the cloud stops
    WrongCertificate, // served by an impostor with a certificate the test authority did not sign (the
                      // sign-in page: the broker redirects the browser to the impostor)
    CutBody,          // the answer's body stops half way and the connection closes
    Slow,             // answered as usual, but only after the slow-answer delay (setSlowAnswerDelay), as an
                      // overloaded machine's cloud answers; stop ends the wait
    NoId,             // the identity lookup only: the user's record answered 200 without its "id"
};

const char* nameOf(Fault fault);

// One request as the cloud's log keeps it. Tokens themselves are never kept.
struct LoggedRequest {
    std::string method;
    std::string path;
    Endpoint endpoint = Endpoint::Other;
    // Names of the headers that carried a token, code or secret the cloud gave out ("Authorization").
    std::vector<std::string> tokenHeaders;
    // Whether such a value appeared in the request's path or query.
    bool tokenInUrl = false;
    // Whether it came to the impostor (a client that went on after a refused certificate).
    bool atImpostor = false;
    // When it arrived.
    std::chrono::steady_clock::time_point at;
};

// One firmware release the cloud offers for a model.
struct FirmwareRelease {
    std::string model;   // as the manifest names it, e.g. "Varen 470"
    std::string version; // e.g. "1-0-2-17"
    std::string package; // the package's bytes
    bool rightDigest = true; // false: the manifest announces a digest of other bytes
    // Set: the manifest also names this settings schema (JSON), as its "schema" component.
    std::string schema;
};

// Where the sign-in page puts its controls, in CSS pixels from the top left of the page: a test
// that drives a browser whose page content is not open to a screen reader finds them by position.
struct SignInPageLayout {
    static constexpr int kLeft = 20;
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 32;
    static constexpr int kEmailTop = 60;
    static constexpr int kPasswordTop = 110;
    static constexpr int kSubmitTop = 160;
};

// The whole maker's cloud on 127.0.0.1 (its event channel on port 443 of an address of its own)
// over real TLS under a run-time test authority: discovery, region, identity broker (PKCE S256 and
// state), device registration, device management, device-control events, the event-channel
// websocket, firmware manifests and packages, the program's update check and the connectivity
// probe. Every request is logged; each endpoint can be told to fail. The program finds it through
// the policy file of writePolicy().
//
// Every method may be called from any thread. stop() (or the destructor) ends every hang first,
// then closes the servers; nothing of the cloud runs after it returns. After stop() the log, the
// counters and the URLs can still be read; eventChannel(), pushEvent(), dropEventChannels() and
// refuseEventChannel() need a running cloud.
class MakerCloud {
public:
    struct Account {
        std::string email = "ana.lee@example.com";
        std::string password = "correct horse";
        std::string displayName = "Ana Lee";
        // The user's organisation, as the device registration and the user's own record name it.
        std::string organisationId = "5f0c2b7e-9a41-4d3c-8e6f-21b7a9c4d015";
    };
    struct Client {
        std::string id = "perivox-desk";
        std::string secret = "perivox-desk-secret";
        // The program signs in within its own browser and reads the code from the page the
        // out-of-band redirect leads to.
        std::string redirectUri = "urn:ietf:wg:oauth:2.0:oob";
    };

    // With no authority the cloud makes its own.
    explicit MakerCloud(testing_support::TestCertificateAuthority* authority = nullptr);
    ~MakerCloud();
    MakerCloud(const MakerCloud&) = delete;
    MakerCloud& operator=(const MakerCloud&) = delete;

    void stop();

    // "https://127.0.0.1:<port>", the base of every REST endpoint.
    std::string url() const;
    // The websocket URL the registration hands out ("wss://127.a.b.c:443/v1/ws"): the program's
    // websocket dials port 443 whatever the URL says, so the event channel listens there, on a
    // loopback address of this cloud's own that its certificate names (the impostor on another).
    std::string eventChannelUrl() const;
    // Whether the event channel has port 443, which takes root or CAP_NET_BIND_SERVICE; without
    // either it listens on a port the kernel chose, which only clients told that port reach.
    bool eventChannelOnServicePort() const;
    const testing_support::TestCertificateAuthority& authority() const;
    // The authority of the impostor's certificate.
    const std::string& strangerAuthorityPem() const;
    const Account& account() const;
    const Client& client() const;

    // The policy file that points the program at this cloud: the catalogue's default hosts, the
    // region, upgrade and connectivity-probe hosts and the OAuth client. An endpoint told to fail
    // with WrongCertificate before the file is written is named on the impostor.
    std::string policyJson() const;
    // A number (REG_DWORD) the policy file gives the program beside the hosts, e.g. its request
    // time-out ("RequestTimeoutSeconds") or timer divisor ("TimerDivisor").
    void setPolicyNumber(const std::string& name, uint32_t value);
    // Writes "policy.json" (0600) and "authority.pem" into `folder`, each replaced whole (a program
    // that reads them meanwhile finds the old text or the new); answers the policy file's path.
    std::filesystem::path writePolicy(const std::filesystem::path& folder) const;

    // CodeExchange told WrongCertificate is named on the impostor by the account check's answer
    // (as the identity broker, whose host the sign-in page shares: a test that wants the page to
    // load trusts strangerAuthorityPem() in the browser). The account check shares discovery's
    // host, so a certificate of another authority there is met at discovery.
    // The event channel takes ServerError and Unavailable (its upgrades refused with 500 or 503,
    // as refuseEventChannel() does), Hang (each upgrade held unanswered, and with it the event
    // server, until the fault is lifted) and WrongCertificate (named by the registration's answer);
    // a body cut short is a REST answer's fault only. Lifting the event channel's fault accepts
    // upgrades again.
    void fail(Endpoint endpoint, Fault fault);
    // Fault modes of the websocket: refuse upgrades with this status (0 accepts them again).
    void refuseEventChannel(int status);

    // The next request of `endpoint` (a REST endpoint) that arrives is held unanswered until
    // release() with the number this answers, and is then answered as it would have been at its
    // arrival's fault; the requests after it are answered as usual meanwhile. Holds of one endpoint
    // catch its requests in the order they were asked for. stop() answers a held request 503.
    uint64_t holdNext(Endpoint endpoint);
    // Whether the hold has caught its request (which waits for release()).
    bool holding(uint64_t hold) const;
    // Lets the held request be answered; a hold that has caught nothing yet is withdrawn.
    void release(uint64_t hold);

    // Every request, the event channel's upgrades included, in arrival order.
    std::vector<LoggedRequest> log() const;
    // The requests of one endpoint, in arrival order.
    std::vector<LoggedRequest> logOf(Endpoint endpoint) const;
    // Every request's body as received, in arrival order (for tests of what a request said).
    std::vector<testing_support::RecordedRequest> received() const;

    // Identity: the access token the broker gave out last for the devices scope (empty before).
    std::string lastCloudAccessToken() const;
    // Sign-in pages served and forms accepted.
    size_t formsAccepted() const;
    // Sign-in forms refused for a wrong e-mail or password (the page is shown again).
    size_t formsRefused() const;

    // The event channel.
    testing_support::LoopbackWebSocketServer& eventChannel();
    // Sends one event (a JSON text) to every open channel.
    void pushEvent(const std::string& json);
    // Pings every open channel with the cloud's time (milliseconds since 1970) as the ping's
    // data, as the event service does; the program sets its clock offset by it.
    void pingWithServerTime();
    // Closes every open channel as a server going away does (1001).
    void dropEventChannels();

    // The catalogue's answers no longer name the service of `endpoint` (registration, device
    // management, device control, identity lookup, update check): the program has no address for it.
    void leaveOutOfCatalogue(Endpoint endpoint);
    // Device management: the answer to requests naming this device (a path segment), JSON; others
    // get {"duration": 600, "peripherals": []}.
    void setDeviceAnswer(const std::string& deviceId, const std::string& json);
    // Device management: the answer to every inventory report that no setDeviceAnswer() names.
    void answerReportsWith(const std::string& json);
    // Device control: the configuration the cloud holds for the accessory of this device URL,
    // JSON ({"deviceConfiguration": {...}}), served at "/device-control/v1/configuration/" and
    // the URL in base64url.
    void setDeviceConfiguration(const std::string& deviceUrl, const std::string& json);

    // Firmware: the release offered for `release.model`; answers the package's URL.
    std::string offerFirmware(const FirmwareRelease& release);
    // The program's update check answers this version (none: "no update").
    void offerProgramUpdate(const std::string& version);
    // Identity: the lifetime of the tokens given out from now on (3600 s unless set).
    void setTokenLifetime(std::chrono::seconds lifetime);
    // How long an endpoint failing with Fault::Slow holds each answer (5 s unless set).
    void setSlowAnswerDelay(std::chrono::milliseconds delay);

    struct State;

private:
    std::shared_ptr<State> mState;
};

} // namespace testing_cloud
