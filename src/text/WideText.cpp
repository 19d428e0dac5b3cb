#include "text/WideText.h"

size_t ReadUtf8(const unsigned char* s, size_t n, char32_t& code) {
    const unsigned lead = s[0];
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    size_t length = 0;
    char32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (length > n) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((s[k] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (s[k] & 0x3F);
    }
    if (code < min || code > 0x10FFFF || IsSurrogate(code)) return 0;
    return length;
}

std::string WideToNarrow(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size();) {
        size_t length = 0;
        const char32_t code = ReadUtf16(wide, i, length);
        AppendUtf8(out, IsSurrogate(code) ? U'\uFFFD' : code);
        i += length;
    }
    return out;
}

std::u16string NarrowToWide(std::string_view narrow) {
    const auto* s = reinterpret_cast<const unsigned char*>(narrow.data());
    const size_t n = narrow.size();
    std::u16string out;
    out.reserve(n);  // never more units than bytes
    for (size_t i = 0; i < n;) {
        char32_t code = 0;
        const size_t length = ReadUtf8(s + i, n - i, code);
        // A malformed sequence gives up its first byte only; the next byte starts afresh.
        AppendUtf16(out, length == 0 ? U'\uFFFD' : code);
        i += length == 0 ? 1 : length;
    }
    return out;
}
