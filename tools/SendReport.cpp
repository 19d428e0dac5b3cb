#include "SendReport.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>

#include "text/WideText.h"

namespace {

bool WriteAll(std::string_view text, FILE* stream) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

}  // namespace

bool TRunReport::Add(const std::string& name, const TSendEnd& end) {
    if (end.Failure || !end.Outcome) failed_ = true;  // neither: aborted
    if (end.Outcome && end.Outcome->Result != 0) nonZero_ = true;
    const bool written = form_ == TForm::JsonLines ? AddJson(name, end) : AddLog(name, end);
    return written && std::fflush(stdout) == 0;
}

// The log entries one write each (the log's CR LF after each entry becomes "\n" here), or the
// failure on standard error.
bool TRunReport::AddLog(const std::string& name, const TSendEnd& end) const {
    const std::string prefix = form_ == TForm::NamedLog ? name + ": " : "";
    if (end.Failure) {
        WriteAll(prefix + *end.Failure + "\n", stderr);
        return true;
    }
    if (!end.Outcome) return true;
    for (const WideString& entry : TriggerLogEntries(*end.Outcome)) {
        if (!WriteAll(prefix + WideToNarrow(entry) + "\n", stdout)) return false;
    }
    return true;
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
    if (end.Failure) line["error"] = *end.Failure;
    // A file name need not be UTF-8; JSON text must be.
    std::string written =
        line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    written += '\n';
    return WriteAll(written, stdout);
}
