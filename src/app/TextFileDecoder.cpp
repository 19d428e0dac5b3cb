#include "app/TextFileDecoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "common/Exceptions.h"
#include "common/LargePages.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Files run to hundreds of MiB, so the text is decoded, split and joined in one pass straight
// into the output, reserved once from a scan that counts what the output will need. The scan
// also checks everything that can fail, so the output is only built for a text that will be
// returned. Runs of plain ASCII (or of UTF-16 units without CR and LF) move 16 bytes at a time.

namespace {

constexpr size_t kNotFound = std::numeric_limits<size_t>::max();

// ---------------------------------------------------------------------------------------------
// Messages

[[noreturn]] void FailNotUtf8(const std::string& fileName, size_t offset) {
    throw Exception("File \"" + fileName + "\" is not valid UTF-8 at byte " +
                    std::to_string(offset));
}

[[noreturn]] void FailNul(const std::string& fileName, size_t offset) {
    throw Exception("File \"" + fileName + "\" holds a NUL character at byte " +
                    std::to_string(offset));
}

// A 16-bit mask's bits, without a call into the runtime on machines without POPCNT.
inline size_t CountBits(unsigned mask) {
    mask = mask - ((mask >> 1) & 0x5555u);
    mask = (mask & 0x3333u) + ((mask >> 2) & 0x3333u);
    mask = (mask + (mask >> 4)) & 0x0F0Fu;
    return (mask + (mask >> 8)) & 0x1Fu;
}

// ---------------------------------------------------------------------------------------------
// Byte-order mark

enum class Encoding { Ansi, Utf16Le, Utf16Be, Utf8 };

struct Detected {
    Encoding encoding;
    size_t bodyStart;
};

Detected DetectEncoding(const unsigned char* s, size_t n) {
    if (n >= 2 && s[0] == 0xFF && s[1] == 0xFE) return {Encoding::Utf16Le, 2};
    if (n >= 2 && s[0] == 0xFE && s[1] == 0xFF) return {Encoding::Utf16Be, 2};
    if (n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) return {Encoding::Utf8, 3};
    return {Encoding::Ansi, 0};
}

// ---------------------------------------------------------------------------------------------
// 8-bit text: scanning

bool IsBreak(unsigned c) {
    return c == '\r' || c == '\n';
}
bool IsContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at p (first byte 0x80 or above), 0 when malformed:
// a stray continuation byte, an over-long form, a surrogate, a value above U+10FFFF, a bad or
// missing continuation byte.
size_t Utf8SequenceLength(const unsigned char* p, size_t available) {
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

struct Scan {
    size_t units = 0;   // UTF-16 code units of the decoded text
    size_t breaks = 0;  // CR and LF characters in it
    size_t invalidAt = kNotFound;
};

#if defined(__SSE2__)
inline int BreakMask8(__m128i v) {
    const __m128i cr = _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'));
    const __m128i lf = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
    return _mm_movemask_epi8(_mm_or_si128(cr, lf));
}
#endif

size_t CountBreaks8(const unsigned char* s, size_t n) {
    size_t breaks = 0;
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        breaks += CountBits(static_cast<unsigned>(BreakMask8(v)));
    }
#endif
    for (; i < n; ++i) breaks += IsBreak(s[i]);
    return breaks;
}

// Checks the bytes as UTF-8 up to the first malformed sequence and counts what they decode to.
Scan ScanUtf8(const unsigned char* s, size_t n) {
    Scan scan;
    size_t i = 0;
    while (i < n) {
#if defined(__SSE2__)
        if (i + 16 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
            const unsigned breaks = static_cast<unsigned>(BreakMask8(v));
            if (high == 0) {
                scan.breaks += CountBits(breaks);
                scan.units += 16;
                i += 16;
                continue;
            }
            const unsigned ascii = static_cast<unsigned>(__builtin_ctz(high));
            scan.breaks += CountBits(breaks & ((1u << ascii) - 1));
            scan.units += ascii;
            i += ascii;
        }
#endif
        const unsigned c = s[i];
        if (c < 0x80) {
            scan.units += 1;
            scan.breaks += IsBreak(c);
            i += 1;
            continue;
        }
        // Non-ASCII characters tend to come in runs (a word of Cyrillic, of CJK): take the whole
        // run here rather than going back to the 16-byte test after each one.
        do {
            const size_t length = Utf8SequenceLength(s + i, n - i);
            if (length == 0) {
                scan.invalidAt = i;
                return scan;
            }
            scan.units += length == 4 ? 2 : 1;
            i += length;
        } while (i < n && s[i] >= 0x80);
    }
    return scan;
}

// ---------------------------------------------------------------------------------------------
// 8-bit text: decoding, splitting and joining

// The output is built through a small buffer that stays in the cache and is appended to the
// reserved result block by block. A block of input bytes makes at most two units per byte (a
// lone CR or LF becomes CR LF); the slack covers a step that runs past the block's end and a
// 16-unit store of which only a part counts.
constexpr size_t kBlockBytes = 4096;
constexpr size_t kBlockUnits = 2 * kBlockBytes + 64;

inline void PutBreak(char16_t*& out) {
    out[0] = u'\r';
    out[1] = u'\n';
    out += 2;
}

// Decodes one well-formed UTF-8 sequence (first byte 0x80 or above); the bytes were checked.
struct Utf8Decoder {
    void operator()(const unsigned char* s, size_t& i, char16_t*& out) const {
        const unsigned b0 = s[i];
        if (b0 < 0xE0) {
            *out++ = static_cast<char16_t>(((b0 & 0x1F) << 6) | (s[i + 1] & 0x3F));
            i += 2;
        } else if (b0 < 0xF0) {
            *out++ = static_cast<char16_t>(((b0 & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) |
                                           (s[i + 2] & 0x3F));
            i += 3;
        } else {
            const uint32_t c = (((b0 & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) |
                                ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu)) -
                               0x10000;
            *out++ = static_cast<char16_t>(0xD800 + (c >> 10));
            *out++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
            i += 4;
        }
    }
};

// Windows-1252; its five undefined bytes map to the C1 controls of the same value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

struct Cp1252Decoder {
    void operator()(const unsigned char* s, size_t& i, char16_t*& out) const {
        const unsigned b = s[i++];
        *out++ = b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
    }
};

template <class NonAsciiDecoder>
void JoinLines8(const unsigned char* s, size_t n, std::u16string& result,
                NonAsciiDecoder decodeNonAscii) {
    char16_t buffer[kBlockUnits];
    size_t i = 0;
    while (i < n) {
        const size_t blockEnd = std::min(n, i + kBlockBytes);
        char16_t* out = buffer;
        while (i < blockEnd) {
#if defined(__SSE2__)
            if (i + 16 <= n) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
                const unsigned special =
                    static_cast<unsigned>(_mm_movemask_epi8(v) | BreakMask8(v));
                const __m128i zero = _mm_setzero_si128();
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
                if (special == 0) {
                    out += 16;
                    i += 16;
                    continue;
                }
                const unsigned plain = static_cast<unsigned>(__builtin_ctz(special));
                out += plain;
                i += plain;
            }
#endif
            const unsigned c = s[i];
            if (c >= 0x80) {
                // A run of non-ASCII characters is decoded here as a whole; the block's slack
                // covers a run that ends past the block.
                do {
                    decodeNonAscii(s, i, out);
                } while (i < blockEnd && s[i] >= 0x80);
            } else if (c == '\r') {
                PutBreak(out);
                i += (i + 1 < n && s[i + 1] == '\n') ? 2 : 1;
            } else if (c == '\n') {
                PutBreak(out);
                i += 1;
            } else {
                *out++ = static_cast<char16_t>(c);
                i += 1;
            }
        }
        result.append(buffer, static_cast<size_t>(out - buffer));
    }
    if (n > 0 && !IsBreak(s[n - 1])) result.append(u"\r\n", 2);
}

// ---------------------------------------------------------------------------------------------
// UTF-16 text

template <bool BigEndian>
inline unsigned Unit16(const unsigned char* p) {
    return BigEndian ? (unsigned{p[0]} << 8) | p[1] : p[0] | (unsigned{p[1]} << 8);
}

#if defined(__SSE2__)
// Eight units as loaded by a little-endian machine: a big-endian CR reads as 0x0D00.
template <bool BigEndian>
inline int BreakMask16(__m128i v) {
    const short cr = BigEndian ? 0x0D00 : 0x000D;
    const short lf = BigEndian ? 0x0A00 : 0x000A;
    const __m128i crs = _mm_cmpeq_epi16(v, _mm_set1_epi16(cr));
    const __m128i lfs = _mm_cmpeq_epi16(v, _mm_set1_epi16(lf));
    return _mm_movemask_epi8(_mm_or_si128(crs, lfs));
}
#endif

struct Scan16 {
    size_t breaks = 0;
    size_t nulUnit = kNotFound;
};

template <bool BigEndian>
Scan16 ScanUtf16(const unsigned char* s, size_t units) {
    Scan16 scan;
    size_t u = 0;
#if defined(__SSE2__)
    for (; u + 8 <= units; u += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * u));
        const int nul = _mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128()));
        if (nul != 0) {
            scan.nulUnit = u + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(nul))) / 2;
            return scan;
        }
        scan.breaks += CountBits(static_cast<unsigned>(BreakMask16<BigEndian>(v))) / 2;
    }
#endif
    for (; u < units; ++u) {
        const unsigned c = Unit16<BigEndian>(s + 2 * u);
        if (c == 0) {
            scan.nulUnit = u;
            return scan;
        }
        scan.breaks += IsBreak(c);
    }
    return scan;
}

template <bool BigEndian>
void JoinLines16(const unsigned char* s, size_t units, std::u16string& result) {
    constexpr size_t kBlock = kBlockBytes / 2;
    char16_t buffer[kBlockUnits];
    size_t u = 0;
    while (u < units) {
        const size_t blockEnd = std::min(units, u + kBlock);
        char16_t* out = buffer;
        while (u < blockEnd) {
#if defined(__SSE2__)
            if (u + 8 <= units) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * u));
                const unsigned breaks = static_cast<unsigned>(BreakMask16<BigEndian>(v));
                if (BigEndian) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
                if (breaks == 0) {
                    out += 8;
                    u += 8;
                    continue;
                }
                const unsigned plain = static_cast<unsigned>(__builtin_ctz(breaks)) / 2;
                out += plain;
                u += plain;
            }
#endif
            const unsigned c = Unit16<BigEndian>(s + 2 * u);
            if (c == '\r') {
                PutBreak(out);
                u += (u + 1 < units && Unit16<BigEndian>(s + 2 * (u + 1)) == '\n') ? 2 : 1;
            } else if (c == '\n') {
                PutBreak(out);
                u += 1;
            } else {
                *out++ = static_cast<char16_t>(c);
                u += 1;
            }
        }
        result.append(buffer, static_cast<size_t>(out - buffer));
    }
    if (units > 0 && !IsBreak(Unit16<BigEndian>(s + 2 * (units - 1)))) {
        result.append(u"\r\n", 2);
    }
}

// ---------------------------------------------------------------------------------------------
// Per encoding: check, reserve, build

// Every line gains CR LF, so the text grows by at most one unit per CR or LF, plus the break
// after an unterminated last line.
void ReserveOutput(std::u16string& result, size_t units, size_t breaks, const std::string& fileName,
                   size_t fileSize) {
    try {
        result.reserve(units + breaks + 2);
        AdviseLargePages(result.data(), result.capacity() * sizeof(char16_t));
    } catch (const std::bad_alloc&) {
        FailTooLarge(fileName, fileSize);
    } catch (const std::length_error&) {
        FailTooLarge(fileName, fileSize);
    }
}

template <bool BigEndian>
std::u16string DecodeUtf16(const unsigned char* body, size_t size, const std::string& fileName,
                           size_t fileSize) {
    const size_t units = size / 2;  // an odd last byte takes no part
    const Scan16 scan = ScanUtf16<BigEndian>(body, units);
    if (scan.nulUnit != kNotFound) FailNul(fileName, 2 + 2 * scan.nulUnit);
    std::u16string result;
    ReserveOutput(result, units, scan.breaks, fileName, fileSize);
    JoinLines16<BigEndian>(body, units, result);
    return result;
}

std::u16string DecodeMarkedUtf8(const unsigned char* body, size_t size, const std::string& fileName,
                                size_t fileSize) {
    constexpr size_t kMark = 3;
    const void* nul = std::memchr(body, 0, size);
    const size_t nulAt =
        nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - body) : size;
    // Whichever fault comes first in the file is the one reported.
    const Scan scan = ScanUtf8(body, nulAt);
    if (scan.invalidAt != kNotFound) FailNotUtf8(fileName, kMark + scan.invalidAt);
    if (nul) FailNul(fileName, kMark + nulAt);
    std::u16string result;
    ReserveOutput(result, scan.units, scan.breaks, fileName, fileSize);
    JoinLines8(body, size, result, Utf8Decoder{});
    return result;
}

// Without a mark the bytes are UTF-8 when they are well-formed UTF-8, else Windows-1252. A 0 byte
// is U+0000 either way.
std::u16string DecodeUnmarked(const unsigned char* body, size_t size, const std::string& fileName) {
    if (const void* nul = std::memchr(body, 0, size)) {
        FailNul(fileName, static_cast<size_t>(static_cast<const unsigned char*>(nul) - body));
    }
    const Scan scan = ScanUtf8(body, size);
    std::u16string result;
    if (scan.invalidAt == kNotFound) {
        ReserveOutput(result, scan.units, scan.breaks, fileName, size);
        JoinLines8(body, size, result, Utf8Decoder{});
    } else {
        ReserveOutput(result, size, CountBreaks8(body, size), fileName, size);
        JoinLines8(body, size, result, Cp1252Decoder{});
    }
    return result;
}

}  // namespace

[[noreturn]] void FailTooLarge(const std::string& fileName, size_t size) {
    throw Exception("File \"" + fileName + "\" is too large to load (" + std::to_string(size) +
                    " bytes)");
}

std::u16string DecodeFileText(std::string_view bytes, const std::string& fileName) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    const Detected detected = DetectEncoding(s, n);
    const unsigned char* body = s + detected.bodyStart;
    const size_t size = n - detected.bodyStart;
    switch (detected.encoding) {
        case Encoding::Utf16Le:
            return DecodeUtf16<false>(body, size, fileName, n);
        case Encoding::Utf16Be:
            return DecodeUtf16<true>(body, size, fileName, n);
        case Encoding::Utf8:
            return DecodeMarkedUtf8(body, size, fileName, n);
        case Encoding::Ansi:
            break;
    }
    return DecodeUnmarked(body, size, fileName);
}

void CheckFileStart(std::string_view start, const std::string& fileName) {
    const auto* s = reinterpret_cast<const unsigned char*>(start.data());
    const size_t n = start.size();
    // Too short to know the mark: two bytes may yet become a UTF-8 mark.
    if (n < 3) return;
    const Detected detected = DetectEncoding(s, n);
    size_t end = 0;  // just past the first U+0000
    if (detected.encoding == Encoding::Utf16Le || detected.encoding == Encoding::Utf16Be) {
        for (size_t at = detected.bodyStart; at + 1 < n && end == 0; at += 2) {
            if (s[at] == 0 && s[at + 1] == 0) end = at + 2;
        }
    } else if (const void* nul = std::memchr(s + detected.bodyStart, 0, n - detected.bodyStart)) {
        end = static_cast<size_t>(static_cast<const unsigned char*>(nul) - s) + 1;
    }
    // Up to that character the bytes decide alone: whichever fault comes first in them is the
    // one the whole file reports.
    if (end != 0) DecodeFileText(start.substr(0, end), fileName);
}
