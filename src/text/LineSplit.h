// Splits text into lines at CR LF, LF or CR, narrow (UTF-8) and wide (UTF-16) text alike.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

// Takes the first line off `text`, split at CR LF, LF or CR, and returns it without its line
// break; a line break at the very end closes the last line rather than starting an empty one.
template <typename Char>
std::basic_string_view<Char> TakeFirstLine(std::basic_string_view<Char>& text) {
    constexpr Char kLineBreaks[] = {'\r', '\n', 0};
    const size_t end = text.find_first_of(kLineBreaks);
    const std::basic_string_view<Char> line = text.substr(0, end);
    if (end == text.npos) {
        text = {};
    } else {
        const bool crLf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
        text.remove_prefix(end + (crLf ? 2 : 1));
    }
    return line;
}

// Hands on each line of `text`, as TakeFirstLine splits them.
template <typename Char>
void ForEachLine(std::basic_string_view<Char> text,
                 const std::function<void(std::basic_string_view<Char>)>& take) {
    while (!text.empty()) take(TakeFirstLine(text));
}
