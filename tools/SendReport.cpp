#include "SendReport.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/SendDetails.h"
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

// DEL and the C1 controls (U+0080 to U+009F), which JSON may leave raw in a string, as \u
// escapes: the same string to a JSON reader, and nothing for a terminal to obey. Outside strings
// JSON text is ASCII without them, so every one found stands inside a string.
std::string WithoutRawControls(const std::string& json) {
    std::string escaped;
    escaped.reserve(json.size());
    for (size_t at = 0; at < json.size(); ++at) {
        const auto byte = static_cast<unsigned char>(json[at]);
        const auto next = at + 1 < json.size() ? static_cast<unsigned char>(json[at + 1]) : 0;
        if (byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next < 0xA0)) {
            char unicode[8];
            std::snprintf(unicode, sizeof unicode, "\\u%04x", byte == 0x7F ? 0x7Fu : next);
            escaped += unicode;
            if (byte == 0xC2) ++at;
        } else {
            escaped += json[at];
        }
    }
    return escaped;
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
    nlohmann::ordered_json line = {
        {"name", name},
        {"result", nullptr},
        {"errorText", nullptr},
        {"error", nullptr},
        {"seconds", std::chrono::duration<double>(end.Took).count()},
    };
    if (end.Outcome) {
        line["result"] = end.Outcome->Result;
        line["errorText"] = WideToNarrow(end.Outcome->ErrorText);
    }
    if (!end.Outcome) line["error"] = end.Failure ? *end.Failure : kCancelled;
    line["delivery"] = DeliveryName(end.Delivery);
    line["httpStatus"] = end.HttpStatus ? nlohmann::ordered_json(*end.HttpStatus) : nullptr;
    const std::optional<TSendPhase> phase = FailurePhase(end);
    line["phase"] = phase ? nlohmann::ordered_json(PhaseName(*phase)) : nullptr;
    line["attempts"] = end.Attempts;
    // A file name need not be UTF-8; JSON text must be.
    std::string written = WithoutRawControls(
        line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    written += '\n';
    return output_.Write(written);
}
