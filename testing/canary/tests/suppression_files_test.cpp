// The sanitizers' suppression files hide only third-party frames, each entry with its reason: none
// names a library, namespace, class or function of ours, nor a library that calls our code on its
// threads (every report of ours would have its frames beneath), and no test program carries
// suppressions of its own.

#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text(fs::file_size(path), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

fs::path sourceRoot()
{
    return testing_support::testPath("SOURCE_ROOT");
}

std::vector<fs::path> suppressionFiles()
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(sourceRoot() / "cmake")) {
        if (entry.path().extension() == ".supp") {
            files.push_back(entry.path());
        }
    }
    return files;
}

bool ourSource(const fs::path& path)
{
    const auto ext = path.extension();
    return ext == ".cpp" || ext == ".h" || ext == ".c";
}

// Every source file of ours (the build trees, fetched dependencies and Git's own folder left out).
std::vector<fs::path> ourSources()
{
    std::vector<fs::path> files;
    const auto root = sourceRoot();
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto name = it->path().filename().string();
        if (it->is_directory() && (name == "build" || name == ".cache" || name == ".git")) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && ourSource(it->path())) {
            files.push_back(it->path());
        }
    }
    return files;
}

struct OurNames {
    std::set<std::string> namespaces; // namespaces our sources open
    std::set<std::string> classes;    // classes and structs they define
    std::string allText;              // every source, for function definitions
};

// Namespaces of the libraries we build on. Our sources open some of them to declare their types
// or specialise their templates; a name under them is theirs.
bool thirdPartyRoot(const std::string& name)
{
    static const std::set<std::string> roots = {"std", "__gnu_cxx", "web", "pplx", "Concurrency", "utility",
                                                "boost", "websocketpp", "Json", "testing", "QtPrivate"};
    return roots.count(name) || (name.size() > 1 && name[0] == 'Q' && std::isupper(static_cast<unsigned char>(name[1])));
}

bool identifierChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

size_t skipSpace(const std::string& text, size_t at)
{
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    return at;
}

// The names that `keyword` defines in text: "namespace a::b {", "class X : ...", "struct Y {", but
// not a declaration ("class X;") or a use ("struct tm t").
void addDefinedScopes(const std::string& text, const std::string& keyword, std::set<std::string>& into)
{
    for (size_t at = text.find(keyword); at != std::string::npos; at = text.find(keyword, at + 1)) {
        if ((at > 0 && identifierChar(text[at - 1])) || at + keyword.size() >= text.size() ||
            !std::isspace(static_cast<unsigned char>(text[at + keyword.size()]))) {
            continue;
        }
        size_t pos = skipSpace(text, at + keyword.size());
        // An export macro may stand between the keyword and the name: "class TOOLKIT_EXPORT Name".
        size_t macroEnd = pos;
        while (macroEnd < text.size() && (std::isupper(static_cast<unsigned char>(text[macroEnd])) ||
                                          std::isdigit(static_cast<unsigned char>(text[macroEnd])) || text[macroEnd] == '_')) {
            ++macroEnd;
        }
        if (macroEnd > pos + 1 && macroEnd < text.size() && std::isspace(static_cast<unsigned char>(text[macroEnd]))) {
            pos = skipSpace(text, macroEnd);
        }
        std::vector<std::string> parts;
        while (pos < text.size()) {
            const size_t start = pos;
            while (pos < text.size() && identifierChar(text[pos])) {
                ++pos;
            }
            if (pos == start) {
                break;
            }
            parts.push_back(text.substr(start, pos - start));
            if (text.compare(pos, 2, "::") != 0) {
                break;
            }
            pos += 2;
        }
        pos = skipSpace(text, pos);
        if (text.compare(pos, 5, "final") == 0) {
            pos = skipSpace(text, pos + 5);
        }
        if (pos < text.size() && (text[pos] == '{' || (text[pos] == ':' && text.compare(pos, 2, "::") != 0))) {
            into.insert(parts.begin(), parts.end());
        }
    }
}

// Whether text defines a function `name`: "name(...) {", "name(...) const {", "name(...) noexcept {".
bool definesFunction(const std::string& text, const std::string& name)
{
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        if ((at > 0 && identifierChar(text[at - 1])) || at + name.size() >= text.size()) {
            continue;
        }
        size_t pos = skipSpace(text, at + name.size());
        if (pos >= text.size() || text[pos] != '(') {
            continue;
        }
        int depth = 0;
        for (; pos < text.size(); ++pos) {
            depth += text[pos] == '(' ? 1 : text[pos] == ')' ? -1 : 0;
            if (depth == 0) {
                break;
            }
        }
        pos = skipSpace(text, pos + 1);
        for (const std::string word : {"const", "noexcept", "override"}) {
            if (text.compare(pos, word.size(), word) == 0) {
                pos = skipSpace(text, pos + word.size());
            }
        }
        if (pos < text.size() && text[pos] == '{') {
            return true;
        }
    }
    return false;
}

const OurNames& ourNames()
{
    static const OurNames names = [] {
        OurNames found;
        for (const auto& file : ourSources()) {
            const std::string text = readFile(file);
            addDefinedScopes(text, "namespace", found.namespaces);
            addDefinedScopes(text, "class", found.classes);
            addDefinedScopes(text, "struct", found.classes);
            found.allText += text;
            found.allText += '\n';
        }
        return found;
    }();
    return names;
}

// Libraries whose threads run our code (our completions, callbacks, slots and continuations), so
// a report of ours always has their frames beneath it.
const std::vector<std::string> kCallersOfOurCode = {"libcpprest", "libQt6", "libssl", "libcrypto", "libboost",
                                                    "libglib", "libstdc++", "libgtest", "libgmock"};
// Our own programs and libraries.
const std::vector<std::string> kOurBinaries = {"Faceloom", "Skinvault", "VarenPluginControl", "TessaryApp",
                                               "VarenPerivoxService", "PerivoxLauncher", "perivox", "Perivox"};

struct Entry {
    fs::path file;
    int line;
    std::string kind;
    std::string pattern;
    bool commented;
    std::vector<std::string> comment; // the comment lines right above it
};

std::vector<Entry> entries()
{
    std::vector<Entry> all;
    for (const auto& file : suppressionFiles()) {
        std::istringstream in(readFile(file));
        bool previousIsComment = false;
        std::vector<std::string> comment;
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            if (line.empty()) {
                previousIsComment = false;
                comment.clear();
                continue;
            }
            if (line[0] == '#') {
                previousIsComment = true;
                comment.push_back(line);
                continue;
            }
            const auto colon = line.find(':');
            all.push_back({file, number, line.substr(0, colon), colon == std::string::npos ? "" : line.substr(colon + 1),
                           previousIsComment, comment});
            previousIsComment = false;
            comment.clear();
        }
    }
    return all;
}

std::string where(const Entry& entry)
{
    return entry.file.filename().string() + ":" + std::to_string(entry.line) + " " + entry.kind + ":" + entry.pattern;
}

TEST(SuppressionFiles, EachEntryHasItsOwnReason)
{
    const auto all = entries();
    ASSERT_FALSE(suppressionFiles().empty());
    for (const auto& entry : all) {
        EXPECT_TRUE(entry.commented) << where(entry) << ": no comment right above it";
        EXPECT_FALSE(entry.pattern.empty()) << where(entry);
    }
}

// The first line of a sanitizer report as the comments quote it ("Direct leak of 184 byte(s)…",
// "Read of size 8 by thread T16:", "thread leak: …").
bool reportHeader(const std::string& line)
{
    static const std::regex header(
        R"((Direct|Indirect) leak of \d+|(Atomic )?(Read|Write|read|write) of size \d+|thread leak|heap-use-after-free|unlock of an unlocked mutex)");
    return std::regex_search(line, header);
}

// A frame line of a quoted report ("#3 QQuickControl::setAccessibleProperty(…) (libQt6QuickTemplates2.so.6+0x…)").
bool frameLine(const std::string& line)
{
    static const std::regex frame(R"(^#\s+#\d+ )");
    return std::regex_search(line, frame);
}

// Each entry quotes the report it was written for, right above it: the report's first line and
// the frame the entry names, as the sanitizer wrote it. An entry whose pattern no quoted frame
// shows names something other than that report's frame.
TEST(SuppressionFiles, EachEntryQuotesItsReportWithTheFrameItNames)
{
    for (const auto& entry : entries()) {
        bool header = false;
        bool named = false;
        for (const auto& line : entry.comment) {
            header = header || reportHeader(line);
            named = named || (frameLine(line) && line.find(entry.pattern) != std::string::npos);
        }
        EXPECT_TRUE(header) << where(entry) << ": no report quoted above it";
        EXPECT_TRUE(named) << where(entry) << ": no quoted frame shows " << entry.pattern;
    }
}

TEST(SuppressionFiles, NameNothingOfOursNorALibraryThatRunsOurCode)
{
    const auto& names = ourNames();
    ASSERT_TRUE(names.namespaces.count("dovra")) << "our sources were not read";
    const std::regex identifier(R"([A-Za-z_~]\w*)");
    for (const auto& entry : entries()) {
        for (const auto& binary : kOurBinaries) {
            EXPECT_EQ(entry.pattern.find(binary), std::string::npos) << where(entry);
        }
        const bool libraryWide = entry.pattern.find(".so") != std::string::npos;
        if (libraryWide && entry.kind != "called_from_lib") {
            // Every entry but called_from_lib matches any frame of its stack: a library that calls
            // our code would hide the leaks, races and threads of ours beneath it (a thread-leak
            // entry, a thread our handler starts when the library calls it).
            for (const auto& caller : kCallersOfOurCode) {
                EXPECT_EQ(entry.pattern.find(caller), std::string::npos)
                    << where(entry) << ": a whole library that runs our code";
            }
        }
        if (libraryWide) {
            continue;
        }
        // A qualified name: its scopes must not be ours. A bare name: no function of ours has it.
        std::vector<std::string> parts;
        // The member a qualified name ends with is no class: a class of ours shows as a scope or a
        // type in the name, which the other parts are.
        std::string member;
        for (std::sregex_iterator it(entry.pattern.begin(), entry.pattern.end(), identifier), end; it != end; ++it) {
            parts.push_back(it->str());
            const auto at = static_cast<size_t>(it->position());
            const bool last = at + it->length() == entry.pattern.size();
            member = last && at >= 2 && entry.pattern.compare(at - 2, 2, "::") == 0 ? it->str() : "";
        }
        const bool qualified = entry.pattern.find("::") != std::string::npos;
        if (qualified && !parts.empty() && !thirdPartyRoot(parts[0])) {
            EXPECT_FALSE(names.namespaces.count(parts[0]) || names.classes.count(parts[0]))
                << where(entry) << ": " << parts[0] << " is ours";
        }
        for (size_t index = 0; index < parts.size(); ++index) {
            const std::string& part = parts[index];
            if (index + 1 == parts.size() && !member.empty() && thirdPartyRoot(parts[0])) {
                continue;
            }
            if (qualified && !thirdPartyRoot(part)) {
                EXPECT_FALSE(names.classes.count(part)) << where(entry) << ": the class " << part << " is ours";
            }
        }
        if (!qualified && parts.size() == 1) {
            EXPECT_FALSE(definesFunction(names.allText, parts[0])) << where(entry) << ": a function of ours";
        }
    }
}

// The function a quoted frame names ("#7 network::Thing::~Thing() (lib.so+0x1)" gives
// network::Thing::~Thing), without template arguments and anonymous namespaces.
std::string frameFunction(const std::string& line)
{
    static const std::regex frame(R"(^#\s+#\d+ +)");
    std::smatch found;
    if (!std::regex_search(line, found, frame)) {
        return {};
    }
    std::string text = line.substr(static_cast<size_t>(found.length()));
    for (const std::string anonymous : {"(anonymous namespace)::", "'lambda'"}) {
        for (auto at = text.find(anonymous); at != std::string::npos; at = text.find(anonymous)) {
            text.erase(at, anonymous.size());
        }
    }
    std::string name;
    int depth = 0;
    for (const char c : text) {
        if (c == '(' && depth == 0) {
            break;
        }
        depth += c == '<' ? 1 : c == '>' ? -1 : 0;
        if (depth == 0 && c != '>') {
            name += c;
        }
    }
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) {
        name.pop_back();
    }
    return name;
}

// Whether a quoted frame is code of ours: a scope of its name is a namespace or class of ours, or
// its module is one of our programs.
bool frameOfOurs(const std::string& line)
{
    for (const auto& binary : kOurBinaries) {
        if (line.find("(" + binary) != std::string::npos || line.find("/" + binary) != std::string::npos) {
            return true;
        }
    }
    const std::string name = frameFunction(line);
    if (name.find("::") == std::string::npos) {
        return false;
    }
    std::vector<std::string> scopes;
    for (size_t start = 0;;) {
        const auto end = name.find("::", start);
        if (end == std::string::npos) {
            break;
        }
        scopes.push_back(name.substr(start, end - start));
        start = end + 2;
    }
    if (scopes.empty() || thirdPartyRoot(scopes.front())) {
        return false;
    }
    const auto& names = ourNames();
    for (const auto& scope : scopes) {
        if (names.namespaces.count(scope) || names.classes.count(scope)) {
            return true;
        }
    }
    return false;
}

// A race or thread entry matches any frame of a stack, so every frame above the one it names runs
// beneath it: where its quoted report shows a frame of ours there (our destructor run by a
// library's release, our handler calling what the library calls), the entry would hide a race of
// ours in that frame. Such an entry names its frame with race_top, which matches the top frame only.
TEST(SuppressionFiles, NoRaceOrThreadEntryMatchesBeneathAFrameOfOurs)
{
    static const std::regex stackStart(
        R"(^#\s+(Previous |Location |.*(thread|Thread) T\d+|.* by (main )?thread|.*created by))");
    for (const auto& entry : entries()) {
        if (entry.kind != "race" && entry.kind != "thread") {
            continue;
        }
        std::vector<std::string> above;
        for (const auto& line : entry.comment) {
            if (!frameLine(line)) {
                if (std::regex_search(line, stackStart) || reportHeader(line)) {
                    above.clear();
                }
                continue;
            }
            const bool libraryWide = entry.pattern.find(".so") != std::string::npos;
            if (frameFunction(line).find(entry.pattern) != std::string::npos ||
                (libraryWide && line.find(entry.pattern) != std::string::npos)) {
                for (const auto& frame : above) {
                    EXPECT_FALSE(frameOfOurs(frame)) << where(entry) << ": runs our code in " << frame;
                }
            }
            above.push_back(line);
        }
    }
}

// Suppressions live in the files above, where this test reads them: none is compiled into a test
// program, where it would hide a report of every test sharing that program.
TEST(SuppressionFiles, NoProgramCarriesSuppressionsOfItsOwn)
{
    const std::string self = fs::path(__FILE__).filename().string();
    for (const auto& file : ourSources()) {
        if (file.filename() == self) {
            continue;
        }
        const std::string text = readFile(file);
        for (const char* hook : {"__lsan_default_suppressions", "__tsan_default_suppressions",
                                 "__ubsan_default_suppressions"}) {
            EXPECT_EQ(text.find(hook), std::string::npos) << file << " defines " << hook;
        }
    }
}

} // namespace
