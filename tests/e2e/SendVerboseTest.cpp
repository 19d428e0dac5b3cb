// quorvane-send -v: the exchange on standard error, "* " for what the tool does, "> " for the
// request head, "< " for the response head and a failed send's body excerpt, then the fault's
// fields and the time taken; the usual output unchanged beside it, and no secret on either stream.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "MockServiceProcess.h"
#include "RawHttpServer.h"
#include "ScriptedCredentials.h"
#include "TestCertificates.h"
#include "TriggerCaseSupport.h"
#include "TriggerReplies.h"
#include "common/Credentials.h"
#include "common/SendControl.h"
#include "service/TriggerCall.h"

namespace {

using testsupport::HttpResponse;
using testsupport::RawHttpServer;
using testsupport::TRawReply;

ProcessResult RunSend(const std::vector<std::string>& arguments) {
    return RunProgram(BuiltProgram("quorvane-send"), arguments);
}

// getline drops each newline and a final one adds no extra entry: "a\n\nb\n" gives "a", "" and
// "b". Empty text gives no lines at all, so callers check for that before they use back().
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every pattern matches a line of `lines`, in this order, with any other lines between.
void ExpectLinesInOrder(const std::vector<std::string>& lines,
                        const std::vector<std::string>& patterns) {
    // The cursor only moves forward across all patterns, so a line serves one pattern at most and
    // two equal patterns need two lines.
    size_t at = 0;
    for (const std::string& pattern : patterns) {
        // regex_match must cover the whole line, not a part of it: the pattern for "< " matches
        // only an empty body line, and a stray carriage return at a line's end would make a
        // literal pattern fail.
        const std::regex wanted(pattern);
        while (at < lines.size() && !std::regex_match(lines[at], wanted)) ++at;
        // Stops at the first pattern without a match, since the cursor is at the end and the rest
        // would fail too. ADD_FAILURE does not end the calling test, which goes on after this
        // return.
        if (at == lines.size()) {
            std::string shown;
            for (const std::string& line : lines) shown += "\n  " + line;
            ADD_FAILURE() << "no line matches " << pattern << " (in order) among:" << shown;
            return;
        }
        ++at;
    }
}

// A literal line, as a pattern.
std::string Literal(const std::string& line) {
    // The result is a piece of a pattern, so unescaped parts such as ".*" can be appended to it.
    // Placeholders are appended outside the call too, because Filled looks for them with bare
    // braces.
    return RegexEscaped(line);
}

// Exactly two decimals: "* Elapsed 0.03 s" matches, "* Elapsed 0.3 s" does not.
const std::string kElapsed = R"(\* Elapsed \d+\.\d\d s)";

// The only newlines are after the XML declaration and at the very end, so the body excerpt is
// expected as two lines: the declaration, then the whole envelope on one long line.
const std::string kFaultEnvelope =
    "<?xml version=\"1.0\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
    "<faultstring>Trigger is locked</faultstring><faultactor>urn:trigger-queue</faultactor>"
    "<detail><reason>held by a batch job</reason></detail>"
    "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";

// The defaults describe a failed send, exit code 2 with nothing on standard output, so only the
// success case has to set them.
struct VerboseCase {
    const char* Name;
    std::string Reply;
    int ExpectedExit = 2;
    std::string ExpectedStdout{};
    // Patterns for lines of standard error, in order; "{address}" and "{port}" are filled in.
    // The last one must match the last line.
    std::vector<std::string> ExpectedLines;
    // Patterns no line of standard error may match.
    std::vector<std::string> AbsentLines{};
};

// The port is known only once a server runs, so the case table holds placeholders and each run
// fills them in. The address is escaped because it becomes part of a pattern; its backslashes
// survive, as regex_replace gives only "$" a meaning in the replacement.
std::string Filled(std::string pattern, const RawHttpServer& server) {
    pattern = std::regex_replace(pattern, std::regex(R"(\{address\})"),
                                 RegexEscaped(server.Url("/soap")));
    return std::regex_replace(pattern, std::regex(R"(\{port\})"), std::to_string(server.Port()));
}

TEST(SendVerbose, TellsTheExchangeOnStandardError) {
    // The request head lines that every case expects first, in this order; other headers may stand
    // between them.
    const std::vector<std::string> requestHead = {
        Literal("* Connecting to 127.0.0.1:") + "{port}",
        Literal("> POST /soap HTTP/1.1"),
        Literal("> SOAPAction: \"WEBSRVISERTRG#ExecuteTrigger\""),
        Literal("> Content-Type: text/xml; charset=\"utf-8\""),
    };
    // Takes the case's own lines by value and puts the shared request head in front, so
    // requestHead itself stays unchanged for the next case.
    const auto withRequestHead = [&](std::vector<std::string> rest) {
        rest.insert(rest.begin(), requestHead.begin(), requestHead.end());
        return rest;
    };
    // The 404 body mixes CRLF and LF and has an empty line. Its trace must be four clean lines, "<
    // <html>", the body line, "< " and "< </html>", with no carriage return left over. In the
    // fault case the error text is the fault string with a full stop added.
    const std::vector<VerboseCase> cases = {
        {.Name = "404 with an HTML body",
         .Reply = HttpResponse("HTTP/1.1 404 Not Found",
                               {"Content-Type: text/html; charset=utf-8", "X-Served-By: edge 7"},
                               "<html>\r\n<body>No such service</body>\n\n</html>\r\n"),
         .ExpectedLines = withRequestHead({
             Literal("< HTTP/1.1 404 Not Found"),
             Literal("< Content-Type: text/html; charset=utf-8"),
             Literal("< X-Served-By: edge 7"),
             Literal("< <html>"),
             Literal("< <body>No such service</body>"),
             Literal("< "),
             Literal("< </html>"),
             kElapsed,
             Literal("Not Found (404) - '") + "{address}'",
         })},
        {.Name = "SOAP fault under 500",
         .Reply = HttpResponse("HTTP/1.1 500 Internal Server Error", {"Content-Type: text/xml"},
                               kFaultEnvelope),
         .ExpectedLines = withRequestHead({
             Literal("< HTTP/1.1 500 Internal Server Error"),
             Literal("< <?xml version=\"1.0\"?>"),
             Literal("< <SOAP-ENV:Envelope") + ".*</SOAP-ENV:Envelope>",
             Literal("* Fault code: SOAP-ENV:Server"),
             Literal("* Fault actor: urn:trigger-queue"),
             Literal("* Fault detail: <detail>") + ".*held by a batch job.*",
             kElapsed,
             Literal("Trigger is locked."),
         })},
        {.Name = "success: no body excerpt",
         .Reply = TriggerReply(0),
         .ExpectedExit = 0,
         .ExpectedStdout = "OK\n",
         .ExpectedLines = withRequestHead({Literal("< HTTP/1.1 200 OK"), kElapsed}),
         .AbsentLines = {R"(< <.*)", R"(\* Fault.*)"}},
    };
    for (const VerboseCase& c : cases) {
        SCOPED_TRACE(c.Name);
        RawHttpServer server;
        // One reply for each of the two runs below: the verbose run uses the first, the quiet run
        // the second.
        server.Push(TRawReply::Close(c.Reply));
        server.Push(TRawReply::Close(c.Reply));
        const std::vector<std::string> send = {"--address", server.Url("/soap"), "--text", "x"};

        std::vector<std::string> verbose = send;
        // The option goes into a copy, so that the quiet run later sends with the very same
        // arguments less "-v".
        verbose.insert(verbose.begin(), "-v");
        const ProcessResult run = RunSend(verbose);
        EXPECT_EQ(run.ExitCode, c.ExpectedExit);
        EXPECT_EQ(run.Stdout, c.ExpectedStdout);
        const std::vector<std::string> lines = LinesOf(run.Stderr);
        std::vector<std::string> expected;
        for (const std::string& pattern : c.ExpectedLines)
            expected.push_back(Filled(pattern, server));
        ExpectLinesInOrder(lines, expected);
        // A failure in ExpectLinesInOrder does not stop the test, so this guards the back() calls
        // below against a run that wrote nothing.
        ASSERT_FALSE(lines.empty());
        // ExpectLinesInOrder allows further lines after its last match; this check does not. A
        // failed send must end with its error text, a successful one with the time taken.
        EXPECT_TRUE(std::regex_match(lines.back(), std::regex(expected.back()))) << lines.back();
        for (const std::string& absent : c.AbsentLines) {
            for (const std::string& line : lines) {
                EXPECT_FALSE(std::regex_match(line, std::regex(absent))) << line;
            }
        }

        // Without -v: the same outcome, and standard error holds the error text alone.
        const ProcessResult quiet = RunSend(send);
        EXPECT_EQ(quiet.ExitCode, c.ExpectedExit);
        EXPECT_EQ(quiet.Stdout, c.ExpectedStdout);
        // On failure the last verbose line is the error text, so the quiet run must write that
        // line and a newline, nothing else. On success the last verbose line is the elapsed time,
        // which must not appear without -v, so the expected text is empty.
        EXPECT_EQ(quiet.Stderr, c.ExpectedExit == 0 ? "" : lines.back() + "\n");
    }
}

// A cancel under -v: what was traced stays, the time taken follows, "Cancelled" comes last.
TEST(SendVerbose, ACancelledSendEndsWithTheTimeThenCancelled) {
    RawHttpServer server;
    server.Push(TRawReply::Hang());
    RunningProcess send(BuiltProgram("quorvane-send"),
                        {"-v", "--address", server.Url("/soap"), "--text", "never answered"});
    // The signal has to wait until the request has arrived: sent earlier, it could end the program
    // before the "> POST" line that is expected below was traced.
    ASSERT_TRUE(server.WaitForRequest(0));
    send.Signal(SIGINT);
    // The result is empty if the program is still running when the time is up, so it is asserted
    // before it is read.
    const std::optional<int> ended = send.WaitAtMost(std::chrono::seconds(5));
    ASSERT_TRUE(ended) << "still running 5 s after the signal";
    // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by that signal.
    EXPECT_EQ(*ended, 130);
    EXPECT_EQ(send.Stdout(), "");
    const std::vector<std::string> lines = LinesOf(send.Stderr());
    ExpectLinesInOrder(lines, {Literal("> POST /soap HTTP/1.1"), kElapsed, "Cancelled"});
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Cancelled");
}

// An https send under -v tells what the connection was once it is up, before the request goes
// out: TLS version and cipher, the service's certificate, the client certificate offered, and a
// warning when the service's certificate ends within 14 days.
TEST(SendVerbose, TellsTheTlsSessionOfAnHttpsSend) {
    struct TTlsCase {
        std::string name;
        testsupport::TTlsFiles server;
        std::vector<std::string> arguments = {};
        std::vector<std::string> expectedLines;  // after "* Connected to", before the request
        std::vector<std::string> absentLines = {};
    };
    const auto& files = testsupport::TestCertificates();
    // A copy of the trusted service's files; setting the authority makes the service demand a
    // client certificate and check it against the test authority.
    testsupport::TTlsFiles demanding = files.trusted;
    demanding.clientAuthority = files.caFile;
    // Either TLS version and any cipher will do, since the two ends negotiate them.
    const std::string session = R"(\* TLS: TLSv1\.[23], cipher \S+)";
    const std::string issuer = Literal("* Server certificate issuer: CN=Quorvane Test CA");
    // Checks only the form, a UTC time to the second. The two cases with a known end compare the
    // exact time instead.
    const std::string expires = R"(\* Server certificate expires: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)";
    const std::string warning = R"(\* Warning: .*)";
    // A client certificate is given in two cases, but only the service that demands one gets it:
    // the trace says "offered" there and "not sent" for the other. Of the end dates, 5 days is
    // within the 14-day limit and must warn, 400 days is beyond it and must not.
    const std::vector<TTlsCase> cases = {
        {.name = "service certificate",
         .server = files.trusted,
         .expectedLines = {session, Literal("* Server certificate subject: CN=localhost"), issuer,
                           expires},
         .absentLines = {R"(\* Client certificate.*)", warning}},
        {.name = "client certificate demanded",
         .server = demanding,
         .arguments = {"--cert", files.client.certificate, "--key", files.client.key},
         .expectedLines = {session, Literal("* Server certificate subject: CN=localhost"), issuer,
                           expires,
                           Literal("* Client certificate offered: CN=Quorvane Test Client")},
         .absentLines = {warning}},
        {.name = "client certificate never asked for",
         .server = files.trusted,
         .arguments = {"--cert", files.clientCombined},
         .expectedLines = {session,
                           Literal("* Client certificate not sent: CN=Quorvane Test Client")},
         .absentLines = {R"(\* Client certificate offered.*)"}},
        {.name = "ending in 5 days",
         .server = files.endingSoon,
         .expectedLines = {session,
                           Literal("* Server certificate subject: CN=Quorvane Soon Service"),
                           issuer, Literal("* Server certificate expires: " + files.endingSoonAt),
                           Literal("* Warning: the service's certificate expires in 5 days (" +
                                   files.endingSoonAt + ")")}},
        {.name = "ending in 400 days",
         .server = files.endingLater,
         .expectedLines = {session,
                           Literal("* Server certificate subject: CN=Quorvane Later Service"),
                           issuer, Literal("* Server certificate expires: " + files.endingLaterAt)},
         .absentLines = {warning}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server(c.server);
        server.Push(TRawReply::Close(TriggerReply(0)));
        // Every case passes --cacert, because the services' certificates come from the test
        // authority and the send would fail without trust in it.
        std::vector<std::string> arguments = {"-v", "--address", server.Url("/soap"), "--text",
                                              "x",  "--cacert",  files.caFile};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ProcessResult run = RunSend(arguments);
        EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
        EXPECT_EQ(run.Stdout, "OK\n");
        const std::vector<std::string> lines = LinesOf(run.Stderr);
        // The request line is put last, after the case's own lines, so the order check also proves
        // that the TLS details are traced before the request.
        std::vector<std::string> expected = {
            Filled(Literal("* Connected to 127.0.0.1 port ") + "{port}", server)};
        expected.insert(expected.end(), c.expectedLines.begin(), c.expectedLines.end());
        expected.push_back(Literal("> POST /soap HTTP/1.1"));
        ExpectLinesInOrder(lines, expected);
        for (const std::string& absent : c.absentLines) {
            for (const std::string& line : lines) {
                EXPECT_FALSE(std::regex_match(line, std::regex(absent))) << line;
            }
        }
    }
}

const std::string kPassword = "secret";
const std::string kSignIn = "dXNlcjpzZWNyZXQ=";  // Base64 of "user:secret"

// Put together by hand from the port, so that the name and password can stand before the host.
std::string AddressWithPassword(const RawHttpServer& server) {
    return "http://user:" + kPassword + "@127.0.0.1:" + std::to_string(server.Port()) + "/soap";
}

// The user part of an address is never used to sign in; the trace must not show it either.
TEST(SendVerbose, APasswordInTheAddressNeverShows) {
    RawHttpServer server;
    server.Push(TRawReply::Close(TriggerReply(0)));

    const ProcessResult run =
        RunSend({"-v", "--address", AddressWithPassword(server), "--text", "x"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Stdout, "OK\n");
    ExpectLinesInOrder(LinesOf(run.Stderr), {Literal("> POST /soap HTTP/1.1"), kElapsed});
    // Both forms are searched for: Basic sign-in carries the password in Base64, where a search
    // for the plain word would miss it.
    for (const std::string& secret : {kPassword, kSignIn}) {
        EXPECT_EQ(run.Stdout.find(secret), std::string::npos) << secret;
        EXPECT_EQ(run.Stderr.find(secret), std::string::npos) << secret << " in:\n" << run.Stderr;
    }
    // Looks at what actually went over the wire, not just at what the program printed: the
    // address's password must not be in the request either.
    const std::optional<std::string> request = server.WaitForRequest(0);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->find(kPassword), std::string::npos) << *request;
}

// The send routine driven with credentials given on demand, the way the window sends: the
// Authorization header goes out and the trace shows it redacted.
TEST(SendVerbose, TheSignInHeaderIsTracedRedacted) {
    // Keeps the lines without their kind, so they carry no "> " or "* " and the patterns below
    // have none. Each view is copied into a string of its own, to be read after the send is over.
    class TRecordTrace : public ISendTrace {
      public:
        void Trace(TKind, std::string_view line) override { Lines.emplace_back(line); }
        std::vector<std::string> Lines;
    };
    RawHttpServer server;
    // The first request is refused with a Basic challenge, which makes the send ask for
    // credentials; the second request, now signed in, gets the success reply.
    server.Push(TRawReply::Close(
        HttpResponse("HTTP/1.1 401 Unauthorized",
                     {"WWW-Authenticate: Basic realm=\"triggers\"", "Content-Type: text/html"},
                     "<html>sign in</html>")));
    server.Push(TRawReply::Close(TriggerReply(0)));
    testsupport::TScriptedCredentials credentials({TCredentials{"user", kPassword}});
    TRecordTrace trace;
    TSendControl control;
    // The control is given a pointer, so the trace must outlive the send; declared before the
    // control, it is also destroyed after it.
    control.SetTrace(&trace);

    // The same password is in the address and in the credentials, so the checks below cover a leak
    // from either.
    EXPECT_EQ(CallTrigger(AddressWithPassword(server), u"x", &credentials, &control).Result, 0);

    const std::optional<std::string> signedIn = server.WaitForRequest(1);
    ASSERT_TRUE(signedIn);
    // The line breaks on both sides pin the complete header: the real value is sent, though the
    // trace shows it redacted.
    EXPECT_NE(signedIn->find("\r\nAuthorization: Basic " + kSignIn + "\r\n"), std::string::npos)
        << *signedIn;
    // Two equal patterns need two request lines, one for each attempt, so the redacted header is
    // looked for only after the second.
    ExpectLinesInOrder(trace.Lines, {Literal("POST /soap HTTP/1.1"), Literal("POST /soap HTTP/1.1"),
                                     Literal("Authorization: <redacted>")});
    for (const std::string& line : trace.Lines) {
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
        EXPECT_EQ(line.find(kSignIn), std::string::npos) << line;
    }
    // The address kept in the control's details is separate from the trace lines, so it gets a
    // check of its own.
    EXPECT_EQ(control.Details().Address.find(kPassword), std::string::npos)
        << control.Details().Address;
}

}  // namespace
