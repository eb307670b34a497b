/*
 * Checks the log files from start-up through rotation to the text of single records. Tests on
 * BaseFileLogger plant files of an earlier run, start the logger and compare the files it renames,
 * fills or removes. Tests through RootLogger send whole records to a FileLogger, then drain and
 * close before they read the file. Those look at the layout of a line, at the masking of secrets
 * and at the escaping that keeps a record on one line. The log file name comes from process-wide
 * command line options, which are reset after each test.
 */
#include "Utilities/FileLogger.h"

#include "Utilities/CommandLineOptions.h"
#include "Utilities/FileUtils.h"
#include "Utilities/LogText.h"
#include "Utilities/RootLogger.h"
#include "testing/TempDataFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

namespace fs = std::filesystem;
using dovra::BaseFileLogger;
using dovra::FileLogger;

namespace {

// One size-limit unit is 500,000 bytes; lines of 999 characters plus the line end fill it with
// exactly 500 lines.
constexpr uint32_t kUnits = 1;
constexpr size_t kLineLength = 999;
constexpr size_t kLinesPerFile = BaseFileLogger::kSizeLimitUnitBytes / (kLineLength + 1);

std::string numberedLine(size_t n)
{
    std::string line = "line " + std::to_string(n) + " ";
    line.resize(kLineLength, 'x');
    return line;
}

class FileLoggerTest : public testing::Test {
protected:
    std::string logFolder() const { return (folder / "logs").string(); }
    std::string read(const std::string& name) const { return folder.readFile("logs/" + name); }
    bool exists(const std::string& name) const { return fs::exists(folder / "logs" / name); }
    void writeLog(const std::string& name, const std::string& content) const { folder.writeFile("logs/" + name, content); }

    // Starting the logger already renames or reopens files, so a test must plant the files of an
    // earlier run before it calls this.
    std::shared_ptr<BaseFileLogger> makeLogger(bool keepLastRun)
    {
        auto logger = std::make_shared<BaseFileLogger>(logFolder(), kUnits, files);
        logger->initLogFiles(keepLastRun);
        return logger;
    }

    void writeLines(BaseFileLogger& logger, size_t first, size_t count)
    {
        for (size_t n = first; n < first + count; ++n) {
            logger.write(numberedLine(n), dovra::LogRecord{});
        }
    }

    // The options are shared by the whole process. Without this reset, a log file name set by one
    // test would carry over to the next one, which expects current_log.txt.
    void TearDown() override { CommandLineOptions::instance().init(0, static_cast<const char* const*>(nullptr)); }

    testing_support::TempDataFolder folder{"filelogger"};
    std::shared_ptr<IFileUtils> files = std::make_shared<FileUtils>();
};

TEST_F(FileLoggerTest, RotatesAtSizeLimitAndWritesTheHeaderOnce)
{
    auto logger = makeLogger(true);
    writeLines(*logger, 0, kLinesPerFile);
    EXPECT_FALSE(exists("current_log1.txt")) << "filling the file exactly to the limit does not rotate";
    // The file is measured while the logger still has it open, so the check also needs every line
    // to be on disk once write returns.
    EXPECT_EQ(fs::file_size(folder / "logs/current_log.txt"), BaseFileLogger::kSizeLimitUnitBytes);

    writeLines(*logger, kLinesPerFile, 1);
    const std::string current = read("current_log.txt");
    const std::string rotated = read("current_log1.txt");
    EXPECT_EQ(current, numberedLine(kLinesPerFile) + "\n") << "the line that would pass the limit starts the new file";
    EXPECT_EQ(rotated.size(), BaseFileLogger::kSizeLimitUnitBytes);
    EXPECT_EQ(rotated.substr(0, kLineLength + 1), numberedLine(0) + "\n");

    const std::string header = read("current_log_header.txt");
    // The header file keeps the start of the session, which later rotations would otherwise lose:
    // a fixed title, an empty line, then the first kHeaderLength bytes of the file that was
    // rotated first.
    EXPECT_EQ(header, "... Halvo session info header ...\n\n" + rotated.substr(0, BaseFileLogger::kHeaderLength));

    // The second rotation drops the older file and leaves the header alone.
    writeLines(*logger, kLinesPerFile + 1, kLinesPerFile);
    EXPECT_EQ(read("current_log.txt"), numberedLine(2 * kLinesPerFile) + "\n");
    EXPECT_EQ(read("current_log1.txt").substr(0, kLineLength), numberedLine(kLinesPerFile));
    EXPECT_EQ(read("current_log_header.txt"), header);
}

TEST_F(FileLoggerTest, ALineLongerThanTheLimitRotatesEvenAnEmptyFile)
{
    auto logger = makeLogger(true);
    // One byte over the limit before its line end is counted, so the line does not fit into any
    // file. It is still written whole, after the empty file has been moved away.
    const std::string huge(BaseFileLogger::kSizeLimitUnitBytes + 1, 'h');
    logger->write(huge, dovra::LogRecord{});
    EXPECT_TRUE(exists("current_log1.txt"));
    EXPECT_EQ(read("current_log1.txt"), "");
    EXPECT_EQ(read("current_log.txt"), huge + "\n");
    EXPECT_EQ(read("current_log_header.txt"), "... Halvo session info header ...\n\n");
}

TEST_F(FileLoggerTest, StartKeepsExactlyThePreviousRunsFiles)
{
    writeLog("current_log.txt", "previous current\n");
    writeLog("current_log1.txt", "previous numbered\n");
    // There is no current header to take this file's place, so it has to be deleted. If it stayed,
    // the last_run files would mix two different runs.
    writeLog("last_run_current_log_header.txt", "header of an older run\n");
    writeLog("cout_current_log.txt", "cout\n");

    auto logger = makeLogger(true);
    EXPECT_EQ(read("last_run_current_log.txt"), "previous current\n");
    EXPECT_EQ(read("last_run_current_log1.txt"), "previous numbered\n");
    EXPECT_FALSE(exists("last_run_current_log_header.txt")) << "the previous run never rotated, so it left no header";
    // The cout_ prefix stays in front, so the kept name is cout_last_run_ and not last_run_cout_.
    EXPECT_EQ(read("cout_last_run_current_log.txt"), "cout\n");
    EXPECT_FALSE(exists("current_log1.txt"));
    EXPECT_EQ(read("current_log.txt"), "");

    logger->write("first line", dovra::LogRecord{});
    EXPECT_EQ(read("current_log.txt"), "first line\n");
}

TEST_F(FileLoggerTest, WithoutKeepingTheLastRunItAppendsAndCountsWhatIsThere)
{
    // The file starts with 499,500 bytes. The next line adds 1,000 and would pass the limit of
    // 500,000, so it rotates at once. A counter that began at zero would append the line instead.
    writeLog("current_log.txt", std::string(BaseFileLogger::kSizeLimitUnitBytes - 500, 'p'));
    auto logger = makeLogger(false);
    EXPECT_FALSE(exists("last_run_current_log.txt"));

    logger->write(numberedLine(1), dovra::LogRecord{});
    EXPECT_EQ(read("current_log.txt"), numberedLine(1) + "\n") << "the existing content counts toward the limit";
    EXPECT_EQ(read("current_log1.txt"), std::string(BaseFileLogger::kSizeLimitUnitBytes - 500, 'p'));
}

TEST_F(FileLoggerTest, LogFileOptionNamesTheFiles)
{
    const char* arguments[] = {"app", "/logFile=app"};
    CommandLineOptions::instance().init(2, arguments);
    writeLog("app", "previous\n");

    auto logger = makeLogger(true);
    EXPECT_EQ(read("last_run_app"), "previous\n");
    writeLines(*logger, 0, kLinesPerFile + 1);
    // The number and ".txt" are added to the name from the option, so "app" has no extension while
    // its rotated file does.
    EXPECT_TRUE(exists("app1.txt"));
    EXPECT_EQ(read("app"), numberedLine(kLinesPerFile) + "\n");

    std::string paths;
    logger->getLogFilePaths(paths);
    EXPECT_EQ(paths, logFolder() + "/app;" + logFolder() + "/app1.txt");
}

TEST_F(FileLoggerTest, LogFilePathsNameBothCurrentFilesEvenWhenMissing)
{
    auto logger = makeLogger(true);
    // The text set here must be gone afterwards: the call replaces the string and does not append
    // to it.
    std::string paths = "unchanged?";
    logger->getLogFilePaths(paths);
    EXPECT_EQ(paths, logFolder() + "/current_log.txt;" + logFolder() + "/current_log1.txt");
}

TEST_F(FileLoggerTest, OpenLogFilesRemovesTheWholeSet)
{
    auto logger = makeLogger(true);
    const char* names[] = {"last_run_current_log.txt", "last_run_current_log1.txt", "current_log1.txt",
                           "last_run_current_log_header.txt", "current_log_header.txt", "last_run_prev_log.txt",
                           "prev_log.txt", "cout_last_run_current_log.txt", "cout_last_run_prev_log.txt",
                           "cout_current_log.txt", "cout_prev_log.txt"};
    // These files are planted after the logger has started, because the start itself would rename
    // or remove some of them.
    for (const char* name : names) {
        writeLog(name, "x");
    }
    writeLog("unrelated.txt", "x");
    logger->write("before", dovra::LogRecord{});

    // The current log is emptied as well, and the logger stays usable: the line written below is
    // the first one in the new file.
    logger->openLogFiles();
    for (const char* name : names) {
        EXPECT_FALSE(exists(name)) << name;
    }
    EXPECT_TRUE(exists("unrelated.txt"));
    EXPECT_EQ(read("current_log.txt"), "");
    logger->write("after", dovra::LogRecord{});
    EXPECT_EQ(read("current_log.txt"), "after\n");
}

TEST_F(FileLoggerTest, AFolderThatCannotBeMadeLosesLinesWithoutThrowing)
{
    // A plain file with the folder's name makes it impossible to create the folder, whichever user
    // runs the test.
    folder.writeFile("logs", "a file where the folder should be");
    // The capture has to begin before the logger is made, since the start already reports the
    // failure.
    testing::internal::CaptureStderr();
    auto logger = makeLogger(true);
    logger->write("lost", dovra::LogRecord{});
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_THAT(errors, testing::HasSubstr("Failed to open log file at :" + logFolder() + "/current_log.txt\n"));
}

TEST_F(FileLoggerTest, RootLoggerLinesReachTheFile)
{
    auto fileLogger = FileLogger::create(logFolder(), 40, files, true);
    dovra::RootLogger root;
    root.init(fileLogger, logFolder());
    root.log("hello file", dovra::RootLoggerLevel::Info, 42, "/src/Some/Worker.cpp", "run");
    // The root logger is drained before the file logger is closed, and the file is read only after
    // both, so the record has reached the disk by then.
    root.drain();
    fileLogger->flushAndClose();
    EXPECT_THAT(read("current_log.txt"), testing::MatchesRegex(
        "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\\.[0-9]{3}Z <Info> \\[0x[0-9a-f]+\\] Worker.cpp:42 run:hello file\n"));
}

// What a log site hands in may hold anything: a server's error body, a device name, a statement's
// text. Whatever it holds, its record is one line of the file, and the escaped texts in that line
// read back to what was logged.
TEST_F(FileLoggerTest, EveryRecordIsOneLineWhateverItsTextsHold)
{
    // A row may stop after the message, and the function and file then keep their defaults. The
    // order of the members matters, because the rows fill them by position.
    struct Case {
        std::string name;
        std::string message;
        std::string function = "run";
        std::string file = "/src/Some/Worker.cpp";
    };
    // This has the shape of a genuine record. If a line break in front of it reached the file raw,
    // the file would show an error that was never logged.
    const std::string fake = "2024-05-06T07:08:09.010Z <Error> [0x1] Forged.cpp:1 f:forged record";
    // Where a zero byte is part of the text, the length is given, as a plain literal would end
    // there: "before", the zero and "after" make 12. Some literals are split in two because a hex
    // escape would otherwise take a following letter such as 'e' as another digit.
    const std::vector<Case> cases = {
        {"line feed", "first\n" + fake},
        {"carriage return", "first\r" + fake},
        {"both", "first\r\n" + fake + "\r\n"},
        {"an escape sequence", "\x1b[2J\x1b]0;title\x07red \x1b[31mtext\x1b[0m"},
        {"a NUL", std::string("before\0after", 12)},
        {"every control character and DEL",
         [] {
             std::string all;
             // Adds the 32 characters from 0x00 to 0x1f one by one, the zero included. With DEL
             // the message has 33.
             for (int c = 0; c < 0x20; ++c) {
                 all += static_cast<char>(c);
             }
             return all + "\x7f";
         }()},
        {"backslashes that look like escapes", "C:\\logs\\new\\x41 \\\\ \\"},
        {"UTF-8 stays as it is", "Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x8e\xa7"},
        {"C1 controls", "next\xc2\x85" + fake + "\xc2\x9b" "2J"},
        {"line and paragraph separators", "first\xe2\x80\xa8" + fake + "\xe2\x80\xa9"},
        {"bytes that are not UTF-8", "a\x9b" "31m \x80 \xff cut \xe2\x80"},
        {"1 MiB without a break", std::string(1 << 20, 'm')},
        {"a function and file name with line breaks", "message", "tag\nforged", "/src/dir\nname/Worker\r.cpp"},
    };

    auto fileLogger = FileLogger::create(logFolder(), 40, files, true);
    dovra::RootLogger root;
    root.init(fileLogger, logFolder());
    // One record for each case, in order, so that line i of the file can be compared with case i.
    for (const auto& c : cases) {
        root.log(c.message, dovra::RootLoggerLevel::Info, 42, c.file, c.function);
    }
    root.drain();
    fileLogger->flushAndClose();

    const std::string text = read("current_log.txt");
    std::vector<std::string> lines;
    // Only a line feed splits the text here, and each turn moves on past it. A last piece without
    // a line feed stops the test.
    for (size_t from = 0; from < text.size();) {
        const size_t end = text.find('\n', from);
        ASSERT_NE(end, std::string::npos) << "the file ends with a line end";
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    // This has to stop the test on a mismatch, since the loop below uses the same index for both
    // lists.
    ASSERT_EQ(lines.size(), cases.size());
    // timestamp <level> [thread] file:line function:message
    const std::regex head("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\\.[0-9]{3}Z <Info> \\[0x[0-9a-f]+\\] ");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string& line = lines[i];
        EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char ch) {
            // Bytes of UTF-8 characters are 0x80 and above, and would be negative where char is
            // signed. Without the cast they would fail the comparison with 0x20.
            const auto byte = static_cast<unsigned char>(ch);
            return byte >= 0x20 && byte != 0x7f;
        })) << "no control character is written raw";
        // The two C1 controls and the two separators in their UTF-8 form, then 0x9b as a lone
        // byte. The ordinary characters in the cases do not contain 0x9b, so the search cannot hit
        // one of them by accident.
        for (const char* raw : {"\xc2\x85", "\xc2\x9b", "\xe2\x80\xa8", "\xe2\x80\xa9", "\x9b"}) {
            EXPECT_EQ(line.find(raw), std::string::npos) << "a line breaks for no reader and commands no terminal";
        }
        // The first "] " closes the thread id. The head must match as a whole, so a bracket in a
        // message cannot pass for it.
        const size_t headEnd = line.find("] ");
        ASSERT_NE(headEnd, std::string::npos);
        ASSERT_TRUE(std::regex_match(line.substr(0, headEnd + 2), head)) << line.substr(0, 200);
        const std::string rest = line.substr(headEnd + 2);
        // For "Worker.cpp:42 run:text" the file name ends at 10, the function starts four
        // characters later at 14, its colon is at 17 and the message starts at 18. Only the first
        // colon after the function is used, so the message may hold more.
        const size_t fileEnd = rest.find(":42 ");
        ASSERT_NE(fileEnd, std::string::npos) << rest.substr(0, 200);
        const size_t functionEnd = rest.find(':', fileEnd + 4);
        ASSERT_NE(functionEnd, std::string::npos) << rest.substr(0, 200);
        // The record holds only what follows the last slash of the path, so a line break in a
        // folder name does not show up at all.
        EXPECT_EQ(dovra::unescapeLogText(rest.substr(0, fileEnd)), c.file.substr(c.file.rfind('/') + 1));
        EXPECT_EQ(dovra::unescapeLogText(rest.substr(fileEnd + 4, functionEnd - fileEnd - 4)), c.function);
        // Reading back the exact message means that backslashes are escaped too. Otherwise the
        // "\n" in "C:\logs\new" would come back as a line feed.
        EXPECT_EQ(dovra::unescapeLogText(rest.substr(functionEnd + 1)), c.message);
    }
}

// A secret is masked in the message as it was logged, line breaks and all, before it is escaped.
TEST_F(FileLoggerTest, ASecretWithALineBreakIsMaskedBeforeTheLineIsEscaped)
{
    auto fileLogger = FileLogger::create(logFolder(), 40, files, true);
    dovra::RootLogger root;
    root.init(fileLogger, logFolder());
    // The secret holds a real line feed. In an escaped message that line feed would have another
    // spelling, and the search for the secret would miss it.
    root.addBlockListedString("pass\nword");
    root.log("before pass\nword after", dovra::RootLoggerLevel::Info, 1, "Worker.cpp", "run");
    root.drain();
    fileLogger->flushAndClose();
    // The mask has eight stars although the secret has nine characters, so it does not give away
    // the length.
    EXPECT_THAT(read("current_log.txt"), testing::EndsWith(" run:before ******** after\n"));
}

// The logger's own complaints on the standard error stream are one line each as well.
TEST_F(FileLoggerTest, AFailureToOpenIsReportedOnOneLine)
{
    // The text after the line feed looks like a complaint of its own, and would count as a second
    // one if the path were printed raw.
    const std::string crooked = "logs\nFailed to open log file at :forged";
    folder.writeFile(crooked, "a file where the folder should be");
    testing::internal::CaptureStderr();
    auto logger = std::make_shared<BaseFileLogger>((folder / crooked).string(), kUnits, files);
    logger->initLogFiles(true);
    const std::string errors = testing::internal::GetCapturedStderr();
    // The whole output is compared, so the start may print this one complaint and nothing else.
    EXPECT_EQ(errors, "Failed to open log file at :" + dovra::escapeLogText((folder / crooked).string()) +
                          "/current_log.txt\n");
}

} // namespace
