// quorvane-send with many texts in one run: the inputs in order, their names, the run's exit
// status, and the one connection it keeps, against a loopback service that answers each text by
// what it says.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "MockServiceProcess.h"
#include "MockTrigger.h"
#include "RawHttpServer.h"
#include "TempFolder.h"
#include "TriggerReplies.h"

namespace {

using testsupport::HttpResponse;
using testsupport::RawHttpServer;
using testsupport::TRawReply;

// The text a request carried; empty when it carried none.
std::string SentText(const std::string& request) {
    const size_t bodyStart = request.find("\r\n\r\n");
    if (bodyStart == std::string::npos) return {};
    return ReadInputText(std::string_view(request).substr(bodyStart + 4)).InputText.value_or("");
}

// Answers by the text: one that holds "fail" is refused with 404, one that holds "r5" gets
// result 5 and the error text "five", any other result 0; a text that starts with "slow" is
// answered after a while, so that sends in parallel end out of their order. `mode` says what
// becomes of the connection after the answer.
RawHttpServer::Responder AnswerByText(TRawReply::TMode mode = TRawReply::TMode::KeepOpen,
                                      std::vector<std::string> extraHeaders = {}) {
    return [mode, extraHeaders](const std::string& request, size_t) {
        const std::string text = SentText(request);
        std::vector<std::string> headers = {"Content-Type: text/xml"};
        headers.insert(headers.end(), extraHeaders.begin(), extraHeaders.end());
        TRawReply reply;
        reply.mode = mode;
        if (text.rfind("slow", 0) == 0) reply.delay = std::chrono::milliseconds(300);
        if (text.find("fail") != std::string::npos) {
            reply.bytes = HttpResponse("HTTP/1.1 404 Not Found", headers, "gone");
        } else {
            const bool five = text.find("r5") != std::string::npos;
            reply.bytes = HttpResponse("HTTP/1.1 200 OK", headers,
                                       TriggerEnvelope(five ? 5 : 0, five ? "five" : ""));
        }
        return reply;
    };
}

ProcessResult RunSend(const std::vector<std::string>& arguments, const std::string& input = "") {
    return RunProgram(BuiltProgram("quorvane-send"), arguments, input);
}

// Replaces every "{name}" in `text` by its value.
std::string Filled(std::string text,
                   const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
        for (size_t at; (at = text.find(name)) != std::string::npos;)
            text.replace(at, name.size(), value);
    }
    return text;
}

struct BatchCase {
    const char* Name;
    std::vector<std::string> Arguments;  // "{a}", "{lines}", "{missing}" stand for files
    std::string Input = "";
    std::string ExpectedStdout = "";
    std::string ExpectedStderr = "";
    int ExpectedExit = 0;
    std::vector<std::string> ExpectedSent = {};  // the texts the service received, in order
    bool SentInAnyOrder = false;                 // sends in parallel reach it in any order
    // --json: each line of standard output as these objects say, apart from its "seconds"
    std::vector<std::string> ExpectedJson = {};
};

// Compares standard output with the JSON lines expected, parsing both: the time each send took
// must be there as a number, whatever its value.
void ExpectJsonLines(const std::string& out, const std::vector<std::string>& expected,
                     const std::vector<std::pair<std::string, std::string>>& values) {
    // The values go into JSON strings: escaped as JSON escapes them, without the quotes.
    std::vector<std::pair<std::string, std::string>> escaped;
    for (const auto& [name, value] : values) {
        const std::string quoted = nlohmann::json(value).dump();
        escaped.emplace_back(name, quoted.substr(1, quoted.size() - 2));
    }
    std::istringstream lines(out);
    size_t index = 0;
    for (std::string line; std::getline(lines, line); ++index) {
        SCOPED_TRACE(line);
        nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(object.is_object());
        EXPECT_TRUE(object["seconds"].is_number());
        object.erase("seconds");
        ASSERT_LT(index, expected.size());
        EXPECT_EQ(object, nlohmann::json::parse(Filled(expected[index], escaped)));
    }
    EXPECT_EQ(index, expected.size());
}

TEST(SendBatch, CommandLines) {
    const std::string notFound = "Not Found (404) - '{address}'";
    const BatchCase cases[] = {
        {.Name = "one text prints as a single send does",
         .Arguments = {"--text", "ok"},
         .ExpectedStdout = "OK\n",
         .ExpectedSent = {"ok"}},
        {.Name = "inputs mixed are sent in order, each line named",
         .Arguments = {"--text", "ok1", "--file", "{a}", "-", "--text", "ok2"},
         .Input = "ok-in",
         .ExpectedStdout = "text#1: OK\n{a}: OK\n-: OK\ntext#2: OK\n",
         .ExpectedSent = {"ok1", "ok-a\r\n", "ok-in\r\n", "ok2"}},
        {.Name = "--no-names leaves the names out",
         .Arguments = {"--no-names", "--text", "ok1", "--text", "r5"},
         .ExpectedStdout = "OK\nError: 5\nfive\n",
         .ExpectedExit = 1,
         .ExpectedSent = {"ok1", "r5"}},
        {.Name = "--lines sends each line but the empty ones, named by line",
         .Arguments = {"--lines", "--file", "{lines}", "--text", "ok5\nr5"},
         .ExpectedStdout = "{lines}:1: OK\n{lines}:3: OK\n{lines}:4: OK\ntext#1:1: OK\n"
                           "text#1:2: Error: 5\ntext#1:2: five\n",
         .ExpectedExit = 1,
         .ExpectedSent = {"ok1", "ok3", "ok4", "ok5", "r5"}},
        {.Name = "--lines on one line alone names nothing",
         .Arguments = {"--lines", "--text", "ok\n\n"},
         .ExpectedStdout = "OK\n",
         .ExpectedSent = {"ok"}},
        {.Name = "--lines over several inputs names even a single text, as grep names files",
         .Arguments = {"--lines", "--text", "ok\n", "--text", "\n\n"},
         .ExpectedStdout = "text#1:1: OK\n",
         .ExpectedSent = {"ok"}},
        {.Name = "a failed send stops the run, and the rest is named",
         .Arguments = {"--text", "ok1", "--text", "fail", "--text", "ok2"},
         .ExpectedStdout = "text#1: OK\n",
         .ExpectedStderr = "text#2: " + notFound + "\n1 input not sent: text#3\n",
         .ExpectedExit = 2,
         .ExpectedSent = {"ok1", "fail"}},
        {.Name = "--keep-going goes on after it; a failure outranks another result",
         .Arguments = {"--keep-going", "--text", "r5", "--text", "fail", "--text", "ok2"},
         .ExpectedStdout = "text#1: Error: 5\ntext#1: five\ntext#3: OK\n",
         .ExpectedStderr = "text#2: " + notFound + "\n",
         .ExpectedExit = 2,
         .ExpectedSent = {"r5", "fail", "ok2"}},
        {.Name = "a file that cannot be read fails in its place",
         .Arguments = {"--keep-going", "--text", "ok1", "--file", "{missing}", "--text", "ok2"},
         .ExpectedStdout = "text#1: OK\ntext#2: OK\n",
         .ExpectedStderr = "{missing}: {missing-failure}\n",
         .ExpectedExit = 2,
         .ExpectedSent = {"ok1", "ok2"}},
        {.Name = "--json gives one object per text and nothing on standard error",
         .Arguments = {"--json", "--keep-going", "--text", "ok", "--text", "r5", "--text", "fail",
                       "--file", "{missing}"},
         .ExpectedExit = 2,
         .ExpectedSent = {"ok", "r5", "fail"},
         .ExpectedJson =
             {
                 R"({"name": "text#1", "result": 0, "errorText": "", "error": null, "delivery": "answered",
                 "httpStatus": 200, "phase": null, "attempts": 1})",
                 R"({"name": "text#2", "result": 5, "errorText": "five", "error": null,
                 "delivery": "answered", "httpStatus": 200, "phase": null, "attempts": 1})",
                 R"({"name": "text#3", "result": null, "errorText": null,
                 "error": "Not Found (404) - '{address}'", "delivery": "answered",
                 "httpStatus": 404, "phase": "receiving", "attempts": 1})",
                 R"({"name": "{missing}", "result": null, "errorText": null,
                 "error": "{missing-failure}", "delivery": "not-sent", "httpStatus": null,
                 "phase": null, "attempts": 1})",
             }},
        {.Name = "--json names a single text too",
         .Arguments = {"--json", "--text", "ok"},
         .ExpectedSent = {"ok"},
         .ExpectedJson = {R"({"name": "text#1", "result": 0, "errorText": "", "error": null,
                          "delivery": "answered", "httpStatus": 200, "phase": null,
                          "attempts": 1})"}},
        {.Name = "--parallel prints in the order of the inputs",
         .Arguments = {"--parallel", "3", "--text", "slow-ok", "--text", "slow-r5", "--text", "ok3",
                       "--text", "ok4", "--text", "ok5"},
         .ExpectedStdout = "text#1: OK\ntext#2: Error: 5\ntext#2: five\ntext#3: OK\n"
                           "text#4: OK\ntext#5: OK\n",
         .ExpectedExit = 1,
         .ExpectedSent = {"ok3", "ok4", "ok5", "slow-ok", "slow-r5"},
         .SentInAnyOrder = true},
        {.Name = "--parallel with --json keeps the order too",
         .Arguments = {"--parallel", "2", "--json", "--text", "slow-ok", "--text", "ok2"},
         .ExpectedSent = {"ok2", "slow-ok"},
         .SentInAnyOrder = true,
         .ExpectedJson =
             {
                 R"({"name": "text#1", "result": 0, "errorText": "", "error": null,
                 "delivery": "answered", "httpStatus": 200, "phase": null, "attempts": 1})",
                 R"({"name": "text#2", "result": 0, "errorText": "", "error": null,
                 "delivery": "answered", "httpStatus": 200, "phase": null, "attempts": 1})",
             }},
        {.Name = "a file that cannot be read stops the run before the rest",
         .Arguments = {"--file", "{missing}", "--text", "ok1", "--file", "{a}"},
         .ExpectedStderr = "{missing}: {missing-failure}\n2 inputs not sent: text#1, {a}\n",
         .ExpectedExit = 2},
    };
    TTempFolder folder;
    const std::string missing = folder.File("missing.txt");
    // The failure of a file that is not there, as a single send reports it.
    const std::string missingFailure =
        RunSend({"--address", "http://127.0.0.1:9/", "--file", missing}).Stderr;
    ASSERT_FALSE(missingFailure.empty());
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.Name);
        RawHttpServer server;
        server.SetResponder(AnswerByText());
        const std::vector<std::pair<std::string, std::string>> values = {
            {"{a}", folder.Write("a.txt", "ok-a")},
            {"{lines}", folder.Write("lines.txt", "ok1\n\nok3\r\nok4\n")},
            {"{missing-failure}", missingFailure.substr(0, missingFailure.size() - 1)},
            {"{missing}", missing},
            {"{address}", server.Url()},
        };
        std::vector<std::string> arguments = {"--address", server.Url()};
        for (const std::string& argument : c.Arguments)
            arguments.push_back(Filled(argument, values));
        const ProcessResult run = RunSend(arguments, c.Input);
        if (c.ExpectedJson.empty()) {
            EXPECT_EQ(run.Stdout, Filled(c.ExpectedStdout, values));
        } else {
            ExpectJsonLines(run.Stdout, c.ExpectedJson, values);
        }
        EXPECT_EQ(run.Stderr, Filled(c.ExpectedStderr, values));
        EXPECT_EQ(run.ExitCode, c.ExpectedExit);
        std::vector<std::string> sent;
        for (size_t i = 0; i < server.RequestCount(); ++i)
            sent.push_back(SentText(*server.WaitForRequest(i)));
        if (c.SentInAnyOrder) std::sort(sent.begin(), sent.end());
        EXPECT_EQ(sent, c.ExpectedSent);
    }
}

// One run keeps one connection for all its texts, and each request goes out as a run of that
// one text alone sends it.
TEST(SendBatch, OneRunKeepsOneConnection) {
    RawHttpServer server;
    server.SetResponder(AnswerByText());
    const ProcessResult single = RunSend({"--address", server.Url(), "--text", "ok"});
    ASSERT_EQ(single.ExitCode, 0) << single.Stderr;
    const ProcessResult batch =
        RunSend({"--address", server.Url(), "--text", "ok", "--text", "ok", "--text", "ok"});
    EXPECT_EQ(batch.Stdout, "text#1: OK\ntext#2: OK\ntext#3: OK\n");
    EXPECT_EQ(batch.ExitCode, 0) << batch.Stderr;
    ASSERT_EQ(server.RequestCount(), 4u);
    EXPECT_EQ(server.ConnectionCount(), 2u) << "one for the single send, one for the run";
    const std::string alone = *server.WaitForRequest(0);
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(*server.WaitForRequest(i), alone) << i;
}

// A worker connects only for a text it sends: --parallel beyond the number of texts opens no
// connection more.
TEST(SendBatch, NoMoreConnectionsThanTexts) {
    RawHttpServer server;
    server.SetResponder(AnswerByText());
    const ProcessResult run =
        RunSend({"--address", server.Url(), "--parallel", "8", "--text", "ok", "--text", "ok"});
    EXPECT_EQ(run.Stdout, "text#1: OK\ntext#2: OK\n");
    EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
    EXPECT_EQ(server.RequestCount(), 2u);
    EXPECT_LE(server.ConnectionCount(), 2u);
}

// A service that closes the connection after each answer, saying so or not, gets a new one for
// each text.
TEST(SendBatch, AClosedConnectionIsOpenedAgain) {
    const struct {
        const char* Name;
        std::vector<std::string> Headers;
    } cases[] = {
        {"Connection: close", {"Connection: close"}},
        {"closed without a word", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RawHttpServer server;
        server.SetResponder(AnswerByText(TRawReply::TMode::Close, c.Headers));
        const ProcessResult run =
            RunSend({"--address", server.Url(), "--text", "ok", "--text", "r5", "--text", "ok"});
        EXPECT_EQ(run.Stdout, "text#1: OK\ntext#2: Error: 5\ntext#2: five\ntext#3: OK\n");
        EXPECT_EQ(run.Stderr, "");
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(server.RequestCount(), 3u);
        EXPECT_EQ(server.ConnectionCount(), 3u);
    }
}

// A service that reads a text on the kept connection and then drops it without an answer may
// have started that text's job: the text fails and is not sent again on a new connection.
TEST(SendBatch, ATextDroppedAfterItWasReadIsNotSentAgain) {
    const struct {
        const char* Name;
        TRawReply Drop;
        std::string ExpectedStderr;
    } cases[] = {
        {"closed", TRawReply::CloseSilently(),
         "text#2: Empty reply from server - URL:{address} - "
         "SOAPAction:WEBSRVISERTRG#ExecuteTrigger.\n"},
        {"reset", TRawReply::Reset(""),
         "text#2: Recv failure: Connection reset by peer - URL:{address} - "
         "SOAPAction:WEBSRVISERTRG#ExecuteTrigger.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RawHttpServer server;
        server.Push(TRawReply::KeepOpen(TriggerReply(0)));
        server.Push(c.Drop);
        // A text sent again would be answered as if all were well.
        server.SetResponder(AnswerByText());
        const ProcessResult run =
            RunSend({"--address", server.Url(), "--text", "ok first", "--text", "second"});
        EXPECT_EQ(run.Stdout, "text#1: OK\n");
        EXPECT_EQ(run.Stderr, Filled(c.ExpectedStderr, {{"{address}", server.Url()}}));
        // The service may have the text: a script must not simply send it again.
        EXPECT_EQ(run.ExitCode, 3);
        std::vector<std::string> sent;
        for (size_t i = 0; i < server.RequestCount(); ++i)
            sent.push_back(SentText(*server.WaitForRequest(i)));
        EXPECT_EQ(sent, (std::vector<std::string>{"ok first", "second"}));
    }
}

// A password written in the address is masked wherever a failure names the address.
TEST(SendBatch, APasswordInTheAddressIsMaskedInFailures) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "plain");
        RawHttpServer server;
        server.SetResponder(AnswerByText());
        std::string address = server.Url();
        address.insert(address.find("://") + 3, "user:secret@");
        std::string masked = server.Url();
        masked.insert(masked.find("://") + 3, "user:****@");
        std::vector<std::string> arguments = {"--address", address, "--text", "fail"};
        if (json) arguments.push_back("--json");
        const ProcessResult run = RunSend(arguments);
        EXPECT_EQ(run.ExitCode, 2);
        const std::string& shown = json ? run.Stdout : run.Stderr;
        EXPECT_NE(shown.find("Not Found (404) - '" + masked + "'"), std::string::npos) << shown;
        EXPECT_EQ((run.Stdout + run.Stderr).find("secret"), std::string::npos)
            << run.Stdout << run.Stderr;
    }
}

// Waits until standard output holds `count` complete lines, or the program has ended, for at most
// about ten seconds, so that a run that never prints fails rather than hangs.
void WaitForLinesAtMost(RunningProcess& process, size_t count) {
    for (int pause = 0; pause < 1000 && process.Lines().size() < count; ++pause) {
        if (process.WaitAtMost(std::chrono::milliseconds(10))) return;
    }
}

// Each input is read when its turn comes: the texts before standard input are sent, and their
// ends printed, while standard input is still open and empty. The run then waits for it until
// a signal cancels the reading, or until a failed send stops the run.
TEST(SendBatch, AnInputIsReadWhenItsTurnComes) {
    const std::string notFound = "Not Found (404) - '{address}'";
    const struct {
        const char* Name;
        std::vector<std::string> Arguments;
        std::vector<std::string> ExpectedSent;
        std::string ExpectedStdout;
        int Signal = 0;  // none: the run ends by itself
        std::string ExpectedStderr = "Cancelled\n";
        int ExpectedExit = 143;
    } cases[] = {
        {.Name = "a text before it",
         .Arguments = {"--text", "ok1", "-"},
         .ExpectedSent = {"ok1"},
         .ExpectedStdout = "text#1: OK\n",
         .Signal = SIGTERM},
        {.Name = "the lines of a text before it",
         .Arguments = {"--lines", "--text", "ok1\nr5", "-"},
         .ExpectedSent = {"ok1", "r5"},
         .ExpectedStdout = "text#1:1: OK\ntext#1:2: Error: 5\ntext#1:2: five\n",
         .Signal = SIGINT,
         .ExpectedExit = 130},
        {.Name = "read by a second worker while the first sends",
         .Arguments = {"--parallel", "2", "--text", "ok1", "-"},
         .ExpectedSent = {"ok1"},
         .ExpectedStdout = "text#1: OK\n",
         .Signal = SIGTERM},
        {.Name = "a failed send gives up the reading of a second worker",
         .Arguments = {"--parallel", "2", "--text", "fail", "-"},
         .ExpectedSent = {"fail"},
         .ExpectedStdout = "",
         .ExpectedStderr = "text#1: " + notFound + "\n1 input not sent: -\n",
         .ExpectedExit = 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RawHttpServer server;
        server.SetResponder(AnswerByText());
        std::vector<std::string> arguments = {"--address", server.Url()};
        arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
        RunningProcess send(BuiltProgram("quorvane-send"), arguments,
                            RunningProcess::Input::HeldOpen);
        for (size_t i = 0; i < c.ExpectedSent.size(); ++i) {
            ASSERT_TRUE(server.WaitForRequest(i)) << "text " << i << " not sent";
        }
        const size_t lines = std::count(c.ExpectedStdout.begin(), c.ExpectedStdout.end(), '\n');
        WaitForLinesAtMost(send, lines);
        if (c.Signal != 0) send.Signal(c.Signal);
        // A bound that catches a hang; how fast the run ends is for the benchmarks.
        const std::optional<int> ended = send.WaitAtMost(std::chrono::seconds(5));
        ASSERT_TRUE(ended) << "still running; standard output: " << send.Stdout();
        EXPECT_EQ(*ended, c.ExpectedExit);
        EXPECT_EQ(send.Stdout(), c.ExpectedStdout);
        EXPECT_EQ(send.Stderr(), Filled(c.ExpectedStderr, {{"{address}", server.Url()}}));
        std::vector<std::string> sent;
        for (size_t i = 0; i < server.RequestCount(); ++i)
            sent.push_back(SentText(*server.WaitForRequest(i)));
        EXPECT_EQ(sent, c.ExpectedSent);
    }
}

// Without --keep-going a failed send stops the run at once: a send under way in parallel, before
// or after it, is cancelled rather than waited for, its end printed (never as OK), and what was
// never sent is named. Here that send goes to a service that never answers.
TEST(SendBatch, AFailureCancelsTheSendsUnderWay) {
    const std::string notFound = "Not Found (404) - '{address}'";
    const struct {
        const char* Name;
        std::vector<std::string> Arguments;
        std::string ExpectedStderr;
        std::vector<std::string> ExpectedJson = {};
    } cases[] = {
        {.Name = "a send after the failed one",
         .Arguments = {"--text", "fail", "--text", "hang", "--text", "ok3", "--file", "{a}"},
         .ExpectedStderr =
             "text#1: " + notFound + "\ntext#2: Cancelled\n2 inputs not sent: text#3, {a}\n"},
        {.Name = "a send before the failed one",
         .Arguments = {"--text", "hang", "--text", "fail"},
         .ExpectedStderr = "text#1: Cancelled\ntext#2: " + notFound + "\n"},
        {.Name = "--lines names the lines left",
         .Arguments = {"--lines", "--text", "fail\nhang\n\nok4", "--text", "ok5"},
         .ExpectedStderr =
             "text#1:1: " + notFound +
             "\ntext#1:2: Cancelled\n2 inputs not sent: text#1 after line 2, text#2\n"},
        {.Name = "--json tells the cancel as the error",
         .Arguments = {"--json", "--text", "fail", "--text", "hang", "--text", "ok3"},
         .ExpectedStderr = "1 input not sent: text#3\n",
         .ExpectedJson =
             {
                 R"({"name": "text#1", "result": null, "errorText": null, "error": ")" + notFound +
                     R"(", "delivery": "answered", "httpStatus": 404, "phase": "receiving",
                     "attempts": 1})",
                 R"({"name": "text#2", "result": null, "errorText": null, "error": "Cancelled",
                 "delivery": "unknown", "httpStatus": null, "phase": null, "attempts": 1})",
             }},
    };
    TTempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RawHttpServer server;
        // The failure waits for the other send to arrive, so that it has one under way.
        server.SetResponder(
            [&server, answer = AnswerByText()](const std::string& request, size_t index) {
                const std::string text = SentText(request);
                if (text == "hang") return TRawReply::Hang();
                if (text == "fail") server.WaitForRequest(1);
                return answer(request, index);
            });
        const std::vector<std::pair<std::string, std::string>> values = {
            {"{a}", folder.Write("a.txt", "ok-a")},
            {"{address}", server.Url()},
        };
        // The time limit ends the send that hangs, should the cancel never come.
        std::vector<std::string> arguments = {"--address", server.Url(), "--parallel",
                                              "2",         "--max-time", "60"};
        for (const std::string& argument : c.Arguments)
            arguments.push_back(Filled(argument, values));
        RunningProcess send(BuiltProgram("quorvane-send"), arguments);
        // A bound that catches a send waited for; how fast the run ends is for the benchmarks.
        const std::optional<int> ended = send.WaitAtMost(std::chrono::seconds(20));
        ASSERT_TRUE(ended) << "still running; standard error: " << send.Stderr();
        // The send cut short had its request out, waiting for the answer: the service may have
        // it, which wins over the failure.
        EXPECT_EQ(*ended, 3);
        EXPECT_EQ(send.Stderr(), Filled(c.ExpectedStderr, values));
        if (c.ExpectedJson.empty()) {
            EXPECT_EQ(send.Stdout(), "");
        } else {
            ExpectJsonLines(send.Stdout(), c.ExpectedJson, values);
        }
        std::vector<std::string> sent;
        for (size_t i = 0; i < server.RequestCount(); ++i)
            sent.push_back(SentText(*server.WaitForRequest(i)));
        std::sort(sent.begin(), sent.end());
        EXPECT_EQ(sent, (std::vector<std::string>{"fail", "hang"}));
    }
}

// Runs quorvane-send with a terminal for its standard output and error, as a person at a shell
// runs it; returns what it wrote there. Once it has written `cancelAfter` (when not empty), it
// gets SIGTERM, as from a person who stops waiting.
std::string RunOnTerminal(const std::vector<std::string>& arguments,
                          const std::string& cancelAfter = "") {
    const std::string program = BuiltProgram("quorvane-send");
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) return "forkpty failed";
    if (child == 0) {
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    std::string written;
    char buffer[4096];
    // Once the program has ended and its output has been read, the terminal reads as failed.
    bool cancelled = false;
    for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) {
        written.append(buffer, got);
        if (!cancelled && !cancelAfter.empty() && written.find(cancelAfter) != std::string::npos) {
            cancelled = true;
            kill(child, SIGTERM);
        }
    }
    close(terminal);
    int status = 0;
    waitpid(child, &status, 0);
    return written;
}

// A batch on a terminal shows how far it has got on one line that is written over and erased;
// -q, a single small text and -v show none.
TEST(SendBatch, ProgressLineOnATerminal) {
    const std::string overLine = "\r\x1b[K";
    const struct {
        std::vector<std::string> Arguments;
        std::vector<std::string> Shown;  // empty: no progress line at all
    } cases[] = {
        {{"--keep-going", "--text", "ok", "--text", "fail", "--text", "ok"},
         {overLine + "0/3 texts, 0 failed", overLine + "2/3 texts, 1 failed", "text#3: OK"}},
        // The total is not known until the last input has been read.
        {{"--keep-going", "--lines", "--text", "ok\nfail", "--text", "ok"},
         {overLine + "0 texts, 0 failed", "text#2:1: OK"}},
        {{"-q", "--text", "ok", "--text", "ok"}, {}},
        {{"-v", "--text", "ok", "--text", "ok"}, {}},
        {{"--text", "ok"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments[0]);
        RawHttpServer server;
        server.SetResponder(AnswerByText());
        std::vector<std::string> arguments = {"--address", server.Url()};
        arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
        const std::string written = RunOnTerminal(arguments);
        if (c.Shown.empty()) {
            EXPECT_EQ(written.find("\x1b[K"), std::string::npos) << written;
        } else {
            for (const std::string& part : c.Shown) {
                EXPECT_NE(written.find(part), std::string::npos) << part << " in " << written;
            }
            // Erased at the end: the last progress shown is written over.
            EXPECT_GT(written.rfind(overLine), written.rfind(" failed")) << written;
        }
    }
}

// A single body of over 1 MiB shows its bytes sent while it goes out; here to a peer that reads
// nothing, so that the send waits halfway until it is cancelled.
TEST(SendBatch, ProgressOfALargeBodyOnATerminal) {
    HeldPort peer(true);
    TTempFolder folder;
    const std::string file = folder.Write("large.txt", std::string(8 * 1024 * 1024, 'x'));
    const std::string written = RunOnTerminal(
        // The time limit only ends the run should the progress never show.
        {"--address", "http://127.0.0.1:" + std::to_string(peer.Port()) + "/", "--max-time", "60",
         "--file", file},
        " of 8.0 MiB sent");
    EXPECT_NE(written.find("\r\x1b[K"), std::string::npos) << written;
    // The line is erased before the cancel is told.
    EXPECT_NE(written.find("MiB sent\r\x1b[KCancelled"), std::string::npos) << written;
}

}  // namespace
