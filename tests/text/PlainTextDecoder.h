// A plain decoder of a file's bytes, for checking DecodeFileText and nothing else: it shares no
// code with the decoder and takes each rule on its own, the slow and obvious way. The whole body
// is decoded first, a code point at a time, and its lines are split and joined afterwards.
// Windows-1252 comes from glibc's converter. The unit tests and the decoder's fuzz target hold
// DecodeFileText against it.
#pragma once

#include <iconv.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

struct TPlainOutcome {
    enum class Fault { None, NotUtf8, Nul };
    std::u16string text;  // when there is no fault
    Fault fault = Fault::None;
    size_t offset = 0;  // of the fault, from the first byte of the file
};

// Every byte as Windows-1252, as glibc's converter reads it; it leaves five bytes undefined,
// which are the C1 controls of the same value.
inline char16_t PlainCp1252(unsigned char byte) {
    static const std::array<char16_t, 256> kUnits = [] {
        std::array<char16_t, 256> units{};
        const iconv_t converter = iconv_open("UTF-16LE", "CP1252");
        if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP1252");
        for (unsigned b = 0; b < 256; ++b) {
            char in = static_cast<char>(b);
            unsigned char out[4] = {};
            char* from = &in;
            char* to = reinterpret_cast<char*>(out);
            size_t inLeft = 1;
            size_t outLeft = sizeof out;
            const bool defined = iconv(converter, &from, &inLeft, &to, &outLeft) != size_t(-1);
            units[b] = defined ? static_cast<char16_t>(out[0] | out[1] << 8) : char16_t(b);
        }
        iconv_close(converter);
        return units;
    }();
    return kUnits[byte];
}

// A code point as UTF-16 units.
inline void PlainAppendUnits(char32_t c, std::u16string& text) {
    if (c < 0x10000) {
        text += static_cast<char16_t>(c);
    } else {
        text += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        text += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
}

// UTF-8 bytes as UTF-16, or the offset in `bytes` of the first malformed sequence or 0 byte.
inline TPlainOutcome PlainUtf8(std::string_view bytes) {
    TPlainOutcome outcome;
    auto fail = [&](TPlainOutcome::Fault fault, size_t at) {
        outcome.fault = fault;
        outcome.offset = at;
        outcome.text.clear();
        return outcome;
    };
    for (size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0) return fail(TPlainOutcome::Fault::Nul, i);
        size_t length = 0;
        char32_t c = 0;
        char32_t least = 0;
        if (b < 0x80) {
            length = 1, c = b;
        } else if (b >= 0xC0 && b < 0xE0) {
            length = 2, c = b & 0x1Fu, least = 0x80;
        } else if (b >= 0xE0 && b < 0xF0) {
            length = 3, c = b & 0x0Fu, least = 0x800;
        } else if (b >= 0xF0 && b < 0xF8) {
            length = 4, c = b & 0x07u, least = 0x10000;
        } else {
            return fail(TPlainOutcome::Fault::NotUtf8, i);
        }
        if (i + length > bytes.size()) return fail(TPlainOutcome::Fault::NotUtf8, i);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return fail(TPlainOutcome::Fault::NotUtf8, i);
            c = (c << 6) | (next & 0x3Fu);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return fail(TPlainOutcome::Fault::NotUtf8, i);
        }
        PlainAppendUnits(c, outcome.text);
        i += length;
    }
    return outcome;
}

// Lines end at CR LF, a lone CR or a lone LF; each is joined with CR LF after it.
inline std::u16string PlainJoinLines(std::u16string_view text) {
    std::u16string joined;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            joined += u"\r\n";
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        } else {
            joined += text[i];
        }
    }
    if (!text.empty() && text.back() != u'\r' && text.back() != u'\n') joined += u"\r\n";
    return joined;
}

// What DecodeFileText makes of a file's bytes.
inline TPlainOutcome PlainDecodeFile(std::string_view bytes) {
    TPlainOutcome outcome;
    const bool le = bytes.substr(0, 2) == "\xFF\xFE";
    if (le || bytes.substr(0, 2) == "\xFE\xFF") {
        for (size_t at = 2; at + 1 < bytes.size(); at += 2) {
            const auto first = static_cast<unsigned char>(bytes[at]);
            const auto second = static_cast<unsigned char>(bytes[at + 1]);
            const char16_t unit =
                le ? char16_t(second << 8 | first) : char16_t(first << 8 | second);
            if (unit == 0) return {u"", TPlainOutcome::Fault::Nul, at};
            outcome.text += unit;
        }
    } else if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        outcome = PlainUtf8(bytes.substr(3));
        if (outcome.fault != TPlainOutcome::Fault::None) outcome.offset += 3;
    } else if (const size_t nul = bytes.find('\0'); nul != std::string_view::npos) {
        // Without a mark a 0 byte is U+0000 whether the bytes are UTF-8 or Windows-1252.
        return {u"", TPlainOutcome::Fault::Nul, nul};
    } else {
        outcome = PlainUtf8(bytes);
        if (outcome.fault != TPlainOutcome::Fault::None) {
            outcome = {};
            for (const char b : bytes) outcome.text += PlainCp1252(static_cast<unsigned char>(b));
        }
    }
    outcome.text = PlainJoinLines(outcome.text);
    return outcome;
}

// The message DecodeFileText raises for a fault, "" for none.
inline std::string PlainFailure(const TPlainOutcome& outcome, const std::string& fileName) {
    if (outcome.fault == TPlainOutcome::Fault::None) return "";
    const char* reason =
        outcome.fault == TPlainOutcome::Fault::Nul ? "holds a NUL character" : "is not valid UTF-8";
    return "File \"" + fileName + "\" " + reason + " at byte " + std::to_string(outcome.offset);
}
