// quorvane-send --parallel holds its answers within one budget for the run: answers that come at
// once beyond it wait their turn instead of adding up in memory. The budget is lowered here so
// that a few answers of some megabytes fill it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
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

ProcessResult RunSend(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"QUORVANE_TEST_RESPONSE_BUDGET=" + std::to_string(kBudget),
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

}  // namespace
