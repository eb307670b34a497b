// llvm-symbolizer for the race-detector tree, with answers the sanitizer runtime can read whole.
//
// clang 14's sanitizer runtime reads each of llvm-symbolizer's answers into 16 KiB. A longer answer
// is cut there ("WARNING: Symbolizer buffer too small") and the rest of it is read as the answer to
// the next address: from then on every frame of every report in the process is named after another
// address, and the suppressions stop matching the reports they were written for. The REST library,
// built with the race detector at -O2, inlines asio's handlers into one another; one address in
// its TLS writes answers with six frames of up to 18 KB of name each
// (any_executor_base::execute<binder2<write_op<ssl::stream<...>>>>), 62 KB in all.
//
// This program runs llvm-symbolizer with the arguments it was given, on the same input, and passes
// each answer on with every line cut to kLineLimit characters. Where an answer is still longer
// than kAnswerLimit, frames are left out from the middle of its inline chain: the innermost frame
// (the one a report's first line names) and the outermost (the function the address lies in) stay.

#include "testing/symbolizer/CappedAnswers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef PERIVOX_LLVM_SYMBOLIZER
#error "PERIVOX_LLVM_SYMBOLIZER names the llvm-symbolizer this program runs"
#endif

int main(int argc, char** argv)
{
    int answers[2];
    if (::pipe(answers) != 0) {
        std::perror("capped symbolizer: pipe");
        return 1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("capped symbolizer: fork");
        return 1;
    }
    if (child == 0) {
        // The queries come straight from the sanitizer (the inherited input); only answers pass here.
        ::dup2(answers[1], STDOUT_FILENO);
        ::close(answers[0]);
        ::close(answers[1]);
        std::vector<char*> arguments{const_cast<char*>(PERIVOX_LLVM_SYMBOLIZER)};
        for (int i = 1; i < argc; ++i) {
            arguments.push_back(argv[i]);
        }
        arguments.push_back(nullptr);
        ::execv(PERIVOX_LLVM_SYMBOLIZER, arguments.data());
        std::perror("capped symbolizer: " PERIVOX_LLVM_SYMBOLIZER);
        ::_exit(127);
    }
    ::close(answers[1]);
    ::close(STDIN_FILENO);

    FILE* from = ::fdopen(answers[0], "r");
    std::vector<std::string> lines;
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length = 0;
    while ((length = ::getline(&line, &capacity, from)) >= 0) {
        std::string text(line, static_cast<size_t>(length));
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        if (!text.empty()) {
            lines.push_back(std::move(text));
            continue;
        }
        // An empty line ends an answer: the sanitizer waits for it.
        const std::string answer = symbolizer::cappedAnswer(lines);
        std::fwrite(answer.data(), 1, answer.size(), stdout);
        std::fflush(stdout);
        lines.clear();
    }
    std::free(line);
    for (const auto& rest : lines) {
        std::fprintf(stdout, "%s\n", rest.c_str());
    }
    std::fflush(stdout);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
