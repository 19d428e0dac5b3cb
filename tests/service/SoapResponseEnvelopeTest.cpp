// The envelope around the operation: its checks, header entries that must be understood, and
// faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SoapResponseTestSupport.h"

namespace {

// Leaves the element open, so each response built on it must close it with the prefix "e".
const std::string kEnvelopeOpen = "<e:Envelope xmlns:e=\"" + kSoap11 + "\">";

struct EnvelopeFailure {
    const char* what;
    std::string response;
    std::string message;
};

// The root must match in namespace and local name, letter for letter: a missing final slash or a
// small "e" is enough to refuse it. The message gives both as namespace:name, so an element in no
// namespace shows as ":Answer". Below the root the namespace does not count, which is why a Body
// in "urn:x" is a second Body. White space alone leaves the Envelope empty, and that has a message
// different from the one for repeated parts.
TEST(SoapResponseEnvelope, ShapesThatAreRefused) {
    const std::vector<EnvelopeFailure> cases = {
        {"another root", "<Answer><Body/></Answer>",
         "DocumentElement " + kSoap11 + ":Envelope expected, :Answer found"},
        {"SOAP 1.2 envelope",
         "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body/>"
         "</env:Envelope>",
         "DocumentElement " + kSoap11 +
             ":Envelope expected, http://www.w3.org/2003/05/soap-envelope:Envelope found"},
        {"Envelope in no namespace", "<Envelope><Body/></Envelope>",
         "DocumentElement " + kSoap11 + ":Envelope expected, :Envelope found"},
        {"namespace without its final slash",
         "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope\"><e:Body/></e:Envelope>",
         "DocumentElement " + kSoap11 +
             ":Envelope expected, http://schemas.xmlsoap.org/soap/envelope:Envelope found"},
        {"envelope in other letter case", "<e:envelope xmlns:e=\"" + kSoap11 + "\"/>",
         "DocumentElement " + kSoap11 + ":Envelope expected, " + kSoap11 + ":envelope found"},
        {"empty Envelope", "<e:Envelope xmlns:e=\"" + kSoap11 + "\"/>", "Invalid SOAP request"},
        {"Envelope holding white space only", kEnvelopeOpen + " \r\n\t </e:Envelope>",
         "Invalid SOAP request"},
        {"two Headers", kEnvelopeOpen + "<e:Header/><e:Header/><e:Body/></e:Envelope>",
         "Invalid SOAP response"},
        {"two Bodies, the second empty",
         kEnvelopeOpen + "<e:Body/><x:Body xmlns:x=\"urn:x\"/>" + "</e:Envelope>",
         "Invalid SOAP response"},
    };
    for (const EnvelopeFailure& c : cases) {
        SCOPED_TRACE(c.what);
        // Each response gets its own call object, so results of one case cannot be mistaken for
        // results of the next.
        TResponseCall call;
        EXPECT_EQ(CaptureException<ESOAPDomConvertError>([&] { call.Read(c.response); }).Message(),
                  c.message);
    }
}

// None of these is an error: the read ends normally, with zero and an empty text as the outcome. A
// comment is enough to make the Envelope count as not empty, unlike the white space refused above.
// Text in the Body is no operation, and unknown elements beside Header and Body are passed over.
TEST(SoapResponseEnvelope, ResponsesWithoutAnOperationReturnZero) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty Body", kEnvelopeOpen + "<e:Body/></e:Envelope>"},
        {"Body with a comment", kEnvelopeOpen + "<e:Body><!-- nothing --></e:Body></e:Envelope>"},
        {"Body with text only", kEnvelopeOpen + "<e:Body>text</e:Body></e:Envelope>"},
        {"Header and no Body",
         kEnvelopeOpen + "<e:Header><h:Info xmlns:h=\"urn:h\">1</h:Info></e:Header></e:Envelope>"},
        {"only a comment in the Envelope", kEnvelopeOpen + "<!-- empty --></e:Envelope>"},
        {"unknown elements only", kEnvelopeOpen + "<Other/><e:Trailer/></e:Envelope>"},
        {"Header and Body in any namespace or none",
         kEnvelopeOpen + "<Header/><x:Body xmlns:x=\"urn:x\"/></e:Envelope>"},
    };
    for (const auto& [what, response] : cases) {
        SCOPED_TRACE(what);
        TResponseCall call;
        call.Read(response);
        EXPECT_EQ(call.Result(), 0);
        EXPECT_EQ(call.ErrorText(), u"");
    }
}

// The children of the Envelope are handled in document order, so the first Body has already
// delivered its values when the second one is met. A caller therefore cannot conclude from the
// exception that the outputs are untouched.
TEST(SoapResponseEnvelope, SecondBodyFailsAfterTheFirstWasRead) {
    TResponseCall call;
    const std::string response =
        Envelope("<NS1:R><return>5</return><AErrorText>written</AErrorText></NS1:R>", "",
                 "<SOAP-ENV:Body/>");
    EXPECT_EQ(CaptureException<ESOAPDomConvertError>([&] { call.Read(response); }).Message(),
              "Invalid SOAP response");
    EXPECT_EQ(call.Result(), 5);
    EXPECT_EQ(call.ErrorText(), u"written");
}

// Only the first element of the Body decides between a result and a fault. Here that is the
// operation, so the Fault behind it neither throws nor changes the 3.
TEST(SoapResponseEnvelope, FaultNotFirstInBodyIsIgnored) {
    TResponseCall call;
    call.Read(
        Envelope("<NS1:R><return>3</return></NS1:R><SOAP-ENV:Fault><faultstring>no"
                 "</faultstring></SOAP-ENV:Fault>"));
    EXPECT_EQ(call.Result(), 3);
}

struct HeaderCase {
    const char* what;
    std::string entry;
    // For an href this is the name of the element referred to, not that of the header entry.
    std::string refusedName;  // empty when the entry is ignored
};

// The attribute counts only without a prefix and in this exact spelling, while its value may be
// "1" or "true" in any letter case. Blanks are not trimmed, so " 1" leaves the entry ignored. An
// href is followed first and the element it leads to is judged in place of the entry; "#H1" finds
// the id "h1", so ids are compared without regard to case. When the href leads nowhere, the entry
// is judged by its own attributes.
TEST(SoapResponseHeader, EntriesThatMustBeUnderstood) {
    const std::vector<HeaderCase> cases = {
        {"1", "<m:Trans xmlns:m=\"urn:m\" mustUnderstand=\"1\">5</m:Trans>", "Trans"},
        {"TRUE", "<Session mustUnderstand=\"TRUE\"/>", "Session"},
        {"true", "<Session mustUnderstand=\"true\"/>", "Session"},
        {"tRuE", "<Session mustUnderstand=\"tRuE\"/>", "Session"},
        {"prefixed with the envelope prefix", "<Session SOAP-ENV:mustUnderstand=\"1\"/>", ""},
        {"blank before 1", "<Session mustUnderstand=\" 1\"/>", ""},
        {"0", "<Session mustUnderstand=\"0\"/>", ""},
        {"false", "<Session mustUnderstand=\"false\"/>", ""},
        {"no attribute", "<Session>1</Session>", ""},
        {"other letter case of the name", "<Session mustunderstand=\"1\"/>", ""},
        {"href to an entry that must be understood", "<Ref href=\"#H1\"/>", "Real"},
        {"href to a missing entry", "<Ref href=\"#none\" mustUnderstand=\"1\"/>", "Ref"},
        {"second entry refused", "<A/><B mustUnderstand=\"1\"/>", "B"},
    };
    // Stands in the Body behind the operation in every case, also in those that must succeed:
    // being marked there does no harm unless a header entry points to it.
    const std::string target = "<m:Real xmlns:m=\"urn:m\" id=\"h1\" mustUnderstand=\"1\"/>";
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        TResponseCall call;
        const std::string response = Envelope("<NS1:R><return>4</return></NS1:R>" + target,
                                              "<SOAP-ENV:Header>" + c.entry + "</SOAP-ENV:Header>");
        if (c.refusedName.empty()) {
            // An ignored entry must leave the operation readable as usual; an exception here would
            // fail the test.
            call.Read(response);
            EXPECT_EQ(call.Result(), 4);
            continue;
        }
        const auto e = CaptureException<ERemotableException>([&] { call.Read(response); });
        EXPECT_EQ(e.Message(), "Soap header " + c.refusedName +
                                   " with attribute 'mustUnderstand' set to true was not handled");
        // The code is a fixed one with no prefix, and actor and detail stay empty, since this
        // exception is made by the reader and not taken from a Fault in the response.
        EXPECT_EQ(e.FaultCode(), u"MustUnderstand");
        EXPECT_EQ(e.FaultActor(), u"");
        EXPECT_EQ(e.FaultDetail(), u"");
        EXPECT_EQ(call.Result(), 0);  // a Header before the Body fails before the Body is read
    }
}

// The mirror image of the last check above: with the Header behind the Body, the outputs are
// already filled when the entry is refused, so the caller gets both the values and the exception.
TEST(SoapResponseHeader, HeaderAfterTheBodyIsStillRead) {
    TResponseCall refused;
    const auto e = CaptureException<ERemotableException>([&] {
        refused.Read(Envelope("<NS1:R><return>5</return><AErrorText>t</AErrorText></NS1:R>", "",
                              "<SOAP-ENV:Header><Late mustUnderstand=\"1\"/></SOAP-ENV:Header>"));
    });
    EXPECT_EQ(e.Message(),
              "Soap header Late with attribute 'mustUnderstand' set to true was not "
              "handled");
    EXPECT_EQ(refused.Result(), 5);
    EXPECT_EQ(refused.ErrorText(), u"t");

    // The references were let go when the operation element had been read, so an href from a
    // later Header no longer reaches the entry that would be refused.
    TResponseCall accepted;
    // With its target out of reach the Ref entry is judged by itself, and having no mustUnderstand
    // attribute it is ignored.
    accepted.Read(Envelope("<NS1:R><return>5</return></NS1:R><Real id=\"h\" mustUnderstand=\"1\"/>",
                           "", "<SOAP-ENV:Header><Ref href=\"#h\"/></SOAP-ENV:Header>"));
    EXPECT_EQ(accepted.Result(), 5);
}

// Here the Body holds just a comment, so no operation is read and the references are not let go.
// The later Header can still follow its href to Real, which is then refused. Together with the
// previous test this pins down the moment of release: the end of the operation, not the end of the
// Body.
TEST(SoapResponseHeader, ReferencesSurviveABodyWithoutOperation) {
    TResponseCall call;
    const auto e = CaptureException<ERemotableException>([&] {
        call.Read(Envelope("<!--no operation-->", "<Real id=\"h\" mustUnderstand=\"1\"/>",
                           "<SOAP-ENV:Header><Ref href=\"#h\"/></SOAP-ENV:Header>"));
    });
    EXPECT_EQ(e.Message(),
              "Soap header Real with attribute 'mustUnderstand' set to true was not "
              "handled");
}

struct FaultCase {
    const char* what;
    std::string children;
    // Narrow UTF-8, as the exception's message is, while the code, actor and detail are UTF-16.
    std::string message;
    std::u16string code;
    std::u16string actor;
    std::u16string detail;
};

// Children of the Fault are matched by local name, without regard to letter case or namespace, and
// a later match replaces an earlier one; faultcode inside "extra" is no direct child and does not
// count. The text parts come decoded, so &amp; arrives as "&". The detail is kept as markup with
// its own tags and with &lt; still escaped, and so an empty detail gives "<detail/>" whereas an
// absent one gives an empty string. Its markup gets no added declaration for the envelope prefix.
TEST(SoapResponseFault, FaultBecomesTheException) {
    const std::vector<FaultCase> cases = {
        {"every part",
         "<faultcode>SOAP-ENV:Server</faultcode><faultstring>Trigger failed &amp; stopped"
         "</faultstring><faultactor>urn:actor</faultactor>"
         "<detail><e:info xmlns:e=\"urn:e\">x &lt; y</e:info></detail>",
         "Trigger failed & stopped", u"SOAP-ENV:Server", u"urn:actor",
         u"<detail><e:info xmlns:e=\"urn:e\">x &lt; y</e:info></detail>"},
        {"without faultstring", "<faultcode>SOAP-ENV:Client</faultcode>", "", u"SOAP-ENV:Client",
         u"", u""},
        {"nothing at all", "", "", u"", u"", u""},
        {"empty elements", "<faultstring/><faultcode></faultcode><detail/>", "", u"", u"",
         u"<detail/>"},
        {"the last like-named child counts",
         "<faultstring>first</faultstring><FaultString>second</FaultString>"
         "<x:FAULTSTRING xmlns:x=\"urn:x\">third</x:FAULTSTRING><faultcode>a</faultcode>"
         "<FaultCode>b</FaultCode>",
         "third", u"b", u"", u""},
        {"CDATA text", "<faultstring><![CDATA[a < b]]></faultstring>", "a < b", u"", u"", u""},
        {"non-ASCII text",
         "<faultstring>Gr\xC3\xBC\xC3\x9F"
         "e</faultstring>"
         "<faultactor>\xE2\x82\xAC</faultactor>",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         u"", u"\u20AC", u""},
        {"detail in the envelope namespace keeps its prefix",
         "<SOAP-ENV:detail><code>7</code></SOAP-ENV:detail>", "", u"", u"",
         u"<SOAP-ENV:detail><code>7</code></SOAP-ENV:detail>"},
        {"other children ignored",
         "<faultstring>m</faultstring><extra><faultcode>x</faultcode>"
         "</extra>",
         "m", u"", u"", u""},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        TResponseCall call;
        const std::string response =
            Envelope("<SOAP-ENV:Fault>" + c.children + "</SOAP-ENV:Fault>");
        // Even a Fault with no children ends in this exception, with all four parts empty, and not
        // in a normal return.
        const auto e = CaptureException<ERemotableException>([&] { call.Read(response); });
        EXPECT_EQ(e.Message(), c.message);
        EXPECT_EQ(e.FaultCode(), c.code);
        EXPECT_EQ(e.FaultActor(), c.actor);
        EXPECT_EQ(e.FaultDetail(), c.detail);
    }
}

// The Fault element is recognised by its local name, in no namespace as well as in a foreign one.
TEST(SoapResponseFault, FaultInAnyNamespace) {
    for (const std::string fault : {"<Fault><faultstring>m</faultstring></Fault>",
                                    "<f:Fault xmlns:f=\"urn:f\"><faultstring>m</faultstring>"
                                    "</f:Fault>"}) {
        SCOPED_TRACE(fault);
        TResponseCall call;
        EXPECT_EQ(
            CaptureException<ERemotableException>([&] { call.Read(Envelope(fault)); }).Message(),
            "m");
    }
}

// A text part may be empty or hold one single node of text or CDATA, as the previous cases show.
// Anything else is refused: two nodes, even if both are text, or one node of another kind such as
// an element, a comment or a processing instruction.
TEST(SoapResponseFault, TextElementsWithOtherContentAreRefused) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"faultstring with a child element", "<faultstring>a<b>c</b></faultstring>"},
        {"faultstring with a single element", "<faultstring><b>c</b></faultstring>"},
        {"faultcode with a comment and text", "<faultcode><!--c-->x</faultcode>"},
        {"faultactor with a single comment", "<faultactor><!--c--></faultactor>"},
        {"faultcode with text and CDATA", "<faultcode>a<![CDATA[b]]></faultcode>"},
        {"faultactor with a processing instruction", "<faultactor><?p x?></faultactor>"},
    };
    for (const auto& [what, children] : cases) {
        SCOPED_TRACE(what);
        TResponseCall call;
        // The good faultstring in front does not help: a malformed part replaces the whole fault
        // with a document error, and the message "fine" is lost to the caller.
        const std::string response = Envelope("<SOAP-ENV:Fault><faultstring>fine</faultstring>" +
                                              children + "</SOAP-ENV:Fault>");
        EXPECT_EQ(CaptureException<EXMLDocError>([&] { call.Read(response); }).Message(),
                  "Element does not contain a single text node");
    }
}

}  // namespace
