#include "SendCredentials.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "common/AsciiText.h"
#include "common/SmallFile.h"
#include "transport/AddressSplit.h"

namespace {

// The words of a netrc file: blank-separated, a word in double quotes may hold blanks and
// backslash escapes, as curl reads them.
std::vector<std::string> NetrcWords(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (at < text.size()) {
        if (blank(text[at])) {
            ++at;
            continue;
        }
        std::string word;
        if (text[at] == '"') {
            for (++at; at < text.size() && text[at] != '"'; ++at) {
                if (text[at] == '\\' && at + 1 < text.size()) {
                    ++at;
                    word += text[at] == 'n'   ? '\n'
                            : text[at] == 'r' ? '\r'
                            : text[at] == 't' ? '\t'
                                              : text[at];
                } else {
                    word += text[at];
                }
            }
            ++at;  // the closing quote
        } else {
            while (at < text.size() && !blank(text[at])) word += text[at++];
        }
        words.push_back(std::move(word));
    }
    return words;
}

struct TNetrcEntry {
    std::string Login;
    std::optional<std::string> Password;
};

// The entries for `host` in the order written, `default` last among them as curl takes it:
// only when no machine entry matched before it.
std::vector<TNetrcEntry> NetrcEntriesFor(const std::string& text, const std::string& host) {
    const std::vector<std::string> words = NetrcWords(text);
    std::vector<TNetrcEntry> entries;
    // The words after "machine HOST" or "default" fill an entry while `taking`.
    bool taking = false;
    const auto start = [&](bool take) {
        taking = take;
        if (taking) entries.emplace_back();
    };
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "default") {
            start(entries.empty());
        } else if (word == "machine") {
            start(i + 1 < words.size() && SameTextAscii(words[++i], host));
        } else if (word == "macdef") {
            // A macro runs to the next empty line; its words are no entries. Rare enough that
            // its body is skipped up to the next keyword instead.
            start(false);
        } else if ((word == "login" || word == "password" || word == "account") &&
                   i + 1 < words.size()) {
            const std::string& value = words[++i];
            if (!taking) continue;
            if (word == "login") entries.back().Login = value;
            if (word == "password") entries.back().Password = value;
        }
    }
    return entries;
}

// Far beyond any list of hosts; a device or a pipe that never ends is not read for ever.
constexpr std::size_t kLargestNetrcFile = std::size_t{16} * 1024 * 1024;

std::string ReadNetrc(const std::string& path) {
    TSmallFile file = ReadSmallFile(path, kLargestNetrcFile);
    if (file.Problem == TSmallFile::TProblem::None) return std::move(file.Bytes);
    throw ESignInError(
        "cannot read the netrc file \"" + path + "\": " +
        (file.Problem == TSmallFile::TProblem::TooLarge ? "larger than 16 MiB" : file.Reason));
}

// The terminal whose echo is off while a password is asked for, its modes before and its modes
// while it asks. Set before the handlers below are installed, so that a signal always finds them
// whole.
int gPromptTerminal = -1;
termios gEchoingModes{};
termios gSilentModes{};

// The signals that end the program while it asks; each would leave the user's shell without echo.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void GiveEchoBackAndEnd(int signal) {
    tcsetattr(gPromptTerminal, TCSANOW, &gEchoingModes);
    // The shell's next prompt starts on a line of its own, as after a typed Enter.
    (void)!write(gPromptTerminal, "\n", 1);
    // Ends by the signal itself once this handler returns, as a shell expects.
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// Ctrl+Z: the shell the user is sent back to, and whatever is typed there while the program is
// stopped, must echo. The echo comes back, the program stops by the signal's own default action,
// and once it is continued (SIGCONT) the echo goes off again and the prompt waits on.
extern "C" void GiveEchoBackAndStop(int) {
    const int savedErrno = errno;
    tcsetattr(gPromptTerminal, TCSANOW, &gEchoingModes);
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction mine {};
    sigaction(SIGTSTP, &stop, &mine);
    // Blocked while its own handler runs; the stop must come now.
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);
    // Continued.
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
    sigaction(SIGTSTP, &mine, nullptr);
    tcsetattr(gPromptTerminal, TCSANOW, &gSilentModes);
    errno = savedErrno;
}

// Turns the terminal's echo off for its lifetime; a signal that ends the program meanwhile turns
// it on again first, and so does Ctrl+Z for as long as the program is stopped. A signal the
// program was started to ignore stays ignored.
class TEchoOff {
  public:
    explicit TEchoOff(int terminal) {
        if (tcgetattr(terminal, &gEchoingModes) != 0) return;
        gPromptTerminal = terminal;
        gSilentModes = gEchoingModes;
        gSilentModes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        struct sigaction restore {};
        restore.sa_handler = GiveEchoBackAndEnd;
        sigemptyset(&restore.sa_mask);
        for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
            sigaction(kEndingSignals[i], nullptr, &before_[i]);
            if (before_[i].sa_handler != SIG_IGN) sigaction(kEndingSignals[i], &restore, nullptr);
        }
        struct sigaction stop {};
        stop.sa_handler = GiveEchoBackAndStop;
        sigemptyset(&stop.sa_mask);
        // The read of the prompt goes on after the stop instead of ending with what was typed.
        stop.sa_flags = SA_RESTART;
        sigaction(SIGTSTP, nullptr, &beforeStop_);
        if (beforeStop_.sa_handler != SIG_IGN) sigaction(SIGTSTP, &stop, nullptr);
        tcsetattr(terminal, TCSAFLUSH, &gSilentModes);
        on_ = true;
    }
    ~TEchoOff() {
        if (!on_) return;
        tcsetattr(gPromptTerminal, TCSAFLUSH, &gEchoingModes);
        for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
            sigaction(kEndingSignals[i], &before_[i], nullptr);
        }
        sigaction(SIGTSTP, &beforeStop_, nullptr);
        gPromptTerminal = -1;
    }
    TEchoOff(const TEchoOff&) = delete;
    TEchoOff& operator=(const TEchoOff&) = delete;

  private:
    bool on_ = false;
    struct sigaction before_[std::size(kEndingSignals)]{};
    struct sigaction beforeStop_ {};
};

}  // namespace

std::string AskPasswordOnTerminal(const std::string& user, TPasswordFor whose) {
    const bool proxy = whose == TPasswordFor::Proxy;
    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) {
        throw ESignInError(proxy ? "no terminal to ask for the proxy password of \"" + user +
                                       "\": give --proxy-user USER:PASSWORD"
                                 : "no terminal to ask for the password of \"" + user +
                                       "\": give --user USER:PASSWORD or a netrc file");
    }
    std::string password;
    {
        const TEchoOff echoOff(tty);
        // As curl words it.
        const std::string prompt = std::string("Enter ") + (proxy ? "proxy" : "host") +
                                   " password for user '" + user + "':";
        (void)!write(tty, prompt.data(), prompt.size());
        char c = 0;
        while (read(tty, &c, 1) == 1 && c != '\n') password += c;
    }
    (void)!write(tty, "\n", 1);
    close(tty);
    return password;
}

std::string HomeNetrcPath() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return {};
    return std::string(home) + "/.netrc";
}

std::optional<TCredentials> GatherCredentials(const TSignInOptions& options,
                                              const std::string& host) {
    std::vector<TNetrcEntry> entries;
    if (options.NetrcFile) entries = NetrcEntriesFor(ReadNetrc(*options.NetrcFile), host);
    if (!options.User) {
        if (entries.empty()) return std::nullopt;
        return TCredentials{entries.front().Login, entries.front().Password.value_or("")};
    }
    const auto [user, password] = SplitUserArgument(*options.User);
    if (password) return TCredentials{user, *password};
    for (const TNetrcEntry& entry : entries) {
        if (entry.Login == user && entry.Password) return TCredentials{user, *entry.Password};
    }
    return TCredentials{user, AskPasswordOnTerminal(user, TPasswordFor::Service)};
}

void TakeSignInOption(TSignInOptions& options, int which, char* value) {
    if (which == kSignInUser) {
        if (options.User) throw TUsageError{"give --user only once"};
        options.User = TakeUserArgument(value);
        return;
    }
    if (options.NetrcFile) throw TUsageError{"give --netrc or --netrc-file only once"};
    options.NetrcFile = which == kSignInNetrc ? HomeNetrcPath() : std::string(value);
}

std::unique_ptr<ICredentialsProvider> SignInFor(const TSignInOptions& options,
                                                const std::string& address) {
    // An address that is no URL fails each send on its own; nothing to sign in to.
    const std::optional<TAddressParts> parts = SplitAddress(address);
    if (!parts) return nullptr;
    std::optional<TCredentials> credentials = GatherCredentials(options, parts->Host);
    if (!credentials) return nullptr;
    return std::make_unique<TGivenCredentials>(std::move(*credentials));
}

TUserArgument SplitUserArgument(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return {text, std::nullopt};
    return {text.substr(0, colon), text.substr(colon + 1)};
}

std::string TakeUserArgument(char* argument) {
    std::string taken = argument;
    const size_t colon = taken.find(':');
    if (colon != std::string::npos) BlankInProcessList(argument, colon + 1);
    return taken;
}

std::optional<TCredentials> TGivenCredentials::AskCredentials(const TCredentialsQuestion&) {
    return credentials_;
}
