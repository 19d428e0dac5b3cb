// The texts of the status bar: what a running send is doing and how far it has got, and how the
// last one ended.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/SendStatusText.h"

namespace {

using namespace std::chrono_literals;

TEST(SendStatusText, WhatTheStatusBarSays) {
    // Fills in a progress snapshot. The peer is the same throughout, and only the Connecting text
    // shows it.
    const auto progress = [](TSendPhase phase, uint64_t sent, uint64_t toSend, uint64_t received,
                             std::optional<uint64_t> toReceive) {
        TSendProgress p;
        p.Phase = phase;
        p.Peer = "host.test:8080";
        p.Sent = sent;
        p.ToSend = toSend;
        p.Received = received;
        p.ToReceive = toReceive;
        return p;
    };
    // Sizes are shown in MiB with one decimal: 1258291 bytes read as 1.2 MiB. A count below a
    // twentieth of a MiB, such as 10 bytes, reads as 0.0.
    constexpr uint64_t MiB = 1024 * 1024;
    const struct {
        TSendProgress progress;
        std::chrono::nanoseconds elapsed;
        std::string text;
        // Empty where no share can be shown: the total is unknown or zero, the phase has none to
        // tell, or the share is below one thousandth, as 10 bytes of 1 MiB. Fractions are dropped:
        // 3.251 of 64 MiB is 50.8 thousandths and gives 50.
        std::optional<int> permille;
        // Defaulted, so that only the rows with an open prompt name one. A prompt replaces the
        // text of the phase but not the elapsed time.
        std::optional<TSendPrompt> prompt = {};
    } running[] = {
        {progress(TSendPhase::ReadingFile, 0, 0, 0, {}), 50ms, "Reading the file (0.1 s)", {}},
        {progress(TSendPhase::Connecting, 0, 10, 0, {}),
         0ms,
         "Connecting to host.test:8080 (0.0 s)",
         {}},
        {progress(TSendPhase::Sending, 3251 * MiB / 1000, 64 * MiB, 0, {}), 1440ms,
         "Sending 3.3 of 64.0 MiB (1.4 s)", 50},
        {progress(TSendPhase::Sending, 10, MiB, 0, {}), 0ms, "Sending 0.0 of 1.0 MiB (0.0 s)", {}},
        {progress(TSendPhase::Waiting, MiB, MiB, 0, {}),
         3250ms,
         "Waiting for the answer (3.2 s)",
         {}},
        {progress(TSendPhase::Receiving, 0, 0, 1258291, {}), 61s, "Receiving 1.2 MiB (61.0 s)", {}},
        {progress(TSendPhase::Receiving, 0, 0, 3 * MiB, 4 * MiB), 1s, "Receiving 3.0 MiB (1.0 s)",
         750},
        {progress(TSendPhase::Receiving, 0, 0, 5, 0), 1s, "Receiving 0.0 MiB (1.0 s)", {}},
        // A 401's body was read just before the prompt opened; that is no longer what happens.
        {progress(TSendPhase::Receiving, 0, 0, 0, {}),
         10ms,
         "Waiting for credentials (0.0 s)",
         {},
         TSendPrompt::Credentials},
        {progress(TSendPhase::ReadingFile, 0, 0, 0, {}),
         1240ms,
         "Waiting for the passphrase (1.2 s)",
         {},
         TSendPrompt::Passphrase},
    };
    for (const auto& c : running) {
        SCOPED_TRACE(c.text);
        // Both functions get the same snapshot, but only the text depends on the prompt and the
        // clock.
        EXPECT_EQ(RunningStatusText(c.progress, c.prompt, c.elapsed), c.text);
        EXPECT_EQ(ProgressPermille(c.progress), c.permille);
    }

    // A send that got a result shows its time with two decimals, one that failed or was cancelled
    // with one: 210 ms is "0.21 s", 2400 ms is "2.4 s". The result counts only for ErrorResult,
    // down to the least int32_t, which is written as a subtraction because 2147483648 alone does
    // not fit an int.
    const struct {
        TSendEndKind kind;
        int32_t result;
        std::chrono::nanoseconds took;
        std::string text;
    } ended[] = {
        {TSendEndKind::Ok, 0, 210ms, "OK in 0.21 s"},
        {TSendEndKind::ErrorResult, 7, 300ms, "Error: 7 in 0.30 s"},
        {TSendEndKind::ErrorResult, -2147483647 - 1, 1ms, "Error: -2147483648 in 0.00 s"},
        {TSendEndKind::Failed, 0, 60s, "Failed after 60.0 s"},
        {TSendEndKind::Cancelled, 0, 2400ms, "Cancelled after 2.4 s"},
    };
    for (const auto& c : ended) {
        EXPECT_EQ(EndedStatusText(c.kind, c.result, c.took), c.text);
    }
}

}  // namespace
