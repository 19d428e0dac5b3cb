// Line splitting as quorvane-send --lines and its printed lines rely on it: each of CR LF, LF and
// CR ends a line, CR LF counts once, and a break at the very end starts no empty line.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "text/LineSplit.h"
#include "text/WideText.h"

namespace {

struct TLineCase {
    const char* Name;
    std::string Text;
    std::vector<std::string> Lines;
};

template <typename Char>
std::vector<std::basic_string<Char>> Lines(std::basic_string_view<Char> text) {
    std::vector<std::basic_string<Char>> lines;
    ForEachLine<Char>(text,
                      [&lines](std::basic_string_view<Char> line) { lines.emplace_back(line); });
    return lines;
}

TEST(LineSplit, EachLineBreakEndsOneLine) {
    const TLineCase cases[] = {
        {.Name = "empty text", .Text = "", .Lines = {}},
        {.Name = "no break", .Text = "a", .Lines = {"a"}},
        {.Name = "LF", .Text = "a\nb", .Lines = {"a", "b"}},
        {.Name = "CR LF is one break", .Text = "a\r\nb", .Lines = {"a", "b"}},
        {.Name = "lone CR", .Text = "a\rb", .Lines = {"a", "b"}},
        {.Name = "LF CR is two breaks", .Text = "a\n\rb", .Lines = {"a", "", "b"}},
        {.Name = "CR before CR LF", .Text = "a\r\r\nb", .Lines = {"a", "", "b"}},
        {.Name = "break at the end starts no line", .Text = "a\r\n", .Lines = {"a"}},
        {.Name = "CR at the very end", .Text = "a\r", .Lines = {"a"}},
        {.Name = "empty lines kept", .Text = "\n\na\n\n", .Lines = {"", "", "a", ""}},
        {.Name = "a break alone", .Text = "\r\n", .Lines = {""}},
    };
    for (const TLineCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Lines<char>(c.Text), c.Lines);
        std::vector<std::u16string> wideLines;
        for (const std::string& line : c.Lines) wideLines.push_back(NarrowToWide(line));
        EXPECT_EQ(Lines<char16_t>(NarrowToWide(c.Text)), wideLines);
    }
}

}  // namespace
