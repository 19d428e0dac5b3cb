// The request writer on any text (the input read as UTF-16 LE units): a text it refuses must be
// one that XML cannot carry, and a text it takes must come back unchanged when libxml2 reads the
// written request, but for XML's line ends (CR LF and a lone CR read as LF). The comparison goes
// through glibc's iconv, so it shares no conversion code with the writer.
#include <iconv.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "TriggerRegistry.h"
#include "service/IWebSrviTrg1.h"
#include "service/SoapRequest.h"

namespace {

// Whether XML 1.0 can carry every character of `text`: tab, LF, CR and U+0020 and above, less
// U+FFFE, U+FFFF and surrogates that are not in a pair.
bool XmlCanCarry(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') return false;
        if (c == 0xFFFE || c == 0xFFFF) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// What an XML reader hands over for `text`: every CR LF and every lone CR become LF.
std::u16string WithXmlLineEnds(std::u16string_view text) {
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') {
            out += u'\n';
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::u16string Utf16OfUtf8(std::string_view utf8) {
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    FUZZ_CHECK(cd != reinterpret_cast<iconv_t>(-1), "iconv_open");
    std::string out(utf8.size() * 2 + 2, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* to = out.data();
    size_t toLeft = out.size();
    const size_t converted = iconv(cd, &in, &inLeft, &to, &toLeft);
    iconv_close(cd);
    FUZZ_CHECK(converted != static_cast<size_t>(-1), "the request's text is not UTF-8");
    out.resize(out.size() - toLeft);
    std::u16string units(out.size() / 2, u'\0');
    std::memcpy(units.data(), out.data(), units.size() * 2);
    return units;
}

xmlNode* FirstElement(xmlNode* node) {
    while (node != nullptr && node->type != XML_ELEMENT_NODE) node = node->next;
    return node;
}

// The text of AInputText in the written request, as libxml2 reads it.
std::u16string ReadBack(const std::string& request) {
    using Document = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;
    const Document doc(
        xmlReadMemory(request.data(), static_cast<int>(request.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE),
        &xmlFreeDoc);
    FUZZ_CHECK(doc != nullptr, "the written request is not well-formed XML");
    xmlNode* envelope = xmlDocGetRootElement(doc.get());
    xmlNode* body = envelope ? FirstElement(envelope->children) : nullptr;
    xmlNode* operation = body ? FirstElement(body->children) : nullptr;
    xmlNode* input = operation ? FirstElement(operation->children) : nullptr;
    FUZZ_CHECK(input != nullptr &&
                   std::string_view(reinterpret_cast<const char*>(input->name)) == "AInputText",
               "no AInputText element in the request");
    xmlChar* content = xmlNodeGetContent(input);
    const std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return Utf16OfUtf8(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text(size / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    const TIntfMetaData& info = IWebSrviTrgInfo();
    WideString errorText;
    TInvContext context;
    context.InValues = {text, {}};
    context.OutTargets = {nullptr, &errorText};

    std::string request;
    try {
        request = BuildSoapRequest(TriggerRegistry(), info, info.Methods.at(0), context, {});
    } catch (const Exception& e) {
        FUZZ_CHECK(!XmlCanCarry(text), e.Message());
        FUZZ_CHECK(std::string_view(e.what()).starts_with("AInputText holds U+"), e.Message());
        return 0;
    }
    FUZZ_CHECK(XmlCanCarry(text), "a text XML cannot carry was written");
    FUZZ_CHECK(ReadBack(request) == WithXmlLineEnds(text), "the text read back differs");
    return 0;
}
