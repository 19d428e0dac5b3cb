// Wide text is UTF-16 (std::u16string, as QString holds it); narrow text is UTF-8. Every
// conversion between the two in the program is built on the character steps below.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

using WideString = std::u16string;

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD: narrow text is only ever shown.
std::string WideToNarrow(std::u16string_view wide);

// UTF-8 to UTF-16. A malformed byte becomes U+FFFD.
std::u16string NarrowToWide(std::string_view narrow);

// ---------------------------------------------------------------------------------------------
// Character steps

inline bool IsHighSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
inline bool IsLowSurrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}
inline bool IsSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// The character that starts at `text[i]`: a surrogate pair read as one, with `length` 2; any
// other unit, an unpaired surrogate too, read as itself, with `length` 1.
inline char32_t ReadUtf16(std::u16string_view text, size_t i, size_t& length) {
    const char32_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
        length = 2;
        return 0x10000 + ((c - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00);
    }
    length = 1;
    return c;
}

// Appends the UTF-8 bytes of `code`, a value up to U+10FFFF.
inline void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        const char bytes[] = {static_cast<char>(0xC0 | (code >> 6)),
                              static_cast<char>(0x80 | (code & 0x3F))};
        out.append(bytes, 2);
    } else if (code < 0x10000) {
        const char bytes[] = {static_cast<char>(0xE0 | (code >> 12)),
                              static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                              static_cast<char>(0x80 | (code & 0x3F))};
        out.append(bytes, 3);
    } else {
        const char bytes[] = {static_cast<char>(0xF0 | (code >> 18)),
                              static_cast<char>(0x80 | ((code >> 12) & 0x3F)),
                              static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                              static_cast<char>(0x80 | (code & 0x3F))};
        out.append(bytes, 4);
    }
}

// Reads the UTF-8 sequence at `s` (`n` bytes left, at least 1): returns its length and sets
// `code`, or returns 0 when it is malformed (a stray continuation byte, an over-long form, a
// surrogate, a value above U+10FFFF, a bad or missing continuation byte). Inline: files and
// error texts of many MiB go through it a character at a time.
inline size_t ReadUtf8(const unsigned char* s, size_t n, char32_t& code) {
    const unsigned lead = s[0];
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    size_t length = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (length > n) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((s[k] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (s[k] & 0x3F);
    }
    if (code < least || code > 0x10FFFF || IsSurrogate(code)) return 0;
    return length;
}

// Writes `code` at `out` as one unit, or as a surrogate pair above U+FFFF; returns the end.
inline char16_t* PutUtf16(char16_t* out, char32_t code) {
    if (code < 0x10000) {
        *out++ = static_cast<char16_t>(code);
    } else {
        *out++ = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
        *out++ = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
    return out;
}
