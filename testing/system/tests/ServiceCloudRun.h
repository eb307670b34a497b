#pragma once

// What the service's tests against the loopback maker's cloud share: the unit's lines that point
// the program at the cloud, and the cloud's request log for a failing test's message.

#include "SystemRun.h"

#include "testing/TempDataFolder.h"
#include "testing/cloud/MakerCloud.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace system_tests {

// The lines of a unit that point the service at the cloud: its policy file and the authority it
// trusts, both written into folder. An endpoint told to fail with a wrong certificate before is
// named on the impostor.
inline std::vector<std::string> pointedAt(const testing_cloud::MakerCloud& cloud,
                                          const testing_support::TempDataFolder& folder)
{
    const auto policy = cloud.writePolicy(folder.path());
    return {"VAREN_PERIVOX_POLICY_FILE=" + policy.string(), "SSL_CERT_FILE=" + (folder / "authority.pem").string()};
}

// The log line of a firmware manifest request that failed (the cloud offers no firmware for a
// model it was not told of: its answer is 404).
constexpr const char* kManifestFailed = "Error during downloading metadata file for upgrade from microservice.";

// Waits until the program has made at least `count` HTTP requests and every one it made has
// ended: what the cloud logged is then all those requests will ever send.
inline bool waitForRequestsEnded(const std::filesystem::path& log, size_t count)
{
    return system_tests::eventually(
        [&] {
            const size_t made = linesWith(log, "createOutstandingRequest:");
            return made >= count && linesWith(log, "removeOutstandingRequest:") == made;
        },
        std::chrono::minutes(5));
}

inline std::string requestsOf(const testing_cloud::MakerCloud& cloud)
{
    std::string text;
    for (const auto& entry : cloud.log()) {
        text += entry.method + " " + entry.path + " (" + testing_cloud::nameOf(entry.endpoint) +
                (entry.atImpostor ? ", at the impostor" : "") + ")\n";
    }
    return text;
}

} // namespace system_tests
