// What the result pane shows of an entry: the entry whole within the limits, a line or an entry
// past them cut, with the marker that tells what is left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ShownEntry.h"

namespace {

// Small limits, so that every cut shows in a few characters.
constexpr TShownLimits kSmall{.LineLength = 10, .EntryLength = 40, .EntryLines = 3};

// A part with a text of its own, so that expected and shown parts can be compared with == and
// printed when they differ. An empty marker means that nothing was left out after the text.
struct TPart {
    std::u16string Text;
    std::u16string Marker;
    bool operator==(const TPart&) const = default;
};

// GoogleTest finds this by its name and argument type and calls it to print a part in a failure
// message. Characters beyond ASCII come out as '?', so the ellipsis of a marker does too; the
// comparison itself still uses the full text.
void PrintTo(const TPart& part, std::ostream* os) {
    const auto narrow = [](const std::u16string& text) {
        std::string out;
        for (const char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
        return out;
    };
    *os << "{\"" << narrow(part.Text) << "\", \"" << narrow(part.Marker) << "\"}";
}

std::u16string Repeated(char16_t c, size_t count) {
    // Parentheses are needed here: braces would choose the constructor that takes a list of
    // characters.
    return std::u16string(count, c);
}

// The end of each marker that is not empty. The rows write only the count before it, with
// "character" or "characters" to match.
const std::u16string kWhole = u": File > Save log keeps the whole entry";

struct TShownCase {
    const char* Name;
    std::u16string Entry;
    std::vector<TPart> Expected;
    // Most rows keep the small limits. The row about too many characters allows ten lines, since
    // with three the line limit would cut first and the entry's length would not be tested.
    TShownLimits Limits = kSmall;
};

// Counts are in UTF-16 units, and the line break at a cut between lines is not counted: after
// "1\n2\r\n3" the rest "\r\n44\n5" gives 4. After a cut within a line, the line break opens the
// next part instead.
TEST(ShownEntryTest, ShowsAnEntryWholeOrCutWithAMarker) {
    // One character on screen but two char16_t units. After nine x the limit of ten falls between
    // its halves, so the cut moves back to nine, and the two units and five y make the 7 left out.
    const std::u16string emoji = u"\U0001F600";
    const std::vector<TShownCase> cases = {
        {.Name = "within the limits: whole",
         .Entry = u"one\r\ntwo\nthree",
         .Expected = {{u"one\r\ntwo\nthree", u""}}},
        {.Name = "empty entry", .Entry = u"", .Expected = {{u"", u""}}},
        {.Name = "a line of exactly the limit is whole",
         .Entry = Repeated(u'x', 10),
         .Expected = {{Repeated(u'x', 10), u""}}},
        {.Name = "one long line",
         .Entry = Repeated(u'x', 25),
         .Expected = {{Repeated(u'x', 10), u"\u2026 15 more characters" + kWhole}}},
        {.Name = "one character over: singular",
         .Entry = Repeated(u'x', 11),
         .Expected = {{Repeated(u'x', 10), u"\u2026 1 more character" + kWhole}}},
        {.Name = "a long line between short ones keeps its line break in the next part",
         .Entry = u"ab\r\n" + Repeated(u'x', 12) + u"\r\nyz",
         .Expected = {{u"ab\r\n" + Repeated(u'x', 10), u"\u2026 2 more characters" + kWhole},
                      {u"\r\nyz", u""}}},
        {.Name = "a long last line",
         .Entry = u"ab\n" + Repeated(u'x', 13),
         .Expected = {{u"ab\n" + Repeated(u'x', 10), u"\u2026 3 more characters" + kWhole}}},
        {.Name = "the cut never splits a surrogate pair",
         .Entry = Repeated(u'x', 9) + emoji + Repeated(u'y', 5),
         .Expected = {{Repeated(u'x', 9), u"\u2026 7 more characters" + kWhole}}},
        {.Name = "too many lines: the rest in one marker",
         .Entry = u"1\n2\r\n3\r\n44\n5",
         .Expected = {{u"1\n2\r\n3", u"\u2026 4 more characters" + kWhole}}},
        {.Name = "a lone CR ends a line too",
         .Entry = u"1\r2\r3\r4",
         .Expected = {{u"1\r2\r3", u"\u2026 1 more character" + kWhole}}},
        {.Name = "an entry ending with a line break has an empty last line",
         .Entry = u"1\n2\n3\n4\n",
         .Expected = {{u"1\n2\n3", u"\u2026 2 more characters" + kWhole}}},
        {.Name = "too many characters: cut after the line that reaches them",
         .Entry = u"abcdefgh\r\nabcdefgh\r\nabcdefgh\r\nabcdefgh\r\nabc",
         .Expected = {{u"abcdefgh\r\nabcdefgh\r\nabcdefgh\r\nabcdefgh",
                       u"\u2026 3 more characters" + kWhole}},
         .Limits = {.LineLength = 10, .EntryLength = 40, .EntryLines = 10}},
        {.Name = "a cut line, then too many lines",
         .Entry = Repeated(u'x', 12) + u"\n2\n3\nzz",
         .Expected = {{Repeated(u'x', 10), u"\u2026 2 more characters" + kWhole},
                      {u"\n2\n3", u"\u2026 2 more characters" + kWhole}}},
        {.Name = "counts grouped by thousands",
         .Entry = Repeated(u'x', 1234567 + 10),
         .Expected = {{Repeated(u'x', 10), u"\u2026 1,234,567 more characters" + kWhole}}},
    };
    for (const TShownCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TPart> shown;
        for (const TShownPart& part : ShownParts(c.Entry, c.Limits)) {
            // Copies the text into an owned string, as TPart needs one; the marker is taken as it
            // is.
            shown.push_back({std::u16string(part.Text), part.Marker});
        }
        EXPECT_EQ(shown, c.Expected);
    }
}

// A line ends at each of the pane's line breaks wherever it falls, and at nothing that only
// resembles one: a long line is scanned several characters at a time.
TEST(ShownEntryTest, FindsEachLineBreakWhereverItFalls) {
    // With one line allowed, the shown text ends exactly at the first line break found. The
    // entries below stay far under 1000 characters, so no length limit can cut them instead.
    const TShownLimits oneLine{.LineLength = 1000, .EntryLength = 1000, .EntryLines = 1};
    for (const char16_t lineBreak : {u'\n', u'\r', u'\u2029', u'\uFDD0', u'\uFDD1'}) {
        // Moves the break through 40 positions, so that it falls at each place within a group of
        // characters scanned together, and in whatever is left over after the last group.
        for (size_t before = 0; before < 40; ++before) {
            // The cast prints the character's number, since a narrow stream takes no char16_t.
            SCOPED_TRACE(testing::Message() << "break " << int(lineBreak) << " after " << before);
            const std::u16string entry = Repeated(u'x', before) + lineBreak + Repeated(u'y', 40);
            const std::vector<TShownPart> parts = ShownParts(entry, oneLine);
            // Ends the test here on failure, because the next line reads the first part.
            ASSERT_EQ(parts.size(), 1u);
            EXPECT_EQ(parts[0].Text, Repeated(u'x', before));
        }
    }
    // Alike in one byte or one bit, but none of them a line break.
    const std::u16string nearly =
        u"\u000b\u000c\u000e\u0a0a\u0d0d\u2028\u202a\ufdcf\ufdd2\ufdd3\u0a00";
    // The filler on both sides shifts the lookalikes through the scan. One of them taken for a
    // line break would end the single allowed line early, and the text would no longer equal the
    // entry.
    for (size_t before = 0; before < 20; ++before) {
        const std::u16string entry = Repeated(u'x', before) + nearly + Repeated(u'y', before);
        const std::vector<TShownPart> parts = ShownParts(entry, oneLine);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].Text, entry) << before;
    }
}

}  // namespace
