/*
 * Checks the request document that BuildSoapRequest writes, byte for byte where possible. The
 * fixture registers the trigger interface in a registry of its own, fills a call context and hands
 * back the request; Content then cuts away the fixed head and tail so that a test can look at the
 * escaped text alone. Expected bytes come from literals, from a simple reference encoder that
 * works a byte at a time, or from libxml2 reading the document back. The last test leaves the
 * fixture aside and registers an interface under generated names of many sizes.
 */
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

#include "common/Exceptions.h"
#include "service/IWebSrviTrg1.h"
#include "service/InvokeRegistry.h"
#include "service/SoapRequest.h"
#include "text/WideText.h"

namespace {

// Everything before and after the text for the default names. Tests that register other external
// names cannot use this pair, nor Content, which depends on it.
const std::string kHead =
    "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><NS1:ExecuteTrigger "
    "xmlns:NS1=\"WEBSRVISERTRG\"><AInputText xsi:type=\"xsd:string\">";
const std::string kTail = "</AInputText></NS1:ExecuteTrigger></SOAP-ENV:Body></SOAP-ENV:Envelope>";

// Builds the request the way the proxy does: the text in slot 0, the caller's variable in slot 1.
class SoapRequestTest : public ::testing::Test {
  protected:
    // GoogleTest makes a new fixture object for each test, so names that one test adds to the
    // registry do not reach the next.
    SoapRequestTest() { RegisterIWebSrviTrg(registry); }

    // The out variable lives only for this call; tests that want to see what happens to it use
    // BuildWith.
    std::string Build(std::u16string_view text) {
        WideString errorText;
        return BuildWith(text, errorText, {});
    }

    // Both lists of the context run parallel to the method's parameters. Slot 0 is the input and
    // has no target; slot 1 is the out parameter, whose target is the caller's variable.
    // outSlotValue fills the input side of slot 1, a value that must not show up in the request.
    std::string BuildWith(std::u16string_view text, WideString& errorText,
                          std::u16string_view outSlotValue) {
        TInvContext context;
        context.InValues = {text, outSlotValue};
        context.OutTargets = {nullptr, &errorText};
        const TIntfMetaData& info = IWebSrviTrgInfo();
        return BuildSoapRequest(registry, info, info.Methods.at(0), context, {});
    }

    // The bytes between the AInputText tags, after checking the rest of the document.
    std::string Content(std::u16string_view text) {
        const std::string request = Build(text);
        EXPECT_TRUE(request.starts_with(kHead));
        EXPECT_TRUE(request.ends_with(kTail));
        // The two checks above do not stop the function, so a request that is too short still gets
        // here. Without this return the unsigned subtraction below would wrap around, or substr
        // would throw.
        if (request.size() < kHead.size() + kTail.size()) return {};
        return request.substr(kHead.size(), request.size() - kHead.size() - kTail.size());
    }

    TInvokableClassRegistry registry;
};

// UTF-8 text escaped a byte at a time, to hold the writer against: character data escapes "&",
// "<" and ">", an attribute value "&", "<" and the quote.
std::string Escaped(const std::string& text, bool attribute) {
    std::string out;
    // Going byte by byte is correct for UTF-8 because every byte of a multi-byte character is 0x80
    // or higher and so cannot be taken for markup.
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

// The character data of `text`, the reference for the writer's runs of plain ASCII.
std::string ReferenceContent(std::u16string_view text) {
    // The order matters: the text is converted to UTF-8 first and escaped afterwards, since
    // Escaped works on bytes.
    return Escaped(WideToNarrow(text), false);
}

// The document is spelled out here instead of being put together from kHead and kTail, so a
// mistake in those two constants cannot hide a mistake in the writer.
TEST_F(SoapRequestTest, WritesTheWholeDocumentOnOneLine) {
    EXPECT_EQ(Build(u"Hello trigger"),
              "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
              "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body "
              "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
              "<NS1:ExecuteTrigger xmlns:NS1=\"WEBSRVISERTRG\"><AInputText "
              "xsi:type=\"xsd:string\">Hello trigger</AInputText></NS1:ExecuteTrigger>"
              "</SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

TEST_F(SoapRequestTest, EncodesCharacterData) {
    struct Case {
        const char* name;
        std::u16string text;
        std::string content;
    };
    // The entries sit on the borders of the UTF-8 lengths: U+07FF is the last character of two
    // bytes (DF BF), U+0800 the first of three (E0 A0 80), and a surrogate pair becomes four. In
    // the last entry 15 letters put the high surrogate at index 15 and the low one at 16, so the
    // pair straddles a 16-unit edge; the next 15 letters end at index 31 and "<" opens a new block
    // at 32.
    const std::vector<Case> cases = {
        {"empty", u"", ""},
        {"markup characters", u"a&b<c>d]]>e", "a&amp;b&lt;c&gt;d]]&gt;e"},
        {"quotes stay", u"'\"", "'\""},
        {"CR LF and tab kept", u"one\r\ntwo\tthree\n", "one\r\ntwo\tthree\n"},
        {"two-byte", u"\u00E9", "\xC3\xA9"},
        {"three-byte", u"\u20AC", "\xE2\x82\xAC"},
        {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"last two-byte and first three-byte", u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
        {"highest allowed in the BMP", u"\uFFFD\uD7FF\uE000",
         "\xEF\xBF\xBD\xED\x9F\xBF\xEE\x80\x80"},
        {"highest code point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {"DEL is allowed", u"\u007F", "\x7F"},
        {"long text with a pair across a block edge",
         std::u16string(15, u'a') + u"\U0001F600" + std::u16string(15, u'b') + u"<",
         std::string(15, 'a') + "\xF0\x9F\x98\x80" + std::string(15, 'b') + "&lt;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Content(c.text), c.content);
    }
}

// Every awkward character at every offset of a text three times as long as the blocks plain ASCII
// is looked at in, and a long text, come out as the character-at-a-time encoding says.
TEST_F(SoapRequestTest, PlainRunsMatchCharacterAtATime) {
    // Several units are chosen for what their bytes look like on their own. U+FF3C has the low
    // byte of "<", U+0A09 is made of the bytes of a line feed and a tab, and U+0100 has a zero low
    // byte. A scan that looked at half a unit, or narrowed it carelessly, would take them for
    // ASCII.
    const std::u16string awkwardUnits[] = {u"&",      u"<",      u">",         u"\t",     u"\r",
                                           u"\n",     u"\u0080", u"\u00FF",    u"\u0100", u"\u0A09",
                                           u"\u8000", u"\uFF3C", u"\U0001F600"};
    for (const std::u16string& unit : awkwardUnits) {
        // The bound is inclusive: at 0 the unit opens the text, and at 200 it closes it with no
        // "y" behind. That makes 201 texts for each unit.
        for (size_t at = 0; at <= 200; ++at) {
            const std::u16string text =
                std::u16string(at, u'x') + unit + std::u16string(200 - at, u'y');
            SCOPED_TRACE(testing::Message() << "unit " << int(unit[0]) << " at " << at);
            // ASSERT stops at the first difference; the trace names the unit and its offset, which
            // is enough to repeat the case.
            ASSERT_EQ(Content(text), ReferenceContent(text));
        }
    }
    std::u16string large;
    // One repeat is 26 UTF-16 units and 41 bytes once encoded and escaped, so the text is 130000
    // units and its content 205000 bytes. As 26 is no power of two, the awkward characters keep
    // moving against any block edge of such a size.
    for (int i = 0; i < 5000; ++i) large += u"plain text & more \u00E9\u20AC\U0001F600<>\r\n";
    EXPECT_EQ(Content(large), ReferenceContent(large));
}

TEST_F(SoapRequestTest, XmlParserReadsBackTheText) {
    // The text has a line feed but no carriage return, because an XML parser turns a raw CR LF
    // into a single LF and the comparison would then fail.
    const std::u16string text = u"a&b<c>]]>\"'\t\n\u00E9\u20AC\U0001F600 end";
    const std::string request = Build(text);
    xmlDocPtr doc = xmlReadMemory(request.data(), static_cast<int>(request.size()), nullptr,
                                  nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    xmlNodePtr node = xmlDocGetRootElement(doc);                            // Envelope
    // Taking the first child each time works only because the document has no white space between
    // its elements; an indented one would put text nodes in the way. The loop stops early on a
    // null node, which the assertion below reports.
    for (int depth = 0; depth < 3 && node; ++depth) node = node->children;  // Body, op, param
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(node->name), "AInputText");
    // libxml2 returns a newly allocated UTF-8 string that the caller releases with xmlFree. The
    // node itself belongs to the document and goes with xmlFreeDoc, so it must not be used after
    // that.
    xmlChar* content = xmlNodeGetContent(node);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(content)), WideToNarrow(text));
    xmlFree(content);
    xmlFreeDoc(doc);
}

TEST_F(SoapRequestTest, RefusesCharactersXmlCannotCarry) {
    struct Case {
        std::u16string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {std::u16string(1, u'\0'),
         "AInputText holds U+0000 at character 1, which XML cannot carry"},
        {u"abcd\u0001", "AInputText holds U+0001 at character 5, which XML cannot carry"},
        {u"\u000B", "AInputText holds U+000B at character 1, which XML cannot carry"},
        {u"x\u000C", "AInputText holds U+000C at character 2, which XML cannot carry"},
        {u"\u001F", "AInputText holds U+001F at character 1, which XML cannot carry"},
        {u"\uFFFE", "AInputText holds U+FFFE at character 1, which XML cannot carry"},
        {u"ok\uFFFF", "AInputText holds U+FFFF at character 3, which XML cannot carry"},
        {u"\U0001F600a\u0002", "AInputText holds U+0002 at character 3, which XML cannot carry"},
        {u"a\xD83D",
         "AInputText holds U+D83D, a surrogate without its partner, at character 2, which XML "
         "cannot carry"},
        {u"\xD83Dz",
         "AInputText holds U+D83D, a surrogate without its partner, at character 1, which XML "
         "cannot carry"},
        {u"\xDE00",
         "AInputText holds U+DE00, a surrogate without its partner, at character 1, which XML "
         "cannot carry"},
        {std::u16string(20, u'a') + u'\u0008' + std::u16string(20, u'b'),
         "AInputText holds U+0008 at character 21, which XML cannot carry"},
        {u"\U0001F600\U0001F600" + std::u16string(30, u'a') + u"\xDC00",
         "AInputText holds U+DC00, a surrogate without its partner, at character 33, which XML "
         "cannot carry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            Build(c.text);
            // Reached only when no exception came. The loop goes on, so one accepted character
            // does not hide the entries after it.
            ADD_FAILURE() << "accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// Both builds use the same registry, so this also shows that nothing of the first text stays
// behind for the second.
TEST_F(SoapRequestTest, TwoCallsDifferOnlyInTheText) {
    EXPECT_EQ(Build(u"first"), kHead + "first" + kTail);
    EXPECT_EQ(Build(u"second"), kHead + "second" + kTail);
}

// Slot 1 is given a stale input value and its target a previous content. The first must not be
// written into the request, and the second must survive, since building a request only reads the
// context.
TEST_F(SoapRequestTest, NeverSendsTheOutParameter) {
    WideString errorText = u"left over from before";
    const std::string request = BuildWith(u"text", errorText, u"stale slot value");
    EXPECT_EQ(request, kHead + "text" + kTail);
    EXPECT_EQ(errorText, u"left over from before");
}

// External names replace the element names of the method and the parameter, while the method is
// still looked up by its own name and the namespace stays as registered. The middle of the
// document is searched for, because kHead holds the default names.
TEST_F(SoapRequestTest, RegisteredExternalNamesNameTheElements) {
    const TIntfMetaData& info = IWebSrviTrgInfo();
    registry.RegisterExternalMethName(info, "ExecuteTrigger", "RunTrigger");
    registry.RegisterExternalParamName(info, "ExecuteTrigger", "AInputText", "Input");
    const std::string request = Build(u"t");
    EXPECT_NE(request.find("<SOAP-ENV:Body SOAP-ENV:encodingStyle="
                           "\"http://schemas.xmlsoap.org/soap/encoding/\"><NS1:RunTrigger "
                           "xmlns:NS1=\"WEBSRVISERTRG\"><Input xsi:type=\"xsd:string\">t</Input>"
                           "</NS1:RunTrigger></SOAP-ENV:Body>"),
              std::string::npos)
        << request;
}

TEST_F(SoapRequestTest, RefusesOutboundHeadersInsteadOfDroppingThem) {
    TInvContext context;
    WideString errorText;
    context.InValues = {u"t", {}};
    context.OutTargets = {nullptr, &errorText};
    const TIntfMetaData& info = IWebSrviTrgInfo();
    const TSOAPHeaderList headers = {"<h:Auth xmlns:h=\"urn:h\">x</h:Auth>"};
    try {
        // The method and context are otherwise usable, so the header list is what the refusal has
        // to come from. The count in the message is the number of entries in that list.
        BuildSoapRequest(registry, info, info.Methods.at(0), context, headers);
        FAIL() << "headers were accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "SOAP headers cannot be sent with this request (1 given)");
    }
}

const TIntfMetaData& CallInfo() {
    static const TIntfMetaData info{"ICall",
                                    "{00000000-0000-0000-0000-00000000CA11}",
                                    {TIntfMethEntry{"Call",
                                                    {{"Text", TParamFlag::In, "WideString"},
                                                     {"Answer", TParamFlag::Out, "WideString"}}}}};
    return info;
}

// Letters with markup here and there, `size` bytes.
std::string Filler(size_t size, std::string_view markup) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        // Markup starts at index 96, so pieces of up to 96 bytes are letters only. For names the
        // markup is empty, which also keeps them valid as element names, as they are written
        // without escaping.
        text += (i % 97 == 96 && !markup.empty()) ? markup[i % markup.size()]
                                                  : static_cast<char>('a' + i % 26);
    }
    return text;
}

// The request assembled piece by piece, to hold the writer against.
std::string Expected(const std::string& ns, const std::string& op, const std::string& param,
                     const std::string& text) {
    // Only the namespace and the text are escaped, each by its own rule: a quote in the namespace
    // becomes &quot; but stays as it is in the text, where ">" is replaced instead.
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

// Names, namespaces and texts short and long, the namespace with markup and beyond ASCII: every
// piece must arrive whole, escaped and in order.
TEST(SoapRequestNames, EveryPieceArrivesWholeAndInOrder) {
    struct Case {
        size_t ns, op, param, text;
        std::string nsTail = {};  // after the filler
    };
    // The numbers are filler lengths before the prefixes and before escaping, so the pieces in the
    // document are longer. The last row gives the namespace "urn:abc" plus a tail with a two-byte
    // and a three-byte character. Its literal is split because the "e" that follows would be read
    // as another digit of the \x9F escape.
    const Case cases[] = {{1, 1, 1, 0},
                          {16383, 4, 4, 5},
                          {16384, 4, 4, 5},
                          {16385, 4, 4, 5},
                          {4, 16384, 4, 5},
                          {4, 4, 16385, 5},
                          {4, 16380, 16380, 0},
                          {5000, 40000, 7, 20000},
                          {3000, 3000, 3000, 16384},
                          {3, 4, 4, 5,
                           "-Stra\xC3\x9F"
                           "e-\xE6\x97\xA5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ns << " " << c.op << " " << c.param << " " << c.text);
        // A new registry for each row keeps the names of the previous row out, as the interface
        // description is the same object every time.
        TInvokableClassRegistry registry;
        const TIntfMetaData& info = CallInfo();
        const std::string ns = "urn:" + Filler(c.ns, "&<\"") + c.nsTail;
        const std::string op = "Op" + Filler(c.op, "");
        const std::string param = "P" + Filler(c.param, "");
        const std::string text = Filler(c.text, "&<>\"");
        // The namespace goes in as UTF-16 and has to come out as the UTF-8 bytes it was made from,
        // while the external names are passed as narrow strings.
        registry.RegisterInterface(info, NarrowToWide(ns));
        registry.RegisterExternalMethName(info, "Call", op);
        registry.RegisterExternalParamName(info, "Call", "Text", param);
        // The converted text has a name of its own so that it is still there when the request is
        // built, whether the context copies it or only refers to it.
        const std::u16string wideText = NarrowToWide(text);
        std::u16string answer;
        TInvContext context;
        context.InValues = {wideText, {}};
        context.OutTargets = {nullptr, &answer};
        const std::string request =
            BuildSoapRequest(registry, info, info.Methods.at(0), context, {});
        ASSERT_EQ(request.size(), Expected(ns, op, param, text).size());
        // The comparison is made outside the macro, which then reports only true or false instead
        // of printing both documents.
        ASSERT_TRUE(request == Expected(ns, op, param, text));
    }
}

}  // namespace
