/*
 * Tests the mock trigger's functions on strings in memory, with no server or socket. Requests are
 * built from the inside out: Operation wraps the AInputText markup in a Body, Request wraps that
 * in an Envelope, and ReadInputText or AnswerRequest gets the resulting bytes. What the mock
 * writes is compared byte for byte with literals, and error texts are also read back through
 * libxml2, so that escaping is checked from both sides. The remaining tests cover the search for
 * characters that XML cannot carry and the quoting, cutting and layout of log lines. The tests
 * share only constants and string builders, so they run in any order.
 */
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "MockTrigger.h"

namespace {

// The namespace that makes an envelope SOAP 1.1; the prefix does not matter. kEnvelopeOpen spells
// the same URI out by itself, so a change here alters the requests but not the expected response
// bytes.
const std::string kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";

// Inserts inBody unescaped as the Envelope's content, so the caller brings the Header and Body
// elements and escapes any text. The SOAP-ENV prefix is declared here and can be used inside.
std::string Request(const std::string& inBody) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>)"
           R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV=")" +
           kSoapNs + R"(">)" + inBody + "</SOAP-ENV:Envelope>";
}

// Brings its own Body, so the result goes straight into Request, after a Header if there is one.
// Only the NS1 prefix is declared and no default namespace, which leaves an unprefixed AInputText
// in no namespace.
std::string Operation(const std::string& inOperation) {
    return R"(<SOAP-ENV:Body><NS1:ExecuteTrigger xmlns:NS1="WEBSRVISERTRG">)" + inOperation +
           "</NS1:ExecuteTrigger></SOAP-ENV:Body>";
}

// Puts the copies side by side. Nesting therefore takes two calls, one for the opening tags and
// one for the closing tags.
std::string Repeated(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// ` a0="" a1="" …`
std::string Attributes(size_t count) {
    std::string out;
    // The names are numbered because XML forbids the same attribute twice in a tag. Each takes 5
    // bytes plus its digits, so 20'000 of them make 188'890 bytes, far past the 65536 that a start
    // tag may have.
    for (size_t i = 0; i < count; ++i) out += " a" + std::to_string(i) + "=\"\"";
    return out;
}

// An empty Problem means that the request must be accepted. Otherwise it must be refused, and Text
// is not looked at.
struct ReadCase {
    std::string Name;
    // The whole HTTP body, not the SOAP Body element.
    std::string Body;
    std::string Text;     // expected AInputText when Problem is empty
    std::string Problem;  // expected part of the refusal
};

TEST(MockTriggerRead, TakesAInputTextOrSaysWhyNot) {
    // Some cases sit close to a limit. 250 nested h elements below Envelope and Header make 252
    // levels, under 256, while 300 below AInputText make 304. 4990 h elements with one attribute
    // each count 9980, which leaves room for the five elements around them; 5000 already count
    // 10000, and those five go over. The request cut at 90 bytes ends inside the namespace URI.
    // Where two refusals would fit, the expected one fixes their order: the tag with 20'000
    // attributes is refused for its length, and the 300 elements inside AInputText for their
    // depth.
    const std::vector<ReadCase> cases = {
        {"plain", Request(Operation("<AInputText>Hello</AInputText>")), "Hello", ""},
        {"typed as the request writer does",
         Request(Operation(R"(<AInputText xsi:type="xsd:string" )"
                           R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">a b)"
                           "</AInputText>")),
         "a b", ""},
        {"entities, character references, CDATA and characters beyond the BMP",
         Request(Operation("<AInputText>&lt;x&gt; &amp; a&#13;\nb<![CDATA[<raw>]]> "
                           "\xF0\x9F\x98\x80</AInputText>")),
         "<x> & a\r\nb<raw> \xF0\x9F\x98\x80", ""},
        {"CR as sent: CR LF, lone CR, in CDATA, around markup",
         "<?xml version=\"1.0\"?>\r\n<SOAP-ENV:Envelope\r\n xmlns:SOAP-ENV=\"" + kSoapNs +
             "\">\r\n<SOAP-ENV:Body>\r\n<Op a=\"x>\r\ny\">\r\n"
             "<AInputText>a\r\nb\rc<!-- \r --><![CDATA[d\r\ne]]></AInputText>\r\n"
             "<empty/>\r\n</Op></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n",
         "a\r\nb\rcd\r\ne", ""},
        {"empty element", Request(Operation("<AInputText/>")), "", ""},
        {"header first, any operation name",
         Request("<SOAP-ENV:Header><h/></SOAP-ENV:Header><SOAP-ENV:Body><Other>"
                 "<First/><AInputText>x</AInputText></Other></SOAP-ENV:Body>"),
         "x", ""},
        {"empty body", "", "", "The request is empty"},
        {"not XML", "hello", "", "The request is not well-formed XML: "},
        {"cut short", Request(Operation("<AInputText>x</AInputText>")).substr(0, 90), "",
         "not well-formed XML"},
        {"another root", "<a/>", "", "not a SOAP 1.1 envelope: its root element is a"},
        {"SOAP 1.2 envelope",
         R"(<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope"><e:Body/></e:Envelope>)",
         "", "http://www.w3.org/2003/05/soap-envelope"},
        {"no Body", Request("<SOAP-ENV:Header/>"), "", "The SOAP envelope has no Body"},
        {"Body in no namespace", Request("<Body><Op><AInputText>x</AInputText></Op></Body>"), "",
         "The SOAP envelope has no Body"},
        {"empty Body", Request("<SOAP-ENV:Body>text<!-- c --></SOAP-ENV:Body>"), "",
         "The SOAP Body holds no operation element"},
        {"no AInputText", Request(Operation("<ainputtext>x</ainputtext>")), "",
         "The operation element ExecuteTrigger has no AInputText"},
        {"markup in AInputText", Request(Operation("<AInputText>a<b/>c</AInputText>")), "",
         "AInputText holds an element"},
        {"comments and processing instructions in AInputText",
         Request(Operation("<AInputText>a<!-- b -->c<?pi d?>e</AInputText>")), "ace", ""},
        {"the first AInputText of the first operation",
         Request("<SOAP-ENV:Body><Op><AInputText>x</AInputText><AInputText>y</AInputText></Op>"
                 "<Op><AInputText>z</AInputText></Op></SOAP-ENV:Body>"),
         "x", ""},
        {"nested as deep as a response may be",
         Request("<SOAP-ENV:Header>" + Repeated("<h>", 250) + Repeated("</h>", 250) +
                 "</SOAP-ENV:Header>" + Operation("<AInputText>x</AInputText>")),
         "x", ""},
        {"as much markup as a request may hold",
         Request("<SOAP-ENV:Header>" + Repeated("<h a=\"\"/>", 4990) + "</SOAP-ENV:Header>" +
                 Operation("<AInputText>x</AInputText>")),
         "x", ""},
        {"more markup",
         Request("<SOAP-ENV:Header>" + Repeated("<h a=\"\"/>", 5000) + "</SOAP-ENV:Header>" +
                 Operation("<AInputText>x</AInputText>")),
         "", "The request holds more than 10000 elements and attributes"},
        {"a start tag longer than any request needs",
         Request("<SOAP-ENV:Header><h" + Attributes(20'000) + "/></SOAP-ENV:Header>" +
                 Operation("<AInputText>x</AInputText>")),
         "", "The request has a start tag longer than 65536 bytes"},
        {"nested deeper",
         Request(Operation("<AInputText>" + Repeated("<a>", 300) + Repeated("</a>", 300) +
                           "</AInputText>")),
         "", "The request nests elements deeper than 256"},
        {"internal entities",
         "<!DOCTYPE e [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>" +
             Request(Operation("<AInputText>&b;</AInputText>")),
         "", "document type declaration"},
        {"external entity",
         "<!DOCTYPE e SYSTEM \"file:///etc/passwd\">" +
             Request(Operation("<AInputText>x</AInputText>")),
         "", "document type declaration"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const RequestReading reading = ReadInputText(c.Body);
        if (c.Problem.empty()) {
            // Must be an ASSERT, since the next line dereferences the optional. The reader's own
            // reason is printed when it refuses a request that it should take.
            ASSERT_TRUE(reading.InputText.has_value()) << reading.Problem;
            EXPECT_EQ(*reading.InputText, c.Text);
        } else {
            EXPECT_FALSE(reading.InputText.has_value());
            // Only a part is looked for, because a message about malformed XML goes on after the
            // colon with details that the table does not fix.
            EXPECT_NE(reading.Problem.find(c.Problem), std::string::npos) << reading.Problem;
        }
    }
}

// libxml2 caps a text node at 10 MB unless told otherwise; a text past that is read whole or
// not at all, never cut short.
TEST(MockTriggerRead, TakesTextsPastTheParsersDefaultLimitWhole) {
    struct Case {
        std::string Name;
        std::string Piece;
        size_t Repeats;
    };
    // Each text comes to 12'000'000 bytes: 1 x 12, 2 x 6 and 4 x 3 million. The last also shows
    // that keeping CR LF as sent works at this size.
    const std::vector<Case> cases = {
        {.Name = "ASCII", .Piece = "a", .Repeats = 12'000'000},
        {.Name = "two-byte characters", .Piece = "\xC3\xA4", .Repeats = 6'000'000},
        {.Name = "line breaks kept as sent", .Piece = "ab\r\n", .Repeats = 3'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string text;
        for (size_t i = 0; i < c.Repeats; ++i) text += c.Piece;
        const RequestReading reading =
            ReadInputText(Request(Operation("<AInputText>" + text + "</AInputText>")));
        ASSERT_TRUE(reading.InputText.has_value()) << reading.Problem;
        EXPECT_EQ(reading.InputText->size(), text.size());
        // A plain truth check, as EXPECT_EQ would print both texts of 12 MB when they differ. The
        // size, compared first, tells whether the text was cut.
        EXPECT_TRUE(*reading.InputText == text);
    }
}

// Everything up to and including the open Body, shared by responses and faults. An expected text
// must close both Body and Envelope itself. The order of the declarations counts, as the
// comparison is by bytes.
const std::string kEnvelopeOpen =
    R"(<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope)"
    R"( xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/")"
    R"( xmlns:xsd="http://www.w3.org/2001/XMLSchema")"
    R"( xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")"
    R"( xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/")"
    R"( SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><SOAP-ENV:Body>)";

// CR must be written as &#13; because a parser turns a literal CR LF into LF and the caller would
// lose it. LF and the emoji's UTF-8 bytes go out as they are.
TEST(MockTriggerWrite, ResponseEnvelopeIsExact) {
    EXPECT_EQ(ResponseEnvelope(-7, "<a & b>\r\n\xF0\x9F\x98\x80"),
              kEnvelopeOpen + R"(<NS1:ExecuteTriggerResponse xmlns:NS1="WEBSRVISERTRG">)"
                              R"(<return xsi:type="xsd:int">-7</return>)"
                              R"(<AErrorText xsi:type="xsd:string">&lt;a &amp; b&gt;&#13;)"
                              "\n\xF0\x9F\x98\x80</AErrorText></NS1:ExecuteTriggerResponse>"
                              "</SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

// The fault code is a qualified name, so its prefix must be one that the envelope declares, here
// SOAP-ENV. The fault string is escaped like an error text.
TEST(MockTriggerWrite, FaultEnvelopeIsExact) {
    EXPECT_EQ(FaultEnvelope("SOAP-ENV:Server", "no <way>"),
              kEnvelopeOpen +
                  "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                  "<faultstring>no &lt;way&gt;</faultstring></SOAP-ENV:Fault>"
                  "</SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

// What a parser reads back from the error text must be the text that was given, CR included.
TEST(MockTriggerWrite, ErrorTextSurvivesAParser) {
    const std::vector<std::string> texts = {"", "a\r\nb\rc\n", "]]> & <![CDATA[",
                                            "\t\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80",
                                            "  leading and trailing  "};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::string envelope = ResponseEnvelope(1, text);
        // Frees the tree on every way out, including a failed ASSERT below. The node pointers
        // taken from it are valid only as long as doc lives.
        std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
            xmlReadMemory(envelope.data(), static_cast<int>(envelope.size()), nullptr, nullptr,
                          XML_PARSE_NONET),
            xmlFreeDoc);
        ASSERT_TRUE(doc);
        // Goes from Envelope over Body to the response, then past the return element to its
        // sibling. This works only while the writer puts no white space between elements, since
        // libxml2 would keep that as a text node of its own.
        const xmlNode* response = xmlDocGetRootElement(doc.get())->children->children;
        const xmlNode* errorText = response->children->next;
        ASSERT_STREQ(reinterpret_cast<const char*>(errorText->name), "AErrorText");
        xmlChar* content = xmlNodeGetContent(errorText);
        // An EXPECT, so that a mismatch still reaches xmlFree: xmlNodeGetContent hands out a copy
        // that the caller owns.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(content)), text);
        xmlFree(content);
    }
}

TEST(MockTriggerAnswer, ChoosesStatusBodyAndLogText) {
    const std::string good = Request(Operation("<AInputText>hi\r\n</AInputText>"));
    MockAnswer answer;
    answer.Result = 3;
    answer.ErrorText = "bad";

    MockReply reply = AnswerRequest(good, answer);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Body, ResponseEnvelope(3, "bad"));
    EXPECT_EQ(reply.LogText, R"(text="hi\r\n")");

    // Result and ErrorText stay set, which shows that a fault wins over them. The log text is
    // unchanged, as it tells what was received and not what was answered.
    answer.Fault = "Trigger is down";
    reply = AnswerRequest(good, answer);
    EXPECT_EQ(reply.Status, 500);
    EXPECT_EQ(reply.Body, FaultEnvelope("SOAP-ENV:Server", "Trigger is down"));
    EXPECT_EQ(reply.LogText, R"(text="hi\r\n")");

    // The answer still holds its fault, yet the sender's error is reported: a request that cannot
    // be read is refused before the configured answer counts.
    reply = AnswerRequest("<a/>", answer);
    EXPECT_EQ(reply.Status, 500);
    EXPECT_EQ(reply.Body, FaultEnvelope("SOAP-ENV:Client", ReadInputText("<a/>").Problem));
    EXPECT_EQ(reply.LogText, "refused: " + LogQuotedText(ReadInputText("<a/>").Problem));
}

TEST(MockTriggerText, FindsWhatXmlCannotCarry) {
    // Offsets count bytes from 0 and name the first byte of the offending sequence, so U+FFFE
    // after "ab" is at byte 2. The first text shows what passes: tab, LF, CR, U+0085, U+FFFD and
    // U+10FFFD.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tab\tlf\ncr\r \xC2\x85 \xEF\xBF\xBD \xF4\x8F\xBF\xBD", ""},
        {"a\x01", "the character U+0001 at byte 1, which XML cannot carry"},
        {"ab\xEF\xBF\xBE", "the character U+FFFE at byte 2, which XML cannot carry"},
        {"\xFF", "malformed UTF-8 at byte 0"},
        {"x\xC3", "malformed UTF-8 at byte 1"},
        {"\xC0\xAF", "malformed UTF-8 at byte 0"},      // overlong
        {"\xED\xA0\x80", "malformed UTF-8 at byte 0"},  // a surrogate
    };
    for (const auto& [text, problem] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(FirstUnfitForXml(text).value_or(""), problem);
    }
}

TEST(MockTriggerLog, QuotesTheTextOnOneLine) {
    // The explicit length of 13 keeps what follows the NUL, where a plain literal would end.
    // U+0085, U+2028 and U+2029 are escaped because some viewers break lines at them; other
    // characters beyond ASCII stay readable.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"("")"},
        {"a\r\nb\tc", R"("a\r\nb\tc")"},
        {"quote \" backslash \\", R"("quote \" backslash \\")"},
        {std::string("nul\0esc\x1B del\x7F", 13), R"("nul\x00esc\x1B del\x7F")"},
        {"nel\xC2\x85 ls\xE2\x80\xA8 ps\xE2\x80\xA9", R"("nel\u{85} ls\u{2028} ps\u{2029}")"},
        {"\xC3\xA4 \xF0\x9F\x98\x80", "\"\xC3\xA4 \xF0\x9F\x98\x80\""},
        {"bad\xFF", R"("bad\xFF")"},
    };
    for (const auto& [text, quoted] : cases) {
        // Traces the quoted form, since the raw text may hold control characters or malformed
        // bytes.
        SCOPED_TRACE(quoted);
        EXPECT_EQ(LogQuotedText(text), quoted);
    }
}

// The limit counts bytes of the text before escaping. With 5, "abc" takes 3 and the 4-byte emoji
// would reach 7, so the cut goes back to 3 and leaves 4 + 2 = 6 bytes.
TEST(MockTriggerLog, CutsLongTextsAtACharacter) {
    // The limit falls inside the emoji: it is left out whole and counted in the rest, and the
    // length of the whole text is given in characters.
    EXPECT_EQ(LogQuotedText("abc\xF0\x9F\x98\x80zz", 5),
              "\"abc\" (cut, 6 more bytes; 6 characters in all)");
    // A text exactly as long as the limit is not cut and gets no note.
    EXPECT_EQ(LogQuotedText("abcd", 4), "\"abcd\"");
    EXPECT_EQ(LogQuotedText(std::string(kLogTextLimit + 10, 'x')),
              "\"" + std::string(kLogTextLimit, 'x') + "\" (cut, 10 more bytes; " +
                  std::to_string(kLogTextLimit + 10) + " characters in all)");
    // A malformed byte counts as one character, as the log shows it.
    EXPECT_EQ(LogQuotedText("\xC3\xA4\xFF\xC3\xA4zz", 3),
              "\"\xC3\xA4\\xFF\" (cut, 4 more bytes; 5 characters in all)");
}

TEST(MockTriggerLog, LineHasTimeSizeAndWhat) {
    // Read once and handed to LogLine, so that the line can be compared exactly without the clock
    // moving in between.
    const std::string time = IsoTimeNow();
    EXPECT_TRUE(std::regex_match(time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << time;
    EXPECT_EQ(LogLine(time, 245, R"(text="x")"), time + R"( 245 bytes text="x")");
}

}  // namespace
