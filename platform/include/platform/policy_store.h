#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The two registry roots that machine-wide policy values live under on Windows.
enum class PolicyHive {
    LocalMachine, // "HKEY_LOCAL_MACHINE" in the policy file
    CurrentUser,  // "HKEY_CURRENT_USER" in the policy file
};

// The registry value types the programs read; a value of any other type is not served.
enum class PolicyValueType {
    Dword,  // "REG_DWORD": a JSON integer from 0 to 4294967295
    Qword,  // "REG_QWORD": a JSON integer from 0 to 18446744073709551615
    String, // "REG_SZ": a JSON string (it may hold "\u0000"; the readers decide what that means)
};

struct PolicyValue {
    PolicyValueType type = PolicyValueType::Dword;
    uint64_t number = 0; // Dword and Qword
    std::string text;    // String, UTF-8
};

// One parsed policy file. The file mirrors the registry: hive name, key path (backslash
// separated, as the registry writes it), value name, then the value with its type:
//
//   {
//     "HKEY_LOCAL_MACHINE": {
//       "Software\\Varen\\Varen Perivox": {
//         "DisableAutoUpgrade": { "type": "REG_DWORD", "value": 1 }
//       }
//     }
//   }
//
// Key paths and value names are matched ignoring ASCII letter case, as the registry does. A
// value entry that is not exactly {"type", "value"} with a known type and a value that fits it
// is not served (the other values still are); unknown hive names are ignored. The whole file is
// refused when it is not valid UTF-8 JSON, nests deeper than the layout needs, or names one
// value twice (ignoring case), because then nobody can tell which setting the administrator meant.
class PolicySnapshot {
public:
    static std::optional<PolicySnapshot> parse(std::string_view jsonText);

    std::optional<PolicyValue> find(PolicyHive hive, std::string_view keyPath,
                                    std::string_view valueName) const;

private:
    struct Entry {
        PolicyHive hive;
        std::string keyPath;   // lower case
        std::string valueName; // lower case
        std::optional<PolicyValue> value; // empty for an entry that cannot be served
    };
    std::vector<Entry> mEntries;
};

// Read-only access to the machine-wide policy values that stand in for the registry. There is
// one file for the machine; its "HKEY_CURRENT_USER" part applies to every user of the machine,
// since a per-user registry hive has no root-owned counterpart here.
//
// In production the file must be a regular file owned by root and not writable by group or
// others: anything else is treated as absent, so a user cannot plant policy for the machine.
// Tests pass their own file with Ownership::TrustAnyOwner.
//
// A user may point the programs they start at a policy file of their own (to run against a
// test cloud, for instance) with $VAREN_PERIVOX_POLICY_FILE, an absolute path. That file takes
// the place of the machine's file for that process alone and must be owned by root or by the
// process's own user and not writable by group or others, so nobody else can plant it. The
// variable is ignored in a process started with raised privileges (secure_getenv), so it never
// reaches a program the user could not run with any policy they liked anyway.
//
// Every read opens and parses the file anew (nothing is cached), so a changed policy counts at
// the next read. A missing, unreadable or refused file gives no values. Objects hold only paths;
// reads are safe from any thread.
class PolicyStore {
public:
    enum class Ownership {
        RequireRoot,   // production: root-owned, no group/other write permission
        RequireRootOrSelf, // a user's own file: owned by root or the effective user, no group/other write
        TrustAnyOwner, // tests only
    };

    static constexpr const char* kSystemPolicyFile = "/etc/varen-perivox/policy.json";
    // Names the user's own policy file, which replaces kSystemPolicyFile (see above).
    static constexpr const char* kPolicyFileVariable = "VAREN_PERIVOX_POLICY_FILE";
    // The kernel's FIPS switch, the counterpart of the system-wide FIPS algorithm policy.
    static constexpr const char* kKernelFipsFile = "/proc/sys/crypto/fips_enabled";
    // Larger files are refused; a real policy file is a few hundred bytes.
    static constexpr std::uintmax_t kMaxFileSize = 1024 * 1024;

    // The production store: kSystemPolicyFile, Ownership::RequireRoot, kKernelFipsFile; or, when
    // $VAREN_PERIVOX_POLICY_FILE names an absolute path, that file with Ownership::RequireRootOrSelf.
    // A relative or empty value is ignored.
    static PolicyStore system();

    // An empty `kernelFipsFile` means the kernel switch is never consulted.
    PolicyStore(std::filesystem::path policyFile, Ownership ownership,
                std::filesystem::path kernelFipsFile = {});

    std::optional<PolicyValue> read(PolicyHive hive, std::string_view keyPath,
                                    std::string_view valueName) const;

    // The whole file, parsed; empty when it is missing, refused or malformed.
    std::optional<PolicySnapshot> load() const;

    // Whether the kernel runs in FIPS mode (the switch file reads "1").
    bool kernelFipsEnabled() const;

    const std::filesystem::path& policyFile() const { return mPolicyFile; }

private:
    std::filesystem::path mPolicyFile;
    Ownership mOwnership;
    std::filesystem::path mKernelFipsFile;
};

} // namespace platform
