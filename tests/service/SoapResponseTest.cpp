// The reading of a well-formed response: the envelope, header entries, the result and the out
// parameter, href references and faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SoapResponseTestSupport.h"

namespace {

// Responses are built as strings, read into a fresh TResponseCall, and judged by the result and
// error text they leave or by the exception they raise. Most tests are tables: a row holds the XML
// and the expected outcome, and SCOPED_TRACE names the row in a failure report. Response supplies
// a fixed operation element around its children, while Envelope is used where a test needs its own
// operation element, siblings after it or a header. CaptureException compares the exact dynamic
// class, so a subclass of the expected exception fails too. This prefix starts the messages for a
// result element that could not be found.
const std::string kNotFound = "SOAP Response Packet: element matching function return not found, ";

// Convert means that a result element was chosen but its text is no integer; DomConvert means that
// no element could be chosen as the result at all.
enum class Fails { No, Convert, DomConvert };

// The result and errorText fields are compared only in rows with Fails::No, so the 0 and u"" in
// failing rows are fillers. The message is compared only in the failing rows.
struct OperationCase {
    const char* what;
    std::string children;
    int32_t result;
    std::u16string errorText;
    Fails fails = Fails::No;
    std::string message = {};
};

// A lone child element is the result under any name, so <result>7</result> gives 7. With two or
// more, one must be named "return" in any letter case, which is why <a>1</a><b>2</b> fails.
// AErrorText is matched with its exact case: <aerrortext> leaves the error text empty without
// failing the call.
TEST(SoapResponseOperation, ChildrenOfTheOperationElementDecideTheOutcome) {
    const std::vector<OperationCase> cases = {
        {"return then AErrorText", "<return>5</return><AErrorText>bad input</AErrorText>", 5,
         u"bad input"},
        {"AErrorText then return", "<AErrorText>bad input</AErrorText><return>5</return>", 5,
         u"bad input"},
        {"a single element is the result whatever its name", "<result>7</result>", 7, u""},
        {"result is no return name", "<result>7</result><AErrorText>e</AErrorText>", 0, u"",
         Fails::DomConvert,
         kNotFound + "received \"<NS1:ExecuteTriggerResponse><result>7</result><AErrorText>e"
                     "</AErrorText></NS1:ExecuteTriggerResponse>\""},
        {"a single AErrorText is the result", "<AErrorText>3</AErrorText>", 3, u""},
        {"a single AErrorText that is no number", "<AErrorText>no luck</AErrorText>", 0, u"",
         Fails::Convert, "'no luck' is not a valid integer value"},
        {"return name in other letter case", "<RETURN>1</RETURN><AErrorText>e</AErrorText>", 1,
         u"e"},
        {"AErrorText in other letter case is not read",
         "<return>1</return><aerrortext>e</aerrortext>", 1, u""},
        {"the first of two AErrorText counts",
         "<return>1</return><AErrorText>first</AErrorText><AErrorText>second</AErrorText>", 1,
         u"first"},
        {"AInputText is ignored",
         "<return>2</return><AErrorText>e</AErrorText><AInputText>x</AInputText>", 2, u"e"},
        {"no children", "", 0, u"", Fails::DomConvert,
         kNotFound + "received \"<NS1:ExecuteTriggerResponse/>\""},
        {"two elements, neither a return name", "<a>1</a><b>2</b>", 0, u"", Fails::DomConvert,
         kNotFound + "received \"<NS1:ExecuteTriggerResponse><a>1</a><b>2</b>"
                     "</NS1:ExecuteTriggerResponse>\""},
        {"return found after other elements",
         "<AErrorText>e</AErrorText><other>9</other><Return>4</Return>", 4, u"e"},
        {"children in any namespace",
         "<x:return xmlns:x=\"urn:x\">6</x:return><y:AErrorText xmlns:y=\"urn:y\">t</y:AErrorText>",
         6, u"t"},
        {"comments and text beside a single element", "<!--c-->text<?pi x?><answer>8</answer>", 8,
         u""},
        {"type attributes are not read",
         "<return xsi:type=\"xsd:string\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">3</return>",
         3, u""},
    };
    for (const OperationCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new call per row starts with an empty error text, so a value left by an earlier row
        // cannot satisfy this one.
        TResponseCall call;
        const std::string response = Response(c.children);
        switch (c.fails) {
            case Fails::No:
                call.Read(response);
                EXPECT_EQ(call.Result(), c.result);
                EXPECT_EQ(call.ErrorText(), c.errorText);
                break;
            case Fails::Convert:
                EXPECT_EQ(CaptureException<EConvertError>([&] { call.Read(response); }).Message(),
                          c.message);
                break;
            case Fails::DomConvert:
                EXPECT_EQ(
                    CaptureException<ESOAPDomConvertError>([&] { call.Read(response); }).Message(),
                    c.message);
                break;
        }
    }
}

// The message quotes markup, not decoded values: &amp; and &lt; stay escaped, and the empty
// element and the comment are kept. Envelope declares SOAP-ENV and NS1 on the root, and neither
// shows up in the quoted element.
TEST(SoapResponseOperation, NotFoundMessageShowsTheOperationElementAsWritten) {
    // Declarations the element carries itself are written; those it inherits are not.
    TResponseCall call;
    // Two child elements are needed to reach this failure. With <a> alone, it would be taken as
    // the result and raise a conversion error instead.
    const std::string response =
        Envelope("<ns1:R xmlns:ns1=\"urn:x\" a=\"1&amp;2\"><a>x &lt; y</a><b/><!--c--></ns1:R>");
    EXPECT_EQ(CaptureException<ESOAPDomConvertError>([&] { call.Read(response); }).Message(),
              kNotFound +
                  "received \"<ns1:R xmlns:ns1=\"urn:x\" a=\"1&amp;2\"><a>x &lt; y</a>"
                  "<b/><!--c--></ns1:R>\"");
}

// An empty failure marks a row that must succeed. In the other rows the result is not compared.
struct ResultCase {
    std::string text;
    int32_t result;
    std::string failure;  // the whole message when the text is no integer
};

// Surrounding blanks are trimmed before conversion, and the message quotes the trimmed text: "
// 1e3\t" is reported as '1e3'. A no-break space is not trimmed. Hexadecimal may use all 32 bits,
// so $FFFFFFFF gives -1, while decimal 2147483648, one above the largest int32_t, fails. Character
// references are decoded first, so &#52;&#50; reads as 42, but a CDATA section or comment stays in
// the text as markup and makes it invalid.
TEST(SoapResponseOperation, ResultTextsAndTheirValues) {
    const std::vector<ResultCase> cases = {
        {" \r\n\t42 \n ", 42, ""},
        {"+7", 7, ""},
        {"0x1F", 31, ""},
        {"0X1f", 31, ""},
        {"x1F", 31, ""},
        {"$1f", 31, ""},
        {"$FFFFFFFF", -1, ""},
        {"-$1", -1, ""},
        {"007", 7, ""},
        {"-0", 0, ""},
        {"-2147483648", INT32_MIN, ""},
        {"&#52;&#50;", 42, ""},
        {"1.0", 0, "'1.0' is not a valid integer value"},
        {" 1e3\t", 0, "'1e3' is not a valid integer value"},
        {"4 2", 0, "'4 2' is not a valid integer value"},
        {"+-4", 0, "'+-4' is not a valid integer value"},
        {"0x", 0, "'0x' is not a valid integer value"},
        {"$", 0, "'$' is not a valid integer value"},
        {"+", 0, "'+' is not a valid integer value"},
        {"", 0, "'' is not a valid integer value"},
        {"   ", 0, "'' is not a valid integer value"},
        {"2147483648", 0, "'2147483648' is not a valid integer value"},
        {"<![CDATA[5]]>", 0, "'<![CDATA[5]]>' is not a valid integer value"},
        {"5<!--c-->", 0, "'5<!--c-->' is not a valid integer value"},
        {"\xC2\xA0"
         "5",
         0,
         "'\xC2\xA0"
         "5' is not a valid integer value"},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE("result text [" + c.text + "]");
        TResponseCall call;
        // The second element makes the reader find the result by its name rather than by its being
        // the only child.
        const std::string response =
            Response("<return>" + c.text + "</return><AErrorText>e</AErrorText>");
        if (c.failure.empty()) {
            call.Read(response);
            EXPECT_EQ(call.Result(), c.result);
        } else {
            EXPECT_EQ(CaptureException<EConvertError>([&] { call.Read(response); }).Message(),
                      c.failure);
        }
    }
}

struct ErrorTextCase {
    std::string content;
    std::u16string errorText;
};

// Plain text is decoded, so "a &lt; b" would give "a < b". Once the content holds an element, a
// comment or a CDATA section, the whole of it is returned as markup and its references stay
// escaped: "a &lt; b<i/>" comes back unchanged. Blank content gives an empty string, but blanks
// around other text are kept.
TEST(SoapResponseOperation, ErrorTextIsTheValueTextOfItsElement) {
    const std::vector<ErrorTextCase> cases = {
        {"a &amp; b &lt;c&gt; &quot;&apos; &#233;&#x1F600;", u"a & b <c> \"' \u00E9\U0001F600"},
        {"  kept  as  sent  ", u"  kept  as  sent  "},
        {"line\r\nbreak", u"line\nbreak"},
        {"<![CDATA[x < y]]>", u"<![CDATA[x < y]]>"},
        {"pre<b>bold</b>post", u"pre<b>bold</b>post"},
        {"a &lt; b<i/>", u"a &lt; b<i/>"},
        {"<x:b xmlns:x=\"urn:x\" a=\"1\">t</x:b>", u"<x:b xmlns:x=\"urn:x\" a=\"1\">t</x:b>"},
        {"\xC3\xA9<b>\xC3\xBC</b>", u"\u00E9<b>\u00FC</b>"},
        {"<!--only a comment-->", u"<!--only a comment-->"},
        {"", u""},
        {" \r\n\t ", u""},
    };
    for (const ErrorTextCase& c : cases) {
        SCOPED_TRACE("AErrorText content [" + c.content + "]");
        TResponseCall call;
        call.Read(Response("<return>1</return><AErrorText>" + c.content + "</AErrorText>"));
        EXPECT_EQ(call.ErrorText(), c.errorText);
        EXPECT_EQ(call.Result(), 1);
    }
}

// The operation element's xml:space reaches AErrorText, so its three blanks survive, where the
// same content without the attribute reads as empty. The line breaks between the children must not
// disturb the search for the result.
TEST(SoapResponseOperation, PreservedSpaceKeepsBlankText) {
    TResponseCall call;
    call.Read(Envelope(
        "<NS1:R xml:space=\"preserve\">\n  <return>1</return>\n  <AErrorText>   </AErrorText>\n"
        "  <AInputText xml:space=\"default\"> </AInputText></NS1:R>"));
    EXPECT_EQ(call.Result(), 1);
    EXPECT_EQ(call.ErrorText(), u"   ");
}

// Values are stored in document order, with no rollback when a later one fails. A caller that
// catches the exception may therefore find the error text already filled.
TEST(SoapResponseOperation, ValuesAreWrittenAsTheirElementsAreRead) {
    TResponseCall errorTextFirst;
    CaptureException<EConvertError>([&] {
        errorTextFirst.Read(Response("<AErrorText>written</AErrorText><return>x</return>"));
    });
    EXPECT_EQ(errorTextFirst.ErrorText(), u"written");

    TResponseCall resultFirst;
    CaptureException<EConvertError>([&] {
        resultFirst.Read(Response("<return>x</return><AErrorText>not reached</AErrorText>"));
    });
    // The conversion of <return> fails before AErrorText is reached, so the target keeps its
    // initial empty string.
    EXPECT_EQ(resultFirst.ErrorText(), u"");
}

// TResponseCall registers only the IWebSrviTrg names, so this interface gets the fallback pair,
// matched in any letter case. Here <result> is accepted beside AErrorText, which the registered
// interface refuses.
TEST(SoapResponseOperation, InterfaceWithoutReturnNamesUsesResultAndReturn) {
    // TResponseCall keeps a reference to this metadata, so it has to outlive the calls made with
    // it.
    static const TIntfMetaData unregistered{
        "IOther",
        "{00000000-1111-2222-3333-444444444444}",
        {TIntfMethEntry{"ExecuteTrigger",
                        {{"AInputText", TParamFlag::In, "WideString"},
                         {"AErrorText", TParamFlag::Out, "WideString"}}}}};
    const std::vector<std::pair<std::string, int32_t>> cases = {
        {"<result>5</result>", 5}, {"<RETURN>6</RETURN>", 6}, {"<Return>7</Return>", 7}};
    for (const auto& [resultElement, value] : cases) {
        SCOPED_TRACE(resultElement);
        TResponseCall call(unregistered);
        call.Read(Response("<AErrorText>e</AErrorText>" + resultElement));
        EXPECT_EQ(call.Result(), value);
        EXPECT_EQ(call.ErrorText(), u"e");
    }
    TResponseCall call(unregistered);
    EXPECT_EQ(CaptureException<ESOAPDomConvertError>([&] {
                  call.Read(Response("<AErrorText>e</AErrorText><value>1</value>"));
              }).Message(),
              kNotFound +
                  "received \"<NS1:ExecuteTriggerResponse><AErrorText>e</AErrorText>"
                  "<value>1</value></NS1:ExecuteTriggerResponse>\"");
}

// A row without a failure text must succeed; otherwise only the EConvertError message is compared.
// The head is placed before the Body.
struct HrefCase {
    const char* what;
    std::string body;
    int32_t result;
    std::u16string errorText;
    std::string failure = {};
    std::string head = {};
};

// Ids are matched without regard to letter case, and the first one in document order wins. An
// outer element comes before its children, so "#k" finds <outer>, whose content is markup and no
// integer. Without a matching id the element's own text is used, here the empty string. References
// in both attributes are decoded before comparison: a&amp;b and a&#38;b both become a&b.
TEST(SoapResponseReferences, HrefNamesTheValueElement) {
    // Only the start tag is shared. The rows close the element themselves, so that referenced
    // elements can follow it as siblings in the Body.
    const std::string op = "<NS1:R>";
    const std::vector<HrefCase> cases = {
        {"href in other letter case",
         op + "<return href=\"#ID1\"/><AErrorText href=\"#Txt\"/></NS1:R>"
              "<multiRef id=\"id1\">9</multiRef><multiRef id=\"TXT\">from a reference</multiRef>",
         9, u"from a reference"},
        {"missing target gives the element's own text",
         op + "<return href=\"#nowhere\"/></NS1:R><multiRef id=\"id1\">9</multiRef>", 0, u"",
         "'' is not a valid integer value"},
        {"the first of two like ids keeps the key",
         op + "<return href=\"#a\"/></NS1:R><m id=\"A\">1</m><m id=\"a\">2</m>", 1, u""},
        {"parents are entered before their children",
         op + "<return href=\"#k\"/></NS1:R><outer id=\"k\"><inner id=\"k\">3</inner></outer>", 0,
         u"", "'<inner id=\"k\">3</inner>' is not a valid integer value"},
        {"empty href is no reference", op + "<return href=\"\">4</return></NS1:R><m id=\"\">5</m>",
         4, u""},
        {"a prefixed href is not read",
         op + "<return xmlns:p=\"urn:p\" p:href=\"#m\">6</return></NS1:R><m id=\"m\">7</m>", 6,
         u""},
        {"a prefixed id is not entered",
         op + "<return href=\"#m\"/></NS1:R><m xmlns:p=\"urn:p\" p:id=\"m\">7</m>", 0, u"",
         "'' is not a valid integer value"},
        {"target in the Header", op + "<return href=\"#h\"/></NS1:R>", 8, u"", "",
         "<SOAP-ENV:Header><m id=\"h\">8</m></SOAP-ENV:Header>"},
        {"id with references in its value",
         op + "<return href=\"#a&amp;b\"/></NS1:R><m id=\"a&#38;b\">10</m>", 10, u""},
    };
    for (const HrefCase& c : cases) {
        SCOPED_TRACE(c.what);
        TResponseCall call;
        const std::string response = Envelope(c.body, c.head);
        if (c.failure.empty()) {
            call.Read(response);
            EXPECT_EQ(call.Result(), c.result);
            EXPECT_EQ(call.ErrorText(), c.errorText);
        } else {
            EXPECT_EQ(CaptureException<EConvertError>([&] { call.Read(response); }).Message(),
                      c.failure);
        }
    }
}

}  // namespace
