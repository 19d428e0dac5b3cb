#include "text/Utf8Decoding.h"

#include "text/Utf8Steps.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The ways of decoding and the choice among them; the steps they share are in Utf8Steps.h.

namespace {

using namespace utf8steps;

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
    return JoinBlocks(s, n, result,
                      [](const unsigned char* s, size_t n, size_t& i, char16_t*& out) {
#if defined(__SSE2__)
                          return StepAsciiSse2(s, n, i, out);
#else
                          (void)s, (void)n, (void)i, (void)out;
                          return false;
#endif
                      });
}

#if defined(__x86_64__) || defined(__i386__)
// The widest first.
std::vector<TUtf8LineJoiner> RunnableJoiners() {
    std::vector<TUtf8LineJoiner> joiners;
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
        __builtin_cpu_supports("popcnt")) {
        joiners.push_back(JoinAvx512);
    }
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
