/*
 * Builds requests whose namespace, method name, parameter name and text run from a few bytes to
 * about 40000, and compares each with a reference string. Filler makes the raw pieces, which then
 * go two ways: through the registry and a call context into BuildSoapRequest, and through
 * Expected, which escapes them a byte at a time with Escaped. The two ways share only the raw
 * pieces, so a lost, doubled or swapped stretch shows as a difference. Registration has to precede
 * the build, since the names and the namespace reach the writer through the registry.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/WideText.h"
#include "service/InvokeRegistry.h"
#include "service/SoapRequest.h"

namespace {

const TIntfMetaData& CallInfo() {
    static const TIntfMetaData info{"ICall",
                                    "Call1",
                                    "{00000000-0000-0000-0000-00000000CA11}",
                                    {TIntfMethEntry{"Call",
                                                    0,
                                                    {{"Text", TParamFlag::In, "WideString"},
                                                     {"Answer", TParamFlag::Out, "WideString"}},
                                                    "Integer"}}};
    return info;
}

// The two forms differ in one character each: ">" is replaced only in character data, the quote
// only in an attribute value.
std::string Escaped(const std::string& text, bool attribute) {
    std::string out;
    for (const char c : text) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>' && !attribute) {
            out += "&gt;";
        } else if (c == '"' && attribute) {
            out += "&quot;";
        } else {
            out += c;
        }
    }
    return out;
}

// Letters with markup here and there, `size` bytes.
std::string Filler(size_t size, std::string_view markup) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        // The first markup byte comes at index 96 and the next ones 97 bytes apart. With three
        // markup characters 96 % 3 picks the first, 193 % 3 the second and 290 % 3 the third. The
        // test for empty markup also keeps the remainder from dividing by zero.
        text += (i % 97 == 96 && !markup.empty()) ? markup[i % markup.size()]
                                                  : static_cast<char>('a' + i % 26);
    }
    return text;
}

// The request assembled piece by piece, to hold the writer's buffered one against.
std::string Expected(const std::string& ns, const std::string& op, const std::string& param,
                     const std::string& text) {
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body "
           "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
           "<NS1:" +
           op + " xmlns:NS1=\"" + Escaped(ns, true) + "\"><" + param + " xsi:type=\"xsd:string\">" +
           Escaped(text, false) + "</" + param + "></NS1:" + op +
           "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Names, namespaces and texts on both sides of the size of the writer's staging buffer (16 KiB)
// and far past it: every piece must arrive whole and in order.
TEST(SoapRequestLongNames, PiecesLongerThanTheStagingBufferArriveWhole) {
    struct Case {
        size_t ns, op, param, text;
    };
    // Sizes count the filler alone; the prefixes "urn:", "Op" and "P" add 4, 2 and 1 bytes. The
    // first row gives "urn:a", "Opa", "Pa" and an empty text.
    const Case cases[] = {{1, 1, 1, 0},         {16383, 4, 4, 5},        {16384, 4, 4, 5},
                          {16385, 4, 4, 5},     {4, 16384, 4, 5},        {4, 4, 16385, 5},
                          {4, 16380, 16380, 0}, {5000, 40000, 7, 20000}, {3000, 3000, 3000, 16384}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ns << " " << c.op << " " << c.param << " " << c.text);
        TInvokableClassRegistry registry;
        const TIntfMetaData& info = CallInfo();
        const std::string ns = "urn:" + Filler(c.ns, "&<\"");
        const std::string op = "Op" + Filler(c.op, "");
        const std::string param = "P" + Filler(c.param, "");
        const std::string text = Filler(c.text, "&<>\"");
        registry.RegisterInterface(info, NarrowToWide(ns));
        registry.RegisterExternalMethName(info, "Call", op);
        registry.RegisterExternalParamName(info, "Call", "Text", param);
        const std::u16string wideText = NarrowToWide(text);
        std::u16string answer;
        TInvContext context;
        context.InValues = {wideText, {}};
        context.OutTargets = {nullptr, &answer};
        const std::string request =
            BuildSoapRequest(registry, info, info.Methods.at(0), context, {});
        // Sizes are compared first, and the content through ASSERT_TRUE, so a mismatch does not
        // print two documents of many kilobytes.
        ASSERT_EQ(request.size(), Expected(ns, op, param, text).size());
        ASSERT_TRUE(request == Expected(ns, op, param, text));
    }
}

}  // namespace
