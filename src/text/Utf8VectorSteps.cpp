#include "text/Utf8Steps.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace utf8steps {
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

[[gnu::target("avx2,bmi,popcnt"), gnu::flatten]] Utf8Fault JoinAvx2(const unsigned char* s,
                                                                    size_t n,
                                                                    std::u16string& result) {
    return JoinBlocks(
        s, n, result, [](const unsigned char* s, size_t n, size_t& i, char16_t*& out) {
            // The steps look up to three bytes back and 33 ahead.
            return i >= 3 && i + 33 <= n && (StepAsciiAvx2(s, i, out) || StepWindowAvx2(s, i, out));
        });
}

#undef QUORVANE_AVX2

// ---------------------------------------------------------------------------------------------
// AVX-512 with VBMI2: the same steps on 64 ASCII bytes or 32 bytes of any kind, the tests giving
// one bit a byte in a mask register and the kept units gathered by one compress instruction.

#define QUORVANE_AVX512 [[gnu::target("avx512bw,avx512vl,avx512vbmi2,avx2,bmi,popcnt")]]

// g++ 12's AVX-512 intrinsics start from an "undefined" register that it then warns about as an
// uninitialised variable.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

QUORVANE_AVX512 inline __m256i Load32(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

QUORVANE_AVX512 inline __m256i Table32(const uint8_t (&table)[16]) {
    return _mm256_broadcastsi128_si256(Table16(table));
}

// Utf8Faults on 32 bytes.
QUORVANE_AVX512 inline __m256i Utf8Faults32(__m256i cur, __m256i prev1, __m256i prev2,
                                            __m256i prev3) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i firstHigh = _mm256_shuffle_epi8(
        Table32(kFirstHigh), _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble));
    const __m256i firstLow =
        _mm256_shuffle_epi8(Table32(kFirstLow), _mm256_and_si256(prev1, nibble));
    const __m256i secondHigh = _mm256_shuffle_epi8(
        Table32(kSecondHigh), _mm256_and_si256(_mm256_srli_epi16(cur, 4), nibble));
    const __m256i pairFaults = _mm256_and_si256(_mm256_and_si256(firstHigh, firstLow), secondHigh);
    const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m256i fourth =
        _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m256i wanted =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    return _mm256_xor_si256(pairFaults, wanted);
}

QUORVANE_AVX512 inline uint32_t AtLeast32(__m256i v, unsigned char least) {
    return _mm256_cmpge_epu8_mask(v, _mm256_set1_epi8(static_cast<char>(least)));
}

// UnitsAt on 32 bytes; `lead2`..`lead4` the bytes that are leads of two or more, three or more,
// four bytes, `afterLead4` those after a four-byte lead.
QUORVANE_AVX512 inline __m512i UnitsAt32(__m256i b0, __m256i b1, __m256i b2, uint32_t lead2,
                                         uint32_t lead3, uint32_t lead4, uint32_t afterLead4) {
    const __m512i w0 = _mm512_cvtepu8_epi16(b0);
    const __m512i t1 = _mm512_and_si512(_mm512_cvtepu8_epi16(b1), _mm512_set1_epi16(0x3F));
    const __m512i t2 = _mm512_and_si512(_mm512_cvtepu8_epi16(b2), _mm512_set1_epi16(0x3F));
    const __m512i low12 = _mm512_or_si512(_mm512_slli_epi16(t1, 6), t2);
    const __m512i two =
        _mm512_and_si512(_mm512_or_si512(_mm512_slli_epi16(w0, 6), t1), _mm512_set1_epi16(0x7FF));
    const __m512i three = _mm512_or_si512(_mm512_slli_epi16(w0, 12), low12);
    const __m512i high = _mm512_add_epi16(
        _mm512_or_si512(
            _mm512_or_si512(_mm512_and_si512(_mm512_slli_epi16(w0, 8), _mm512_set1_epi16(0x700)),
                            _mm512_slli_epi16(t1, 2)),
            _mm512_srli_epi16(t2, 4)),
        _mm512_set1_epi16(static_cast<short>(0xD800 - 0x40)));
    const __m512i low = _mm512_or_si512(_mm512_and_si512(low12, _mm512_set1_epi16(0x3FF)),
                                        _mm512_set1_epi16(static_cast<short>(0xDC00)));
    __m512i units = _mm512_mask_blend_epi16(lead2, w0, two);
    units = _mm512_mask_blend_epi16(lead3, units, three);
    units = _mm512_mask_blend_epi16(lead4, units, high);
    return _mm512_mask_blend_epi16(afterLead4, units, low);
}

QUORVANE_AVX512 inline bool StepAsciiAvx512(const unsigned char* s, size_t& i, char16_t*& out) {
    const unsigned char* p = s + i;
    const __m512i v = _mm512_loadu_si512(p);
    if (_mm512_movepi8_mask(v) != 0) return false;
    const __m512i cr = _mm512_set1_epi8('\r');
    const __m512i lf = _mm512_set1_epi8('\n');
    const uint64_t loneCr =
        _mm512_cmpeq_epi8_mask(v, cr) & ~_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + 1), lf);
    const uint64_t loneLf =
        _mm512_cmpeq_epi8_mask(v, lf) & ~_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p - 1), cr);
    const uint64_t special = loneCr | loneLf | _mm512_testn_epi8_mask(v, v);
    _mm512_storeu_si512(out, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v)));
    _mm512_storeu_si512(out + 32, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1)));
    const size_t plain = special == 0 ? 64 : static_cast<size_t>(__builtin_ctzll(special));
    out += plain;
    i += plain;
    return plain != 0;
}

QUORVANE_AVX512 inline bool StepWindowAvx512(const unsigned char* s, size_t& i, char16_t*& out) {
    const unsigned char* p = s + i;
    const __m256i cur = Load32(p);
    const __m256i prev1 = Load32(p - 1);
    const __m256i faults = Utf8Faults32(cur, prev1, Load32(p - 2), Load32(p - 3));
    if (!_mm256_testz_si256(faults, faults) || _mm256_testn_epi8_mask(cur, cur) != 0) return false;
    const __m256i next1 = Load32(p + 1);
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i lf = _mm256_set1_epi8('\n');
    const uint64_t lone = (_mm256_cmpeq_epi8_mask(cur, cr) & ~_mm256_cmpeq_epi8_mask(next1, lf)) |
                          (_mm256_cmpeq_epi8_mask(cur, lf) & ~_mm256_cmpeq_epi8_mask(prev1, cr));
    const uint32_t lead2 = AtLeast32(cur, 0xC0);
    const uint32_t lead3 = AtLeast32(cur, 0xE0);
    const uint32_t lead4 = AtLeast32(cur, 0xF0);
    // Leads in the last three bytes whose characters do not end within the window.
    const uint64_t open =
        ((lead4 >> 29) & 1u) << 29 | ((lead3 >> 30) & 1u) << 30 | ((lead2 >> 31) & 1u) << 31;
    const unsigned stop = static_cast<unsigned>(__builtin_ctzll(lone | open | (uint64_t{1} << 32)));
    const uint32_t continuation = static_cast<uint32_t>(_mm256_movemask_epi8(cur)) & ~lead2;
    const uint32_t afterLead4 = AtLeast32(prev1, 0xF0);
    const uint32_t keep =
        static_cast<uint32_t>((~continuation | afterLead4) & ((uint64_t{1} << stop) - 1));
    const __m512i units = UnitsAt32(cur, next1, Load32(p + 2), lead2, lead3, lead4, afterLead4);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi16(keep, units));
    out += __builtin_popcount(keep);
    i += stop;
    if ((lone >> stop) & 1) {
        out[0] = u'\r';
        out[1] = u'\n';
        out += 2;
        i += 1;
    }
    return true;
}

[[gnu::target("avx512bw,avx512vl,avx512vbmi2,avx2,bmi,popcnt"), gnu::flatten]] Utf8Fault JoinAvx512(
    const unsigned char* s, size_t n, std::u16string& result) {
    return JoinBlocks(s, n, result,
                      [](const unsigned char* s, size_t n, size_t& i, char16_t*& out) {
                          // The steps look up to three bytes back and 65 ahead.
                          return i >= 3 && i + 65 <= n &&
                                 (StepAsciiAvx512(s, i, out) || StepWindowAvx512(s, i, out));
                      });
}

#pragma GCC diagnostic pop
#undef QUORVANE_AVX512

}  // namespace utf8steps

#endif
