#pragma once

#include <cstdint>
#include <string>

// Process kinds whose ids the core keeps. Only the running process and the event-channel child
// process are ever started by this system; the other values belong to the wider client family.
enum class ProcessType : int32_t {
    Main = 0,
    Media = 1,
    Quorel = 2,
    Accessories = 6,
    SystemAll = 14,
};

// The short label used in log text ("main", "quorel", …); "unknown" outside the table.
std::string processTypeLabel(ProcessType type);
