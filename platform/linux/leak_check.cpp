#include "platform/leak_check.h"

#if defined(__SANITIZE_ADDRESS__)
#define PERIVOX_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PERIVOX_LEAK_CHECK 1
#endif
#endif

#ifdef PERIVOX_LEAK_CHECK

#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>

#include <elf.h>
#include <link.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace platform {
namespace {

struct CodeRange {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
};

// The code of the libraries left out. A range is written whole before the count that publishes it.
constexpr size_t kMaxLibraries = 4;
std::array<CodeRange, kMaxLibraries> leftOut;
std::atomic<size_t> leftOutCount{0};
std::mutex leftOutWriter;

// The span of a loaded object's executable segments, for the object that maps `address`.
struct FoundCode {
    uintptr_t address = 0;
    uintptr_t begin = 0;
    uintptr_t end = 0;
};

int findCode(dl_phdr_info* info, size_t, void* data)
{
    auto* found = static_cast<FoundCode*>(data);
    bool holds = false;
    uintptr_t begin = UINTPTR_MAX;
    uintptr_t end = 0;
    for (ElfW(Half) index = 0; index < info->dlpi_phnum; ++index) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[index];
        if (segment.p_type != PT_LOAD) {
            continue;
        }
        const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (found->address >= start && found->address < start + segment.p_memsz) {
            holds = true;
        }
        if ((segment.p_flags & PF_X) != 0) {
            begin = start < begin ? start : begin;
            end = start + segment.p_memsz > end ? start + segment.p_memsz : end;
        }
    }
    if (!holds || end == 0) {
        return 0;
    }
    found->begin = begin;
    found->end = end;
    return 1;
}

bool inLeftOutCode(uintptr_t address)
{
    const size_t count = leftOutCount.load(std::memory_order_acquire);
    for (size_t index = 0; index < count; ++index) {
        if (address >= leftOut[index].begin.load(std::memory_order_relaxed) &&
            address < leftOut[index].end.load(std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

} // namespace

void leaveOutLeaksAllocatedBy(const void* addressInLibrary)
{
    FoundCode found;
    found.address = reinterpret_cast<uintptr_t>(addressInLibrary);
    if (dl_iterate_phdr(&findCode, &found) == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(leftOutWriter);
    const size_t count = leftOutCount.load(std::memory_order_relaxed);
    for (size_t index = 0; index < count; ++index) {
        if (leftOut[index].begin.load(std::memory_order_relaxed) == found.begin) {
            return;
        }
    }
    if (count == kMaxLibraries) {
        return;
    }
    leftOut[count].begin.store(found.begin, std::memory_order_relaxed);
    leftOut[count].end.store(found.end, std::memory_order_relaxed);
    leftOutCount.store(count + 1, std::memory_order_release);
}

} // namespace platform

// The runtime calls this for every block it allocates, once the block's allocation stack is kept
// (its own definition is an empty weak one). Nothing is left out until a library is given.
extern "C" __attribute__((visibility("default"))) void __sanitizer_malloc_hook(const volatile void* block, size_t)
{
    if (platform::leftOutCount.load(std::memory_order_acquire) == 0) {
        return;
    }
    // The first frame is the allocator's own entry (malloc, operator new, ...); the second is the
    // code that called it.
    void* frames[2] = {};
    int thread = 0;
    if (__asan_get_alloc_stack(const_cast<void*>(block), frames, 2, &thread) < 2) {
        return;
    }
    if (platform::inLeftOutCode(reinterpret_cast<uintptr_t>(frames[1]))) {
        __lsan_ignore_object(const_cast<const void*>(block));
    }
}

#else

namespace platform {

void leaveOutLeaksAllocatedBy(const void*) {}

} // namespace platform

#endif
