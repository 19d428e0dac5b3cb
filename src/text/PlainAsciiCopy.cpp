#include "text/PlainAsciiCopy.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// Every byte is plain or not on its own, so the first unit that is not plain is the first
// clear bit of the block's mask.
size_t PlainUnits(size_t block, uint32_t plainBits) {
    return block * kPlainBlock + static_cast<size_t>(__builtin_ctz(~plainBits));
}

#if defined(__SSE2__)
// One bit a byte: set where the byte is plain. Branch-free: whether a block holds a line break
// is no better predicted than the text is.
unsigned PlainBits(__m128i bytes) {
    // Bytes 0x80..0xFF compare as negative, so this is 0x20..0x7F.
    const __m128i printable = _mm_cmpgt_epi8(bytes, _mm_set1_epi8(0x1F));
    // "<" (0x3C) and ">" (0x3E) are the two bytes that give 0x3E with bit 1 set.
    const __m128i markup =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('&')),
                     _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x02)), _mm_set1_epi8('>')));
    // Tab (0x09) and CR (0x0D) are the two bytes that give 0x0D with bit 2 set.
    const __m128i breaks =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x04)), _mm_set1_epi8('\r')),
                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(markup, printable), breaks)));
}

// 16 units narrowed to bytes. Units above 0x7F saturate to 0 or to 0x80..0xFF, none of which
// is plain.
__m128i Narrow(const char16_t* s) {
    return _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8)));
}

size_t CopyBlocksSse2(const char16_t* s, char* p, size_t blocks) {
    for (size_t block = 0; block < blocks; ++block, s += kPlainBlock, p += kPlainBlock) {
        const __m128i first = Narrow(s);
        const __m128i second = Narrow(s + 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), second);
        const uint32_t plain = PlainBits(first) | (PlainBits(second) << 16);
        if (plain != 0xFFFFFFFFu) return PlainUnits(block, plain);
    }
    return blocks * kPlainBlock;
}

// The same tests as PlainBits on a whole block at once.
[[gnu::target("avx2")]] size_t CopyBlocksAvx2(const char16_t* s, char* p, size_t blocks) {
    for (size_t block = 0; block < blocks; ++block, s += kPlainBlock, p += kPlainBlock) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 16));
        // The pack works within each 128-bit half; the quarters are put back in order.
        const __m256i bytes =
            _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0b11'01'10'00);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), bytes);
        const __m256i printable = _mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(0x1F));
        const __m256i markup =
            _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('&')),
                            _mm256_cmpeq_epi8(_mm256_or_si256(bytes, _mm256_set1_epi8(0x02)),
                                              _mm256_set1_epi8('>')));
        const __m256i breaks =
            _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_or_si256(bytes, _mm256_set1_epi8(0x04)),
                                              _mm256_set1_epi8('\r')),
                            _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n')));
        const uint32_t plain = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_or_si256(_mm256_andnot_si256(markup, printable), breaks)));
        if (plain != 0xFFFFFFFFu) return PlainUnits(block, plain);
    }
    return blocks * kPlainBlock;
}

// g++ 12's AVX-512 intrinsics start from an "undefined" register that it then warns about as an
// uninitialised variable.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Two blocks a step, the tests giving one bit a byte in a mask register. An odd last block
// goes the AVX2 way.
[[gnu::target("avx512bw,avx2")]] size_t CopyBlocksAvx512(const char16_t* s, char* p,
                                                         size_t blocks) {
    size_t block = 0;
    for (; block + 2 <= blocks; block += 2, s += 2 * kPlainBlock, p += 2 * kPlainBlock) {
        // The pack works within each 128-bit quarter; the eighths are put back in order.
        const __m512i bytes = _mm512_permutexvar_epi64(
            _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0),
            _mm512_packus_epi16(_mm512_loadu_si512(s), _mm512_loadu_si512(s + kPlainBlock)));
        _mm512_storeu_si512(p, bytes);
        const __mmask64 printable = _mm512_cmpgt_epi8_mask(bytes, _mm512_set1_epi8(0x1F));
        const __mmask64 markup =
            _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('&')) |
            _mm512_cmpeq_epi8_mask(_mm512_or_si512(bytes, _mm512_set1_epi8(0x02)),
                                   _mm512_set1_epi8('>'));
        const __mmask64 breaks =
            _mm512_cmpeq_epi8_mask(_mm512_or_si512(bytes, _mm512_set1_epi8(0x04)),
                                   _mm512_set1_epi8('\r')) |
            _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\n'));
        const uint64_t plain = (printable & ~markup) | breaks;
        if (plain != ~uint64_t{0}) {
            return block * kPlainBlock + static_cast<size_t>(__builtin_ctzll(~plain));
        }
    }
    if (block == blocks) return blocks * kPlainBlock;
    return block * kPlainBlock + CopyBlocksAvx2(s, p, 1);
}
#pragma GCC diagnostic pop

// The widest first.
std::vector<TPlainAsciiCopier> RunnableCopiers() {
    std::vector<TPlainAsciiCopier> copiers;
    if (__builtin_cpu_supports("avx512bw")) copiers.push_back(CopyBlocksAvx512);
    if (__builtin_cpu_supports("avx2")) copiers.push_back(CopyBlocksAvx2);
    copiers.push_back(CopyBlocksSse2);
    return copiers;
}
#else
bool IsPlain(char16_t c) {
    return (c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>') || c == '\t' || c == '\n' ||
           c == '\r';
}

size_t CopyBlocksOneByOne(const char16_t* s, char* p, size_t blocks) {
    const size_t units = blocks * kPlainBlock;
    for (size_t n = 0; n < units; ++n) {
        if (!IsPlain(s[n])) return n;
        p[n] = static_cast<char>(s[n]);
    }
    return units;
}

std::vector<TPlainAsciiCopier> RunnableCopiers() {
    return {CopyBlocksOneByOne};
}
#endif

}  // namespace

std::vector<TPlainAsciiCopier> PlainAsciiCopiers() {
    return RunnableCopiers();
}

size_t CopyPlainAscii(const char16_t* s, char* p, size_t blocks) {
    static const TPlainAsciiCopier copier = RunnableCopiers().front();
    return copier(s, p, blocks);
}
