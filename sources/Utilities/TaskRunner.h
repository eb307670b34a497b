#pragma once

#include "Utilities/Overrideable.h"
#include "Utilities/SourceLocation.h"

#include <functional>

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

} // namespace dovra::task
