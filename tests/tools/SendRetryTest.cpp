// quorvane-send's retries: the waits they take, read from a growing backoff or from the service's
// Retry-After, and which ends are tried again at all. A clock of the test's own records the
// waits instead of sleeping them.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SendRetry.h"
#include "common/Exceptions.h"
#include "common/SendControl.h"
#include "service/SendEnd.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

struct TBackoffCase {
    int Retry;
    double Random;
    milliseconds Expected;
};

TEST(SendRetry, BackoffDoublesWithJitterUpToAMinute) {
    const TBackoffCase cases[] = {
        {1, 0.5, 1000ms},     {2, 0.5, 2000ms},   {3, 0.5, 4000ms},   {6, 0.5, 32000ms},
        {1, 0.0, 500ms},      {1, 0.999, 1499ms}, {3, 0.0, 2000ms},   {3, 0.75, 5000ms},
        {7, 0.5, 60000ms},    {7, 0.0, 30000ms},  {7, 0.99, 60000ms}, {40, 0.5, 60000ms},
        {1000, 0.0, 30000ms},
    };
    for (const TBackoffCase& c : cases) {
        SCOPED_TRACE("retry " + std::to_string(c.Retry) + ", random " + std::to_string(c.Random));
        EXPECT_EQ(BackoffWait(c.Retry, c.Random), c.Expected);
    }
}

struct TRetryAfterCase {
    const char* Name;
    std::vector<std::string> Headers;
    std::optional<milliseconds> Expected;
};

TEST(SendRetry, RetryAfterInSecondsOrAsADate) {
    // Sun, 06 Nov 1994 08:49:37 GMT
    const auto now = std::chrono::system_clock::from_time_t(784111777);
    const TRetryAfterCase cases[] = {
        {"seconds", {"Content-Type: text/xml", "Retry-After: 1"}, 1000ms},
        {"no wait", {"Retry-After: 0"}, 0ms},
        {"the name in any case, blanks around the value", {"retry-after:\t 120 "}, 120000ms},
        {"seconds beyond the longest wait",
         {"Retry-After: 3600"},
         milliseconds(kLongestRetryAfter)},
        {"more digits than a number holds",
         {"Retry-After: 99999999999999999999999"},
         milliseconds(kLongestRetryAfter)},
        {"an HTTP date", {"Retry-After: Sun, 06 Nov 1994 08:50:07 GMT"}, 30000ms},
        {"an HTTP date in the obsolete RFC 850 form",
         {"Retry-After: Sunday, 06-Nov-94 08:49:47 GMT"},
         10000ms},
        {"an HTTP date in asctime's form", {"Retry-After: Sun Nov  6 08:49:57 1994"}, 20000ms},
        {"a date already past", {"Retry-After: Sun, 06 Nov 1994 08:00:00 GMT"}, 0ms},
        {"a date far off",
         {"Retry-After: Mon, 07 Nov 1994 08:49:37 GMT"},
         milliseconds(kLongestRetryAfter)},
        {"the first of two", {"Retry-After: 2", "Retry-After: 9"}, 2000ms},
        {"garbage", {"Retry-After: soon"}, std::nullopt},
        {"a negative number", {"Retry-After: -5"}, std::nullopt},
        {"a decimal", {"Retry-After: 1.5"}, std::nullopt},
        {"empty", {"Retry-After:"}, std::nullopt},
        {"none", {"Content-Type: text/xml", "X-Retry-After: 5"}, std::nullopt},
    };
    for (const TRetryAfterCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(RetryAfterWait(c.Headers, now), c.Expected);
    }
}

// Waits nothing: moves its steady time on by each wait, records it, and gives every jitter the
// middle of its range, so that each backoff is the doubling alone.
class TRecordingClock : public IRetryClock {
  public:
    std::chrono::steady_clock::time_point Now() override { return now; }
    std::chrono::system_clock::time_point Today() override {
        return std::chrono::system_clock::from_time_t(784111777);
    }
    double Random() override { return 0.5; }
    bool Wait(milliseconds wait, TSendControl& control) override {
        waits.push_back(wait);
        if (cancelAtWait && waits.size() == *cancelAtWait) control.Cancel();
        now += wait;
        return !control.Cancelled();
    }

    std::chrono::steady_clock::time_point now{};
    std::vector<milliseconds> waits;
    std::optional<std::size_t> cancelAtWait;  // the control is cancelled during this wait
};

// How one attempt ends, as the transport would leave the details.
struct TAttempt {
    std::optional<int> Status = {};  // a final status line came: answered
    bool BodyLeft = false;
    std::vector<std::string> Headers = {};
    bool Exchanged = true;  // false: it failed before any exchange began
};

TAttempt Refused() {
    return {};
}
TAttempt Reset() {
    return {.BodyLeft = true};
}
TAttempt Answer(int status, std::vector<std::string> headers = {}) {
    return {.Status = status, .BodyLeft = true, .Headers = std::move(headers)};
}

// Plays the attempts in order, each as a failure but a 200, which is an outcome.
TSendJob Playing(std::deque<TAttempt>& attempts, int& played) {
    return [&attempts, &played](TSendControl& control) -> TriggerOutcome {
        ++played;
        control.ThrowIfCancelled();
        if (attempts.empty()) throw Exception("more attempts than the row expects");
        const TAttempt attempt = attempts.front();
        attempts.pop_front();
        TSendDetails& details = control.Details();
        if (attempt.Exchanged) details.Address = "http://127.0.0.1:9/soap";
        details.RequestBodyLeft = attempt.BodyLeft;
        details.FinalStatus = attempt.Status;
        details.ResponseHeaders = attempt.Headers;
        if (attempt.Status == 200) return {0, u""};
        throw ESOAPHTTPException("attempt failed");
    };
}

struct TRetryCase {
    const char* Name;
    std::deque<TAttempt> Attempts;
    TRetryPolicy Policy;
    int ExpectedAttempts;
    std::vector<milliseconds> ExpectedWaits = {};
    bool ExpectedOutcome = false;
    std::optional<std::size_t> CancelAtWait = {};
};

TEST(SendRetry, OnlyWhatNeverArrivedOrWasAskedToComeLaterIsTriedAgain) {
    const TRetryCase cases[] = {
        {.Name = "no retries by default",
         .Attempts = {Refused()},
         .Policy = {},
         .ExpectedAttempts = 1},
        {.Name = "not sent, then answered",
         .Attempts = {Refused(), Refused(), Answer(200)},
         .Policy = {.Retries = 3},
         .ExpectedAttempts = 3,
         .ExpectedWaits = {1000ms, 2000ms},
         .ExpectedOutcome = true},
        {.Name = "not sent every time, until the retries are used up",
         .Attempts = {Refused(), Refused(), Refused()},
         .Policy = {.Retries = 2},
         .ExpectedAttempts = 3,
         .ExpectedWaits = {1000ms, 2000ms}},
        {.Name = "503 and 429 wait as Retry-After says, or back off without it",
         .Attempts = {Answer(503, {"Retry-After: 7"}), Answer(429), Answer(200)},
         .Policy = {.Retries = 5},
         .ExpectedAttempts = 3,
         .ExpectedWaits = {7000ms, 2000ms},
         .ExpectedOutcome = true},
        {.Name = "a Retry-After that is garbage backs off",
         .Attempts = {Answer(503, {"Retry-After: later"}), Answer(200)},
         .Policy = {.Retries = 1},
         .ExpectedAttempts = 2,
         .ExpectedWaits = {1000ms},
         .ExpectedOutcome = true},
        {.Name = "an unknown outcome is never tried again",
         .Attempts = {Refused(), Reset()},
         .Policy = {.Retries = 5},
         .ExpectedAttempts = 2,
         .ExpectedWaits = {1000ms}},
        {.Name = "another error status is never tried again",
         .Attempts = {Answer(500)},
         .Policy = {.Retries = 5},
         .ExpectedAttempts = 1},
        {.Name = "a Retry-After on another status is no reason",
         .Attempts = {Answer(404, {"Retry-After: 1"})},
         .Policy = {.Retries = 5},
         .ExpectedAttempts = 1},
        {.Name = "a failure before any exchange is not tried again",
         .Attempts = {TAttempt{.Exchanged = false}},
         .Policy = {.Retries = 5},
         .ExpectedAttempts = 1},
        {.Name = "no retry begins past --retry-max-time",
         .Attempts = {Refused(), Refused()},
         .Policy = {.Retries = 5, .MaxTime = 2500ms},
         .ExpectedAttempts = 2,
         .ExpectedWaits = {1000ms}},
        {.Name = "a cancel while waiting ends the send there",
         .Attempts = {Answer(503, {"Retry-After: 30"})},
         .Policy = {.Retries = 5},
         .ExpectedAttempts = 1,
         .ExpectedWaits = {30000ms},
         .CancelAtWait = 1},
    };
    for (const TRetryCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::deque<TAttempt> attempts = c.Attempts;
        int played = 0;
        TRecordingClock clock;
        clock.cancelAtWait = c.CancelAtWait;
        TSendControl control;
        const TSendEnd end = SendWithRetries(control, c.Policy, clock, Playing(attempts, played));
        EXPECT_EQ(played, c.ExpectedAttempts);
        EXPECT_EQ(end.Attempts, c.ExpectedAttempts);
        EXPECT_EQ(clock.waits, c.ExpectedWaits);
        EXPECT_EQ(end.Outcome.has_value(), c.ExpectedOutcome);
        EXPECT_EQ(end.Cancelled(), c.CancelAtWait.has_value());
        EXPECT_TRUE(attempts.empty()) << attempts.size() << " attempts never made";
    }
}

}  // namespace
