/*
 * Passes each log line to the one writer held in an atomic pointer, so logging and swapping the
 * writer need no lock.
 */
#include "device/plugin_log.h"

#include <atomic>

namespace headset_plugin {
namespace {

std::atomic<plugin_log_writer> log_writer{nullptr};

} // namespace

plugin_log_writer set_plugin_log_writer(plugin_log_writer writer)
{
    return log_writer.exchange(writer);
}

} // namespace headset_plugin

int plugin_log(const char* format, ...)
{
    // Loaded once, so the null check and the call see the same writer.
    const headset_plugin::plugin_log_writer writer = headset_plugin::log_writer.load();
    if (!writer) {
        return 0;
    }
    va_list args;
    va_start(args, format);
    const int result = writer(format, args);
    va_end(args);
    return result;
}
