// What a quorvane-send run prints for each text, in the log's words or as JSON Lines, and the exit
// status the run comes to.
#pragma once

#include <string>
#include <vector>

#include "LineWriter.h"
#include "service/SendEnd.h"

// What stands for a send that was cancelled before its outcome came, and for a cancelled run.
inline constexpr const char* kCancelled = "Cancelled";

inline constexpr int kExitOk = 0;
inline constexpr int kExitNonZeroResult = 1;
inline constexpr int kExitFailed = 2;
// The service may have a request whose outcome never came: a script must not simply send it
// again.
inline constexpr int kExitUnknown = 3;

class TRunReport {
  public:
    enum class TForm {
        Log,        // the log entries on standard output, a failure on standard error
        NamedLog,   // the same, each line after the text's name and ": "
        JsonLines,  // one JSON object per text on standard output
    };
    // Writes to `output` and `errors` (standard output and error); neither is owned.
    TRunReport(TForm form, TLineWriter& output, TLineWriter& errors)
        : form_(form), output_(output), errors_(errors) {}

    // Prints what one send came to, all its lines at once: its outcome, its failure, or
    // "Cancelled" when it was cancelled before its outcome came. False when standard output
    // cannot be written to.
    bool Add(const std::string& name, const TSendEnd& end);

    // The run stopped before its last text: names on standard error those it never sent.
    void Stopped(const std::vector<std::string>& unsent);

    // 3 when a send ended without its outcome after its request may have reached the service,
    // else 2 when a send failed or the run stopped, else 1 when a result was not 0, else 0.
    int ExitStatus() const {
        return unknown_   ? kExitUnknown
               : failed_  ? kExitFailed
               : nonZero_ ? kExitNonZeroResult
                          : kExitOk;
    }

  private:
    bool AddLog(const std::string& name, const TSendEnd& end) const;
    bool AddJson(const std::string& name, const TSendEnd& end) const;

    const TForm form_;
    TLineWriter& output_;
    TLineWriter& errors_;
    bool failed_ = false;
    bool nonZero_ = false;
    bool unknown_ = false;
};
