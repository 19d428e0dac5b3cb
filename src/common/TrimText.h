// Trimming of protocol and file texts: blanks around a value, the line break after a line. Views
// in, views out: nothing is copied.
#pragma once

#include <string_view>

// Space and tab: what HTTP header fields and INI lines treat as blank around a value.
inline constexpr std::string_view kBlanks = " \t";

// `text` without the characters of `blanks` at either end.
inline std::string_view TrimBlanks(std::string_view text, std::string_view blanks = kBlanks) {
    while (!text.empty() && blanks.find(text.front()) != std::string_view::npos) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blanks.find(text.back()) != std::string_view::npos) {
        text.remove_suffix(1);
    }
    return text;
}

// `line` without the CR and LF characters at its end, however many and in whatever order
// (libcurl's and libxml2's messages end in either).
inline std::string_view TrimLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}
