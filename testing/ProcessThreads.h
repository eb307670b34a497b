#pragma once

// The threads of this process now, from /proc: shows that a thread an object started is gone once
// the object is. Counting by name leaves out threads the test does not own (a sanitizer's own).

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

// Whether the task has begun to exit (the kernel's PF_EXITING in its flags): none of its own code
// runs any more. A joined thread is such a task for a moment: its joiner is woken while the kernel
// is still ending it, so it may still be listed under /proc/self/task, above all on a loaded machine.
inline bool taskIsExiting(const std::string& tid)
{
    constexpr std::uint64_t kExiting = 0x4;
    std::ifstream in("/proc/self/task/" + tid + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) {
        return true; // gone already
    }
    // "<tid> (<comm>) <state> <ppid> <pgrp> <session> <tty> <tpgid> <flags> ..."; comm may hold
    // spaces and parentheses, so the fields are read after the last ')'.
    const auto end = stat.rfind(')');
    if (end == std::string::npos) {
        return false;
    }
    std::istringstream fields(stat.substr(end + 1));
    std::string skipped;
    std::uint64_t flags = 0;
    for (int i = 0; i < 6; ++i) {
        fields >> skipped;
    }
    fields >> flags;
    return (flags & kExiting) != 0;
}

// Threads named name (as pthread_setname_np sets it, at most 15 bytes); every thread when empty.
// Threads that have begun to exit are not counted.
inline int threadCount(const std::string& name = {})
{
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::string comm;
            if (!name.empty()) {
                std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/comm");
                std::getline(in, comm);
            }
            count += comm == name && !taskIsExiting(entry->d_name) ? 1 : 0;
        }
        ::closedir(tasks);
    }
    return count;
}

} // namespace testing_support
