// The texts of one quorvane-send run: its inputs read in the order given, each a text of its own
// or, with --lines, one text per line.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/SendControl.h"

enum class TInputKind { StandardInput, Text, File };

struct TInput {
    TInputKind Kind = TInputKind::StandardInput;
    std::string Value;  // the text (UTF-8) or the file name
};

struct TRunText {
    std::string Name;  // "PATH", "-" or "text#N"; ":LINE" added for a line
    std::u16string Text = {};
    // The error box text of an input that could not be read; nothing is sent for it.
    std::optional<std::string> Failure = {};
};

// Reads every input. A file that cannot be read or decoded becomes one text that carries the
// failure, so that the run reports it in its place. Reading standard input waits for the end
// of it, or for a cancel of `control`, which raises EAbort.
std::vector<TRunText> ReadRunTexts(const std::vector<TInput>& inputs, bool eachLine,
                                   TSendControl& control);

// Hands on each line of `text`, split at CR LF, LF or CR; a line break at the very end closes
// the last line rather than starting an empty one.
template <typename Char>
void ForEachLine(std::basic_string_view<Char> text,
                 const std::function<void(std::basic_string_view<Char>)>& take) {
    constexpr Char kLineBreaks[] = {'\r', '\n', 0};
    while (!text.empty()) {
        const size_t end = text.find_first_of(kLineBreaks);
        take(text.substr(0, end));
        if (end == text.npos) return;
        const bool crLf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
        text.remove_prefix(end + (crLf ? 2 : 1));
    }
}
