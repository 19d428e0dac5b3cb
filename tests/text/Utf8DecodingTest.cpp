// The UTF-8 decoder's vector steps held against a plain decoder written here: random texts of
// every kind of sequence, well-formed and malformed, with line breaks and 0 bytes placed across
// the 16-, 32- and 64-byte steps, through every way this processor can run and through
// DecodeFileText with and without a UTF-8 mark.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "text/TextFileDecoder.h"
#include "text/Utf8Decoding.h"
#include "common/Exceptions.h"

namespace {

// ------------------------------------------------------------------------------------------
// The plain decoder: a code point at a time, lines split and joined as the loader does.

struct Outcome {
    // On a fault this keeps what was decoded before it; no check compares that partial text.
    std::u16string text;
    Utf8Fault::Kind fault = Utf8Fault::Kind::None;
    // Counted from the first byte handed to the decoder, so a mark stripped beforehand is not
    // included. It stays 0 when there is no fault, and is not compared then.
    size_t offset = 0;
};

// Expects a code point up to 0x10FFFF that is no surrogate; PlainUtf8 rules out the rest before
// calling.
void AppendCodePoint(uint32_t c, std::u16string& text) {
    if (c < 0x10000) {
        text += static_cast<char16_t>(c);
    } else {
        // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give 0xD83D, and its lower
        // ten, 0x200, give 0xDE00.
        text += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        text += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
}

// A CR LF, lone CR or lone LF at bytes[i]: CR LF appended, the bytes it took returned.
size_t JoinBreak(const std::string& bytes, size_t i, std::u16string& text) {
    text += u"\r\n";
    // The length test comes before the look at the next byte, so a CR at the very end counts as a
    // lone one. In CR CR LF the first CR takes one byte and the pair after it two, which makes two
    // breaks.
    return bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n' ? 2 : 1;
}

void CloseLastLine(const std::string& bytes, std::u16string& text) {
    // Looks at the source bytes, not the decoded text. An empty input stays empty instead of
    // gaining a line.
    if (!bytes.empty() && bytes.back() != '\r' && bytes.back() != '\n') text += u"\r\n";
}

// Advances only past complete, accepted characters, so a fault found anywhere in a sequence is
// reported at its lead byte. The offsets expected of the vector decoders and of the file messages
// all rest on this.
Outcome PlainUtf8(const std::string& bytes) {
    Outcome outcome;
    const size_t n = bytes.size();
    size_t i = 0;
    // Reads i by reference at the moment of the call, which is still the start of the current
    // sequence.
    auto fail = [&](Utf8Fault::Kind kind) {
        outcome.fault = kind;
        outcome.offset = i;
        return outcome;
    };
    while (i < n) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // Only a 0 byte where a character should begin counts as a NUL. One inside a sequence
        // fails the continuation test instead: C3 00 is malformed at 0, not a NUL at 1.
        if (b == 0) return fail(Utf8Fault::Kind::Nul);
        if (b == '\r' || b == '\n') {
            i += JoinBreak(bytes, i, outcome.text);
            continue;
        }
        if (b < 0x80) {
            outcome.text += static_cast<char16_t>(b);
            ++i;
            continue;
        }
        // The smallest code point that needs this many bytes; anything below it is an over-long
        // form. E0 9F BF decodes to 0x7FF, under the 0x800 of three bytes, and is refused.
        size_t length = 0;
        uint32_t c = 0;
        uint32_t least = 0;
        // C0 and C1 are let in here and fall to the range test below: C1 BF gives 0x7F, less than
        // 0x80. In the same way F5 to F7 pass as four-byte leads and then exceed 0x10FFFF.
        if (b >= 0xC0 && b < 0xE0) {
            length = 2, c = b & 0x1Fu, least = 0x80;
        } else if (b >= 0xE0 && b < 0xF0) {
            length = 3, c = b & 0x0Fu, least = 0x800;
        } else if (b >= 0xF0 && b < 0xF8) {
            length = 4, c = b & 0x07u, least = 0x10000;
        } else {
            // Left over are continuation bytes without a lead, 80 to BF, and F8 to FF.
            return fail(Utf8Fault::Kind::Malformed);
        }
        // Must precede the loop, which reads all the bytes of the sequence. In "ab" E2 82 the lead
        // at 2 needs three bytes of a text that ends at 4, so the fault is at 2.
        if (i + length > n) return fail(Utf8Fault::Kind::Malformed);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return fail(Utf8Fault::Kind::Malformed);
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            c = (c << 6) | (next & 0x3Fu);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return fail(Utf8Fault::Kind::Malformed);
        }
        AppendCodePoint(c, outcome.text);
        i += length;
    }
    CloseLastLine(bytes, outcome.text);
    return outcome;
}

// Has no failure of its own, and a 0 byte would come through as U+0000. CheckFiles therefore deals
// with texts holding one before it calls this.
std::u16string PlainCp1252(const std::string& bytes) {
    static const char16_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::u16string text;
    for (size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == '\r' || b == '\n') {
            i += JoinBreak(bytes, i, text);
            continue;
        }
        // Only 80 to 9F need the table; the other bytes equal their code points, so E9 becomes
        // U+00E9.
        text += b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : static_cast<char16_t>(b);
        ++i;
    }
    CloseLastLine(bytes, text);
    return text;
}

// ------------------------------------------------------------------------------------------
// Random texts

std::string Utf8Of(uint32_t c) {
    // Encodes surrogates without complaint, so a caller that wants well-formed text has to keep
    // them out, as WellFormed does.
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// Makes pieces of text from one random sequence. Every draw moves that sequence on, so a round's
// text depends on all draws before it: a failing round is reproduced by running the test from its
// start, and adding a draw changes all later texts.
class TextMaker {
  public:
    explicit TextMaker(uint32_t seed) : random_(seed) {}

    // Needs n of at least 1, since n - 1 would wrap around for 0.
    size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    uint32_t Between(uint32_t low, uint32_t high) {
        return std::uniform_int_distribution<uint32_t>(low, high)(random_);
    }
    char Continuation() { return static_cast<char>(Between(0x80, 0xBF)); }

    // A character or a short run that is well-formed UTF-8, edges of each range included.
    std::string WellFormed() {
        // 0xD7FF and 0xE000 lie on either side of the surrogates.
        static const uint32_t kEdges[] = {0x80,   0x7FF,   0x800,   0xD7FF,  0xE000,
                                          0xFFFF, 0x10000, 0xFFFFF, 0x10FFFF};
        // Two- and three-byte characters have two cases each and single letters take the two
        // values left over, so each of these comes up twice as often as any other kind.
        switch (Below(11)) {
            case 0:
                // A run of up to 40 ASCII bytes can fill a whole 16- or 32-byte step.
                return std::string(Below(40) + 1, static_cast<char>(Between('!', '~')));
            case 1:
                return std::string(1, static_cast<char>(Between(1, 0x7F)));
            case 2:
                // CR LF half of the time, else CR or LF alike. A lone CR followed by a piece that
                // starts with LF becomes one CR LF, which the plain decoder sees the same way in
                // the finished text.
                return Below(2) ? "\r\n" : Below(2) ? "\r" : "\n";
            case 3:
            case 4:
                return Utf8Of(Between(0x80, 0x7FF));
            case 5:
            case 6: {
                // Draws from a range shortened by the 0x800 surrogates and shifts the upper part
                // over them: 0xD7FF stays, 0xD800 becomes 0xE000 and 0xF7FF becomes 0xFFFF.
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
        // A piece is not sure to stay faulty in its surroundings: a stray continuation byte may
        // complete a truncated sequence before it. Callers therefore take the expected outcome
        // from PlainUtf8 over the finished text.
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
                // May add none, which leaves the lead alone before whatever follows.
                for (size_t k = Below(4); k > 0; --k) s += Continuation();
                return s;
            case 8:  // a continuation byte too many
                return Utf8Of(Between(0x80, 0x10FFFF) | 0x80) + Continuation();
            default: {  // truncated: the rest of the text follows at once
                const std::string whole = Utf8Of(Between(0x80, 0x10FFFF) | 0x80);
                // Keeps the lead and drops at least one byte: of three bytes one or two remain.
                // The whole has at least two bytes, so Below is not given 0.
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

// ------------------------------------------------------------------------------------------
// Checks

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : bytes) {
        // A plain char may be negative, which would make the shifted value a negative index.
        const auto b = static_cast<unsigned char>(c);
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
        hex += ' ';
    }
    return hex;
}

// Through every way of decoding, from a buffer exactly as long as the text, so that a read past
// its end is seen by the address sanitizer.
void CheckJoiners(const std::string& bytes, const Outcome& expected) {
    const size_t n = bytes.size();
    const std::unique_ptr<unsigned char[]> exact(new unsigned char[n == 0 ? 1 : n]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    const std::vector<TUtf8LineJoiner> joiners = Utf8LineJoiners();
    for (size_t j = 0; j < joiners.size(); ++j) {
        std::u16string text;
        const Utf8Fault fault = joiners[j](exact.get(), n, text);
        // A fatal assertion leaves only this function, so the tests ask HasFatalFailure before
        // they go on.
        ASSERT_EQ(fault.kind, expected.fault) << "joiner " << j << ", bytes " << Hex(bytes);
        if (fault.kind == Utf8Fault::Kind::None) {
            // Compared as a truth value so that a failure prints the source bytes rather than two
            // long texts.
            ASSERT_TRUE(text == expected.text) << "joiner " << j << ", bytes " << Hex(bytes);
        } else {
            ASSERT_EQ(fault.offset, expected.offset) << "joiner " << j << ", bytes " << Hex(bytes);
        }
    }
}

std::string Message(const char* reason, size_t offset) {
    return std::string("File \"t\" ") + reason + std::to_string(offset);
}

// DecodeFileText's text, or the message of its failure.
struct Loaded {
    std::u16string text;
    std::string failure;
};

Loaded Load(const std::string& bytes) {
    try {
        return {DecodeFileText(bytes, "t"), ""};
    } catch (const Exception& e) {
        return {u"", e.Message()};
    }
}

// The decoder's offsets start after the mark but the messages count from the start of the file: a
// fault at 5 behind a three-byte mark is reported at byte 8.
std::string FailureOf(const Outcome& outcome, size_t markSize) {
    if (outcome.fault == Utf8Fault::Kind::Malformed) {
        return Message("is not valid UTF-8 at byte ", markSize + outcome.offset);
    }
    if (outcome.fault == Utf8Fault::Kind::Nul) {
        return Message("holds a NUL character at byte ", markSize + outcome.offset);
    }
    return "";
}

void CheckFiles(const std::string& bytes, const Outcome& expected) {
    const Loaded marked = Load("\xEF\xBB\xBF" + bytes);
    ASSERT_EQ(marked.failure, FailureOf(expected, 3)) << Hex(bytes);
    if (expected.fault == Utf8Fault::Kind::None) {
        ASSERT_TRUE(marked.text == expected.text) << Hex(bytes);
    }

    // Without a mark: a 0 byte anywhere fails, else malformed UTF-8 is Windows-1252.
    for (const std::string mark : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"}) {
        // Such bytes would be decoded without their first two or three, or as UTF-16, and expected
        // describes neither.
        if (bytes.compare(0, mark.size(), mark) == 0) return;  // read as a mark of its own
    }
    const Loaded unmarked = Load(bytes);
    // Searched in the raw bytes, not taken from expected, because the two can differ: C3 00 is
    // malformed at 0 behind a mark, but without one it fails for the NUL at byte 1.
    const size_t nul = bytes.find('\0');
    if (nul != std::string::npos) {
        ASSERT_EQ(unmarked.failure, Message("holds a NUL character at byte ", nul)) << Hex(bytes);
        return;
    }
    ASSERT_EQ(unmarked.failure, "") << Hex(bytes);
    const std::u16string wanted =
        expected.fault == Utf8Fault::Kind::None ? expected.text : PlainCp1252(bytes);
    ASSERT_TRUE(unmarked.text == wanted) << Hex(bytes);
}

void CheckText(const std::string& bytes) {
    const Outcome expected = PlainUtf8(bytes);
    CheckJoiners(bytes, expected);
    CheckFiles(bytes, expected);
}

// ------------------------------------------------------------------------------------------

TEST(Utf8Decoding, ThePlainDecoderKnowsEveryFault) {
    // The reference must itself be right for the comparison to mean anything.
    const struct {
        std::string bytes;
        Utf8Fault::Kind fault;
        size_t offset;
    } cases[] = {
        {"ab\xC3\xA9", Utf8Fault::Kind::None, 0},
        {"a\x80", Utf8Fault::Kind::Malformed, 1},
        {"\xC1\xBF", Utf8Fault::Kind::Malformed, 0},
        {"x\xE0\x9F\xBF", Utf8Fault::Kind::Malformed, 1},
        {"\xF0\x8F\xBF\xBF", Utf8Fault::Kind::Malformed, 0},
        {"\xED\xA0\x80", Utf8Fault::Kind::Malformed, 0},
        {"\xF4\x90\x80\x80", Utf8Fault::Kind::Malformed, 0},
        {"\xF5\x80\x80\x80", Utf8Fault::Kind::Malformed, 0},
        {"ab\xE2\x82", Utf8Fault::Kind::Malformed, 2},
        {"\xE2\x82x", Utf8Fault::Kind::Malformed, 0},
        {std::string("a\0b", 3), Utf8Fault::Kind::Nul, 1},
        {std::string("\xC3\0", 2), Utf8Fault::Kind::Malformed, 0},
        {"\xF4\x8F\xBF\xBF\xEF\xBF\xBF\xED\x9F\xBF", Utf8Fault::Kind::None, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.bytes));
        const Outcome outcome = PlainUtf8(c.bytes);
        EXPECT_EQ(outcome.fault, c.fault);
        if (c.fault != Utf8Fault::Kind::None) {
            EXPECT_EQ(outcome.offset, c.offset);
        }
    }
    // CR, CR LF and LF make three breaks, and as the text ends in one, no further break is added.
    EXPECT_TRUE(PlainUtf8("\xF0\x9F\x98\x80\r\r\n\n").text == u"\U0001F600\r\n\r\n\r\n");
}

TEST(Utf8Decoding, EveryWayAgreesWithThePlainDecoderAcrossStepBoundaries) {
    TextMaker maker(20261215);
    for (int round = 0; round < 4000; ++round) {
        SCOPED_TRACE(round);
        // One piece, well-formed or not, a few bytes either side of a step boundary.
        for (const size_t boundary : {16, 32, 64}) {
            std::string bytes;
            // Aims at 5 bytes before to 3 after the boundary, 11 to 19 for 16; the last piece may
            // overshoot that.
            maker.FillTo(bytes, boundary - 5 + maker.Below(9));
            bytes += maker.Below(3) == 0 ? maker.WellFormed() : maker.Faulty();
            // Adding nothing is possible, so that a truncated sequence also meets the end of the
            // buffer.
            maker.FillTo(bytes, bytes.size() + maker.Below(48));
            CheckText(bytes);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(Utf8Decoding, EveryWayAgreesWithThePlainDecoderOnLongTexts) {
    // Texts across the 4096-byte blocks the output is gathered in, mostly well-formed.
    TextMaker maker(4096);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        std::string bytes;
        // 100 to 9099 bytes, enough to span more than two blocks.
        const size_t size = 100 + maker.Below(9000);
        while (bytes.size() < size) {
            // At one piece in 400, a fault tends to come after a long well-formed stretch.
            bytes += maker.Below(400) == 0 ? maker.Faulty() : maker.WellFormed();
        }
        CheckText(bytes);
        if (HasFatalFailure()) return;
    }
}

TEST(Utf8Decoding, MeasureFindsTheSameFaultAndCountsTheUnits) {
    TextMaker maker(7);
    for (int round = 0; round < 2000; ++round) {
        SCOPED_TRACE(round);
        std::string bytes;
        maker.FillTo(bytes, maker.Below(60));
        // Odd rounds stay well-formed, so the unit count is checked as well as the faults.
        if (round % 2 == 0) bytes += maker.Faulty();
        maker.FillTo(bytes, bytes.size() + maker.Below(20));
        const Outcome expected = PlainUtf8(bytes);
        size_t units = 0;
        const Utf8Fault fault =
            MeasureUtf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), units);
        ASSERT_EQ(fault.kind, expected.fault) << Hex(bytes);
        if (fault.kind != Utf8Fault::Kind::None) {
            ASSERT_EQ(fault.offset, expected.offset) << Hex(bytes);
            continue;
        }
        // Joined, each break is CR LF and an unterminated last line gains one.
        size_t lone = 0;
        // MeasureUtf8 counts a break as it stands, so a lone CR or LF is one unit where the joined
        // text has two. A CR LF already counts as two and needs no correction.
        for (size_t i = 0; i < bytes.size(); ++i) {
            const bool crLf = bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n';
            if ((bytes[i] == '\r' || bytes[i] == '\n') && !crLf) ++lone;
            // Steps over the LF of the pair, which would otherwise be counted as a lone one.
            if (crLf) ++i;
        }
        const bool open = !bytes.empty() && bytes.back() != '\r' && bytes.back() != '\n';
        ASSERT_EQ(units + lone + (open ? 2 : 0), expected.text.size()) << Hex(bytes);
    }
}

}  // namespace
