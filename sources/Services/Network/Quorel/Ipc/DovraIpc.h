#pragma once

// The program's bindings of the channel templates: its log sink, its JSON value and its task pool.

#include "Pipe.h"
#include "ReceiveEndpoint.h"
#include "SendEndpoint.h"

#include "Utilities/IpcLogger.h"
#include "Utilities/SourceLocation.h"
#include "Utilities/TaskRunner.h"

#include <cpprest/json.h>

#include <cstddef>
#include <functional>

namespace dovra {

using json = web::json::value;

// Runs a completed payload's callback as a task on the task pool.
class async_handler {
public:
    static void run(const std::function<void()>& work)
    {
        static constexpr source::location kDone(__FILE__, __LINE__, "done");
        task::create(work, kDone);
    }
};

template <typename T, std::size_t N, std::size_t Size, typename Factory>
using send_endpoint = ipc::send_endpoint<T, N, Size, IpcLogger, json, Factory>;

template <typename T, std::size_t N, std::size_t Size, typename Factory, typename Dispatcher>
using receive_endpoint = ipc::receive_endpoint<T, N, Size, async_handler, Dispatcher, IpcLogger, json, Factory>;

template <typename P, std::size_t N>
using pipe = ipc::pipe<P, N, ipc::dispatcher, IpcLogger>;

} // namespace dovra
