// quorvane-send cancelled by SIGINT or SIGTERM in each phase of a send that a test can be sure it
// has reached: it prints nothing but "Cancelled" and exits with 128 + the signal.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "MockServiceProcess.h"
#include "RawHttpServer.h"
#include "TempFolder.h"

namespace {

using testsupport::RawHttpServer;
using testsupport::TRawReply;

enum class Phase {
    ReadingStandardInput,  // standard input is a pipe that stays open and empty
    Sending,               // the body is far larger than the socket buffers; the peer stops reading
    Waiting,               // the whole request is out; the server never answers
};

// What the body of the Sending phase must exceed for the send to stall in it: the sender's
// socket buffer (at most 4 MiB by default) and the peer's small receive buffer.
constexpr size_t kLargeFileBytes = 16u * 1024 * 1024;
// Read by the peer before it stops: past the request head, into the body.
constexpr size_t kReadBeforeStalling = 256u * 1024;

std::string DeadAddress(const HeldPort& port) {
    return "http://127.0.0.1:" + std::to_string(port.Port()) + "/";
}

// quorvane-send brought into one phase, with what it talks to there; the constructor returns
// once it is in that phase and raises when it never gets there.
class SendInPhase {
  public:
    explicit SendInPhase(Phase phase) {
        switch (phase) {
            case Phase::ReadingStandardInput:
                // Refused at once, were standard input ever done with.
                port_.emplace(false);
                Start({"--address", DeadAddress(*port_)}, RunningProcess::Input::HeldOpen);
                // Nothing shows that it reads; but once it blocks the signals, it takes them as a
                // cancel, and reading standard input is next.
                if (!send_->WaitUntilBlocked(SIGINT) || !send_->WaitUntilBlocked(SIGTERM)) {
                    throw std::runtime_error("quorvane-send never blocked SIGINT and SIGTERM");
                }
                break;
            case Phase::Sending:
                port_.emplace(true);
                Start({"--address", DeadAddress(*port_), "--file",
                       folder_.Write("large.txt", std::string(kLargeFileBytes, 'a'))});
                port_->AcceptAndRead(kReadBeforeStalling);
                break;
            case Phase::Waiting:
                server_.emplace();
                server_->Push(TRawReply::Hang());
                Start({"--address", server_->Url(), "--text", "never answered"});
                if (!server_->WaitForRequest(0)) throw std::runtime_error("no request came");
                break;
        }
    }

    RunningProcess& Send() { return *send_; }

  private:
    void Start(const std::vector<std::string>& arguments,
               RunningProcess::Input input = RunningProcess::Input::Null) {
        send_ = std::make_unique<RunningProcess>(BuiltProgram("quorvane-send"), arguments, input);
    }

    TTempFolder folder_;
    std::optional<HeldPort> port_;
    std::optional<RawHttpServer> server_;
    std::unique_ptr<RunningProcess> send_;  // last: killed, if still running, before the rest goes
};

TEST(SendCancel, ASignalCancelsEveryPhase) {
    const std::vector<std::pair<const char*, Phase>> phases = {
        {"reading standard input", Phase::ReadingStandardInput},
        {"sending", Phase::Sending},
        {"waiting", Phase::Waiting},
    };
    const std::vector<std::pair<int, int>> signals = {{SIGINT, 130}, {SIGTERM, 143}};
    for (const auto& [phaseName, phase] : phases) {
        for (const auto& [signal, exitCode] : signals) {
            SCOPED_TRACE(std::string(phaseName) + ", " + strsignal(signal));
            SendInPhase run(phase);
            run.Send().Signal(signal);
            // A bound that catches a hang; how fast a cancel ends is for the benchmarks.
            const std::optional<int> ended = run.Send().WaitAtMost(std::chrono::seconds(5));
            if (!ended) {
                ADD_FAILURE() << "still running 5 s after the signal";
                continue;
            }
            EXPECT_EQ(*ended, exitCode);
            EXPECT_EQ(run.Send().Stdout(), "");
            EXPECT_EQ(run.Send().Stderr(), "Cancelled\n");
        }
    }
}

}  // namespace
