#pragma once

#include <cstdint>
#include <string>

// The programs' file logging, as the main program and the service set it up: a FileLogger writing
// into `folder` (created when missing; a file is rotated when it would pass sizeFactor × 500,000
// bytes) registered with the root logger, whose level threshold becomes `level`. With
// `keepLastRun` the previous run's files are moved aside and archived; otherwise the current log
// is appended to. `flags` selects nothing yet; the programs pass 0.
void initApplicationLogging(const std::string& folder, int32_t level, uint32_t sizeFactor, int32_t flags,
                            bool keepLastRun);
