// The budget that sends running at once share for their answers: what it grants, when a share
// waits and when it is refused instead, and that every wait ends.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <random>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "transport/ResponseBudget.h"

namespace {

using TVerdict = TResponseShare::TVerdict;

// One step of a story told on a budget of 100 bytes with three shares, 0 to 2.
struct TStep {
    int Share = 0;
    std::optional<std::size_t> Ask = {};  // none: the share releases what it holds
    // After the step: each share's verdict ('G' granted, 'W' waits, 'R' refused) and the bytes
    // held in all.
    std::string Verdicts = "";
    std::size_t Held = 0;
};

struct TStory {
    const char* Name;
    std::vector<TStep> Steps;
    // What each share holds: 'A' an answer, 'R' a result waiting to be printed.
    std::string Holds = "AAA";
};

char Letter(TVerdict verdict) {
    switch (verdict) {
        case TVerdict::Granted:
            return 'G';
        case TVerdict::Wait:
            return 'W';
        case TVerdict::Refused:
            return 'R';
    }
    return '?';
}

TEST(ResponseBudget, GrantsWaitsAndRefusesSoThatNoTwoSharesWaitOnEachOther) {
    const TStory stories[] = {
        {"shares that fit together are granted",
         {{.Share = 0, .Ask = 60, .Verdicts = "GGG", .Held = 60},
          {.Share = 1, .Ask = 40, .Verdicts = "GGG", .Held = 100}}},
        {"asking for no more than is held changes nothing",
         {{.Share = 0, .Ask = 60, .Verdicts = "GGG", .Held = 60},
          {.Share = 0, .Ask = 30, .Verdicts = "GGG", .Held = 60}}},
        {"more than the whole budget is refused at once",
         {{.Share = 0, .Ask = 101, .Verdicts = "RGG", .Held = 0}}},
        {"a share alone grows up to the whole budget",
         {{.Share = 0, .Ask = 30, .Verdicts = "GGG", .Held = 30},
          {.Share = 0, .Ask = 100, .Verdicts = "GGG", .Held = 100}}},
        {"waits while another share receives, and goes on when it gives back",
         {{.Share = 0, .Ask = 60, .Verdicts = "GGG", .Held = 60},
          {.Share = 1, .Ask = 50, .Verdicts = "GWG", .Held = 60},
          {.Share = 0, .Verdicts = "GGG", .Held = 50}}},
        {"a waiter that fits goes ahead of an earlier one that does not, which then waits for it",
         {{.Share = 0, .Ask = 10, .Verdicts = "GGG", .Held = 10},
          {.Share = 1, .Ask = 10, .Verdicts = "GGG", .Held = 20},
          {.Share = 2, .Ask = 30, .Verdicts = "GGG", .Held = 50},
          {.Share = 0, .Ask = 100, .Verdicts = "WGG", .Held = 50},
          {.Share = 1, .Ask = 70, .Verdicts = "WWG", .Held = 50},
          {.Share = 2, .Verdicts = "WGG", .Held = 80},
          {.Share = 1, .Verdicts = "GGG", .Held = 100}}},
        {"a waiter that still does not fit goes on waiting for the one granted",
         {{.Share = 0, .Ask = 70, .Verdicts = "GGG", .Held = 70},
          {.Share = 1, .Ask = 60, .Verdicts = "GWG", .Held = 70},
          {.Share = 2, .Ask = 50, .Verdicts = "GWW", .Held = 70},
          {.Share = 0, .Verdicts = "GGW", .Held = 60},
          {.Share = 1, .Verdicts = "GGG", .Held = 50}}},
        {"one that would wait on a waiter alone is refused, and is waited for until it gives back",
         {{.Share = 0, .Ask = 60, .Verdicts = "GGG", .Held = 60},
          {.Share = 1, .Ask = 30, .Verdicts = "GGG", .Held = 90},
          {.Share = 0, .Ask = 80, .Verdicts = "WGG", .Held = 90},
          {.Share = 1, .Ask = 50, .Verdicts = "WRG", .Held = 90},
          {.Share = 2, .Ask = 20, .Verdicts = "WRW", .Held = 90},
          {.Share = 1, .Verdicts = "GGG", .Held = 100},
          {.Share = 0, .Verdicts = "GGG", .Held = 20}}},
        {"when the last one receiving gives back and no waiter fits, the last waiter that holds "
         "bytes gives way",
         {{.Share = 0, .Ask = 40, .Verdicts = "GGG", .Held = 40},
          {.Share = 1, .Ask = 40, .Verdicts = "GGG", .Held = 80},
          {.Share = 2, .Ask = 10, .Verdicts = "GGG", .Held = 90},
          {.Share = 0, .Ask = 70, .Verdicts = "WGG", .Held = 90},
          {.Share = 1, .Ask = 70, .Verdicts = "WWG", .Held = 90},
          {.Share = 2, .Verdicts = "WRG", .Held = 80},
          {.Share = 1, .Verdicts = "GGG", .Held = 70}}},
        {"giving up a wait leaves the others waiting for the one receiving",
         {{.Share = 0, .Ask = 60, .Verdicts = "GGG", .Held = 60},
          {.Share = 1, .Ask = 50, .Verdicts = "GWG", .Held = 60},
          {.Share = 2, .Ask = 50, .Verdicts = "GWW", .Held = 60},
          {.Share = 1, .Verdicts = "GGW", .Held = 60},
          {.Share = 0, .Verdicts = "GGG", .Held = 50}}},
        {"a refused share may ask again once it has released",
         {{.Share = 0, .Ask = 101, .Verdicts = "RGG", .Held = 0},
          {.Share = 0, .Verdicts = "GGG", .Held = 0},
          {.Share = 0, .Ask = 100, .Verdicts = "GGG", .Held = 100}}},
        {"results hold half the budget at most, and wait for room",
         {{.Share = 0, .Ask = 40, .Verdicts = "GGG", .Held = 40},
          {.Share = 1, .Ask = 20, .Verdicts = "GWG", .Held = 40},
          {.Share = 2, .Ask = 50, .Verdicts = "GWG", .Held = 90},
          {.Share = 0, .Verdicts = "GGG", .Held = 70}},
         "RRA"},
        {"a result waits for an answer as another answer does, and both go on once it gives back",
         {{.Share = 0, .Ask = 80, .Verdicts = "GGG", .Held = 80},
          {.Share = 1, .Ask = 30, .Verdicts = "GWG", .Held = 80},
          {.Share = 2, .Ask = 30, .Verdicts = "GWW", .Held = 80},
          {.Share = 0, .Verdicts = "GGG", .Held = 60}},
         "ARA"},
        {"an answer never waits on results alone: they wait for sends that may be its own",
         {{.Share = 0, .Ask = 50, .Verdicts = "GGG", .Held = 50},
          {.Share = 1, .Ask = 60, .Verdicts = "GRG", .Held = 50},
          {.Share = 2, .Ask = 50, .Verdicts = "GRG", .Held = 100}},
         "RAA"},
        {"an answer that waits for one receiving is refused once only results hold bytes",
         {{.Share = 0, .Ask = 40, .Verdicts = "GGG", .Held = 40},
          {.Share = 1, .Ask = 40, .Verdicts = "GGG", .Held = 80},
          {.Share = 2, .Ask = 70, .Verdicts = "GGW", .Held = 80},
          {.Share = 1, .Verdicts = "GGR", .Held = 40}},
         "RAA"},
    };
    for (const TStory& story : stories) {
        SCOPED_TRACE(story.Name);
        TResponseBudget budget(100);
        std::vector<std::unique_ptr<TResponseShare>> shares;
        std::vector<int> wakes(3, 0);
        for (int i = 0; i < 3; ++i) {
            shares.push_back(std::make_unique<TResponseShare>(
                budget, story.Holds[i] == 'R' ? TResponseShare::THolds::Result
                                              : TResponseShare::THolds::Answer));
        }
        std::string before = "GGG";
        for (std::size_t step = 0; step < story.Steps.size(); ++step) {
            const TStep& s = story.Steps[step];
            SCOPED_TRACE("step " + std::to_string(step));
            std::vector<int> wakesBefore = wakes;
            if (s.Ask) {
                shares[s.Share]->Ask(*s.Ask, [&wakes, i = s.Share] { ++wakes[i]; });
            } else {
                shares[s.Share]->Release();
            }
            std::string after;
            for (const auto& share : shares) after += Letter(share->Verdict());
            EXPECT_EQ(after, s.Verdicts);
            EXPECT_EQ(budget.Held(), s.Held);
            EXPECT_LE(budget.PeakHeld(), budget.Limit());
            // A waiter hears once that its wait ended on someone else's step, and only then.
            for (int i = 0; i < 3; ++i) {
                const bool waitEndedByOther = i != s.Share && before[i] == 'W' && after[i] != 'W';
                EXPECT_EQ(wakes[i] - wakesBefore[i], waitEndedByOther ? 1 : 0) << "share " << i;
            }
            before = after;
        }
    }
}

TEST(ResponseBudget, ASharesBytesComeFreeWhenItGoes) {
    TResponseBudget budget(100);
    TResponseShare waiting(budget);
    bool woken = false;
    {
        TResponseShare holding(budget);
        ASSERT_EQ(holding.Ask(80, {}), TVerdict::Granted);
        ASSERT_EQ(waiting.Ask(50, [&woken] { woken = true; }), TVerdict::Wait);
    }
    EXPECT_TRUE(woken);
    EXPECT_EQ(waiting.Verdict(), TVerdict::Granted);
    EXPECT_EQ(budget.Held(), 50u);
}

// Sends on their own threads together fill the budget, and then all ask for more, round after
// round: the classic way for holders to wait on each other for ever. Every
// wait must end (granted or refused) and the shares never hold more than the budget at once.
TEST(ResponseBudget, SharesOnManyThreadsNeverWaitOnEachOtherForEver) {
    constexpr std::size_t kLimit = 1000;
    constexpr int kSends = 8;
    constexpr int kRounds = 50;
    // Far longer than any wait that ends; only a wait that never ends reaches it.
    constexpr auto kHang = std::chrono::seconds(60);
    TResponseBudget budget(kLimit);
    std::barrier inStep(kSends);
    std::atomic<int> hung{0};
    std::vector<std::thread> sends;
    for (int i = 0; i < kSends; ++i) {
        sends.emplace_back([&, i] {
            std::mt19937 random(static_cast<unsigned>(i));
            std::uniform_int_distribution<std::size_t> more(150, 400);
            // The waker runs under the budget's lock: it only signals.
            std::binary_semaphore woken(0);
            TResponseShare share(budget);
            for (int round = 0; round < kRounds; ++round) {
                const std::size_t part = kLimit / kSends;
                EXPECT_EQ(share.Ask(part, {}), TVerdict::Granted);
                inStep.arrive_and_wait();
                const TVerdict verdict =
                    share.Ask(part + more(random), [&woken] { woken.release(); });
                if (verdict == TVerdict::Wait) {
                    if (!woken.try_acquire_for(kHang)) {
                        ++hung;
                        share.Release();
                        inStep.arrive_and_drop();
                        return;
                    }
                    EXPECT_NE(share.Verdict(), TVerdict::Wait);
                }
                share.Release();
                inStep.arrive_and_wait();
            }
        });
    }
    for (std::thread& send : sends) send.join();
    EXPECT_EQ(hung.load(), 0);
    EXPECT_LE(budget.PeakHeld(), kLimit);
    EXPECT_EQ(budget.Held(), 0u);
}

}  // namespace
