// Servers that are broken or hostile on purpose, from the raw loopback server: every exchange
// ends with a clear message, takes no more memory than the limits allow, and never waits
// without end. Through the transport where a test needs small limits, through the whole send
// routine where the real defaults must hold.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "NestedElements.h"
#include "RawHttpServer.h"
#include "TransportTestData.h"
#include "service/TriggerCall.h"
#include "common/Exceptions.h"
#include "service/XmlDocument.h"
#include "transport/HTTPReqResp.h"

using testsupport::HttpResponse;
using testsupport::RawHttpServer;
using testsupport::TRawReply;
using transporttest::kAction;
using transporttest::kEnvelope;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kSmallLimit = 1 << 20;
const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";

// Header lines of 40 bytes each, "X-Filler-00000: ..." numbered from `first`.
std::string FillerLines(int count, int first = 0) {
    std::string lines;
    for (int i = first; i < first + count; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "X-Filler-%05d: %021d\r\n", i, i);
        lines += line;
    }
    return lines;
}

std::string Chunk(const std::string& bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
}

struct TExchange {
    std::string message;  // "(no failure)" when none was raised
    std::string response;
};

TExchange ExchangeWith(RawHttpServer& server, THTTPReqResp& transport,
                       const std::string& request = kEnvelope) {
    transport.SetURL(server.Url("/soap"));
    transport.SetSOAPAction(kAction);
    TExchange exchange{"(no failure)", {}};
    try {
        transport.Execute(request, exchange.response);
    } catch (const ESOAPHTTPException& e) {
        exchange.message = e.Message();
    }
    return exchange;
}

std::string PlatformFailure(const std::string& description, const RawHttpServer& server) {
    return description + " - URL:" + server.Url("/soap") + " - SOAPAction:" + kAction;
}

struct THostileCase {
    const char* what;
    TRawReply reply;
    std::string description;  // of the platform failure; empty: the size limit ends it
};

// Each ends the exchange on its own: none waits for a time-out. The limits are small so that
// the endless replies end quickly; the response held meanwhile never exceeds the size limit,
// which is what keeps memory bounded.
TEST(HostileServer, BrokenRepliesEndWithAClearMessage) {
    const std::string longHeadLine = "X-Long: " + std::string(65536, 'x');
    const std::vector<THostileCase> cases = {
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
         TRawReply::Close(kHead + FillerLines(10000) + "Content-Length: 4\r\n\r\n<a/>"),
         "Too large response headers: 307205 > 307200"},
        {"header lines without end", TRawReply::Stream(kHead, FillerLines(1), 1000000),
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
        THTTPReqResp transport;
        transport.MaxResponseBytes = kSmallLimit;
        transport.StallTimeout = 10s;  // a reply that waited for it would fail differently
        const TExchange exchange = ExchangeWith(server, transport);
        EXPECT_EQ(exchange.message, c.description.empty()
                                        ? "The response is larger than the limit of " +
                                              std::to_string(kSmallLimit) +
                                              " bytes - URL:" + server.Url("/soap")
                                        : PlatformFailure(c.description, server));
        EXPECT_LE(exchange.response.size(), kSmallLimit);
    }
}

// libcurl's stall rule is a rate: less than 1 byte a second on average over its last few
// seconds. A byte every few seconds falls below it; a byte every fraction of a second does not,
// and only the cap on the whole exchange ends it.
TEST(HostileServer, ATrickleEnds) {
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
        THTTPReqResp transport;
        transport.StallTimeout = 1s;
        transport.TotalTimeout = c.total;
        // No request body: bytes sent count towards the rate as well.
        const TExchange exchange = ExchangeWith(server, transport, "");
        const std::string tail = " - URL:" + server.Url("/soap") + " - SOAPAction:" + kAction;
        const std::string& message = exchange.message;
        ASSERT_EQ(message.rfind(c.start, 0), 0u) << message;
        ASSERT_GE(message.size(), c.start.size() + tail.size());
        ASSERT_EQ(message.substr(message.size() - tail.size()), tail) << message;
        if (!c.rest.empty()) {
            // "<milliseconds> milliseconds with <count> bytes received"
            const std::string middle =
                message.substr(c.start.size(), message.size() - c.start.size() - tail.size());
            const auto digits = middle.find_first_not_of("0123456789");
            EXPECT_GT(digits, 0u) << message;
            EXPECT_EQ(middle.substr(digits, c.rest.size()), c.rest) << message;
            EXPECT_EQ(middle.substr(middle.size() - 15), " bytes received") << message;
        }
        EXPECT_LT(exchange.response.size(), 1000u);
    }
}

TEST(HostileServer, TheTransportsOwnLimitsByDefault) {
    const THTTPReqResp transport;
    EXPECT_EQ(transport.MaxResponseBytes, std::size_t{256} << 20);
    EXPECT_EQ(transport.StallTimeout, 60s);
    EXPECT_EQ(transport.ConnectTimeout, 60s);
    EXPECT_EQ(transport.TotalTimeout, 600s);
}

std::string CallFailure(const std::string& address) {
    try {
        CallTrigger(address, u"text");
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(no failure)";
}

// The real send routine with its real transport: the size limit of 256 MiB holds to the byte,
// shown by announced lengths alone, without sending a mebibyte.
TEST(HostileServerCall, TheSizeLimitOfTheSendIs256MiB) {
    const std::size_t limit = std::size_t{256} << 20;
    const struct {
        std::size_t announced;
        std::string message;  // "{url}" stands for the address
    } cases[] = {
        {limit + 1, "The response is larger than the limit of 268435456 bytes - URL:{url}"},
        {limit,
         "transfer closed with 268435452 bytes remaining to read - URL:{url}"
         " - SOAPAction:WEBSRVISERTRG#ExecuteTrigger"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced);
        RawHttpServer server;
        server.Push(TRawReply::Close(kHead + "Content-Length: " + std::to_string(c.announced) +
                                     "\r\n\r\n<a/>"));
        std::string expected = c.message;
        expected.replace(expected.find("{url}"), 5, server.Url("/soap"));
        EXPECT_EQ(CallFailure(server.Url("/soap")), expected);
    }
}

std::string Envelope(const std::string& declarations, const std::string& errorText) {
    return "<?xml version=\"1.0\"?>\n" + declarations +
           "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
           "<NS1:ExecuteTriggerResponse xmlns:NS1=\"WEBSRVISERTRG\"><return>3</return>"
           "<AErrorText>" +
           errorText + "</AErrorText></NS1:ExecuteTriggerResponse></e:Body></e:Envelope>";
}

std::string Laughs() {
    std::string entities = "<!ENTITY l0 \"lol\">";
    for (int i = 1; i <= 9; ++i) {
        entities += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) entities += "&l" + std::to_string(i - 1) + ";";
        entities += "\">";
    }
    return entities;
}

// Documents built to do harm reach the reader over the wire and are refused there before any
// expansion or fetch. The parse failure shows its reason, the line and the line's start.
TEST(HostileServerCall, HarmfulDocumentsAreRefusedAndNothingIsFetched) {
    RawHttpServer bystander;  // what an external entity would make the reader fetch
    const std::string fetched = bystander.Url("/entity");
    const std::string quadratic =
        "<!DOCTYPE e:Envelope [<!ENTITY big \"" + std::string(100000, 'b') + "\">]>";
    std::string manyReferences;
    for (int i = 0; i < 10000; ++i) manyReferences += "&big;";
    const std::string dtdRefused = "Document type declarations are not accepted";
    const struct {
        const char* what;
        std::string body;
        std::string reason;
        int line;
    } cases[] = {
        {"external entity",
         Envelope("<!DOCTYPE e:Envelope [<!ENTITY x SYSTEM \"" + fetched + "\">]>", "&x;"),
         dtdRefused, 2},
        {"external document type", Envelope("<!DOCTYPE e:Envelope SYSTEM \"" + fetched + "\">", ""),
         dtdRefused, 2},
        {"entity expansion bomb", Envelope("<!DOCTYPE e:Envelope [" + Laughs() + "]>", "&l9;"),
         dtdRefused, 2},
        {"one large entity referenced 10,000 times", Envelope(quadratic, manyReferences),
         dtdRefused, 2},
        {"100,000 nested elements", Envelope("", Nested(100000)),
         "Excessive depth in document: " + std::to_string(kMaxXmlDepth), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawHttpServer server;
        server.Push(
            TRawReply::Close(HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/xml"}, c.body)));
        const std::string lineStart = c.body.substr(c.body.find('\n') + 1, 40);
        EXPECT_EQ(CallFailure(server.Url("/soap")),
                  c.reason + "\r\nLine: " + std::to_string(c.line) + "\r\n" + lineStart);
    }
    EXPECT_EQ(bystander.ConnectionCount(), 0u);
}

// 10,000 short header lines stay within libcurl's limit for a head and are simply read past.
TEST(HostileServerCall, TenThousandShortHeaderLinesAreReadPast) {
    std::string lines;
    for (int i = 0; i < 10000; ++i) lines += "X-" + std::to_string(i) + ": v\r\n";
    const std::string body = Envelope("", "after the head");
    RawHttpServer server;
    server.Push(TRawReply::Close(kHead + lines + "Content-Length: " + std::to_string(body.size()) +
                                 "\r\n\r\n" + body));
    const TriggerOutcome outcome = CallTrigger(server.Url("/soap"), u"text");
    EXPECT_EQ(outcome.Result, 3);
    EXPECT_EQ(outcome.ErrorText, u"after the head");
}

}  // namespace
