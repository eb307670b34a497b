#pragma once

#include "Utilities/Overrideable.h"
#include "Utilities/SourceLocation.h"

#include <chrono>
#include <functional>
#include <memory>

// Starts work on the platform's task pool. Nobody waits for it and no result comes back; the
// pool thread carries the call site as its name while the work runs, and an exception that ends
// the work is reported (with the call site) as a failed assertion instead of ending the process.
namespace dovra::task {

using CreateSignature = void(const std::function<void()>& work, const source::location& callSite);

// Every task of the programs starts through this slot; its default is defaultCreate.
extern overrideable<CreateSignature> creationFunction;

// Hands both arguments to the creation slot; returns without waiting for the work.
void create(const std::function<void()>& work, const source::location& callSite);

// Runs `work` once on a pool thread, through runBody.
void defaultCreate(const std::function<void()>& work, const source::location& callSite);

// What each pool task does, on the calling thread: names the thread after `callSite` while
// `work` runs, reports an exception that ends it, restores the name. Never throws.
void runBody(const std::function<void()>& work, const source::location& callSite) noexcept;

// From the first call on, every piece of work the pool is given is counted until it has run: our
// tasks and those the REST and listener code of cpprest makes for itself, continuations included.
// The process's exit then waits (two seconds at most) until nothing given to the pool is queued or
// running, because the pool neither runs nor frees what is still queued when it is torn down.
// create() calls it; so does anything that hands work to the pool by its own means.
void countPoolWork();

// Waits until all work counted since countPoolWork() has run; false when `limit` passed first.
// What the exit does; a pool thread calling it waits for itself.
bool waitForPoolWork(std::chrono::milliseconds limit);

// Pool work that belongs to one owner, which ends it with close(): close refuses new work and
// returns once every task started here has ended, so none runs the owner's code afterwards and
// none is left queued. Work that had not begun when close was called is dropped. Called from
// within one of its own tasks (the owner ending on that task's thread), close waits for the others.
class owned_tasks {
public:
    owned_tasks();
    ~owned_tasks(); // closes
    owned_tasks(const owned_tasks&) = delete;
    owned_tasks& operator=(const owned_tasks&) = delete;

    // Starts `work` on the pool through create(); false once closed.
    bool start(std::function<void()> work, const source::location& callSite);
    void close();

private:
    struct state;
    const std::shared_ptr<state> mState;
};

} // namespace dovra::task
