// quorvane-send against quorvane-mock-service: the real transport, request writer and response
// reader between two processes.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "MockServiceProcess.h"
#include "TempFolder.h"
#include "TriggerCaseSupport.h"
#include "text/WideText.h"

namespace {

namespace fs = std::filesystem;

// Tests that need another executable, a shell in front or another target for standard output call
// RunProgram themselves, because this helper fixes the program to the one in the build folder.
ProcessResult RunSend(const std::vector<std::string>& arguments, const std::string& input = "") {
    return RunProgram(BuiltProgram("quorvane-send"), arguments, input);
}

// Every entry ends its line, the last one too: {"a", "b"} becomes "a\nb\n". An empty list gives an
// empty string, so a case without entries demands an empty standard output.
std::string PrintedEntries(const std::vector<std::string>& entries) {
    std::string out;
    for (const std::string& entry : entries) out += entry + "\n";
    return out;
}

// An empty ExpectedError demands an empty standard error. Otherwise the text must end its last
// line, and just that one newline is cut off before the comparison, so "failed\n" is compared as
// "failed" and a doubled newline would still show. The emptiness test has to come before back(),
// which needs at least one character.
void ExpectError(const TriggerCase& c, const std::string& address, const std::string& stderrText) {
    if (c.ExpectedError.empty()) {
        EXPECT_EQ(stderrText, "");
    } else if (stderrText.empty() || stderrText.back() != '\n') {
        // This failure does not end the test, so the caller still compares the exit code and stops
        // the mock.
        ADD_FAILURE() << "no error line: " << stderrText;
    } else {
        ExpectErrorText(c, address, stderrText.substr(0, stderrText.size() - 1));
    }
}

TEST(SendThroughMock, TriggerCases) {
    for (const TriggerCase& c : TriggerCases()) {
        SCOPED_TRACE(c.Name);
        // Each case gets its own service, so the request log read below belongs to this case
        // alone. The service object must stay alive to the end of the loop body, since it owns
        // what the plain mock pointer refers to.
        TriggerCaseService service = StartServiceFor(c);
        ASSERT_FALSE(service.Address.empty()) << service.Mock->StartFailure();
        const std::string& address = service.Address;
        MockServiceProcess* mock = service.Mock.get();

        const ProcessResult sent = RunSend({"--address", address, "--text", c.Text});
        EXPECT_EQ(sent.Stdout, PrintedEntries(c.ExpectedEntries));
        ExpectError(c, address, sent.Stderr);
        EXPECT_EQ(sent.ExitCode, c.ExpectedExit);

        // A case may run without a mock process; then there is no log to read, and only the output
        // and the exit code count.
        if (mock) {
            // Stopped first, so that its log is complete whether or not the request came.
            EXPECT_EQ(mock->Stop(), 0);
            const std::vector<std::string> lines = mock->RequestLines();
            // No expected text means that the request must not have reached the service at all.
            // The message reads lines[0] only when the check fails, which is when there is such a
            // line.
            if (c.ExpectedReceived.empty()) {
                EXPECT_TRUE(lines.empty()) << lines[0];
            } else {
                // Exactly one request: a text sent twice fails here. The assertion is a fatal one
                // because lines[0] is read next.
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_EQ(ReceivedText(lines[0]), c.ExpectedReceived);
            }
        }
    }
}

// Each UTF-16 unit is written low byte first, after the mark FF FE. The letter U+00FC becomes FC
// 00, and U+1F600, a surrogate pair D83D DE00, becomes 3D D8 00 DE. ASCII letters bring zero bytes
// with them, so the result must be handled by its length and not as a C string.
std::string Utf16LeWithBom(const std::string& utf8) {
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : NarrowToWide(utf8)) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

struct SourceCase {
    std::string Name;
    std::vector<std::string> SourceArguments;  // "{file}" stands for the written file
    std::string FileBytes;
    std::string Input;
    std::string ExpectedReceived;
};

// Files and standard input are decoded and their lines joined with CR LF after every line.
TEST(SendThroughMock, FileAndStandardInput) {
    // The expected text is in the log's notation, where a line end shows as the four characters
    // \r\n. An input line may end in CR LF or in LF alone, and a last line without an end gets
    // one: "plain" arrives as "plain\r\n". A final newline adds no empty line, so "next\n" arrives
    // as "next\r\n".
    const std::vector<SourceCase> cases = {
        {"UTF-16 file with byte-order mark",
         {"--file", "{file}"},
         Utf16LeWithBom("Zeile 1\nZeile 2 \xC3\xBC \xF0\x9F\x98\x80"),
         "",
         "text=\"Zeile 1\\r\\nZeile 2 \xC3\xBC \xF0\x9F\x98\x80\\r\\n\""},
        {"standard input by -",
         {"-"},
         "",
         "from stdin \xC3\xA4\r\nnext\n",
         "text=\"from stdin \xC3\xA4\\r\\nnext\\r\\n\""},
        {"standard input by default", {}, "", "plain", R"(text="plain\r\n")"},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempFolder folder;
        // Written for every case; those that use standard input get an empty file that their
        // arguments do not name.
        const std::string file = folder.Write("input.txt", c.FileBytes);
        MockServiceProcess mock;
        ASSERT_TRUE(mock.Started()) << mock.StartFailure();
        std::vector<std::string> arguments = {"--address", mock.Address()};
        for (const std::string& argument : c.SourceArguments) {
            arguments.push_back(argument == "{file}" ? file : argument);
        }
        const ProcessResult sent = RunSend(arguments, c.Input);
        EXPECT_EQ(sent.Stdout, "OK\n");
        EXPECT_EQ(sent.Stderr, "");
        EXPECT_EQ(sent.ExitCode, 0);
        EXPECT_EQ(mock.Stop(), 0);
        const std::vector<std::string> lines = mock.RequestLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(ReceivedText(lines[0]), c.ExpectedReceived);
    }
}

// Standard input that never ends fails as a file too large or holding a NUL does, in bounded
// memory, and nothing is sent. The address space is limited so that a reader that keeps all it
// reads fails soon rather than taking the machine's memory; a sanitizer's runtime cannot start
// under such a limit.
TEST(SendThroughMock, EndlessStandardInputFailsAsAFileWould) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime needs more address space than the limit";
#endif
    // The address leads to no service, so a program that tried to send would report a failed
    // connection, and the patterns below would not match.
    HeldPort deadPort(false);
    const std::string address = "http://127.0.0.1:" + std::to_string(deadPort.Port()) + "/";
    // The sources discard their own error output because they share the shell's standard error,
    // which is compared as a whole.
    const struct {
        const char* Name;
        std::string Source;
        std::string ExpectedStderr;  // a pattern
    } cases[] = {
        {.Name = "zeros",
         .Source = "cat /dev/zero 2>/dev/null",
         .ExpectedStderr = "File \"standard input\" holds a NUL character at byte 0\\.\n"},
        {.Name = "a line again and again",
         .Source = "yes 2>/dev/null",
         .ExpectedStderr =
             "File \"standard input\" is too large to load \\(more than [0-9]+ bytes\\)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // After -c and the script, the shell takes the next argument as $0 and the rest as "$@",
        // so the paths and the address need no quoting inside the script. The limit, 524288 KiB or
        // 512 MiB, is set in the subshell and so does not touch the source. The pipeline's exit
        // code is that of its last command, here quorvane-send.
        const std::string script = c.Source + " | (ulimit -v 524288 && exec \"$0\" \"$@\")";
        const ProcessResult sent = RunProgram(
            "/bin/sh", {"-c", script, BuiltProgram("quorvane-send"), "--address", address, "-"});
        EXPECT_EQ(sent.ExitCode, 2);
        EXPECT_EQ(sent.Stdout, "");
        EXPECT_TRUE(std::regex_match(sent.Stderr, std::regex(c.ExpectedStderr))) << sent.Stderr;
    }
}

TEST(SendThroughMock, MissingFileFailsBeforeSending) {
    TTempFolder folder;
    const std::string missing = folder.File("missing.txt");
    HeldPort deadPort(false);
    const ProcessResult sent =
        RunSend({"--address", "http://127.0.0.1:" + std::to_string(deadPort.Port()) + "/", "--file",
                 missing});
    // A refused connection also exits with 2, so the code alone would not show which failure came
    // first; the error text has to settle it.
    EXPECT_EQ(sent.ExitCode, 2);
    EXPECT_EQ(sent.Stdout, "");
    // The file's failure, not the refused connection.
    EXPECT_NE(sent.Stderr.find(missing), std::string::npos) << sent.Stderr;
    EXPECT_EQ(sent.Stderr.find("URL:"), std::string::npos) << sent.Stderr;
}

// Without --address the window's settings file beside the executable names the service; the
// file is read, never created.
TEST(SendThroughMock, AddressFromTheWindowSettings) {
    MockServiceProcess mock;
    ASSERT_TRUE(mock.Started()) << mock.StartFailure();
    HeldPort deadPort(false);
    const std::string deadAddress = "http://127.0.0.1:" + std::to_string(deadPort.Port()) + "/";

    TTempFolder withSettings;
    const fs::path send = withSettings.Path() / "quorvane-send";
    // The program is copied so that the folder beside it belongs to the test. The runs below name
    // the copy's path, since RunSend would start the program in the build folder.
    fs::copy_file(BuiltProgram("quorvane-send"), send);
    withSettings.Write("quorvane.ini", "[Settings]\r\nAddress=" + mock.Address() + "\r\n");

    ProcessResult sent = RunProgram(send.string(), {"--text", "from settings"});
    EXPECT_EQ(sent.Stdout, "OK\n") << sent.Stderr;
    EXPECT_EQ(sent.ExitCode, 0);

    // The settings file still names the running mock. If it won over the option, this send would
    // succeed and its "x" would appear as an extra request in the log below.
    sent = RunProgram(send.string(), {"--address", deadAddress, "--text", "x"});
    EXPECT_EQ(sent.ExitCode, 2) << "--address wins over the settings file";
    EXPECT_NE(sent.Stderr.find("URL:" + deadAddress), std::string::npos) << sent.Stderr;

    TTempFolder withoutSettings;
    const fs::path bare = withoutSettings.Path() / "quorvane-send";
    fs::copy_file(BuiltProgram("quorvane-send"), bare);
    sent = RunProgram(bare.string(), {"--address", mock.Address(), "--text", "bare"});
    EXPECT_EQ(sent.ExitCode, 0) << sent.Stderr;
    EXPECT_FALSE(fs::exists(withoutSettings.Path() / "quorvane.ini"));

    EXPECT_EQ(mock.Stop(), 0);
    const std::vector<std::string> lines = mock.RequestLines();
    // Three runs but two requests, in the order of the runs: the middle one went to the dead
    // address.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(ReceivedText(lines[0]), R"(text="from settings")");
    EXPECT_EQ(ReceivedText(lines[1]), R"(text="bare")");
}

TEST(SendThroughMock, WriteErrorOnStandardOutputFails) {
    // The service is up and answers, so what fails is printing that answer: on /dev/full each
    // write reports that no space is left. The exit code must show this even though the request
    // was sent.
    MockServiceProcess mock;
    ASSERT_TRUE(mock.Started()) << mock.StartFailure();
    const ProcessResult sent =
        RunProgram(BuiltProgram("quorvane-send"), {"--address", mock.Address(), "--text", "x"}, "",
                   "/dev/full");
    EXPECT_EQ(sent.ExitCode, 2);
    EXPECT_EQ(sent.Stderr,
              "quorvane-send: cannot write to standard output: No space left on device\n");
    EXPECT_EQ(mock.Stop(), 0);
}

TEST(SendCommandLine, UsageErrors) {
    // Each message is the text between the program's name and the usage line. The numbers 0 and 65
    // lie just outside the range 1 to 64. The bytes ED A0 80 would encode the surrogate U+D800,
    // which UTF-8 forbids. Control characters in a quoted argument are printed as \x and two hex
    // digits, so "a\rb" shows as a\x0Db and cannot disturb the terminal.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus"}, "unknown argument \"--bogus\""},
        {{"extra"}, "unknown argument \"extra\""},
        {{"--text"}, "--text needs a value"},
        {{"--address=x", "--file"}, "--file needs a value"},
        {{"--lines=1"}, "unknown argument \"--lines=1\""},
        {{"--keep-going", "-", "stray"}, "unknown argument \"stray\""},
        {{"--text", "ok", "--text", "\xFF"}, "--text is not valid UTF-8"},
        {{"--parallel", "0"}, "--parallel needs a number from 1 to 64, not \"0\""},
        {{"--parallel=65"}, "--parallel needs a number from 1 to 64, not \"65\""},
        {{"--parallel", "2x"}, "--parallel needs a number from 1 to 64, not \"2x\""},
        {{"--address", "a", "--address", "b"}, "give --address only once"},
        {{"--text", "ok \xFF"}, "--text is not valid UTF-8"},
        {{"--text=\xED\xA0\x80"}, "--text is not valid UTF-8"},
        {{"--parallel", "\x1B]0;x\x07"},
         "--parallel needs a number from 1 to 64, not \"\\x1B]0;x\\x07\""},
        {{"--max-time", "1\n2"}, "--max-time needs a number of seconds above 0, not \"1\\x0A2\""},
        {{"-", "a\rb"}, "unknown argument \"a\\x0Db\""},
        // Standard input can be read once: a second - would send an empty text.
        {{"-", "--text", "x", "-"}, "standard input (-) can be given only once"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(message);
        const ProcessResult run = RunSend(arguments);
        EXPECT_EQ(run.ExitCode, 64);
        EXPECT_EQ(run.Stdout, "");
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test, and the rest of the usage text may change freely.
        EXPECT_EQ(run.Stderr.rfind("quorvane-send: " + message + "\nUsage: quorvane-send", 0), 0u)
            << run.Stderr;
    }
}

TEST(SendCommandLine, HelpAndVersion) {
    // Help that was asked for goes to standard output with exit code 0, while the usage shown
    // after an error goes to standard error.
    ProcessResult run = RunSend({"--help"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Stdout.rfind("Usage: quorvane-send", 0), 0u) << run.Stdout;
    EXPECT_EQ(run.Stderr, "");

    run = RunSend({"--version"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Stdout, std::string("quorvane-send ") + QUORVANE_VERSION + "\n");
}

}  // namespace
