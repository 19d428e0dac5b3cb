// quorvane-send --retry from outside: a service that asks to be tried later gets the text again
// once it said, and one that read the request and dropped the connection never gets it twice; a
// cancel while waiting to try again ends the run at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "MockServiceProcess.h"
#include "RawHttpServer.h"
#include "StalledPeers.h"
#include "TriggerReplies.h"

namespace {

using testsupport::HttpResponse;
using testsupport::PollUntil;
using testsupport::RawHttpServer;
using testsupport::TRawReply;
using namespace std::chrono_literals;

const std::string kBusy = HttpResponse("HTTP/1.1 503 Service Unavailable",
                                       {"Retry-After: 1", "Content-Type: text/plain"}, "busy");
// A service, or a plain http proxy it sits behind, asking to sign in once it had the request.
const std::string kProxySignInDemand = HttpResponse(
    "HTTP/1.1 407 Proxy Authentication Required", {"Proxy-Authenticate: Basic realm=\"gate\""}, "");

struct TRetryRun {
    const char* Name;
    std::vector<TRawReply> Replies;
    int ExpectedExit;
    std::size_t ExpectedRequests;
    const char* ExpectedDelivery;
    int ExpectedAttempts;
    std::string ExpectedTrace;  // a line that -v shows
};

TEST(SendRetry, TriesAgainOnlyWhatTheServiceAskedForOrNeverGot) {
    const TRetryRun runs[] = {
        {.Name = "503 with Retry-After: 1 twice, then OK",
         .Replies = {TRawReply::Close(kBusy), TRawReply::Close(kBusy),
                     TRawReply::Close(TriggerReply(0))},
         .ExpectedExit = 0,
         .ExpectedRequests = 3,
         .ExpectedDelivery = "answered",
         .ExpectedAttempts = 3,
         .ExpectedTrace = "* Trying again in 1.0 s as Retry-After asks (attempt 2 of 4): the "
                          "service answered 503\n"},
        {.Name = "a reset after the request was read",
         .Replies = {TRawReply::Reset("")},
         .ExpectedExit = 3,
         .ExpectedRequests = 1,
         .ExpectedDelivery = "unknown",
         .ExpectedAttempts = 1,
         .ExpectedTrace = "* Not tried again: the service may have the request, as it left and "
                          "no answer came\n"},
        {.Name = "a 407 after the request was read",
         .Replies = {TRawReply::Close(kProxySignInDemand), TRawReply::Close(kProxySignInDemand),
                     TRawReply::Close(kProxySignInDemand)},
         .ExpectedExit = 3,
         .ExpectedRequests = 1,
         .ExpectedDelivery = "unknown",
         .ExpectedAttempts = 1,
         .ExpectedTrace = "* Not tried again: the service may have the request, as it left "
                          "before the 407 came back\n"},
    };
    for (const TRetryRun& run : runs) {
        SCOPED_TRACE(run.Name);
        RawHttpServer server;
        for (const TRawReply& reply : run.Replies) server.Push(reply);
        const ProcessResult result = RunProgram(
            BuiltProgram("quorvane-send"),
            {"--address", server.Url("/soap"), "--retry", "3", "--json", "-v", "--text", "job 7"});
        EXPECT_EQ(result.ExitCode, run.ExpectedExit) << result.Stderr;
        EXPECT_EQ(server.RequestCount(), run.ExpectedRequests);
        const auto line = nlohmann::json::parse(result.Stdout, nullptr, false);
        ASSERT_TRUE(line.is_object()) << result.Stdout;
        EXPECT_EQ(line["delivery"], run.ExpectedDelivery);
        EXPECT_EQ(line["attempts"], run.ExpectedAttempts);
        EXPECT_NE(result.Stderr.find(run.ExpectedTrace), std::string::npos) << result.Stderr;
    }
}

TEST(SendRetry, ACancelWhileWaitingToTryAgainEndsTheRunAtOnce) {
    RawHttpServer server;
    server.Push(TRawReply::Close(
        HttpResponse("HTTP/1.1 503 Service Unavailable", {"Retry-After: 300"}, "")));
    RunningProcess send(BuiltProgram("quorvane-send"), {"--address", server.Url("/soap"), "-v",
                                                        "--retry", "1", "--text", "job 7"});
    ASSERT_TRUE(send.WaitUntilBlocked(SIGINT));
    ASSERT_TRUE(
        PollUntil([&] { return send.Stderr().find("* Trying again") != std::string::npos; }, 20s))
        << send.Stderr();
    send.Signal(SIGINT);
    // Far less than the wait the service asked for: the run must not sit it out.
    const std::optional<int> status = send.WaitAtMost(60s);
    ASSERT_TRUE(status.has_value()) << "still waiting to try again after SIGINT";
    EXPECT_EQ(send.EndingSignal(), SIGINT);
    EXPECT_TRUE(send.Stderr().ends_with("\nCancelled\n")) << send.Stderr();
    EXPECT_EQ(server.RequestCount(), 1u);
}

}  // namespace
