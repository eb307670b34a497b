/*
 * Holds the tables and answers whether a digest, key or host name is in the active set. Each
 * lookup reads one atomic pointer: an installed set if there is one, otherwise a copy of the
 * shipped tables. Digests and keys must equal an entry, while host names match by substring or
 * suffix. A scoped override swaps the pointer and puts the former one back when it ends.
 */
#include "Services/Certificates/PinningTables.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace cert {

// Deployment data goes here. Empty, each table is constant-initialised.
const std::vector<std::string> blockedCertificateDigests{};
const std::vector<std::string> blockedHosts{};
const std::vector<std::string> exemptHosts{};
const std::vector<std::string> pinnedPublicKeys{};
const std::vector<std::string> cloudPinnedPublicKeys{};
const std::vector<std::string> cloudHostSuffixes{};
const std::vector<std::string> knownRootCertificateDigests{};

namespace {

const PinningTables& shippedTables()
{
    // Built on first use, after every static initialiser ran, from the tables above.
    static const PinningTables tables{blockedCertificateDigests, blockedHosts,          exemptHosts,
                                      pinnedPublicKeys,          cloudPinnedPublicKeys, cloudHostSuffixes,
                                      knownRootCertificateDigests};
    return tables;
}

// Null while the shipped tables are in force.
std::atomic<const PinningTables*> gInstalled{nullptr};

bool containsEntry(const std::vector<std::string>& table, std::string_view candidate)
{
    if (candidate.empty()) {
        return false;
    }
    return std::find(table.begin(), table.end(), candidate) != table.end();
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

} // namespace

const PinningTables& activePinningTables()
{
    // The acquire load pairs with the release half of the exchange in ScopedPinningTables, so a
    // thread that sees the new pointer also sees the filled tables behind it.
    const PinningTables* installed = gInstalled.load(std::memory_order_acquire);
    return installed ? *installed : shippedTables();
}

// mTables is declared before mPrevious, so the set is complete before the exchange publishes its
// address. That address is also why the object must not be copied or moved.
ScopedPinningTables::ScopedPinningTables(PinningTables tables)
    : mTables(std::move(tables))
    , mPrevious(gInstalled.exchange(&mTables, std::memory_order_acq_rel))
{
}

// Puts back the pointer found at construction, so nested sets must end in reverse order of their
// installation.
ScopedPinningTables::~ScopedPinningTables() { gInstalled.store(mPrevious, std::memory_order_release); }

bool isKnownRootCertificate(std::string_view sha256)
{
    return containsEntry(activePinningTables().knownRootCertificateDigests, sha256);
}

bool isBlockListedCertificate(std::string_view sha256)
{
    return containsEntry(activePinningTables().blockedCertificateDigests, sha256);
}

bool isPinnedKey(std::string_view publicKey)
{
    return containsEntry(activePinningTables().pinnedPublicKeys, publicKey);
}

bool isPinnedKeyForHost(std::string_view publicKey, std::string_view host)
{
    const PinningTables& tables = activePinningTables();
    if (!containsEntry(tables.cloudPinnedPublicKeys, publicKey)) {
        return false;
    }
    // The host must have a label of its own in front of the suffix's leading dot: the cloud
    // domain itself does not qualify.
    return std::any_of(tables.cloudHostSuffixes.begin(), tables.cloudHostSuffixes.end(),
                       [host](const std::string& suffix) {
                           // For the suffix ".cloud.example", "a.cloud.example" qualifies;
                           // ".cloud.example" has equal length and fails the size test.
                           return !suffix.empty() && host.size() > suffix.size() && host.ends_with(suffix);
                       });
}

bool isExemptHostName(std::string_view host)
{
    if (host.empty()) {
        return false;
    }
    const auto& entries = activePinningTables().exemptHosts;
    return std::any_of(entries.begin(), entries.end(), [host](const std::string& entry) {
        return !entry.empty() && (contains(host, entry) || contains(entry, host));
    });
}

bool isBlockListedHostName(std::string_view host)
{
    if (host.empty()) {
        return false;
    }
    const auto& entries = activePinningTables().blockedHosts;
    // Matches one way, unlike the exempt check: the entry "bad.example" blocks "x.bad.example" but
    // not the shorter host "example".
    return std::any_of(entries.begin(), entries.end(),
                       [host](const std::string& entry) { return !entry.empty() && contains(host, entry); });
}

} // namespace cert
