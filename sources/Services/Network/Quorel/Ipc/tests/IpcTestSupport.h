/*
 * Gives tests pipe names of their own and starts the peer program, found through IPC_PEER_PATH,
 * with its mode and those names as arguments.
 */
#pragma once

#include "IpcTestRecords.h"

#include "testing/ChildProcess.h"
#include "testing/LogCapture.h"
#include "testing/TestPaths.h"

#include <atomic>
#include <memory>
#include <string>
#include <unistd.h>

namespace ipc_test {

// A base name no other test (or test run) uses.
inline std::string freshName()
{
    static std::atomic<int> counter{0};
    return "ipct_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

inline testing_support::ChildProcess startPeer(std::vector<std::string> arguments)
{
    return testing_support::ChildProcess(testing_support::testPath("IPC_PEER_PATH"), {}, std::move(arguments));
}

// Returned by pointer so that a fixture can leave its member empty and start the peer in SetUp,
// after its own side has created the pipe.
inline std::unique_ptr<testing_support::ChildProcess> startPeerProcess(std::vector<std::string> arguments)
{
    return std::make_unique<testing_support::ChildProcess>(testing_support::testPath("IPC_PEER_PATH"), std::vector<std::string>{},
                                                           std::move(arguments));
}

} // namespace ipc_test
