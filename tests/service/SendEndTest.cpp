// One send run to its end: what it came to (an outcome, a failure in the error box's words, or a
// cancel), the time it took, and the details it got to.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/Exceptions.h"
#include "common/SendControl.h"
#include "service/SendEnd.h"

namespace {

using namespace std::chrono_literals;

struct TEndCase {
    std::string Name;
    TSendJob Job;
    bool CancelledBefore = false;  // the control is cancelled before the job runs
    std::optional<int32_t> Result = {};
    std::optional<std::string> Failure = {};  // neither Result nor Failure: cancelled
};

TEST(SendEnd, TellsAnOutcomeAFailureAndACancelApart) {
    const auto returns = [](int32_t result) {
        return [result](TSendControl&) { return TriggerOutcome{result, u"why"}; };
    };
    const auto raises = [](auto error) {
        return [error](TSendControl&) -> TriggerOutcome { throw error; };
    };
    const TEndCase cases[] = {
        {.Name = "a result of 0", .Job = returns(0), .Result = 0},
        {.Name = "another result", .Job = returns(7), .Result = 7},
        {.Name = "a failure of the system, in the error box's words",
         .Job = raises(ESOAPHTTPException("Connection refused")),
         .Failure = "Connection refused."},
        {.Name = "a failure from outside the system",
         .Job = raises(std::runtime_error("out of luck")),
         .Failure = "out of luck."},
        {.Name = "EAbort, as an aborted credentials prompt raises it, is a cancel",
         .Job = raises(EAbort())},
        {.Name = "a failure once the control was cancelled is a cancel",
         .Job = raises(ESOAPHTTPException("Connection reset by peer")),
         .CancelledBefore = true},
        {.Name = "an outcome that came despite a cancel is kept",
         .Job = returns(0),
         .CancelledBefore = true,
         .Result = 0},
    };
    for (const TEndCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSendControl control;
        if (c.CancelledBefore) control.Cancel();
        const TSendEnd end = RunSendToEnd(control, c.Job);
        ASSERT_EQ(end.Outcome.has_value(), c.Result.has_value());
        if (c.Result) {
            EXPECT_EQ(end.Outcome->Result, *c.Result);
            EXPECT_EQ(end.Outcome->ErrorText, u"why");
        }
        EXPECT_EQ(end.Failure, c.Failure);
        EXPECT_EQ(end.Cancelled(), !c.Result && !c.Failure);
    }
}

TEST(SendEnd, TheDetailsAreThisSendsOwnWithTheTimeItTook) {
    TSendControl control;
    // What the control's previous send got to, as a worker of quorvane-send reuses its control.
    control.Details().Address = "http://earlier.test/";
    control.Details().StatusLine = "HTTP/1.1 503 Service Unavailable";

    const TSendEnd end = RunSendToEnd(control, [](TSendControl& running) -> TriggerOutcome {
        EXPECT_EQ(running.Details().Address, "");
        EXPECT_EQ(running.Details().StatusLine, "");
        running.Details().Address = "http://now.test/";
        std::this_thread::sleep_for(20ms);
        throw ESOAPHTTPException("Received an empty response");
    });

    EXPECT_EQ(end.Failure, "Received an empty response.");
    EXPECT_EQ(end.Details.Address, "http://now.test/");
    EXPECT_EQ(end.Details.StatusLine, "");
    EXPECT_GE(end.Took, 20ms);
    EXPECT_EQ(end.Details.Took, end.Took);
}

}  // namespace
