// A send's own time: the clock runs while the send works and stands still while a prompt waits
// for the user.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "FakeSendClock.h"
#include "common/Exceptions.h"
#include "common/SendControl.h"
#include "service/SendEnd.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TFakeSendClock;

// One step of a script played on a control: the clock moves, a prompt opens or closes, or the
// mark is taken that the time is measured from.
struct TStep {
    enum { Advance, Open, Close, Mark } What;
    std::chrono::milliseconds By = {};
};

struct TClockCase {
    std::string Name;
    std::vector<TStep> Steps;
    std::chrono::milliseconds Expected;
    bool OpenAtEnd = false;
};

TEST(SendControlClock, PromptsDoNotCountInTheSendsTime) {
    const TStep mark{TStep::Mark}, open{TStep::Open}, close{TStep::Close};
    const auto advance = [](std::chrono::milliseconds by) { return TStep{TStep::Advance, by}; };
    const std::vector<TClockCase> cases = {
        {.Name = "no prompt", .Steps = {mark, advance(250ms)}, .Expected = 250ms},
        {.Name = "a prompt answered",
         .Steps = {mark, advance(10ms), open, advance(7810ms), close, advance(5ms)},
         .Expected = 15ms},
        {.Name = "two prompts",
         .Steps = {mark, advance(10ms), open, advance(3s), close, advance(20ms), open, advance(4s),
                   close, advance(1ms)},
         .Expected = 31ms},
        {.Name = "a prompt still open stops the time where it opened",
         .Steps = {mark, advance(40ms), open, advance(9s)},
         .Expected = 40ms,
         .OpenAtEnd = true},
        {.Name = "a prompt before the mark takes nothing from after it",
         .Steps = {open, advance(5s), close, mark, advance(70ms)},
         .Expected = 70ms},
        {.Name = "a mark taken while a prompt is open counts from its close",
         .Steps = {open, advance(1s), mark, advance(2s), close, advance(30ms)},
         .Expected = 30ms},
        {.Name = "a close without an open is nothing",
         .Steps = {mark, advance(10ms), close, advance(10ms)},
         .Expected = 20ms},
    };
    for (const TClockCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeSendClock clock;
        clock.Advance(1h);  // not at the clock's epoch
        TSendControl control(clock.Clock());
        TSendTimeMark from = control.MarkTime();
        for (const TStep& step : c.Steps) {
            switch (step.What) {
                case TStep::Advance:
                    clock.Advance(step.By);
                    break;
                case TStep::Open:
                    control.BeginPrompt(TSendPrompt::Credentials);
                    break;
                case TStep::Close:
                    control.EndPrompt();
                    break;
                case TStep::Mark:
                    from = control.MarkTime();
                    break;
            }
        }
        EXPECT_EQ(control.TimeSince(from), c.Expected);
        EXPECT_EQ(control.Prompt().has_value(), c.OpenAtEnd);
    }
}

TEST(SendControlClock, APromptSaysWhatItWaitsFor) {
    TSendControl control;
    EXPECT_EQ(control.Prompt(), std::nullopt);
    {
        const TPromptScope passphrase(control, TSendPrompt::Passphrase);
        EXPECT_EQ(control.Prompt(), TSendPrompt::Passphrase);
    }
    EXPECT_EQ(control.Prompt(), std::nullopt);
}

// The time a send took, as every front end shows it, leaves out the user's typing.
TEST(SendControlClock, ASendsTimeTakenLeavesOutItsPrompts) {
    TFakeSendClock clock;
    TSendControl control(clock.Clock());
    const auto job = [&clock](TSendControl& running) {
        clock.Advance(10ms);
        {
            const TPromptScope credentials(running, TSendPrompt::Credentials);
            clock.Advance(7810ms);
        }
        clock.Advance(5ms);
        return TriggerOutcome{0, {}};
    };
    const TSendEnd answered = RunSendToEnd(control, job);
    EXPECT_EQ(answered.Took, 15ms);
    EXPECT_EQ(answered.Details.Took, 15ms);

    // The same control for the next send, as a worker of quorvane-send keeps it: the earlier
    // prompt is not taken from this send's time.
    const TSendEnd failed = RunSendToEnd(control, [&clock](TSendControl&) -> TriggerOutcome {
        clock.Advance(60ms);
        throw ESOAPHTTPException("Received an empty response");
    });
    EXPECT_EQ(failed.Took, 60ms);
}

}  // namespace
