/*
 * Builds one JSON object as a single line of text, appending each field to a shared buffer in the
 * order of the calls. Each field method writes its key first, then its value, and returns the
 * object so that calls chain; Finish closes the object and hands the buffer over. Strings may hold
 * arbitrary bytes: controls are escaped, valid UTF-8 is copied and ill-formed bytes are replaced,
 * so a value can neither break the line nor make it invalid UTF-8. Keys are not checked for
 * duplicates.
 */
#include "journal/JsonLine.h"

#include <charconv>
#include <cmath>

namespace {

// U+FFFD, the replacement character, in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the UTF-8 character at the start of `bytes`, 0 if none starts there; with none,
// `invalid` is how many bytes the maximal ill-formed subpart spans (at least 1).
std::size_t Utf8CharacterLength(std::string_view bytes, std::size_t& invalid) {
    // The first byte is read unchecked, so `bytes` must not be empty.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range the second byte must fall in
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    } else {
        // A stray continuation byte (0x80 to 0xBF), 0xC0 and 0xC1 (overlong only) or 0xF5 and
        // above: skipped alone.
        invalid = 1;
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        // The size is tested first, so a character cut off by the end of the text fails here
        // instead of being read past it.
        const bool fits = i < bytes.size() && byte(i) >= (i == 1 ? low : 0x80) &&
                          byte(i) <= (i == 1 ? high : 0xBF);
        if (!fits) {
            // The byte that failed is not counted, as it may start a character itself: in E2 82 41
            // the third byte fails, `invalid` is 2, and the "A" is kept.
            invalid = i;
            return 0;
        }
    }
    return length;
}

// `character` (a control, so below U+0100) as a JSON escape.
void AppendEscaped(std::string& out, unsigned char character) {
    switch (character) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default:
            break;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "\\u00";
    out += kDigits[character >> 4];
    out += kDigits[character & 0x0F];
}

template <typename TNumber>
void AppendNumber(std::string& out, TNumber value) {
    // Room for the longest value: 20 characters for a 64-bit integer, 24 for a double in its
    // shortest form that reads back the same.
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view bytes) {
    out += '"';
    std::size_t plain = 0;  // where the bytes not yet copied begin
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // Runs of plain ASCII are only counted here and copied in one piece later. DEL (0x7F) is
        // left out of them and so is escaped.
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
            ++i;
            continue;
        }
        out.append(bytes.substr(plain, i - plain));
        if (byte < 0x80) {
            AppendEscaped(out, byte);
            ++i;
        } else {
            std::size_t invalid = 0;
            const std::size_t length = Utf8CharacterLength(bytes.substr(i), invalid);
            // A length of 2 means the second byte was checked to be there, so reading it is in
            // bounds.
            if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) {
                // A C1 control: U+0080 is 0xC2 0x80, and so on up to U+009F.
                AppendEscaped(out, static_cast<unsigned char>(bytes[i + 1]));
                i += length;
            } else if (length > 0) {
                out.append(bytes.substr(i, length));
                i += length;
            } else {
                out += kReplacement;
                i += invalid;
            }
        }
        // Whatever stopped the run has been written in its own form, so the next run starts after
        // it.
        plain = i;
    }
    out.append(bytes.substr(plain));
    out += '"';
}

void TJsonLine::Key(std::string_view key) {
    // The first field gets no comma: the line then holds one character at most.
    if (line_.size() > 1) line_ += ',';
    AppendJsonString(line_, key);
    line_ += ':';
}

TJsonLine& TJsonLine::Text(std::string_view key, std::string_view value) {
    Key(key);
    AppendJsonString(line_, value);
    return *this;
}

TJsonLine& TJsonLine::Integer(std::string_view key, int64_t value) {
    Key(key);
    AppendNumber(line_, value);
    return *this;
}

TJsonLine& TJsonLine::Unsigned(std::string_view key, uint64_t value) {
    Key(key);
    AppendNumber(line_, value);
    return *this;
}

TJsonLine& TJsonLine::Number(std::string_view key, double value) {
    // JSON has no infinity or NaN.
    if (!std::isfinite(value)) return Null(key);
    Key(key);
    AppendNumber(line_, value);
    return *this;
}

TJsonLine& TJsonLine::Bool(std::string_view key, bool value) {
    Key(key);
    line_ += value ? "true" : "false";
    return *this;
}

TJsonLine& TJsonLine::Null(std::string_view key) {
    Key(key);
    line_ += "null";
    return *this;
}

TJsonLine& TJsonLine::TextOrNull(std::string_view key, const std::optional<std::string>& value) {
    return value ? Text(key, *value) : Null(key);
}

TJsonLine& TJsonLine::IntegerOrNull(std::string_view key, const std::optional<int64_t>& value) {
    return value ? Integer(key, *value) : Null(key);
}

TJsonLine& TJsonLine::UnsignedOrNull(std::string_view key, const std::optional<uint64_t>& value) {
    return value ? Unsigned(key, *value) : Null(key);
}

// Callable only on an rvalue, as in std::move(line).Finish(), because the buffer is moved out and
// the object is spent.
std::string TJsonLine::Finish() && {
    line_ += "}\n";
    return std::move(line_);
}
