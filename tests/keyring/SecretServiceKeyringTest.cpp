// The window with the desktop's real keyring: GNOME Keyring on a session bus of the test's own,
// so that nothing of the user's desktop is read or changed. A program of its own, since a process
// keeps the first session bus it connects to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../e2e/TriggerReplies.h"
#include "../gui/FMainTestSupport.h"
#include "RawHttpServer.h"
#include "SignInServer.h"
#include "TempFolder.h"
#include "app/CredentialsMemory.h"
#include "app/Keyring.h"

// POSIX leaves this declaration to the program; EnvironmentWith walks the array up to its null
// entry.
extern char** environ;

namespace {

using testsupport::RawHttpServer;
using testsupport::SignInResponder;
using testsupport::TSignInScheme;

// Both share one user name, so a check that tells them apart rests on the password alone.
const TCredentials kRight{"operator", "pw-R1ght-7c"};
const TCredentials kNewer{"operator", "pw-N3wer-7c"};

// A program started by the test, with `input` on its standard input and its standard output
// readable; ended (by its own id) when the object goes.
class TChild {
  public:
    // When a pipe cannot be made, pid_ stays -1 and output_ null, and Started() is false. Once the
    // fork has worked Started() is true even if the program cannot be run: that shows as an empty
    // first line from ReadLine.
    TChild(const std::vector<std::string>& command, const std::vector<std::string>& environment,
           const std::string& input = "") {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            const int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, 2);
            // The copies on 0, 1 and 2 remain. If the child kept in[1], it would hold its own
            // standard input open and never see its end.
            for (int fd : {in[0], in[1], out[0], out[1], devNull}) close(fd);
            std::vector<char*> argv;
            for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (const std::string& entry : environment) {
                envp.push_back(const_cast<char*>(entry.c_str()));
            }
            // Both arrays must end in a null pointer. They borrow the characters of `command` and
            // `environment`, which stay alive until the exec replaces the process.
            envp.push_back(nullptr);
            execvpe(argv[0], argv.data(), envp.data());
            // Reached only when the exec failed. _exit leaves without running the exit handlers or
            // flushing the buffers copied from the test program.
            _exit(127);
        }
        // With out[1] still open here, reading output_ would never come to an end after the child
        // has exited.
        close(in[0]);
        close(out[1]);
        // Written in one go before anything is read, so the input has to be short enough for the
        // pipe's buffer. The close after it gives the child the end of its input, even when there
        // is none.
        if (!input.empty()) (void)!write(in[1], input.data(), input.size());
        close(in[1]);
        output_ = fdopen(out[0], "r");
    }
    ~TChild() {
        if (output_ != nullptr) std::fclose(output_);
        // This guard matters: kill with -1 would signal every process the user may signal, and
        // with 0 the test's own process group.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    // A copy would close the same stream and signal the same process id a second time.
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    bool Started() const { return pid_ > 0 && output_ != nullptr; }
    // The next line it writes, without its line end; empty at its end.
    std::string ReadLine() {
        // Blocks until a line or the end arrives. An empty line and the end look alike to the
        // caller, and a line over 1023 characters comes in pieces.
        char line[1024];
        if (output_ == nullptr || std::fgets(line, sizeof line, output_) == nullptr) return {};
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }

  private:
    pid_t pid_ = -1;
    std::FILE* output_ = nullptr;
};

// The inherited environment with `overrides` in place of the entries of the same name. The compare
// includes the '=': "HOME=/t" drops what starts with the five characters "HOME=" but leaves
// "HOMEPAGE=x". Each override needs its '=', since without one find gives npos, the length becomes
// 0 and every inherited entry matches.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        bool replaced = false;
        for (const std::string& override : overrides) {
            replaced = replaced || text.compare(0, override.find('=') + 1, override, 0,
                                                override.find('=') + 1) == 0;
        }
        if (!replaced) environment.push_back(text);
    }
    environment.insert(environment.end(), overrides.begin(), overrides.end());
    return environment;
}

// The name becomes part of a shell command, so it must be a plain program name.
bool ProgramInstalled(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// One private session bus for the whole program, made before anything connects to a bus.
class PrivateSessionBus : public ::testing::Environment {
  public:
    // Runs before the first test. A failure is only noted here; the fixture's SetUp then skips
    // each test with that reason.
    void SetUp() override {
        if (!ProgramInstalled("dbus-daemon")) {
            failure_ = "dbus-daemon is not installed (Debian package dbus)";
            return;
        }
        // --nofork keeps the daemon the direct child, so the id that TChild ends is the daemon's;
        // --print-address=1 sends the address to the pipe.
        bus_ = std::make_unique<TChild>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
            EnvironmentWith({}));
        address_ = bus_->Started() ? bus_->ReadLine() : std::string();
        if (address_.empty()) {
            failure_ = "dbus-daemon --session did not start";
            return;
        }
        // The 1 overwrites the desktop's address, which this process would otherwise connect to.
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    void TearDown() override { bus_.reset(); }

    static const std::string& Failure() { return failure_; }
    static const std::string& Address() { return address_; }

  private:
    std::unique_ptr<TChild> bus_;
    static inline std::string failure_;
    static inline std::string address_;
};

// Registered while globals are initialised, before the tests are run. GoogleTest owns the object
// and deletes it.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

// Only asks whether the name has an owner; the question does not start a service.
bool SecretServiceAnswers() {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.secrets"));
}

// GTEST_SKIP returns from the enclosing function only, which must therefore return void; a test
// calling a helper that uses this has to check IsSkipped() itself. The line on stderr makes the
// skip visible in a run that still counts as passed.
#define SKIP_LOUDLY(reason)                                                              \
    do {                                                                                 \
        std::fprintf(stderr, "\n*** SKIPPED: the keyring cannot be tested here: %s\n\n", \
                     std::string(reason).c_str());                                       \
        GTEST_SKIP() << "the keyring cannot be tested here: " << (reason);               \
    } while (false)

class SecretServiceKeyringTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!PrivateSessionBus::Failure().empty()) SKIP_LOUDLY(PrivateSessionBus::Failure());
        Accept(kRight);
    }

    // GNOME Keyring on the test's bus, unlocked with a login keyring of its own.
    void StartKeyring() {
        if (!ProgramInstalled("gnome-keyring-daemon")) {
            SKIP_LOUDLY("gnome-keyring-daemon is not installed (Debian package gnome-keyring)");
        }
        // The daemon's home, data, configuration and runtime folders all lie in the test's own
        // folder, which keeps the user's keyrings out of it.
        const std::string home = folder.Path().string();
        keyringDaemon = std::make_unique<TChild>(
            std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock",
                                     "--components=secrets"},
            EnvironmentWith({"HOME=" + home, "XDG_DATA_HOME=" + home + "/data",
                             "XDG_RUNTIME_DIR=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                             "DBUS_SESSION_BUS_ADDRESS=" + PrivateSessionBus::Address()}),
            "keyring-test-pw");
        // A bound against a hang, not a measure: the daemon takes its name when it is ready.
        const bool up = keyringDaemon->Started() &&
                        RunEventsUntil(SecretServiceAnswers, std::chrono::seconds(30));
        if (!up) SKIP_LOUDLY("gnome-keyring-daemon did not take org.freedesktop.secrets");
    }

    // Called again in the middle of a test, this plays a password change on the service.
    void Accept(const TCredentials& credentials) {
        server.SetResponder(SignInResponder(TSignInScheme::Basic, credentials, TriggerReply(0)));
    }

    // A window with the real keyring, as the program makes it, and scripted dialogs.
    std::unique_ptr<TMainForm> OpenWindow() {
        auto form = std::make_unique<TMainForm>();
        auto scripted = std::make_unique<TScriptedDialogs>();
        // The form owns the dialogs; this pointer is taken before the move and follows the newest
        // window. Use it only while that window lives.
        dialogs = scripted.get();
        form->SetDialogs(std::move(scripted));
        form->eAddress->setText(QString::fromStdString(server.Url("/soap")));
        form->eText->setPlainText("text");
        return form;
    }

    static void Send(TMainForm& form) {
        form.btnSendText->click();
        WaitUntilSendEnds(form);
    }

    // What the keyring holds under `key`, once a store or delete that was started has ended.
    static bool WaitUntilStored(const std::string& key, const std::optional<TCredentials>& held) {
        // Each try reads anew while events run. std::nullopt waits for nothing to be stored;
        // otherwise user name and password must both match, so an older password under the same
        // key does not count.
        return RunEventsUntil([&] {
            const std::optional<TCredentials> now = TSecretServiceKeyring().Read(key);
            if (!held) return !now.has_value();
            return now && now->UserName == held->UserName && now->Password == held->Password;
        });
    }

    // Members go in reverse order: the daemon is stopped before the folder that holds its files.
    TTempFolder folder{"quorvane-keyring"};
    std::unique_ptr<TChild> keyringDaemon;
    RawHttpServer server;
    TScriptedDialogs* dialogs = nullptr;
};

TEST_F(SecretServiceKeyringTest, WithoutASecretServiceTheBoxIsNotShown) {
    // The premise of the test: it starts no keyring, so nothing may own the name on the private
    // bus.
    ASSERT_FALSE(SecretServiceAnswers()) << "a keyring runs on the test's own bus";
    EXPECT_FALSE(TSecretServiceKeyring().Available());

    auto form = OpenWindow();
    dialogs->CredentialAnswers.push_back(kRight);
    // The scripted user would say yes, yet the one question must come without the offer and the
    // send must still succeed.
    dialogs->RememberInKeyring = true;
    Send(*form);
    EXPECT_EQ(dialogs->KeyringOffers, std::vector<bool>{false});
    EXPECT_EQ(form->ResultLog(), "OK\r\n");
}

TEST_F(SecretServiceKeyringTest, StoredThenReadByTheNextWindowAndDeletedWhenRefused) {
    StartKeyring();
    // StartKeyring's skip ended only that helper; without this the test would go on with no
    // keyring.
    if (IsSkipped()) return;
    std::string key;
    {
        auto first = OpenWindow();
        dialogs->CredentialAnswers.push_back(kRight);
        dialogs->RememberInKeyring = true;
        Send(*first);
        EXPECT_EQ(first->ResultLog(), "OK\r\n");
        ASSERT_EQ(dialogs->KeyringOffers, std::vector<bool>{true});
        // Taken from the question the window really asked, so the test looks under the same key as
        // the window.
        key = CredentialsKeyOf(dialogs->CredentialQuestions.at(0));
        // The store may end after the send does; a second window opened earlier could find nothing
        // and ask.
        ASSERT_TRUE(WaitUntilStored(key, kRight));
    }

    {
        // This window has dialogs of its own with no answers scripted: the credentials can come
        // only from the keyring.
        auto second = OpenWindow();
        Send(*second);
        EXPECT_TRUE(dialogs->CredentialQuestions.empty()) << "asked in spite of the keyring";
        EXPECT_EQ(second->ResultLog(), "OK\r\n");
        EXPECT_TRUE(dialogs->Errors.empty());
    }

    // The password was changed on the service: the stored one goes, and the user is asked.
    Accept(kNewer);
    auto third = OpenWindow();
    // The keyring still gives kRight, the server refuses it, and the single question is marked
    // Refused. Remembering is not asked for here, and the key must end up empty, holding neither
    // the old password nor the new one.
    dialogs->CredentialAnswers.push_back(kNewer);
    Send(*third);
    EXPECT_EQ(third->ResultLog(), "OK\r\n");
    ASSERT_EQ(dialogs->CredentialQuestions.size(), 1u);
    EXPECT_TRUE(dialogs->CredentialQuestions[0].Refused);
    EXPECT_TRUE(WaitUntilStored(key, std::nullopt)) << "the refused password is still stored";
}

}  // namespace
