#include "app/Utf8Decoding.h"

#include <algorithm>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// Two ways share one shape: a vector step takes a run of bytes when it can, and one character at
// a time is taken otherwise (the last bytes of the text, a window that holds a fault). Every
// vector step starts and ends at a character boundary, so the steps can be mixed freely and
// the characters before a step are always complete and checked.
//
// Line breaks are decided byte by byte, without state: a CR gives CR, and LF too unless an LF
// follows; an LF gives LF, and CR before it unless a CR precedes. That makes CR LF, lone CR and
// lone LF each CR LF wherever a step boundary falls.

namespace {

// The output goes through a buffer that stays in the cache and is appended to the reserved
// result block by block. Each byte gives at most two units; the slack covers a step that runs
// past the block's end and vector stores of which only a part counts.
constexpr size_t kBlockBytes = 4096;
constexpr size_t kBufferUnits = 2 * kBlockBytes + 128;

bool IsBreak(unsigned c) {
    return c == '\r' || c == '\n';
}
bool IsContinuation(unsigned b) {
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

void PutFinalBreak(const unsigned char* s, size_t n, std::u16string& result) {
    if (n > 0 && !IsBreak(s[n - 1])) result.append(u"\r\n", 2);
}

// ---------------------------------------------------------------------------------------------
// Portable: runs of 16 ASCII bytes without a break or 0 at once where SSE2 is there, every
// other character on its own.

#if defined(__SSE2__)
// Widens the 16 bytes at s + i while they are plain ASCII; false when the character at s + i
// must be taken on its own.
inline bool StepAsciiSse2(const unsigned char* s, size_t n, size_t& i, char16_t*& out) {
    if (i + 16 > n) return false;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), v));
    const unsigned specialBits = static_cast<unsigned>(_mm_movemask_epi8(special));
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
    const unsigned plain =
        specialBits == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(specialBits));
    out += plain;
    i += plain;
    return plain != 0;
}
#endif

Utf8Fault JoinPortable(const unsigned char* s, size_t n, std::u16string& result) {
    char16_t buffer[kBufferUnits];
    Utf8Fault fault;
    size_t i = 0;
    while (i < n) {
        const size_t blockEnd = std::min(n, i + kBlockBytes);
        char16_t* out = buffer;
        while (i < blockEnd) {
#if defined(__SSE2__)
            if (StepAsciiSse2(s, n, i, out)) continue;
#endif
            if (!StepCharacter(s, n, i, out, fault)) return fault;
        }
        result.append(buffer, static_cast<size_t>(out - buffer));
    }
    PutFinalBreak(s, n, result);
    return fault;
}

#if defined(__x86_64__) || defined(__i386__)
// ---------------------------------------------------------------------------------------------
// AVX2: 32 ASCII bytes, or 16 bytes of any kind, a step.
//
// A window of 16 bytes is checked whole with the lookup method of Keiser and Lemire: each byte
// with the one before it is looked up by three nibbles in tables of the faults the pair can
// show, and the bytes two and three after a three- or four-byte lead must be continuation bytes.
// Every byte of a window that checks out is then decoded as if a character started there, from
// it and the two bytes after it, each kind of lead by its own formula: ASCII, two bytes, three
// bytes, and for four bytes the high surrogate at the lead and the low one at the byte after it.
// The units at the other continuation bytes are dropped by a table shuffle. A character that
// runs past the window, a lone line break (which takes two units) and a fault end the step
// early.

// The faults a pair of bytes can show, one bit each; the tables hold for a nibble the faults it
// allows, and a pair shows those its three nibbles all allow.
constexpr uint8_t kTooShort = 1 << 0;      // a lead, then no continuation byte
constexpr uint8_t kTooLong = 1 << 1;       // ASCII, then a continuation byte
constexpr uint8_t kOverlong3 = 1 << 2;     // E0, then 80..9F
constexpr uint8_t kTooLarge = 1 << 3;      // F4..FF, then 90..BF
constexpr uint8_t kSurrogate = 1 << 4;     // ED, then A0..BF
constexpr uint8_t kOverlong2 = 1 << 5;     // C0 or C1, then a continuation byte
constexpr uint8_t kTooLarge1000 = 1 << 6;  // F5..FF, then 80..8F
constexpr uint8_t kOverlong4 = 1 << 6;     // F0, then 80..8F
constexpr uint8_t kTwoConts = 1 << 7;  // two continuation bytes: a fault unless a lead wants them
constexpr uint8_t kAnyLow = kTooShort | kTooLong | kTwoConts;
constexpr uint8_t kLargeLow = kAnyLow | kTooLarge | kTooLarge1000;

alignas(16) constexpr uint8_t kFirstHigh[16] = {kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTwoConts,
                                                kTwoConts,
                                                kTwoConts,
                                                kTwoConts,
                                                kTooShort | kOverlong2,
                                                kTooShort,
                                                kTooShort | kOverlong3 | kSurrogate,
                                                kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
alignas(16) constexpr uint8_t kFirstLow[16] = {kAnyLow | kOverlong3 | kOverlong2 | kOverlong4,
                                               kAnyLow | kOverlong2,
                                               kAnyLow,
                                               kAnyLow,
                                               kAnyLow | kTooLarge,
                                               kLargeLow,
                                               kLargeLow,
                                               kLargeLow,
                                               kLargeLow,
                                               kLargeLow,
                                               kLargeLow,
                                               kLargeLow,
                                               kLargeLow,
                                               kLargeLow | kSurrogate,
                                               kLargeLow,
                                               kLargeLow};
constexpr uint8_t kCont1000 =
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4;
constexpr uint8_t kCont1001 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge;
constexpr uint8_t kCont101x = kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge;
alignas(16) constexpr uint8_t kSecondHigh[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kCont1000, kCont1001, kCont101x, kCont101x, kTooShort, kTooShort, kTooShort, kTooShort};

// Shuffles that gather the kept units of eight: entry m moves unit j, for each set bit j of m
// in order, to the front.
struct GatherTable {
    alignas(16) uint8_t shuffle[256][16];
};

constexpr GatherTable MakeGatherTable() {
    GatherTable table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned to = 0;
        for (unsigned unit = 0; unit < 8; ++unit) {
            if ((mask >> unit & 1) == 0) continue;
            table.shuffle[mask][2 * to] = static_cast<uint8_t>(2 * unit);
            table.shuffle[mask][2 * to + 1] = static_cast<uint8_t>(2 * unit + 1);
            ++to;
        }
        for (; to < 8; ++to) table.shuffle[mask][2 * to] = table.shuffle[mask][2 * to + 1] = 0x80;
    }
    return table;
}

constexpr GatherTable kGather = MakeGatherTable();

#define QUORVANE_AVX2 [[gnu::target("avx2,bmi,popcnt")]]

QUORVANE_AVX2 inline __m128i Load16(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

QUORVANE_AVX2 inline __m128i Table16(const uint8_t (&table)[16]) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(table));
}

// Non-zero bytes where the window `cur`, with the three bytes before each of its bytes in
// `prev1`..`prev3`, is not UTF-8. A character still open at the window's end is no fault here.
QUORVANE_AVX2 inline __m128i Utf8Faults(__m128i cur, __m128i prev1, __m128i prev2, __m128i prev3) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i firstHigh =
        _mm_shuffle_epi8(Table16(kFirstHigh), _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble));
    const __m128i firstLow = _mm_shuffle_epi8(Table16(kFirstLow), _mm_and_si128(prev1, nibble));
    const __m128i secondHigh =
        _mm_shuffle_epi8(Table16(kSecondHigh), _mm_and_si128(_mm_srli_epi16(cur, 4), nibble));
    const __m128i pairFaults = _mm_and_si128(_mm_and_si128(firstHigh, firstLow), secondHigh);
    // 0x80 set where a byte two after a lead of three or more, or three after a lead of four,
    // must be a continuation byte: exactly there two continuation bytes in a row are right.
    const __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m128i wanted =
        _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
    return _mm_xor_si128(pairFaults, wanted);
}

// The UTF-16 unit of the character that would start at each of 16 bytes: `b0` the byte, `b1`
// and `b2` the two after it, `afterLead4` set where the byte before is a four-byte lead.
QUORVANE_AVX2 inline __m256i UnitsAt(__m128i b0, __m128i b1, __m128i b2, __m128i afterLead4) {
    const __m256i w0 = _mm256_cvtepu8_epi16(b0);
    const __m256i t1 = _mm256_and_si256(_mm256_cvtepu8_epi16(b1), _mm256_set1_epi16(0x3F));
    const __m256i t2 = _mm256_and_si256(_mm256_cvtepu8_epi16(b2), _mm256_set1_epi16(0x3F));
    const __m256i low12 = _mm256_or_si256(_mm256_slli_epi16(t1, 6), t2);
    const __m256i two =
        _mm256_and_si256(_mm256_or_si256(_mm256_slli_epi16(w0, 6), t1), _mm256_set1_epi16(0x7FF));
    const __m256i three = _mm256_or_si256(_mm256_slli_epi16(w0, 12), low12);
    // (code point - 0x10000) >> 10, plus 0xD800: the lead's three bits, six, then two.
    const __m256i high = _mm256_add_epi16(
        _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(w0, 8), _mm256_set1_epi16(0x700)),
                            _mm256_slli_epi16(t1, 2)),
            _mm256_srli_epi16(t2, 4)),
        _mm256_set1_epi16(static_cast<short>(0xD800 - 0x40)));
    const __m256i low = _mm256_or_si256(_mm256_and_si256(low12, _mm256_set1_epi16(0x3FF)),
                                        _mm256_set1_epi16(static_cast<short>(0xDC00)));
    __m256i units = w0;
    units = _mm256_blendv_epi8(units, two, _mm256_cmpgt_epi16(w0, _mm256_set1_epi16(0xBF)));
    units = _mm256_blendv_epi8(units, three, _mm256_cmpgt_epi16(w0, _mm256_set1_epi16(0xDF)));
    units = _mm256_blendv_epi8(units, high, _mm256_cmpgt_epi16(w0, _mm256_set1_epi16(0xEF)));
    return _mm256_blendv_epi8(units, low, _mm256_cvtepi8_epi16(afterLead4));
}

// Stores the units whose bits are set in `keep`, in order.
QUORVANE_AVX2 inline void PutKept(__m256i units, unsigned keep, char16_t*& out) {
    const unsigned keepLow = keep & 0xFF;
    const unsigned keepHigh = (keep >> 8) & 0xFF;
    const __m128i low = _mm_shuffle_epi8(
        _mm256_castsi256_si128(units),
        _mm_load_si128(reinterpret_cast<const __m128i*>(kGather.shuffle[keepLow])));
    const __m128i high = _mm_shuffle_epi8(
        _mm256_extracti128_si256(units, 1),
        _mm_load_si128(reinterpret_cast<const __m128i*>(kGather.shuffle[keepHigh])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
    out += __builtin_popcount(keepLow);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), high);
    out += __builtin_popcount(keepHigh);
}

// Bits of the bytes that are CR without LF after them, or LF without CR before them.
QUORVANE_AVX2 inline unsigned LoneBreaks16(__m128i cur, __m128i prev1, __m128i next1) {
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i loneCr = _mm_andnot_si128(_mm_cmpeq_epi8(next1, lf), _mm_cmpeq_epi8(cur, cr));
    const __m128i loneLf = _mm_andnot_si128(_mm_cmpeq_epi8(prev1, cr), _mm_cmpeq_epi8(cur, lf));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(loneCr, loneLf)));
}

// 32 bytes at s + i while they are ASCII other than U+0000 and lone breaks; false when the
// character at s + i must be taken on its own or by the window step.
QUORVANE_AVX2 inline bool StepAsciiAvx2(const unsigned char* s, size_t& i, char16_t*& out) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    if (_mm256_movemask_epi8(v) != 0) return false;
    const __m256i next1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 1));
    const __m256i prev1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i - 1));
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i special = _mm256_or_si256(
        _mm256_or_si256(
            _mm256_andnot_si256(_mm256_cmpeq_epi8(next1, lf), _mm256_cmpeq_epi8(v, cr)),
            _mm256_andnot_si256(_mm256_cmpeq_epi8(prev1, cr), _mm256_cmpeq_epi8(v, lf))),
        _mm256_cmpeq_epi8(v, _mm256_setzero_si256()));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16),
                        _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
    const unsigned specialBits = static_cast<unsigned>(_mm256_movemask_epi8(special));
    const unsigned plain =
        specialBits == 0 ? 32 : static_cast<unsigned>(__builtin_ctz(specialBits));
    out += plain;
    i += plain;
    return plain != 0;
}

// A window of 16 bytes of any kind; false when it holds a fault or a 0 byte, which the
// character steps then find in order.
QUORVANE_AVX2 inline bool StepWindowAvx2(const unsigned char* s, size_t& i, char16_t*& out) {
    const unsigned char* p = s + i;
    const __m128i cur = Load16(p);
    const __m128i prev1 = Load16(p - 1);
    const __m128i faults = _mm_or_si128(Utf8Faults(cur, prev1, Load16(p - 2), Load16(p - 3)),
                                        _mm_cmpeq_epi8(cur, _mm_setzero_si128()));
    if (!_mm_testz_si128(faults, faults)) return false;
    const __m128i next1 = Load16(p + 1);
    const unsigned lone = LoneBreaks16(cur, prev1, next1);
    // Leads in the last three bytes whose characters do not end within the window.
    const __m128i openAbove =
        _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xEF),
                      static_cast<char>(0xDF), static_cast<char>(0xBF));
    const unsigned open = static_cast<unsigned>(_mm_movemask_epi8(
                              _mm_cmpeq_epi8(_mm_subs_epu8(cur, openAbove), _mm_setzero_si128()))) ^
                          0xFFFFu;
    const unsigned stop = static_cast<unsigned>(__builtin_ctz(lone | open | 0x10000u));
    // Continuation bytes are 0x80..0xBF, below -64 as signed bytes.
    const unsigned continuation =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_set1_epi8(-64), cur)));
    const __m128i lead4 = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i afterLead4 = _mm_cmpeq_epi8(_mm_max_epu8(prev1, lead4), prev1);
    const unsigned lowSurrogate = static_cast<unsigned>(_mm_movemask_epi8(afterLead4));
    const unsigned keep = (~continuation | lowSurrogate) & ((1u << stop) - 1);
    PutKept(UnitsAt(cur, next1, Load16(p + 2), afterLead4), keep, out);
    i += stop;
    if ((lone >> stop) & 1) {
        out[0] = u'\r';
        out[1] = u'\n';
        out += 2;
        i += 1;
    }
    return true;
}

QUORVANE_AVX2 Utf8Fault JoinAvx2(const unsigned char* s, size_t n, std::u16string& result) {
    char16_t buffer[kBufferUnits];
    Utf8Fault fault;
    size_t i = 0;
    while (i < n) {
        const size_t blockEnd = std::min(n, i + kBlockBytes);
        char16_t* out = buffer;
        while (i < blockEnd) {
            // The steps look up to three bytes back and 33 ahead.
            if (i >= 3 && i + 33 <= n) {
                if (StepAsciiAvx2(s, i, out) || StepWindowAvx2(s, i, out)) continue;
            }
            if (!StepCharacter(s, n, i, out, fault)) return fault;
        }
        result.append(buffer, static_cast<size_t>(out - buffer));
    }
    PutFinalBreak(s, n, result);
    return fault;
}

#undef QUORVANE_AVX2

// The widest first.
std::vector<TUtf8LineJoiner> RunnableJoiners() {
    std::vector<TUtf8LineJoiner> joiners;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
        __builtin_cpu_supports("popcnt")) {
        joiners.push_back(JoinAvx2);
    }
    joiners.push_back(JoinPortable);
    return joiners;
}
#else
std::vector<TUtf8LineJoiner> RunnableJoiners() {
    return {JoinPortable};
}
#endif

}  // namespace

std::vector<TUtf8LineJoiner> Utf8LineJoiners() {
    return RunnableJoiners();
}

Utf8Fault MeasureUtf8(const unsigned char* s, size_t n, size_t& units) {
    units = 0;
    for (size_t i = 0; i < n;) {
        const unsigned c = s[i];
        if (c == 0) return {Utf8Fault::Kind::Nul, i};
        const size_t length = c < 0x80 ? 1 : SequenceLength(s + i, n - i);
        if (length == 0) return {Utf8Fault::Kind::Malformed, i};
        units += length == 4 ? 2 : 1;
        i += length;
    }
    return {};
}

Utf8Fault AppendUtf8Lines(const unsigned char* s, size_t n, std::u16string& result) {
    static const TUtf8LineJoiner joiner = RunnableJoiners().front();
    return joiner(s, n, result);
}
