// quorvane-send cancelled by SIGINT or SIGTERM in each phase of a send that a test can be sure it
// has reached, and while its output waits for a reader: it prints nothing but whole lines and
// "Cancelled", and ends by the signal, so that a shell running it stops too. A reader that goes
// away ends it quietly, by SIGPIPE.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MockServiceProcess.h"
#include "RawHttpServer.h"
#include "StalledPeers.h"
#include "TempFolder.h"
#include "TriggerReplies.h"

extern char** environ;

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
            EXPECT_EQ(run.Send().EndingSignal(), signal) << "it exited instead";
            EXPECT_EQ(run.Send().Stdout(), "");
            EXPECT_EQ(run.Send().Stderr(), "Cancelled\n");
        }
    }
}

// A program whose standard output is a pipe that the test reads at its own pace, or not at all,
// or closes; its standard error is collected as it comes. It runs in a process group of its own,
// which a signal can reach as a terminal's Ctrl+C reaches the foreground group.
class PipedProcess {
  public:
    explicit PipedProcess(const std::vector<std::string>& argv) {
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        // The signals as a shell hands them on: none blocked, none ignored.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigset_t defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (const int signal : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, signal);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
        std::vector<char*> arguments;
        for (const std::string& argument : argv)
            arguments.push_back(const_cast<char*>(argument.c_str()));
        arguments.push_back(nullptr);
        const int spawned =
            posix_spawn(&pid_, argv[0].c_str(), &actions, &attributes, arguments.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(out[1]);
        close(err[1]);
        output_ = out[0];
        if (spawned != 0) {
            close(err[0]);
            CloseOutput();
            throw std::runtime_error("cannot start " + argv[0]);
        }
        errorReader_ = std::thread([this, fd = err[0]] {
            char buffer[4096];
            for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) break;
                const std::lock_guard<std::mutex> guard(lock_);
                errors_.append(buffer, static_cast<size_t>(got));
            }
            close(fd);
            {
                const std::lock_guard<std::mutex> guard(lock_);
                errorsEnded_ = true;
            }
            errorsChanged_.notify_all();
        });
    }
    ~PipedProcess() {
        if (!status_ && pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        CloseOutput();
        errorReader_.join();
    }
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    // The bytes written to standard output and not read yet.
    size_t Unread() const {
        int count = 0;
        return ioctl(output_, FIONREAD, &count) == 0 ? static_cast<size_t>(count) : 0;
    }
    // What standard output holds, once it holds something or has ended, waiting up to `wait`;
    // empty at its end, and when nothing came.
    std::string ReadSome(std::chrono::milliseconds wait) {
        pollfd ready = {output_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(wait.count())) != 1) return {};
        char buffer[65536];
        const ssize_t got = read(output_, buffer, sizeof buffer);
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
    }
    // Reads standard output to its end, pausing between reads as a slow reader does, for at
    // most `bound`.
    std::string ReadToEnd(std::chrono::milliseconds pause, std::chrono::seconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        std::string all;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string some = ReadSome(std::chrono::seconds(1));
            if (some.empty() && Unread() == 0 && ReachedEnd()) break;
            all += some;
            std::this_thread::sleep_for(pause);
        }
        return all;
    }
    void CloseOutput() {
        if (output_ >= 0) close(output_);
        output_ = -1;
    }
    void Signal(int signal) { kill(pid_, signal); }
    void SignalGroup(int signal) { kill(-pid_, signal); }
    // The wait status, or none while it still runs after `wait`.
    std::optional<int> WaitAtMost(std::chrono::seconds wait) {
        testsupport::PollUntil([this] { return Reaped(); }, wait);
        return status_;
    }
    // What standard error holds. Once the process has been reaped, that is all it wrote: the
    // reader thread may not have taken the last of it from the pipe yet, so this waits for the
    // pipe's end (every holder of its write end gone) for a while.
    std::string Stderr() {
        std::unique_lock<std::mutex> guard(lock_);
        if (status_) {
            errorsChanged_.wait_for(guard, std::chrono::seconds(10),
                                    [this] { return errorsEnded_; });
        }
        return errors_;
    }

  private:
    bool Reaped() {
        int status = 0;
        if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return status_.has_value();
    }
    // Standard output was closed by the writer: poll tells a hang-up once the pipe is empty.
    bool ReachedEnd() const {
        pollfd ready = {output_, POLLIN, 0};
        return poll(&ready, 1, 0) == 1 && (ready.revents & POLLHUP) != 0;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    std::optional<int> status_;
    std::mutex lock_;
    std::condition_variable errorsChanged_;
    std::string errors_;
    bool errorsEnded_ = false;
    std::thread errorReader_;
};

std::string Ending(const std::optional<int>& status) {
    if (!status) return "still running";
    if (WIFSIGNALED(*status)) return std::string("ended by ") + sigabbrev_np(WTERMSIG(*status));
    return "exited with " + std::to_string(WEXITSTATUS(*status));
}

std::string EndedBy(int signal) {
    return std::string("ended by ") + sigabbrev_np(signal);
}

// Answers a text that holds "big" with result 5 and an error text of `bigBytes`, any other
// with result 0.
RawHttpServer::Responder BigOrSmallAnswers(size_t bigBytes) {
    const auto big =
        std::make_shared<const std::string>(TriggerReply(5, std::string(bigBytes, 'x')));
    return [big](const std::string& request, size_t) {
        return TRawReply::Close(request.find("big") != std::string::npos ? *big : TriggerReply(0));
    };
}

// Ctrl+C at a terminal reaches the shell and the program it waits for. A program that exits
// after it tells the shell that it handled the signal, and the loop goes on; one that ends by
// the signal stops the loop.
TEST(SendCancel, ASignalStopsAShellLoop) {
    RawHttpServer server;
    server.Push(TRawReply::Hang());
    server.SetResponder(
        [](const std::string&, size_t) { return TRawReply::Close(TriggerReply(0)); });
    PipedProcess shell({"/bin/bash", "-c",
                        "for i in 1 2 3; do \"$0\" --address \"$1\" --text t; done; echo went on",
                        BuiltProgram("quorvane-send"), server.Url()});
    ASSERT_TRUE(server.WaitForRequest(0)) << "the first send never came";
    shell.SignalGroup(SIGINT);
    const std::optional<int> ended = shell.WaitAtMost(std::chrono::seconds(10));
    EXPECT_EQ(Ending(ended), EndedBy(SIGINT));
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(shell.ReadSome(std::chrono::milliseconds(0)), "");
    EXPECT_EQ(shell.Stderr(), "Cancelled\n");
}

// The output's reader takes nothing, and a long line waits for it: a signal still ends the
// run, once the output has not moved for a short while.
TEST(SendCancel, ASignalEndsARunWhoseOutputIsNotRead) {
    const struct {
        const char* Name;
        std::vector<std::string> Arguments;
    } cases[] = {
        {"the line of the last text, --json", {"--json", "--text", "big"}},
        {"a line before the last", {"--text", "big", "--text", "small"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RawHttpServer server;
        server.SetResponder(BigOrSmallAnswers(1024 * 1024));
        std::vector<std::string> argv = {BuiltProgram("quorvane-send"), "--address", server.Url()};
        argv.insert(argv.end(), c.Arguments.begin(), c.Arguments.end());
        PipedProcess send(argv);
        // Half of what a pipe holds unless its reader asks for more: the rest of the line is
        // bound to wait.
        ASSERT_TRUE(testsupport::PollUntil([&send] { return send.Unread() >= 32u * 1024; },
                                           std::chrono::seconds(30)))
            << "the output never filled the pipe";
        send.Signal(SIGTERM);
        // A bound that catches a hang, well above the short while.
        EXPECT_EQ(Ending(send.WaitAtMost(std::chrono::seconds(10))), EndedBy(SIGTERM));
        EXPECT_EQ(send.Stderr(), "Cancelled\n");
    }
}

// A signal while a long line goes to a reader that takes it slowly: the line is finished, no
// line after it is begun, and every line read is whole.
TEST(SendCancel, ASignalWhileALineIsWrittenLeavesItWhole) {
    const struct {
        const char* Name;
        std::vector<std::string> Arguments;
    } cases[] = {
        {"the last text's line", {"--text", "big"}},
        {"a line before the last", {"--text", "big", "--text", "small"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RawHttpServer server;
        server.SetResponder(BigOrSmallAnswers(4u * 1024 * 1024));
        std::vector<std::string> argv = {BuiltProgram("quorvane-send"), "--address", server.Url(),
                                         "--json"};
        argv.insert(argv.end(), c.Arguments.begin(), c.Arguments.end());
        PipedProcess send(argv);
        std::string read = send.ReadSome(std::chrono::seconds(30));
        ASSERT_FALSE(read.empty()) << "nothing came";
        send.Signal(SIGTERM);
        read += send.ReadToEnd(std::chrono::milliseconds(5), std::chrono::seconds(30));
        EXPECT_EQ(Ending(send.WaitAtMost(std::chrono::seconds(10))), EndedBy(SIGTERM));
        EXPECT_EQ(send.Stderr(), "Cancelled\n");
        ASSERT_FALSE(read.empty());
        EXPECT_EQ(read.back(), '\n') << "the last line is cut short after " << read.size();
        std::istringstream lines(read);
        size_t count = 0;
        for (std::string line; std::getline(lines, line); ++count) {
            const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
            ASSERT_TRUE(object.is_object()) << "line " << count << " is broken";
            EXPECT_EQ(object.value("name", ""), "text#1");
        }
        EXPECT_EQ(count, 1u);
    }
}

// `quorvane-send ... | head -n 1`: once the reader has gone, the run ends without a word, by
// SIGPIPE, as Unix tools do.
TEST(SendCancel, AClosedOutputEndsTheRunQuietly) {
    for (const char* form : {"", "--json"}) {
        SCOPED_TRACE(form);
        RawHttpServer server;
        // The second answer waits until the reader has gone, so that its line meets a closed pipe.
        std::promise<void> readerGone;
        std::shared_future<void> gone = readerGone.get_future().share();
        server.SetResponder([gone](const std::string&, size_t index) {
            if (index == 1) gone.wait_for(std::chrono::seconds(10));
            return TRawReply::Close(TriggerReply(0));
        });
        std::vector<std::string> argv = {BuiltProgram("quorvane-send"),
                                         "--address",
                                         server.Url(),
                                         "--text",
                                         "one",
                                         "--text",
                                         "two",
                                         "--text",
                                         "three"};
        if (*form != 0) argv.push_back(form);
        PipedProcess send(argv);
        std::string first;
        while (first.find('\n') == std::string::npos) {
            const std::string some = send.ReadSome(std::chrono::seconds(10));
            if (some.empty()) break;
            first += some;
        }
        ASSERT_NE(first.find("text#1"), std::string::npos) << first;
        send.CloseOutput();
        readerGone.set_value();
        EXPECT_EQ(Ending(send.WaitAtMost(std::chrono::seconds(10))), EndedBy(SIGPIPE));
        EXPECT_EQ(send.Stderr(), "");
    }
}

}  // namespace
