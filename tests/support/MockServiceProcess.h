// Running the built programs from tests: a helper that runs one to its end with given arguments
// and standard input, and a fixture that keeps quorvane-mock-service running on a free loopback
// port while a test talks to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The path of a program built beside the tests.
std::string BuiltProgram(const std::string& name);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer keeps freed memory aside and adds its own shadow memory: a program's resident
// memory says little about the program there.
inline constexpr bool kResidentMemoryTellsTheTruth = false;
#else
inline constexpr bool kResidentMemoryTellsTheTruth = true;
#endif

// An ExecuteTrigger request carrying `inputText` as it stands (markup and all), as the window
// would write it around an escaped text.
std::string RequestEnvelope(const std::string& inputText);

struct ProcessResult {
    std::string Stdout;
    std::string Stderr;
    int ExitCode = -1;       // the exit status, or 128 + the signal that ended the process
    long PeakMemoryKiB = 0;  // the most memory it had resident at once
};

// Runs `program` with `arguments` (no shell), feeds it `input` on standard input, and collects
// everything it writes until it ends. With `stdoutFile` its standard output goes to that existing
// file (such as /dev/full) instead.
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input = "", const std::string& stdoutFile = "");

// A loopback port that the test holds: bound, and listening when asked. Nothing listening on a
// bound port means a connection there is refused at once.
class HeldPort {
  public:
    explicit HeldPort(bool listening);
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    int Port() const { return port_; }

    // Listening only: accepts one connection and reads `count` bytes from it, waiting up to
    // `wait`; raises when they do not come. The connection then stays open while the port is
    // held, with a small receive buffer that is never read again, so that a peer sending more
    // than a few hundred KiB soon has to wait in the middle of it.
    std::string AcceptAndRead(size_t count, std::chrono::seconds wait = std::chrono::seconds(10));

  private:
    int fd_ = -1;
    int port_ = 0;
    int accepted_ = -1;
};

// A started program whose standard output and error are collected while it runs.
class RunningProcess {
  public:
    // Standard input: /dev/null, or a pipe that is held open and never written to, like a
    // terminal that nobody types into.
    enum class Input { Null, HeldOpen };

    RunningProcess(const std::string& program, const std::vector<std::string>& arguments,
                   Input input = Input::Null);
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    // Waits until standard output holds `count` complete lines, or the program closed it; returns
    // the complete lines there are.
    std::vector<std::string> WaitForLines(size_t count);
    // The complete lines of standard output so far.
    std::vector<std::string> Lines();
    // Sends the signal, waits for the end and returns the exit status (128 + signal if killed).
    int Stop(int signal);
    // Waits for the end without a signal.
    int Wait();
    void Signal(int signal);
    // Waits up to `wait` for the end: the exit status, or nothing while it still runs.
    std::optional<int> WaitAtMost(std::chrono::milliseconds wait);
    // Once ended: the signal that ended it, or 0 when it exited (perhaps with 128 + a signal).
    int EndingSignal() const { return endingSignal_; }
    // Waits up to `wait` until the program blocks `signal` in its main thread; false when it
    // does not. A program that takes a signal by waiting for it blocks it first; sent earlier,
    // the signal would still act in its default way.
    bool WaitUntilBlocked(int signal, std::chrono::seconds wait = std::chrono::seconds(10));
    std::string Stdout();
    std::string Stderr();
    // The process id while it runs; -1 once it has ended.
    pid_t Pid() const { return pid_; }

  private:
    void Collect(int fd, std::string& into, bool& closed);
    std::vector<std::string> LinesLocked() const;
    void Ended(int status);

    pid_t pid_ = -1;
    int inputWrite_ = -1;
    int exitCode_ = -1;
    int endingSignal_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string stdout_;
    std::string stderr_;
    bool stdoutClosed_ = false;
    bool stderrClosed_ = false;
    std::thread stdoutReader_;
    std::thread stderrReader_;
};

// quorvane-mock-service with the given options on a free 127.0.0.1 port; started in the
// constructor (a port that another program took in the meantime is retried with a new one).
class MockServiceProcess {
  public:
    explicit MockServiceProcess(const std::vector<std::string>& options = {});

    bool Started() const { return started_; }
    // Why it did not start: its standard error.
    std::string StartFailure() const { return startFailure_; }
    int Port() const { return port_; }
    std::string Address() const;  // "http://127.0.0.1:<port>/"

    // The log lines of the first `count` requests (fewer if the service ended). Only for
    // requests known to have reached it, such as one whose response came back: the service logs
    // a request before it answers.
    std::vector<std::string> WaitForRequestLines(size_t count);
    // The log lines of the requests so far; after Stop, of all of them.
    std::vector<std::string> RequestLines();
    // SIGTERM (or `signal`), then the exit status.
    int Stop(int signal = SIGTERM);
    // The process id while it runs, to look at it from outside (/proc).
    pid_t Pid() const { return process_->Pid(); }
    // What it wrote to standard error so far; all of it after Stop.
    std::string Stderr() { return process_->Stderr(); }

  private:
    std::unique_ptr<RunningProcess> process_;
    bool started_ = false;
    std::string startFailure_;
    int port_ = 0;
};
