#pragma once

#include "Utilities/Overrideable.h"
#include "platform/policy_store.h"
#include "platform/shared_memory_channel.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Machine-wide switches that Windows keeps in the registry. Here they come from the
// root-owned policy file of platform::PolicyStore, which keeps the registry's key paths, value
// names and value types. Nothing raises or logs: a missing file, key or value, a value of another
// type or a refused file is a false test, an absent value or the default. Every call reads the
// file anew; callable from any thread.

namespace RegistryUtils {

using Root = platform::PolicyHive;

// The access right callers open keys with. The policy file is read-only and has one view, so the
// rights change nothing here; the parameter stays so that callers say what they ask for.
inline constexpr uint32_t kKeyRead = 0x20019;

// The store the readers use. Production reads platform::PolicyStore::system(); tests point it at
// a file of their own.
extern dovra::overrideable<platform::PolicyStore()> policyStore;

// A REG_SZ value, cut at its first zero character. Any other type gives no value.
std::optional<std::string> readString(Root root, std::string_view keyPath, std::string_view valueName,
                                      uint32_t accessRights = kKeyRead);

// A REG_DWORD, or the low 32 bits of a REG_QWORD. Any other type gives no value.
std::optional<uint32_t> readDword(Root root, std::string_view keyPath, std::string_view valueName);

// readDword's value as a signed 32-bit number, or `defaultValue` when there is none.
int32_t readDwordOr(Root root, std::string_view keyPath, std::string_view valueName,
                    int32_t defaultValue);

} // namespace RegistryUtils

namespace SystemPolicy {

// "FedRampEnabled" under "Software\Varen Dovra Native" is the 32-bit number 1 (REG_DWORD only).
bool isFedRampEnabledForMachine();
bool isFedRampEnabledForUser();
// Machine first, then user.
bool isFedRampEnabled();

// "EnableEmbeddedAppDebug" under "Software\Varen Dovra Native" is the 32-bit number 1.
bool isEmbeddedAppDebugEnabled();

// "DisableAutoUpgrade" under "Software\Varen\Varen Perivox" is 1 (a REG_QWORD counts by its low
// 32 bits); missing counts as 0.
bool isAutoUpgradeDisabled();

// "Enabled" under "SYSTEM\CurrentControlSet\Control\Lsa\FipsAlgorithmPolicy" is greater than 0 as
// a signed 32-bit number, or the kernel runs in FIPS mode.
bool isFipsPolicyEnabled();

// The FIPS policy first, then FedRAMP.
bool isFipsModeRequired();

// "RequestTimeoutSeconds" under "Software\Varen\Varen Perivox" (a 32-bit number above 0): how long
// every request to the cloud (REST, download, token) waits for its answer, in place of the
// request's own time-out, shorter or longer (a slow link, or a loopback cloud that holds answers).
// None without the value.
std::optional<std::chrono::seconds> requestTimeoutSetting();

// A request's own time-out, or requestTimeoutSetting() where that is set.
template <typename Duration>
Duration requestTimeoutFor(Duration own)
{
    const std::optional<std::chrono::seconds> setting = requestTimeoutSetting();
    return setting ? std::chrono::duration_cast<Duration>(*setting) : own;
}

// "SettingAnswerWaitSeconds" under "Software\Varen\Varen Perivox" (a 32-bit number above 0): how
// long the plug-in waits for an accessory's answer to a changed setting (a slow link, or a test
// that holds the answers). None without the value.
std::optional<std::chrono::seconds> settingAnswerWait();

// "TimerDivisor" under "Software\Varen\Varen Perivox" (a 32-bit number above 1): the program's
// waits before trying the cloud again or renewing with it (back-off phases, inventory retries, the
// device registration's renewal) are divided by it, so a run against a loopback cloud sees hours
// pass in seconds. 1 without the value.
uint32_t timerDivisor();

// `delay` divided by timerDivisor(), never below 1 ms when `delay` was not 0.
std::chrono::milliseconds dividedDelay(std::chrono::milliseconds delay);

} // namespace SystemPolicy

// Named shared memory of the calling user, the counterpart of a named file mapping. Names follow
// platform::SharedMemoryChannel (one path component of [A-Za-z0-9_.-]; anything else is refused).
// The handle is empty on failure, and errno then says why. The region comes unmapped: mapping it,
// releasing the handle and logging failures are the caller's. The region stays while any handle
// to it is held, in this process or another, and goes with the last one.
using SharedMemoryHandle = std::shared_ptr<platform::SharedMemoryRegion>;

// Creates the region with `size` zero-filled bytes, or opens it when it exists (an existing region
// smaller than `size` is refused).
SharedMemoryHandle createSharedMemory(const std::string& name, uint32_t size);

// Opens an existing region.
SharedMemoryHandle openSharedMemory(const std::string& name);
