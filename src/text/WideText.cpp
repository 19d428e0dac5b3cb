#include "text/WideText.h"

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
    std::u16string wide(n, u'\0');  // never more units than bytes
    char16_t* out = wide.data();
    for (size_t i = 0; i < n;) {
        char32_t code = 0;
        const size_t length = ReadUtf8(s + i, n - i, code);
        // A malformed sequence gives up its first byte only; the next byte starts afresh.
        out = PutUtf16(out, length == 0 ? U'\uFFFD' : code);
        i += length == 0 ? 1 : length;
    }
    wide.resize(static_cast<size_t>(out - wide.data()));
    return wide;
}
