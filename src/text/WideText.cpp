#include "text/WideText.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "common/Exceptions.h"

// ICU counts in int32_t, so a text goes through it a piece at a time; each piece passes through
// a buffer on the stack, which stays in cache, and is appended to the result from there, so that
// the result's memory is written once and never more than it needs.

namespace {

// Code units of a piece; a piece of UTF-8 of this many bytes never gives more UTF-16 units.
constexpr size_t kPiece = 16 * 1024;

void CheckConverted(UErrorCode status) {
    // The buffers are sized for the worst case, so that ICU has no cause to fail.
    if (U_FAILURE(status)) {
        throw Exception(std::string("Text conversion failed: ") + u_errorName(status));
    }
}

// The length of the piece that `narrow` starts with: at most `most` bytes, not cut inside a
// sequence that may be well-formed. A sequence has at most three continuation bytes; a fourth in
// a row belongs to none and may be cut off.
size_t Utf8PieceLength(std::string_view narrow, size_t most) {
    if (narrow.size() <= most) return narrow.size();
    size_t end = most;
    for (int k = 0; k < 3 && U8_IS_TRAIL(narrow[end]); ++k) --end;
    return U8_IS_TRAIL(narrow[end]) ? most : end;
}

// Appends the blocks of ASCII that `narrow` starts with, each byte as its unit, and returns how
// many bytes they held; a block is 64 bytes, or what is left when that is less. ICU takes a byte
// at a time, and a call of its own for each short line; this loop, which the compiler turns into
// vector code, decodes a 64 MiB ASCII file in 45 instead of 80 ms of CPU, one of LF lines
// in 56 instead of 96.
size_t AppendAsciiBlocks(std::u16string& wide, std::string_view narrow) {
    constexpr size_t kBlock = 64;
    size_t done = 0;
    while (done < narrow.size()) {
        const size_t length = std::min(kBlock, narrow.size() - done);
        char16_t units[kBlock];
        unsigned bits = 0;
        for (size_t k = 0; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(narrow[done + k]);
            bits |= byte;
            units[k] = byte;
        }
        if (bits >= 0x80) break;
        wide.append(units, length);
        done += length;
    }
    return done;
}

// How far `piece` is well-formed UTF-8: its bytes up to the first malformed sequence, and the
// UTF-16 units they give.
struct TWellFormedStart {
    size_t bytes = 0;
    size_t units = 0;
};

TWellFormedStart WellFormedStart(std::string_view piece) {
    const auto length = static_cast<int32_t>(piece.size());
    TWellFormedStart start;
    for (int32_t i = 0; i < length;) {
        UChar32 code = 0;
        U8_NEXT(piece.data(), i, length, code);
        if (code < 0) break;
        start.bytes = static_cast<size_t>(i);
        start.units += U16_LENGTH(code);
    }
    return start;
}

// The length of the piece that `wide` starts with: at most kPiece units, not cut between the two
// halves of a surrogate pair.
size_t Utf16PieceLength(std::u16string_view wide) {
    if (wide.size() <= kPiece) return wide.size();
    return U16_IS_LEAD(wide[kPiece - 1]) ? kPiece - 1 : kPiece;
}

}  // namespace

void TCloseConverter::operator()(UConverter* converter) const {
    ucnv_close(converter);
}

TConverter OpenConverter(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    TConverter converter(ucnv_open(name, &status));
    if (U_FAILURE(status)) {
        throw Exception(std::string("No converter for ") + name + ": " + u_errorName(status));
    }
    return converter;
}

size_t AppendWellFormedUtf8(std::u16string& wide, std::string_view narrow) {
    UChar buffer[kPiece];
    size_t done = 0;
    // Pieces start small and double while they convert whole: ICU's work past a malformed byte
    // is lost, and a text with many of them must not cost a whole piece for each.
    size_t most = 64;
    while (done < narrow.size()) {
        done += AppendAsciiBlocks(wide, narrow.substr(done));
        if (done == narrow.size()) break;
        const std::string_view piece =
            narrow.substr(done, Utf8PieceLength(narrow.substr(done), most));
        most = std::min(2 * most, kPiece);
        int32_t units = 0;
        int32_t substituted = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8WithSub(buffer, kPiece, &units, piece.data(),
                             static_cast<int32_t>(piece.size()), 0xFFFD, &substituted, &status);
        CheckConverted(status);
        if (substituted != 0) {
            // The units before the first substitute are those of the well-formed start.
            const TWellFormedStart start = WellFormedStart(piece);
            wide.append(buffer, start.units);
            return done + start.bytes;
        }
        wide.append(buffer, static_cast<size_t>(units));
        done += piece.size();
    }
    return done;
}

std::u16string NarrowToWide(std::string_view narrow) {
    std::u16string wide;
    wide.reserve(narrow.size());  // never more units than bytes
    for (size_t done = 0; done < narrow.size();) {
        done += AppendWellFormedUtf8(wide, narrow.substr(done));
        if (done == narrow.size()) break;
        // A malformed sequence gives up its first byte only; the next byte starts afresh.
        wide += u'\uFFFD';
        ++done;
    }
    return wide;
}

bool ConvertToUtf8(std::u16string_view wide, bool strict,
                   const std::function<void(std::string_view piece)>& take) {
    char buffer[3 * kPiece];  // a unit gives at most 3 bytes; a pair, 4 for its 2 units
    for (size_t done = 0; done < wide.size();) {
        const std::u16string_view piece = wide.substr(done, Utf16PieceLength(wide.substr(done)));
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strToUTF8WithSub(buffer, sizeof buffer, &length, piece.data(),
                           static_cast<int32_t>(piece.size()), strict ? U_SENTINEL : 0xFFFD,
                           nullptr, &status);
        if (strict && status == U_INVALID_CHAR_FOUND) return false;
        CheckConverted(status);
        take(std::string_view(buffer, static_cast<size_t>(length)));
        done += piece.size();
    }
    return true;
}

std::string WideToNarrow(std::u16string_view wide) {
    std::string narrow;
    narrow.reserve(wide.size());
    ConvertToUtf8(wide, false, [&](std::string_view piece) { narrow += piece; });
    return narrow;
}

size_t Utf8Length(std::u16string_view wide) {
    size_t bytes = 0;
    for (size_t i = 0, length = 0; i < wide.size(); i += length) {
        // An unpaired surrogate reads as itself, and is counted as the U+FFFD it becomes.
        const char32_t code = ReadUtf16(wide, i, length);
        bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    }
    return bytes;
}
