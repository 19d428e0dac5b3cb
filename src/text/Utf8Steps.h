// The character steps the ways of decoding UTF-8 share, and the vector ways, each in its own
// file: Utf8Decoding.cpp holds the portable way and the choice among them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "text/Utf8Decoding.h"

// Every way has one shape: a vector step takes a run of bytes when it can, and one character at
// a time is taken otherwise (the last bytes of the text, a window that holds a fault). Every
// vector step starts and ends at a character boundary, so the steps can be mixed freely and
// the characters before a step are always complete and checked.
//
// Line breaks are decided byte by byte, without state: a CR gives CR, and LF too unless an LF
// follows; an LF gives LF, and CR before it unless a CR precedes. That makes CR LF, lone CR and
// lone LF each CR LF wherever a step boundary falls.
namespace utf8steps {

// The output goes through a buffer that stays in the cache and is appended to the reserved
// result block by block. Each byte gives at most two units; the slack covers a step that runs
// past the block's end and vector stores of which only a part counts.
constexpr size_t kBlockBytes = 4096;
constexpr size_t kBufferUnits = 2 * kBlockBytes + 128;

inline bool IsBreak(unsigned c) {
    return c == '\r' || c == '\n';
}
inline bool IsContinuation(unsigned b) {
    return (b & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at p (first byte 0x80 or above), 0 when malformed.
inline size_t SequenceLength(const unsigned char* p, size_t available) {
    const unsigned b0 = p[0];
    if (b0 < 0xC2) return 0;
    if (b0 < 0xE0) return available >= 2 && IsContinuation(p[1]) ? 2 : 0;
    if (b0 < 0xF0) {
        if (available < 3) return 0;
        const unsigned low = b0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = b0 == 0xED ? 0x9F : 0xBF;
        return p[1] >= low && p[1] <= high && IsContinuation(p[2]) ? 3 : 0;
    }
    if (b0 < 0xF5) {
        if (available < 4) return 0;
        const unsigned low = b0 == 0xF0 ? 0x90 : 0x80;
        const unsigned high = b0 == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= low && p[1] <= high && IsContinuation(p[2]) && IsContinuation(p[3]) ? 4 : 0;
    }
    return 0;
}

inline void PutSequence(const unsigned char* p, size_t length, char16_t*& out) {
    const unsigned b0 = p[0];
    if (length == 2) {
        *out++ = static_cast<char16_t>(((b0 & 0x1F) << 6) | (p[1] & 0x3F));
    } else if (length == 3) {
        *out++ = static_cast<char16_t>(((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
    } else {
        const uint32_t c = (((b0 & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
                            (p[3] & 0x3Fu)) -
                           0x10000;
        *out++ = static_cast<char16_t>(0xD800 + (c >> 10));
        *out++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// An ASCII character other than U+0000 at s[i], line breaks by the rule above.
inline void PutAscii(const unsigned char* s, size_t n, size_t i, char16_t*& out) {
    const unsigned c = s[i];
    if (c == '\r') {
        *out++ = u'\r';
        if (i + 1 == n || s[i + 1] != '\n') *out++ = u'\n';
    } else if (c == '\n') {
        if (i == 0 || s[i - 1] != '\r') *out++ = u'\r';
        *out++ = u'\n';
    } else {
        *out++ = static_cast<char16_t>(c);
    }
}

// One character at s[i]; false, with the fault, when it is malformed or U+0000.
inline bool StepCharacter(const unsigned char* s, size_t n, size_t& i, char16_t*& out,
                          Utf8Fault& fault) {
    const unsigned c = s[i];
    if (c >= 0x80) {
        const size_t length = SequenceLength(s + i, n - i);
        if (length == 0) {
            fault = {Utf8Fault::Kind::Malformed, i};
            return false;
        }
        PutSequence(s + i, length, out);
        i += length;
        return true;
    }
    if (c == 0) {
        fault = {Utf8Fault::Kind::Nul, i};
        return false;
    }
    PutAscii(s, n, i, out);
    i += 1;
    return true;
}

inline void PutFinalBreak(const unsigned char* s, size_t n, std::u16string& result) {
    if (n > 0 && !IsBreak(s[n - 1])) result.append(u"\r\n", 2);
}

// The loop every way shares. The output is staged block by block in a buffer that stays in the
// cache; within a block `vectorStep(s, n, i, out)` takes as many bytes at once as it can and
// returns false where the character at s + i must be taken on its own. A way built for other
// vector units calls this from a function flattened for them, so that its steps inline here.
template <class VectorStep>
inline Utf8Fault JoinBlocks(const unsigned char* s, size_t n, std::u16string& result,
                            VectorStep vectorStep) {
    char16_t buffer[kBufferUnits];
    Utf8Fault fault;
    size_t i = 0;
    while (i < n) {
        const size_t blockEnd = std::min(n, i + kBlockBytes);
        char16_t* out = buffer;
        while (i < blockEnd) {
            if (vectorStep(s, n, i, out)) continue;
            if (!StepCharacter(s, n, i, out, fault)) return fault;
        }
        result.append(buffer, static_cast<size_t>(out - buffer));
    }
    PutFinalBreak(s, n, result);
    return fault;
}

#if defined(__x86_64__) || defined(__i386__)
// 16 bytes a step with AVX2; 32 with AVX-512 (BW, VL and VBMI2). Only for processors that have
// them.
Utf8Fault JoinAvx2(const unsigned char* s, size_t n, std::u16string& result);
Utf8Fault JoinAvx512(const unsigned char* s, size_t n, std::u16string& result);
#endif

}  // namespace utf8steps
