#include "text/TextFileDecoder.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "common/Exceptions.h"
#include "common/LargePages.h"
#include "text/WideText.h"

// A file's body is converted a stretch at a time: UTF-8 and Windows-1252 by ICU, UTF-16 by a
// plain copy, for its unpaired surrogates pass as they stand, which ICU's converters refuse. The
// stretches run between lone line breaks, each of which becomes CR LF on the way; a CR LF pair
// stays inside its stretch. Files run to hundreds of MiB: the text is reserved once, at the most
// units it can take, so that it is written in one pass and never copied to grow.

namespace {

// ---------------------------------------------------------------------------------------------
// A body's code units: bytes for UTF-8 and Windows-1252, where CR, LF and NUL are single bytes
// that no longer sequence holds; 16-bit units for UTF-16.

struct TByteUnits {
    const unsigned char* s;
    size_t n;
    char16_t At(size_t i) const { return s[i]; }
    // The first `unit` at or after `from`, or n.
    size_t Find(char16_t unit, size_t from) const {
        if (from >= n) return n;
        const void* found = std::memchr(s + from, unit, n - from);
        return found ? static_cast<size_t>(static_cast<const unsigned char*>(found) - s) : n;
    }
};

template <bool BigEndian>
struct TUtf16Units {
    const unsigned char* s;
    size_t n;
    char16_t At(size_t i) const {
        const unsigned first = s[2 * i];
        const unsigned second = s[2 * i + 1];
        return static_cast<char16_t>(BigEndian ? (first << 8) | second : (second << 8) | first);
    }
    size_t Find(char16_t unit, size_t from) const {
        while (from < n && At(from) != unit) ++from;
        return from;
    }
};

// ---------------------------------------------------------------------------------------------
// Line breaks

// The lone line breaks of a body in order: every CR without an LF after it and every LF without
// a CR before it. It keeps the next CR and the next LF, so that a body is searched once for each.
template <class Units>
class TLoneBreaks {
  public:
    explicit TLoneBreaks(const Units& units)
        : units_(units), cr_(units.Find(u'\r', 0)), lf_(units.Find(u'\n', 0)) {}

    // The first lone break at or after `from`, or the body's end.
    size_t Next(size_t from) {
        for (;;) {
            if (cr_ < from) cr_ = units_.Find(u'\r', from);
            if (lf_ < from) lf_ = units_.Find(u'\n', from);
            if (lf_ == units_.n || cr_ + 1 != lf_) return std::min(cr_, lf_);
            from = lf_ + 1;  // a CR LF pair
        }
    }

  private:
    const Units& units_;
    size_t cr_;
    size_t lf_;
};

// Every CR and LF less twice the pairs: each LF is looked at, found by memchr for bytes, and the
// CRs only counted, in a loop the compiler turns into vector code.
template <class Units>
size_t CountLoneBreaks(const Units& units) {
    size_t crs = 0;
    for (size_t i = 0; i < units.n; ++i) crs += units.At(i) == u'\r';
    size_t lfs = 0;
    size_t pairs = 0;
    for (size_t lf = units.Find(u'\n', 0); lf < units.n; lf = units.Find(u'\n', lf + 1)) {
        ++lfs;
        pairs += lf > 0 && units.At(lf - 1) == u'\r';
    }
    return crs + lfs - 2 * pairs;
}

// Appends the text of `units` to `text`: every CR LF, lone CR and lone LF as CR LF, and CR LF
// after a last line that has none. `convert(from, to, text)` appends the text of a stretch
// without lone breaks and returns how far it got: `to`, or the unit where a malformed sequence
// starts. Returns the same: units.n, or where it stopped. Without `loneBreaks` the body is one
// stretch, and no break needs looking for.
template <class Units, class Convert>
size_t JoinLines(const Units& units, size_t loneBreaks, Convert&& convert, std::u16string& text) {
    TLoneBreaks<Units> breaks(units);
    for (size_t at = 0; at < units.n;) {
        const size_t lone = loneBreaks == 0 ? units.n : breaks.Next(at);
        const size_t reached = convert(at, lone, text);
        if (reached != lone) return reached;
        if (lone == units.n) break;
        text += u"\r\n";
        at = lone + 1;
    }
    const char16_t last = units.n == 0 ? u'\n' : units.At(units.n - 1);
    if (last != u'\r' && last != u'\n') text += u"\r\n";
    return units.n;
}

// ---------------------------------------------------------------------------------------------
// Stretch converters, for JoinLines

// Units that a converter puts through a buffer on the stack at a time, on their way to the text:
// the text's memory is written once, never cleared first.
constexpr size_t kPiece = 16 * 1024;

class TUtf8Stretches {
  public:
    explicit TUtf8Stretches(const TByteUnits& units) : units_(units) {}
    size_t operator()(size_t from, size_t to, std::u16string& text) const {
        const std::string_view bytes(reinterpret_cast<const char*>(units_.s) + from, to - from);
        return from + AppendWellFormedUtf8(text, bytes);
    }

  private:
    const TByteUnits& units_;
};

// Windows-1252 as ICU knows it: its five undefined bytes are the C1 controls of the same value.
class TCp1252Stretches {
  public:
    explicit TCp1252Stretches(const TByteUnits& units)
        : units_(units), converter_(OpenConverter("windows-1252")) {}

    size_t operator()(size_t from, size_t to, std::u16string& text) const {
        UChar buffer[kPiece];  // a byte is one unit
        for (size_t at = from; at < to;) {
            const size_t piece = std::min(to - at, kPiece);
            const char* source = reinterpret_cast<const char*>(units_.s) + at;
            UChar* target = buffer;
            UErrorCode status = U_ZERO_ERROR;
            ucnv_toUnicode(converter_.get(), &target, buffer + piece, &source, source + piece,
                           nullptr, true, &status);
            if (U_FAILURE(status)) {
                throw Exception(std::string("Cannot convert from Windows-1252: ") +
                                u_errorName(status));
            }
            text.append(buffer, static_cast<size_t>(target - buffer));
            at += piece;
        }
        return to;
    }

  private:
    const TByteUnits& units_;
    TConverter converter_;
};

template <bool BigEndian>
class TUtf16Stretches {
  public:
    explicit TUtf16Stretches(const TUtf16Units<BigEndian>& units) : units_(units) {}
    size_t operator()(size_t from, size_t to, std::u16string& text) const {
        char16_t buffer[kPiece];
        for (size_t at = from; at < to;) {
            const size_t piece = std::min(to - at, kPiece);
            for (size_t k = 0; k < piece; ++k) buffer[k] = units_.At(at + k);
            text.append(buffer, piece);
            at += piece;
        }
        return to;
    }

  private:
    const TUtf16Units<BigEndian>& units_;
};

// ---------------------------------------------------------------------------------------------
// Per file

enum class Encoding { Ansi, Utf16Le, Utf16Be, Utf8 };

struct Detected {
    Encoding encoding;
    size_t bodyStart;
};

Detected DetectEncoding(const unsigned char* s, size_t n) {
    if (n >= 2 && s[0] == 0xFF && s[1] == 0xFE) return {Encoding::Utf16Le, 2};
    if (n >= 2 && s[0] == 0xFE && s[1] == 0xFF) return {Encoding::Utf16Be, 2};
    if (n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) return {Encoding::Utf8, 3};
    return {Encoding::Ansi, 0};
}

// A file's bytes after its mark, and what its messages name.
struct TFileBody {
    const unsigned char* s;
    size_t n;
    size_t markSize;  // counted in the offsets of messages
    const std::string& fileName;
    size_t fileSize;
};

[[noreturn]] void FailNul(const TFileBody& body, size_t offset) {
    throw Exception("File \"" + body.fileName + "\" holds a NUL character at byte " +
                    std::to_string(body.markSize + offset));
}

[[noreturn]] void FailMalformed(const TFileBody& body, size_t offset) {
    throw Exception("File \"" + body.fileName + "\" is not valid UTF-8 at byte " +
                    std::to_string(body.markSize + offset));
}

// Takes memory for the most units the text of `units` can have: one a unit of the body (a byte
// of UTF-8 or Windows-1252 gives at most one), one more for each lone break, and a break after an
// open last line. Pages of it that the text never reaches are never touched. Returns the number
// of lone breaks.
template <class Units>
size_t ReserveText(const Units& units, const TFileBody& body, std::u16string& text) {
    const size_t loneBreaks = CountLoneBreaks(units);
    try {
        text.reserve(units.n + loneBreaks + 2);
    } catch (const std::bad_alloc&) {
        FailTooLarge(body.fileName, body.fileSize);
    } catch (const std::length_error&) {
        FailTooLarge(body.fileName, body.fileSize);
    }
    AdviseLargePages(text.data(), text.capacity() * sizeof(char16_t));
    return loneBreaks;
}

template <bool BigEndian>
std::u16string DecodeUtf16(const TFileBody& body) {
    const TUtf16Units<BigEndian> units{body.s, body.n / 2};  // an odd last byte takes no part
    if (const size_t nul = units.Find(0, 0); nul < units.n) FailNul(body, 2 * nul);
    std::u16string text;
    const size_t loneBreaks = ReserveText(units, body, text);
    JoinLines(units, loneBreaks, TUtf16Stretches<BigEndian>(units), text);
    return text;
}

// After a UTF-8 mark, the first fault stops the text: a malformed sequence or a U+0000.
std::u16string DecodeUtf8(const TFileBody& body) {
    const TByteUnits whole{body.s, body.n};
    const TByteUnits units{body.s, whole.Find(0, 0)};  // up to the first U+0000
    std::u16string text;
    const size_t loneBreaks = ReserveText(units, body, text);
    const size_t reached = JoinLines(units, loneBreaks, TUtf8Stretches(units), text);
    if (reached != units.n) FailMalformed(body, reached);
    if (units.n != whole.n) FailNul(body, units.n);
    return text;
}

// Without a mark the bytes are UTF-8 when they are well-formed UTF-8, else Windows-1252. A 0 byte
// is U+0000 either way.
std::u16string DecodeUnmarked(const TFileBody& body) {
    const TByteUnits units{body.s, body.n};
    if (const size_t nul = units.Find(0, 0); nul < units.n) FailNul(body, nul);
    std::u16string text;
    const size_t loneBreaks = ReserveText(units, body, text);
    if (JoinLines(units, loneBreaks, TUtf8Stretches(units), text) == units.n) return text;
    text.clear();
    JoinLines(units, loneBreaks, TCp1252Stretches(units), text);
    return text;
}

}  // namespace

[[noreturn]] void FailTooLarge(const std::string& fileName, size_t size) {
    throw Exception("File \"" + fileName + "\" is too large to load (" + std::to_string(size) +
                    " bytes)");
}

std::u16string DecodeFileText(std::string_view bytes, const std::string& fileName) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    const Detected detected = DetectEncoding(s, n);
    const TFileBody body{s + detected.bodyStart, n - detected.bodyStart, detected.bodyStart,
                         fileName, n};
    switch (detected.encoding) {
        case Encoding::Utf16Le:
            return DecodeUtf16<false>(body);
        case Encoding::Utf16Be:
            return DecodeUtf16<true>(body);
        case Encoding::Utf8:
            return DecodeUtf8(body);
        case Encoding::Ansi:
            break;
    }
    return DecodeUnmarked(body);
}

void CheckFileStart(std::string_view start, const std::string& fileName) {
    const auto* s = reinterpret_cast<const unsigned char*>(start.data());
    const size_t n = start.size();
    // Too short to know the mark: two bytes may yet become a UTF-8 mark.
    if (n < 3) return;
    const Detected detected = DetectEncoding(s, n);
    size_t end = 0;  // just past the first U+0000
    if (detected.encoding == Encoding::Utf16Le || detected.encoding == Encoding::Utf16Be) {
        for (size_t at = detected.bodyStart; at + 1 < n && end == 0; at += 2) {
            if (s[at] == 0 && s[at + 1] == 0) end = at + 2;
        }
    } else if (const void* nul = std::memchr(s + detected.bodyStart, 0, n - detected.bodyStart)) {
        end = static_cast<size_t>(static_cast<const unsigned char*>(nul) - s) + 1;
    }
    // Up to that character the bytes decide alone: whichever fault comes first in them is the
    // one the whole file reports.
    if (end != 0) DecodeFileText(start.substr(0, end), fileName);
}
