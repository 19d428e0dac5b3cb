#include "SendReport.h"

#include <chrono>
#include <string_view>

#include "common/SendDetails.h"
#include "journal/JsonLine.h"
#include "text/WideText.h"

namespace {

// Each line of `text` after `prefix`, the last one too, followed by "\n". The log's CR LF after
// an entry becomes "\n"; a line break inside one stays as it came, CR LF or LF.
std::string PrefixedLines(std::string_view prefix, std::string_view text) {
    std::string lines;
    lines.reserve(text.size() + prefix.size() + 1);
    for (;;) {
        const size_t end = text.find('\n');
        lines += prefix;
        lines += text.substr(0, end == text.npos ? text.size() : end + 1);
        if (end == text.npos) break;
        text.remove_prefix(end + 1);
    }
    lines += '\n';
    return lines;
}

// Where a failed send broke off: the step the transport names, or, once an answer's head came,
// the answer. None for a send that did not fail, or that failed before any exchange.
std::optional<TSendPhase> FailurePhase(const TSendEnd& end) {
    if (!end.Failure) return std::nullopt;
    if (end.Details.Failure) return end.Details.Failure->Phase;
    if (end.HttpStatus) return TSendPhase::Receiving;
    return std::nullopt;
}

}  // namespace

bool TRunReport::Add(const std::string& name, const TSendEnd& end) {
    if (!end.Outcome) failed_ = true;
    // A cancelled send counts too: a run stopped at a failure may have cut one short in flight.
    if (!end.Outcome && end.Delivery == TDelivery::Unknown) unknown_ = true;
    if (end.Outcome && end.Outcome->Result != 0) nonZero_ = true;
    return form_ == TForm::JsonLines ? AddJson(name, end) : AddLog(name, end);
}

void TRunReport::Stopped(const std::vector<std::string>& unsent) {
    failed_ = true;
    if (unsent.empty()) return;
    std::string line = std::to_string(unsent.size()) +
                       (unsent.size() == 1 ? " input not sent: " : " inputs not sent: ");
    for (size_t i = 0; i < unsent.size(); ++i) {
        line += (i == 0 ? "" : ", ") + ShowableText(unsent[i], TLineBreaks::Escape);
    }
    errors_.Write(line + "\n");
}

// The log entries, or the failure or the cancel on standard error, one write each. A service's
// words are shown with their controls escaped, and under names every line carries its text's
// name, as grep marks its lines, so that no answer can print a line that passes for another
// text's.
bool TRunReport::AddLog(const std::string& name, const TSendEnd& end) const {
    const std::string prefix =
        form_ == TForm::NamedLog ? ShowableText(name, TLineBreaks::Escape) + ": " : "";
    if (!end.Outcome) {
        errors_.Write(PrefixedLines(prefix, end.Failure ? ShowableText(*end.Failure) : kCancelled));
        return true;
    }
    std::string lines;
    for (const WideString& entry : TriggerLogEntries(*end.Outcome)) {
        lines += PrefixedLines(prefix, ShowableText(WideToNarrow(entry)));
    }
    return output_.Write(lines);
}

bool TRunReport::AddJson(const std::string& name, const TSendEnd& end) const {
    // Written as the journal writes its records: a file name that is no UTF-8 keeps the line JSON,
    // and a service's control characters are escaped, never left for a terminal to obey.
    TJsonLine line;
    line.Text("name", name);
    if (end.Outcome) {
        line.Integer("result", end.Outcome->Result)
            .Text("errorText", WideToNarrow(end.Outcome->ErrorText))
            .Null("error");
    } else {
        line.Null("result")
            .Null("errorText")
            .Text("error", end.Failure ? *end.Failure : kCancelled);
    }
    line.Number("seconds", std::chrono::duration<double>(end.Took).count())
        .Text("delivery", DeliveryName(end.Delivery));
    std::optional<int64_t> httpStatus;
    if (end.HttpStatus) httpStatus = *end.HttpStatus;
    line.IntegerOrNull("httpStatus", httpStatus);
    const std::optional<TSendPhase> phase = FailurePhase(end);
    if (phase) {
        line.Text("phase", PhaseName(*phase));
    } else {
        line.Null("phase");
    }
    line.Integer("attempts", end.Attempts);
    return output_.Write(std::move(line).Finish());
}
