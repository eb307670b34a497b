#pragma once

// How many threads this process has now, from /proc: shows that a thread an object started is
// gone once the object is.

#include <dirent.h>

namespace testing_support {

inline int threadCount()
{
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] != '.') {
                ++count;
            }
        }
        ::closedir(tasks);
    }
    return count;
}

} // namespace testing_support
