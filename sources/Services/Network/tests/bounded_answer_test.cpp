#include "Services/Network/RestClient/BoundedAnswer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using network::BoundedAnswer;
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

TEST(BoundedAnswerFraming, EveryFramingIsReadUpToItsLimitAndRefusedPastIt)
{
    const std::string ok = "HTTP/1.1 200 OK\r\n";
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
        {"chunks over a length", ok + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         false, Outcome::Done, 200, "hello", ""},
        {"one chunk that declares 256 MiB", ok + "Transfer-Encoding: chunked\r\n\r\n10000000\r\naaaa", false,
         Outcome::TooLarge, 200, "", ""},
        {"one chunk that declares 2^64-1", ok + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n", false,
         Outcome::TooLarge, 200, "", ""},
        {"a chunk size padded with zeros", ok + "Transfer-Encoding: chunked\r\n\r\n00000000000000000005\r\nhello\r\n0\r\n\r\n",
         false, Outcome::Done, 200, "hello", ""},
        {"many small chunks past the limit",
         ok + "Transfer-Encoding: chunked\r\n\r\n8\r\naaaaaaaa\r\n8\r\naaaaaaaa\r\n1\r\na\r\n", false,
         Outcome::TooLarge, 200, "", ""},
        {"a chunk size that is no number", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", false, Outcome::Failed,
         200, "", "Invalid chunked response header"},
        {"a chunk size line past its own limit", ok + "Transfer-Encoding: chunked\r\n\r\n1;" + std::string(2000, 'x'),
         false, Outcome::Failed, 200, "", "Invalid chunked response header"},
        {"chunk data not followed by its line end", ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n", false,
         Outcome::Failed, 200, "", "Failed to read chunked response part"},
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
        {"bare line feeds", "HTTP/1.0 404 Not Found\nContent-Length: 2\n\nno", false, Outcome::Done, 404, "no", ""},
        {"nothing before the close", "", true, Outcome::Failed, 0, "", "Failed to read HTTP status line"},
        {"a status line of another protocol", "SSH-2.0-OpenSSH\r\n", false, Outcome::Failed, 0, "",
         "Invalid HTTP status line"},
        {"a status line without an end", "HTTP/1.1 200 " + std::string(70'000, 'x'), false, Outcome::Failed, 0, "",
         "Invalid HTTP status line"},
        {"headers past their limit", ok + "X: " + std::string(70'000, 'x') + "\r\n\r\n", false, Outcome::Failed, 200,
         "", "The answer's headers are larger than their limit"},
        {"many headers past their limit", ok + [] {
             std::string many;
             for (int index = 0; index < 10'000; ++index) {
                 many += "X-" + std::to_string(index) + ": v\r\n";
             }
             return many;
         }() + "\r\n",
         false, Outcome::Failed, 200, "", "The answer's headers are larger than their limit"},
        {"headers cut short", ok + "Content-Le", true, Outcome::Failed, 200, "", "Failed to read HTTP headers"},
    };
    for (const Case& c : cases) {
        for (const size_t piece : {size_t(1), size_t(7), c.bytes.size() + 1}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            BoundedAnswer answer(kLimit, false);
            EXPECT_EQ(feed(answer, c.bytes, piece, c.closes), c.outcome);
            if (c.outcome == Outcome::Done) {
                EXPECT_EQ(answer.status(), c.status);
                EXPECT_EQ(answer.body(), c.body);
            }
            if (c.outcome == Outcome::TooLarge) {
                EXPECT_EQ(answer.status(), c.status);
                EXPECT_LE(answer.body().size(), kLimit);
            }
            EXPECT_EQ(answer.failure(), c.failure);
        }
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
