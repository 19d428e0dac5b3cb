// DecodeFileText: the table of files, characters and line breaks at every position of the
// decoder's 8-byte step, Windows-1252 as glibc reads it, and random texts of every kind of
// sequence held against the plain decoder of PlainTextDecoder.h.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FileTextCases.h"
#include "PlainTextDecoder.h"
#include "common/Exceptions.h"
#include "text/TextFileDecoder.h"
#include "text/WideText.h"

namespace {

TEST(DecodeFileText, Table) {
    for (const TDecodeCase& c : DecodeCases()) {
        SCOPED_TRACE(c.what);
        CheckOutcome(c, "/data/f.txt", [&] { return DecodeFileText(c.bytes, "/data/f.txt"); });
    }
}

struct TPiece {
    std::u16string inFile;
    std::u16string sent;
    bool endsWithBreak;
    bool astral;
};

// A character or a line break after 0 to 40 plain characters, so that it falls at every place of
// an 8-byte step and just after one, with the line closed or not.
TEST(DecodeFileText, PiecesAtEveryPositionOfARun) {
    const std::vector<TPiece> pieces = {
        {u"\u00E9", u"\u00E9", false, false},
        {u"\u20AC", u"\u20AC", false, false},
        {u"\U0001F600", u"\U0001F600", false, true},
        {u"\t", u"\t", false, false},
        {u"\r\n", u"\r\n", true, false},
        {u"\r", u"\r\n", true, false},
        {u"\n", u"\r\n", true, false},
        {u"\r\r\n", u"\r\n\r\n", true, false},
        {u"\n\r", u"\r\n\r\n", true, false},
    };
    for (const TFileEncoding& encoding : FileEncodings()) {
        for (const TPiece& piece : pieces) {
            if (piece.astral && !encoding.canHoldAstral) continue;
            for (size_t before = 0; before <= 40; ++before) {
                for (const size_t after : {0, 1, 19}) {
                    const std::u16string head(before, u'x');
                    const std::u16string tail(after, u'y');
                    const bool closed = after == 0 && piece.endsWithBreak;
                    const std::u16string expected =
                        head + piece.sent + tail + (closed ? u"" : u"\r\n");
                    SCOPED_TRACE(std::string(encoding.name) + ", piece " + Narrow(piece.inFile) +
                                 " with " + std::to_string(before) + " characters before and " +
                                 std::to_string(after) + " after");
                    const std::string bytes = encoding.encode(head + piece.inFile + tail);
                    ASSERT_EQ(Narrow(DecodeFileText(bytes, "f")), Narrow(expected));
                }
            }
        }
    }
}

// The decoder takes 8 plain ASCII bytes at once; whatever their neighbours, a byte that is not
// one of them (a control, a line break, a 0 byte, a byte above 0x7F) must not slip through.
TEST(DecodeFileText, EveryByteValueAtEveryPlaceOfAStep) {
    for (const char neighbour : {' ', '\x7F', 'A'}) {
        for (size_t place = 0; place < 8; ++place) {
            for (unsigned value = 0; value < 256; ++value) {
                std::string bytes(16, neighbour);
                bytes[place] = static_cast<char>(value);
                const TPlainOutcome expected = PlainDecodeFile(bytes);
                SCOPED_TRACE("value " + std::to_string(value) + " at " + std::to_string(place));
                try {
                    ASSERT_TRUE(DecodeFileText(bytes, "f") == expected.text);
                } catch (const Exception& e) {
                    ASSERT_EQ(e.Message(), PlainFailure(expected, "f"));
                }
            }
        }
    }
}

// ------------------------------------------------------------------------------------------
// Windows-1252

TEST(DecodeFileText, Windows1252CodePoints) {
    const struct {
        unsigned char byte;
        char16_t unit;
    } cases[] = {
        {0x80, u'\u20AC'},
        {0x8A, u'\u0160'},
        {0x9F, u'\u0178'},
        {0xA0, u'\u00A0'},
        {0xE9, u'\u00E9'},
        {0xFF, u'\u00FF'},
        // The five bytes the code page leaves undefined: the C1 control of the same value.
        {0x81, u'\u0081'},
        {0x8D, u'\u008D'},
        {0x8F, u'\u008F'},
        {0x90, u'\u0090'},
        {0x9D, u'\u009D'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        // After a plain run, so that the byte also ends an 8-byte step.
        const std::string bytes = "abcdefgh" + std::string(1, static_cast<char>(c.byte));
        EXPECT_TRUE(DecodeFileText(bytes, "f") ==
                    u"abcdefgh" + std::u16string(1, c.unit) + u"\r\n");
    }
}

TEST(DecodeFileText, EveryByteAsGlibcReadsWindows1252) {
    for (unsigned b = 0x80; b < 0x100; ++b) {
        SCOPED_TRACE(b);
        // A byte above 0x7F alone is never UTF-8.
        const std::string bytes = "x" + std::string(1, static_cast<char>(b));
        EXPECT_TRUE(DecodeFileText(bytes, "f") ==
                    u"x" + std::u16string(1, PlainCp1252(static_cast<unsigned char>(b))) + u"\r\n");
    }
}

// ------------------------------------------------------------------------------------------
// Random texts against the plain decoder

std::string Utf8Of(char32_t c) {
    std::string s;
    AppendUtf8(s, c);
    return s;
}

class TextMaker {
  public:
    explicit TextMaker(uint32_t seed) : random_(seed) {}

    size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    uint32_t Between(uint32_t low, uint32_t high) {
        return std::uniform_int_distribution<uint32_t>(low, high)(random_);
    }
    char Continuation() { return static_cast<char>(Between(0x80, 0xBF)); }

    // A character or a short run that is well-formed UTF-8, edges of each range included.
    std::string WellFormed() {
        static const uint32_t kEdges[] = {0x7F,   0x80,   0x7FF,   0x800,   0xD7FF,
                                          0xE000, 0xFFFF, 0x10000, 0xFFFFF, 0x10FFFF};
        switch (Below(11)) {
            case 0:
                return std::string(Below(40) + 1, static_cast<char>(Between('!', '~')));
            case 1:
                return std::string(1, static_cast<char>(Between(1, 0x7F)));
            case 2:
                return Below(2) ? "\r\n" : Below(2) ? "\r" : "\n";
            case 3:
            case 4:
                return Utf8Of(Between(0x80, 0x7FF));
            case 5:
            case 6: {
                const uint32_t c = Between(0x800, 0xFFFF - 0x800);
                return Utf8Of(c < 0xD800 ? c : c + 0x800);
            }
            case 7:
                return Utf8Of(Between(0x10000, 0x10FFFF));
            case 8:
                return Utf8Of(kEdges[Below(std::size(kEdges))]);
            default:
                return std::string(1, static_cast<char>(Between('a', 'z')));
        }
    }

    // A 0 byte or a malformed sequence of one kind or another.
    std::string Faulty() {
        std::string s;
        switch (Below(12)) {
            case 0:
                return std::string(1, '\0');
            case 1:  // stray continuation bytes
                for (size_t k = Below(3) + 1; k > 0; --k) s += Continuation();
                return s;
            case 2:  // over-long two bytes
                return {static_cast<char>(Between(0xC0, 0xC1)), Continuation()};
            case 3:  // over-long three bytes
                return {'\xE0', static_cast<char>(Between(0x80, 0x9F)), Continuation()};
            case 4:  // over-long four bytes
                return {'\xF0', static_cast<char>(Between(0x80, 0x8F)), Continuation(),
                        Continuation()};
            case 5:  // surrogate
                return {'\xED', static_cast<char>(Between(0xA0, 0xBF)), Continuation()};
            case 6:  // above U+10FFFF
                return {'\xF4', static_cast<char>(Between(0x90, 0xBF)), Continuation(),
                        Continuation()};
            case 7:  // a lead that no character has
                s += static_cast<char>(Between(0xF5, 0xFF));
                for (size_t k = Below(4); k > 0; --k) s += Continuation();
                return s;
            case 8:  // a continuation byte too many
                return Utf8Of(Between(0x80, 0x10FFFF) | 0x80) + Continuation();
            default: {  // truncated: the rest of the text follows at once
                const std::string whole = Utf8Of(Between(0x80, 0x10FFFF) | 0x80);
                return whole.substr(0, Below(whole.size() - 1) + 1);
            }
        }
    }

    // Well-formed characters up to `size` bytes or a little beyond.
    void FillTo(std::string& s, size_t size) {
        while (s.size() < size) s += WellFormed();
    }

  private:
    std::mt19937 random_;
};

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
        hex += ' ';
    }
    return hex;
}

struct TLoaded {
    std::u16string text;
    std::string message;
};

// DecodeFileText's text, or the message of its failure. The bytes are copied to a buffer exactly
// as long as they are, so that the address sanitizer sees a read past their end.
TLoaded Load(const std::string& bytes) {
    const std::unique_ptr<char[]> exact(new char[bytes.size() + (bytes.empty() ? 1 : 0)]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    try {
        return {DecodeFileText(std::string_view(exact.get(), bytes.size()), "t"), ""};
    } catch (const Exception& e) {
        return {u"", e.Message()};
    }
}

// With and without a UTF-8 mark: the plain decoder's text, or its message.
void CheckText(const std::string& bytes) {
    for (const std::string& file : {Bom8(bytes), bytes}) {
        const TPlainOutcome expected = PlainDecodeFile(file);
        const TLoaded loaded = Load(file);
        ASSERT_EQ(loaded.message, PlainFailure(expected, "t")) << Hex(file);
        ASSERT_TRUE(loaded.text == expected.text) << Hex(file);
    }
}

TEST(PlainTextDecoder, KnowsEveryFault) {
    // The reference must itself be right for the comparison to mean anything.
    using Fault = TPlainOutcome::Fault;
    const struct {
        std::string bytes;
        Fault fault;
        size_t offset;
    } cases[] = {
        {"ab\xC3\xA9", Fault::None, 0},
        {"a\x80", Fault::NotUtf8, 1},
        {"\xC1\xBF", Fault::NotUtf8, 0},
        {"x\xE0\x9F\xBF", Fault::NotUtf8, 1},
        {"\xF0\x8F\xBF\xBF", Fault::NotUtf8, 0},
        {"\xED\xA0\x80", Fault::NotUtf8, 0},
        {"\xF4\x90\x80\x80", Fault::NotUtf8, 0},
        {"\xF5\x80\x80\x80", Fault::NotUtf8, 0},
        {"ab\xE2\x82", Fault::NotUtf8, 2},
        {"\xE2\x82x", Fault::NotUtf8, 0},
        {std::string("a\0b", 3), Fault::Nul, 1},
        {std::string("\xC3\0", 2), Fault::NotUtf8, 0},
        {"\xF4\x8F\xBF\xBF\xEF\xBF\xBF\xED\x9F\xBF", Fault::None, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.bytes));
        const TPlainOutcome outcome = PlainUtf8(c.bytes);
        EXPECT_EQ(outcome.fault, c.fault);
        if (c.fault != Fault::None) {
            EXPECT_EQ(outcome.offset, c.offset);
        }
    }
    EXPECT_TRUE(PlainDecodeFile("\xF0\x9F\x98\x80\r\r\n\n").text == u"\U0001F600\r\n\r\n\r\n");
    EXPECT_EQ(PlainCp1252(0x80), u'\u20AC');
    EXPECT_EQ(PlainCp1252(0x81), u'\u0081');
}

TEST(DecodeFileText, AgreesWithThePlainDecoderAcrossStepBoundaries) {
    TextMaker maker(20261215);
    for (int round = 0; round < 4000; ++round) {
        SCOPED_TRACE(round);
        // One piece, well-formed or not, a few bytes either side of an 8-byte step's end.
        for (const size_t boundary : {8, 16, 24, 64}) {
            std::string bytes;
            maker.FillTo(bytes, boundary - 5 + maker.Below(9));
            bytes += maker.Below(3) == 0 ? maker.WellFormed() : maker.Faulty();
            maker.FillTo(bytes, bytes.size() + maker.Below(48));
            CheckText(bytes);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(DecodeFileText, AgreesWithThePlainDecoderOnLongTexts) {
    TextMaker maker(4096);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        std::string bytes;
        const size_t size = 100 + maker.Below(9000);
        while (bytes.size() < size) {
            bytes += maker.Below(400) == 0 ? maker.Faulty() : maker.WellFormed();
        }
        CheckText(bytes);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
