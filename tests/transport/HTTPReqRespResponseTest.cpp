// How the transport treats what comes back: statuses, content types, and the failures of the
// connection itself.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "RawHttpServer.h"
#include "TransportTestData.h"
#include "common/Exceptions.h"
#include "transport/HTTPReqResp.h"

using testsupport::HttpResponse;
using testsupport::RawHttpServer;
using testsupport::TRawReply;
using namespace transporttest;

namespace {

// Plays raw HTTP replies to the transport from a loopback server and checks what a caller is left
// with: whether the send failed, the message, the status and the response. Replies are pushed
// before the exchange starts, and the result is read from the TOutcome it returns. Three kinds of
// failure are told apart. A refused status is reported by its number and leaves the response
// empty, a refused content type gives status 0 but keeps the body, and a connection that yields no
// answer gives status 0 with libcurl's text.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

struct TStatusCase {
    std::string name;
    std::string reply;
    bool failed;
    std::string message;  // "{url}" stands for the address
    // Compared only in the rows that fail; a successful exchange is expected to leave -1 in the
    // outcome.
    int status;
    // Empty in every failing row, though most of those replies carry a body: a refused answer must
    // not look like a result.
    std::string response;
};

// A 500 is accepted because SOAP over HTTP delivers its faults with that status, and the caller
// needs the body to read the fault.
TEST(HTTPReqRespResponse, AcceptsSuccessAnd500AndRefusesEveryOtherStatus) {
    const std::string fault = "<SOAP-ENV:Envelope><SOAP-ENV:Fault/></SOAP-ENV:Envelope>";
    // The phrase is reported just as the status line has it. "Try  later " keeps its double and
    // its trailing space, so the message reads "Try  later  (503)", and a missing phrase leaves "
    // (404)" with the space in front. The chunked reply sends 3 bytes "<r/" and 1 byte ">", which
    // must be joined to "<r/>". An interim 100 is skipped, and a 204 needs no length to be
    // complete.
    const std::vector<TStatusCase> cases = {
        {"200", OkResponse("<r/>"), false, "", 0, "<r/>"},
        {"202 empty", HttpResponse("HTTP/1.1 202 Accepted", {}, ""), false, "", 0, ""},
        {"204 without length", "HTTP/1.1 204 No Content\r\n\r\n", false, "", 0, ""},
        {"299", HttpResponse("HTTP/1.1 299 Odd", {}, "x"), false, "", 0, "x"},
        {"100 then 200", "HTTP/1.1 100 Continue\r\n\r\n" + OkResponse("<r/>"), false, "", 0,
         "<r/>"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n<r/\r\n1\r\n>\r\n0\r\n\r\n",
         false, "", 0, "<r/>"},
        {"500 fault",
         HttpResponse("HTTP/1.1 500 Internal Server Error", {"Content-Type: text/xml"}, fault),
         false, "", 0, fault},
        {"300", HttpResponse("HTTP/1.1 300 Multiple Choices", {}, "body"), true,
         "Multiple Choices (300) - '{url}'", 300, ""},
        {"404", HttpResponse("HTTP/1.1 404 Not Found", {"Content-Type: text/html"}, "<html/>"),
         true, "Not Found (404) - '{url}'", 404, ""},
        {"501", HttpResponse("HTTP/1.1 501 Not Implemented", {}, "body"), true,
         "Not Implemented (501) - '{url}'", 501, ""},
        {"503 own phrase", HttpResponse("HTTP/1.1 503 Try  later ", {}, ""), true,
         "Try  later  (503) - '{url}'", 503, ""},
        {"empty phrase", HttpResponse("HTTP/1.1 404 ", {}, "body"), true, " (404) - '{url}'", 404,
         ""},
        {"no phrase", HttpResponse("HTTP/1.1 404", {}, "body"), true, " (404) - '{url}'", 404, ""},
        {"401 without provider",
         HttpResponse("HTTP/1.1 401 Unauthorized", {"WWW-Authenticate: Basic realm=\"r\""}, "no"),
         true, "Unauthorized (401) - '{url}'", 401, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server;
        server.Push(TRawReply::Close(c.reply));
        const TOutcome outcome = ExchangeWith(server);
        EXPECT_EQ(outcome.failed, c.failed);
        std::string message = c.message;
        // The port is known only once the server runs, so the placeholder is filled here; 5 is the
        // length of "{url}".
        if (const auto at = message.find("{url}"); at != std::string::npos) {
            message.replace(at, 5, server.Url("/soap"));
        }
        EXPECT_EQ(outcome.message, message);
        EXPECT_EQ(outcome.status, c.failed ? c.status : -1);
        EXPECT_EQ(outcome.response, c.response);
    }
}

// The head arrives, the body never does: reading it would wait for the stall time-out and fail
// with another message.
// Only the details see a refused answer's body; the response stays empty, and a body that stops
// coming does not hold the failure up until the stall limit.
TEST(HTTPReqRespResponse, TheBodyOfARefusedStatusNeverReachesTheResponse) {
    RawHttpServer server;
    // Announces 100000 bytes, sends the 7 of "partial" and then keeps the connection open without
    // another byte.
    server.Push(TRawReply::Hang("HTTP/1.1 404 Not Found\r\nContent-Length: 100000\r\n\r\npartial"));
    const TOutcome outcome = ExchangeWith(server, [](THTTPReqResp& t) {
        // A wait for the rest of the body until either limit would end in a time-out instead.
        t.StallTimeout = std::chrono::seconds(30);
        // Shorter than the stall limit, so a transport that did wait would be stopped after 20
        // seconds, and the message check below would then fail.
        t.TotalTimeout = std::chrono::seconds(20);
    });
    EXPECT_EQ(outcome.message, "Not Found (404) - '" + server.Url("/soap") + "'");
    EXPECT_EQ(outcome.status, 404);
    EXPECT_EQ(outcome.response, "");
}

TEST(HTTPReqRespResponse, DoesNotFollowARedirect) {
    RawHttpServer server;
    server.Push(TRawReply::Close(
        HttpResponse("HTTP/1.1 302 Found", {"Location: " + server.Url("/elsewhere")}, "")));
    // Ready for a second request that must not come: a transport that followed the redirect would
    // succeed with this reply, and the count would be 2.
    server.Push(TRawReply::Close(OkResponse()));
    const TOutcome outcome = ExchangeWith(server);
    EXPECT_EQ(outcome.message, "Found (302) - '" + server.Url("/soap") + "'");
    EXPECT_EQ(outcome.status, 302);
    EXPECT_EQ(server.RequestCount(), 1u);
}

struct TContentTypeCase {
    std::vector<std::string> headers;
    std::string kept;
    std::string boundary;
    // Whether the type makes the exchange fail; the body is expected in the response either way.
    bool refused;
};

TEST(HTTPReqRespResponse, ChecksTheContentTypeAfterReadingTheWholeBody) {
    const std::string longType = "text/xml; p=" + std::string(300, 'a');
    // A bare text/plain or text/html is refused in any letter case, yet accepted once a parameter
    // such as a charset follows. Spaces around the value are dropped. A missing type is accepted,
    // and so is the overlong one of 312 characters, which is kept as empty. The boundary parameter
    // is found whatever its case and returned without its quotes.
    const std::vector<TContentTypeCase> cases = {
        {{"Content-Type: text/xml"}, "text/xml", "", false},
        {{"Content-Type: TEXT/PLAIN"}, "TEXT/PLAIN", "", true},
        {{"Content-Type: text/html"}, "text/html", "", true},
        {{"Content-Type:   Text/Html  "}, "Text/Html", "", true},
        {{"Content-Type: text/html; charset=utf-8"}, "text/html; charset=utf-8", "", false},
        {{"Content-Type: text/plain;charset=x"}, "text/plain;charset=x", "", false},
        {{}, "", "", false},
        {{"Content-Type: " + longType}, "", "", false},
        {{"Content-Type: Multipart/Related; type=\"text/xml\"; Boundary=\"MIME_b0\"; "
          "start=\"<r>\""},
         "Multipart/Related; type=\"text/xml\"; Boundary=\"MIME_b0\"; start=\"<r>\"",
         "MIME_b0",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers.empty() ? "none" : c.headers.front());
        // Both statuses are accepted ones, so the content type has to be checked in the same way
        // after either.
        for (const char* statusLine : {"HTTP/1.1 200 OK", "HTTP/1.1 500 Internal Server Error"}) {
            SCOPED_TRACE(statusLine);
            RawHttpServer server;
            server.Push(TRawReply::Close(HttpResponse(statusLine, c.headers, "<body/>")));
            // Built here because the type and the boundary are read from the transport after the
            // exchange.
            THTTPReqResp transport;
            transport.SetURL(server.Url("/"));
            const TOutcome outcome = Exchange(transport);
            EXPECT_EQ(outcome.failed, c.refused);
            if (c.refused) {
                EXPECT_EQ(outcome.message, "Received content of invalid Content-Type setting: " +
                                               c.kept + " - SOAP expects \"text/xml\"");
                EXPECT_EQ(outcome.status, 0);
            }
            // Holds for refused types too: the body is read in full before the type is judged.
            EXPECT_EQ(outcome.response, "<body/>");
            EXPECT_EQ(transport.ContentType(), c.kept);
            EXPECT_EQ(transport.MimeBoundary(), c.boundary);
        }
    }
}

// Binding with port 0 lets the system choose a free port. The socket never listens and is closed
// again, so a connection to that port is refused at once instead of timing out.
uint16_t PortNobodyListensOn() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Writes the chosen port into the address, where it was still 0; it is in network byte order,
    // hence the ntohs on return.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

struct TActionShownCase {
    std::string action;
    unsigned options;
    std::string shown;
};

TEST(HTTPReqRespResponse, ReportsARefusedConnectionWithAddressAndAction) {
    const std::string url = "http://127.0.0.1:" + std::to_string(PortNobodyListensOn()) + "/soap";
    // An empty action is shown as a pair of quotes, or as nothing when soNoValueForEmptySOAPAction
    // is set. An action that already has quotes does not get a second pair.
    const std::vector<TActionShownCase> cases = {
        {kAction, 0, kAction},
        {"", 0, "\"\""},
        {"", soNoValueForEmptySOAPAction, ""},
        {"\"quoted\"", 0, "\"quoted\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.action + "]");
        THTTPReqResp transport;
        transport.InvokeOptions = c.options;
        transport.SetURL(url);
        transport.SetSOAPAction(c.action);
        const TOutcome outcome = Exchange(transport);
        // Only the two ends of the message are compared, because libcurl puts the port and the
        // elapsed time between them, and the time differs from run to run.
        EXPECT_EQ(outcome.message.rfind("Failed to connect to 127.0.0.1 port ", 0), 0u)
            << outcome.message;
        EXPECT_TRUE(EndsWith(outcome.message, "Couldn't connect to server - URL:" + url +
                                                  " - SOAPAction:" + c.shown))
            << outcome.message;
        EXPECT_EQ(outcome.status, 0);
    }
}

TEST(HTTPReqRespResponse, ReportsAHostThatDoesNotResolve) {
    THTTPReqResp transport;
    // The top-level domain .invalid is reserved and never resolves, so the failure does not depend
    // on the network the test runs in.
    transport.SetURL("http://no-such-host.invalid:50002/soap");
    transport.SetSOAPAction(kAction);
    const TOutcome outcome = Exchange(transport);
    EXPECT_EQ(outcome.message, "Could not resolve host: no-such-host.invalid" +
                                   FailureTail("http://no-such-host.invalid:50002/soap"));
    EXPECT_EQ(outcome.status, 0);
}

TEST(HTTPReqRespResponse, ReportsAServerThatClosesWithoutAnswer) {
    RawHttpServer server;
    server.Push(TRawReply::CloseSilently());
    const TOutcome outcome = ExchangeWith(server);
    // libcurl's text for a connection closed before a single byte of an answer came. With no
    // status line there is no number to report, hence status 0.
    EXPECT_EQ(outcome.message, "Empty reply from server" + FailureTail(server.Url("/soap")));
    EXPECT_EQ(outcome.status, 0);
}

}  // namespace
