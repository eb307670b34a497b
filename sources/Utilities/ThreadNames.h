#pragma once

#include "Utilities/SourceLocation.h"

#include <iosfwd>
#include <string>

// Readable descriptions of worker threads, so that a debugger, `top -H` or a crash report shows
// what each thread is doing. All functions act on the calling thread only.
//
// The full UTF-8 description lives in a thread-local string; the kernel keeps only the first
// 15 bytes of it (pthread_setname_np), cut on a character boundary. Reading returns the full
// description, or the empty text for a thread this code never named.
namespace dovra::thread {

void setCurrentThreadName(const std::string& name);
std::string getCurrentThreadName();

// Sets `name` and returns the previous description, for restoreName() at scope exit.
std::string setName(const std::string& name);

// Names the thread base-name-of-file:line:function. A location without file or function leaves
// the name unchanged and returns the empty text.
std::string setNameFromLocation(const source::location& location);

// Sets the saved description back, the empty text included.
void restoreName(const std::string& savedName);

// Renames the calling thread for the life of the object.
class scoped_name {
public:
    explicit scoped_name(const std::string& name) : mPrevious(setName(name)) {}
    explicit scoped_name(const source::location& location)
        : mPrevious(setNameFromLocation(location))
    {
    }
    ~scoped_name() { restoreName(mPrevious); }
    scoped_name(const scoped_name&) = delete;
    scoped_name& operator=(const scoped_name&) = delete;

private:
    std::string mPrevious;
};

} // namespace dovra::thread

namespace dovra::source {

// "source location: function=<function> file=<file> line=<line>"; absent texts print empty.
std::ostream& operator<<(std::ostream& stream, const location& location);
std::string toString(const location& location);

} // namespace dovra::source
