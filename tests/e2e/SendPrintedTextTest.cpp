// What quorvane-send prints of a service's words: a control character shown as \xNN, so that no
// answer can retitle, clear or overwrite an operator's terminal, and every line of a named text
// carrying its name, so that no answer can print a line that claims to be another text's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "MockServiceProcess.h"
#include "RawHttpServer.h"
#include "TriggerReplies.h"

namespace {

using testsupport::HttpResponse;
using testsupport::RawHttpServer;
using testsupport::TRawReply;

// The offset of the first byte in `text` that could act on a terminal: a control other than tab
// and line feed, a CR not followed by LF, DEL, or a C1 control in UTF-8; npos when there is none.
size_t TerminalControlAt(const std::string& text) {
    // Stops at the first offending byte, so a caller learns where the trouble starts: "Not\x1B]0;"
    // gives 3. An empty text gives npos.
    for (size_t at = 0; at < text.size(); ++at) {
        // Where char is signed, 0xC2 would be negative: below 0x20 and never equal to 0xC2. The
        // cast keeps UTF-8 bytes out of the control range.
        const auto byte = static_cast<unsigned char>(text[at]);
        // A CR passes only as half of a CR LF line break. In "a\r\n" it is let through, in
        // "done\rtext" it is reported at 4, and as the last byte of the text it is reported too.
        const bool crLf = byte == '\r' && at + 1 < text.size() && text[at + 1] == '\n';
        // UTF-8 writes U+0080 to U+009F as C2 80 to C2 9F. C2 A0, the no-break space, is outside
        // the range and passes.
        const bool c1 = byte == 0xC2 && at + 1 < text.size() &&
                        static_cast<unsigned char>(text[at + 1]) < 0xA0 &&
                        static_cast<unsigned char>(text[at + 1]) >= 0x80;
        if ((byte < 0x20 && byte != '\t' && byte != '\n' && !crLf) || byte == 0x7F || c1) {
            return at;
        }
    }
    return std::string::npos;
}

void ExpectNothingForTheTerminal(const std::string& stream, const std::string& text) {
    const size_t at = TerminalControlAt(text);
    // The offset is printed with the text because the raw byte may not be visible in the test's
    // output.
    EXPECT_EQ(at, std::string::npos) << stream << " holds byte " << at << " raw: " << text;
}

std::string WithAddress(std::string text, const std::string& address) {
    // Each pass searches from the start again until no placeholder is left, so an address that
    // itself held "{address}" would keep the loop running for ever. The 9 is the length of
    // "{address}".
    for (size_t at; (at = text.find("{address}")) != std::string::npos;)
        text.replace(at, 9, address);
    return text;
}

// The reason goes into the status line as it is, control bytes included. A CR LF inside it would
// end that line early.
std::string Reply404(std::string_view reason) {
    return HttpResponse("HTTP/1.1 404 " + std::string(reason), {"Content-Type: text/html"}, "x");
}

// The fault string is pasted in as XML, not escaped: a caller has to write markup characters as
// entities. A line feed may stand as it is.
std::string FaultReply(std::string_view faultString) {
    return HttpResponse(
        "HTTP/1.1 500 Internal Server Error", {"Content-Type: text/xml"},
        "<?xml version=\"1.0\"?>\n"
        "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><e:Fault>"
        "<faultcode>e:Server</faultcode><faultstring>" +
            std::string(faultString) + "</faultstring></e:Fault></e:Body></e:Envelope>");
}

// The literals are split because a hex escape takes every hex digit that follows: "\x07Found"
// would be read as \x07F. The other split literals in these tests have the same reason.
constexpr std::string_view kTitleAndClear =
    "Not\x1B]0;title\x07"
    "Found\x1B[2J";
// Doubled backslashes make this the visible text: one ESC byte in the reply is four characters
// here, while the printable "]0;title" stays as it was.
constexpr std::string_view kTitleAndClearShown = "Not\\x1B]0;title\\x07Found\\x1B[2J";

// The cases set members by name and leave out those whose default fits. C++ wants such names in
// declaration order, so moving a member here means reordering the cases.
struct PrintedCase {
    const char* Name;
    std::vector<std::string> Replies;  // one per text, in order
    std::vector<std::string> Arguments = {"--text", "x"};
    std::string ExpectedStdout = "";
    std::string ExpectedStderr = "";  // "{address}" stands for the service's
    // 2 is for a run in which a send failed, even if another text succeeded. Cases in which every
    // text was answered, one of them with an error code, expect 1.
    int ExpectedExit = 2;
};

TEST(SendPrintedText, ServiceWordsCannotActOnTheTerminalNorForgeALine) {
    // The second text must be sent even after the first has failed: the last case expects "text#2:
    // OK" behind a fault for text#1.
    const std::string two[] = {"--keep-going", "--text", "a", "--text", "b"};
    const std::vector<std::string> twoTexts(std::begin(two), std::end(two));
    // Carriage returns in error texts are written as &#13; because an XML parser turns a literal
    // CR into a line feed before the program could see it.
    const PrintedCase cases[] = {
        {.Name = "reason phrase",
         .Replies = {Reply404(kTitleAndClear)},
         .ExpectedStderr = std::string(kTitleAndClearShown) + " (404) - '{address}'\n"},
        {.Name = "reason phrase with a lone CR and a C1 control",
         .Replies = {Reply404("Gone\rOK \xC2\x9B"
                              "2J")},
         .ExpectedStderr = "Gone\\x0DOK \\xC2\\x9B2J (404) - '{address}'\n"},
        {.Name = "reason phrase that is not UTF-8",
         .Replies = {Reply404("Fort\xFF\xC3")},
         .ExpectedStderr = "Fort\\xFF\\xC3 (404) - '{address}'\n"},
        {.Name = "source line of a parse error",
         .Replies = {HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/xml"},
                                  "<?xml version=\"1.0\"?>\n<r>\x1B]0;owned\x07</r>\n")},
         .ExpectedStderr = "PCDATA invalid Char value 27\r\nLine: 2\r\n"
                           "<r>\\x1B]0;owned\\x07</r>.\n"},
        {.Name = "error text with DEL and a C1 control",
         .Replies = {TriggerReply(5,
                                  "bad \x7F\xC2\x9B"
                                  "2J")},
         .ExpectedStdout = "Error: 5\nbad \\x7F\\xC2\\x9B2J\n",
         .ExpectedExit = 1},
        {.Name = "error text of several lines: each line named",
         .Replies = {TriggerReply(0), TriggerReply(5, "first line\ntext#1: OK\nthird")},
         .Arguments = twoTexts,
         .ExpectedStdout = "text#1: OK\ntext#2: Error: 5\ntext#2: first line\n"
                           "text#2: text#1: OK\ntext#2: third\n",
         .ExpectedExit = 1},
        {.Name = "error text whose CR would write over its name",
         .Replies = {TriggerReply(5, "done&#13;text#1: OK"), TriggerReply(0)},
         .Arguments = twoTexts,
         .ExpectedStdout = "text#1: Error: 5\ntext#1: done\\x0Dtext#1: OK\ntext#2: OK\n",
         .ExpectedExit = 1},
        {.Name = "error text ending in line breaks keeps its empty last line, named",
         .Replies = {TriggerReply(0), TriggerReply(5, "a&#13;\nb\n")},
         .Arguments = twoTexts,
         .ExpectedStdout = "text#1: OK\ntext#2: Error: 5\ntext#2: a\r\ntext#2: b\ntext#2: \n",
         .ExpectedExit = 1},
        {.Name = "failure of several lines on standard error: each line named",
         .Replies = {FaultReply("locked\ntext#2: OK"), TriggerReply(0)},
         .Arguments = twoTexts,
         .ExpectedStdout = "text#2: OK\n",
         .ExpectedStderr = "text#1: locked\ntext#1: text#2: OK.\n"},
    };
    for (const PrintedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        RawHttpServer server;
        // Without --parallel the texts are sent one after the other, so the order of the replies
        // decides which text gets which.
        for (const std::string& reply : c.Replies) server.Push(TRawReply::KeepOpen(reply));
        std::vector<std::string> arguments = {"--address", server.Url()};
        arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
        const ProcessResult run = RunProgram(BuiltProgram("quorvane-send"), arguments);
        EXPECT_EQ(run.Stdout, c.ExpectedStdout);
        EXPECT_EQ(run.Stderr, WithAddress(c.ExpectedStderr, server.Url()));
        EXPECT_EQ(run.ExitCode, c.ExpectedExit);
        // Independent of the comparisons above: a raw control copied into an expected string by
        // mistake would still fail here.
        ExpectNothingForTheTerminal("standard output", run.Stdout);
        ExpectNothingForTheTerminal("standard error", run.Stderr);
    }
}

// JSON escapes the controls below U+0020 itself; DEL and the C1 controls it may leave raw are
// escaped as well, and the strings read back exactly as the service sent them.
TEST(SendPrintedText, JsonKeepsTheServiceWordsExactAndEscaped) {
    const std::string reason = std::string(kTitleAndClear) + " \x7F\xC2\x9B";
    RawHttpServer server;
    server.Push(TRawReply::KeepOpen(Reply404(reason)));
    server.Push(TRawReply::KeepOpen(TriggerReply(5,
                                                 "a\xC2\x85"
                                                 "b\nc")));
    const ProcessResult run = RunProgram(
        BuiltProgram("quorvane-send"),
        {"--address", server.Url(), "--json", "--keep-going", "--text", "a", "--text", "b"});
    // The first text fails and the second is answered with error 5; the failure decides the exit
    // code.
    EXPECT_EQ(run.ExitCode, 2);
    // Checked before parsing, which would turn the escapes back into raw bytes.
    ExpectNothingForTheTerminal("standard output", run.Stdout);
    std::istringstream lines(run.Stdout);
    std::string failed;
    std::string answered;
    // One object per line, in the order of the texts. A line feed left raw inside a string would
    // cut its object in two here.
    std::getline(lines, failed);
    std::getline(lines, answered);
    // With false as the third argument, bad JSON yields a discarded value instead of an exception;
    // the is_object checks then fail and show the line.
    const nlohmann::json failure = nlohmann::json::parse(failed, nullptr, false);
    const nlohmann::json answer = nlohmann::json::parse(answered, nullptr, false);
    ASSERT_TRUE(failure.is_object()) << failed;
    ASSERT_TRUE(answer.is_object()) << answered;
    // The same wording as the plain message, but with the reason's bytes unescaped.
    EXPECT_EQ(failure["error"], reason + " (404) - '" + server.Url() + "'");
    EXPECT_EQ(answer["errorText"],
              "a\xC2\x85"
              "b\nc");
}

// -v: every trace line escaped, and, when names are printed, named like the other lines, so that
// the traces of sends in parallel can be told apart.
TEST(SendPrintedText, TraceLinesAreEscapedAndNamed) {
    const struct {
        const char* Name;
        std::vector<std::string> Arguments;
        std::vector<std::string> Names;  // the lines start with one of these
    } cases[] = {
        {.Name = "one text: no names", .Arguments = {"--text", "a"}, .Names = {""}},
        {.Name = "in parallel",
         .Arguments = {"--parallel", "2", "--keep-going", "--text", "a", "--text", "b"},
         .Names = {"text#1: ", "text#2: "}},
        {.Name = "one after the other",
         .Arguments = {"--keep-going", "--text", "a", "--text", "b"},
         .Names = {"text#1: ", "text#2: "}},
    };
    // Controls stand in the status line, a header and the body, since each is traced by a line of
    // its own.
    const std::string reply = HttpResponse("HTTP/1.1 404 " + std::string(kTitleAndClear),
                                           {"Content-Type: text/html",
                                            "X-Note: \x1B[31mred\x1B[0m \xC2\x9B"
                                            "1m"},
                                           "<p>\x1B]0;body\x07</p>");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RawHttpServer server;
        // Parallel requests may arrive in either order, so every request gets the same reply.
        server.SetResponder(
            [&reply](const std::string&, size_t) { return TRawReply::Close(reply); });
        std::vector<std::string> arguments = {"-v", "--address", server.Url()};
        arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
        const ProcessResult run = RunProgram(BuiltProgram("quorvane-send"), arguments);
        EXPECT_EQ(run.ExitCode, 2);
        ExpectNothingForTheTerminal("standard error", run.Stderr);
        // The added line feed lets the first line be found like the others, by a search that
        // starts with "\n".
        const std::string shownLines = "\n" + run.Stderr;
        std::istringstream lines(run.Stderr);
        for (std::string line; std::getline(lines, line);) {
            bool named = false;
            // rfind from position 0 can match only at the start of the line. The empty name
            // matches every line, so for a single text the searches below show that no name is
            // printed.
            for (const std::string& name : c.Names) named = named || line.rfind(name, 0) == 0;
            EXPECT_TRUE(named) << line;
        }
        for (const std::string& name : c.Names) {
            // Searched one by one, as lines of parallel sends may interleave. The first entry
            // stops before the port, which changes from run to run; the others end in a line feed
            // and so must match to the end of the line.
            for (const std::string& shown : std::vector<std::string>{
                     "* Connecting to 127.0.0.1:",
                     "< HTTP/1.1 404 " + std::string(kTitleAndClearShown) + "\n",
                     "< X-Note: \\x1B[31mred\\x1B[0m \\xC2\\x9B1m\n",
                     "< <p>\\x1B]0;body\\x07</p>\n",
                 }) {
                EXPECT_NE(shownLines.find("\n" + name + shown), std::string::npos)
                    << name << shown << " in:\n"
                    << run.Stderr;
            }
        }
    }
}

}  // namespace
