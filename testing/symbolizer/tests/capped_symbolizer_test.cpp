// The race-detector tree's symbolizer keeps each answer inside what the sanitizer runtime reads, so
// a long name cannot shift every later answer onto the wrong address.

#include "testing/TestPaths.h"
#include "testing/symbolizer/CappedAnswers.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace a_namespace_with_a_rather_long_name_that_every_element_of_the_list_repeats {
// Only the qualified name counts: namespace and struct together spell out about 150 characters
// each time an element is listed as a template argument. Shortening either one shrinks the answer
// the first test depends on.
template <int>
struct element_of_a_list_long_enough_to_give_one_function_a_name_of_many_kilobytes {};
} // namespace a_namespace_with_a_rather_long_name_that_every_element_of_the_list_repeats

namespace {

namespace longnames = a_namespace_with_a_rather_long_name_that_every_element_of_the_list_repeats;

// Empty, so its size is 1 however many elements it lists; the sum checked in the first test relies
// on that.
template <typename... Elements>
struct List {};

// Declared without a body because it is used only inside decltype. Passing integer_sequence<int,
// 0, ..., 299> deduces Indexes, and the return type becomes a List of 300 distinct elements.
template <int... Indexes>
auto listOf(std::integer_sequence<int, Indexes...>)
    -> List<longnames::element_of_a_list_long_enough_to_give_one_function_a_name_of_many_kilobytes<Indexes>...>;

using GiantList = decltype(listOf(std::make_integer_sequence<int, 300>{}));

// Demangled, its name holds the 300 elements: some 60 KB, as the asio handlers' names in the
// instrumented REST library.
template <typename T>
[[gnu::noinline]] int giantlyNamedFunction(int value)
{
    return value + static_cast<int>(sizeof(T));
}

// Its short answer is asked for right after the giant one, so it is the answer that would be
// displaced if the first were not read whole.
[[gnu::noinline]] int plainlyNamedFunction(int value)
{
    return value * 3;
}

// A code address of ours as the sanitizer asks for it: the module's path and the offset in it.
std::string queryFor(const void* address)
{
    // dladdr gives the module that holds the address and the base it is loaded at. When it fails
    // the query is empty, which the test checks before asking anything.
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    char offset[32];
    // The offset is what remains after taking off the load base: an address of 0x5120 in a module
    // loaded at 0x5000 gives "0x120".
    std::snprintf(offset, sizeof offset, "0x%zx",
                  static_cast<size_t>(static_cast<const char*>(address) - static_cast<const char*>(info.dli_fbase)));
    char path[4096];
    // The functions asked about are linked into this executable, so its own link gives an absolute
    // path, where dli_fname may only repeat how the program was started. readlink writes no
    // terminating zero, hence the explicit length.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string module = length > 0 ? std::string(path, static_cast<size_t>(length)) : info.dli_fname;
    return "CODE \"" + module + "\" " + offset + "\n";
}

// Runs `program` with the arguments the sanitizer runtime gives it, asks each query in turn and
// collects each answer up to its closing empty line.
std::vector<std::string> ask(const std::string& program, const std::vector<std::string>& queries)
{
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(toChild[0], STDIN_FILENO);
        ::dup2(fromChild[1], STDOUT_FILENO);
        // The child must drop its copy of toChild[1] too: while any write end stays open, its
        // input never reaches an end.
        for (const int descriptor : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) {
            ::close(descriptor);
        }
        ::execl(program.c_str(), program.c_str(), "--demangle", "--inlines", "--default-arch=x86_64", nullptr);
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    FILE* answers = ::fdopen(fromChild[0], "r");
    std::vector<std::string> collected;
    for (const auto& query : queries) {
        // One query is written and its answer read to the end before the next goes out, so neither
        // side can block on a full pipe while the other waits. A short write stops the loop, and
        // the test notices the missing answer by the count.
        if (::write(toChild[1], query.data(), query.size()) != static_cast<ssize_t>(query.size())) {
            break;
        }
        std::string answer;
        char* line = nullptr;
        size_t capacity = 0;
        ssize_t length = 0;
        while ((length = ::getline(&line, &capacity, answers)) > 0) {
            answer.append(line, static_cast<size_t>(length));
            // The empty line has already been appended, so a complete answer ends in two newlines.
            // Output that ends early leaves a partial or empty answer, which is still collected.
            if (length == 1 && line[0] == '\n') {
                break;
            }
        }
        std::free(line);
        collected.push_back(std::move(answer));
    }
    ::close(toChild[1]);
    // The write end is closed by now, so the program meets the end of its input and can finish;
    // waiting for it earlier would never return.
    std::fclose(answers);
    int status = 0;
    ::waitpid(child, &status, 0);
    return collected;
}

constexpr size_t kRuntimeBuffer = 16 * 1024;

// Both programs get the same two queries, the giant name first. ask() reads lines of any length,
// so the uncapped run yields the right second answer and serves as the expected value for the
// capped one.
TEST(CappedSymbolizer, ALongNameNoLongerShiftsTheAnswersThatFollow)
{
    ASSERT_EQ(giantlyNamedFunction<GiantList>(1) + plainlyNamedFunction(1), 1 + 1 + 3);
    const std::vector<std::string> queries{
        queryFor(reinterpret_cast<const void*>(&giantlyNamedFunction<GiantList>)),
        queryFor(reinterpret_cast<const void*>(&plainlyNamedFunction)),
    };
    ASSERT_FALSE(queries[0].empty());

    // What the sanitizer runtime would otherwise be answered: more than it reads.
    const auto plain = ask(testing_support::testPath("LLVM_SYMBOLIZER"), queries);
    ASSERT_EQ(plain.size(), 2u);
    ASSERT_GT(plain[0].size(), kRuntimeBuffer) << "the fixture's name is too short to show anything";

    const auto capped = ask(testing_support::testPath("CAPPED_SYMBOLIZER"), queries);
    ASSERT_EQ(capped.size(), 2u);
    EXPECT_LT(capped[0].size(), kRuntimeBuffer);
    // Cutting a line drops its tail, so the start of the function's name has to survive.
    EXPECT_EQ(capped[0].rfind("int (anonymous namespace)::giantlyNamedFunction<", 0), 0u) << capped[0].substr(0, 200);
    EXPECT_EQ(capped[0].substr(capped[0].size() - 2), "\n\n");
    EXPECT_EQ(capped[1], plain[1]) << "a short answer passes unchanged, in its turn";
    EXPECT_NE(capped[1].find("plainlyNamedFunction"), std::string::npos) << capped[1];
}

// Builds an answer of two lines per frame, frame 0 being the innermost: frames(3, 20) gives six
// lines, the first being "frame0" and 20 times 'x'.
std::vector<std::string> frames(size_t count, size_t nameLength)
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; ++i) {
        lines.push_back("frame" + std::to_string(i) + std::string(nameLength, 'x'));
        lines.push_back("/src/file" + std::to_string(i) + ".h:" + std::to_string(10 + i) + ":3");
    }
    return lines;
}

// Text after the last newline is dropped, so "a\nb\n\n" gives "a", "b" and "", the last being the
// closing empty line.
std::vector<std::string> linesOf(const std::string& answer)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = answer.find('\n'); end != std::string::npos; end = answer.find('\n', start)) {
        lines.push_back(answer.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST(CappedSymbolizer, AnAnswerKeepsItsInnermostAndOutermostFrames)
{
    using symbolizer::kAnswerLimit;
    using symbolizer::kLineLimit;
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        // The fewest frames that may remain, not the exact number; 0 marks an answer without frame
        // pairs.
        size_t framesLeft;
    };
    // The bound is 12288 / 1044 = 11 frames. The chain of 30 takes about 927 characters a frame
    // and ends with 13; the chain of 8, once its names are cut to 1024, takes about 8300 in all
    // and loses none.
    const std::vector<Case> cases{
        {"a short answer", frames(3, 20), 3},
        {"one frame with a name past the line limit", frames(1, 20000), 1},
        {"a chain longer than the answer limit", frames(30, 900), kAnswerLimit / (kLineLimit + 20)},
        {"a chain of names past the line limit", frames(8, 18000), kAnswerLimit / (kLineLimit + 20)},
        {"a data address (no frame pairs)", {"global_name", "4096 8", "/src/file.cpp:12"}, 0},
    };
    for (const auto& c : cases) {
        const std::string answer = symbolizer::cappedAnswer(c.lines);
        const auto lines = linesOf(answer);
        EXPECT_LE(answer.size(), kAnswerLimit) << c.what;
        ASSERT_GE(lines.size(), 2u) << c.what;
        EXPECT_EQ(lines.back(), "") << c.what << ": the closing empty line";
        for (const auto& line : lines) {
            EXPECT_LE(line.size(), kLineLimit) << c.what;
        }
        // Three lines are an odd number, so no pair is removed and only the closing line is added,
        // making four.
        if (c.framesLeft == 0) {
            EXPECT_EQ(lines.size(), c.lines.size() + 1) << c.what;
            continue;
        }
        const size_t left = (lines.size() - 1) / 2;
        // The smaller of the two applies because a chain may start with fewer frames than the
        // bound, such as 8 against 11.
        EXPECT_GE(left, std::min(c.framesLeft, c.lines.size() / 2)) << c.what;
        EXPECT_EQ(lines[0], c.lines[0].substr(0, kLineLimit)) << c.what << ": the innermost frame";
        EXPECT_EQ(lines[1], c.lines[1]) << c.what;
        // Counted from the end: the empty line, the outermost frame's location, then its name.
        EXPECT_EQ(lines[lines.size() - 3], c.lines[c.lines.size() - 2].substr(0, kLineLimit))
            << c.what << ": the outermost frame";
        EXPECT_EQ(lines[lines.size() - 2], c.lines.back()) << c.what;
    }
}

} // namespace
