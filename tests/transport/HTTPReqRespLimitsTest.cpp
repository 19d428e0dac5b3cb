// Replies that are broken, endless or slow on purpose: every exchange ends with a clear message,
// holds no more of the response than the size limit, and never waits without end. The limits are
// set small here so that the endless replies end quickly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "RawHttpServer.h"
#include "TransportTestData.h"
#include "transport/HTTPReqResp.h"

using testsupport::FillerHeaderLines;
using testsupport::RawHttpServer;
using testsupport::TRawReply;
using namespace transporttest;
using namespace std::chrono_literals;

namespace {

const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";

std::string Chunk(const std::string& bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
}

std::string Chunked(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunk(body) + "0\r\n\r\n";
}

std::string SizeFailure(std::size_t limit, const RawHttpServer& server) {
    return "The response is larger than the limit of " + std::to_string(limit) +
           " bytes - URL:" + server.Url("/soap");
}

TEST(HTTPReqRespLimits, TheTransportsOwnByDefault) {
    const THTTPReqResp transport;
    EXPECT_EQ(transport.MaxResponseBytes, std::size_t{256} << 20);
    EXPECT_EQ(transport.StallTimeout, 60s);
    EXPECT_EQ(transport.ConnectTimeout, 60s);
    EXPECT_EQ(transport.TotalTimeout, 600s);
}

struct TSizeCase {
    std::string name;
    std::string reply;
    bool failed;
};

TEST(HTTPReqRespLimits, RefusesAResponseBodyBeyondTheSizeLimit) {
    constexpr std::size_t kLimit = 1000;
    const std::string atLimit(kLimit, 'a');
    const std::string beyond(kLimit + 1, 'b');
    const std::vector<TSizeCase> cases = {
        {"at the limit", OkResponse(atLimit), false},
        {"at the limit, chunked", Chunked(atLimit), false},
        {"announced beyond", OkResponse(beyond), true},
        {"chunked beyond", Chunked(beyond), true},
        {"unframed beyond", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + beyond, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server;
        server.Push(TRawReply::Close(c.reply));
        const TOutcome outcome =
            ExchangeWith(server, [](THTTPReqResp& t) { t.MaxResponseBytes = kLimit; });
        EXPECT_EQ(outcome.failed, c.failed);
        if (c.failed) {
            EXPECT_EQ(outcome.message, SizeFailure(kLimit, server));
            EXPECT_EQ(outcome.status, 0);
        } else {
            EXPECT_EQ(outcome.response, atLimit);
        }
    }
}

struct TBrokenCase {
    const char* what;
    TRawReply reply;
    std::string description;  // of the platform failure; empty: the size limit ends it
};

// Each ends the exchange on its own: none waits for a time-out. The response held meanwhile never
// exceeds the size limit, which is what keeps memory bounded.
TEST(HTTPReqRespLimits, BrokenRepliesEndWithAClearMessage) {
    constexpr std::size_t kLimit = 1 << 20;
    const std::string longHeadLine = "X-Long: " + std::string(65536, 'x');
    const std::vector<TBrokenCase> cases = {
        {"no HTTP status line", TRawReply::Close("SSH-2.0-OpenSSH_9.2\r\n\r\n"),
         "Received HTTP/0.9 when not allowed"},
        {"binary garbage", TRawReply::Close(std::string("\x01\x02\xFF\xFE\0\r\n\r\n", 9)),
         "Received HTTP/0.9 when not allowed"},
        {"status that is no number", TRawReply::Close("HTTP/1.1 abc OK\r\n\r\n"),
         "Unsupported HTTP version in response"},
        {"status of eleven digits", TRawReply::Close("HTTP/1.1 99999999999 OK\r\n\r\n"),
         "Unsupported response code in HTTP response"},
        {"unknown HTTP version", TRawReply::Close("HTTP/9.9 200 OK\r\n\r\n"),
         "Unsupported HTTP version (9.9) in response"},
        {"10,000 header lines beyond libcurl's 300 KiB for a head",
         TRawReply::Close(kHead + FillerHeaderLines(10000) + "Content-Length: 4\r\n\r\n<a/>"),
         "Too large response headers: 307205 > 307200"},
        {"header lines without end", TRawReply::Stream(kHead, FillerHeaderLines(1), 1000000),
         "Too large response headers: 307205 > 307200"},
        {"one header line without end", TRawReply::Stream(kHead, longHeadLine, 100000),
         "Response header line longer than 102400 bytes"},
        {"Content-Length beyond what follows",
         TRawReply::Close(kHead + "Content-Length: 1000\r\n\r\n0123456789"),
         "transfer closed with 990 bytes remaining to read"},
        {"chunked body cut short",
         TRawReply::Close(kHead + "Transfer-Encoding: chunked\r\n\r\n" + Chunk("<a/>")),
         "transfer closed with outstanding read data remaining"},
        {"reset in the middle of the body",
         TRawReply::Reset(kHead + "Content-Length: 100000\r\n\r\n" + std::string(1000, 'a')),
         "Recv failure: Connection reset by peer"},
        {"endless body", TRawReply::Stream(kHead + "\r\n", std::string(65536, 'x'), 100000), ""},
        {"endless chunked body",
         TRawReply::Stream(kHead + "Transfer-Encoding: chunked\r\n\r\n",
                           Chunk(std::string(65536, 'x')), 100000),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawHttpServer server;
        server.Push(c.reply);
        const TOutcome outcome = ExchangeWith(server, [](THTTPReqResp& t) {
            t.MaxResponseBytes = kLimit;
            t.StallTimeout = 10s;  // a reply that waited for it would fail differently
        });
        EXPECT_EQ(outcome.message, c.description.empty()
                                       ? SizeFailure(kLimit, server)
                                       : c.description + FailureTail(server.Url("/soap")));
        EXPECT_LE(outcome.response.size(), kLimit);
    }
}

// The message starts with `start` and ends with the address and action; what lies between.
std::string MiddleOf(const std::string& message, const std::string& start,
                     const RawHttpServer& server) {
    const std::string tail = FailureTail(server.Url("/soap"));
    EXPECT_EQ(message.rfind(start, 0), 0u) << message;
    if (message.size() < start.size() + tail.size() ||
        message.compare(message.size() - tail.size(), tail.size(), tail) != 0) {
        ADD_FAILURE() << "does not end with the address and action: " << message;
        return {};
    }
    return message.substr(start.size(), message.size() - start.size() - tail.size());
}

// An empty request body: libcurl judges the transfer rate over the last few seconds, so bytes
// that moved just before the silence would only postpone the verdict.
TEST(HTTPReqRespLimits, GivesUpOnAServerThatNeverAnswers) {
    RawHttpServer server;
    server.Push(TRawReply::Hang());
    const TOutcome outcome = ExchangeWith(
        server, [](THTTPReqResp& t) { t.StallTimeout = 1s; }, "");
    MiddleOf(outcome.message, "Operation too slow.", server);
    EXPECT_EQ(outcome.status, 0);
}

// libcurl's stall rule is a rate: less than 1 byte a second on average over its last few
// seconds. A byte every few seconds falls below it; a byte every fraction of a second does not,
// and only the cap on the whole exchange ends it.
TEST(HTTPReqRespLimits, ATrickleEnds) {
    const struct {
        const char* what;
        std::chrono::milliseconds interval;
        std::chrono::milliseconds total;
        std::string start;  // of the message
        std::string rest;   // of the message, after a number
    } cases[] = {
        {"a byte every three seconds", 3000ms, 30000ms,
         "Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds", ""},
        {"five bytes a second", 200ms, 2000ms, "Operation timed out after ", " milliseconds with "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawHttpServer server;
        server.Push(TRawReply::Stream(kHead + "\r\nx", "x", 1000, c.interval));
        // No request body: bytes sent count towards the rate as well.
        const TOutcome outcome = ExchangeWith(
            server,
            [&](THTTPReqResp& t) {
                t.StallTimeout = 1s;
                t.TotalTimeout = c.total;
            },
            "");
        const std::string middle = MiddleOf(outcome.message, c.start, server);
        if (c.rest.empty()) {
            EXPECT_EQ(middle, "") << outcome.message;
        } else {
            // "<milliseconds> milliseconds with <count> bytes received"
            const auto digits = middle.find_first_not_of("0123456789");
            ASSERT_NE(digits, std::string::npos) << outcome.message;
            EXPECT_GT(digits, 0u) << outcome.message;
            EXPECT_EQ(middle.substr(digits, c.rest.size()), c.rest) << outcome.message;
            ASSERT_GE(middle.size(), 15u) << outcome.message;
            EXPECT_EQ(middle.substr(middle.size() - 15), " bytes received") << outcome.message;
        }
        EXPECT_LT(outcome.response.size(), 1000u);
    }
}

}  // namespace
