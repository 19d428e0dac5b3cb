#include "app/ShownEntry.h"

#include <QLocale>
#include <QString>

namespace {

constexpr std::u16string_view kKeptWhole = u": File > Save log keeps the whole entry";

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Counts as a user does: a surrogate pair is one character, a CR LF pair one line break.
struct TTextCount {
    size_t Characters = 0;
    size_t LineBreaks = 0;
};

TTextCount Count(std::u16string_view text) {
    TTextCount count;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (EndsPaneLine(c)) {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            ++count.LineBreaks;
        } else if (!(IsLowSurrogate(c) && i > 0 && IsHighSurrogate(text[i - 1]))) {
            ++count.Characters;
        }
    }
    return count;
}

// Digits grouped by commas, as the rest of the window's English texts.
std::u16string Grouped(size_t number) {
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toString(static_cast<qulonglong>(number))
        .toStdU16String();
}

std::u16string Plural(size_t number, std::u16string_view one, std::u16string_view many) {
    return Grouped(number) + u" " + std::u16string(number == 1 ? one : many);
}

std::u16string LineMarker(std::u16string_view leftOut) {
    return u"\u2026 " + Plural(Count(leftOut).Characters, u"more character", u"more characters") +
           std::u16string(kKeptWhole);
}

std::u16string RestMarker(std::u16string_view leftOut) {
    const TTextCount count = Count(leftOut);
    return u"\u2026 " + Plural(count.Characters, u"more character", u"more characters") + u" in " +
           Plural(count.LineBreaks + 1, u"more line", u"more lines") + std::u16string(kKeptWhole);
}

// The length of the line break at `at` (2 for CR LF), 0 at the end of the text.
size_t BreakLength(std::u16string_view text, size_t at) {
    if (at >= text.size()) return 0;
    return text[at] == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n' ? 2 : 1;
}

}  // namespace

std::vector<TShownPart> ShownParts(std::u16string_view entry, const TShownLimits& limits) {
    std::vector<TShownPart> parts;
    size_t partStart = 0;  // where the part being gathered starts
    size_t shownLength = 0;
    size_t shownLines = 0;
    size_t lineStart = 0;
    while (lineStart < entry.size()) {
        if (shownLines == limits.EntryLines || shownLength >= limits.EntryLength) {
            // lineStart follows a line break here: the part ends before it, and the marker takes
            // that line.
            const size_t partEnd = lineStart - (lineStart >= 2 && entry[lineStart - 2] == u'\r' &&
                                                        entry[lineStart - 1] == u'\n'
                                                    ? 2
                                                    : 1);
            parts.push_back({entry.substr(partStart, partEnd - partStart),
                             RestMarker(entry.substr(lineStart))});
            return parts;
        }
        size_t lineEnd = lineStart;
        while (lineEnd < entry.size() && !EndsPaneLine(entry[lineEnd])) ++lineEnd;
        size_t shownEnd = lineEnd;
        if (lineEnd - lineStart > limits.LineLength) {
            shownEnd = lineStart + limits.LineLength;
            if (IsHighSurrogate(entry[shownEnd - 1]) && IsLowSurrogate(entry[shownEnd])) --shownEnd;
            parts.push_back({entry.substr(partStart, shownEnd - partStart),
                             LineMarker(entry.substr(shownEnd, lineEnd - shownEnd))});
            partStart = lineEnd;
        }
        const size_t breakLength = BreakLength(entry, lineEnd);
        shownLength += shownEnd - lineStart + breakLength;
        ++shownLines;
        lineStart = lineEnd + breakLength;
    }
    if (partStart < entry.size() || parts.empty()) {
        parts.push_back({entry.substr(partStart), {}});
    }
    return parts;
}
