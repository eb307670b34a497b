#pragma once

#include <chrono>
#include <string>

namespace platform {

// One running copy of a program per user: an exclusive flock on "<name>.lock" in the user's
// runtime folder, and a local socket "<name>.sock" beside it on which later starts ask the running
// copy to come to the front. The lock is held until the object (or the process) goes away.
class SingleInstance {
public:
    enum class Role {
        First,  // the lock is ours and the socket listens
        Second, // another process holds the lock
        Failed, // no usable folder or lock file: callers go on as the first copy, alone
    };

    // $XDG_RUNTIME_DIR when it is a directory of ours with no group or other access (not a link);
    // else "<temporary folder>/varen-perivox-<uid>", made 0700. A folder of that name that fails
    // the same check is refused: the answer is empty.
    static std::string runtimeFolder();

    explicit SingleInstance(std::string name, std::string folder = runtimeFolder());
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock without waiting. As First the request socket is made (0600); a left-over one
    // of an ended run is replaced, since whoever made it no longer holds the lock. A lock file
    // that is not a regular file of our own user is not used: Failed.
    Role acquire();

    // The second copy's hand-over: one connection to the running copy. False when nobody listens,
    // when the connection is not taken within `timeout`, or when the listener is another user's.
    bool requestBringToFront(std::chrono::milliseconds timeout = std::chrono::seconds(2)) const;

    // The listening socket, to be watched for readability; -1 unless acquire answered First.
    int requestSocket() const { return mListenFd; }

    // Accepts every connection now pending and answers how many came from a process of our own
    // user; connections of other users are closed unanswered. Never blocks.
    int takePendingRequests();

    std::string lockPath() const;
    std::string socketPath() const;

private:
    std::string mName;
    std::string mFolder;
    int mLockFd = -1;
    int mListenFd = -1;
};

} // namespace platform
