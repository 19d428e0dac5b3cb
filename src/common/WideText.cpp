#include "common/WideText.h"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/LargePages.h"

std::string WideToNarrow(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        uint32_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace {

// Copies the plain ASCII at the start of `s`, at most `count` bytes, into `o` as units; returns
// how many it copied.
size_t CopyAsciiRun(const unsigned char* s, size_t count, char16_t* o) {
    size_t k = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; k + 16 <= count; k += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
        if (_mm_movemask_epi8(bytes) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k + 8), _mm_unpackhi_epi8(bytes, zero));
    }
#endif
    while (k < count && s[k] < 0x80) {
        o[k] = static_cast<char16_t>(s[k]);
        ++k;
    }
    return k;
}

// Decodes the sequence that starts with the byte s[i] >= 0x80 into `o`; returns the number of
// units written (1 or 2) and advances `i` past the sequence, or past the one byte that starts
// a malformed one, which becomes U+FFFD.
size_t DecodeSequence(const unsigned char* s, size_t n, size_t& i, char16_t* o) {
    const unsigned char b = s[i];
    uint32_t c = 0xFFFD;
    size_t need = 0;
    uint32_t min = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3, c = b & 0x07, min = 0x10000;
    }
    bool ok = need > 0;
    for (size_t k = 1; ok && k <= need; ++k) {
        if (i + k >= n || (s[i + k] & 0xC0) != 0x80) {
            ok = false;
        } else {
            c = (c << 6) | (s[i + k] & 0x3F);
        }
    }
    if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
        ++i;
        *o = u'\uFFFD';
        return 1;
    }
    i += need + 1;
    if (c >= 0x10000) {
        c -= 0x10000;
        o[0] = static_cast<char16_t>(0xD800 + (c >> 10));
        o[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        return 2;
    }
    *o = static_cast<char16_t>(c);
    return 1;
}

}  // namespace

std::u16string NarrowToWide(std::string_view narrow) {
    // Error texts can run to many megabytes. The result is reserved once (never more units than
    // bytes) and filled from a small buffer that stays in cache, so that its memory is written
    // once, without a pass that zeroes it first; runs of ASCII go 16 bytes at a time.
    constexpr size_t kChunk = 8192;
    std::u16string out;
    out.reserve(narrow.size());
    AdviseLargePages(out.data(), out.capacity() * sizeof(char16_t));
    char16_t buffer[kChunk + 2];
    size_t used = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(narrow.data());
    const size_t n = narrow.size();
    size_t i = 0;
    while (i < n) {
        if (used >= kChunk) {
            out.append(buffer, used);
            used = 0;
        }
        const size_t copied = CopyAsciiRun(s + i, std::min(n - i, kChunk - used), buffer + used);
        i += copied;
        used += copied;
        // Below kChunk units there is room for the two units of one more sequence.
        if (i < n && s[i] >= 0x80 && used < kChunk) used += DecodeSequence(s, n, i, buffer + used);
    }
    out.append(buffer, used);
    return out;
}
