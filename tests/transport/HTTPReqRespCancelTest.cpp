// A send cancelled from another thread ends with EAbort in whatever phase it waits, closes its
// connection, and leaves the pooled handles fit for the next send. Each peer here holds the
// exchange in one phase until the test lets it go on, so that every phase can be caught.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "RawHttpServer.h"
#include "StalledPeers.h"
#include "TestCertificates.h"
#include "TransportTestData.h"
#include "common/Exceptions.h"
#include "common/SendControl.h"
#include "transport/HTTPReqResp.h"

using testsupport::PollUntil;
using testsupport::RawHttpServer;
using testsupport::TestCertificates;
using testsupport::TExchangeEnd;
using testsupport::TExchangeThread;
using testsupport::TRawReply;
using testsupport::TStall;
using testsupport::TStalledPeer;
using namespace transporttest;
using namespace std::chrono_literals;

namespace {

// Generous: they catch a hang, not a slow cancel (the benchmarks measure how quick it is).
constexpr auto kReachesTheStall = 20s;
constexpr auto kEnds = 5s;

// Far more than the socket buffers hold, so that a peer that stops reading stops the send.
const std::string& LargeBody() {
    static const std::string body(std::size_t{64} << 20, 'b');
    return body;
}

// The handles a cancelled exchange gave back serve the next transport as fresh ones would; and
// that exchange is the only one `server` has seen.
void ExpectTheNextExchangeToBeSound(RawHttpServer& server) {
    server.Push(TRawReply::Close(OkResponse("<next/>")));
    TSendControl control;
    THTTPReqResp transport(nullptr, &control);
    transport.SetURL(server.Url("/soap"));
    transport.SetSOAPAction(kAction);
    const TOutcome outcome = Exchange(transport);
    EXPECT_FALSE(outcome.failed) << outcome.message;
    EXPECT_EQ(outcome.response, "<next/>");
    EXPECT_EQ(server.WaitForRequest(0), ExpectedRequest("/soap", server.Port(), kEnvelope));
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

struct TCancelCase {
    const char* phase;
    TStall stall;
    TSendPhase reported;  // what the progress says while the peer holds the exchange
    const std::string& request;
};

TEST(HTTPReqRespCancel, ACancelInEachPhaseEndsTheExchangeAndClosesItsConnection) {
    const std::vector<TCancelCase> cases = {
        {"connecting to a listener that never accepts", TStall::Connect, TSendPhase::Connecting,
         kEnvelope},
        {"the TLS handshake", TStall::TlsHandshake, TSendPhase::Connecting, kEnvelope},
        {"sending 64 MiB to a peer that stopped reading", TStall::RequestBody, TSendPhase::Sending,
         LargeBody()},
        {"waiting for the answer", TStall::Answer, TSendPhase::Waiting, kEnvelope},
        {"receiving a body that trickles", TStall::ResponseBody, TSendPhase::Receiving, kEnvelope},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        TStalledPeer peer({c.stall});
        TExchangeThread exchange(peer.Url(), c.request, TestCertificates().caFile);
        ASSERT_TRUE(PollUntil(
            [&] {
                return exchange.Control().Progress().Phase == c.reported && peer.HoldsAt(c.stall);
            },
            kReachesTheStall));

        exchange.Control().Cancel();
        const auto end = exchange.WaitForEnd(kEnds);
        ASSERT_TRUE(end.has_value()) << "the exchange goes on after the cancel";
        EXPECT_EQ(end->how, TExchangeEnd::THow::Aborted) << end->message;
        EXPECT_TRUE(peer.WaitForClientClose(kEnds)) << "the connection stays open";
        RawHttpServer next;
        ExpectTheNextExchangeToBeSound(next);
    }
}

TEST(HTTPReqRespCancel, ACancelBeforeTheExchangeSendsNothing) {
    RawHttpServer server;
    TSendControl control;
    control.Cancel();
    THTTPReqResp transport(nullptr, &control);
    transport.SetURL(server.Url("/soap"));
    std::string response;
    EXPECT_THROW(transport.Execute(kEnvelope, response), EAbort);
    // A connection of the cancelled exchange would have been accepted before the next one's.
    ExpectTheNextExchangeToBeSound(server);
}

struct TProgressStep {
    const char* name;
    TSendPhase phase;
    TStall stall;  // where the peer holds the exchange meanwhile
};

// The peer holds the exchange in each phase until the progress has shown it, so that none can
// slip by between two looks.
TEST(HTTPReqRespProgress, ReportsEachPhaseInOrderWithItsFigures) {
    const TProgressStep steps[] = {
        {"connecting", TSendPhase::Connecting, TStall::Connect},
        {"sending", TSendPhase::Sending, TStall::RequestBody},
        {"waiting", TSendPhase::Waiting, TStall::Answer},
        {"receiving", TSendPhase::Receiving, TStall::ResponseBody},
    };
    TStalledPeer peer({TStall::Connect, TStall::RequestBody, TStall::Answer, TStall::ResponseBody});
    const std::string& request = LargeBody();
    TExchangeThread exchange(peer.Url(), request);
    const std::string peerName = "127.0.0.1:" + std::to_string(peer.Port());
    std::vector<TSendPhase> seen;
    TSendProgress progress;
    const auto look = [&] {
        progress = exchange.Control().Progress();
        if (seen.empty() || seen.back() != progress.Phase) seen.push_back(progress.Phase);
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(PollUntil(
            [&] {
                look();
                // A control starts out at Connecting with no peer: only the transport's own
                // report counts. The length is known once the head has ended.
                const bool complete = !progress.Peer.empty() &&
                                      (step.phase != TSendPhase::Receiving || progress.ToReceive);
                return progress.Phase == step.phase && complete && peer.HoldsAt(step.stall);
            },
            kReachesTheStall));
        EXPECT_EQ(progress.Peer, peerName);
        EXPECT_EQ(progress.ToSend, request.size());
        switch (step.phase) {
            case TSendPhase::Connecting:
                EXPECT_EQ(progress.Sent, 0u);
                break;
            case TSendPhase::Sending:
                EXPECT_LT(progress.Sent, progress.ToSend);
                break;
            default:
                EXPECT_EQ(progress.Sent, progress.ToSend);
                break;
        }
        if (step.phase == TSendPhase::Receiving) {
            EXPECT_EQ(progress.ToReceive, TStalledPeer::kBodySize);
            EXPECT_LT(progress.Received, TStalledPeer::kBodySize);
        } else {
            EXPECT_EQ(progress.ToReceive, std::nullopt);
            EXPECT_EQ(progress.Received, 0u);
        }
        peer.Release();
    }
    const auto end = exchange.WaitForEnd(kReachesTheStall);
    ASSERT_TRUE(end.has_value());
    ASSERT_EQ(end->how, TExchangeEnd::THow::Succeeded) << end->message;
    EXPECT_EQ(end->response, std::string(TStalledPeer::kBodySize, 'x'));
    look();
    EXPECT_EQ(progress.Received, TStalledPeer::kBodySize);
    EXPECT_EQ(seen, (std::vector<TSendPhase>{TSendPhase::Connecting, TSendPhase::Sending,
                                             TSendPhase::Waiting, TSendPhase::Receiving}));
}

}  // namespace
