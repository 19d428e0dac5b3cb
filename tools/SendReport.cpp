#include "SendReport.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "text/WideText.h"

bool TRunReport::Add(const std::string& name, const TSendEnd& end) {
    if (end.Failure || !end.Outcome) failed_ = true;  // neither: aborted
    if (end.Outcome && end.Outcome->Result != 0) nonZero_ = true;
    return form_ == TForm::JsonLines ? AddJson(name, end) : AddLog(name, end);
}

void TRunReport::Stopped(const std::vector<std::string>& unsent) {
    failed_ = true;
    if (unsent.empty()) return;
    std::string line = std::to_string(unsent.size()) +
                       (unsent.size() == 1 ? " input not sent: " : " inputs not sent: ");
    for (size_t i = 0; i < unsent.size(); ++i) line += (i == 0 ? "" : ", ") + unsent[i];
    errors_.Write(line + "\n");
}

// The log entries (the log's CR LF after each entry becomes "\n" here), or the failure or the
// cancel on standard error.
bool TRunReport::AddLog(const std::string& name, const TSendEnd& end) const {
    const std::string prefix = form_ == TForm::NamedLog ? name + ": " : "";
    if (end.Failure || !end.Outcome) {
        errors_.Write(prefix + (end.Failure ? *end.Failure : kCancelled) + "\n");
        return true;
    }
    std::string lines;
    for (const WideString& entry : TriggerLogEntries(*end.Outcome)) {
        lines += prefix + WideToNarrow(entry) + "\n";
    }
    return output_.Write(lines);
}

bool TRunReport::AddJson(const std::string& name, const TSendEnd& end) const {
    nlohmann::ordered_json line = {
        {"name", name},     {"result", nullptr},           {"errorText", nullptr},
        {"error", nullptr}, {"seconds", end.Took.count()},
    };
    if (end.Outcome) {
        line["result"] = end.Outcome->Result;
        line["errorText"] = WideToNarrow(end.Outcome->ErrorText);
    }
    if (end.Failure || !end.Outcome) line["error"] = end.Failure ? *end.Failure : kCancelled;
    // A file name need not be UTF-8; JSON text must be.
    std::string written =
        line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    written += '\n';
    return output_.Write(written);
}
