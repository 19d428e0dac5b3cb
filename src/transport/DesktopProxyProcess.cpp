#include "transport/DesktopProxyProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "common/Exceptions.h"
#include "common/SendControl.h"
#include "common/TrimText.h"

extern char** environ;

namespace {

constexpr const char* kProgramName = "quorvane-proxy-lookup";

// Starts the program with standard input and output on `socket`, standard error shared
// (libproxy's own complaints belong where the sender's go). Signals the sender blocks or ignores
// are the program's in their default way again.
pid_t Start(const std::string& program, int socket, std::string& failure) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, socket, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, socket, STDOUT_FILENO);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string name = program;
    char* arguments[] = {name.data(), nullptr};
    pid_t pid = -1;
    const int result =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        failure = program + " could not be started: " + std::strerror(result);
        return -1;
    }
    return pid;
}

// How the program ended, in words, with what it had written before (NUL bytes as spaces).
std::string EndText(int status, std::string output) {
    if (WIFSIGNALED(status)) {
        return std::string(kProgramName) + " ended by signal " + std::to_string(WTERMSIG(status));
    }
    std::replace(output.begin(), output.end(), '\0', ' ');
    const std::string_view written = TrimBlanks(output, " \t\r\n");
    return std::string(kProgramName) + " ended with status " +
           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
           (written.empty() ? "" : ": " + std::string(written));
}

// A whole reply read from the front of `output`: its fields and the bytes it took; none while it
// is not complete.
struct TReply {
    std::vector<std::string> Fields;
    std::size_t Length = 0;
};

std::optional<TReply> WholeReply(const std::string& output) {
    TReply reply;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = output.find('\0', start);
        if (end == std::string::npos) return std::nullopt;
        if (end == start) {
            reply.Length = end + 1;
            return reply;
        }
        reply.Fields.push_back(output.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

std::string ProxyLookupReply(const TLibproxyAnswer& answer) {
    std::string reply;
    const auto field = [&reply](const std::string& text) {
        reply += text;
        reply.push_back('\0');
    };
    if (!answer.Failure.empty()) {
        field("failed");
        field(answer.Failure);
    } else {
        field("ok");
        for (const std::string& proxy : answer.Proxies) field(proxy);
    }
    reply.push_back('\0');
    return reply;
}

struct TDesktopProxyProcess::TTurn {
    TDesktopProxyProcess& owner;
    ~TTurn() { owner.GiveBackTurn(); }
};

TDesktopProxyProcess::~TDesktopProxyProcess() {
    Stop();
}

bool TDesktopProxyProcess::TakeTurn(const TDesktopProxyWait& wait) {
    std::unique_lock<std::mutex> guard(lock_);
    while (busy_) {
        if (wait.Control && wait.Control->Cancelled()) throw EAbort();
        if (!wait.Deadline) {
            turnFree_.wait(guard);
        } else if (turnFree_.wait_until(guard, *wait.Deadline) == std::cv_status::timeout) {
            if (busy_) return false;
        }
    }
    if (wait.Control && wait.Control->Cancelled()) throw EAbort();
    busy_ = true;
    return true;
}

void TDesktopProxyProcess::GiveBackTurn() {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        busy_ = false;
    }
    turnFree_.notify_all();
}

bool TDesktopProxyProcess::EnsureRunning(std::string& failure) {
    // A program that ended between two questions (crashed, killed by someone) is replaced.
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        socket_.Close();
    }
    if (pid_ > 0) return true;
    int ends[2];
    // A socket rather than two pipes: one descriptor each way, a write to a program that has
    // gone fails instead of raising SIGPIPE, and the program sees at once when the sender has gone.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        failure = std::string("no socket for ") + kProgramName + ": " + std::strerror(errno);
        return false;
    }
    socket_.Reset(ends[0]);
    // Only the program holds the other end once it runs: its end closes the socket.
    const FileDescriptor programs(ends[1]);
    pid_ = Start(program_, programs.Get(), failure);
    if (pid_ < 0) socket_.Close();
    return pid_ > 0;
}

void TDesktopProxyProcess::Stop() noexcept {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Reap();
    }
    socket_.Close();
}

int TDesktopProxyProcess::Reap() noexcept {
    int status = 0;
    while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    socket_.Close();
    return status;
}

TDesktopProxyAnswer TDesktopProxyProcess::ProxiesFor(const std::string& url,
                                                     const TDesktopProxyWait& wait) {
    TDesktopProxyAnswer answer;
    if (url.find('\0') != std::string::npos) {
        answer.Failure = "an address with a NUL byte cannot be looked up";
        return answer;
    }
    const FileDescriptor wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.Get() < 0) {
        answer.Failure = std::string("no event for ") + kProgramName + ": " + std::strerror(errno);
        return answer;
    }
    // Wakes this send both while it waits for its turn and while it waits for the answer. The
    // lock is taken and let go before notifying, so that the wake cannot fall between a check of
    // the cancel and the wait that follows it.
    const TWakerScope waker(wait.Control, [this, fd = wake.Get()] {
        const std::uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
        { const std::lock_guard<std::mutex> guard(lock_); }
        turnFree_.notify_all();
    });
    if (!TakeTurn(wait)) {
        answer.TimedOut = true;
        return answer;
    }
    const TTurn turn{*this};

    if (!EnsureRunning(answer.Failure)) return answer;
    std::string question = url;
    question.push_back('\0');
    for (std::size_t sent = 0; sent < question.size();) {
        const ssize_t wrote =
            ::send(socket_.Get(), question.data() + sent, question.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) {
            answer.Failure =
                std::string(kProgramName) + " could not be asked: " + std::strerror(errno);
            Stop();
            return answer;
        }
        sent += static_cast<std::size_t>(wrote);
    }

    std::string output;
    std::optional<TReply> reply;
    while (!(reply = WholeReply(output))) {
        if (wait.Control && wait.Control->Cancelled()) {
            Stop();
            throw EAbort();
        }
        int timeout = -1;
        if (wait.Deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *wait.Deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                Stop();
                answer.TimedOut = true;
                return answer;
            }
            timeout =
                static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60000));
        }
        pollfd watched[2] = {{socket_.Get(), POLLIN, 0}, {wake.Get(), POLLIN, 0}};
        if (::poll(watched, 2, timeout) < 0 && errno != EINTR) {
            answer.Failure =
                std::string("waiting for ") + kProgramName + ": " + std::strerror(errno);
            Stop();
            return answer;
        }
        if (watched[0].revents == 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(socket_.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            answer.Failure = EndText(Reap(), output);
            return answer;
        }
        output.append(buffer, static_cast<std::size_t>(got));
    }
    const std::vector<std::string>& fields = reply->Fields;
    const bool alone = reply->Length == output.size();
    if (alone && fields.size() == 2 && fields[0] == "failed") {
        answer.Failure = fields[1];
    } else if (alone && !fields.empty() && fields[0] == "ok") {
        answer.Proxies.assign(fields.begin() + 1, fields.end());
        answer.FromPac = DesktopUsesPac(sources_);
    } else {
        // Bytes the program should not have written: what it says next cannot be trusted either.
        std::replace(output.begin(), output.end(), '\0', ' ');
        answer.Failure = std::string(kProgramName) + " answered what it should not: " +
                         std::string(TrimBlanks(output, " \t\r\n"));
        Stop();
    }
    return answer;
}

std::string ProxyLookupProgram() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside = self.parent_path() / kProgramName;
        if (access(beside.c_str(), X_OK) == 0) return beside.string();
    }
    if (const char* named = std::getenv("QUORVANE_PROXY_LOOKUP"); named && *named) return named;
    return std::string(QUORVANE_INSTALL_LIBEXECDIR) + "/quorvane/" + kProgramName;
}
