// quorvane-send's time limits, --connect-timeout and --max-time: what they accept, and that each
// ends a send that would otherwise wait far longer, with the usual failure, while it leaves an
// exchange alone that it does not limit.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "MockServiceProcess.h"
#include "RawHttpServer.h"
#include "StalledPeers.h"
#include "TriggerCaseSupport.h"
#include "TriggerReplies.h"

namespace {

using namespace std::chrono_literals;
using testsupport::RawHttpServer;
using testsupport::TRawReply;
using testsupport::TStall;
using testsupport::TStalledPeer;

ProcessResult RunSend(const std::vector<std::string>& arguments) {
    return RunProgram(BuiltProgram("quorvane-send"), arguments);
}

TEST(SendTimeLimits, ValuesThatAreNoPositiveNumberOfSecondsAreUsageErrors) {
    const std::vector<std::string> values = {"0",   "-1",   "abc", "",   "1e999", "nan",
                                             "inf", "0x10", " 1",  "1s", "1,5"};
    for (const std::string option : {"--connect-timeout", "--max-time"}) {
        for (const std::string& value : values) {
            for (const bool inlineValue : {false, true}) {
                SCOPED_TRACE(option + (inlineValue ? "=" : " ") + "\"" + value + "\"");
                const ProcessResult run =
                    RunSend(inlineValue ? std::vector<std::string>{option + "=" + value}
                                        : std::vector<std::string>{option, value});
                EXPECT_EQ(run.ExitCode, 64);
                EXPECT_EQ(run.Stdout, "");
                const std::string message = "quorvane-send: " + option +
                                            " needs a number of seconds above 0, not \"" + value +
                                            "\"\nUsage: quorvane-send";
                EXPECT_EQ(run.Stderr.rfind(message, 0), 0u) << run.Stderr;
            }
        }
    }
}

TEST(SendTimeLimits, EachOptionIsGivenOnceWithAValue) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--max-time"}, "--max-time needs a value"},
        {{"--connect-timeout"}, "--connect-timeout needs a value"},
        {{"--max-time", "1", "--max-time", "2"}, "give --max-time only once"},
        {{"--connect-timeout=1", "--connect-timeout", "1"}, "give --connect-timeout only once"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(message);
        const ProcessResult run = RunSend(arguments);
        EXPECT_EQ(run.ExitCode, 64);
        EXPECT_EQ(run.Stderr.rfind("quorvane-send: " + message + "\nUsage: quorvane-send", 0), 0u)
            << run.Stderr;
    }
}

// Whole and decimal seconds, and a figure far beyond any wait, which must not wrap around into
// a limit that libcurl refuses or that strikes at once.
TEST(SendTimeLimits, AcceptedValuesLetAQuickSendThrough) {
    MockServiceProcess mock;
    ASSERT_TRUE(mock.Started()) << mock.StartFailure();
    for (const std::string value : {"1", "0.5", "2.25", ".75", "1e300"}) {
        for (const std::string option : {"--connect-timeout", "--max-time"}) {
            SCOPED_TRACE(option + " " + value);
            const ProcessResult run =
                RunSend({option, value, "--address", mock.Address(), "--text", "x"});
            EXPECT_EQ(run.Stdout, "OK\n");
            EXPECT_EQ(run.Stderr, "");
            EXPECT_EQ(run.ExitCode, 0);
        }
    }
    EXPECT_EQ(mock.Stop(), 0);
}

// Who the send talks to.
enum class TPeer {
    Silent,      // reads the request and never answers
    Unanswered,  // a listener whose queue is full: the attempt to connect is never answered
    SlowAnswer,  // answers OK after kSlowAnswer
};

constexpr auto kSlowAnswer = 1500ms;

// A send held up by the 60-second defaults instead of the limit given ends long after this; a
// loaded machine still ends a limited one well before it.
constexpr std::chrono::milliseconds kWellShortOfTheDefaults = 20s;

// The peer of one case, with the address to send to.
class TLimitPeer {
  public:
    explicit TLimitPeer(TPeer peer) {
        switch (peer) {
            case TPeer::Silent:
                server_.emplace();
                server_->Push(TRawReply::Hang());
                address_ = server_->Url("/soap");
                break;
            case TPeer::SlowAnswer: {
                server_.emplace();
                TRawReply reply = TRawReply::Close(TriggerReply(0));
                reply.delay = kSlowAnswer;
                server_->Push(reply);
                address_ = server_->Url("/soap");
                break;
            }
            case TPeer::Unanswered:
                stalled_ =
                    std::make_unique<TStalledPeer>(std::initializer_list<TStall>{TStall::Connect});
                address_ = stalled_->Url();
                break;
        }
    }
    const std::string& Address() const { return address_; }

  private:
    std::optional<RawHttpServer> server_;
    std::unique_ptr<TStalledPeer> stalled_;
    std::string address_;
};

struct TimeLimitCase {
    const char* Name;
    std::vector<std::string> Options;
    TPeer Peer;
    // The whole standard error as a pattern, "{address}" standing for the address; empty: none.
    std::string ExpectedError{};
    std::string ExpectedStdout{};
    int ExpectedExit = 2;
    // The send ends no sooner than this (the limit was not cut short or taken in other units)
    std::chrono::milliseconds AtLeast{};
    // and no later than this (the limit was applied at all); zero: no bound.
    std::chrono::milliseconds AtMost{};
};

std::string WithAddress(const std::string& pattern, const std::string& address) {
    return std::regex_replace(pattern, std::regex(R"(\{address\})"), RegexEscaped(address));
}

TEST(SendTimeLimits, ALimitEndsTheSendThatWouldWaitLonger) {
    const std::string timedOut =
        R"(Operation timed out after \d+ milliseconds with 0 bytes received - URL:{address})"
        R"( - SOAPAction:WEBSRVISERTRG#ExecuteTrigger\.\n)";
    // libcurl words a connect cut short in one of three ways, depending on which of its checks
    // meets the limit first; which limit it was shows in how long the send took.
    const std::string connectTimedOut =
        R"((Failed to connect to 127\.0\.0\.1 port \d+ after \d+ ms: Timeout was reached)"
        R"(|Connection timeout after \d+ ms|Connection timed out after \d+ milliseconds))"
        R"( - URL:{address} - SOAPAction:WEBSRVISERTRG#ExecuteTrigger\.\n)";
    const std::vector<TimeLimitCase> cases = {
        {.Name = "--max-time 1 against a silent server",
         .Options = {"--max-time", "1"},
         .Peer = TPeer::Silent,
         .ExpectedError = timedOut,
         .ExpectedExit = 3,
         .AtLeast = 1000ms,
         .AtMost = kWellShortOfTheDefaults},
        {.Name = "--max-time 0.5 against a silent server",
         .Options = {"--max-time", "0.5"},
         .Peer = TPeer::Silent,
         .ExpectedError = timedOut,
         .ExpectedExit = 3,
         .AtLeast = 500ms,
         .AtMost = kWellShortOfTheDefaults},
        {.Name = "--connect-timeout does not limit the wait for the answer",
         .Options = {"--connect-timeout", "0.5", "--max-time", "1"},
         .Peer = TPeer::Silent,
         .ExpectedError = timedOut,
         .ExpectedExit = 3,
         .AtLeast = 1000ms,
         .AtMost = kWellShortOfTheDefaults},
        {.Name = "--connect-timeout 1 against a listener that never accepts",
         .Options = {"--connect-timeout", "1"},
         .Peer = TPeer::Unanswered,
         .ExpectedError = connectTimedOut,
         .AtLeast = 1000ms,
         .AtMost = kWellShortOfTheDefaults},
        {.Name = "--max-time 1 takes connecting in too",
         .Options = {"--max-time", "1"},
         .Peer = TPeer::Unanswered,
         .ExpectedError = connectTimedOut,
         .AtLeast = 1000ms,
         .AtMost = kWellShortOfTheDefaults},
        {.Name = "--connect-timeout 0.5 lets a slow answer come",
         .Options = {"--connect-timeout", "0.5"},
         .Peer = TPeer::SlowAnswer,
         .ExpectedStdout = "OK\n",
         .ExpectedExit = 0,
         .AtLeast = kSlowAnswer},
    };
    for (const TimeLimitCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TLimitPeer peer(c.Peer);
        std::vector<std::string> arguments = c.Options;
        arguments.insert(arguments.end(), {"--address", peer.Address(), "--text", "x"});

        const auto started = std::chrono::steady_clock::now();
        const ProcessResult run = RunSend(arguments);
        const auto took = std::chrono::steady_clock::now() - started;

        EXPECT_EQ(run.ExitCode, c.ExpectedExit);
        EXPECT_EQ(run.Stdout, c.ExpectedStdout);
        if (c.ExpectedError.empty()) {
            EXPECT_EQ(run.Stderr, "");
        } else {
            const std::string pattern = WithAddress(c.ExpectedError, peer.Address());
            EXPECT_TRUE(std::regex_match(run.Stderr, std::regex(pattern)))
                << run.Stderr << " does not match " << pattern;
        }
        EXPECT_GE(took, c.AtLeast);
        if (c.AtMost != 0ms) {
            EXPECT_LE(took, c.AtMost);
        }
    }
}

}  // namespace
