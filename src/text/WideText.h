// Wide text is UTF-16 (std::u16string, as QString holds it); narrow text is UTF-8. Whole texts
// are converted by ICU; the character steps below serve code that looks at one character at a
// time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

using WideString = std::u16string;

struct UConverter;
struct TCloseConverter {
    void operator()(UConverter* converter) const;
};
// An ICU converter, closed with its holder.
using TConverter = std::unique_ptr<UConverter, TCloseConverter>;

// Opens ICU's converter of the encoding `name`. Raises Exception when ICU has none.
TConverter OpenConverter(const char* name);

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD: narrow text is only ever shown.
std::string WideToNarrow(std::u16string_view wide);

// Hands the UTF-8 of `wide` to `take` a piece at a time, in order; a piece never ends inside a
// character. An unpaired surrogate becomes U+FFFD, or with `strict` ends the conversion, which
// then returns false.
bool ConvertToUtf8(std::u16string_view wide, bool strict,
                   const std::function<void(std::string_view piece)>& take);

// The length in bytes of WideToNarrow(wide), counted without converting: an error text of many
// megabytes is journaled by its length and its first 4 KiB alone.
size_t Utf8Length(std::u16string_view wide);

// UTF-8 to UTF-16. A malformed byte becomes U+FFFD.
std::u16string NarrowToWide(std::string_view narrow);

// Appends the UTF-16 of the well-formed UTF-8 that `narrow` starts with, and returns how many
// bytes that is: all of `narrow`, or the offset of its first malformed sequence (a stray
// continuation byte, an over-long form, a surrogate, a value above U+10FFFF, a bad or missing
// continuation byte).
size_t AppendWellFormedUtf8(std::u16string& wide, std::string_view narrow);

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
// surrogate, a value above U+10FFFF, a bad or missing continuation byte).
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
