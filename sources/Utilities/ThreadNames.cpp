#include "Utilities/ThreadNames.h"

#include "Utilities/RootLogger.h"
#include "platform/crash_handler.h"

#include <pthread.h>

#include <exception>
#include <ostream>
#include <sstream>
#include <string_view>

namespace dovra::thread {
namespace {

// Linux keeps 16 bytes of a thread name, the terminating zero included.
constexpr std::size_t kKernelNameBytes = 15;

thread_local std::string tDescription;

std::string_view baseName(std::string_view path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The longest prefix of at most kKernelNameBytes bytes that does not split a UTF-8 sequence.
std::string kernelName(const std::string& name)
{
    if (name.size() <= kKernelNameBytes) {
        return name;
    }
    std::size_t cut = kKernelNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return name.substr(0, cut);
}

} // namespace

void setCurrentThreadName(const std::string& name)
{
    // Every thread our code starts names itself first: that is where it gets its stack for the
    // crash handler.
    platform::CrashHandler::prepareThread();
    tDescription = name;
    // The kernel name is only a convenience for outside tools; a failure changes nothing here.
    (void)pthread_setname_np(pthread_self(), kernelName(name).c_str());
}

std::string getCurrentThreadName()
{
    return tDescription;
}

std::string setName(const std::string& name)
{
    std::string previous = getCurrentThreadName();
    setCurrentThreadName(name);
    return previous;
}

std::string setNameFromLocation(const source::location& location)
{
    if (location.file == nullptr || location.function == nullptr) {
        return {};
    }
    std::string previous;
    try {
        previous = getCurrentThreadName();
        std::string name(baseName(location.file));
        name += ':';
        name += std::to_string(location.line);
        name += ':';
        name += location.function;
        setCurrentThreadName(name);
    } catch (const std::exception& e) {
        DOVRA_LOG_ERROR(std::string("Exception thrown in constructor: ") + e.what());
    }
    return previous;
}

void restoreName(const std::string& savedName)
{
    setCurrentThreadName(savedName);
}

} // namespace dovra::thread

namespace dovra::source {

std::ostream& operator<<(std::ostream& stream, const location& location)
{
    stream << "source location:" << " function=" << (location.function ? location.function : "")
           << " file=" << (location.file ? location.file : "") << " line=" << location.line;
    return stream;
}

std::string toString(const location& location)
{
    std::ostringstream stream;
    stream << location;
    return stream.str();
}

} // namespace dovra::source
