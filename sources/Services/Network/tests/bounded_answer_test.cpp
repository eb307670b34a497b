#include "Services/Network/RestClient/BoundedAnswer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using network::BoundedAnswer;
using network::kAnswerHeadLimit;
using Outcome = BoundedAnswer::Outcome;

struct Case {
    const char* name;
    std::string bytes;
    bool closes; // the connection ends after the bytes
    Outcome outcome;
    uint16_t status;
    std::string body;
    std::string failure;
};

// Feeds `bytes` in pieces of `piece` bytes, as a connection may deliver them.
Outcome feed(BoundedAnswer& answer, const std::string& bytes, size_t piece, bool closes)
{
    Outcome outcome = Outcome::More;
    for (size_t at = 0; at < bytes.size() && outcome == Outcome::More; at += piece) {
        outcome = answer.take(bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    return closes ? answer.end() : outcome;
}

constexpr size_t kLimit = 16;

// Reads each case whole and in pieces of `pieces`; each cut must read it as the case says.
void expectEveryCut(const std::vector<Case>& cases, std::vector<size_t> pieces, size_t bodyLimit = kLimit)
{
    for (const Case& c : cases) {
        std::vector<size_t> cuts = pieces;
        cuts.push_back(c.bytes.size() + 1);
        for (const size_t piece : cuts) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            BoundedAnswer answer(bodyLimit, false);
            EXPECT_EQ(feed(answer, c.bytes, piece, c.closes), c.outcome);
            if (c.outcome == Outcome::Done) {
                EXPECT_EQ(answer.status(), c.status);
                EXPECT_EQ(answer.body(), c.body);
            }
            if (c.outcome == Outcome::TooLarge) {
                EXPECT_EQ(answer.status(), c.status);
                EXPECT_LE(answer.body().size(), bodyLimit);
            }
            EXPECT_EQ(answer.failure(), c.failure);
        }
    }
}

const std::string kOk = "HTTP/1.1 200 OK\r\n";

TEST(BoundedAnswerFraming, EveryFramingIsReadUpToItsLimitAndRefusedPastIt)
{
    const std::string ok = kOk;
    const std::vector<Case> cases = {
        {"length", ok + "Content-Length: 5\r\n\r\nhello", false, Outcome::Done, 200, "hello", ""},
        {"length at the limit", ok + "Content-Length: 16\r\n\r\n0123456789abcdef", false, Outcome::Done, 200,
         "0123456789abcdef", ""},
        {"length one past the limit, nothing of it sent", ok + "Content-Length: 17\r\n\r\n", false,
         Outcome::TooLarge, 200, "", ""},
        {"length of 2^63", ok + "Content-Length: 9223372036854775808\r\n\r\n", false, Outcome::TooLarge, 200, "", ""},
        {"two lengths that differ", ok + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello", false,
         Outcome::Failed, 200, "", "Invalid Content-Length"},
        {"a length that is no number", ok + "Content-Length: 5x\r\n\r\nhello", false, Outcome::Failed, 200, "",
         "Invalid Content-Length"},
        {"chunks", ok + "Transfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n3\r\n, w\r\n0\r\nTrailer: x\r\n\r\n",
         false, Outcome::Done, 200, "hello, w", ""},
        {"one chunk that declares 256 MiB", ok + "Transfer-Encoding: chunked\r\n\r\n10000000\r\naaaa", false,
         Outcome::TooLarge, 200, "", ""},
        {"one chunk that declares 2^64-1", ok + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n", false,
         Outcome::TooLarge, 200, "", ""},
        {"many small chunks past the limit",
         ok + "Transfer-Encoding: chunked\r\n\r\n8\r\naaaaaaaa\r\n8\r\naaaaaaaa\r\n1\r\na\r\n", false,
         Outcome::TooLarge, 200, "", ""},
        {"a chunk size that is no number", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", false, Outcome::Failed,
         200, "", "Invalid chunked response header"},
        {"a chunk line past the head limit",
         ok + "Transfer-Encoding: chunked\r\n\r\n1;a=" + std::string(kAnswerHeadLimit, 'x'), false, Outcome::Failed,
         200, "", "Invalid chunked response header"},
        {"trailers past the head limit",
         ok + "Transfer-Encoding: chunked\r\n\r\n0\r\nX: " + std::string(kAnswerHeadLimit, 'x') + "\r\n\r\n", false,
         Outcome::Failed, 200, "", "Invalid chunked response header"},
        {"chunk data not followed by its line end", ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", false,
         Outcome::Failed, 200, "", "Invalid chunked response header"},
        {"chunks cut before their end", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel", true, Outcome::Failed, 200,
         "", "Failed to read chunked response part"},
        {"until the close", ok + "\r\nhello", true, Outcome::Done, 200, "hello", ""},
        {"until the close, past the limit", ok + "\r\n" + std::string(17, 'a'), true, Outcome::TooLarge, 200, "",
         ""},
        {"a length cut short", ok + "Content-Length: 5\r\n\r\nhel", true, Outcome::Failed, 200, "",
         "Failed to read response body"},
        {"no body for 204 whatever it declares", "HTTP/1.1 204 No Content\r\nContent-Length: 99\r\n\r\n", false,
         Outcome::Done, 204, "", ""},
        {"an interim answer before the real one", "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nok",
         false, Outcome::Done, 200, "ok", ""},
        {"nothing before the close", "", true, Outcome::Failed, 0, "", "Failed to read HTTP status line"},
        {"a status line of another protocol", "SSH-2.0-OpenSSH\r\n\r\n", false, Outcome::Failed, 0, "",
         "Invalid HTTP status line"},
        {"a status line without an end", "HTTP/1.1 200 " + std::string(70'000, 'x'), false, Outcome::Failed, 0, "",
         "Invalid HTTP status line"},
        {"headers cut short", ok + "Content-Le", true, Outcome::Failed, 200, "", "Failed to read HTTP headers"},
        // An empty line too early to judge the status line by, then bytes that judge it.
        {"an empty line before a status line can be judged", std::string("\x05\x00\n\nK@*\n", 8), true,
         Outcome::Failed, 0, "", "Invalid HTTP status line"},
        {"an empty line before a status line can be judged, the connection still open",
         std::string("\x05\x00\n\nK@*\n", 8), false, Outcome::More, 0, "", ""},
    };
    expectEveryCut(cases, {1, 7});
}

// Forms an older reader took that a well-kept parser does not, and one it reads as such a parser
// does.
TEST(BoundedAnswerHead, LenientFormsAreReadAsAWellKeptParserReadsThem)
{
    const std::string ok = kOk;
    const std::vector<Case> cases = {
        {"a minor version that is no digit", "HTTP/1.x 200 OK\r\nContent-Length: 2\r\n\r\nok", false,
         Outcome::Failed, 0, "", "Invalid HTTP status line"},
        {"a status of two digits", "HTTP/1.1 20 OK\r\nContent-Length: 2\r\n\r\nok", false, Outcome::Failed, 0, "",
         "Invalid HTTP status line"},
        {"another minor version", "HTTP/1.0 404 Not Found\r\nContent-Length: 2\r\n\r\nno", false, Outcome::Done, 404,
         "no", ""},
        {"an encoding that only holds the word chunked, read until the close",
         ok + "Transfer-Encoding: notchunked\r\n\r\n2\r\nok", true, Outcome::Done, 200, "2\r\nok", ""},
        {"a header name that is no token", ok + "Bad Name: x\r\nContent-Length: 2\r\n\r\nok", false, Outcome::Failed,
         200, "", "Invalid HTTP header line"},
        {"a header without a name", ok + ": x\r\nContent-Length: 2\r\n\r\nok", false, Outcome::Failed, 200, "",
         "Invalid HTTP header line"},
        {"a length together with chunks",
         ok + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false,
         Outcome::Failed, 200, "", "Invalid HTTP header line"},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, Outcome::Failed, 0, "",
         "Invalid HTTP status line"},
        {"a bare line feed among the headers", ok + "X: y\nContent-Length: 2\r\n\r\nok", false, Outcome::Failed, 200,
         "", "Invalid HTTP header line"},
        {"a folded header", ok + "X-Folded: one\r\n two\r\nContent-Length: 2\r\n\r\nok", false, Outcome::Done, 200,
         "ok", ""},
    };
    expectEveryCut(cases, {1, 7});
}

// A head of `size` bytes whose line ending on byte `lineEnd` is followed by `after`, then the blank
// line and a body of two bytes.
std::string headWithLineEndingOn(size_t lineEnd, const std::string& after)
{
    std::string head = kOk + "Content-Length: 2\r\n";
    const std::string name = "X-Filler: ";
    // The filler line's own line feed is byte `lineEnd` (counted from 1).
    const size_t fill = lineEnd - head.size() - name.size() - 2;
    head += name + std::string(fill, 'f') + "\r\n";
    return head + after + "\r\n" + "ok";
}

TEST(BoundedAnswerHead, AHeadIsTakenOrRefusedAtItsLimitAlikeInEveryCut)
{
    std::string moreHeaders;
    for (int index = 0; index < 2000; ++index) {
        moreHeaders += "X-More-" + std::to_string(index) + ": v\r\n";
    }
    const std::string refused = "The answer's headers are larger than their limit";
    // The blank line ending the head adds two bytes: a head whose last header ends on byte 65,534
    // is exactly at the limit.
    const std::vector<Case> cases = {
        {"the head ends on byte 65,535", headWithLineEndingOn(kAnswerHeadLimit - 3, ""), false, Outcome::Done, 200,
         "ok", ""},
        {"the head ends on byte 65,536", headWithLineEndingOn(kAnswerHeadLimit - 2, ""), false, Outcome::Done, 200,
         "ok", ""},
        {"the head ends on byte 65,537", headWithLineEndingOn(kAnswerHeadLimit - 1, ""), false, Outcome::Failed, 200,
         "", refused},
        {"a line ends on byte 65,535, more headers follow", headWithLineEndingOn(kAnswerHeadLimit - 1, moreHeaders),
         false, Outcome::Failed, 200, "", refused},
        {"a line ends on byte 65,536, more headers follow", headWithLineEndingOn(kAnswerHeadLimit, moreHeaders),
         false, Outcome::Failed, 200, "", refused},
        {"a line ends on byte 65,537, more headers follow", headWithLineEndingOn(kAnswerHeadLimit + 1, moreHeaders),
         false, Outcome::Failed, 200, "", refused},
        {"a 40 KiB header line", kOk + "X-Long: " + std::string(40 * 1024, 'v') + "\r\nContent-Length: 2\r\n\r\nok",
         false, Outcome::Done, 200, "ok", ""},
        {"a 40 KiB header line read until the close", kOk + "X-Long: " + std::string(40 * 1024, 'v') + "\r\n\r\nok",
         true, Outcome::Done, 200, "ok", ""},
        {"interim answers past the limit together", [] {
             std::string many;
             while (many.size() <= kAnswerHeadLimit) {
                 many += "HTTP/1.1 100 Continue\r\n\r\n";
             }
             return many + kOk + "Content-Length: 2\r\n\r\nok";
         }(),
         false, Outcome::Failed, 0, "", "Invalid HTTP status line"},
    };
    expectEveryCut(cases, {1, 7, 16 * 1024});
}

TEST(BoundedAnswerHead, ASmallerHeadLimitIsKeptAsTheDefaultIs)
{
    const std::string head = kOk + "X: 12345678\r\n\r\n";
    for (const size_t piece : {size_t(1), size_t(5), head.size()}) {
        SCOPED_TRACE(piece);
        BoundedAnswer atLimit(kLimit, true, head.size());
        EXPECT_EQ(feed(atLimit, head, piece, false), Outcome::Done);
        BoundedAnswer pastLimit(kLimit, true, head.size() - 1);
        EXPECT_EQ(feed(pastLimit, head, piece, false), Outcome::Failed);
        EXPECT_EQ(pastLimit.failure(), "The answer's headers are larger than their limit");
    }
}

TEST(BoundedAnswerFraming, TheHeadIsKeptAndNothingFollowsAHeadOnlyAnswer)
{
    BoundedAnswer answer(kLimit, true);
    const std::string head = "HTTP/1.1 200 Connection established\r\nProxy-Agent: p\r\nContent-Length: 99\r\n\r\n";
    EXPECT_EQ(answer.take(head.data(), head.size()), Outcome::Done);
    EXPECT_TRUE(answer.headRead());
    EXPECT_EQ(answer.reason(), "Connection established");
    ASSERT_EQ(answer.headers().size(), 2u);
    EXPECT_EQ(answer.headers()[0], (std::pair<std::string, std::string>("Proxy-Agent", "p")));
    EXPECT_EQ(answer.declaredLength(), 99u);
    // Bytes after a whole answer are not part of it.
    EXPECT_EQ(answer.take("more", 4), Outcome::Done);
    EXPECT_TRUE(answer.body().empty());
}

} // namespace
