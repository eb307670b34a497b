// Faults of ours that AddressSanitizer must stop, run with the settings of the programs that load
// the browser engine (EngineDeleteGate.h): there the sanitizer goes on after a report, and only the
// gate stops the program. The last line says the program ran to its end.

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct CanaryBase {
    int first = 1;
};

struct CanaryDerived : CanaryBase {
    long more[8] = {};
};

// Deleted through a base of another size, without a virtual destructor.
__attribute__((noinline)) void canaryMismatchedDelete()
{
    CanaryBase* object = new CanaryDerived;
    delete object;
}

__attribute__((noinline)) void canaryDoubleFree()
{
    char* volatile block = static_cast<char*>(std::malloc(24));
    std::free(block);
    std::free(block);
}

// A block of ours lost: the leak check at exit must stop the program.
__attribute__((noinline)) void canaryLeak()
{
    void* volatile lost = std::malloc(4242);
    lost = nullptr;
    (void)lost;
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "mismatched-delete") == 0) {
        canaryMismatchedDelete();
    } else if (std::strcmp(mode, "double-free") == 0) {
        canaryDoubleFree();
    } else if (std::strcmp(mode, "leak") == 0) {
        canaryLeak();
    } else if (std::strcmp(mode, "sound") != 0) {
        std::fprintf(stderr, "unknown mode '%s'\n", mode);
        return 2;
    }
    std::fprintf(stderr, "engine delete canary: ran to its end\n");
    return 0;
}
