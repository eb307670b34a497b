#pragma once

// The log sink of the whole plug-in. The device layer owns the entry point so that every layer can
// log without naming the plug-in core; the core installs the writer when a plug-in manager can
// exist. Until a writer is installed a line is dropped unformatted. Any thread.

#include <cstdarg>

int plugin_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace headset_plugin {

// Formats and hands on one line; its answer is plugin_log's.
using plugin_log_writer = int (*)(const char* format, va_list args);

// Installing again replaces the writer; nullptr drops every later line. A line already being
// written finishes with the writer it started with. Answers the writer it replaced, so that whoever
// installs one for a while can put the earlier one back.
plugin_log_writer set_plugin_log_writer(plugin_log_writer writer);

} // namespace headset_plugin
