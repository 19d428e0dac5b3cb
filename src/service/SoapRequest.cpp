#include "service/SoapRequest.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/AsciiText.h"
#include "common/Exceptions.h"
#include "common/LargePages.h"
#include "common/WideText.h"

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

// Attribute values are enclosed in double quotes.
std::string EscapeAttribute(std::string_view value) {
    if (value.find_first_of("&<\"") == std::string_view::npos) return std::string(value);
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The XML Schema type of a declared parameter type; only text parameters exist here.
std::string_view XmlTypeName(const std::string& declaredType) {
    if (declaredType == "WideString") return "string";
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

// Writes character data as UTF-8 into a small buffer that stays in cache and hands it to the
// output in large blocks; the output was reserved once for the whole document.
class TCharacterDataWriter {
  public:
    TCharacterDataWriter(std::string& out, std::string_view paramName, std::u16string_view text)
        : out_(out), paramName_(paramName), text_(text) {}

    void Write() {
        const char16_t* const begin = text_.data();
        const char16_t* const end = begin + text_.size();
        const char16_t* s = begin;
        char* p = buffer_;
        while (s < end) {
            if (p > buffer_ + kFlushMark) {
                out_.append(buffer_, static_cast<size_t>(p - buffer_));
                p = buffer_;
            }
            // Plain ASCII a block at a time, as long as the buffer has room.
            size_t blocks = std::min(static_cast<size_t>(end - s) / kBlock,
                                     (kFlushMark - static_cast<size_t>(p - buffer_)) / kBlock + 1);
            for (; blocks > 0; --blocks) {
                const size_t plain = CopyPlainAscii(s, p);
                s += plain;
                p += plain;
                if (plain != kBlock) break;
            }
            // Then up to a block one character at a time; a surrogate pair may run one unit
            // past it.
            const char16_t* const stop = static_cast<size_t>(end - s) > kBlock ? s + kBlock : end;
            while (s < stop) s = WriteOne(s, end, begin, p);
        }
        out_.append(buffer_, static_cast<size_t>(p - buffer_));
    }

  private:
    static constexpr size_t kBlock = 32;
    static constexpr size_t kBufferSize = 16384;
    // Past the mark the buffer is emptied. Below it there is room for one more block of plain
    // ASCII and then a block written a character at a time (at most 5 bytes a unit, and 3 more
    // for a pair crossing its end).
    static constexpr size_t kFlushMark = kBufferSize - (kBlock + kBlock * 5 + 3 + 16);

    // Characters that go out as one byte unchanged: printable ASCII other than the three markup
    // characters, and tab, LF and CR.
#if defined(__SSE2__)
    // One bit a byte: set where the byte is plain.
    static unsigned PlainBits(__m128i bytes) {
        // Bytes 0x80..0xFF compare as negative, so this is 0x20..0x7F.
        const __m128i printable = _mm_cmpgt_epi8(bytes, _mm_set1_epi8(0x1F));
        // "<" (0x3C) and ">" (0x3E) are the two bytes that give 0x3E with bit 1 set.
        const __m128i markup = _mm_or_si128(
            _mm_cmpeq_epi8(bytes, _mm_set1_epi8('&')),
            _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x02)), _mm_set1_epi8('>')));
        const unsigned plain =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(markup, printable)));
        if (plain == 0xFFFFu) return plain;
        const __m128i breaks =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')),
                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
                         _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')));
        return plain | static_cast<unsigned>(_mm_movemask_epi8(breaks));
    }

    // 16 units narrowed to bytes. Units above 0x7F saturate to 0 or to 0x80..0xFF, none of
    // which is plain.
    static __m128i Narrow(const char16_t* s) {
        return _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8)));
    }

    // Writes the next block of units narrowed to bytes and returns how many of them, from the
    // first, are plain; the bytes after those are overwritten by the caller.
    static size_t CopyPlainAscii(const char16_t* s, char* p) {
        const __m128i first = Narrow(s);
        const __m128i second = Narrow(s + 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), second);
        const uint32_t plain = PlainBits(first) | (PlainBits(second) << 16);
        return plain == 0xFFFFFFFFu ? kBlock : static_cast<size_t>(__builtin_ctz(~plain));
    }
#else
    static bool IsPlain(char16_t c) {
        return (c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>') || c == '\t' ||
               c == '\n' || c == '\r';
    }
    static size_t CopyPlainAscii(const char16_t* s, char* p) {
        size_t n = 0;
        while (n < kBlock && IsPlain(s[n])) {
            p[n] = static_cast<char>(s[n]);
            ++n;
        }
        return n;
    }
#endif

    static void Put(char*& p, std::string_view bytes) {
        std::memcpy(p, bytes.data(), bytes.size());
        p += bytes.size();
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

    std::string& out_;
    std::string_view paramName_;
    std::u16string_view text_;
    char buffer_[kBufferSize];
};

struct TParamToWrite {
    std::string name;  // external name
    std::string_view xmlType;
    std::string_view paramName;  // declared name, for messages
    std::u16string_view value;
};

std::vector<TParamToWrite> CollectInputs(const TInvokableClassRegistry& registry,
                                         const TIntfMetaData& intf, const TIntfMethEntry& method,
                                         const TInvContext& context) {
    std::vector<TParamToWrite> inputs;
    for (size_t i = 0; i < method.Params.size(); ++i) {
        const TIntfParamEntry& param = method.Params[i];
        if (param.Flag == TParamFlag::Out) continue;  // an out parameter is never sent
        if (i >= context.InValues.size()) {
            throw Exception("No value was given for the parameter " + param.Name + " of " +
                            method.Name);
        }
        inputs.push_back({registry.GetParamExternalName(intf, method.Name, param.Name),
                          XmlTypeName(param.TypeName), param.Name, context.InValues[i]});
    }
    return inputs;
}

}  // namespace

std::string BuildSoapRequest(const TInvokableClassRegistry& registry, const TIntfMetaData& intf,
                             const TIntfMethEntry& method, const TInvContext& context,
                             const TSOAPHeaderList& outHeaders) {
    if (!outHeaders.empty()) {
        throw Exception("SOAP headers cannot be sent with this request (" +
                        std::to_string(outHeaders.size()) + " given)");
    }
    const std::string opName = registry.GetMethExternalName(intf, method.Name);
    const std::string opNamespace = WideToNarrow(registry.GetNamespaceByGUID(intf.IID));
    const std::vector<TParamToWrite> inputs = CollectInputs(registry, intf, method, context);
    const TOperationPrefix op = OperationPrefix(opNamespace);
    const std::string declaredNamespace = op.declare ? EscapeAttribute(opNamespace) : "";

    // One reservation for the whole document: a text unit takes at most 5 bytes ("&amp;").
    size_t bound = kEnvelopeHead.size() + kEnvelopeTail.size() + 2 * (opName.size() + 8) +
                   declaredNamespace.size() + 16;
    for (const TParamToWrite& in : inputs) {
        bound += 2 * in.name.size() + in.xmlType.size() + 32 + 5 * in.value.size();
    }
    std::string request;
    request.reserve(bound);
    AdviseLargePages(request.data(), request.capacity());
    const auto appendOperationName = [&] {
        if (!op.prefix.empty()) request.append(op.prefix).append(":");
        request.append(opName);
    };

    request.append(kEnvelopeHead).append("<");
    appendOperationName();
    if (op.declare) {
        request.append(" xmlns:").append(op.prefix).append("=\"");
        request.append(declaredNamespace).append("\"");
    }
    request.append(">");
    for (const TParamToWrite& in : inputs) {
        request.append("<").append(in.name).append(" xsi:type=\"xsd:");
        request.append(in.xmlType).append("\">");
        TCharacterDataWriter(request, in.paramName, in.value).Write();
        request.append("</").append(in.name).append(">");
    }
    request.append("</");
    appendOperationName();
    request.append(">").append(kEnvelopeTail);
    return request;
}
