// A kept connection that dies after a request went out must end that send: the service may have
// read the request and started its job, so sending it again on a new connection could start the
// job twice. Only a sign-in round after a 401 or 407 sends a request again.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RawHttpServer.h"
#include "ScriptedCredentials.h"
#include "TransportTestData.h"
#include "common/Exceptions.h"
#include "common/SendControl.h"
#include "transport/HTTPReqResp.h"

using testsupport::HttpResponse;
using testsupport::RawHttpServer;
using testsupport::TRawReply;
using namespace transporttest;

namespace {

class TRecordingTrace : public ISendTrace {
  public:
    void Trace(TKind, std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

// An envelope of exactly `size` bytes, so that a short and a long body take their own ways out.
std::string EnvelopeOfSize(std::size_t size) {
    std::string envelope = kEnvelope;
    const std::string_view close = "</SOAP-ENV:Envelope>";
    envelope.insert(envelope.size() - close.size(), size - envelope.size(), ' ');
    return envelope;
}

const std::string kDroppedLine =
    "The kept connection was found closed after the request was sent; it is not sent again";

TEST(HTTPReqRespKeptConnection, ARequestReadAndDroppedIsNotSentAgain) {
    const struct {
        const char* Name;
        std::size_t BodySize;
        TRawReply Drop;
        std::string ExpectedText;  // what the send fails with, before the URL and SOAPAction
    } cases[] = {
        {.Name = "short body, closed",
         .BodySize = 2000,
         .Drop = TRawReply::CloseSilently(),
         .ExpectedText = "Empty reply from server"},
        {.Name = "short body, reset",
         .BodySize = 2000,
         .Drop = TRawReply::Reset(""),
         .ExpectedText = "Recv failure: Connection reset by peer"},
        {.Name = "long body, closed",
         .BodySize = 3 * THTTPReqResp::kSinglePostLimit,
         .Drop = TRawReply::CloseSilently(),
         .ExpectedText = "Empty reply from server"},
        {.Name = "long body, reset",
         .BodySize = 3 * THTTPReqResp::kSinglePostLimit,
         .Drop = TRawReply::Reset(""),
         .ExpectedText = "Recv failure: Connection reset by peer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RawHttpServer server;
        server.Push(TRawReply::KeepOpen(OkResponse()));
        server.Push(c.Drop);
        // A request sent again would be answered as if all were well.
        server.SetResponder(
            [](const std::string&, std::size_t) { return TRawReply::KeepOpen(OkResponse()); });
        TSendControl control;
        TRecordingTrace trace;
        control.SetTrace(&trace);
        THTTPReqResp transport(nullptr, &control);
        transport.SetURL(server.Url("/soap"));
        transport.SetSOAPAction(kAction);
        const std::string request = EnvelopeOfSize(c.BodySize);

        ASSERT_FALSE(Exchange(transport, request).failed);
        trace.lines.clear();
        const TOutcome dropped = Exchange(transport, request);

        EXPECT_TRUE(dropped.failed);
        EXPECT_EQ(dropped.message, c.ExpectedText + FailureTail(server.Url("/soap")));
        EXPECT_EQ(server.RequestCount(), 2u);
        EXPECT_NE(std::find(trace.lines.begin(), trace.lines.end(), kDroppedLine),
                  trace.lines.end());

        // The transport is not left broken: the next send goes out on a new connection, once.
        EXPECT_FALSE(Exchange(transport, request).failed);
        EXPECT_EQ(server.RequestCount(), 3u);
    }
}

// The one resend there is: a 401 on a kept connection, answered with a password, goes out again
// and the send succeeds, for a body short enough to be sent again.
TEST(HTTPReqRespKeptConnection, ASignInRoundStillSendsAgain) {
    RawHttpServer server;
    server.Push(TRawReply::KeepOpen(OkResponse()));
    server.Push(TRawReply::KeepOpen(
        HttpResponse("HTTP/1.1 401 Unauthorized", {"WWW-Authenticate: Basic realm=\"r\""}, "")));
    server.Push(TRawReply::KeepOpen(OkResponse()));
    testsupport::TScriptedCredentials credentials({TCredentials{"user", "pass"}});
    THTTPReqResp transport(&credentials);
    transport.SetURL(server.Url("/soap"));
    transport.SetSOAPAction(kAction);

    ASSERT_FALSE(Exchange(transport).failed);
    const TOutcome signedIn = Exchange(transport);
    EXPECT_FALSE(signedIn.failed) << signedIn.message;
    ASSERT_EQ(server.RequestCount(), 3u);
    EXPECT_NE(server.WaitForRequest(2)->find("Authorization: Basic dXNlcjpwYXNz\r\n"),
              std::string::npos);
}

}  // namespace
