#include "transport/DesktopProxyProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "common/Exceptions.h"
#include "common/FileDescriptor.h"
#include "common/SendControl.h"
#include "common/TrimText.h"

extern char** environ;

namespace {

constexpr const char* kProgramName = "quorvane-proxy-lookup";

// The started program, killed and reaped on every way out that has not waited for its end.
class TChild {
  public:
    explicit TChild(pid_t pid) : pid_(pid) {}
    ~TChild() { Kill(); }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    void Kill() noexcept {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        Wait();
    }

    // The status waitpid gives; the program's end has been waited for after it.
    int Wait() noexcept {
        int status = 0;
        while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_;
};

// Starts the program with standard output on `output`, standard input empty and standard error
// shared (libproxy's own complaints belong where the sender's go). Signals the sender blocks or
// ignores are the program's in their default way again.
pid_t Start(const std::string& program, const std::string& url, int output, std::string& failure) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string argument = url;
    std::string name = program;
    char* arguments[] = {name.data(), argument.data(), nullptr};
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

// How the program ended, in words, when it gave no answer.
std::string EndText(int status, const std::string& output) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 1 && !output.empty()) return output;
    if (WIFSIGNALED(status)) {
        return std::string(kProgramName) + " ended by signal " + std::to_string(WTERMSIG(status));
    }
    return std::string(kProgramName) + " ended with status " +
           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
           (output.empty() ? "" : ": " + output);
}

}  // namespace

TDesktopProxyAnswer TDesktopProxyProcess::ProxiesFor(const std::string& url,
                                                     const TDesktopProxyWait& wait) {
    TDesktopProxyAnswer answer;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        answer.Failure = std::string("no pipe for ") + kProgramName + ": " + std::strerror(errno);
        return answer;
    }
    const FileDescriptor reading(ends[0]);
    FileDescriptor writing(ends[1]);
    const FileDescriptor wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.Get() < 0) {
        answer.Failure = std::string("no event for ") + kProgramName + ": " + std::strerror(errno);
        return answer;
    }
    std::string failure;
    const pid_t pid = Start(program_, url, writing.Get(), failure);
    if (pid < 0) {
        answer.Failure = failure;
        return answer;
    }
    TChild child(pid);
    // Only the program holds the writing end now: its end closes the pipe.
    writing.Close();
    const TWakerScope waker(wait.Control, [fd = wake.Get()] {
        const std::uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    });

    std::string output;
    for (;;) {
        if (wait.Control && wait.Control->Cancelled()) {
            child.Kill();
            throw EAbort();
        }
        int timeout = -1;
        if (wait.Deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *wait.Deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                child.Kill();
                answer.TimedOut = true;
                return answer;
            }
            timeout =
                static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60000));
        }
        pollfd watched[2] = {{reading.Get(), POLLIN, 0}, {wake.Get(), POLLIN, 0}};
        if (::poll(watched, 2, timeout) < 0 && errno != EINTR) {
            child.Kill();
            answer.Failure =
                std::string("waiting for ") + kProgramName + ": " + std::strerror(errno);
            return answer;
        }
        if (watched[0].revents == 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(reading.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    const int status = child.Wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        answer.Failure = EndText(status, std::string(TrimBlanks(output, " \t\r\n")));
        return answer;
    }
    std::string_view rest = output;
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        const std::string_view line = TrimBlanks(rest.substr(0, newline), " \t\r");
        if (!line.empty()) answer.Proxies.emplace_back(line);
        rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
    }
    answer.FromPac = DesktopUsesPac(sources_);
    return answer;
}

std::string ProxyLookupProgram() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside = self.parent_path() / kProgramName;
        if (access(beside.c_str(), X_OK) == 0) return beside.string();
    }
    return std::string(QUORVANE_INSTALL_LIBEXECDIR) + "/quorvane/" + kProgramName;
}
