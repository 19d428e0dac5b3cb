#include "common/WideText.h"

#include <cstdint>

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

std::u16string NarrowToWide(std::string_view narrow) {
    // Written through a pointer into a buffer of the final bound (never more units than bytes),
    // with runs of ASCII copied in a tight loop: error texts can run to many megabytes.
    std::u16string out(narrow.size(), u'\0');
    char16_t* o = out.data();
    const auto* s = reinterpret_cast<const unsigned char*>(narrow.data());
    const size_t n = narrow.size();
    size_t i = 0;
    while (i < n) {
        while (i < n && s[i] < 0x80) *o++ = static_cast<char16_t>(s[i++]);
        if (i == n) break;
        const unsigned char b = s[i];
        uint32_t c = 0xFFFD;
        size_t len = 1;
        if (b < 0x80) {
            c = b;
        } else {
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
            if (ok) {
                len = need + 1;
            } else {
                c = 0xFFFD;
            }
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (c >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            *o++ = static_cast<char16_t>(c);
        }
        i += len;
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}
