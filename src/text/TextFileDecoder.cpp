#include "text/TextFileDecoder.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "common/Exceptions.h"
#include "common/LargePages.h"
#include "text/WideText.h"

// Every encoding goes through one loop, JoinLines, that reads the file's characters in order,
// stops at the first that cannot be decoded faithfully, and splits and joins the lines on the
// way. Files run to hundreds of MiB, so the loop runs twice: once to count the text's units and
// find any fault before memory is taken, once to write the text into a result reserved at its
// exact size.

namespace {

// ---------------------------------------------------------------------------------------------
// Readers: the character at s[i] of the n bytes of a file's body, and the bytes it takes; a
// length of 0 when the bytes there are malformed. Where every ASCII byte is the character of
// the same value (kAsciiBased), runs of plain ASCII are taken eight bytes at a time.

struct TChar {
    char32_t code = 0;
    size_t length = 0;
};

struct TUtf8Reader {
    static constexpr bool kAsciiBased = true;
    static TChar Read(const unsigned char* s, size_t n, size_t i) {
        TChar c;
        c.length = ReadUtf8(s + i, n - i, c.code);
        return c;
    }
};

// Windows-1252; its five undefined bytes are read as the C1 controls of the same value.
struct TCp1252Reader {
    static constexpr bool kAsciiBased = true;
    static TChar Read(const unsigned char* s, size_t, size_t i) {
        static constexpr char16_t k80To9F[32] = {
            0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
            0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
        };
        const unsigned b = s[i];
        return {b >= 0x80 && b < 0xA0 ? k80To9F[b - 0x80] : char32_t{b}, 1};
    }
};

// UTF-16 a unit at a time: a surrogate pair passes as its two units, an unpaired surrogate as
// itself. The body holds whole units only.
template <bool BigEndian>
struct TUtf16Reader {
    static constexpr bool kAsciiBased = false;
    static TChar Read(const unsigned char* s, size_t, size_t i) {
        const unsigned first = s[i];
        const unsigned second = s[i + 1];
        return {BigEndian ? (first << 8) | second : (second << 8) | first, 2};
    }
};

// ---------------------------------------------------------------------------------------------
// The ASCII step

// True when the 8 bytes at `s` are all printable ASCII, 0x20 to 0x7F: no control, line break,
// NUL or multi-byte sequence among them, so that each is a character and a UTF-16 unit of its
// own. Long texts are mostly such runs, and one test of a word takes eight bytes at a time.
bool IsPlainAscii8(const unsigned char* s) {
    constexpr uint64_t kHighBits = 0x8080808080808080;
    uint64_t word;
    std::memcpy(&word, s, 8);
    // Below 0x80, a byte is 0x20 or more exactly when adding 0x60 sets its high bit, and no sum
    // carries into the next byte.
    return (word & kHighBits) == 0 && ((word + 0x6060606060606060) & kHighBits) == kHighBits;
}

// Writes those 8 bytes at `out` as 8 units; returns the end.
char16_t* WidenAscii8(char16_t* out, const unsigned char* s) {
    for (size_t k = 0; k < 8; ++k) out[k] = s[k];
    return out + 8;
}

// ---------------------------------------------------------------------------------------------
// Sinks: where JoinLines puts the text.

class TUnitCounter {
  public:
    void Put(char32_t code) { units_ += code < 0x10000 ? 1 : 2; }
    void PutAscii8(const unsigned char*) { units_ += 8; }
    void PutBreak() { units_ += 2; }
    size_t Units() const { return units_; }

  private:
    size_t units_ = 0;
};

// Writes into memory sized by a TUnitCounter that saw the same text.
class TTextWriter {
  public:
    explicit TTextWriter(char16_t* out) : out_(out) {}
    void Put(char32_t code) { out_ = PutUtf16(out_, code); }
    void PutAscii8(const unsigned char* s) { out_ = WidenAscii8(out_, s); }
    void PutBreak() {
        out_[0] = u'\r';
        out_[1] = u'\n';
        out_ += 2;
    }

  private:
    char16_t* out_;
};

// ---------------------------------------------------------------------------------------------
// The loop

// The first thing that stops decoding, at a byte offset into the body.
struct TFault {
    enum class Kind { None, Malformed, Nul };
    Kind kind = Kind::None;
    size_t offset = 0;
};

// Puts the text of `s[0..n)` to `sink`: every CR LF, lone CR and lone LF as CR LF, and CR LF
// after a last line that has none. Stops at a malformed character or a U+0000, which is sent
// nowhere: it would cut the text short where it is shown.
template <class Reader, class Sink>
TFault JoinLines(const unsigned char* s, size_t n, Sink& sink) {
    bool lineOpen = false;
    size_t i = 0;
    while (i < n) {
        if constexpr (Reader::kAsciiBased) {
            if (n - i >= 8 && IsPlainAscii8(s + i)) {
                sink.PutAscii8(s + i);
                i += 8;
                lineOpen = true;
                continue;
            }
        }
        const TChar c = Reader::Read(s, n, i);
        if (c.length == 0) return {TFault::Kind::Malformed, i};
        if (c.code == 0) return {TFault::Kind::Nul, i};
        i += c.length;
        if (c.code != '\r' && c.code != '\n') {
            sink.Put(c.code);
            lineOpen = true;
            continue;
        }
        if (c.code == '\r' && i < n) {
            const TChar next = Reader::Read(s, n, i);
            if (next.length != 0 && next.code == '\n') i += next.length;
        }
        sink.PutBreak();
        lineOpen = false;
    }
    if (lineOpen) sink.PutBreak();
    return {};
}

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

[[noreturn]] void FailOn(const TFault& fault, const TFileBody& body) {
    const std::string offset = std::to_string(body.markSize + fault.offset);
    if (fault.kind == TFault::Kind::Nul) {
        throw Exception("File \"" + body.fileName + "\" holds a NUL character at byte " + offset);
    }
    throw Exception("File \"" + body.fileName + "\" is not valid UTF-8 at byte " + offset);
}

// The text of the body, or the fault that stops it, found before any memory is taken.
template <class Reader>
TFault TryDecode(const TFileBody& body, std::u16string& text) {
    TUnitCounter counter;
    const TFault fault = JoinLines<Reader>(body.s, body.n, counter);
    if (fault.kind != TFault::Kind::None) return fault;
    try {
        text.reserve(counter.Units());
        AdviseLargePages(text.data(), text.capacity() * sizeof(char16_t));
        text.resize(counter.Units());
    } catch (const std::bad_alloc&) {
        FailTooLarge(body.fileName, body.fileSize);
    } catch (const std::length_error&) {
        FailTooLarge(body.fileName, body.fileSize);
    }
    TTextWriter writer(text.data());
    JoinLines<Reader>(body.s, body.n, writer);
    return {};
}

template <class Reader>
std::u16string Decode(const TFileBody& body) {
    std::u16string text;
    const TFault fault = TryDecode<Reader>(body, text);
    if (fault.kind != TFault::Kind::None) FailOn(fault, body);
    return text;
}

// Without a mark the bytes are UTF-8 when they are well-formed UTF-8, else Windows-1252. A 0 byte
// is U+0000 either way.
std::u16string DecodeUnmarked(const TFileBody& body) {
    std::u16string text;
    const TFault fault = TryDecode<TUtf8Reader>(body, text);
    if (fault.kind == TFault::Kind::None) return text;
    if (fault.kind == TFault::Kind::Nul) FailOn(fault, body);
    return Decode<TCp1252Reader>(body);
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
    size_t size = n - detected.bodyStart;
    if (detected.encoding == Encoding::Utf16Le || detected.encoding == Encoding::Utf16Be) {
        size -= size % 2;  // an odd last byte takes no part
    }
    const TFileBody body{s + detected.bodyStart, size, detected.bodyStart, fileName, n};
    switch (detected.encoding) {
        case Encoding::Utf16Le:
            return Decode<TUtf16Reader<false>>(body);
        case Encoding::Utf16Be:
            return Decode<TUtf16Reader<true>>(body);
        case Encoding::Utf8:
            return Decode<TUtf8Reader>(body);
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
