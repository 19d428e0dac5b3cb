#include "transport/ContentTypeRules.h"

#include <algorithm>
#include <cctype>

namespace {

char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::string_view::size_type FindIgnoringCase(std::string_view text, std::string_view needle) {
    const auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                                [](char x, char y) { return Lower(x) == Lower(y); });
    return it == text.end() ? std::string_view::npos
                            : static_cast<std::string_view::size_type>(it - text.begin());
}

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
    if (!StartsWithIgnoringCase(contentType, "multipart/related")) return {};
    constexpr std::string_view kParameter = "boundary=";
    const auto at = FindIgnoringCase(contentType, kParameter);
    if (at == std::string_view::npos) return {};
    std::string_view value = contentType.substr(at + kParameter.size());
    // A ";" as the very first character is kept: it cannot end an empty boundary.
    const auto semicolon = value.find(';');
    if (semicolon != std::string_view::npos && semicolon >= 1) value = value.substr(0, semicolon);
    return Unquote(value);
}

bool IsRefusedContentType(std::string_view contentType) {
    return EqualsIgnoringCase(contentType, "text/plain") ||
           EqualsIgnoringCase(contentType, "text/html");
}
