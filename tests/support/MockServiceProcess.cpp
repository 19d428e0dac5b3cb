/*
 * Starts programs as child processes with their standard streams redirected, collects what they
 * print and reaps them. RunProgram does this in one call; RunningProcess keeps the child going and
 * gathers its output on two threads that share the text and a condition variable under one mutex.
 * MockServiceProcess builds on it: it finds a free port, starts the service there and waits for
 * its first line before any requests are counted. HeldPort occupies a loopback port, with or
 * without listening. System calls that fail mostly end in an exception carrying the errno text.
 */
#include "MockServiceProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace {

// Reports the current errno, so it has to be called right after the failing call, or with errno
// set by hand as in Spawn.
[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

struct Pipe {
    int Read = -1;
    int Write = -1;
    // Both ends close on exec, so no child inherits another's pipe and keeps it open.
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) Fail("pipe2");
        Read = fds[0];
        Write = fds[1];
    }
};

// Setting the descriptor to -1 makes a second close of the same variable do nothing, instead of
// hitting a number that has been reused since.
void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Starts the program with the given descriptors as its standard input, output and error; an
// input of -1 is /dev/null.
pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments, int input,
            int output, int error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) {
        // dup2 clears close-on-exec on the copy, so the child keeps these three descriptors while
        // the pipes' own ends vanish at exec.
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error, STDERR_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // posix_spawn returns its error number instead of setting errno, which Fail reads.
        errno = rc;
        Fail("posix_spawn " + program);
    }
    return pid;
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The shell's convention: a child killed by SIGKILL, signal 9, gives 137, which keeps it apart
    // from ordinary small exit codes.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The wait status, as waitpid gives it. `peakKiB`, when given, receives the most memory the
// process had resident.
int WaitForStatus(pid_t pid, long* peakKiB = nullptr) {
    int status = 0;
    rusage usage{};
    // wait4 reports the memory use of this one child; getrusage would give a figure over all
    // children reaped so far. On Linux ru_maxrss is in KiB.
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) Fail("wait4");
    }
    if (peakKiB) *peakKiB = usage.ru_maxrss;
    return status;
}

int WaitForExit(pid_t pid, long* peakKiB = nullptr) {
    return ExitCodeOf(WaitForStatus(pid, peakKiB));
}

// Waits until `fd` has something to read; raises once `deadline` has passed.
void WaitReadable(int fd, std::chrono::steady_clock::time_point deadline, const std::string& what) {
    for (;;) {
        // Worked out anew on each round, so interrupted polls do not stretch the wait. Less than a
        // whole millisecond left rounds down to 0 and counts as too late.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error(what + ": nothing came in time");
        pollfd ready = {fd, POLLIN, 0};
        const int count = poll(&ready, 1, static_cast<int>(left.count()));
        if (count > 0) return;
        if (count < 0 && errno != EINTR) Fail("poll");
    }
}

// Writes everything, stopping quietly when the reader has gone (its exit status tells the rest).
void WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote > 0) {
            done += static_cast<size_t>(wrote);
        } else if (errno != EINTR) {
            return;
        }
    }
}

// The port is free again when this returns, so another process can take it before the caller binds
// it. MockServiceProcess tries again for that reason.
int FreeLoopbackPort() {
    HeldPort port(false);
    return port.Port();
}

}  // namespace

// The text goes in as it stands, without escaping: a "<" or "&" in it reaches the service as
// markup.
std::string RequestEnvelope(const std::string& inputText) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>)"
           R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">)"
           R"(<SOAP-ENV:Body><NS1:ExecuteTrigger xmlns:NS1="WEBSRVISERTRG">)"
           "<AInputText>" +
           inputText + "</AInputText></NS1:ExecuteTrigger></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string BuiltProgram(const std::string& name) {
    return std::string(QUORVANE_BINARY_DIR) + "/" + name;
}

// Feeds the input on a thread of its own while this one drains both outputs. Done one after the
// other, a child blocked on a full output pipe would stop reading its input, and both sides would
// wait for each other. The child is reaped after both outputs have ended.
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input, const std::string& stdoutFile) {
    Pipe in;
    Pipe out;
    Pipe err;
    if (!stdoutFile.empty()) {
        // The file takes the place of the pipe. It must already exist, since it is opened without
        // O_CREAT, and it is not truncated. out.Read becomes -1, which poll ignores, so just
        // stderr is counted as open and Stdout stays empty.
        CloseFd(out.Read);
        CloseFd(out.Write);
        out.Write = open(stdoutFile.c_str(), O_WRONLY | O_CLOEXEC);
        if (out.Write < 0) Fail("open " + stdoutFile);
    }
    const pid_t pid = Spawn(program, arguments, in.Read, out.Write, err.Write);
    // The parent has to drop its copies of the child's ends: while it held a write end, the reads
    // below would never see the end of the output.
    CloseFd(in.Read);
    CloseFd(out.Write);
    CloseFd(err.Write);
    std::thread writer([&] {
        WriteAll(in.Write, input);
        // Closing the write end is what tells the child that its input is over.
        CloseFd(in.Write);
    });
    ProcessResult result;
    pollfd fds[2] = {{out.Read, POLLIN, 0}, {err.Read, POLLIN, 0}};
    std::string* into[2] = {&result.Stdout, &result.Stderr};
    int openCount = 2;
    if (fds[0].fd < 0) --openCount;
    char buffer[65536];
    while (openCount > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            Fail("poll");
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up sets revents as well, so the read that returns 0 is reached even when no
            // data is left.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                into[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other stream goes on alone.
                fds[i].fd = -1;
                --openCount;
            }
        }
    }
    writer.join();
    result.ExitCode = WaitForExit(pid, &result.PeakMemoryKiB);
    return result;
}

// Bound but not listening, the port refuses connections while staying taken. When listening, the
// kernel completes connections on its own, so a client can connect and send before AcceptAndRead
// is called.
HeldPort::HeldPort(bool listening) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) Fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("bind");
    if (listening && listen(fd_, 4) != 0) Fail("listen");
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        Fail("getsockname");
    }
    port_ = ntohs(address.sin_port);
}

HeldPort::~HeldPort() {
    CloseFd(accepted_);
    CloseFd(fd_);
}

// One deadline covers the accept and all the reads together. The accepted connection stays open
// after the return, with anything beyond `count` unread, until the next call or the destructor
// closes it.
std::string HeldPort::AcceptAndRead(size_t count, std::chrono::seconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    WaitReadable(fd_, deadline, "accept");
    CloseFd(accepted_);
    accepted_ = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted_ < 0) Fail("accept4");
    // A size set by hand also keeps the kernel from growing the buffer as the reads go on.
    const int smallBuffer = 64 * 1024;
    if (setsockopt(accepted_, SOL_SOCKET, SO_RCVBUF, &smallBuffer, sizeof smallBuffer) != 0) {
        Fail("setsockopt SO_RCVBUF");
    }
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < count) {
        WaitReadable(accepted_, deadline, "read");
        // Asks for no more than is missing: with a count of 10 and 7 bytes in hand it reads at
        // most 3.
        const ssize_t got = read(accepted_, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (got > 0) {
            bytes.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            throw std::runtime_error("the connection ended after " + std::to_string(bytes.size()) +
                                     " bytes");
        } else if (errno != EINTR) {
            Fail("read");
        }
    }
    return bytes;
}

RunningProcess::RunningProcess(const std::string& program,
                               const std::vector<std::string>& arguments, Input input) {
    std::optional<Pipe> in;
    if (input == Input::HeldOpen) in.emplace();
    Pipe out;
    Pipe err;
    pid_ = Spawn(program, arguments, in ? in->Read : -1, out.Write, err.Write);
    if (in) {
        CloseFd(in->Read);
        // Kept open so that the child sees no end of input while it runs; Ended() closes it.
        inputWrite_ = in->Write;
    }
    CloseFd(out.Write);
    CloseFd(err.Write);
    // The readers run from the start, so the child does not stall on a full pipe while the test is
    // busy elsewhere. Each owns its descriptor, which Collect closes.
    stdoutReader_ = std::thread([this, fd = out.Read] { Collect(fd, stdout_, stdoutClosed_); });
    stderrReader_ = std::thread([this, fd = err.Read] { Collect(fd, stderr_, stderrClosed_); });
}

RunningProcess::~RunningProcess() {
    // A pid_ above 0 means the child has not been reaped. Stopping it also joins the reader
    // threads, which must end before the members they use are destroyed.
    if (pid_ > 0) Stop(SIGKILL);
}

void RunningProcess::Collect(int fd, std::string& into, bool& closed) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Locked after the read, since a read may block for long and would otherwise keep the test
        // from looking at the text so far.
        const std::lock_guard<std::mutex> lock(mutex_);
        if (got <= 0) {
            closed = true;
            changed_.notify_all();
            break;
        }
        into.append(buffer, static_cast<size_t>(got));
        changed_.notify_all();
    }
    close(fd);
}

std::vector<std::string> RunningProcess::LinesLocked() const {
    std::vector<std::string> lines;
    size_t start = 0;
    // Counts finished lines alone: "a\nb" gives just "a" until the next newline arrives.
    for (size_t end; (end = stdout_.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(stdout_.substr(start, end - start));
    }
    return lines;
}

std::vector<std::string> RunningProcess::Lines() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return LinesLocked();
}

// Sleeps until enough lines are there or stdout has ended, so a child that dies early yields fewer
// lines than asked for instead of a hang. There is no time limit for a child that stays alive and
// silent.
std::vector<std::string> RunningProcess::WaitForLines(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    changed_.wait(lock, [&] {
        lines = LinesLocked();
        return lines.size() >= count || stdoutClosed_;
    });
    if (lines.size() > count) lines.resize(count);
    return lines;
}

int RunningProcess::Stop(int signal) {
    Signal(signal);
    return Wait();
}

void RunningProcess::Signal(int signal) {
    // After reaping, pid_ is -1, and kill with -1 would signal every process the user may signal;
    // the check prevents that.
    if (pid_ > 0) kill(pid_, signal);
}

int RunningProcess::Wait() {
    // A second call skips the wait and returns the remembered exit code.
    if (pid_ > 0) Ended(WaitForStatus(pid_));
    return exitCode_;
}

std::optional<int> RunningProcess::WaitAtMost(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (pid_ > 0) {
        int status = 0;
        // WNOHANG returns 0 while the child runs. The deadline is checked after this call, so even
        // a wait of 0 notices a child that has already ended.
        const pid_t ended = waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            Ended(status);
        } else if (ended < 0 && errno != EINTR) {
            Fail("waitpid");
        } else if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return exitCode_;
}

// Called once per child, after its status was taken. Joining the readers makes the collected
// output complete, so Stdout() and Stderr() hold everything once Wait() or Stop() has returned.
// The mutex is not held here, as the readers need it to finish.
void RunningProcess::Ended(int status) {
    exitCode_ = ExitCodeOf(status);
    endingSignal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    pid_ = -1;
    CloseFd(inputWrite_);
    if (stdoutReader_.joinable()) stdoutReader_.join();
    if (stderrReader_.joinable()) stderrReader_.join();
}

bool RunningProcess::WaitUntilBlocked(int signal, std::chrono::seconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const std::string statusFile = "/proc/" + std::to_string(pid_) + "/status";
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        std::ifstream status(statusFile);
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) != 0) continue;
            // SigBlk is a hexadecimal mask in which signal n has bit n - 1: SIGTERM, 15, is bit
            // 14, so a mask of 4000 has it blocked. stoull skips the tab after the colon.
            const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
            if ((blocked >> (signal - 1)) & 1) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::string RunningProcess::Stdout() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return stdout_;
}

std::string RunningProcess::Stderr() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return stderr_;
}

MockServiceProcess::MockServiceProcess(const std::vector<std::string>& options) {
    // The free port may be taken by someone else before the service binds it: try another.
    for (int attempt = 0; attempt < 20 && !started_; ++attempt) {
        port_ = FreeLoopbackPort();
        std::vector<std::string> arguments = {"--listen", "127.0.0.1:" + std::to_string(port_)};
        arguments.insert(arguments.end(), options.begin(), options.end());
        process_ =
            std::make_unique<RunningProcess>(BuiltProgram("quorvane-mock-service"), arguments);
        // Comes back empty when the service ended without printing, so a failed start is noticed
        // at once.
        const std::vector<std::string> lines = process_->WaitForLines(1);
        if (lines.size() == 1 && lines[0].find("listening on") != std::string::npos) {
            started_ = true;
            break;
        }
        // Waiting first joins the stderr reader, so the failure text read next is whole.
        process_->Wait();
        startFailure_ = process_->Stderr();
        // Only a taken port is worth another attempt; any other failure would repeat, so the loop
        // ends with its text in startFailure_.
        if (startFailure_.find("address already in use") == std::string::npos) break;
    }
}

std::string MockServiceProcess::Address() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::vector<std::string> MockServiceProcess::WaitForRequestLines(size_t count) {
    // The first line is the announcement of the address, not a request: for 2 requests this waits
    // for 3 lines and drops the first.
    std::vector<std::string> lines = process_->WaitForLines(count + 1);
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
}

std::vector<std::string> MockServiceProcess::RequestLines() {
    std::vector<std::string> lines = process_->Lines();
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
}

int MockServiceProcess::Stop(int signal) {
    return process_->Stop(signal);
}
