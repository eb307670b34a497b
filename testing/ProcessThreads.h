#pragma once

// The threads of this process now, from /proc: shows that a thread an object started is gone once
// the object is. Counting by name leaves out threads the test does not own (a sanitizer's own).

#include <dirent.h>

#include <fstream>
#include <string>

namespace testing_support {

// Threads named name (as pthread_setname_np sets it, at most 15 bytes); every thread when empty.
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
            count += comm == name ? 1 : 0;
        }
        ::closedir(tasks);
    }
    return count;
}

} // namespace testing_support
