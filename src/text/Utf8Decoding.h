// UTF-8 file text to UTF-16 in one pass: each byte is checked as it is decoded, and the lines are
// joined with CR LF on the way. Long files of mixed scripts are common, so where the processor
// has the vector units for it the bytes are checked and decoded 16 or 32 at a time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The first thing that stops UTF-8 decoding.
struct Utf8Fault {
    enum class Kind { None, Malformed, Nul };
    Kind kind = Kind::None;
    size_t offset = 0;  // of a malformed sequence's first byte, or of the 0 byte
};

// Appends the text of the UTF-8 bytes `s[0..n)` to `result`: every CR LF, lone CR and lone LF
// becomes CR LF, and an unterminated last line gains one. Stops at whichever comes first: a
// malformed sequence (a stray continuation byte, an over-long form, a surrogate, a value above
// U+10FFFF, a bad or missing continuation byte) or a 0 byte; `result` then holds a part of the
// text. Every byte gives at most one unit and a lone break two, so a result reserved to
// n + (CR and LF bytes) + 2 units never grows. The widest vector unit of the processor is used;
// what it does is the same on every processor.
Utf8Fault AppendUtf8Lines(const unsigned char* s, size_t n, std::u16string& result);

// The fault AppendUtf8Lines would stop at, without decoding; `units` is set to the UTF-16 units
// of the characters before it, each line break counted once. For when memory is short.
Utf8Fault MeasureUtf8(const unsigned char* s, size_t n, size_t& units);

// One way of doing AppendUtf8Lines.
using TUtf8LineJoiner = Utf8Fault (*)(const unsigned char* s, size_t n, std::u16string& result);

// Every way of doing AppendUtf8Lines that this processor can run, the one it uses first: each
// must give the same result, and tests hold them against each other.
std::vector<TUtf8LineJoiner> Utf8LineJoiners();
