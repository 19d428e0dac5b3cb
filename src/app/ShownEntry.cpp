#include "app/ShownEntry.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QLocale>
#include <QString>

#include "text/WideText.h"

namespace {

// Digits grouped by commas, as the rest of the window's English texts.
std::u16string Grouped(size_t number) {
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toString(static_cast<qulonglong>(number))
        .toStdU16String();
}

// Counted in UTF-16 code units, as Qt counts a text's characters: a count that needs no pass
// over millions of characters on the window's thread.
std::u16string Marker(size_t leftOut, std::u16string_view keptWhole) {
    return u"\u2026 " + Grouped(leftOut) +
           (leftOut == 1 ? u" more character" : u" more characters") + std::u16string(keptWhole);
}

// The length of the line break at `at` (2 for CR LF), 0 at the end of the text.
size_t BreakLength(std::u16string_view text, size_t at) {
    if (at >= text.size()) return 0;
    return text[at] == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n' ? 2 : 1;
}

// The end of the line that starts at `from`: the first line break from there on, else the end of
// the text. Eight characters a compare where the processor has vector compares: a character at a
// time, the scan of a 16 Mi-character line took 16 - 19 ms of the window's thread, the larger
// part of what was left of the one-line error entry's stall in ./benchmark.
size_t LineEnd(std::u16string_view text, size_t from) {
    size_t end = from;
#if defined(__SSE2__)
    const __m128i lineFeed = _mm_set1_epi16(u'\n');
    const __m128i carriageReturn = _mm_set1_epi16(u'\r');
    const __m128i paragraph = _mm_set1_epi16(static_cast<short>(u'\u2029'));
    // U+FDD0 and U+FDD1 alike, with the low bit set.
    const __m128i frameEdge = _mm_set1_epi16(static_cast<short>(u'\uFDD1'));
    const __m128i lowBit = _mm_set1_epi16(1);
    for (; end + 8 <= text.size(); end += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + end));
        const __m128i breaks = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi16(units, lineFeed), _mm_cmpeq_epi16(units, carriageReturn)),
            _mm_or_si128(_mm_cmpeq_epi16(units, paragraph),
                         _mm_cmpeq_epi16(_mm_or_si128(units, lowBit), frameEdge)));
        if (_mm_movemask_epi8(breaks) != 0) break;
    }
#endif
    while (end < text.size() && !EndsPaneLine(text[end])) ++end;
    return end;
}

}  // namespace

std::vector<TShownPart> ShownParts(std::u16string_view entry, const TShownLimits& limits,
                                   std::u16string_view keptWhole) {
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
                             Marker(entry.size() - lineStart, keptWhole)});
            return parts;
        }
        const size_t lineEnd = LineEnd(entry, lineStart);
        size_t shownEnd = lineEnd;
        if (lineEnd - lineStart > limits.LineLength) {
            shownEnd = lineStart + limits.LineLength;
            if (IsHighSurrogate(entry[shownEnd - 1]) && IsLowSurrogate(entry[shownEnd])) --shownEnd;
            parts.push_back({entry.substr(partStart, shownEnd - partStart),
                             Marker(lineEnd - shownEnd, keptWhole)});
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

std::u16string ShownText(std::u16string_view text, const TShownLimits& limits,
                         std::u16string_view keptWhole) {
    std::u16string shown;
    for (const TShownPart& part : ShownParts(text, limits, keptWhole)) {
        shown.append(part.Text);
        if (!part.Marker.empty()) shown.append(u"\n").append(part.Marker);
    }
    return shown;
}
