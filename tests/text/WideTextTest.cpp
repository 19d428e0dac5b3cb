// UTF-8 to UTF-16: exact units for every sequence length, U+FFFD for each byte that starts a
// malformed sequence, and long texts with sequences among long ASCII runs. Both directions
// across the edge of the 16 KiB pieces that ICU is handed, against the character steps.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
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

// The character steps' reading of UTF-8: U+FFFD for the first byte of a malformed sequence.
std::u16string StepwiseWide(std::string_view narrow, size_t& firstMalformed) {
    const auto* s = reinterpret_cast<const unsigned char*>(narrow.data());
    std::u16string wide;
    firstMalformed = narrow.size();
    for (size_t i = 0; i < narrow.size();) {
        char32_t code = 0;
        const size_t length = ReadUtf8(s + i, narrow.size() - i, code);
        if (length == 0 && firstMalformed == narrow.size()) firstMalformed = i;
        if (length == 0) code = U'\uFFFD';
        if (code < 0x10000) {
            wide += static_cast<char16_t>(code);
        } else {
            wide += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            wide += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        }
        i += length == 0 ? 1 : length;
    }
    return wide;
}

constexpr size_t kPieceEdge = 16 * 1024;

// Well-formed and malformed sequences at every offset of a text's first few hundred bytes and
// around 16 and 32 KiB, where the pieces that ICU is handed end (they start at 64 bytes and
// double up to 16 KiB): a sequence is never cut in two, and the first malformed byte is found
// where it is. The text before them is no ASCII, which would be taken in blocks apart.
TEST(NarrowToWide, SequencesAcrossAPieceEdge) {
    const std::string sequences[] = {
        "\xC3\xA9",
        "\xE2\x82\xAC",
        "\xF0\x9F\x98\x80",
        "\xE2\x82\xAC\x80\x80\x80\x80z",  // a character, then more continuation bytes than any
        "\x80\x80\x80\x80\x80",
        "\xF0\x9F\x98z",
        "\xE2\x82",
        "\xED\xA0\x80",
    };
    std::vector<size_t> offsets;
    for (size_t before = 0; before < 300; ++before) offsets.push_back(before);
    for (const size_t edge : {kPieceEdge, 2 * kPieceEdge}) {
        for (size_t before = edge - 100; before < edge + 20; ++before) offsets.push_back(before);
    }
    for (const std::string& sequence : sequences) {
        for (const size_t before : offsets) {
            SCOPED_TRACE(testing::Message() << "sequence " << testing::PrintToString(sequence)
                                            << " after " << before << " bytes");
            std::string narrow(before % 2, 'a');
            for (size_t k = 0; k < before / 2; ++k) narrow += "\xC3\xA9";
            narrow += sequence + "tail";
            size_t firstMalformed = 0;
            const std::u16string expected = StepwiseWide(narrow, firstMalformed);
            ASSERT_EQ(NarrowToWide(narrow), expected);
            std::u16string wide = u"kept";
            ASSERT_EQ(AppendWellFormedUtf8(wide, narrow), firstMalformed);
            size_t none = 0;
            ASSERT_EQ(wide, u"kept" + StepwiseWide(narrow.substr(0, firstMalformed), none));
        }
    }
}

// A surrogate pair on a piece edge comes out whole; an unpaired half, as U+FFFD, or stops a
// strict conversion.
TEST(WideToNarrow, PairsAcrossAPieceEdge) {
    const std::u16string pieces[] = {u"\U0001F600", u"\xD83D", u"\xDE00", u"\xD83D\xD83D\xDE00"};
    for (const std::u16string& piece : pieces) {
        for (size_t before = kPieceEdge - 3; before <= kPieceEdge + 1; ++before) {
            SCOPED_TRACE(testing::Message() << "unit " << int(piece[0]) << " after " << before);
            const std::u16string wide = std::u16string(before, u'a') + piece + u"z";
            std::string expected;
            bool paired = true;
            for (size_t i = 0, length = 0; i < wide.size(); i += length) {
                const char32_t code = ReadUtf16(wide, i, length);
                paired = paired && !IsSurrogate(code);
                AppendUtf8(expected, IsSurrogate(code) ? U'\uFFFD' : code);
            }
            ASSERT_EQ(WideToNarrow(wide), expected);
            std::string strict;
            ASSERT_EQ(ConvertToUtf8(wide, true, [&](std::string_view part) { strict += part; }),
                      paired);
            if (paired) {
                ASSERT_EQ(strict, expected);
            }
        }
    }
}

// Counted without converting, the length must be what the conversion gives, unpaired halves as
// U+FFFD included.
TEST(WideToNarrow, LengthCountedAgreesWithTheConversion) {
    const std::u16string texts[] = {
        u"",
        u"ascii",
        u"\u007f\u0080\u00fc\u07ff\u0800\uffff",
        u"\U0001F600\U0010FFFF",
        u"\xD83D",  // a high half at the end
        u"\xDE00"
        u"a",                     // a low half first
        u"\xDE00\xD83D",          // the halves the wrong way round
        u"a\xD83D\xD83D\xDE00z",  // a lone high half, then a pair
        u"\xD83D\u4e2d",          // a high half before a character of the BMP
    };
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(testing::Message() << "units " << text.size());
        EXPECT_EQ(Utf8Length(text), WideToNarrow(text).size());
    }
}

}  // namespace
