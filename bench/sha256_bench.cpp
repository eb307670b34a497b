// SHA-256 of a 256 MiB file through the file digest, beside OpenSSL's EVP digest of the same file
// read in 1 MiB blocks. Both read the file from the page cache after a warm-up pass, so the ratio
// shows what our chunked reader costs on top of the hashing itself.

#include "Utilities/FileDigest.h"

#include "RatioReporter.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A whole multiple of kReferenceBlock (256 blocks), so the loop in makeFile stops at exactly this
// size. The literal 256.0 in main's MiB/s figures has to change along with it.
constexpr size_t kFileSize = 256u * 1024 * 1024;
constexpr size_t kReferenceBlock = 1024 * 1024;

std::string gFilePath;


// Returns the path of the new file, or an empty string on failure. The caller has to remove the
// file.
std::string makeFile()
{
    const char* tmp = std::getenv("TMPDIR");
    // mkstemp overwrites the six X characters in place, so the path must be a mutable string that
    // ends in them.
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/perivox-sha256-bench-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        return std::string();
    }
    ::close(fd);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(kReferenceBlock);
    uint32_t state = 0x12345678;
    for (size_t written = 0; written < kFileSize; written += block.size()) {
        for (char& c : block) {
            // The fixed seed and the wrap modulo 2^32 give the same bytes on every run. The top
            // byte is taken because the low bits of such a generator repeat after short periods.
            state = state * 1664525u + 1013904223u;
            c = static_cast<char>(state >> 24);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return out ? path : std::string();
}

std::string referenceDigest(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return std::string();
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    std::vector<unsigned char> block(kReferenceBlock);
    size_t read = 0;
    // The last read may be shorter than the block, so only the bytes just read are hashed.
    while ((read = std::fread(block.data(), 1, block.size(), file)) > 0) {
        EVP_DigestUpdate(context, block.data(), read);
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Sets length to 32 for SHA-256; the rest of the larger buffer stays unset and must not reach
    // toHex.
    EVP_DigestFinal_ex(context, out, &length);
    EVP_MD_CTX_free(context);
    std::fclose(file);
    return CryptoUtils::toHex(out, length);
}

void BM_FileDigest(benchmark::State& state)
{
    // Declared outside the loop so the last iteration's result can be checked after timing ends.
    std::string digest;
    for (auto _ : state) {
        digest = CryptoUtils::sha256OfFile(gFilePath).value_or("");
        benchmark::DoNotOptimize(digest);
    }
    if (digest.empty()) {
        state.SkipWithError("file digest failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_OpenSslEvpReference(benchmark::State& state)
{
    std::string digest;
    for (auto _ : state) {
        digest = referenceDigest(gFilePath);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

} // namespace

// Wall-clock time, so time spent waiting on file reads counts as well as CPU time.
BENCHMARK(BM_FileDigest)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OpenSslEvpReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Both benchmarks read this global, so it must be set before they run.
    gFilePath = makeFile();
    if (gFilePath.empty()) {
        std::fprintf(stderr, "cannot write the 256 MiB test file\n");
        return 1;
    }
    // Same answer from both, and the file in the page cache before timing starts.
    const std::string ours = CryptoUtils::sha256OfFile(gFilePath).value_or("");
    const std::string reference = referenceDigest(gFilePath);
    // The empty test is needed because two failed digests would compare equal.
    if (ours.empty() || ours != reference) {
        std::fprintf(stderr, "digests differ: %s vs %s\n", ours.c_str(), reference.c_str());
        std::remove(gFilePath.c_str());
        return 1;
    }

    bench::RatioReporter reporter("BM_FileDigest");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::remove(gFilePath.c_str());

    const double ours_s = reporter.ours().perIteration();
    const double reference_s = reporter.reference().perIteration();
    if (ours_s > 0 && reference_s > 0) {
        // Times are in seconds: 0.128 prints as 128.0 ms and 256 / 0.128 = 2000 MiB/s.
        std::printf("file digest: %.1f ms (%.0f MiB/s)\n", ours_s * 1e3, 256.0 / ours_s);
        std::printf("OpenSSL EVP, 1 MiB blocks: %.1f ms (%.0f MiB/s)\n", reference_s * 1e3, 256.0 / reference_s);
        std::printf("ratio (file digest / OpenSSL EVP): %.3f\n", ours_s / reference_s);
    }
    return 0;
}
