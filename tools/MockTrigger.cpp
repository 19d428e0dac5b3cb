#include "MockTrigger.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/SendDetails.h"
#include "service/XmlDocument.h"
#include "text/WideText.h"

namespace {

constexpr const char* kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";

constexpr std::string_view kEnvelopeOpen =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/")"
    R"( xmlns:xsd="http://www.w3.org/2001/XMLSchema")"
    R"( xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")"
    R"( xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/")"
    R"( SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><SOAP-ENV:Body>)";
constexpr std::string_view kEnvelopeClose = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// The length of the UTF-8 sequence at `at`, its code point going to `code`; 0 when the bytes
// there are malformed (overlong forms and surrogates included).
size_t ReadUtf8At(std::string_view text, size_t at, char32_t& code) {
    return ReadUtf8(reinterpret_cast<const unsigned char*>(text.data()) + at, text.size() - at,
                    code);
}

bool IsXmlChar(char32_t cp) {
    if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
    return cp != 0xFFFE && cp != 0xFFFF;
}

std::string Hex(unsigned value, int width) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*X", width, value);
    return buffer;
}

// The request goes to the parser in pieces of this size.
constexpr size_t kParseFeedBytes = 16 * 1024;
// The longest start tag taken: what the parser holds back before taking one.
constexpr size_t kMaxTagBytes = 64 * 1024;

// Where an open element stands on the way to AInputText.
enum class Place : unsigned char { Envelope, Body, Operation, Input, Elsewhere };

// What one parse of a request met, reached from the parser's hooks through the context's _private
// pointer. No tree is built: the service reads one text, and a tree of everything else would
// let a request of nothing but markup take many times its own size in memory.
struct RequestParse {
    bool SawDocumentType = false;
    std::string FirstError;  // libxml2's own words, as it reported them
    int FirstErrorLine = 0;

    std::string Overrun;      // the bound the request passed, which stopped the parse
    size_t Markup = 0;        // elements, attributes and namespace declarations so far
    std::vector<Place> Open;  // the open elements, outermost first
    bool SawRoot = false;
    std::string RootName;
    std::string RootNamespace;
    bool SawBody = false;
    std::optional<std::string> OperationName;
    bool SawInput = false;
    bool InputHoldsElement = false;
    std::string Text;  // of the first AInputText, as the parser hands it over
};

RequestParse& ParseOf(void* context) {
    return *static_cast<RequestParse*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

// A document type declaration could pull in entities or external files: stop at once.
void RefuseDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    ParseOf(context).SawDocumentType = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

void KeepFirstError(RequestParse& parse, const xmlError* error) {
    if (error->level < XML_ERR_ERROR || !parse.FirstError.empty()) return;
    parse.FirstError = error->message != nullptr ? error->message : "an unnamed error";
    while (!parse.FirstError.empty() &&
           (parse.FirstError.back() == '\n' || parse.FirstError.back() == ' ')) {
        parse.FirstError.pop_back();
    }
    parse.FirstErrorLine = error->line;
}

void OnParseError(void* context, xmlErrorPtr error) {
    KeepFirstError(ParseOf(context), error);
}

// Errors that libxml2 raises without a parser context, such as bytes that the declared encoding
// cannot decode; they would otherwise go to standard error, request bytes and all.
void OnContextlessError(void* parse, xmlErrorPtr error) {
    KeepFirstError(*static_cast<RequestParse*>(parse), error);
}

struct ParserDeleter {
    void operator()(xmlParserCtxt* parser) const { xmlFreeParserCtxt(parser); }
};
struct DocumentDeleter {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

// The reason comes from the parser and may quote the request: shown with its control characters
// escaped and malformed bytes replaced, so that the fault stays XML and the log one line.
std::string ParseFailure(const RequestParse& parse) {
    if (parse.FirstError.empty()) return "The request is not well-formed XML";
    return "The request is not well-formed XML: " + BodyExcerptText(parse.FirstError) + " (line " +
           std::to_string(parse.FirstErrorLine) + ")";
}

RequestReading Refused(std::string problem) {
    return {std::nullopt, std::move(problem)};
}

bool IsEnvelopeNamespace(const xmlChar* uri) {
    return uri != nullptr &&
           std::strcmp(reinterpret_cast<const char*>(uri), kEnvelopeNamespace) == 0;
}

std::string Chars(const xmlChar* text) {
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// Only the way down to AInputText is followed: Envelope, its first Body, the Body's first element,
// that element's first AInputText. Every other element is only counted in and out.
void OnStartElement(void* context, const xmlChar* localName, const xmlChar*, const xmlChar* uri,
                    int namespaceCount, const xmlChar**, int attributeCount, int, const xmlChar**) {
    RequestParse& parse = ParseOf(context);
    // Each open element costs the parser a little, and each name it meets stays in its
    // dictionary, whose look-ups slow down as it fills: a request of nothing but markup would
    // take memory or minutes.
    parse.Markup += 1 + static_cast<size_t>(attributeCount) + static_cast<size_t>(namespaceCount);
    if (parse.Open.size() >= static_cast<size_t>(kMaxXmlDepth)) {
        parse.Overrun = "The request nests elements deeper than " + std::to_string(kMaxXmlDepth);
    } else if (parse.Markup > kMaxRequestMarkup) {
        parse.Overrun = "The request holds more than " + std::to_string(kMaxRequestMarkup) +
                        " elements and attributes";
    }
    if (!parse.Overrun.empty()) {
        xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
        return;
    }
    const std::string_view name = reinterpret_cast<const char*>(localName);
    Place place = Place::Elsewhere;
    if (parse.Open.empty()) {
        parse.SawRoot = true;
        parse.RootName = name;
        parse.RootNamespace = Chars(uri);
        if (name == "Envelope" && IsEnvelopeNamespace(uri)) place = Place::Envelope;
    } else {
        switch (parse.Open.back()) {
            case Place::Envelope:
                if (!parse.SawBody && name == "Body" && IsEnvelopeNamespace(uri)) {
                    parse.SawBody = true;
                    place = Place::Body;
                }
                break;
            case Place::Body:
                if (!parse.OperationName) {
                    parse.OperationName = std::string(name);
                    place = Place::Operation;
                }
                break;
            case Place::Operation:
                if (!parse.SawInput && name == "AInputText") {
                    parse.SawInput = true;
                    place = Place::Input;
                }
                break;
            case Place::Input:
                parse.InputHoldsElement = true;
                parse.Text.clear();
                break;
            case Place::Elsewhere:
                break;
        }
    }
    parse.Open.push_back(place);
}

void OnEndElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    RequestParse& parse = ParseOf(context);
    if (!parse.Open.empty()) parse.Open.pop_back();
}

// Text and CDATA sections alike; comments and processing instructions have no hook and are
// passed over.
void OnText(void* context, const xmlChar* text, int length) {
    RequestParse& parse = ParseOf(context);
    if (parse.Open.empty() || parse.Open.back() != Place::Input || parse.InputHoldsElement) return;
    parse.Text.append(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

// Takes over the parser's hooks: those left at libxml2's own would build the tree.
void FollowOnlyTheText(xmlSAXHandler& sax) {
    sax.internalSubset = RefuseDocumentType;
    sax.serror = OnParseError;
    sax.startElementNs = OnStartElement;
    sax.endElementNs = OnEndElement;
    sax.characters = OnText;
    sax.ignorableWhitespace = OnText;
    sax.cdataBlock = OnText;
    sax.comment = nullptr;
    sax.processingInstruction = nullptr;
    sax.reference = nullptr;
}

RequestReading FromEnvelope(RequestParse& parse) {
    if (!parse.SawRoot) return Refused("The request has no root element");
    if (parse.RootName != "Envelope" || parse.RootNamespace != kEnvelopeNamespace) {
        return Refused("The request is not a SOAP 1.1 envelope: its root element is " +
                       parse.RootName + " in the namespace \"" + parse.RootNamespace + "\"");
    }
    if (!parse.SawBody) return Refused("The SOAP envelope has no Body");
    if (!parse.OperationName) return Refused("The SOAP Body holds no operation element");
    if (!parse.SawInput) {
        return Refused("The operation element " + *parse.OperationName + " has no AInputText");
    }
    if (parse.InputHoldsElement) return Refused("AInputText holds an element, not text");
    return {std::move(parse.Text), {}};
}

// Where `marker` ends in `xml` from `from` on; the end of `xml` when it never comes.
size_t EndOf(std::string_view xml, size_t from, std::string_view marker) {
    const size_t at = xml.find(marker, from);
    return at == std::string_view::npos ? xml.size() : at + marker.size();
}

// The end of the tag that starts at `from`: the first ">" outside a quoted attribute value.
size_t EndOfTag(std::string_view xml, size_t from) {
    char quote = 0;
    for (size_t i = from; i < xml.size(); ++i) {
        if (quote != 0) {
            if (xml[i] == quote) quote = 0;
        } else if (xml[i] == '"' || xml[i] == '\'') {
            quote = xml[i];
        } else if (xml[i] == '>') {
            return i + 1;
        }
    }
    return xml.size();
}

// A parser turns CR LF and a lone CR into LF, but the log is to show the text as it was sent:
// each CR in the character data of the root element becomes a character reference, and each CR
// in a CDATA section leaves the section for one. Markup is copied as it stands. Only for bodies
// in an ASCII-compatible encoding; others go to the parser unchanged. Nothing when the body
// needs no change: a body may run to hundreds of megabytes, and a copy for nothing doubles that.
std::optional<std::string> KeepCarriageReturns(std::string_view xml) {
    const bool asciiCompatible = xml.find('\0') == std::string_view::npos &&
                                 xml.rfind("\xFF\xFE", 0) != 0 && xml.rfind("\xFE\xFF", 0) != 0;
    if (xml.find('\r') == std::string_view::npos || !asciiCompatible) return std::nullopt;
    std::string out;
    out.reserve(xml.size() + 64);
    int depth = 0;
    size_t i = 0;
    while (i < xml.size()) {
        const std::string_view rest = xml.substr(i);
        size_t end = i + 1;
        if (rest.starts_with("<!--")) {
            end = EndOf(xml, i + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            end = EndOf(xml, i + 9, "]]>");
            for (size_t k = i; k < end; ++k) {
                if (xml[k] == '\r') {
                    out += "]]>&#13;<![CDATA[";
                } else {
                    out += xml[k];
                }
            }
            i = end;
            continue;
        } else if (rest.starts_with("<?")) {
            end = EndOf(xml, i + 2, "?>");
        } else if (rest.starts_with("</")) {
            end = EndOfTag(xml, i);
            --depth;
        } else if (rest.starts_with("<!")) {
            end = EndOfTag(xml, i);
        } else if (rest.front() == '<') {
            end = EndOfTag(xml, i);
            if (!xml.substr(i, end - i).ends_with("/>")) ++depth;
        } else if (rest.front() == '\r' && depth > 0) {
            out += "&#13;";
            ++i;
            continue;
        } else {
            // Character data up to the next markup or CR goes as it stands, in one piece.
            end = std::min(xml.find_first_of("<\r", i + 1), xml.size());
        }
        out.append(xml.substr(i, end - i));
        i = end;
    }
    return out;
}

}  // namespace

RequestReading ReadInputText(std::string_view body) {
    if (body.empty()) return Refused("The request is empty");
    InitXmlParserOnce();
    const std::optional<std::string> changed = KeepCarriageReturns(body);
    const std::string_view xml = changed ? std::string_view(*changed) : body;
    if (xml.size() > static_cast<size_t>(INT_MAX)) return Refused("The request is too large");
    RequestParse parse;
    const TXmlErrorRoute route(&parse, OnContextlessError);
    // The first bytes tell the parser the encoding.
    const size_t first = std::min<size_t>(xml.size(), 4);
    std::unique_ptr<xmlParserCtxt, ParserDeleter> parser(
        xmlCreatePushParserCtxt(nullptr, nullptr, xml.data(), static_cast<int>(first), "request"));
    if (!parser) return Refused("The request could not be parsed: out of memory");
    parser->_private = &parse;
    FollowOnlyTheText(*parser->sax);
    // XML_PARSE_HUGE lifts only the size limits (a text node of 10 MB, for one): what the window
    // sends may run to 256 MiB. It lifts the parser's limit on depth too, which OnStartElement
    // keeps instead, with one on the markup. Entities stay unexpanded, and the declaration that
    // could bring them is refused above.
    xmlCtxtUseOptions(parser.get(),
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
    // Fed piece by piece, the parser takes a start tag only once its end has come: a tag that
    // grows past the bound is refused before the parser compares each of its attributes with
    // every other one: two megabytes of them take seconds, and thirty take hours.
    for (size_t at = first; at < xml.size() && parser->instate != XML_PARSER_EOF;) {
        const size_t piece = std::min(kParseFeedBytes, xml.size() - at);
        xmlParseChunk(parser.get(), xml.data() + at, static_cast<int>(piece), 0);
        at += piece;
        const auto waiting = static_cast<size_t>(parser->input->end - parser->input->cur);
        if (parser->instate == XML_PARSER_START_TAG && waiting > kMaxTagBytes) {
            parse.Overrun = "The request has a start tag longer than " +
                            std::to_string(kMaxTagBytes) + " bytes";
            xmlStopParser(parser.get());
        }
    }
    if (parser->instate != XML_PARSER_EOF) xmlParseChunk(parser.get(), nullptr, 0, 1);
    // What the parser made of the prolog; nothing else goes there.
    const std::unique_ptr<xmlDoc, DocumentDeleter> document(std::exchange(parser->myDoc, nullptr));
    if (parse.SawDocumentType) {
        return Refused("The request has a document type declaration, which is refused");
    }
    if (!parse.Overrun.empty()) return Refused(parse.Overrun);
    // A text is answered only when the request was read whole, never after an error that cut
    // the parse short.
    if (!parser->wellFormed || !parse.FirstError.empty()) return Refused(ParseFailure(parse));
    return FromEnvelope(parse);
}

std::string EscapeXmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string ResponseEnvelope(int32_t result, std::string_view errorText) {
    std::string out(kEnvelopeOpen);
    out += R"(<NS1:ExecuteTriggerResponse xmlns:NS1="WEBSRVISERTRG">)";
    out += R"(<return xsi:type="xsd:int">)" + std::to_string(result) + "</return>";
    out += R"(<AErrorText xsi:type="xsd:string">)" + EscapeXmlText(errorText) + "</AErrorText>";
    out += "</NS1:ExecuteTriggerResponse>";
    out += kEnvelopeClose;
    return out;
}

std::string FaultEnvelope(std::string_view faultCode, std::string_view faultString) {
    std::string out(kEnvelopeOpen);
    out += "<SOAP-ENV:Fault><faultcode>" + EscapeXmlText(faultCode) + "</faultcode>";
    out += "<faultstring>" + EscapeXmlText(faultString) + "</faultstring></SOAP-ENV:Fault>";
    out += kEnvelopeClose;
    return out;
}

MockReply AnswerRequest(std::string_view body, const MockAnswer& answer) {
    const RequestReading reading = ReadInputText(body);
    if (!reading.InputText) {
        return {500, FaultEnvelope("SOAP-ENV:Client", reading.Problem),
                "refused: " + LogQuotedText(reading.Problem)};
    }
    const std::string logText = "text=" + LogQuotedText(*reading.InputText);
    if (answer.Fault) return {500, FaultEnvelope("SOAP-ENV:Server", *answer.Fault), logText};
    return {200, ResponseEnvelope(answer.Result, answer.ErrorText), logText};
}

std::optional<std::string> FirstUnfitForXml(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const size_t length = ReadUtf8At(text, at, code);
        if (length == 0) return "malformed UTF-8 at byte " + std::to_string(at);
        if (!IsXmlChar(code)) {
            return "the character U+" + Hex(code, 4) + " at byte " + std::to_string(at) +
                   ", which XML cannot carry";
        }
        at += length;
    }
    return std::nullopt;
}

std::string LogQuotedText(std::string_view text, size_t limit) {
    std::string out = "\"";
    size_t at = 0;
    size_t shown = 0;
    while (at < text.size()) {
        char32_t code = 0;
        const size_t read = ReadUtf8At(text, at, code);
        const size_t length = read == 0 ? 1 : read;
        if (at + length > limit) break;
        if (read == 0) {
            out += "\\x" + Hex(static_cast<unsigned char>(text[at]), 2);
        } else if (code == '\r') {
            out += "\\r";
        } else if (code == '\n') {
            out += "\\n";
        } else if (code == '\t') {
            out += "\\t";
        } else if (code == '\\' || code == '"') {
            out += '\\';
            out += static_cast<char>(code);
        } else if (code < 0x20 || code == 0x7F) {
            out += "\\x" + Hex(code, 2);
        } else if ((code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029) {
            out += "\\u{" + Hex(code, 2) + "}";
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
        ++shown;
    }
    out += '"';
    if (at < text.size()) {
        // The length as a person counts it, each malformed byte as one character.
        size_t characters = shown;
        for (size_t rest = at; rest < text.size(); ++characters) {
            char32_t code = 0;
            rest += std::max<size_t>(ReadUtf8At(text, rest, code), 1);
        }
        out += " (cut, " + std::to_string(text.size() - at) + " more bytes; " +
               std::to_string(characters) + " characters in all)";
    }
    return out;
}

std::string LogLine(std::string_view isoTime, size_t requestSize, std::string_view what) {
    std::string line(isoTime);
    line += ' ';
    line += std::to_string(requestSize);
    line += " bytes ";
    line += what;
    return line;
}

std::string IsoTimeNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[40];
    const size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(buffer + length, sizeof buffer - length, ".%03dZ", static_cast<int>(millis));
    return buffer;
}
