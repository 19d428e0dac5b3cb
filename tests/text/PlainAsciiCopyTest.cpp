/*
 * Holds each copier from PlainAsciiCopiers against a slow reference that looks at one unit at a
 * time. A copier gets UTF-16 text and a number of blocks, writes one byte per unit and returns how
 * many units it copied before the first that is not plain. The tests start from wholly plain text,
 * put a single unit into it and let Check compare both the count and the copied bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/PlainAsciiCopy.h"

namespace {

// 0x7F counts as plain, as do tab, LF and CR; the other controls and the markup characters &, <
// and > do not.
bool IsPlain(char16_t c) {
    return (c >= 0x20 && c <= 0x7F && c != '&' && c != '<' && c != '>') || c == '\t' || c == '\n' ||
           c == '\r';
}

// What every copier must give, a unit at a time.
size_t ReferencePlainUnits(const std::u16string& text, size_t blocks) {
    size_t n = 0;
    while (n < blocks * kPlainBlock && IsPlain(text[n])) ++n;
    return n;
}

// The repeated line holds both ends of the plain range, space and 0x7F, and the three plain
// controls.
std::u16string PlainText(size_t units) {
    static constexpr std::u16string_view kLine = u"Plain text, 0-9 (a+b)*c = [d] {e} ~\t\x7F\r\n";
    std::u16string text;
    while (text.size() < units) text += kLine;
    text.resize(units);
    return text;
}

// Units that must stop the copy, among them ones that narrow to a plain byte if narrowed
// carelessly (0x0109 to tab, 0x8041 to "A" by truncation).
const char16_t kStoppers[] = {0x00,   0x08,   0x0B,   0x0C,   0x0E,  0x1F,   u'&',
                              u'<',   u'>',   0x80,   0xFF,   0x100, 0x0109, 0x0141,
                              0x8041, 0xD800, 0xDC00, 0xFFFE, 0xFFFF};

class PlainAsciiCopyTest : public ::testing::TestWithParam<TPlainAsciiCopier> {
  protected:
    // The text must hold at least `blocks` whole blocks. Bytes of `out` past the returned count
    // are not compared, so a copier may leave anything there.
    void Check(const std::u16string& text, size_t blocks) {
        // PlainText has no '?', so a unit counted but never written shows up as a difference.
        std::string out(blocks * kPlainBlock, '?');
        const size_t plain = GetParam()(text.data(), out.data(), blocks);
        ASSERT_EQ(plain, ReferencePlainUnits(text, blocks));
        for (size_t i = 0; i < plain; ++i) {
            ASSERT_EQ(static_cast<char16_t>(static_cast<unsigned char>(out[i])), text[i])
                << "at " << i;
        }
    }
};

TEST_P(PlainAsciiCopyTest, CopiesPlainTextWhole) {
    // With 0 blocks the copier must return 0.
    for (const size_t blocks : {0u, 1u, 2u, 3u, 4u, 5u, 17u}) {
        SCOPED_TRACE(blocks);
        Check(PlainText(blocks * kPlainBlock), blocks);
    }
}

TEST_P(PlainAsciiCopyTest, StopsAtTheFirstUnitThatIsNotPlain) {
    constexpr size_t kBlocks = 5;  // an odd count: a step of two blocks and a lone last one
    for (const char16_t stopper : kStoppers) {
        for (size_t at = 0; at < kBlocks * kPlainBlock; ++at) {
            SCOPED_TRACE(testing::Message()
                         << "unit " << static_cast<unsigned>(stopper) << " at " << at);
            std::u16string text = PlainText(kBlocks * kPlainBlock);
            text[at] = stopper;
            Check(text, kBlocks);
            // An ASSERT in Check leaves only Check, so the loop has to stop itself.
            if (HasFatalFailure()) return;
        }
    }
}

TEST_P(PlainAsciiCopyTest, EveryUnitBelow0x100IsClassedAlone) {
    for (unsigned unit = 0; unit < 0x100; ++unit) {
        SCOPED_TRACE(unit);
        std::u16string text = PlainText(2 * kPlainBlock);
        // The unit sits inside the second block, after a whole plain one: '<' must give
        // kPlainBlock + 7, 'A' the full 2 * kPlainBlock.
        text[kPlainBlock + 7] = static_cast<char16_t>(unit);
        Check(text, 2);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCopierThisProcessorRuns, PlainAsciiCopyTest,
                         ::testing::ValuesIn(PlainAsciiCopiers()));

TEST(PlainAsciiCopy, TheCopyInUseStopsAtMarkup) {
    const std::u16string text = PlainText(3 * kPlainBlock) + u"<";
    std::string out(4 * kPlainBlock, '?');
    EXPECT_EQ(CopyPlainAscii(text.data(), out.data(), 4), 3 * kPlainBlock);
    // The last unit, '<', is left out; the others are all below 0x80, so narrowing them one by one
    // loses nothing.
    EXPECT_EQ(out.substr(0, 3 * kPlainBlock), std::string(text.begin(), text.end() - 1));
}

}  // namespace
