// quorvane-send asks on the terminal for a password left out of -u USER or --proxy-user USER:
// without echo, and a signal while it waits gives the terminal its echo back before the program
// ends by that signal, nothing sent. The program runs on a pseudo-terminal of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ForwardProxy.h"
#include "MockServiceProcess.h"
#include "RawHttpServer.h"
#include "SignInServer.h"
#include "TempFolder.h"
#include "TriggerReplies.h"

namespace {

using testsupport::ForwardProxy;
using testsupport::RawHttpServer;
using testsupport::SignInResponder;
using testsupport::TSignInScheme;

// A program whose controlling terminal is a pseudo-terminal held by the test: what it writes to
// the terminal is read from the master side, what is typed is written there. Standard input is
// /dev/null; standard output and error go to files.
//
// As a Job, the program runs as a shell runs a job: in a process group of its own, in the
// terminal's foreground, under a parent that waits for it in the same session. Only then does
// Ctrl+Z stop it; the kernel does not stop a group that has no such parent (an orphaned one).
// The parent ends as the program ended, so that the test reads the program's end from it.
class TProgramOnTerminal {
  public:
    enum class TRun { SessionLeader, Job };

    TProgramOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& stdoutFile, const std::string& stderrFile,
                       TRun run = TRun::SessionLeader) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const std::string slaveName = ptsname(master_);
        // Held open here so that the terminal's modes can still be read once the program ended.
        slave_ = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        std::vector<std::string> words = {program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ != 0) return;
        // The child: only calls that are safe after a fork in a threaded process.
        setsid();
        const int terminal = open(slaveName.c_str(), O_RDWR);
        const int input = open("/dev/null", O_RDONLY);
        const int output = open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errors = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (terminal < 0 || input < 0 || output < 0 || errors < 0 ||
            ioctl(terminal, TIOCSCTTY, 0) != 0) {
            _exit(120);
        }
        dup2(input, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        dup2(errors, STDERR_FILENO);
        if (run == TRun::Job) RunAsJob(terminal);
        execv(argv[0], argv.data());
        _exit(121);
    }

    ~TProgramOnTerminal() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    TProgramOnTerminal(const TProgramOnTerminal&) = delete;
    TProgramOnTerminal& operator=(const TProgramOnTerminal&) = delete;

    bool Started() const { return pid_ > 0 && slave_ >= 0; }

    // Reads the terminal until it shows `text`; false when it does not within `wait`.
    bool WaitForScreen(std::string_view text, std::chrono::seconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (screen_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            ReadScreen(std::chrono::milliseconds(100));
        }
        return true;
    }
    // What the program wrote to the terminal so far.
    std::string Screen() {
        ReadScreen(std::chrono::milliseconds(0));
        return screen_;
    }
    void Type(std::string_view keys) { (void)!write(master_, keys.data(), keys.size()); }
    bool Echoes() const {
        termios modes{};
        return tcgetattr(slave_, &modes) == 0 && (modes.c_lflag & ECHO) != 0;
    }
    void Signal(int signal) const { kill(pid_, signal); }
    // The terminal's foreground process group: the program's, once it runs.
    pid_t ForegroundGroup() const { return tcgetpgrp(master_); }
    // Whether `process` is stopped (job control), as /proc tells it.
    static bool Stopped(pid_t process) {
        std::ifstream in("/proc/" + std::to_string(process) + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const auto nameEnd = stat.rfind(')');
        return nameEnd != std::string::npos && nameEnd + 2 < stat.size() &&
               stat[nameEnd + 2] == 'T';
    }
    // The wait status once the program ended, or none when it runs on after `wait`.
    std::optional<int> WaitForEnd(std::chrono::seconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!status_ && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return status_;
    }

  private:
    // In the forked child, the terminal's session leader: forks the program into a group of its
    // own, puts that group in the foreground and waits for it, then ends as it ended. Returns in
    // the program's process, which goes on to exec.
    static void RunAsJob(int terminal) {
        const pid_t job = fork();
        if (job < 0) _exit(122);
        if (job == 0) {
            setpgid(0, 0);
            // The leader's group is in the foreground still: a background group would be
            // stopped for changing it.
            signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(terminal, getpgrp());
            signal(SIGTTOU, SIG_DFL);
            return;
        }
        setpgid(job, job);
        int status = 0;
        while (waitpid(job, &status, 0) < 0) {
        }
        if (WIFSIGNALED(status)) {
            signal(WTERMSIG(status), SIG_DFL);
            kill(getpid(), WTERMSIG(status));
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 123);
    }

    void ReadScreen(std::chrono::milliseconds wait) {
        pollfd ready{.fd = master_, .events = POLLIN, .revents = 0};
        while (poll(&ready, 1, static_cast<int>(wait.count())) == 1 &&
               (ready.revents & POLLIN) != 0) {
            char bytes[256];
            const ssize_t count = read(master_, bytes, sizeof bytes);
            if (count <= 0) return;
            screen_.append(bytes, static_cast<size_t>(count));
            wait = std::chrono::milliseconds(0);
        }
    }

    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string screen_;
};

const std::string kPassword = "keeper-9Zq";

struct TPromptCase {
    const char* Name;
    // "{proxy}" stands for the proxy's address.
    std::vector<std::string> Options;
    std::string Prompt;
    // 0: the password is typed; else this signal comes while the prompt waits.
    int Signal = 0;
};

TEST(SendPasswordPrompt, AsksWithoutEchoAndGivesTheEchoBackOnASignal) {
    const std::string hostPrompt = "Enter host password for user 'operator':";
    const std::string proxyPrompt = "Enter proxy password for user 'gate':";
    const std::vector<std::string> throughProxy = {"--proxy", "{proxy}", "--proxy-user",
                                                   "gate",    "--user",  "operator:" + kPassword};
    const std::vector<TPromptCase> cases = {
        {.Name = "--user, typed", .Options = {"--user", "operator"}, .Prompt = hostPrompt},
        {.Name = "--proxy-user, typed", .Options = throughProxy, .Prompt = proxyPrompt},
        {.Name = "--user, SIGINT",
         .Options = {"--user", "operator"},
         .Prompt = hostPrompt,
         .Signal = SIGINT},
        {.Name = "--user, SIGTERM",
         .Options = {"--user", "operator"},
         .Prompt = hostPrompt,
         .Signal = SIGTERM},
        {.Name = "--proxy-user, SIGINT",
         .Options = throughProxy,
         .Prompt = proxyPrompt,
         .Signal = SIGINT},
    };
    for (const TPromptCase& c : cases) {
        SCOPED_TRACE(c.Name);
        RawHttpServer service;
        service.SetResponder(
            SignInResponder(TSignInScheme::Basic, {"operator", kPassword}, TriggerReply(0)));
        ForwardProxy proxy({.basicUser = "gate:" + kPassword});
        std::vector<std::string> arguments = {"--address", service.Url("/soap"), "--text",
                                              "x",         "--max-time",         "20"};
        for (const std::string& option : c.Options) {
            arguments.push_back(option == "{proxy}" ? proxy.Url() : option);
        }
        TTempFolder folder;
        TProgramOnTerminal send(BuiltProgram("quorvane-send"), arguments, folder.File("out"),
                                folder.File("err"));
        ASSERT_TRUE(send.Started());

        ASSERT_TRUE(send.WaitForScreen(c.Prompt, std::chrono::seconds(20))) << send.Screen();
        EXPECT_FALSE(send.Echoes());
        if (c.Signal == 0) {
            send.Type(kPassword + "\n");
        } else {
            send.Signal(c.Signal);
        }
        const std::optional<int> status = send.WaitForEnd(std::chrono::seconds(30));
        ASSERT_TRUE(status.has_value());

        EXPECT_TRUE(send.Echoes());
        EXPECT_EQ(send.Screen().find(kPassword), std::string::npos) << send.Screen();
        if (c.Signal == 0) {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
                << *status << ReadFileBytes(folder.File("err"));
            EXPECT_EQ(ReadFileBytes(folder.File("out")), "OK\n");
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.Signal) << *status;
        EXPECT_EQ(ReadFileBytes(folder.File("out")), "");
        EXPECT_EQ(service.RequestCount(), 0u);
        EXPECT_TRUE(proxy.Heads().empty());
    }
}

// Waits up to `wait` for `holds` to become true; false when it does not.
template <typename Condition>
bool WaitUntil(Condition holds, std::chrono::seconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Ctrl+Z at the prompt stops the program with the terminal's echo on, for the shell and whatever
// the user types there meanwhile; once continued, the prompt takes the password unseen again.
TEST(SendPasswordPrompt, CtrlZGivesTheEchoBackWhileStopped) {
    const std::string prompt = "Enter host password for user 'operator':";
    RawHttpServer service;
    service.SetResponder(
        SignInResponder(TSignInScheme::Basic, {"operator", kPassword}, TriggerReply(0)));
    TTempFolder folder;
    TProgramOnTerminal send(BuiltProgram("quorvane-send"),
                            {"--address", service.Url("/soap"), "--text", "x", "--max-time", "20",
                             "--user", "operator"},
                            folder.File("out"), folder.File("err"), TProgramOnTerminal::TRun::Job);
    ASSERT_TRUE(send.Started());
    ASSERT_TRUE(send.WaitForScreen(prompt, std::chrono::seconds(20))) << send.Screen();
    EXPECT_FALSE(send.Echoes());
    const pid_t program = send.ForegroundGroup();
    ASSERT_GT(program, 0);

    send.Type("\x1a");  // Ctrl+Z
    ASSERT_TRUE(
        WaitUntil([&] { return TProgramOnTerminal::Stopped(program); }, std::chrono::seconds(10)));
    EXPECT_TRUE(send.Echoes());

    kill(program, SIGCONT);
    EXPECT_TRUE(WaitUntil([&] { return !send.Echoes(); }, std::chrono::seconds(10)));
    send.Type(kPassword + "\n");
    const std::optional<int> status = send.WaitForEnd(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << *status << ReadFileBytes(folder.File("err"));
    EXPECT_EQ(ReadFileBytes(folder.File("out")), "OK\n");
    EXPECT_TRUE(send.Echoes());
    EXPECT_EQ(send.Screen().find(kPassword), std::string::npos) << send.Screen();
}

}  // namespace
