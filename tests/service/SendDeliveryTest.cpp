// Every send ends in one delivery class, decided by what its exchange saw: whether a byte of the
// request body left, and whether a final status line came back. Each row ends a send in one
// phase, against a loopback peer that refuses, holds, drops or answers it there.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ForwardProxy.h"
#include "MockTrigger.h"
#include "RawHttpServer.h"
#include "ScriptedCredentials.h"
#include "StalledPeers.h"
#include "TestCertificates.h"
#include "common/Credentials.h"
#include "common/Exceptions.h"
#include "common/SendControl.h"
#include "service/SendEnd.h"
#include "service/TriggerCall.h"

using testsupport::ClosedLoopbackPort;
using testsupport::ForwardProxy;
using testsupport::HttpResponse;
using testsupport::PollUntil;
using testsupport::RawHttpServer;
using testsupport::TestCertificates;
using testsupport::TRawReply;
using testsupport::TScriptedCredentials;
using testsupport::TStall;
using testsupport::TStalledPeer;
using namespace std::chrono_literals;

namespace {

// Generous: they catch a hang, not a slow send.
constexpr auto kReachesTheStall = 20s;
// Short limits for the rows that end by one: the limit itself is not under test.
constexpr std::chrono::milliseconds kShortLimit{300};

// Far more than loopback's socket buffers hold, so that a peer that reads nothing holds the
// request body half sent.
const std::u16string& LongText() {
    static const std::u16string text(std::size_t{32} << 20, u'a');
    return text;
}

// What one row sends to: whichever peer it started, and how the send is made.
struct TScene {
    std::unique_ptr<RawHttpServer> Server = {};
    std::unique_ptr<TStalledPeer> Peer = {};
    std::unique_ptr<ForwardProxy> Proxy = {};
    std::string Address = {};
    TSendLimits Limits = {};
};

TScene Serving(std::vector<TRawReply> replies) {
    TScene scene;
    scene.Server = std::make_unique<RawHttpServer>();
    for (TRawReply& reply : replies) scene.Server->Push(std::move(reply));
    scene.Address = scene.Server->Url("/soap");
    return scene;
}

TScene Stalling(TStall stall) {
    TScene scene;
    scene.Peer = std::make_unique<TStalledPeer>(std::initializer_list<TStall>{stall});
    scene.Address = scene.Peer->Url();
    return scene;
}

// An https service that wants a client certificate of the test authority: in the handshake, or
// only once it has read the request.
TScene AskingForClientCertificate(bool afterRequest = false) {
    testsupport::TTlsFiles tls = TestCertificates().trusted;
    tls.clientAuthority = TestCertificates().caFile;
    tls.askClientAfterRequest = afterRequest;
    TScene scene;
    scene.Server = std::make_unique<RawHttpServer>(tls);
    scene.Address = scene.Server->Url("/soap");
    scene.Limits.Connection.CAFile = TestCertificates().caFile;
    return scene;
}

TScene WithTotalLimit(TScene scene) {
    scene.Limits.Total = kShortLimit;
    return scene;
}

std::string Reply(std::string_view statusLine, std::string_view body,
                  std::vector<std::string> headers = {"Content-Type: text/xml"}) {
    return HttpResponse(statusLine, headers, body);
}

const std::string kSignInDemand =
    Reply("HTTP/1.1 401 Unauthorized", "", {"WWW-Authenticate: Basic realm=\"jobs\""});
const std::string kProxySignInDemand = Reply("HTTP/1.1 407 Proxy Authentication Required", "",
                                             {"Proxy-Authenticate: Basic realm=\"gate\""});

// A service behind a forward proxy that obeys `rules`, answering with `reply`.
TScene BehindProxy(testsupport::TProxyRules rules, bool https = false,
                   std::string reply = Reply("HTTP/1.1 200 OK", ResponseEnvelope(0, ""))) {
    TScene scene;
    scene.Server = https ? std::make_unique<RawHttpServer>(TestCertificates().trusted)
                         : std::make_unique<RawHttpServer>();
    scene.Server->Push(TRawReply::Close(std::move(reply)));
    scene.Proxy = std::make_unique<ForwardProxy>(std::move(rules));
    scene.Address = scene.Server->Url("/soap");
    scene.Limits.Connection.Proxy = scene.Proxy->Url();
    scene.Limits.Connection.ProxySource = TProxySource::CommandLine;
    scene.Limits.Connection.CAFile = TestCertificates().caFile;
    return scene;
}

struct TCancelPoint {
    TStall Stall;
    TSendPhase Phase;  // what the progress says once the peer holds the exchange there
};

struct TDeliveryCase {
    std::string Name;
    std::function<TScene()> Start;
    TDelivery Expected;
    std::optional<int> Status = {};
    std::optional<TCancelPoint> CancelAt = {};
    bool SendsLongText = false;
    // The answers of the person asked for credentials; none: nobody is there to ask.
    std::optional<std::deque<std::optional<TCredentials>>> Prompt = {};
    // A first send on the same connection is answered before the send under test.
    bool AfterAnAnsweredSend = false;
    // The text could not be read, as quorvane-send's worker finds an input that failed.
    bool InputFailed = false;
    // Where the failure is placed; none: not checked.
    std::optional<TSendPhase> FailedIn = {};
};

// A cancel by the person waiting, or a prompt they cancelled.
bool EndsCancelled(const TDeliveryCase& c) {
    return c.CancelAt || (c.Prompt && !c.Prompt->empty() && !c.Prompt->front());
}

// Sends as the front ends do, through RunSendToEnd; a row that cancels does so from this thread
// once the peer holds the exchange where the row says.
TSendEnd SendOnce(const TDeliveryCase& c, TScene& scene) {
    TSendControl control;
    TScriptedCredentials prompt(c.Prompt.value_or(std::deque<std::optional<TCredentials>>{}));
    std::optional<TTriggerSession> session;
    const std::u16string text = c.SendsLongText ? LongText() : u"start job 7";
    const TSendJob job = [&](TSendControl& running) {
        if (c.InputFailed) throw Exception("File \"jobs.txt\" cannot be opened");
        if (!session) {
            session.emplace(scene.Address, c.Prompt ? &prompt : nullptr, &running, scene.Limits);
        }
        return session->Call(text);
    };
    if (c.AfterAnAnsweredSend) {
        const TSendEnd first = RunSendToEnd(control, job);
        EXPECT_TRUE(first.Outcome.has_value()) << first.Failure.value_or("cancelled");
    }
    if (!c.CancelAt) return RunSendToEnd(control, job);
    TSendEnd end;
    std::thread sender([&] { end = RunSendToEnd(control, job); });
    const bool held = PollUntil(
        [&] {
            const TSendProgress progress = control.Progress();
            // A peer that reads nothing holds the body only once some of it went.
            return progress.Phase == c.CancelAt->Phase && !progress.Peer.empty() &&
                   (progress.Phase != TSendPhase::Sending || progress.Sent > 0) &&
                   scene.Peer->HoldsAt(c.CancelAt->Stall);
        },
        kReachesTheStall);
    control.Cancel();
    sender.join();
    EXPECT_TRUE(held) << "the exchange never got to where the row cancels it";
    return end;
}

TEST(SendDelivery, EachWayASendEndsHasItsClass) {
    using enum TDelivery;
    const auto ok = Reply("HTTP/1.1 200 OK", ResponseEnvelope(0, ""));
    const TDeliveryCase cases[] = {
        // The request provably never reached the service.
        {.Name = "a refused address",
         .Start =
             [] {
                 return TScene{.Address = "http://127.0.0.1:" +
                                          std::to_string(ClosedLoopbackPort()) + "/soap"};
             },
         .Expected = NotSent},
        {.Name = "a name that does not resolve",
         .Start = [] { return TScene{.Address = "http://no-such-host.invalid/soap"}; },
         .Expected = NotSent},
        {.Name = "no connection within the connect limit",
         .Start =
             [] {
                 TScene scene = Stalling(TStall::Connect);
                 scene.Limits.Connect = kShortLimit;
                 return scene;
             },
         .Expected = NotSent},
        {.Name = "a certificate nobody trusts",
         .Start =
             [] {
                 TScene scene;
                 scene.Server = std::make_unique<RawHttpServer>(TestCertificates().selfSigned);
                 scene.Address = scene.Server->Url("/soap");
                 return scene;
             },
         .Expected = NotSent},
        {.Name = "a client certificate the service demands, never offered",
         .Start = [] { return AskingForClientCertificate(); },
         .Expected = NotSent,
         .FailedIn = TSendPhase::TlsHandshake},
        {.Name = "a proxy that is down",
         .Start =
             [] {
                 TScene scene{.Address = "http://127.0.0.1:1/soap"};
                 scene.Limits.Connection.Proxy =
                     "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort());
                 scene.Limits.Connection.ProxySource = TProxySource::CommandLine;
                 return scene;
             },
         .Expected = NotSent},
        {.Name = "a proxy that refuses the tunnel",
         .Start = [] { return BehindProxy({.refuse = true}, true); },
         .Expected = NotSent},
        {.Name = "a proxy that demands to sign in before it opens the tunnel, nobody to ask",
         .Start = [] { return BehindProxy({.basicUser = "gate:keeper"}, true); },
         .Expected = NotSent},
        {.Name = "an input that could not be read",
         .Start = [] { return Serving({}); },
         .Expected = NotSent,
         .InputFailed = true},
        {.Name = "a cancel while connecting",
         .Start = [] { return Stalling(TStall::Connect); },
         .Expected = NotSent,
         .CancelAt = TCancelPoint{TStall::Connect, TSendPhase::Connecting}},
        {.Name = "a cancel in the TLS handshake",
         .Start = [] { return Stalling(TStall::TlsHandshake); },
         .Expected = NotSent,
         .CancelAt = TCancelPoint{TStall::TlsHandshake, TSendPhase::Connecting}},
        {.Name = "a prompt for credentials cancelled after the demand",
         .Start = [&] { return Serving({TRawReply::Close(kSignInDemand)}); },
         .Expected = NotSent,
         .Prompt = std::deque<std::optional<TCredentials>>{std::nullopt}},

        // Bytes of the request left, and no final status line came back.
        {.Name = "a reset once the request was read",
         .Start = [] { return Serving({TRawReply::Reset("")}); },
         .Expected = Unknown},
        {.Name = "a close without an answer",
         .Start = [] { return Serving({TRawReply::CloseSilently()}); },
         .Expected = Unknown},
        {.Name = "no answer within the time limit",
         .Start = [] { return WithTotalLimit(Serving({TRawReply::Hang()})); },
         .Expected = Unknown},
        {.Name = "an interim head, then nothing within the time limit",
         .Start =
             [] {
                 return WithTotalLimit(
                     Serving({TRawReply::Hang("HTTP/1.1 102 Processing\r\n\r\n")}));
             },
         .Expected = Unknown},
        {.Name = "a cancel while the body goes out",
         .Start = [] { return Stalling(TStall::RequestBody); },
         .Expected = Unknown,
         .CancelAt = TCancelPoint{TStall::RequestBody, TSendPhase::Sending},
         .SendsLongText = true},
        {.Name = "a cancel while waiting for the answer",
         .Start = [] { return Stalling(TStall::Answer); },
         .Expected = Unknown,
         .CancelAt = TCancelPoint{TStall::Answer, TSendPhase::Waiting}},
        {.Name = "a client certificate the service asks for once it read the request",
         .Start = [] { return AskingForClientCertificate(true); },
         .Expected = Unknown,
         .FailedIn = TSendPhase::Waiting},
        {.Name = "a kept connection found closed after the request left",
         .Start =
             [&] {
                 return Serving({TRawReply::KeepOpen(ok), TRawReply::CloseSilently()});
             },
         .Expected = Unknown,
         .AfterAnAnsweredSend = true},
        // A 407 after the body left: a plain http proxy may have passed the request on, and a
        // service may send one itself.
        {.Name = "a plain http proxy that demands to sign in, with nobody to ask",
         .Start = [] { return BehindProxy({.basicUser = "gate:keeper"}); },
         .Expected = Unknown,
         .Status = 407},
        {.Name = "a plain http proxy that passed the request on, then a 407",
         .Start = [] { return BehindProxy({}, false, kProxySignInDemand); },
         .Expected = Unknown,
         .Status = 407},
        {.Name = "a service that read the request and answers 407 itself",
         .Start = [] { return Serving({TRawReply::Close(kProxySignInDemand)}); },
         .Expected = Unknown,
         .Status = 407},
        {.Name = "a sign-in round reset after its request was read",
         .Start =
             [&] {
                 return Serving({TRawReply::Close(kSignInDemand), TRawReply::Reset("")});
             },
         .Expected = Unknown,
         .Prompt = std::deque<std::optional<TCredentials>>{TCredentials{"operator", "secret"}}},

        // A final status line came back.
        {.Name = "result 0",
         .Start = [&] { return Serving({TRawReply::Close(ok)}); },
         .Expected = Answered,
         .Status = 200},
        {.Name = "an HTTP error status",
         .Start = [] { return Serving({TRawReply::Close(Reply("HTTP/1.1 404 Not Found", ""))}); },
         .Expected = Answered,
         .Status = 404},
        {.Name = "a 503",
         .Start =
             [] {
                 return Serving({TRawReply::Close(
                     Reply("HTTP/1.1 503 Service Unavailable", "", {"Retry-After: 1"}))});
             },
         .Expected = Answered,
         .Status = 503},
        {.Name = "a SOAP fault",
         .Start =
             [] {
                 return Serving({TRawReply::Close(Reply("HTTP/1.1 500 Internal Server Error",
                                                        FaultEnvelope("e:Server", "locked")))});
             },
         .Expected = Answered,
         .Status = 500},
        {.Name = "an answer that is no SOAP envelope",
         .Start = [] { return Serving({TRawReply::Close(Reply("HTTP/1.1 200 OK", "<html/>"))}); },
         .Expected = Answered,
         .Status = 200},
        {.Name = "a demand to sign in, with nobody to ask",
         .Start = [&] { return Serving({TRawReply::Close(kSignInDemand)}); },
         .Expected = Answered,
         .Status = 401},
        {.Name = "a status line, then nothing within the time limit",
         .Start = [] { return WithTotalLimit(Serving({TRawReply::Hang("HTTP/1.1 200 OK\r\n")})); },
         .Expected = Answered,
         .Status = 200},
        {.Name = "a cancel while the answer comes in",
         .Start = [] { return Stalling(TStall::ResponseBody); },
         .Expected = Answered,
         .Status = 200,
         .CancelAt = TCancelPoint{TStall::ResponseBody, TSendPhase::Receiving}},
    };
    for (const TDeliveryCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScene scene = c.Start();
        const TSendEnd end = SendOnce(c, scene);
        EXPECT_EQ(DeliveryName(end.Delivery), DeliveryName(c.Expected))
            << end.Failure.value_or(end.Outcome ? "an outcome" : "cancelled");
        EXPECT_EQ(end.HttpStatus, c.Status);
        EXPECT_EQ(end.Cancelled(), EndsCancelled(c));
        if (c.FailedIn) {
            EXPECT_TRUE(end.Details.Failure.has_value());
            if (end.Details.Failure) {
                EXPECT_EQ(end.Details.Failure->Phase, *c.FailedIn) << end.Details.Failure->CurlText;
            }
        }
    }
}

}  // namespace
