// Starts the loopback maker's cloud by hand: writes its policy file and its authority into a fresh
// temporary folder, prints what to give the program, and runs until SIGINT or SIGTERM, then prints
// the requests it received (never a token) and removes the folder.
//
//   perivox_maker_cloud [--fail <endpoint>=<fault>]...
//   endpoints: catalogue activation-check region authorize token code-exchange revoke registration
//              device-management device-control firmware-manifest firmware-package update-check
//              connectivity identity-lookup event-channel
//   faults: 500 503 hang wrong-certificate cut slow no-id (no-id: identity-lookup only)

#include "testing/cloud/MakerCloud.h"

#include "testing/NssTrust.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

using testing_cloud::Endpoint;
using testing_cloud::Fault;

// Turns command-line words into faults, runs one MakerCloud in this process with them, and cleans
// up after it. Both tables and the argument loop finish before anything is created, so a bad
// argument exits with 2 and leaves nothing on disk. After that the order is fixed: signals are
// blocked, the folder is made, the cloud starts, and the main thread sleeps until a signal lets it
// stop the cloud and print its log. An exception from the cloud's part of the run gives status 1
// and still reaches the folder's removal.
const std::map<std::string, Endpoint> kEndpoints = {
    {"catalogue", Endpoint::Catalogue},
    {"activation-check", Endpoint::ActivationCheck},
    {"code-exchange", Endpoint::CodeExchange},
    {"region", Endpoint::Region},
    {"authorize", Endpoint::Authorize},
    {"token", Endpoint::Token},
    {"revoke", Endpoint::Revoke},
    {"registration", Endpoint::Registration},
    {"device-management", Endpoint::DeviceManagement},
    {"device-control", Endpoint::DeviceControl},
    {"firmware-manifest", Endpoint::FirmwareManifest},
    {"firmware-package", Endpoint::FirmwarePackage},
    {"update-check", Endpoint::UpdateCheck},
    {"connectivity", Endpoint::Connectivity},
    {"identity-lookup", Endpoint::IdentityLookup},
    {"event-channel", Endpoint::EventChannel},
};

// The usage text spells these words out by hand, so a fault added here has to be added there too.
const std::map<std::string, Fault> kFaults = {
    {"500", Fault::ServerError},
    {"503", Fault::Unavailable},
    {"hang", Fault::Hang},
    {"wrong-certificate", Fault::WrongCertificate},
    {"cut", Fault::CutBody},
    {"slow", Fault::Slow},
    {"no-id", Fault::NoId},
};

int usage()
{
    std::cerr << "usage: perivox_maker_cloud [--fail <endpoint>=<500|503|hang|wrong-certificate|cut|slow|no-id>]...\n";
    return 2;
}

// mkdtemp replaces the six X's in the string's own buffer, so the pattern itself becomes the path
// of the new folder. An empty TMPDIR counts as unset and falls back to /tmp.
std::filesystem::path makeFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "perivox-cloud-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    return pattern;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::pair<Endpoint, Fault>> faults;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // A trailing --fail with no value is refused here, which keeps the argv[++i] below within
        // the arguments.
        if (argument != "--fail" || i + 1 >= argc) {
            return usage();
        }
        const std::string request = argv[++i];
        const auto equals = request.find('=');
        const auto endpoint = kEndpoints.find(request.substr(0, equals));
        // "token=500" splits at index 5 into "token" and "500". Without an "=", the first part is
        // the whole word and may well name an endpoint, while npos + 1 would wrap to 0 and look
        // that same word up as a fault, so the fault is set to not found instead.
        const auto fault = equals == std::string::npos ? kFaults.end() : kFaults.find(request.substr(equals + 1));
        // The two end() tests come first because the last condition dereferences both iterators.
        if (endpoint == kEndpoints.end() || fault == kFaults.end() ||
            (fault->second == Fault::NoId && endpoint->second != Endpoint::IdentityLookup)) {
            return usage();
        }
        faults.emplace_back(endpoint->second, fault->second);
    }

    // The signals are taken by sigwait below, on this thread alone.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit the mask of the thread that creates them, so this has to come before the
    // cloud starts any. A signal that arrives during the setup stays pending until sigwait takes
    // it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const std::filesystem::path folder = makeFolder();
    int status = 0;
    try {
        testing_cloud::MakerCloud cloud;
        // The faults are set before writePolicy, because the policy file describes the cloud as it
        // stands when it is written.
        for (const auto& [endpoint, fault] : faults) {
            cloud.fail(endpoint, fault);
        }
        const auto policy = cloud.writePolicy(folder);
        // The sign-in browser trusts the user's NSS database, not SSL_CERT_FILE: a home of its own
        // holds one that trusts the cloud's authority.
        const auto home = folder / "home";
        const bool browserTrusts = std::filesystem::exists("/usr/bin/certutil") &&
                                   testing_support::trustInNssDatabase(home, cloud.authority().authorityPem());
        // The closing endl flushes the text before the thread blocks in sigwait; a reader on a
        // pipe would otherwise wait for it in vain.
        std::cout << "The maker's cloud listens at " << cloud.url() << " (event channel "
                  << cloud.eventChannelUrl() << ").\n"
                  << "Policy file: " << policy.string() << "\n\n"
                  << "Start the program with:\n"
                  << "  export VAREN_PERIVOX_POLICY_FILE=" << policy.string() << "\n"
                  << "  export SSL_CERT_FILE=" << (folder / "authority.pem").string() << "\n"
                  << "  export VAREN_PERIVOX_DATA_DIR=" << (folder / "data").string() << "\n"
                  << (browserTrusts ? "  export HOME=" + home.string() + "\n"
                                    : std::string("  (certutil is missing: the sign-in page will not be trusted)\n"))
                  << "Sign in as " << cloud.account().email << " with the password \"" << cloud.account().password
                  << "\".\nStop the cloud with Ctrl-C." << std::endl;

        // Only a warning: the cloud keeps running and its other endpoints can still be used.
        if (!cloud.eventChannelOnServicePort()) {
            std::cerr << "perivox_maker_cloud: port 443 was refused (run as root or with CAP_NET_BIND_SERVICE): "
                         "the program's event channel, which always dials port 443, will not reach this cloud"
                      << std::endl;
        }

        int received = 0;
        sigwait(&stopSignals, &received);
        // The log is read after the stop, which also ends requests held by a hang.
        cloud.stop();
        std::cout << "\nRequests received:\n";
        for (const auto& entry : cloud.log()) {
            std::cout << "  " << entry.method << " " << entry.path << " [" << testing_cloud::nameOf(entry.endpoint)
                      << "]";
            for (const auto& header : entry.tokenHeaders) {
                std::cout << " token in " << header;
            }
            if (entry.tokenInUrl) {
                std::cout << " TOKEN IN URL";
            }
            if (entry.atImpostor) {
                std::cout << " (impostor)";
            }
            std::cout << "\n";
        }
    } catch (const std::exception& error) {
        std::cerr << "perivox_maker_cloud: " << error.what() << std::endl;
        status = 1;
    }
    // The cloud is already destroyed here, since it lived inside the try block. The error_code
    // overload does not throw on a filesystem error, so a failed removal leaves the exit status as
    // it was.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
