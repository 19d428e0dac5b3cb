// A response parsed into a libxml2 document tree: encoding from the byte-order mark or the XML
// declaration (UTF-8 otherwise), namespaces resolved, text nodes of white space only dropped,
// entity and character references expanded, CDATA sections kept as nodes of their own.
//
// Nothing is ever fetched from outside, and a document type declaration is refused before any
// entity it declares can be expanded. Elements may nest at most kMaxXmlDepth deep.
#pragma once

#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr int kMaxXmlDepth = 256;

struct TXmlDocFree {
    void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
};
using TXmlDocPtr = std::unique_ptr<xmlDoc, TXmlDocFree>;

struct TParsedXml {
    TXmlDocPtr Doc;
    // Every element with an unprefixed "id" attribute, with that attribute's value, in document
    // order (parents before children), collected while parsing.
    std::vector<std::pair<std::string, xmlNode*>> IdElements;
};

// Sets libxml2 up, once for the process. Every parse on a thread that may run beside another
// comes after it: libxml2 sets up its globals unguarded on its first parse otherwise.
void InitXmlParserOnce();

// Routes this thread's libxml2 errors that come without a parser context (a failed decoding of
// the input, for one) to `handler` while it lives, and puts back whatever was there before;
// generic error text is dropped. Without a route they go to standard error.
class TXmlErrorRoute {
  public:
    TXmlErrorRoute(void* context, xmlStructuredErrorFunc handler);
    ~TXmlErrorRoute();
    TXmlErrorRoute(const TXmlErrorRoute&) = delete;
    TXmlErrorRoute& operator=(const TXmlErrorRoute&) = delete;

  private:
    xmlStructuredErrorFunc oldStructured_;
    void* oldStructuredContext_;
    xmlGenericErrorFunc oldGeneric_;
    void* oldGenericContext_;
};

// Parses `bytes`, or raises EDOMParseError with the message
// "<reason>\r\nLine: <line>\r\n<first 40 characters of the offending source line>".
// An empty input is not a document.
TParsedXml ParseXmlDocument(std::string_view bytes);

// The first `maxChars` characters of line `line` (counted from 1) of `text`, which is UTF-8; a
// line ends at CR or LF. Malformed bytes count as one character each and come out as U+FFFD.
std::string SourceLineStart(std::string_view text, int line, size_t maxChars = 40);
