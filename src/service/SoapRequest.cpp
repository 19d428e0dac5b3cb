#include "service/SoapRequest.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/AsciiText.h"
#include "common/Exceptions.h"
#include "common/LargePages.h"
#include "text/WideText.h"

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
    if (declaredType == "WideString") return "string";
    throw Exception("Remotable Type " + declaredType + " not registered");
}

// An input parameter as its element is written.
struct TParamElement {
    std::string name;            // the external name, the element's
    std::string_view type;       // the XML Schema type
    std::string_view paramName;  // the declared name, which messages use
    std::u16string_view text;
};

// Every input parameter in declaration order, each checked to have a value and a type that can be
// written; out parameters are never sent.
std::vector<TParamElement> InputElements(const TInvokableClassRegistry& registry,
                                         const TIntfMetaData& intf, const TIntfMethEntry& method,
                                         const TInvContext& context) {
    std::vector<TParamElement> elements;
    for (size_t i = 0; i < method.Params.size(); ++i) {
        const TIntfParamEntry& param = method.Params[i];
        if (param.Flag == TParamFlag::Out) continue;
        if (i >= context.InValues.size()) {
            throw Exception("No value was given for the parameter " + param.Name + " of " +
                            method.Name);
        }
        elements.push_back({registry.GetParamExternalName(intf, method.Name, param.Name),
                            XmlTypeName(param.TypeName), param.Name, context.InValues[i]});
    }
    return elements;
}

std::string HexCode(uint32_t code) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex = "U+";
    for (int shift = 12; shift >= 0; shift -= 4) hex += kDigits[(code >> shift) & 0xF];
    return hex;
}

// The 1-based position of the unit at `index` as the user counts characters: a surrogate pair
// is one character.
size_t CharacterPosition(std::u16string_view text, size_t index) {
    size_t position = 1;
    for (size_t i = 0, length = 0; i < index; i += length, ++position) ReadUtf16(text, i, length);
    return position;
}

[[noreturn]] void RefuseCharacter(std::string_view paramName, std::u16string_view text,
                                  size_t index) {
    const char16_t c = text[index];
    const std::string what =
        IsSurrogate(c) ? HexCode(c) + ", a surrogate without its partner," : HexCode(c);
    throw Exception(std::string(paramName) + " holds " + what + " at character " +
                    std::to_string(CharacterPosition(text, index)) + ", which XML cannot carry");
}

// XML 1.0 carries no control but tab, LF and CR, no U+FFFE or U+FFFF, and no surrogate, which
// `code` only is when it lacked its partner.
bool IsXmlChar(char32_t code) {
    if (code < 0x20) return code == '\t' || code == '\n' || code == '\r';
    return !IsSurrogate(code) && code != 0xFFFE && code != 0xFFFF;
}

// Refuses the first character of `text` that XML cannot carry; the writer found one.
[[noreturn]] void RefuseFirstNonXmlCharacter(std::string_view paramName, std::u16string_view text) {
    for (size_t i = 0, length = 0; i < text.size(); i += length) {
        if (!IsXmlChar(ReadUtf16(text, i, length))) RefuseCharacter(paramName, text, i);
    }
    // Never reached while the writer and this agree; a text cut short is never sent.
    throw Exception(std::string(paramName) + " could not be written as XML");
}

// What a byte of UTF-8 character data asks of the writer beyond being copied.
enum class TByteRole : unsigned char { Copy, Markup, Control, MaybeNonCharacter };

constexpr std::array<TByteRole, 256> kByteRoles = [] {
    std::array<TByteRole, 256> roles{};
    for (unsigned b = 0; b < 0x20; ++b) {
        if (b != '\t' && b != '\n' && b != '\r') roles[b] = TByteRole::Control;
    }
    roles['&'] = roles['<'] = roles['>'] = TByteRole::Markup;
    roles[0xEF] = TByteRole::MaybeNonCharacter;  // the lead byte of U+FFFE and U+FFFF
    return roles;
}();

std::string_view EntityOf(char c) {
    return c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;";
}

// Appends a piece of UTF-8 character data with "&", "<" and ">" escaped; false, with the piece
// partly appended, when it holds a character that XML cannot carry (a control other than tab, LF
// and CR, U+FFFE or U+FFFF). The piece holds whole characters.
bool AppendEscaped(std::string& out, std::string_view piece) {
    size_t copied = 0;
    for (size_t i = 0; i < piece.size(); ++i) {
        const TByteRole role = kByteRoles[static_cast<unsigned char>(piece[i])];
        if (role == TByteRole::Copy) continue;
        if (role == TByteRole::Control) return false;
        if (role == TByteRole::MaybeNonCharacter) {
            const std::string_view character = piece.substr(i, 3);
            if (character == "\xEF\xBF\xBE" || character == "\xEF\xBF\xBF") return false;
            continue;
        }
        out.append(piece.substr(copied, i - copied)).append(EntityOf(piece[i]));
        copied = i + 1;
    }
    out.append(piece.substr(copied));
    return true;
}

// 1 when `c` cannot go out as the one byte it stands for: it is markup, a control other than tab,
// LF and CR, or beyond ASCII; 0 otherwise. Only | and & join the tests, and the result is as wide
// as a unit, so that the compiler tests a block of units side by side.
char16_t NeedsAttention(char16_t c) {
    return static_cast<char16_t>((c >= 0x80) | (c == '&') | (c == '<') | (c == '>') |
                                 ((c < 0x20) & (c != '\t') & (c != '\n') & (c != '\r')));
}

constexpr size_t kBlock = 64;

// Appends the whole blocks of plain ASCII that `text` starts with, each unit as its byte, and
// returns how many units they held. A block is narrowed and tested whole, in a loop without a
// branch that the compiler turns into vector code. Plain ASCII goes out this way rather than
// through ICU, whose conversion and the escaping after it took a 64 MiB ASCII file's request
// from 40 to about 100 ms of CPU.
size_t AppendPlainBlocks(std::string& out, std::u16string_view text) {
    size_t i = 0;
    for (; i + kBlock <= text.size(); i += kBlock) {
        char bytes[kBlock];
        char16_t attention = 0;
        for (size_t k = 0; k < kBlock; ++k) {
            bytes[k] = static_cast<char>(text[i + k]);
            attention |= NeedsAttention(text[i + k]);
        }
        if (attention != 0) break;
        out.append(bytes, kBlock);
    }
    return i;
}

// The length of the stretch that `text` starts with, up to its next whole block of plain ASCII,
// else all of it. Such a block starts with an ASCII unit, so no surrogate pair is cut.
size_t StretchBeforePlainBlock(std::u16string_view text) {
    for (size_t i = kBlock; i + kBlock <= text.size(); i += kBlock) {
        char16_t attention = 0;
        for (size_t k = 0; k < kBlock; ++k) attention |= NeedsAttention(text[i + k]);
        if (attention == 0) return i;
    }
    return text.size();
}

// Appends `text` as character data: "&", "<" and ">" escaped, everything else as it stands in
// UTF-8. Refuses a character that XML cannot carry, naming `paramName`.
void AppendCharacterData(std::string& out, std::string_view paramName, std::u16string_view text) {
    bool carried = true;
    bool paired = true;
    for (size_t i = 0; i < text.size() && carried && paired;) {
        i += AppendPlainBlocks(out, text.substr(i));
        const std::u16string_view stretch = text.substr(i, StretchBeforePlainBlock(text.substr(i)));
        paired = ConvertToUtf8(stretch, true, [&](std::string_view piece) {
            if (carried) carried = AppendEscaped(out, piece);
        });
        i += stretch.size();
    }
    if (!paired || !carried) RefuseFirstNonXmlCharacter(paramName, text);
}

// An attribute value enclosed in double quotes.
void AppendAttributeValue(std::string& out, std::string_view value) {
    for (const char c : value) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '"') {
            out += "&quot;";
        } else {
            out += c;
        }
    }
}

}  // namespace

std::string BuildSoapRequest(const TInvokableClassRegistry& registry, const TIntfMetaData& intf,
                             const TIntfMethEntry& method, const TInvContext& context,
                             const TSOAPHeaderList& outHeaders) {
    if (!outHeaders.empty()) {
        throw Exception("SOAP headers cannot be sent with this request (" +
                        std::to_string(outHeaders.size()) + " given)");
    }
    const std::string ns = WideToNarrow(registry.GetNamespaceByGUID(intf.IID));
    const TOperationPrefix op = OperationPrefix(ns);
    const std::string opName = (op.prefix.empty() ? std::string() : std::string(op.prefix) + ":") +
                               registry.GetMethExternalName(intf, method.Name);
    const std::vector<TParamElement> params = InputElements(registry, intf, method, context);

    // No document is longer: a name is written twice, a text unit takes at most 5 bytes ("&amp;")
    // and an attribute byte at most 6 ("&quot;").
    size_t bound = kEnvelopeHead.size() + kEnvelopeTail.size() + 2 * opName.size() + 8 +
                   (op.declare ? op.prefix.size() + 6 * ns.size() + 16 : 0);
    for (const TParamElement& param : params) {
        bound += 2 * param.name.size() + param.type.size() + 32 + 5 * param.text.size();
    }
    std::string out;
    out.reserve(bound);
    AdviseLargePages(out.data(), out.capacity());

    out.append(kEnvelopeHead).append("<").append(opName);
    if (op.declare) {
        out.append(" xmlns:").append(op.prefix).append("=\"");
        AppendAttributeValue(out, ns);
        out.append("\"");
    }
    out.append(">");
    for (const TParamElement& param : params) {
        out.append("<").append(param.name).append(" xsi:type=\"xsd:").append(param.type);
        out.append("\">");
        AppendCharacterData(out, param.paramName, param.text);
        out.append("</").append(param.name).append(">");
    }
    out.append("</").append(opName).append(">").append(kEnvelopeTail);
    return out;
}
