// UTF-8 to UTF-16: exact units for every sequence length, U+FFFD for each byte that starts a
// malformed sequence, and long texts with sequences among long ASCII runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/WideText.h"

namespace {

struct TNarrowCase {
    const char* name;
    std::string narrow;
    std::u16string wide;
};

TEST(NarrowToWide, DecodesOrReplacesEachSequence) {
    const std::vector<TNarrowCase> cases = {
        {"empty", "", u""},
        {"ASCII with controls", "a\tb\r\n\x01\x7F", u"a\tb\r\n\u0001\u007F"},
        {"two, three and four bytes", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80",
         u"\u00FC\u20AC\U0001F600"},
        {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
        {"overlong two-byte form", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncated at the end", "ab\xE2\x82", u"ab\uFFFD\uFFFD"},
        {"lead byte then ASCII",
         "\xE2"
         "a",
         u"\uFFFD"
         "a"},
    };
    for (const TNarrowCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NarrowToWide(c.narrow), c.wide);
    }
}

// A sequence at any offset in a long text comes out whole, and a long ASCII run loses or repeats
// no unit.
TEST(NarrowToWide, LongTextsMatchCharacterByCharacterConversion) {
    for (size_t prefix = 8160; prefix < 8210; ++prefix) {
        SCOPED_TRACE(prefix);
        std::string narrow(prefix, 'x');
        std::u16string wide(prefix, u'x');
        for (int k = 0; k < 3; ++k) {
            narrow +=
                "\xF0\x9F\x98\x80"
                "\xC3\xA9"
                "\x80";
            wide += u"\U0001F600\u00E9\uFFFD";
            narrow.append(prefix, 'y');
            wide.append(prefix, u'y');
        }
        ASSERT_EQ(NarrowToWide(narrow), wide);
    }
    const std::string megabytes(3 * 1024 * 1024 + 7, 'q');
    EXPECT_EQ(NarrowToWide(megabytes), std::u16string(megabytes.size(), u'q'));
}

}  // namespace
