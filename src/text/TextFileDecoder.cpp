#include "text/TextFileDecoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "text/Utf8Decoding.h"
#include "common/Exceptions.h"
#include "common/LargePages.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Files run to hundreds of MiB, so the text is decoded, split and joined in one pass straight
// into the output, reserved once from a count of the line breaks. UTF-16 and Windows-1252 are
// checked before they are built; UTF-8 is checked as it is decoded (Utf8Decoding.h), and a file
// without a mark that turns out not to be UTF-8 is built again as Windows-1252. Runs of plain
// ASCII (or of UTF-16 units without CR and LF) move 16 bytes at a time.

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
#if defined(__SSE2__)
inline __m128i BreakBytes8(__m128i v) {
    return _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                        _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
}

inline int BreakMask8(__m128i v) {
    return _mm_movemask_epi8(BreakBytes8(v));
}
#endif

// Counted for every 8-bit file before its output is reserved, so kept to a few instructions a
// block: a byte counter per lane, summed before it can overflow.
size_t CountBreaks8(const unsigned char* s, size_t n) {
    size_t breaks = 0;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= n) {
        const size_t blocks = std::min<size_t>((n - i) / 16, 255);
        __m128i counts = zero;
        for (size_t block = 0; block < blocks; ++block, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            counts = _mm_sub_epi8(counts, BreakBytes8(v));  // a break compares as -1
        }
        const __m128i sums = _mm_sad_epu8(counts, zero);
        breaks += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
                  static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; i < n; ++i) breaks += IsBreak(s[i]);
    return breaks;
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

// Windows-1252; its five undefined bytes map to the C1 controls of the same value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

inline char16_t Cp1252Unit(unsigned b) {
    return b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
}

// Windows-1252 text, split and joined with CR LF.
void JoinCp1252Lines(const unsigned char* s, size_t n, std::u16string& result) {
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
                // A run of bytes above 0x7F is taken here as a whole; the block's slack covers a
                // run that ends past the block.
                do {
                    *out++ = Cp1252Unit(s[i++]);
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

bool TryReserve(std::u16string& result, size_t units) {
    try {
        result.reserve(units);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    AdviseLargePages(result.data(), result.capacity() * sizeof(char16_t));
    return true;
}

// Every line gains CR LF, so the text grows by at most one unit per CR or LF, plus the break
// after an unterminated last line.
void ReserveOutput(std::u16string& result, size_t units, size_t breaks, const std::string& fileName,
                   size_t fileSize) {
    if (!TryReserve(result, units + breaks + 2)) FailTooLarge(fileName, fileSize);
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

// UTF-8 is checked as it is decoded, into output reserved for the most the bytes can give: two
// units for a lone CR or LF, at most one for any other byte. That takes no count beforehand and
// no memory until it is written to. When address space is short for so much, the text is first
// measured and checked on its own, as the exact size may still fit; a fault found then is what
// the file reports, as it is found before any memory is wanted.
size_t Utf8Bound(size_t size) {
    return 2 * size + 2;  // the bytes are in memory: far from overflowing
}

// `markSize` counts the bytes before `body` in the offsets of messages.
void FailOnUtf8Fault(const Utf8Fault& fault, const std::string& fileName, size_t markSize) {
    if (fault.kind == Utf8Fault::Kind::Malformed) FailNotUtf8(fileName, markSize + fault.offset);
    if (fault.kind == Utf8Fault::Kind::Nul) FailNul(fileName, markSize + fault.offset);
}

std::u16string DecodeMarkedUtf8(const unsigned char* body, size_t size, const std::string& fileName,
                                size_t fileSize) {
    constexpr size_t kMark = 3;
    std::u16string result;
    if (!TryReserve(result, Utf8Bound(size))) {
        size_t units = 0;
        FailOnUtf8Fault(MeasureUtf8(body, size, units), fileName, kMark);
        ReserveOutput(result, units, CountBreaks8(body, size), fileName, fileSize);
    }
    FailOnUtf8Fault(AppendUtf8Lines(body, size, result), fileName, kMark);
    return result;
}

void FailOnNul(const unsigned char* s, size_t n, const std::string& fileName, size_t offset) {
    if (const void* nul = std::memchr(s, 0, n)) {
        FailNul(fileName, offset + static_cast<size_t>(static_cast<const unsigned char*>(nul) - s));
    }
}

// Without a mark the bytes are UTF-8 when they are well-formed UTF-8, else Windows-1252. A 0 byte
// is U+0000 either way.
std::u16string DecodeUnmarked(const unsigned char* body, size_t size, const std::string& fileName) {
    std::u16string result;
    if (TryReserve(result, Utf8Bound(size))) {
        const Utf8Fault fault = AppendUtf8Lines(body, size, result);
        if (fault.kind == Utf8Fault::Kind::None) return result;
        if (fault.kind == Utf8Fault::Kind::Nul) FailNul(fileName, fault.offset);
        // The bytes before a malformed sequence hold no 0.
        FailOnNul(body + fault.offset, size - fault.offset, fileName, fault.offset);
        result.clear();  // the memory reserved covers Windows-1252 as well
    } else {
        FailOnNul(body, size, fileName, 0);
        const size_t breaks = CountBreaks8(body, size);
        size_t units = 0;
        if (MeasureUtf8(body, size, units).kind == Utf8Fault::Kind::None) {
            ReserveOutput(result, units, breaks, fileName, size);
            AppendUtf8Lines(body, size, result);
            return result;
        }
        ReserveOutput(result, size, breaks, fileName, size);
    }
    JoinCp1252Lines(body, size, result);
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
