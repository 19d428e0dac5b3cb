/*
 * Feeds lists of menu captions to WithAutomaticHotkeys and compares the captions that come back,
 * in the same order, with the expected ones. Small builders make the items, so that a table row
 * shows little more than its captions. A second test feeds the result in again, and a third reads
 * the marked character out of single captions with MarkedHotkey.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/MenuHotkeys.h"
#include "text/WideText.h"

namespace {

// The two flags are shown and separator, in that order; the builders below differ from this one
// only in them.
TMenuItemCaption Item(const char16_t* caption) {
    return {caption, true, false};
}
TMenuItemCaption Hidden(const char16_t* caption) {
    return {caption, false, false};
}
TMenuItemCaption Separator() {
    return {u"-", true, true};
}

struct HotkeyCase {
    const char* name;
    std::vector<TMenuItemCaption> items;
    std::vector<std::u16string> expected;
};

// A mark anywhere in the menu is reserved before letters are given out: with "Save" and "&Send", S
// belongs to the second item, so the first becomes "S&ave". When A and B are both used up, a third
// item "ab" stays unmarked.
TEST(MenuHotkeys, AddsTheFirstFreeLetterOrDigitInMenuOrder) {
    const std::vector<HotkeyCase> cases = {
        {"the Action submenu",
         {Item(u"Send text"), Item(u"Send file"), Separator(), Item(u"&Clear")},
         {u"&Send text", u"S&end file", u"-", u"&Clear"}},
        {"a marked letter is taken before earlier items choose",
         {Item(u"Save"), Item(u"&Send")},
         {u"S&ave", u"&Send"}},
        {"letters are compared in upper case",
         {Item(u"abc"), Item(u"Abc"), Item(u"ABC")},
         {u"&abc", u"A&bc", u"AB&C"}},
        {"digits count, blanks and punctuation do not",
         {Item(u"1 x"), Item(u"- 1 !x2")},
         {u"&1 x", u"- 1 !&x2"}},
        {"letters beyond A to Z are skipped", {Item(u"\u00e9t\u00e9")}, {u"\u00e9&t\u00e9"}},
        {"an item with nothing free keeps its caption",
         {Item(u"ab"), Item(u"ba"), Item(u"ab")},
         {u"&ab", u"&ba", u"ab"}},
        {"an item with a literal ampersand gets none, and marks nothing",
         {Item(u"A&&B"), Item(u"Apple")},
         {u"A&&B", u"&Apple"}},
        {"hidden items get none, but their mark is taken",
         {Hidden(u"Open"), Hidden(u"&Quit"), Item(u"Quote")},
         {u"Open", u"&Quit", u"Q&uote"}},
        {"separators get none and take nothing", {Separator(), Item(u"-x")}, {u"-", u"-&x"}},
        {"an empty caption stays empty", {Item(u""), Item(u"e")}, {u"", u"&e"}},
        {"a trailing ampersand marks nothing", {Item(u"Tab&"), Item(u"Tab")}, {u"Tab&", u"&Tab"}},
    };
    for (const HotkeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WithAutomaticHotkeys(c.items), c.expected);
    }
}

TEST(MenuHotkeys, ApplyingTwiceChangesNothing) {
    const std::vector<std::u16string> first =
        WithAutomaticHotkeys({Item(u"Send text"), Item(u"Send file"), Item(u"&Clear")});
    std::vector<TMenuItemCaption> again;
    // Captions marked by the first pass come back as ordinary visible items, so their marks must
    // be kept and not doubled.
    for (const std::u16string& caption : first) again.push_back({caption, true, false});
    EXPECT_EQ(WithAutomaticHotkeys(again), first);
}

// The answer is in upper case, or 0 without a mark. In "&&a&b" the doubled ampersand is a literal
// one, so the mark is the one before b.
TEST(MenuHotkeys, MarkedHotkeyReadsTheMarkedCharacter) {
    const std::vector<std::pair<std::u16string, char16_t>> cases = {
        {u"E&xit", u'X'}, {u"&&a&b", u'B'}, {u"none", 0}, {u"end&", 0}, {u"&&", 0}, {u"&1", u'1'},
    };
    for (const auto& [caption, expected] : cases) {
        SCOPED_TRACE(WideToNarrow(caption));
        EXPECT_EQ(MarkedHotkey(caption), expected);
    }
}

}  // namespace
