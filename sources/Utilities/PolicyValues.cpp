/*
 * Answers policy questions from a platform::PolicyStore obtained anew through the policyStore slot
 * for each read, and wraps shared memory regions in handles. A read passes through a type check
 * before its number or text is used. The FedRAMP and debug switches use the strict dwordIsOne(),
 * the other settings the more lenient readDword(), and the time-outs and the divisor then filter
 * out values that would mean nothing. The shared memory functions are independent of the policy
 * part and report failure through errno.
 */
#include "Utilities/PolicyValues.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace RegistryUtils {

namespace {

platform::PolicyStore systemPolicyStore() { return platform::PolicyStore::system(); }

} // namespace

dovra::overrideable<platform::PolicyStore()> policyStore(&systemPolicyStore);

// Without a zero character find() gives npos, and substr() then keeps the whole text.
std::optional<std::string> readString(Root root, std::string_view keyPath, std::string_view valueName,
                                      uint32_t /*accessRights*/)
{
    const std::optional<platform::PolicyValue> value = policyStore().read(root, keyPath, valueName);
    if (!value || value->type != platform::PolicyValueType::String) {
        return std::nullopt;
    }
    // A registry string ends at its first zero character, whatever its stored size says.
    return value->text.substr(0, value->text.find('\0'));
}

std::optional<uint32_t> readDword(Root root, std::string_view keyPath, std::string_view valueName)
{
    const std::optional<platform::PolicyValue> value = policyStore().read(root, keyPath, valueName);
    if (!value || value->type == platform::PolicyValueType::String) {
        return std::nullopt;
    }
    // Only the low half of a 64-bit number survives: 0x100000001 reads as 1.
    return static_cast<uint32_t>(value->number & 0xFFFFFFFFu);
}

int32_t readDwordOr(Root root, std::string_view keyPath, std::string_view valueName,
                    int32_t defaultValue)
{
    const std::optional<uint32_t> value = readDword(root, keyPath, valueName);
    // The default stands in only for a missing or string value; a stored 0 is returned as 0, and
    // 0xFFFFFFFF comes back as -1.
    return value ? static_cast<int32_t>(*value) : defaultValue;
}

} // namespace RegistryUtils

namespace SystemPolicy {

namespace {

constexpr std::string_view kDovraKey = "Software\\Varen Dovra Native";
constexpr std::string_view kPerivoxKey = "Software\\Varen\\Varen Perivox";
constexpr std::string_view kFipsKey = "SYSTEM\\CurrentControlSet\\Control\\Lsa\\FipsAlgorithmPolicy";

// These switches are read as 32-bit numbers only: a REG_QWORD does not count, unlike for the
// general reader.
bool dwordIsOne(RegistryUtils::Root root, std::string_view valueName)
{
    // Asks the store directly because readDword() drops the type: through it a REG_QWORD of
    // 0x100000001 would pass for 1.
    const std::optional<platform::PolicyValue> value =
        RegistryUtils::policyStore().read(root, kDovraKey, valueName);
    return value && value->type == platform::PolicyValueType::Dword && value->number == 1;
}

} // namespace

// Windows looks the machine value up in the 64-bit registry view as well when the default view
// has none; the policy file has one view, so one read answers both.
bool isFedRampEnabledForMachine()
{
    return dwordIsOne(RegistryUtils::Root::LocalMachine, "FedRampEnabled");
}

bool isFedRampEnabledForUser()
{
    return dwordIsOne(RegistryUtils::Root::CurrentUser, "FedRampEnabled");
}

bool isFedRampEnabled()
{
    return isFedRampEnabledForMachine() || isFedRampEnabledForUser();
}

bool isEmbeddedAppDebugEnabled()
{
    return dwordIsOne(RegistryUtils::Root::LocalMachine, "EnableEmbeddedAppDebug");
}

bool isAutoUpgradeDisabled()
{
    return RegistryUtils::readDwordOr(RegistryUtils::Root::LocalMachine, kPerivoxKey,
                                      "DisableAutoUpgrade", 0) == 1;
}

bool isFipsPolicyEnabled()
{
    const std::optional<uint32_t> value =
        RegistryUtils::readDword(RegistryUtils::Root::LocalMachine, kFipsKey, "Enabled");
    // The sign matters: 0x80000000 is negative here and does not count. A value of 0 does not
    // switch FIPS off either, since the kernel's mode is still asked below.
    if (value && static_cast<int32_t>(*value) > 0) {
        return true;
    }
    return RegistryUtils::policyStore().kernelFipsEnabled();
}

bool isFipsModeRequired()
{
    return isFipsPolicyEnabled() || isFedRampEnabled();
}

namespace {

std::optional<std::chrono::seconds> positiveSeconds(std::string_view name)
{
    const std::optional<uint32_t> seconds = RegistryUtils::readDword(RegistryUtils::Root::LocalMachine, kPerivoxKey, name);
    // A stored 0 counts as no setting, so requestTimeoutFor() keeps the request's own time-out
    // instead of waiting zero seconds.
    if (!seconds || *seconds == 0) {
        return std::nullopt;
    }
    return std::chrono::seconds(*seconds);
}

} // namespace

std::optional<std::chrono::seconds> requestTimeoutSetting()
{
    return positiveSeconds("RequestTimeoutSeconds");
}

std::optional<std::chrono::seconds> settingAnswerWait()
{
    return positiveSeconds("SettingAnswerWaitSeconds");
}

uint32_t timerDivisor()
{
    const std::optional<uint32_t> divisor =
        RegistryUtils::readDword(RegistryUtils::Root::LocalMachine, kPerivoxKey, "TimerDivisor");
    // Both 0 and 1 end up as 1, so the result is never 0 and dividedDelay() can divide by it.
    return divisor && *divisor > 1 ? *divisor : 1;
}

std::chrono::milliseconds dividedDelay(std::chrono::milliseconds delay)
{
    const uint32_t divisor = timerDivisor();
    // Zero and negative delays return unchanged; the lower bound below would otherwise turn them
    // into 1 ms.
    if (divisor == 1 || delay.count() <= 0) {
        return delay;
    }
    // Integer division truncates: 90000 ms by 60 gives 1500 ms, but 500 ms by 1000 gives 0, which
    // is raised to 1 ms so that a wait does not become no wait at all.
    return std::max(std::chrono::milliseconds(1), delay / divisor);
}

} // namespace SystemPolicy

namespace {

// Moves the region into shared ownership, so copies of the handle refer to one region object.
SharedMemoryHandle toHandle(std::optional<platform::SharedMemoryRegion> region, const std::error_code& error)
{
    if (!region) {
        // EINVAL stands in when no error code was given, so errno is not left at 0 or at an older
        // value. On success errno is not set here, so callers should read it only after an empty
        // handle.
        errno = error ? error.value() : EINVAL;
        return nullptr;
    }
    return std::make_shared<platform::SharedMemoryRegion>(std::move(*region));
}

} // namespace

SharedMemoryHandle createSharedMemory(const std::string& name, uint32_t size)
{
    std::error_code error;
    std::optional<platform::SharedMemoryRegion> region =
        platform::SharedMemoryRegion::createOrOpen(name, size, &error);
    return toHandle(std::move(region), error);
}

SharedMemoryHandle openSharedMemory(const std::string& name)
{
    std::error_code error;
    std::optional<platform::SharedMemoryRegion> region = platform::SharedMemoryRegion::open(name, &error);
    return toHandle(std::move(region), error);
}
