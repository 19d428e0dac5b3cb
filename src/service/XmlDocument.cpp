#include "service/XmlDocument.h"

#include <libxml/SAX2.h>
#include <libxml/encoding.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <new>
#include <string>
#include <vector>

#include "common/Exceptions.h"
#include "common/TrimText.h"
#include "service/XmlNode.h"
#include "text/WideText.h"

namespace {

constexpr int kParseOptions = XML_PARSE_NONET        // never fetch anything
                              | XML_PARSE_NOERROR    // errors come through our handlers only
                              | XML_PARSE_NOWARNING  //
                              | XML_PARSE_HUGE;      // an error text may run to many megabytes

struct TParseFailure {
    bool Set = false;
    std::string Reason;
    int Line = 0;
    std::string Encoding;  // the decoder in use when it happened; empty for UTF-8
};

// Everything one parse collects besides the tree. Reached from the SAX hooks through the
// context's _private pointer.
struct TParseState {
    xmlParserCtxt* Ctxt = nullptr;
    TParseFailure Failure;      // the first error the parser reported, or our own refusal
    std::string DecoderReason;  // a decoding failure, reported by libxml2 without a context
    bool Refused = false;
    std::vector<char> PreserveSpace;  // one flag per open element: xml:space="preserve" in force
    std::vector<std::pair<std::string, xmlNode*>> IdElements;
};

TParseState& StateOf(void* userData) {
    return *static_cast<TParseState*>(static_cast<xmlParserCtxt*>(userData)->_private);
}

std::string WithoutTrailingLineBreaks(const char* message) {
    return std::string(TrimLineEnd(message ? message : ""));
}

std::string CurrentEncoding(const xmlParserCtxt* ctxt) {
    if (ctxt->input && ctxt->input->buf && ctxt->input->buf->encoder &&
        ctxt->input->buf->encoder->name) {
        return ctxt->input->buf->encoder->name;
    }
    return {};
}

int CurrentLine(const xmlParserCtxt* ctxt) {
    return ctxt->input ? ctxt->input->line : 0;
}

void RecordFailure(TParseState& state, std::string reason, int line) {
    if (state.Failure.Set) return;
    state.Failure = {true, std::move(reason), line, CurrentEncoding(state.Ctxt)};
}

// Stops the parse at once: nothing after this point is read, let alone expanded or fetched.
void Refuse(TParseState& state, std::string reason) {
    RecordFailure(state, std::move(reason), CurrentLine(state.Ctxt));
    state.Refused = true;
    xmlStopParser(state.Ctxt);
}

void OnParserError(void* userData, xmlErrorPtr error) {
    if (error->level < XML_ERR_ERROR) return;
    RecordFailure(StateOf(userData), WithoutTrailingLineBreaks(error->message), error->line);
}

// libxml2 reports a failed decoding of the input without a parser context; without this
// handler it would go to stderr.
void OnContextlessError(void* data, xmlErrorPtr error) {
    auto& state = *static_cast<TParseState*>(data);
    if (error->level >= XML_ERR_ERROR && state.DecoderReason.empty()) {
        state.DecoderReason = WithoutTrailingLineBreaks(error->message);
    }
}

void OnInternalSubset(void* userData, const xmlChar*, const xmlChar*, const xmlChar*) {
    Refuse(StateOf(userData), "Document type declarations are not accepted");
}

bool IsXmlBlank(xmlChar c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsBlankText(const xmlNode* node) {
    if (node->type != XML_TEXT_NODE || node->content == nullptr) return false;
    for (const xmlChar* p = node->content; *p; ++p) {
        if (!IsXmlBlank(*p)) return false;
    }
    return true;
}

void DropBlankTextChildren(xmlNode* element) {
    for (xmlNode* child = element->children; child != nullptr;) {
        xmlNode* next = child->next;
        if (IsBlankText(child)) {
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        }
        child = next;
    }
}

// The xml:space setting an element brings into force: its own attribute, else its parent's.
bool PreservesSpace(const TParseState& state, int attributeCount, const xmlChar** attributes) {
    bool preserve = !state.PreserveSpace.empty() && state.PreserveSpace.back();
    for (int i = 0; i < attributeCount; ++i) {
        const xmlChar** attribute = attributes + 5 * i;  // local name, prefix, URI, value, end
        if (attribute[1] == nullptr || !xmlStrEqual(attribute[1], BAD_CAST "xml") ||
            !xmlStrEqual(attribute[0], BAD_CAST "space")) {
            continue;
        }
        const std::string_view value(reinterpret_cast<const char*>(attribute[3]),
                                     static_cast<size_t>(attribute[4] - attribute[3]));
        if (value == "preserve") preserve = true;
        if (value == "default") preserve = false;
    }
    return preserve;
}

bool HasUnprefixedId(int attributeCount, const xmlChar** attributes) {
    for (int i = 0; i < attributeCount; ++i) {
        const xmlChar** attribute = attributes + 5 * i;
        if (attribute[1] == nullptr && xmlStrEqual(attribute[0], BAD_CAST "id")) return true;
    }
    return false;
}

void OnStartElement(void* userData, const xmlChar* localName, const xmlChar* prefix,
                    const xmlChar* uri, int namespaceCount, const xmlChar** namespaces,
                    int attributeCount, int defaultedCount, const xmlChar** attributes) {
    TParseState& state = StateOf(userData);
    if (state.PreserveSpace.size() >= static_cast<size_t>(kMaxXmlDepth)) {
        Refuse(state, "Excessive depth in document: " + std::to_string(kMaxXmlDepth));
        return;
    }
    const bool preserve = PreservesSpace(state, attributeCount, attributes);
    xmlNode* const parent = state.Ctxt->node;
    xmlSAX2StartElementNs(userData, localName, prefix, uri, namespaceCount, namespaces,
                          attributeCount, defaultedCount, attributes);
    state.PreserveSpace.push_back(preserve);
    xmlNode* const element = state.Ctxt->node;
    if (element != nullptr && element != parent && HasUnprefixedId(attributeCount, attributes)) {
        // The value is read from the tree: there references in it are already expanded.
        if (const xmlAttr* id = FindUnprefixedAttribute(element, "id")) {
            state.IdElements.emplace_back(AttributeValue(id), element);
        }
    }
}

void OnEndElement(void* userData, const xmlChar* localName, const xmlChar* prefix,
                  const xmlChar* uri) {
    TParseState& state = StateOf(userData);
    // The element's children are complete now; its blank text goes before anything can see it.
    const bool preserve = !state.PreserveSpace.empty() && state.PreserveSpace.back();
    if (state.Ctxt->node != nullptr && !preserve) DropBlankTextChildren(state.Ctxt->node);
    if (!state.PreserveSpace.empty()) state.PreserveSpace.pop_back();
    xmlSAX2EndElementNs(userData, localName, prefix, uri);
}

struct TParserCtxtFree {
    void operator()(xmlParserCtxt* ctxt) const noexcept { xmlFreeParserCtxt(ctxt); }
};
using TParserCtxtPtr = std::unique_ptr<xmlParserCtxt, TParserCtxtFree>;

struct TXmlBufferFree {
    void operator()(xmlBuffer* buffer) const noexcept { xmlBufferFree(buffer); }
};
using TXmlBufferPtr = std::unique_ptr<xmlBuffer, TXmlBufferFree>;

// The input decoded to UTF-8 by the decoder the parser used; as far as it decodes.
std::string DecodeToUtf8(std::string_view bytes, const std::string& encoding) {
    xmlCharEncodingHandler* handler = xmlFindCharEncodingHandler(encoding.c_str());
    if (handler == nullptr) return {};
    TXmlBufferPtr in(xmlBufferCreateSize(bytes.size() + 1));
    TXmlBufferPtr out(xmlBufferCreate());
    std::string text;
    if (in && out &&
        xmlBufferAdd(in.get(), reinterpret_cast<const xmlChar*>(bytes.data()),
                     static_cast<int>(bytes.size())) == 0) {
        xmlCharEncInFunc(handler, out.get(), in.get());  // a failure keeps what came before it
        text.assign(reinterpret_cast<const char*>(xmlBufferContent(out.get())),
                    static_cast<size_t>(xmlBufferLength(out.get())));
    }
    xmlCharEncCloseFunc(handler);
    return text;
}

std::string_view WithoutByteOrderMark(std::string_view utf8) {
    if (utf8.starts_with("\xEF\xBB\xBF")) utf8.remove_prefix(3);
    return utf8;
}

EDOMParseError MakeParseError(const TParseState& state, const xmlParserCtxt* ctxt,
                              std::string_view bytes) {
    TParseFailure failure = state.Failure;
    if (!failure.Set) {
        const xmlError* last = xmlCtxtGetLastError(const_cast<xmlParserCtxt*>(ctxt));
        failure.Reason = last ? WithoutTrailingLineBreaks(last->message)
                              : std::string("Document is not well-formed");
        failure.Line = last ? last->line : 0;
        failure.Encoding = state.DecoderReason.empty() ? std::string() : CurrentEncoding(ctxt);
    }
    // A decoding failure is the cause of whatever the parser said next: the parser stops at the
    // line where the decoded text ends.
    const std::string reason = state.DecoderReason.empty() ? failure.Reason : state.DecoderReason;
    std::string source;
    if (failure.Encoding.empty()) {
        source = SourceLineStart(WithoutByteOrderMark(bytes), failure.Line);
    } else {
        const std::string decoded = DecodeToUtf8(bytes, failure.Encoding);
        source = SourceLineStart(WithoutByteOrderMark(decoded), failure.Line);
    }
    std::string message =
        reason + "\r\n" + "Line" + ": " + std::to_string(failure.Line) + "\r\n" + source;
    return EDOMParseError(std::move(message), reason, failure.Line, std::move(source));
}

void IgnoreGenericError(void*, const char*, ...) {}

}  // namespace

TXmlErrorRoute::TXmlErrorRoute(void* context, xmlStructuredErrorFunc handler)
    : oldStructured_(xmlStructuredError),
      oldStructuredContext_(xmlStructuredErrorContext),
      oldGeneric_(xmlGenericError),
      oldGenericContext_(xmlGenericErrorContext) {
    xmlSetStructuredErrorFunc(context, handler);
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
}

TXmlErrorRoute::~TXmlErrorRoute() {
    xmlSetStructuredErrorFunc(oldStructuredContext_, oldStructured_);
    xmlSetGenericErrorFunc(oldGenericContext_, oldGeneric_);
}

void InitXmlParserOnce() {
    static const bool initialised = (xmlInitParser(), true);
    (void)initialised;
}

std::string SourceLineStart(std::string_view text, int line, size_t maxChars) {
    if (line < 1) return {};
    size_t start = 0;
    for (int i = 1; i < line; ++i) {
        const size_t lineFeed = text.find('\n', start);
        if (lineFeed == std::string_view::npos) return {};
        start = lineFeed + 1;
    }
    std::string_view rest = text.substr(start);
    rest = rest.substr(0, rest.find_first_of("\r\n"));
    // No character takes more than four bytes, and a malformed byte counts as one character.
    const std::u16string wide = NarrowToWide(rest.substr(0, maxChars * 4));
    size_t units = 0;
    for (size_t chars = 0, length = 0; units < wide.size() && chars < maxChars; ++chars) {
        ReadUtf16(wide, units, length);
        units += length;
    }
    return WideToNarrow(std::u16string_view(wide).substr(0, units));
}

TParsedXml ParseXmlDocument(std::string_view bytes) {
    InitXmlParserOnce();
    if (bytes.size() > static_cast<size_t>(INT_MAX)) {
        throw EDOMParseError("Document is too large\r\nLine: 0\r\n", "Document is too large", 0,
                             "");
    }
    TParserCtxtPtr ctxt(xmlNewParserCtxt());
    if (!ctxt) throw std::bad_alloc();
    TParseState state;
    state.Ctxt = ctxt.get();
    ctxt->_private = &state;
    ctxt->sax->serror = OnParserError;
    ctxt->sax->internalSubset = OnInternalSubset;
    ctxt->sax->externalSubset = nullptr;
    ctxt->sax->startElementNs = OnStartElement;
    ctxt->sax->endElementNs = OnEndElement;

    TXmlErrorRoute route(&state, OnContextlessError);
    // An empty view may carry no pointer at all, which libxml2 takes for "no input".
    const char* data = bytes.empty() ? "" : bytes.data();
    TXmlDocPtr doc(xmlCtxtReadMemory(ctxt.get(), data, static_cast<int>(bytes.size()), nullptr,
                                     nullptr, kParseOptions));
    if (!doc || state.Refused || !ctxt->wellFormed || !ctxt->nsWellFormed) {
        throw MakeParseError(state, ctxt.get(), bytes);
    }
    return TParsedXml{std::move(doc), std::move(state.IdElements)};
}
