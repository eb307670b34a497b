#pragma once

// How the capped symbolizer (capped_symbolizer.cpp) shortens one answer of llvm-symbolizer.

#include <cstddef>
#include <string>
#include <vector>

namespace symbolizer {

// What the sanitizer runtime of clang 14 reads of one answer is 16 KiB; these leave room.
inline constexpr size_t kLineLimit = 1024;
inline constexpr size_t kAnswerLimit = 12 * 1024;

// `lines` is one answer without its closing empty line: for a code address, a function's name and
// its file:line:column for each frame, innermost first. The answer is returned with its closing
// empty line, each line cut to kLineLimit characters and, while it is longer than kAnswerLimit,
// the second frame left out, until only the innermost and the outermost frame are left.
inline std::string cappedAnswer(std::vector<std::string> lines)
{
    for (auto& line : lines) {
        if (line.size() > kLineLimit) {
            line.resize(kLineLimit);
        }
    }
    const auto size = [&lines] {
        size_t total = 1;
        for (const auto& line : lines) {
            total += line.size() + 1;
        }
        return total;
    };
    // A data address's answer has no frame pairs; its lines are only cut.
    while (size() > kAnswerLimit && lines.size() % 2 == 0 && lines.size() > 4) {
        lines.erase(lines.begin() + 2, lines.begin() + 4);
    }
    std::string answer;
    for (const auto& line : lines) {
        answer += line;
        answer += '\n';
    }
    answer += '\n';
    return answer;
}

} // namespace symbolizer
