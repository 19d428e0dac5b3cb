/*
 * Holds the table of file contents with the text or failure each must give, checks a load against
 * one such case, and writes a text as bytes in several encodings. The table stores raw bytes, so
 * malformed and cut-off files can be spelled out, while the encoders start from a text and write
 * well-formed files for the characters they support. A caller takes a case, wraps its own way of
 * loading in a function and hands both to CheckOutcome, which builds the expected message from the
 * case. Both tables are built once, at first use, and shared by reference.
 */
#include "FileTextCases.h"

#include <gtest/gtest.h>

#include "common/Exceptions.h"
#include "text/WideText.h"

// The mark counts in fault offsets: in Bom8("a\xC3") the bad byte is at 4, three bytes of mark and
// one of 'a'.
std::string Bom8(const std::string& body) {
    return "\xEF\xBB\xBF" + body;
}

std::string Narrow(const std::u16string& text) {
    return WideToNarrow(text);
}

namespace {

// Puts the mark before bytes already in file order; nothing is swapped. A body with zero bytes
// must come as an s literal, since a plain literal converted to std::string ends at its first
// zero.
std::string Le(const std::string& body) {
    return "\xFF\xFE" + body;
}
std::string Be(const std::string& body) {
    return "\xFE\xFF" + body;
}

// Only for cases that fail: anything but NotUtf8 gets the NUL wording, and CheckOutcome returns
// before this for None. The lone C3 case with the name /data/f.txt gives: File "/data/f.txt" is
// not valid UTF-8 at byte 4.
std::string ExpectedMessage(const TDecodeCase& c, const std::string& name) {
    const std::string reason = c.failure == TFailure::NotUtf8 ? "\" is not valid UTF-8 at byte "
                                                              : "\" holds a NUL character at byte ";
    return "File \"" + name + reason + std::to_string(c.offset);
}

// Writes unit by unit, so a surrogate pair goes out as its two halves in order and needs no
// special case. The euro sign, 0x20AC, becomes AC 20 in little-endian and 20 AC in big-endian.
std::string Utf16Bytes(const std::u16string& text, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t c : text) {
        const char high = static_cast<char>(c >> 8);
        const char low = static_cast<char>(c & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// Only what the texts use: ASCII, U+00E9 and the euro sign.
std::string Cp1252Bytes(const std::u16string& text) {
    std::string bytes;
    // U+00E9 has the same value in Windows-1252, so the cast is enough; the euro sign is 0x80
    // there and needs its own branch. Other units above 0xFF would lose their high byte.
    for (const char16_t c : text) bytes += c == u'\u20AC' ? '\x80' : static_cast<char>(c);
    return bytes;
}

}  // namespace

const std::vector<TDecodeCase>& DecodeCases() {
    using std::string_literals::operator""s;
    // Offsets count from the first byte of the file, mark included, and name the start of the
    // faulty sequence or unit: in UTF-16 "a", NUL, "b" the NUL is at 4, two bytes of mark and two
    // of 'a'. The bytes C3 00 are NotUtf8 at 3 after a mark, but a NUL at 1 without one, because
    // there C3 may still be Windows-1252. Expected texts have CR LF after every line, the last
    // included. A literal is split where a letter after a hex escape would be read as another hex
    // digit, as in "\xFE" "A".
    static const std::vector<TDecodeCase> cases = {
        {"empty file", "", u""},
        {"no final break", "abc", u"abc\r\n"},
        {"LF only", "a\nb\n", u"a\r\nb\r\n"},
        {"CR only", "a\rb", u"a\r\nb\r\n"},
        {"empty line at the end", "a\n\n", u"a\r\n\r\n"},
        {"CR LF already", "a\r\nb\r\n", u"a\r\nb\r\n"},
        {"CR CR LF", "a\r\r\nb", u"a\r\n\r\nb\r\n"},
        {"LF CR", "a\n\rb", u"a\r\n\r\nb\r\n"},
        {"breaks only", "\n\r\n\r", u"\r\n\r\n\r\n"},
        {"UTF-16 LE with mark", Le("A\0B\0\r\0\n\0"s), u"AB\r\n"},
        {"UTF-16 LE mark alone", "\xFF\xFE", u""},
        {"UTF-16 LE mark and one byte",
         "\xFF\xFE"
         "A",
         u""},
        {"UTF-16 LE odd last byte", Le("A\0B"s), u"A\r\n"},
        {"UTF-16 LE lone surrogate kept", Le("\x00\xD8"s), u"\xD800\r\n"},
        {"UTF-16 BE", Be("\0A\x20\xAC\0\r"s), u"A\u20AC\r\n"},
        {"UTF-16 BE mark alone", "\xFE\xFF", u""},
        {"UTF-8 mark and a line", Bom8("h\xC3\xA9llo\n"), u"h\u00E9llo\r\n"},
        {"UTF-8 mark alone", "\xEF\xBB\xBF", u""},
        {"UTF-8 four bytes then break", Bom8("\xF0\x9F\x98\x80\n"), u"\U0001F600\r\n"},
        {"UTF-8 four bytes at the end", Bom8("x\xF4\x8F\xBF\xBF"), u"x\U0010FFFF\r\n"},
        {"UTF-8 mark, lone C3", Bom8("a\xC3"), u"", TFailure::NotUtf8, 4},
        {"UTF-8 mark, bad continuation", Bom8("ab\xC3\x28"), u"", TFailure::NotUtf8, 5},
        {"UTF-8 mark, truncated three bytes", Bom8("\xE2\x82"), u"", TFailure::NotUtf8, 3},
        {"UTF-8 mark, over-long two bytes", Bom8("\xC0\xAF"), u"", TFailure::NotUtf8, 3},
        {"UTF-8 mark, over-long three bytes", Bom8("\xE0\x80\xAF"), u"", TFailure::NotUtf8, 3},
        {"UTF-8 mark, over-long four bytes", Bom8("\xF0\x8F\xBF\xBF"), u"", TFailure::NotUtf8, 3},
        {"UTF-8 mark, surrogate", Bom8("\xED\xA0\x80"), u"", TFailure::NotUtf8, 3},
        {"UTF-8 mark, above U+10FFFF", Bom8("\xF4\x90\x80\x80"), u"", TFailure::NotUtf8, 3},
        {"UTF-8 mark, F5 lead", Bom8("\xF5\x80\x80\x80"), u"", TFailure::NotUtf8, 3},
        {"UTF-8 mark, stray continuation", Bom8("ok\n\x80"), u"", TFailure::NotUtf8, 6},
        {"UTF-8 mark, fault far in", Bom8(std::string(5000, 'a') + "\xC3"), u"", TFailure::NotUtf8,
         5003},
        {"UTF-8 mark, NUL", Bom8("a\0b"s), u"", TFailure::Nul, 4},
        {"UTF-8 mark, malformed before NUL", Bom8("\xC3\0"s), u"", TFailure::NotUtf8, 3},
        {"UTF-8 mark, CR before a fault", Bom8("a\r\x80"), u"", TFailure::NotUtf8, 5},
        {"UTF-8 mark, CR before NUL", Bom8("a\r\0"s), u"", TFailure::Nul, 5},
        {"UTF-8 without mark", "caf\xC3\xA9\n", u"caf\u00E9\r\n"},
        {"UTF-8 without mark, four bytes", "\xF0\x9F\x98\x80", u"\U0001F600\r\n"},
        {"Windows-1252", "\x80 \xE9 \x81\x8D\x8F\x90\x9D \x9F\xA0\xFF",
         u"\u20AC \u00E9 \u0081\u008D\u008F\u0090\u009D \u0178\u00A0\u00FF\r\n"},
        {"Windows-1252 once one byte is not UTF-8", "caf\xC3\xA9 \xE9",
         u"caf\u00C3\u00A9 \u00E9\r\n"},
        {"Windows-1252 lines", "\xE9\r\xE9\n\r\n\xE9", u"\u00E9\r\n\u00E9\r\n\r\n\u00E9\r\n"},
        {"over-long form without mark is Windows-1252", "\xC0\xAF", u"\u00C0\u00AF\r\n"},
        {"one byte FF", "\xFF", u"\u00FF\r\n"},
        {"two bytes that are no mark", "\xEF\xBB", u"\u00EF\u00BB\r\n"},
        {"NUL without mark", "ab\0cd"s, u"", TFailure::Nul, 2},
        {"NUL in Windows-1252", "\xE9\n\0"s, u"", TFailure::Nul, 2},
        {"NUL after a byte that is not UTF-8", "\xC3\0"s, u"", TFailure::Nul, 1},
        {"NUL far in", std::string(1000, 'a') + "\0"s, u"", TFailure::Nul, 1000},
        {"NUL in UTF-16 LE", Le("a\0\0\0b\0"s), u"", TFailure::Nul, 4},
        {"NUL in UTF-16 BE", Be("\0a\0\0"s), u"", TFailure::Nul, 4},
        {"NUL far in UTF-16 LE", Le(std::string(200, 'a') + "\0\0"s + std::string(40, 'b')), u"",
         TFailure::Nul, 202},
    };
    return cases;
}

void CheckOutcome(const TDecodeCase& c, const std::string& name,
                  const std::function<std::u16string()>& load) {
    // An exception from load is not caught here; it leaves the function and fails the calling
    // test.
    if (c.failure == TFailure::None) {
        EXPECT_EQ(Narrow(load()), Narrow(c.text));
        return;
    }
    try {
        const std::u16string text = load();
        // Reached only when load returned, so a file that should have been refused was accepted.
        ADD_FAILURE() << "no failure; text " << Narrow(text);
    } catch (const EFOpenError& e) {
        // An open error means the bytes were never judged, so it is reported as such and not
        // compared with the decoding message.
        ADD_FAILURE() << "open error " << e.Message();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), ExpectedMessage(c, name));
    }
}

// The last field tells callers which texts to skip. Cp1252Bytes would cut U+1F600, the units D83D
// DE00, down to the bytes 3D 00, which is no form of that character.
const std::vector<TFileEncoding>& FileEncodings() {
    static const std::vector<TFileEncoding> encodings = {
        {"UTF-8 with mark", [](const std::u16string& t) { return Bom8(Narrow(t)); }, true},
        {"UTF-8 without mark", [](const std::u16string& t) { return Narrow(t); }, true},
        {"UTF-16 LE", [](const std::u16string& t) { return Utf16Bytes(t, false); }, true},
        {"UTF-16 BE", [](const std::u16string& t) { return Utf16Bytes(t, true); }, true},
        {"Windows-1252", Cp1252Bytes, false},
    };
    return encodings;
}
