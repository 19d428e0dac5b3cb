// What the result pane shows of a log entry. Qt lays out a text block (a line) whole, at its
// insert and at every paint that reaches it, and builds a block for every line: a line of
// millions of characters holds the window up for seconds, and a few hundred thousand short lines
// for about a second. So the pane shows a large entry's beginning only, each cut followed by a
// marker line that says what is left out; the log itself keeps every character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct TShownLimits {
    size_t LineLength;   // characters of one line, in UTF-16 code units
    size_t EntryLength;  // characters of one entry, line breaks included
    size_t EntryLines;
};

// About 10 ms of the window's time each for a line laid out, or for the lines of an entry built,
// on a slow machine; an entry within them shows whole.
constexpr TShownLimits kShownLimits{64 * 1024, 1024 * 1024, 16 * 1024};

// A piece of the entry as it is, then, where the entry was cut after it, the marker line.
struct TShownPart {
    std::u16string_view Text;
    std::u16string Marker;  // empty: nothing was left out after Text
};

// The parts that show `entry`, which they view: one part, the whole entry, when it is within
// `limits`. A line longer than LineLength shows its first LineLength characters (never half a
// surrogate pair), then its marker ("… 16,711,680 more characters: …", the rest of the line);
// the next part goes on with the line break that ended it. Where the entry's shown characters
// reach EntryLength or its lines EntryLines, the last part ends before that line's break and its
// marker counts the rest of the entry from the next line on. Characters are counted in UTF-16
// code units, a line break as its one or two. Each marker ends with `keptWhole`, which tells
// where the whole text is.
inline constexpr std::u16string_view kLogKeepsWhole = u": File > Save log keeps the whole entry";
std::vector<TShownPart> ShownParts(std::u16string_view entry,
                                   const TShownLimits& limits = kShownLimits,
                                   std::u16string_view keptWhole = kLogKeepsWhole);

// `text` as a dialog shows it, in one piece: the parts of ShownParts, each marker on a line of its
// own after its part. Dialogs lay their text out whole, at once, so they take smaller limits than
// the pane.
std::u16string ShownText(std::u16string_view text, const TShownLimits& limits,
                         std::u16string_view keptWhole);

// Whether `c` ends a line in the pane (a CR LF pair ends one).
constexpr bool EndsPaneLine(char16_t c) {
    // The last two are the marks that Qt's text document takes as the edges of a frame; a cursor
    // inserting them starts a new block, as for the line breaks.
    return c == u'\n' || c == u'\r' || c == u'\u2029' || c == u'\uFDD0' || c == u'\uFDD1';
}
