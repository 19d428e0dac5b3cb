// What quorvane-send's report makes of a run's ends: the exit status that a script acts on, where
// an outcome that is unknown wins over every other, and the JSON fields that say why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "LineWriter.h"
#include "SendReport.h"
#include "TempFolder.h"
#include "service/SendEnd.h"

namespace {

// An end as RunSendToEnd and the retries make it.
TSendEnd Ended(std::optional<int32_t> result, std::optional<std::string> failure,
               TDelivery delivery, std::optional<long> status = std::nullopt) {
    TSendEnd end;
    // Outcome stays empty without a result. An end with neither an outcome nor a failure is how a
    // cancelled send looks.
    if (result) end.Outcome = TriggerOutcome{*result, u"why"};
    end.Failure = std::move(failure);
    end.Delivery = delivery;
    end.HttpStatus = status;
    return end;
}

// A result other than 0 is still an answered send with an outcome, not a failure.
TSendEnd Result(int32_t result) {
    return Ended(result, std::nullopt, TDelivery::Answered, 200);
}
// Carries no HTTP status, even for Answered; a test that needs one calls Ended itself.
TSendEnd Failed(TDelivery delivery) {
    return Ended(std::nullopt, "Connection reset by peer", delivery);
}
// Only the delivery tells a send cancelled before it left from one cancelled in flight, and the
// exit status differs between the two.
TSendEnd Cancelled(TDelivery delivery) {
    return Ended(std::nullopt, std::nullopt, delivery);
}

// A report whose two streams land in files of their own.
class TReportFiles {
  public:
    explicit TReportFiles(TRunReport::TForm form)
        : output_(Open("out", outFd_)),
          errors_(Open("err", errFd_)),
          report_(form, output_, errors_) {}
    // The body runs before the members are destroyed, so both files are closed while folder_ still
    // exists.
    ~TReportFiles() {
        ::close(outFd_);
        ::close(errFd_);
    }

    TRunReport& Report() { return report_; }
    // Reads the file by its path through a separate open, so it sees what has been written up to
    // this call while the report is still in use.
    std::string Output() const { return ReadFileBytes(folder_.File("out")); }

  private:
    TLineWriter Open(const char* name, int& fd) {
        fd = ::open(folder_.File(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        return TLineWriter(fd);
    }

    TTempFolder folder_;
    // The order of these members matters, as they are initialized in the order of declaration.
    // Open needs folder_ and stores the descriptor through its reference; were outFd_ declared
    // after output_, its -1 would overwrite the open descriptor and the destructor would not close
    // it.
    int outFd_ = -1;
    int errFd_ = -1;
    TLineWriter output_;
    TLineWriter errors_;
    TRunReport report_;
};

struct TExitCase {
    const char* Name;
    std::vector<TSendEnd> Ends;
    bool Stopped = false;  // the run stopped at a failure, with inputs left
    int Expected;
};

TEST(SendReport, TheExitStatusOfARun) {
    using enum TDelivery;
    // The cases put the worse end first as well as last: a later result 0 does not clear an
    // earlier failure, and a failure after result 4 still takes over. Without an unknown outcome,
    // a failure or a stop ranks above a result other than 0.
    const TExitCase cases[] = {
        {.Name = "every result 0", .Ends = {Result(0), Result(0)}, .Expected = kExitOk},
        {.Name = "no send", .Ends = {}, .Expected = kExitOk},
        {.Name = "another result", .Ends = {Result(0), Result(4)}, .Expected = kExitNonZeroResult},
        {.Name = "a failure that was not sent",
         .Ends = {Result(4), Failed(NotSent)},
         .Expected = kExitFailed},
        {.Name = "a failure that was answered",
         .Ends = {Failed(Answered), Result(0)},
         .Expected = kExitFailed},
        {.Name = "a send cancelled before it left",
         .Ends = {Cancelled(NotSent)},
         .Expected = kExitFailed},
        {.Name = "a run stopped with inputs left",
         .Ends = {Result(0)},
         .Stopped = true,
         .Expected = kExitFailed},
        {.Name = "an unknown outcome alone", .Ends = {Failed(Unknown)}, .Expected = kExitUnknown},
        {.Name = "an unknown outcome wins over a failure and a result",
         .Ends = {Result(4), Failed(NotSent), Failed(Unknown), Failed(Answered)},
         .Stopped = true,
         .Expected = kExitUnknown},
        {.Name = "a send cancelled in flight when the run stopped",
         .Ends = {Failed(Answered), Cancelled(Unknown)},
         .Stopped = true,
         .Expected = kExitUnknown},
    };
    for (const TExitCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new report for each case, since the exit status builds up over all the ends added.
        TReportFiles files(TRunReport::TForm::Log);
        for (const TSendEnd& end : c.Ends) files.Report().Add("text", end);
        // Stopping counts by itself: with Result(0) as the only end, inputs left over still make
        // the run kExitFailed.
        if (c.Stopped) files.Report().Stopped({"text#9"});
        EXPECT_EQ(files.Report().ExitStatus(), c.Expected);
    }
}

struct TJsonCase {
    const char* Name;
    TSendEnd End;
    // Written without the outer braces, which the comparison adds.
    const char* Expected;  // the fields after "error"
};

TEST(SendReport, JsonTellsTheDeliveryTheStatusThePhaseAndTheAttempts) {
    using enum TDelivery;
    TSendEnd refused = Failed(NotSent);
    // The phase lives in the optional failure details, which must be created before it can be set.
    refused.Details.Failure.emplace().Phase = TSendPhase::Connecting;
    TSendEnd reset = Failed(Unknown);
    reset.Details.Failure.emplace().Phase = TSendPhase::Waiting;
    // Has no failure details, yet "receiving" is expected: the phase of an answered failure
    // follows from the rest of the end. An outcome has no phase at all.
    TSendEnd busy = Ended(std::nullopt, "Service Unavailable (503)", Answered, 503);
    busy.Attempts = 3;
    // Without details or an answer there is nothing to take a phase from, so it must be null and
    // not a guess.
    TSendEnd unread = Failed(NotSent);
    const TJsonCase cases[] = {
        {"an outcome", Result(0),
         R"("delivery": "answered", "httpStatus": 200, "phase": null, "attempts": 1)"},
        {"refused while connecting", refused,
         R"("delivery": "not-sent", "httpStatus": null, "phase": "connecting", "attempts": 1)"},
        {"reset while waiting", reset,
         R"("delivery": "unknown", "httpStatus": null, "phase": "waiting", "attempts": 1)"},
        {"an error status after retries", busy,
         R"("delivery": "answered", "httpStatus": 503, "phase": "receiving", "attempts": 3)"},
        {"failed before any exchange", unread,
         R"("delivery": "not-sent", "httpStatus": null, "phase": null, "attempts": 1)"},
        {"cancelled while sending", Cancelled(Unknown),
         R"("delivery": "unknown", "httpStatus": null, "phase": null, "attempts": 1)"},
    };
    for (const TJsonCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TReportFiles files(TRunReport::TForm::JsonLines);
        ASSERT_TRUE(files.Report().Add("text#1", c.End));
        // The parser takes exactly one JSON value, so each case adds a single end to files of its
        // own; a second line would make it throw.
        nlohmann::ordered_json line = nlohmann::ordered_json::parse(files.Output());
        for (const char* before : {"name", "result", "errorText", "error", "seconds"}) {
            // Asserted first because erasing a missing key does nothing and would hide its
            // absence. The values of these five fields are not checked here.
            ASSERT_TRUE(line.contains(before)) << before;
            line.erase(before);
        }
        // An ordered_json compares the order of its fields too, so the four that are left must
        // come in the order listed.
        EXPECT_EQ(line, nlohmann::ordered_json::parse("{" + std::string(c.Expected) + "}"));
    }
}

}  // namespace
