// The parsing of a response: encodings, the framed parse failure, and the documents that are
// refused before they can do harm (document type declarations, deep nesting).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libxml/globals.h>
#include <libxml/xmlerror.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "NestedElements.h"
#include "SoapResponseTestSupport.h"
#include "service/XmlDocument.h"

namespace {

// Writes a byte order mark and then two bytes for each unit: "<" (0x003C) becomes 3C 00 in little
// endian and 00 3C in big endian. Units are not checked, so a surrogate pair passes through as its
// two halves.
std::string Utf16(std::u16string_view text, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// The text is put in without escaping, so it must already be valid XML content. The result holds
// UTF-16 units and has no byte order mark until it goes through Utf16.
std::u16string WideEnvelope(std::u16string_view errorText) {
    return u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
           u"<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
           u"<R><return>3</return><AErrorText>" +
           std::u16string(errorText) + u"</AErrorText></R></e:Body></e:Envelope>";
}

// The same characters arrive in four forms and must give the same UTF-16 text. With neither mark
// nor declaration the bytes are taken as UTF-8.
TEST(SoapResponseParse, EncodingComesFromByteOrderMarkOrDeclaration) {
    const std::u16string text = u"Gr\u00FC\u00DFe \U0001F600 \u20AC";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"UTF-16 little endian with BOM", Utf16(WideEnvelope(text), false)},
        {"UTF-16 big endian with BOM", Utf16(WideEnvelope(text), true)},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + Response("<return>3</return><AErrorText>Gr\xC3\xBC\xC3"
                                                     "\x9F"
                                                     "e \xF0\x9F\x98\x80 \xE2\x82\xAC"
                                                     "</AErrorText>")},
        {"UTF-8 without declaration",
         "<e:Envelope xmlns:e=\"" + kSoap11 +
             "\"><e:Body><R><return>3</return><AErrorText>Gr\xC3\xBC\xC3\x9F"
             "e \xF0\x9F\x98\x80 \xE2\x82\xAC</AErrorText></R></e:Body></e:Envelope>"},
    };
    for (const auto& [what, response] : cases) {
        SCOPED_TRACE(what);
        TResponseCall call;
        call.Read(response);
        EXPECT_EQ(call.Result(), 3);
        EXPECT_EQ(call.ErrorText(), text);
    }

    TResponseCall latin1;
    // No byte order mark here, so only the declaration tells that 0xFC is one whole character; in
    // ISO-8859-1 each byte is the code point of the same number. The child element inside
    // AErrorText is handed over as markup, tags included.
    latin1.Read("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<e:Envelope xmlns:e=\"" +
                kSoap11 +
                "\"><e:Body><R><return>3</return><AErrorText>Gr\xFC\xDF"
                "e \xA4<b>\xE9</b></AErrorText></R></e:Body></e:Envelope>");
    EXPECT_EQ(latin1.ErrorText(), u"Gr\u00FC\u00DFe \u00A4<b>\u00E9</b>");
}

struct ParseFailureCase {
    const char* what;
    std::string response;
    std::string reason;
    // Counted from 1.
    int line;
    // The start of that line as UTF-8, whatever the encoding of the response, cut after 40
    // characters and without its line end.
    std::string source;
};

// The strings of 50 and 45 characters overrun the limit, and those of 37 are what remains: "<x>"
// takes 3 of the 40 characters. That is 77 bytes for the two-byte character and 151 for the
// four-byte one. The declaration with the unknown encoding is exactly 40 characters long, so the
// "<a/>" behind it drops out. A byte that cannot be decoded shows as U+FFFD, and an undeclared
// prefix fails the parse just as a broken tag does.
TEST(SoapResponseParse, FailureMessageIsFramedWithLineAndSource) {
    std::string eAcute50;
    for (int i = 0; i < 50; ++i) eAcute50 += "\xC3\xA9";
    std::string eAcute37;
    for (int i = 0; i < 37; ++i) eAcute37 += "\xC3\xA9";
    std::string smiles45;
    for (int i = 0; i < 45; ++i) smiles45 += "\xF0\x9F\x98\x80";
    std::string smiles37;
    for (int i = 0; i < 37; ++i) smiles37 += "\xF0\x9F\x98\x80";

    const std::vector<ParseFailureCase> cases = {
        {"empty response", "", "Document is empty", 1, ""},
        {"white space only", " \r\n", "Start tag expected, '<' not found", 2, ""},
        {"mismatched end tag", "<a>\n<b></a>", "Opening and ending tag mismatch: b line 2 and a", 2,
         "<b></a>"},
        {"CR LF line ends", "<a>\r\n<b></a>\r\n", "Opening and ending tag mismatch: b line 2 and a",
         2, "<b></a>"},
        {"cut at 40 characters, not bytes", "<a>\n<x>" + eAcute50 + "</y>\n</a>",
         "Opening and ending tag mismatch: x line 2 and y", 2, "<x>" + eAcute37},
        {"a character outside the BMP is one character", "<a>\n<x>" + smiles45 + "</y>\n</a>",
         "Opening and ending tag mismatch: x line 2 and y", 2, "<x>" + smiles37},
        {"undeclared prefix", "<a>\n  <x:b/>\n</a>", "Namespace prefix x on b is not defined", 2,
         "  <x:b/>"},
        {"not UTF-8 without a declaration", "<a>ab\xE9</a>",
         "Input is not proper UTF-8, indicate encoding !\nBytes: 0xE9 0x3C 0x2F 0x61", 1,
         "<a>ab\xEF\xBF\xBD</a>"},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"no-such\"?><a/>",
         "Unsupported encoding no-such", 1, "<?xml version=\"1.0\" encoding=\"no-such\"?>"},
        {"undefined entity", "<a>&nbsp;</a>", "Entity 'nbsp' not defined", 1, "<a>&nbsp;</a>"},
        {"UTF-16 decoded for the source line", Utf16(u"<a>\n<b>\u00E9\u00E9</a>", false),
         "Opening and ending tag mismatch: b line 2 and a", 2, "<b>\xC3\xA9\xC3\xA9</a>"},
    };
    for (const ParseFailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        TResponseCall call;
        const auto e = CaptureException<EDOMParseError>([&] { call.Read(c.response); });
        EXPECT_EQ(e.Reason(), c.reason);
        EXPECT_EQ(e.Line(), c.line);
        EXPECT_EQ(e.SrcText(), c.source);
        // The frame is the same when there is no source text: the message then ends with the line
        // break after the number.
        EXPECT_EQ(e.Message(),
                  c.reason + "\r\nLine: " + std::to_string(c.line) + "\r\n" + c.source);
    }
}

// An unpaired surrogate in UTF-16, which libxml2 reports without a parser context.
std::string UnpairedSurrogateResponse() {
    // The lengths are given because the strings contain zero bytes, at which a plain literal would
    // end. 00 D8 is the high surrogate U+D800 in little endian, and the "y" after it is no low
    // surrogate, so the decoder has to give up there.
    return Utf16(u"<a>\n<b>x", false) + std::string("\x00\xD8", 2) +
           std::string("y\0<\0/\0b\0>\0", 10);
}

TEST(SoapResponseParse, UndecodableInputIsAParseFailureAndPrintsNothing) {
    // libxml2 writes errors to stderr when no handler takes them, so the capture must start before
    // the read. Fetching the captured text also ends the capture.
    testing::internal::CaptureStderr();
    TResponseCall call;
    const auto e =
        CaptureException<EDOMParseError>([&] { call.Read(UnpairedSurrogateResponse()); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(e.Reason(), "input conversion failed due to input error, bytes 0x00 0xD8 0x79 0x00");
    EXPECT_EQ(e.Line(), 2);
    // The source line goes as far as the input could be decoded and stops before the bad unit.
    EXPECT_EQ(e.SrcText(), "<b>x");
}

int g_foreignErrors = 0;
void CountForeignError(void*, xmlErrorPtr) {
    ++g_foreignErrors;
}

// A handler installed by other code must neither receive the errors of this parse nor be replaced
// once it is over. The checks are EXPECT and not ASSERT, so the last line still takes the handler
// out after a failure and later tests start without it.
TEST(SoapResponseParse, LeavesTheThreadsErrorHandlerAsItFoundIt) {
    xmlSetStructuredErrorFunc(nullptr, CountForeignError);
    g_foreignErrors = 0;
    TResponseCall call;
    CaptureException<EDOMParseError>([&] { call.Read(UnpairedSurrogateResponse()); });
    EXPECT_EQ(g_foreignErrors, 0);
    EXPECT_EQ(xmlStructuredError, &CountForeignError);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
}

// A listener on a loopback port that counts who knocked.
class TLoopbackListener {
  public:
    TLoopbackListener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free one; getsockname below reads back which it was.
        address.sin_port = 0;
        socklen_t length = sizeof address;
        // The order is fixed, as each call needs the one before it to have succeeded, and || stops
        // at the first failure. The length is passed by address to getsockname, which may change
        // it.
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no loopback listener";
        }
        port_ = ntohs(address.sin_port);
    }
    ~TLoopbackListener() { close(fd_); }
    int Port() const { return port_; }
    // A connection that was made is queued by the kernel whether or not it was accepted.
    bool SomeoneConnected() const {
        // A listening socket becomes readable when a connection is waiting in its queue. The
        // timeout of 0 makes this a look at the present state, without waiting.
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(SoapResponseParse, DocumentTypeDeclarationsAreRefusedAndNothingIsFetched) {
    TLoopbackListener listener;
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/x";
    std::string laughs = "<!ENTITY l0 \"lol\">";
    // Each level names the one below ten times, so l9 would expand to 10^9 copies of "lol", three
    // billion characters, from a declaration of well under a kilobyte.
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    const std::string declaration = "<?xml version=\"1.0\"?>\n";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"external entity", declaration + "<!DOCTYPE e:Envelope [<!ENTITY x SYSTEM \"" + url +
                                "\">]><e:Envelope " + "xmlns:e=\"" + kSoap11 +
                                "\"><e:Body><R><return>1</return><AErrorText>&x;" +
                                "</AErrorText></R></e:Body></e:Envelope>"},
        {"external subset", declaration + "<!DOCTYPE e SYSTEM \"" + url + "\"><e/>"},
        {"entity expansion bomb", declaration + "<!DOCTYPE a [" + laughs + "]><a>&l9;</a>"},
    };
    for (const auto& [what, response] : cases) {
        SCOPED_TRACE(what);
        TResponseCall call;
        const auto e = CaptureException<EDOMParseError>([&] { call.Read(response); });
        EXPECT_EQ(e.Reason(), "Document type declarations are not accepted");
        EXPECT_EQ(e.Line(), 2);
        EXPECT_EQ(e.SrcText(), response.substr(declaration.size(), 40));
    }
    // Looked at after all the responses have been read, so one connection from either case with
    // the URL would show.
    EXPECT_FALSE(listener.SomeoneConnected());
}

TEST(SoapResponseParse, DeepNestingIsACleanFailure) {
    // Envelope, Body, operation and AErrorText take four levels.
    TResponseCall atTheLimit;
    atTheLimit.Read(
        Response("<return>1</return><AErrorText>" + Nested(kMaxXmlDepth - 4) + "</AErrorText>"));
    // The innermost element is written in its empty form.
    EXPECT_EQ(atTheLimit.ErrorText().size(), (kMaxXmlDepth - 4) * 7u - 3);

    // The first depth is one level more than the document above, the smallest that must fail. The
    // second is far beyond it and must end in the same exception, without exhausting the stack.
    for (int depth : {kMaxXmlDepth - 3, 100000}) {
        SCOPED_TRACE(depth);
        TResponseCall call;
        const auto e = CaptureException<EDOMParseError>([&] {
            call.Read(Response("<return>1</return><AErrorText>" + Nested(depth) + "</AErrorText>"));
        });
        EXPECT_EQ(e.Reason(), "Excessive depth in document: " + std::to_string(kMaxXmlDepth));
        EXPECT_EQ(e.Line(), 1);
    }
}

TEST(SoapResponseParse, ErrorTextOfSixteenMebibytes) {
    std::string text(16u << 20, 'x');
    // Both replacements keep the size in bytes at 16 MiB, but not the number of units read: the
    // first two bytes become one unit, and the six of "&amp;\n" become two. That gives the 1 and
    // the 4 subtracted below.
    text.replace(0, 2, "\xC3\xA9");  // one character outside ASCII, up front
    text.replace(text.size() - 6, 6, "&amp;\n");
    TResponseCall call;
    call.Read(Response("<return>2</return><AErrorText>" + text + "</AErrorText>"));
    EXPECT_EQ(call.Result(), 2);
    // ASSERT, because front and substr below rely on the text not being empty.
    ASSERT_EQ(call.ErrorText().size(), (16u << 20) - 1 - 4);
    EXPECT_EQ(call.ErrorText().front(), u'\u00E9');
    EXPECT_EQ(call.ErrorText().substr(call.ErrorText().size() - 3), u"x&\n");
}

TEST(SoapResponseParse, SourceLineStartCountsCharacters) {
    // The limit of 5 covers a, b, a two-byte character, a four-byte one and the stray 0xFF, which
    // counts as one and comes out as U+FFFD. The literal is split since "c" and "d" would
    // otherwise be read as digits of the \xFF escape.
    const std::string line =
        "ab\xC3\xA9\xF0\x9F\x98\x80\xFF"
        "cd";
    EXPECT_EQ(SourceLineStart("x\n" + line + "\ny", 2, 5),
              "ab\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD");
    // A line number past the end or below 1 gives an empty string, and a carriage return ends the
    // text of a line even in the middle of it.
    EXPECT_EQ(SourceLineStart("x\ny", 3), "");
    EXPECT_EQ(SourceLineStart("x\ny", 0), "");
    EXPECT_EQ(SourceLineStart("x\rz\ny", 1), "x");
}

}  // namespace
