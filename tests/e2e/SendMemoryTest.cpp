// quorvane-send --parallel holds its answers within one budget for the run: answers that come at
// once beyond it wait their turn instead of adding up in memory. The budget is lowered here so
// that a few answers of some megabytes fill it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "MockServiceProcess.h"
#include "RawHttpServer.h"
#include "TriggerReplies.h"

namespace {

using testsupport::RawHttpServer;
using testsupport::TRawReply;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kAnswerFill = 24 * kMiB;
// Two answers at once fit; a third waits.
constexpr std::size_t kBudget = kAnswerFill * 5 / 2;
constexpr int kSends = 8;

// An answer of some 24 MiB: the envelope, then blanks after it, which the reader skips. The
// last of them trickle in for two seconds, so that answers taken at once are held at once.
TRawReply LargeAnswer() {
    const std::string envelope = TriggerEnvelope(0, "");
    const std::string trickle(1024, ' ');
    constexpr std::size_t kPieces = 40;
    const std::size_t length = envelope.size() + kAnswerFill + kPieces * trickle.size();
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(length) +
        "\r\n\r\n";
    return TRawReply::Stream(head + envelope + std::string(kAnswerFill, ' '), trickle, kPieces,
                             50ms);
}

ProcessResult RunSend(const std::vector<std::string>& arguments, std::size_t budget = kBudget) {
    std::vector<std::string> command = {"QUORVANE_TEST_RESPONSE_BUDGET=" + std::to_string(budget),
                                        BuiltProgram("quorvane-send")};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProgram("/usr/bin/env", command);
}

TEST(SendMemory, AnswersInParallelStayWithinTheRunsBudget) {
    RawHttpServer server;
    server.SetResponder([](const std::string&, std::size_t) { return LargeAnswer(); });

    const ProcessResult single = RunSend({"--address", server.Url(), "--text", "one"});
    ASSERT_EQ(single.ExitCode, 0) << single.Stderr;

    std::vector<std::string> arguments = {"--address", server.Url(), "--parallel",
                                          std::to_string(kSends)};
    std::string expected;
    for (int i = 1; i <= kSends; ++i) {
        arguments.insert(arguments.end(), {"--text", "t" + std::to_string(i)});
        expected += "text#" + std::to_string(i) + ": OK\n";
    }
    const ProcessResult parallel = RunSend(arguments);
    EXPECT_EQ(parallel.ExitCode, 0) << parallel.Stderr;
    EXPECT_EQ(parallel.Stdout, expected);
    EXPECT_EQ(parallel.Stderr, "");

    if (!kResidentMemoryTellsTheTruth) GTEST_SKIP() << "resident memory under a sanitizer";
    // Generous: the two answers the budget lets in at once, and one more for the reading of
    // them. All eight at once would pass it by far.
    const long bound = single.PeakMemoryKiB + static_cast<long>(3 * kAnswerFill / 1024);
    EXPECT_LE(parallel.PeakMemoryKiB, bound)
        << "one send at most " << single.PeakMemoryKiB << " KiB";
}

// Results that wait for their turn to be printed count in the budget too. While the first text's
// answer is held back, the other workers finish texts whose results hold 2 MiB each (an error
// text of 1 MiB, in UTF-16): once the results waiting fill their part of the budget, a worker
// waits with its result instead of sending on, and the results do not pile up without end.
TEST(SendMemory, ResultsWaitingToBePrintedCountInTheRunsBudget) {
    constexpr int kTexts = 16;
    constexpr int kParallel = 4;
    constexpr std::size_t kResultBudget = 8 * kMiB;
    const std::string bigReply = TriggerReply(0, std::string(kMiB, 'e'));
    std::mutex mutex;
    std::condition_variable arrived;
    int requests = 0;
    std::optional<int> requestsBeforeTheFirstAnswer;
    RawHttpServer server;
    server.SetResponder([&](const std::string& request, std::size_t) {
        std::unique_lock lock(mutex);
        ++requests;
        arrived.notify_all();
        if (request.find(">first<") == std::string::npos) return TRawReply::Close(bigReply);
        // The deadline ends the wait when the workers do not run ahead; it is no part of what
        // is checked.
        arrived.wait_for(lock, 1s, [&] { return requests >= kTexts; });
        requestsBeforeTheFirstAnswer = requests;
        return TRawReply::Close(TriggerReply(0));
    });

    std::vector<std::string> arguments = {
        "--address", server.Url(), "--parallel", std::to_string(kParallel), "--text", "first"};
    std::string expected = "text#1: OK\n";
    for (int i = 2; i <= kTexts; ++i) {
        arguments.insert(arguments.end(), {"--text", "other"});
        expected += "text#" + std::to_string(i) + ": OK\n";
    }
    const ProcessResult sent = RunSend(arguments, kResultBudget);
    EXPECT_EQ(sent.ExitCode, 0) << sent.Stderr;
    EXPECT_EQ(sent.Stdout, expected);
    EXPECT_EQ(server.RequestCount(), static_cast<std::size_t>(kTexts));

    const std::lock_guard lock(mutex);
    ASSERT_TRUE(requestsBeforeTheFirstAnswer.has_value());
    // The first text and one text for each other worker, plus the results the budget holds:
    // four of 2 MiB at the very most. Without the budget, every text would have been sent.
    EXPECT_LE(*requestsBeforeTheFirstAnswer, kParallel + 4);
}

}  // namespace
