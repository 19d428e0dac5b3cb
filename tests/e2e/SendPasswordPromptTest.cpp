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
class TProgramOnTerminal {
  public:
    TProgramOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& stdoutFile, const std::string& stderrFile) {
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

}  // namespace
