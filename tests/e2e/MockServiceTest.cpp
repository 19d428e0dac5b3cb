// quorvane-mock-service as a process: what it answers on the wire, its log, its start-up
// failures and its stop.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <string>
#include <vector>

#include "MockServiceProcess.h"

namespace {

// Starts quorvane-mock-service as a real process and checks what can be seen from outside: HTTP
// answers, log lines, exit codes and what it prints. Tests that need a running service start their
// own through MockServiceProcess, check Started, post with httplib and finish by expecting 0 from
// Stop. Where a request's log line matters, they wait for it with WaitForRequestLines and cut it
// down with Received. Command lines that should make the program exit by itself go through
// RunProgram instead, which yields the exit code and both output streams.
const std::string kContentType = R"(text/xml; charset="utf-8")";

// Gives what follows the size in a request's log line: "5 bytes refused: ..." after the first
// field becomes "refused: ...". The 7 is the length of " bytes " with both spaces. A line without
// that marker comes back wrapped in a message, so the failing comparison shows it.
std::string Received(const std::string& logLine) {
    const size_t at = logLine.find(" bytes ");
    return at == std::string::npos ? "(no request line: " + logLine + ")" : logLine.substr(at + 7);
}

// The cases fill this by position, so the order of the fields matters.
struct RawCase {
    std::string Name;
    std::string Body;
    int ExpectedStatus;
    // Each part is searched for separately; their order and whatever lies between them go
    // unchecked.
    std::vector<std::string> ExpectedInBody;
    std::string ExpectedLogged;  // the log line after "<size> bytes "
};

TEST(MockService, AnswersRawRequests) {
    const std::vector<RawCase> cases = {
        {"not XML",
         "hello",
         500,
         {"<faultcode>SOAP-ENV:Client</faultcode>",
          "<faultstring>The request is not well-formed XML: "},
         R"(refused: "The request is not well-formed XML: )"},
        {"XML but no envelope",
         "<a/>",
         500,
         {"<faultcode>SOAP-ENV:Client</faultcode>",
          "<faultstring>The request is not a SOAP 1.1 envelope: its root element is a in the "
          "namespace \"\"</faultstring>"},
         R"(refused: "The request is not a SOAP 1.1 envelope)"},
        {"document type declaration",
         "<!DOCTYPE x [<!ENTITY e \"e\">]>" + RequestEnvelope("&e;"),
         500,
         {"<faultstring>The request has a document type declaration, which is refused"},
         R"(refused: "The request has a document type declaration)"},
        {"SOAP request",
         RequestEnvelope("a&amp;b"),
         200,
         {R"(<return xsi:type="xsd:int">5</return><AErrorText xsi:type="xsd:string">&lt;e&gt;)"
          "</AErrorText>"},
         R"(text="a&b")"},
    };
    // Only the last case, the valid request, shows these two options in its answer: 5 as the
    // return value and <e> escaped as &lt;e&gt;.
    MockServiceProcess mock({"--result", "5", "--error-text", "<e>"});
    ASSERT_TRUE(mock.Started()) << mock.StartFailure();
    httplib::Client client("127.0.0.1", mock.Port());
    // One service takes all the cases and its log keeps growing, so the wait is for the running
    // total, not for one line.
    size_t requests = 0;
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto response = client.Post("/any/path", c.Body, "text/xml");
        ASSERT_TRUE(response) << httplib::to_string(response.error());
        ++requests;
        EXPECT_EQ(response->status, c.ExpectedStatus);
        EXPECT_EQ(response->get_header_value("Content-Type"), kContentType);
        for (const std::string& part : c.ExpectedInBody) {
            EXPECT_NE(response->body.find(part), std::string::npos) << response->body;
        }
        const std::vector<std::string> lines = mock.WaitForRequestLines(requests);
        // Must stop the test on a mismatch, since back() on an empty vector is undefined.
        ASSERT_EQ(lines.size(), requests);
        // The size has to start right after the line's first space. For "hello" that is "5 bytes
        // "; a logged 15 would match one character too late and fail.
        EXPECT_EQ(lines.back().find(std::to_string(c.Body.size()) + " bytes "),
                  lines.back().find(' ') + 1)
            << lines.back();
        // rfind with position 0 is a prefix test, which leaves the XML parser's own wording after
        // the prefix open.
        EXPECT_EQ(Received(lines.back()).rfind(c.ExpectedLogged, 0), 0u) << lines.back();
    }
    EXPECT_EQ(mock.Stop(), 0);
}

// One request is one log line, whatever characters its text holds.
TEST(MockService, LogLineEscapesTheText) {
    MockServiceProcess mock;
    ASSERT_TRUE(mock.Started()) << mock.StartFailure();
    httplib::Client client("127.0.0.1", mock.Port());
    const std::string text =
        "cr\r\nlf\ntab\t del\x7F nel\xC2\x85 ls\xE2\x80\xA8 \"q\" \\ &#13;| \xF0\x9F\x98\x80";
    const auto response = client.Post("/", RequestEnvelope(text), "text/xml");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    const std::vector<std::string> lines = mock.WaitForRequestLines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Received(lines[0]),
              R"(text="cr\r\nlf\ntab\t del\x7F nel\u{85} ls\u{2028} \"q\" \\ \r| )"
              "\xF0\x9F\x98\x80\"");
    EXPECT_EQ(mock.Stop(), 0);
}

TEST(MockService, FaultOptionAnswersAServerFault) {
    MockServiceProcess mock({"--fault", "Down & out"});
    ASSERT_TRUE(mock.Started()) << mock.StartFailure();
    httplib::Client client("127.0.0.1", mock.Port());
    const auto response = client.Post("/", RequestEnvelope("x"), "text/xml");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 500);
    // The request is valid, so the 500 comes from the option alone; its plain "&" must arrive
    // escaped.
    EXPECT_NE(response->body.find("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                                  "<faultstring>Down &amp; out</faultstring></SOAP-ENV:Fault>"),
              std::string::npos)
        << response->body;
    EXPECT_EQ(mock.Stop(), 0);
}

TEST(MockService, StopsCleanlyOnSignal) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // A stopped process cannot take a second signal, so each signal gets a fresh one.
        MockServiceProcess mock;
        ASSERT_TRUE(mock.Started()) << mock.StartFailure();
        EXPECT_EQ(mock.Stop(signal), 0);
    }
}

TEST(MockService, SaysWhenItCannotListen) {
    // Both holders live until the end of the test, which keeps their ports taken during every run
    // below.
    HeldPort held(true);
    MockServiceProcess other;
    ASSERT_TRUE(other.Started()) << other.StartFailure();
    struct Case {
        std::string Name;
        std::string Listen;
        std::string Reason;
    };
    const std::vector<Case> cases = {
        {"port held by a listening socket", "127.0.0.1:" + std::to_string(held.Port()),
         "address already in use"},
        {"port held by another mock service", "127.0.0.1:" + std::to_string(other.Port()),
         "address already in use"},
        {"address of no local interface", "192.0.2.1:" + std::to_string(held.Port()),
         "cannot assign requested address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const ProcessResult run =
            RunProgram(BuiltProgram("quorvane-mock-service"), {"--listen", c.Listen});
        EXPECT_EQ(run.ExitCode, 1);
        // Compared whole, so any further output on standard error fails the case.
        EXPECT_EQ(run.Stderr,
                  "quorvane-mock-service: cannot listen on " + c.Listen + ": " + c.Reason + "\n");
        EXPECT_EQ(run.Stdout, "");
    }
    EXPECT_EQ(other.Stop(), 0);
}

TEST(MockService, UsageErrors) {
    // Several values sit just past an edge: 65536 is one above the highest port, 2147483648 one
    // above the largest signed 32-bit integer. Byte positions in messages count from 0, so the bad
    // character in "a\x01" is at byte 1.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus"}, "unknown argument \"--bogus\""},
        {{"--listen", "nohost"}, "--listen wants HOST:PORT, got \"nohost\""},
        {{"--listen", "127.0.0.1:65536"}, "--listen wants HOST:PORT with a port from 0 to 65535"},
        {{"--listen=:80"}, "--listen wants HOST:PORT"},
        {{"--result", "2147483648"}, "--result wants a 32-bit integer"},
        {{"--result"}, "--result needs a value"},
        {{"--error-text", "a\x01"}, "--error-text holds the character U+0001 at byte 1"},
        {{"--fault", "\xFF"}, "--fault holds malformed UTF-8 at byte 0"},
        {{"--delay-ms", "-1"}, "--delay-ms wants milliseconds"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(message);
        const ProcessResult run = RunProgram(BuiltProgram("quorvane-mock-service"), arguments);
        EXPECT_EQ(run.ExitCode, 64);
        // Only the start is compared, because some expected messages stop short of the full text.
        // The usage must then begin on a line of its own.
        EXPECT_EQ(run.Stderr.rfind("quorvane-mock-service: " + message, 0), 0u) << run.Stderr;
        EXPECT_NE(run.Stderr.find("\nUsage: quorvane-mock-service"), std::string::npos);
    }
    // Help that was asked for is no error: it exits with 0 and opens standard output.
    const ProcessResult help = RunProgram(BuiltProgram("quorvane-mock-service"), {"--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_EQ(help.Stdout.rfind("Usage: quorvane-mock-service", 0), 0u);
}

}  // namespace
