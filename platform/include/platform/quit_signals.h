#pragma once

namespace platform {

// The end of a session (logout, `kill`, `systemctl stop` of a user unit) reaches the program as
// SIGTERM, SIGHUP or SIGINT. The handler only writes the signal's number to a pipe that the event
// loop watches, so the program leaves through its normal quit path on its own thread. Once one of
// these signals has arrived, the next one ends the process at once with the signal's default
// action: a shut-down that hangs can still be stopped.
class QuitSignals {
public:
    // Installs the handlers for the whole process. The first call makes the pipe; later calls
    // answer the same read end. The read end is non-blocking and close-on-exec; -1 when the pipe
    // or a handler cannot be made (the signals then keep their default action).
    static int install();

    // Empties the pipe without blocking and answers the last signal read from it, 0 when none.
    static int takePending();
};

} // namespace platform
