/*
 * Feeds hand-written multipart responses to SplitMultipartResponse and checks the envelope, the
 * attachments or the exception that comes back. A table covers the first part: where its body
 * ends, how its length header is read, and which failure a malformed response raises. Two further
 * tests follow the later parts into the attachment list, where a part's end depends on how its
 * body was read. Bodies are compared byte for byte, so a CR LF kept or dropped at a body's end
 * decides whether a check passes.
 */
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "common/Exceptions.h"
#include "service/MimeAttachmentHandler.h"

namespace {

using namespace std::string_literals;

// The two failures differ in exception type: ConvertFailure stands for EConvertError, raised for a
// length that is no integer, and Failure for a plain Exception.
enum class Outcome { Envelope, Failure, ConvertFailure };

struct SplitCase {
    const char* name;
    // Given without the leading dashes that the response text carries: "b" here matches a "--b"
    // line there.
    std::string boundary;
    std::string response;
    Outcome outcome;
    std::string expected;  // the envelope, or the failure's message
};

// Carries no line break of its own, so a break in an expected envelope was copied from the
// response.
const std::string kEnv = "<SOAP-ENV:Envelope/>";
// With its CR LF this line takes 25002 bytes, so it spans three pieces of at most 10240 bytes:
// 10240, 10240 and 4522.
const std::string kLong = std::string(25000, 'x');

// The long rows rest on body lines being read in pieces of at most 10240 bytes, with a boundary
// recognised only at the start of a piece. 10238 bytes plus CR LF fill one piece exactly, so the
// boundary starts the next. After 10240 bytes without a break, "--b" also starts a piece and ends
// the body. With 10239 bytes the CR fits but the LF does not; the next piece then begins with that
// LF, and the boundary behind it goes unseen.
std::vector<SplitCase> SplitCases() {
    // In the last row "X-Pad: " is 7 bytes, so 1017 more fill a 1024-byte piece. "Content-Length:
    // 2" then begins a new piece and counts as a header of its own, which is why only "ab" is
    // copied. Changing the name X-Pad means changing the 7 as well.
    return {
        {"content length gives the exact bytes, boundary text inside included", "b",
         "--b\r\nContent-Type: text/xml\r\nContent-Length: "
         "13\r\n\r\nab\r\n--b\r\ncdef\r\n--b--\r\n",
         Outcome::Envelope, "ab\r\n--b\r\ncdef"},
        {"without content length the body ends with the break before the boundary", "b",
         "--b\r\nContent-Type: text/xml\r\n\r\n" + kEnv + "\r\nline two\r\n--b--\r\n",
         Outcome::Envelope, kEnv + "\r\nline two\r\n"},
        {"blank lines before the opening boundary are skipped", "b",
         "\r\n\r\n--b\r\nContent-Type: text/xml\r\n\r\n" + kEnv + "\r\n--b--\r\n",
         Outcome::Envelope, kEnv + "\r\n"},
        {"a preamble line is taken as the boundary, the real one becomes a header", "b",
         "preamble\r\n--b\r\nContent-Length: 3\r\n\r\nabc\r\n--b--\r\n", Outcome::Envelope, "abc"},
        {"an empty header block leaves the envelope empty", "b",
         "--b\r\n\r\n" + kEnv + "\r\n--b--\r\n", Outcome::Envelope, ""},
        {"a header block cut by the end of the data has no body", "b",
         "--b\r\nContent-Type: text/xml\r\n", Outcome::Envelope, ""},
        {"an empty response yields nothing", "b", "", Outcome::Envelope, ""},
        {"no closing boundary", "b", "--b\r\nContent-Type: text/xml\r\n\r\n" + kEnv + "\r\n",
         Outcome::Failure, "Error reading from Mime Request Stream"},
        {"dashes without a line break at the end are no boundary", "b",
         "--b\r\nContent-Type: text/xml\r\n\r\n" + kEnv + "\r\n--b", Outcome::Failure,
         "Error reading from Mime Request Stream"},
        {"a blank after the boundary makes it no boundary", "b",
         "--b\r\nContent-Type: text/xml\r\n\r\n" + kEnv + "\r\n--b \r\n", Outcome::Failure,
         "Error reading from Mime Request Stream"},
        {"a later part without a boundary fails too", "b",
         "--b\r\nContent-Length: 2\r\n\r\nok\r\n--b\r\nContent-ID: <a>\r\n\r\ndata\r\n",
         Outcome::Failure, "Error reading from Mime Request Stream"},
        {"content length beyond the data", "b",
         "--b\r\nContent-Length: 100\r\n\r\n" + kEnv + "\r\n--b--\r\n", Outcome::Failure,
         "Insufficient data for Content-Length"},
        {"content length that is no integer", "b",
         "--b\r\nContent-Length: 12abc\r\n\r\n" + kEnv + "\r\n--b--\r\n", Outcome::ConvertFailure,
         "'12abc' is not a valid integer value"},
        {"content length with a trailing blank", "b",
         "--b\r\nContent-Length: 5 \r\n\r\n" + kEnv + "\r\n--b--\r\n", Outcome::ConvertFailure,
         "'5 ' is not a valid integer value"},
        {"content length with leading blanks", "b",
         "--b\r\nContent-Length:   4\r\n\r\nabcdef\r\n--b--\r\n", Outcome::Envelope, "abcd"},
        {"hexadecimal content length", "b", "--b\r\nContent-Length: $3\r\n\r\nabcdef\r\n--b--\r\n",
         Outcome::Envelope, "abc"},
        {"content length 0 copies nothing", "b", "--b\r\nContent-Length: 0\r\n\r\nabc\r\n--b--\r\n",
         Outcome::Envelope, ""},
        {"negative content length copies nothing", "b",
         "--b\r\ncontent-length: -5\r\n\r\nabc\r\n--b--\r\n", Outcome::Envelope, ""},
        {"an empty first content length entry means reading to the boundary", "b",
         "--b\r\nContent-Length: \r\nContent-Length: 2\r\n\r\nabc\r\n--b--\r\n", Outcome::Envelope,
         "abc\r\n"},
        {"a header without a blank after its colon is not found", "b",
         "--b\r\nContent-Length:3\r\n\r\nabcdef\r\n--b--\r\n", Outcome::Envelope, "abcdef\r\n"},
        {"boundary lines in another letter case, with dashes", "MyBoundary",
         "--mYbOUNDARY\r\nContent-Type: text/xml\r\n\r\n" + kEnv + "\r\n--MYBOUNDARY--\r\n",
         Outcome::Envelope, kEnv + "\r\n"},
        {"bare boundary without dashes ends a body", "MyBoundary",
         "--MyBoundary\r\nContent-Type: text/xml\r\n\r\n" + kEnv + "\r\nMYBOUNDARY\r\n",
         Outcome::Envelope, kEnv + "\r\n"},
        {"closing boundary without line break at the end of the data", "b",
         "--b\r\nContent-Type: text/xml\r\n\r\n" + kEnv + "\r\n--B--", Outcome::Envelope,
         kEnv + "\r\n"},
        {"the bare boundary without a line break ends a body", "b",
         "--b\r\nContent-Type: text/xml\r\n\r\nx\r\nb", Outcome::Envelope, "x\r\n"},
        {"a line longer than 10240 bytes is copied whole", "b",
         "--b\r\nContent-Type: text/xml\r\n\r\n" + kLong + "\r\n--b--\r\n", Outcome::Envelope,
         kLong + "\r\n"},
        {"a line of 10240 bytes with its break is one line", "b",
         "--b\r\nContent-Type: text/xml\r\n\r\n" + std::string(10238, 'x') + "\r\n--b--\r\n",
         Outcome::Envelope, std::string(10238, 'x') + "\r\n"},
        {"a boundary right after a 10240-byte piece ends the body there", "b",
         "--b\r\nContent-Type: text/xml\r\n\r\n" + std::string(10240, 'x') + "--b\r\n",
         Outcome::Envelope, std::string(10240, 'x')},
        {"a CR LF straddling the limit ends no line, so the boundary after it is missed", "b",
         "--b\r\nContent-Type: text/xml\r\n\r\n" + std::string(10239, 'x') +
             "\r\n--b\r\ntail\r\n--b--\r\n",
         Outcome::Envelope, std::string(10239, 'x') + "\r\n--b\r\ntail\r\n"},
        {"a CR LF straddling the limit before the only boundary", "b",
         "--b\r\nContent-Type: text/xml\r\n\r\n" + std::string(10239, 'x') + "\r\n--b--\r\n",
         Outcome::Failure, "Error reading from Mime Request Stream"},
        {"header lines arrive in pieces of 1024 bytes", "b",
         "--b\r\nX-Pad: " + std::string(1024 - 7, 'p') +
             "Content-Length: 2\r\n\r\nabcd\r\n--b--\r\n",
         Outcome::Envelope, "ab"},
    };
}

TEST(SplitMultipartResponse, EnvelopeOrFailure) {
    for (const SplitCase& c : SplitCases()) {
        SCOPED_TRACE(c.name);
        std::string envelope;
        // Needed for the call only; this test checks no attachments, not even in the row that has
        // a later part.
        std::vector<TSOAPAttachment> attachments;
        try {
            SplitMultipartResponse(c.response, c.boundary, envelope, attachments);
            // Reached only when nothing was thrown, so a row that expects a failure fails here.
            EXPECT_EQ(c.outcome, Outcome::Envelope) << "no failure";
            EXPECT_EQ(envelope, c.expected);
        } catch (const Exception& e) {
            EXPECT_NE(c.outcome, Outcome::Envelope) << e.Message();
            EXPECT_EQ(e.Message(), c.expected);
            // Through the reference, typeid gives the type actually thrown. The comparison is
            // exact: an EConvertError in a Failure row fails, although the handler for Exception
            // catches it too.
            const std::type_info& expectedType =
                c.outcome == Outcome::ConvertFailure ? typeid(EConvertError) : typeid(Exception);
            EXPECT_EQ(typeid(e), expectedType);
        }
    }
}

TEST(SplitMultipartResponse, RecordsLaterPartsAsAttachments) {
    // The s suffix keeps the NUL inside the image data; built from a plain literal, the string
    // would end at "PNG". The attachment with a Content-Length comes last on purpose of the
    // layout: a part read by its length affects how the part after it is found.
    const std::string response =
        "--b\r\nContent-Type: text/xml\r\nContent-Length: 4\r\n\r\n<e/>\r\n"
        "--b\r\nContent-Type: image/png\r\nContent-ID: <pic>\r\n"
        "content-transfer-encoding: binary\r\n\r\nPNG\x00\x01\r\nmore\r\n--b\r\n"
        "Content-Location: file:///a.txt\r\nContent-ID: \r\nContent-Length: 5\r\n\r\n"
        "hello\r\n--b--\r\n"s;
    std::string envelope;
    std::vector<TSOAPAttachment> attachments;
    SplitMultipartResponse(response, "b", envelope, attachments);
    EXPECT_EQ(envelope, "<e/>");
    // Stops the test on a wrong count, as the checks below index into the list.
    ASSERT_EQ(attachments.size(), 2u);

    // The angle brackets stay part of the Id.
    EXPECT_EQ(attachments[0].Id, "<pic>");
    EXPECT_EQ(attachments[0].ContentType, "image/png");
    // The header is spelled in lower case in the response, so the lookup ignores case.
    EXPECT_EQ(attachments[0].TransferEncoding, u"binary");
    // Entries keep the order and spelling of the response, with "=" in place of the colon and
    // blank.
    EXPECT_EQ(attachments[0].Headers,
              (std::vector<std::string>{"Content-Type=image/png", "Content-ID=<pic>",
                                        "content-transfer-encoding=binary"}));
    EXPECT_EQ(attachments[0].Size, 13u);  // "PNG", NUL, 0x01, CR LF, "more", CR LF

    // This part's Content-ID is present but empty, so the Id comes from Content-Location instead.
    EXPECT_EQ(attachments[1].Id, "file:///a.txt");
    // A missing Content-Type stays empty; no default is filled in.
    EXPECT_EQ(attachments[1].ContentType, "");
    EXPECT_EQ(attachments[1].TransferEncoding, u"");
    // Just "hello": a body read by its length leaves out the CR LF before the boundary, which the
    // 13 bytes above include.
    EXPECT_EQ(attachments[1].Size, 5u);
}

// Only a body read up to a boundary line sets the line the reader stands after; a part read by
// its length leaves it, so the reader believes it already stands at the next part.
TEST(SplitMultipartResponse, PartReadByLengthKeepsTheEarlierBoundaryLine) {
    // The envelope has no length and is read up to a boundary line. Part <one> is then read as the
    // single byte "1", which leaves its CR LF as the next bytes, where the headers of a part would
    // be expected.
    const std::string response =
        "--b\r\nContent-Type: text/xml\r\n\r\n<e/>\r\n"
        "--b\r\nContent-ID: <one>\r\nContent-Length: 1\r\n\r\n1\r\n"
        "--b\r\nContent-ID: <two>\r\nContent-Length: 1\r\n\r\n2\r\n--b--\r\n";
    std::string envelope;
    std::vector<TSOAPAttachment> attachments;
    SplitMultipartResponse(response, "b", envelope, attachments);
    // The break before the boundary belongs to the envelope here, unlike in the test above, where
    // a length of 4 cut it off.
    EXPECT_EQ(envelope, "<e/>\r\n");
    // Part <two> is not recorded, although it is well formed.
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0].Id, "<one>");
}

}  // namespace
