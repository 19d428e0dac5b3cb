#include "transport/ContentTypeRules.h"

#include "common/AsciiText.h"

namespace {

// One level of double-quote quoting: `"a""b"` gives `a"b`, `"ab"cd` gives `ab`; a text that
// does not start with a quote, or whose quote is never closed, stays as it is.
std::string Unquote(std::string_view text) {
    if (text.empty() || text.front() != '"') return std::string(text);
    std::string inner;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] != '"') {
            inner += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
            inner += '"';
            ++i;
        } else {
            return inner;
        }
    }
    return std::string(text);
}

}  // namespace

std::string MimeBoundaryOf(std::string_view contentType) {
    // Lower-casing ASCII moves no byte, so what is found in the copy stands at the same place in
    // the value, whose boundary keeps its letter case.
    const std::string lower = AsciiLowerCase(contentType);
    if (!lower.starts_with("multipart/related")) return {};
    constexpr std::string_view kParameter = "boundary=";
    const auto at = lower.find(kParameter);
    if (at == std::string::npos) return {};
    std::string_view value = contentType.substr(at + kParameter.size());
    // A ";" as the very first character is kept: it cannot end an empty boundary.
    const auto semicolon = value.find(';');
    if (semicolon != std::string_view::npos && semicolon >= 1) value = value.substr(0, semicolon);
    return Unquote(value);
}

bool IsRefusedContentType(std::string_view contentType) {
    return SameTextAscii(contentType, "text/plain") || SameTextAscii(contentType, "text/html");
}
