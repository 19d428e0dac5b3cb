// Transports that share one budget for the answers they hold: a body that does not fit waits,
// paused, until another gives its share back, and that wait ends on a cancel and on the send's
// time limit too; a body beyond the whole budget fails with a clear message.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "RawHttpServer.h"
#include "StalledPeers.h"
#include "TransportTestData.h"
#include "common/Exceptions.h"
#include "common/SendControl.h"
#include "transport/HTTPReqResp.h"
#include "transport/ResponseBudget.h"

using testsupport::PollUntil;
using testsupport::RawHttpServer;
using testsupport::TRawReply;
using namespace transporttest;
using namespace std::chrono_literals;

namespace {

// Generous: they catch a hang, not a slow machine.
constexpr auto kComesToWait = 20s;
constexpr auto kEnds = 20s;

constexpr std::size_t kBudget = 100 * 1024;
const std::string kBody(60 * 1024, 'a');  // two of them do not fit in the budget at once

// Tells when the send begins to wait for room in the budget.
class TWaitWatch : public ISendTrace {
  public:
    void Trace(TKind kind, std::string_view line) override {
        if (kind == TKind::Info && line.starts_with("Waiting for other answers to free memory")) {
            waited = true;
        }
    }
    std::atomic<bool> waited{false};
};

void Aim(THTTPReqResp& transport, const RawHttpServer& server, TResponseBudget& budget) {
    transport.SetURL(server.Url("/soap"));
    transport.SetSOAPAction(kAction);
    transport.ResponseBudget = &budget;
}

// The second of two sends: it starts while the first holds its answer.
struct TSecondSend {
    TSendControl control;
    TWaitWatch watch;
    THTTPReqResp transport{nullptr, &control};
    std::future<TOutcome> outcome;

    TSecondSend(const RawHttpServer& server, TResponseBudget& budget,
                std::chrono::milliseconds timeLimit = 600s) {
        control.SetTrace(&watch);
        Aim(transport, server, budget);
        transport.TotalTimeout = timeLimit;
        outcome = std::async(std::launch::async, [this] {
            TOutcome ended;
            try {
                ended = Exchange(transport);
            } catch (const EAbort&) {
                ended.failed = true;
                ended.message = "aborted";
            }
            return ended;
        });
    }
};

enum class TWaitEnd { FirstGivesBack, Cancelled, TimeLimit };

struct TWaitCase {
    const char* Name;
    TWaitEnd End;
    std::chrono::milliseconds TimeLimit = 600s;
    std::string Message = "";  // empty: the whole body arrives; else how the message starts
};

TEST(HTTPReqRespBudget, ABodyThatDoesNotFitWaitsUntilItsWaitEnds) {
    const TWaitCase cases[] = {
        {.Name = "the first send drops its answer", .End = TWaitEnd::FirstGivesBack},
        {.Name = "cancelled", .End = TWaitEnd::Cancelled, .Message = "aborted"},
        {.Name = "the time limit of the send",
         .End = TWaitEnd::TimeLimit,
         .TimeLimit = 2s,
         .Message = "Operation timed out after "},
    };
    for (const TWaitCase& c : cases) {
        SCOPED_TRACE(c.Name);
        RawHttpServer server;
        server.SetResponder(
            [](const std::string&, std::size_t) { return TRawReply::Close(OkResponse(kBody)); });
        TResponseBudget budget(kBudget);
        THTTPReqResp first;
        Aim(first, server, budget);
        const TOutcome held = Exchange(first);
        ASSERT_FALSE(held.failed) << held.message;

        TSecondSend second(server, budget, c.TimeLimit);
        ASSERT_TRUE(PollUntil([&] { return second.watch.waited.load(); }, kComesToWait));
        if (c.End == TWaitEnd::FirstGivesBack) first.ResponseDropped();
        if (c.End == TWaitEnd::Cancelled) second.control.Cancel();
        ASSERT_EQ(second.outcome.wait_for(kEnds), std::future_status::ready);
        const TOutcome ended = second.outcome.get();
        if (c.Message.empty()) {
            EXPECT_FALSE(ended.failed) << ended.message;
            EXPECT_EQ(ended.response, kBody);
        } else {
            EXPECT_TRUE(ended.failed);
            EXPECT_TRUE(ended.message.starts_with(c.Message)) << ended.message;
        }
        EXPECT_LE(budget.PeakHeld(), kBudget);
        // A failed or cancelled wait gives up its place: the budget holds the first answer only.
        if (!c.Message.empty()) {
            EXPECT_EQ(budget.Held(), kBody.size());
        }
    }
}

std::string Chunked(const std::string& body) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    return std::string("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n") +
           "Transfer-Encoding: chunked\r\n\r\n" + size + body + "\r\n0\r\n\r\n";
}

// A body that the whole budget cannot hold fails at once, however it is framed, rather than
// waiting for room that never comes; one that fits it exactly is taken.
TEST(HTTPReqRespBudget, ABodyBeyondTheWholeBudgetFailsWithAClearMessage) {
    constexpr std::size_t kSmall = 1000;
    const std::string fits(kSmall, 'f');
    const std::string beyond(kSmall + 1, 'b');
    const struct {
        const char* Name;
        std::string Reply;
        bool Fails;
    } cases[] = {
        {"announced, as large as the budget", OkResponse(fits), false},
        {"chunked, as large as the budget", Chunked(fits), false},
        {"announced, beyond the budget", OkResponse(beyond), true},
        {"chunked, beyond the budget", Chunked(beyond), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RawHttpServer server;
        server.Push(TRawReply::Close(c.Reply));
        TResponseBudget budget(kSmall);
        const TOutcome outcome =
            ExchangeWith(server, [&](THTTPReqResp& t) { t.ResponseBudget = &budget; });
        EXPECT_EQ(outcome.failed, c.Fails) << outcome.message;
        if (c.Fails) {
            EXPECT_EQ(outcome.message, "The responses received at once would pass the limit of " +
                                           std::to_string(kSmall) +
                                           " bytes - URL:" + server.Url("/soap"));
            EXPECT_EQ(budget.Held(), 0u);
        } else {
            EXPECT_EQ(outcome.response, fits);
        }
    }
}

}  // namespace
