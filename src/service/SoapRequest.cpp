#include "service/SoapRequest.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "common/AsciiText.h"
#include "common/Exceptions.h"
#include "common/LargePages.h"
#include "text/PlainAsciiCopy.h"

namespace {

constexpr std::string_view kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kSchemaNs = "http://www.w3.org/2001/XMLSchema";
constexpr std::string_view kSchemaInstanceNs = "http://www.w3.org/2001/XMLSchema-instance";
constexpr std::string_view kEncodingNs = "http://schemas.xmlsoap.org/soap/encoding/";

// The envelope declares these four prefixes; the operation element borrows one of them when its
// namespace happens to be one of theirs.
struct TDeclaredPrefix {
    std::string_view prefix;
    std::string_view ns;
};
constexpr TDeclaredPrefix kEnvelopePrefixes[] = {{"SOAP-ENV", kEnvelopeNs},
                                                 {"xsd", kSchemaNs},
                                                 {"xsi", kSchemaInstanceNs},
                                                 {"SOAP-ENC", kEncodingNs}};

// Each request is a document of its own, so its prefix counter starts at 1; "NS1" is never one
// of the envelope's own prefixes, so the first generated prefix is always free.
constexpr std::string_view kFirstGeneratedPrefix = "NS1";

// Everything before the operation element and after it: the declaration names no encoding, and
// no line break or blank stands between the elements.
constexpr std::string_view kEnvelopeHead =
    "<?xml version=\"1.0\"?><SOAP-ENV:Envelope"
    " xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
    "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";
constexpr std::string_view kEnvelopeTail = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// The operation element borrows the envelope's prefix for its namespace, or else declares the
// generated one itself; without a namespace it has no prefix at all.
struct TOperationPrefix {
    std::string_view prefix;
    bool declare = false;
};

TOperationPrefix OperationPrefix(std::string_view ns) {
    if (ns.empty()) return {};
    for (const TDeclaredPrefix& d : kEnvelopePrefixes) {
        if (SameTextAscii(d.ns, ns)) return {d.prefix, false};
    }
    return {kFirstGeneratedPrefix, true};
}

// The XML Schema type of a declared parameter type; only text parameters exist here.
std::string_view XmlTypeName(const std::string& declaredType) {
    static constexpr std::string_view kWideString = "WideString";
    // An equality test of a known length, which the compiler does in place.
    if (declaredType.size() == kWideString.size() &&
        std::memcmp(declaredType.data(), kWideString.data(), kWideString.size()) == 0) {
        return "string";
    }
    throw Exception("Remotable Type " + declaredType + " not registered");
}

std::string HexCode(uint32_t code) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex = "U+";
    for (int shift = 12; shift >= 0; shift -= 4) hex += kDigits[(code >> shift) & 0xF];
    return hex;
}

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The 1-based position of the unit at `index` as the user counts characters: a surrogate pair
// is one character. Every high surrogate before `index` was checked to have its partner.
size_t CharacterPosition(std::u16string_view text, size_t index) {
    size_t pairs = 0;
    for (size_t i = 0; i < index; ++i) {
        if (IsHighSurrogate(text[i])) ++pairs;
    }
    return index - pairs + 1;
}

[[noreturn]] void RefuseCharacter(std::string_view paramName, std::u16string_view text,
                                  size_t index) {
    const char16_t c = text[index];
    const std::string what = (IsHighSurrogate(c) || IsLowSurrogate(c))
                                 ? HexCode(c) + ", a surrogate without its partner,"
                                 : HexCode(c);
    throw Exception(std::string(paramName) + " holds " + what + " at character " +
                    std::to_string(CharacterPosition(text, index)) + ", which XML cannot carry");
}

// Writes the document into a small buffer that stays in cache and hands it to the result in
// large blocks. A document that fits the buffer goes to the result in one piece, so the result is
// allocated once at its exact size; a larger one has the result reserved once for its bound.
class TRequestWriter {
  public:
    // `bound`: no document written is longer.
    explicit TRequestWriter(size_t bound) : bound_(bound) {}

    void Put(std::string_view bytes) {
        if (bytes.size() > Room()) Flush();
        if (bytes.size() > kBufferSize) {
            out_.append(bytes);
            return;
        }
        CopyBytes(p_, bytes.data(), bytes.size());
        p_ += bytes.size();
    }

    // A run of pieces after one check for room, through a local pointer: a byte stored through
    // the member pointer may, for all the compiler knows, change that pointer, so each piece
    // would wait for the last one's store to it.
    template <typename... Pieces>
    [[gnu::always_inline]] void PutAll(const Pieces&... pieces) {
        const size_t total = (std::string_view(pieces).size() + ...);
        if (total > Room()) Flush();
        if (total > kBufferSize) {  // only names longer than the buffer make such a run
            (Put(pieces), ...);
            return;
        }
        char* p = p_;
        ((CopyBytes(p, std::string_view(pieces).data(), std::string_view(pieces).size()),
          p += std::string_view(pieces).size()),
         ...);
        p_ = p;
    }

    // An attribute value enclosed in double quotes.
    void PutAttributeValue(std::string_view value) {
        if (std::none_of(value.begin(), value.end(), NeedsEscapeInAttribute)) {
            Put(value);
            return;
        }
        for (const char c : value) {
            switch (c) {
                case '&':
                    Put("&amp;");
                    break;
                case '<':
                    Put("&lt;");
                    break;
                case '"':
                    Put("&quot;");
                    break;
                default:
                    Put(std::string_view(&c, 1));
            }
        }
    }

    // The text of the parameter `paramName` as character data.
    void PutCharacterData(std::string_view paramName, std::u16string_view text) {
        paramName_ = paramName;
        text_ = text;
        const char16_t* const begin = text.data();
        const char16_t* const end = begin + text.size();
        const char16_t* s = begin;
        char* p = p_;
        while (s < end) {
            if (p > buffer_ + kFlushMark) {
                p_ = p;
                Flush();
                p = p_;
            }
            // Plain ASCII a block at a time, as long as the buffer has room.
            const size_t blocks = std::min(static_cast<size_t>(end - s) / kBlock,
                                     (kFlushMark - static_cast<size_t>(p - buffer_)) / kBlock + 1);
            // Unless the next few units are ASCII the block copy would stop at once: it is not
            // tried then, which spares text that is mostly not ASCII a call a block.
            const size_t plain =
                blocks > 0 && StartsAscii(s) ? CopyPlainAscii(s, p, blocks) : 0;
            s += plain;
            p += plain;
            // Then up to a block one character at a time; a surrogate pair may run one unit
            // past it.
            const char16_t* const stop = static_cast<size_t>(end - s) > kBlock ? s + kBlock : end;
            while (s < stop) s = WriteOne(s, end, begin, p);
        }
        p_ = p;
    }

    // The document written. One that never left the buffer becomes the result in one piece,
    // allocated at its exact size.
    std::string Take() {
        if (out_.empty()) return std::string(buffer_, static_cast<size_t>(p_ - buffer_));
        Flush();
        return std::move(out_);
    }

  private:
    // Whether the four units at `s` are ASCII; at least a block of units is there.
    static bool StartsAscii(const char16_t* s) {
        uint64_t units;
        std::memcpy(&units, s, sizeof(units));
        return (units & 0xFF80'FF80'FF80'FF80u) == 0;
    }

    // The pieces between the texts are mostly names of a few bytes: those are copied in place
    // with overlapping words instead of a call to the library.
    static void CopyBytes(char* to, const char* from, size_t n) {
        if (n > 16) {
            CopyLong(to, from, n);
        } else if (n >= 8) {
            CopyOverlapping<uint64_t>(to, from, n);
        } else if (n >= 4) {
            CopyOverlapping<uint32_t>(to, from, n);
        } else {
            for (size_t i = 0; i < n; ++i) to[i] = from[i];
        }
    }
    // Out of line, so that the library's copy does it: for a length known when compiling, the
    // compiler would put a string move in its place, which is slow to start.
    [[gnu::noinline]] static void CopyLong(char* to, const char* from, size_t n) {
        std::memcpy(to, from, n);
    }
    // For sizeof(Word) <= n <= 2 * sizeof(Word).
    template <typename Word>
    static void CopyOverlapping(char* to, const char* from, size_t n) {
        Word head;
        Word tail;
        std::memcpy(&head, from, sizeof(Word));
        std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
        std::memcpy(to, &head, sizeof(Word));
        std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
    }

    static bool NeedsEscapeInAttribute(char c) { return c == '&' || c == '<' || c == '"'; }

    static constexpr size_t kBlock = kPlainBlock;
    static constexpr size_t kBufferSize = 16384;
    // Past the mark the buffer is emptied. Below it there is room for one more block of plain
    // ASCII and then a block written a character at a time (at most 5 bytes a unit, and 3 more
    // for a pair crossing its end).
    static constexpr size_t kFlushMark = kBufferSize - (kBlock + kBlock * 5 + 3 + 16);

    static void Put(char*& p, std::string_view bytes) {
        std::memcpy(p, bytes.data(), bytes.size());
        p += bytes.size();
    }

    size_t Room() const { return kBufferSize - static_cast<size_t>(p_ - buffer_); }

    // A document that outgrows the buffer has its result reserved at the first flush.
    void Flush() {
        const size_t used = static_cast<size_t>(p_ - buffer_);
        if (used == 0) return;
        if (out_.empty() && out_.capacity() < bound_) {
            out_.reserve(bound_);
            AdviseLargePages(out_.data(), out_.capacity());
        }
        out_.append(buffer_, used);
        p_ = buffer_;
    }

    // Writes the character at `s` and returns the position after it.
    const char16_t* WriteOne(const char16_t* s, const char16_t* end, const char16_t* begin,
                             char*& p) {
        const char16_t c = *s;
        if (c < 0x80) {
            switch (c) {
                case '&':
                    Put(p, "&amp;");
                    break;
                case '<':
                    Put(p, "&lt;");
                    break;
                case '>':
                    Put(p, "&gt;");
                    break;
                default:
                    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') Refuse(s, begin);
                    *p++ = static_cast<char>(c);
            }
            return s + 1;
        }
        if (c < 0x800) {
            *p++ = static_cast<char>(0xC0 | (c >> 6));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
            return s + 1;
        }
        if (IsHighSurrogate(c)) {
            if (s + 1 == end || !IsLowSurrogate(s[1])) Refuse(s, begin);
            const uint32_t code = 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) +
                                  (static_cast<uint32_t>(s[1]) - 0xDC00);
            *p++ = static_cast<char>(0xF0 | (code >> 18));
            *p++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (code & 0x3F));
            return s + 2;
        }
        if (IsLowSurrogate(c) || c == 0xFFFE || c == 0xFFFF) Refuse(s, begin);
        *p++ = static_cast<char>(0xE0 | (c >> 12));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
        return s + 1;
    }

    [[noreturn]] void Refuse(const char16_t* s, const char16_t* begin) const {
        RefuseCharacter(paramName_, text_, static_cast<size_t>(s - begin));
    }

    std::string out_;
    const size_t bound_;
    std::string_view paramName_;  // of the text being written, for messages
    std::u16string_view text_;
    char* p_ = buffer_;
    char buffer_[kBufferSize];
};

// External names of a method's parameters: a few kept in place, more on the heap.
class TParamNames {
  public:
    TParamNames(const TParamNames&) = delete;
    TParamNames& operator=(const TParamNames&) = delete;
    explicit TParamNames(size_t count) {
        if (count > few_.size()) many_.resize(count);
        names_ = count > few_.size() ? std::span<std::string_view>(many_)
                                     : std::span<std::string_view>(few_).first(count);
    }
    std::span<std::string_view> All() { return names_; }
    std::string_view operator[](size_t i) const { return names_[i]; }

  private:
    std::array<std::string_view, 4> few_;
    std::vector<std::string_view> many_;
    std::span<std::string_view> names_;
};

// Checks that every input parameter has a value and a type that can be written, and returns
// the bound of what the parameters add to the document: a text unit takes at most 5 bytes
// ("&amp;").
size_t CheckInputs(const TIntfMethEntry& method, const TInvContext& context,
                   const TParamNames& names) {
    size_t bound = 0;
    for (size_t i = 0; i < method.Params.size(); ++i) {
        const TIntfParamEntry& param = method.Params[i];
        if (param.Flag == TParamFlag::Out) continue;  // an out parameter is never sent
        if (i >= context.InValues.size()) {
            throw Exception("No value was given for the parameter " + param.Name + " of " +
                            method.Name);
        }
        bound += 2 * names[i].size() + XmlTypeName(param.TypeName).size() + 32 +
                 5 * context.InValues[i].size();
    }
    return bound;
}

// The bound of an attribute value after escaping ("&quot;").
size_t AttributeBound(std::string_view value) { return 6 * value.size(); }

}  // namespace

std::string BuildSoapRequest(const TInvokableClassRegistry& registry, const TIntfMetaData& intf,
                             const TIntfMethEntry& method, const TInvContext& context,
                             const TSOAPHeaderList& outHeaders) {
    if (!outHeaders.empty()) {
        throw Exception("SOAP headers cannot be sent with this request (" +
                        std::to_string(outHeaders.size()) + " given)");
    }
    TParamNames paramNames(method.Params.size());
    const TOperationNames names = registry.GetOperationNames(intf, method, paramNames.All());
    const TOperationPrefix op = OperationPrefix(names.Namespace);
    const size_t bound = kEnvelopeHead.size() + kEnvelopeTail.size() +
                         2 * (op.prefix.size() + names.Name.size() + 8) +
                         (op.declare ? AttributeBound(names.Namespace) + 16 : 0) +
                         CheckInputs(method, context, paramNames);

    TRequestWriter writer(bound);
    const std::string_view colon = op.prefix.empty() ? "" : ":";

    writer.PutAll(kEnvelopeHead, "<", op.prefix, colon, names.Name);
    if (op.declare) {
        writer.PutAll(" xmlns:", op.prefix, "=\"");
        writer.PutAttributeValue(names.Namespace);
        writer.PutAll("\"");
    }
    writer.PutAll(">");
    for (size_t i = 0; i < method.Params.size(); ++i) {
        const TIntfParamEntry& param = method.Params[i];
        if (param.Flag == TParamFlag::Out) continue;
        writer.PutAll("<", paramNames[i], " xsi:type=\"xsd:", XmlTypeName(param.TypeName), "\">");
        writer.PutCharacterData(param.Name, context.InValues[i]);
        writer.PutAll("</", paramNames[i], ">");
    }
    writer.PutAll("</", op.prefix, colon, names.Name, ">", kEnvelopeTail);
    return writer.Take();
}
