#include "platform/kept.h"

#include <openssl/crypto.h>

#include <atomic>

namespace platform::kept_detail {
namespace {

// The kept values of this module, newest first. Pushed without a lock, since a function-local one
// is made on whichever thread first needs it. Constant-initialised and trivially destructible.
std::atomic<node*> kept_values{nullptr};

} // namespace

void remember(node& entry)
{
    entry.next = kept_values.load(std::memory_order_relaxed);
    while (!kept_values.compare_exchange_weak(entry.next, &entry, std::memory_order_release,
                                              std::memory_order_relaxed)) {
    }
}

void destroy_all()
{
    for (node* each = kept_values.exchange(nullptr, std::memory_order_acquire); each != nullptr;) {
        node* const next = each->next;
        each->destroy(each->object);
        each = next;
    }
}

} // namespace platform::kept_detail

namespace platform {

void keepCryptoThroughExit()
{
    ::OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

} // namespace platform

// Runs before the dynamic initializers of the program or library it is linked into (priority 101
// comes before every default one); platform's link options name it, so every binary that links
// this layer has it.
extern "C" __attribute__((constructor(101))) void perivox_keep_crypto_through_exit()
{
    platform::keepCryptoThroughExit();
}
