// quorvane-send: the window's send from a shell. It sends a text, a file or standard input to
// ExecuteTrigger and prints what the window would append to its result log; a failure prints the
// error box text instead. SIGINT or SIGTERM cancels the send as the window's Cancel does.
// With -v it tells on standard error how the exchange went, as it goes.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/ErrorText.h"
#include "common/Exceptions.h"
#include "common/SendControl.h"
#include "common/SendDetails.h"
#include "service/IWebSrviTrg1.h"
#include "service/TriggerCall.h"
#include "settings/SettingsLocation.h"
#include "text/TextFileLoader.h"
#include "text/WideText.h"

namespace {

constexpr const char* kProgram = "quorvane-send";
constexpr int kExitOk = 0;
constexpr int kExitNonZeroResult = 1;
constexpr int kExitFailed = 2;
constexpr int kExitUsage = 64;
// A cancelled run exits with 128 + the signal, as a shell reports a program that the signal ended.
constexpr int kExitSignalBase = 128;
constexpr const char* kCancelled = "Cancelled";

TSettingsFiles WindowSettingsFiles();

std::string Usage() {
    return std::string(
               "Usage: quorvane-send [--address URL] [--text TEXT | --file PATH | -]\n"
               "                     [-v] [--connect-timeout SECONDS] [--max-time SECONDS]\n"
               "Sends a text to ExecuteTrigger and prints what the window's result log "
               "would show.\n"
               "  --address URL              the service address (default: the window's "
               "setting in\n"
               "                             ") +
           SettingsFileToRead(WindowSettingsFiles()) + ", else " + kDefaultTriggerAddress +
           ")\n"
           "  --text TEXT                send TEXT (UTF-8) as it stands\n"
           "  --file PATH                send the text of a file, decoded and joined as Send "
           "file does\n"
           "  -                          send standard input, read like a file (the default)\n"
           "  -v, --verbose              tell on standard error how the exchange goes: \"* \" "
           "what is\n"
           "                             done, \"> \" the request head, \"< \" the response "
           "head; then\n"
           "                             a failed send's body excerpt and fault, and the time "
           "taken\n"
           "  --connect-timeout SECONDS  give up connecting after SECONDS (default 60)\n"
           "  --max-time SECONDS         give up the whole exchange after SECONDS (default "
           "600);\n"
           "                             both take decimals, such as 2.5\n"
           "  --help                     show this text\n"
           "  --version                  show the version\n"
           "SIGINT or SIGTERM cancels the send: nothing on standard output, \"Cancelled\" "
           "last on standard error.\n"
           "Exit status: 0 result 0, 1 another result, 2 the send failed, 64 usage error,\n"
           "130 cancelled by SIGINT, 143 cancelled by SIGTERM.\n";
}

struct UsageError {
    std::string Message;
};

enum class Source { StandardInput, Text, File };

struct Options {
    std::optional<std::string> Address;
    Source From = Source::StandardInput;
    std::string Value;  // the text or the file name
    std::optional<std::chrono::milliseconds> ConnectTimeout;
    std::optional<std::chrono::milliseconds> MaxTime;
    bool Verbose = false;
    bool Help = false;
    bool Version = false;
};

// An option that may be given once; `read` takes its value from the command line.
template <typename T, typename Read>
void SetOnce(std::optional<T>& option, const std::string& name, Read read) {
    if (option) throw UsageError{"give " + name + " only once"};
    option = read();
}

// The longest time limit handed on: libcurl keeps its limits in a long of milliseconds, which is
// 32 bits wide on some platforms. Nobody waits 24 days for an answer.
constexpr std::chrono::milliseconds kLongestLimit{2147483647};

// A time limit in seconds, decimals allowed ("0.5", "2.25"); read the same in every locale.
std::chrono::milliseconds SecondsValue(const std::string& name, const std::string& text) {
    double seconds = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, seconds);
    if (error != std::errc() || stop != end || !std::isfinite(seconds) || seconds <= 0) {
        throw UsageError{name + " needs a number of seconds above 0, not \"" + text + "\""};
    }
    // Rounded up: a limit below a millisecond must not become 0, which libcurl takes for none.
    const double milliseconds =
        std::min(std::ceil(seconds * 1000), static_cast<double>(kLongestLimit.count()));
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(milliseconds));
}

void SetSource(Options& options, bool& sourceGiven, Source from, std::string value) {
    if (sourceGiven) throw UsageError{"give only one of --text, --file and -"};
    sourceGiven = true;
    options.From = from;
    options.Value = std::move(value);
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    bool sourceGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::optional<std::string> inlineValue;
        if (const size_t equals = name.find('='); name.rfind("--", 0) == 0 && equals != name.npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        const auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= argc) throw UsageError{name + " needs a value"};
            return argv[++i];
        };
        if (name == "--help" && !inlineValue) {
            options.Help = true;
        } else if (name == "--version" && !inlineValue) {
            options.Version = true;
        } else if ((name == "-v" || name == "--verbose") && !inlineValue) {
            options.Verbose = true;
        } else if (name == "--address") {
            SetOnce(options.Address, name, value);
        } else if (name == "--connect-timeout") {
            SetOnce(options.ConnectTimeout, name, [&] { return SecondsValue(name, value()); });
        } else if (name == "--max-time") {
            SetOnce(options.MaxTime, name, [&] { return SecondsValue(name, value()); });
        } else if (name == "--text") {
            SetSource(options, sourceGiven, Source::Text, value());
        } else if (name == "--file") {
            SetSource(options, sourceGiven, Source::File, value());
        } else if (name == "-") {
            SetSource(options, sourceGiven, Source::StandardInput, {});
        } else {
            throw UsageError{"unknown argument \"" + std::string(argv[i]) + "\""};
        }
    }
    if (options.From == Source::Text &&
        WideToNarrow(NarrowToWide(options.Value)) != options.Value) {
        throw UsageError{"--text is not valid UTF-8"};
    }
    return options;
}

// The settings of the window, `quorvane` in this folder: the file it would read, beside it or in
// the configuration folders when installed. That file is only read here, never created.
TSettingsFiles WindowSettingsFiles() {
    const std::string self = RunningExecutablePath();
    if (self.empty()) return {};
    return CurrentSettingsFiles((std::filesystem::path(self).parent_path() / "quorvane").string());
}

std::string ConfiguredAddress() {
    return ReadSettingsString(WindowSettingsFiles(), "Settings", "Address", kDefaultTriggerAddress);
}

// Wakes a poll() from another thread: an eventfd reads as ready once written to.
class TWakeEvent {
  public:
    TWakeEvent() : fd_(eventfd(0, EFD_CLOEXEC)) {
        if (fd_ < 0)
            throw Exception(std::string("Cannot wait for standard input: ") + std::strerror(errno));
    }
    ~TWakeEvent() { close(fd_); }
    TWakeEvent(const TWakeEvent&) = delete;
    TWakeEvent& operator=(const TWakeEvent&) = delete;
    int Fd() const { return fd_; }
    void Wake() const { eventfd_write(fd_, 1); }

  private:
    int fd_;
};

[[noreturn]] void ThrowStandardInputFailure() {
    throw Exception(std::string("Cannot read standard input: ") + std::strerror(errno));
}

// Standard input may be a terminal or a pipe that nobody closes, where a read() would never end
// for a cancel. So the read waits in poll() on standard input and on an event that the cancel
// wakes; a signal handler that interrupts read() instead could strike just before the call
// that then blocks.
std::string ReadStandardInput(TSendControl& control) {
    const TWakeEvent cancelled;
    const TWakerScope wakeOnCancel(&control, [&cancelled] { cancelled.Wake(); });
    pollfd waitFor[] = {{STDIN_FILENO, POLLIN, 0}, {cancelled.Fd(), POLLIN, 0}};
    std::string bytes;
    char buffer[65536];
    for (;;) {
        control.ThrowIfCancelled();
        if (poll(waitFor, 2, -1) < 0) {
            if (errno == EINTR) continue;
            ThrowStandardInputFailure();
        }
        if (waitFor[0].revents == 0) continue;
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            return bytes;
        } else if (errno != EINTR) {
            ThrowStandardInputFailure();
        }
    }
}

std::u16string TextToSend(const Options& options, TSendControl& control) {
    switch (options.From) {
        case Source::Text:
            return NarrowToWide(options.Value);
        case Source::File:
            return LoadFileText(options.Value);
        case Source::StandardInput:
            break;
    }
    return DecodeFileText(ReadStandardInput(control), "standard input");
}

// SIGINT and SIGTERM cancel the send. They are blocked in every thread and taken by one thread
// with sigwaitinfo, so that the cancel runs as ordinary code rather than in a signal handler.
class TCancelOnSignal {
  public:
    // Blocks the signals before starting its thread: every thread started later (this one,
    // libcurl's resolver) inherits the mask, so none of them meets a signal in the default way.
    explicit TCancelOnSignal(TSendControl& control) {
        const sigset_t signals = Signals();
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        watcher_ = std::thread([this, &control] { Watch(control); });
    }
    ~TCancelOnSignal() { Stop(); }
    TCancelOnSignal(const TCancelOnSignal&) = delete;
    TCancelOnSignal& operator=(const TCancelOnSignal&) = delete;

    // Ends the watch; returns the signal that cancelled the send, or 0. When none came, the
    // signals take their default action again: the send is over and nothing is left to
    // cancel, and a standard output that stalls must not keep the process from ending.
    int Stop() {
        if (!watcher_.joinable()) return signal_;
        pthread_kill(watcher_.native_handle(), SIGTERM);
        watcher_.join();
        if (signal_ == 0) {
            const sigset_t signals = Signals();
            pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        }
        return signal_;
    }

  private:
    static sigset_t Signals() {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        return signals;
    }

    void Watch(TSendControl& control) {
        const sigset_t signals = Signals();
        siginfo_t info{};
        // Only an interruption (EINTR) can make it fail.
        while (sigwaitinfo(&signals, &info) < 0) {
        }
        // Stop ends the watch with a signal that this process sends to this thread; its sender
        // tells it from one that came from outside.
        if (info.si_pid == getpid()) return;
        signal_ = info.si_signo;
        control.Cancel();
    }

    std::thread watcher_;
    int signal_ = 0;  // written by the watcher, read after joining it
};

// What a send came to: its outcome, or the error box text of its failure, or neither when it
// was aborted.
struct SendEnd {
    std::optional<TriggerOutcome> Outcome = {};
    std::optional<std::string> Failure = {};
};

SendEnd RunSend(const Options& options, TSendControl& control) {
    try {
        const std::string address = options.Address ? *options.Address : ConfiguredAddress();
        const std::u16string text = TextToSend(options, control);
        // Reading a file or standard input may have taken a while: a cancel then sends nothing.
        control.ThrowIfCancelled();
        TSendLimits limits;
        limits.Connect = options.ConnectTimeout.value_or(limits.Connect);
        limits.Total = options.MaxTime.value_or(limits.Total);
        return {.Outcome = CallTrigger(address, text, nullptr, &control, limits)};
    } catch (const EAbort&) {
        return {};
    } catch (const Exception& error) {
        return {.Failure = ErrorBoxText(error.Message())};
    } catch (const std::exception& error) {
        return {.Failure = ErrorBoxText(error.what())};
    }
}

// -v: the exchange on standard error as it happens, marked as curl marks it: "* " what the tool
// does, "> " what went out, "< " what came back. Each line goes out in one write, whole, from the
// thread that runs the send.
class TStandardErrorTrace : public ISendTrace {
  public:
    void Trace(TKind kind, std::string_view line) override {
        std::string text = kind == TKind::RequestHead ? "> " : kind == TKind::Info ? "* " : "< ";
        text += line;
        text += '\n';
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
};

// Hands on each line of `text`, split at CR LF, LF or CR; a line break at the very end closes
// the last line rather than starting an empty one.
void ForEachLine(std::string_view text, const std::function<void(std::string_view)>& take) {
    while (!text.empty()) {
        const size_t end = text.find_first_of("\r\n");
        take(text.substr(0, end));
        if (end == text.npos) return;
        text.remove_prefix(end + (text.substr(end, 2) == "\r\n" ? 2 : 1));
    }
}

// What -v adds once the send is over: for a failed send what the answer said, and then the time
// the whole send took.
void TraceEnd(ISendTrace& trace, const TSendDetails& details, bool failed) {
    const auto info = [&trace](std::string_view line) {
        trace.Trace(ISendTrace::TKind::Info, line);
    };
    if (failed) {
        ForEachLine(BodyExcerptText(details.BodyStart), [&trace](std::string_view line) {
            trace.Trace(ISendTrace::TKind::ResponseBody, line);
        });
        if (details.Fault) {
            const std::pair<const char*, const std::string&> fields[] = {
                {"Fault code: ", details.Fault->FaultCode},
                {"Fault actor: ", details.Fault->FaultActor},
                {"Fault detail: ", details.Fault->Detail},
            };
            for (const auto& [label, value] : fields) {
                if (!value.empty()) ForEachLine(label + value, info);
            }
        }
    }
    char elapsed[64];
    std::snprintf(elapsed, sizeof elapsed, "Elapsed %.2f s",
                  std::chrono::duration<double>(details.Took).count());
    info(elapsed);
}

// One write per entry; the log's CR LF after each entry becomes "\n" here.
bool PrintEntries(const std::vector<WideString>& entries) {
    for (const WideString& entry : entries) {
        std::string line = WideToNarrow(entry);
        line += '\n';
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) return false;
    }
    return std::fflush(stdout) == 0;
}

int Send(const Options& options) {
    TSendControl control;
    TStandardErrorTrace trace;
    if (options.Verbose) control.SetTrace(&trace);
    // First, before any thread starts.
    TCancelOnSignal cancelOnSignal(control);
    const auto started = std::chrono::steady_clock::now();
    const SendEnd end = RunSend(options, control);
    control.Details().Took = std::chrono::steady_clock::now() - started;
    const int signal = cancelOnSignal.Stop();
    if (options.Verbose) TraceEnd(trace, control.Details(), end.Failure.has_value());
    // A signal that came before the result is printed cancels the run even when the answer had
    // just arrived: the person who sent it no longer waits for that answer.
    if (signal != 0) {
        std::fprintf(stderr, "%s\n", kCancelled);
        return kExitSignalBase + signal;
    }
    if (end.Failure) {
        std::fprintf(stderr, "%s\n", end.Failure->c_str());
        return kExitFailed;
    }
    if (!end.Outcome) return kExitFailed;
    if (!PrintEntries(TriggerLogEntries(*end.Outcome))) {
        std::fprintf(stderr, "%s: cannot write to standard output: %s\n", kProgram,
                     std::strerror(errno));
        return kExitFailed;
    }
    return end.Outcome->Result == 0 ? kExitOk : kExitNonZeroResult;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe on standard output is a write error to report, not a silent death.
    signal(SIGPIPE, SIG_IGN);
    Options options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "%s: %s\n%s", kProgram, error.Message.c_str(), Usage().c_str());
        return kExitUsage;
    }
    if (options.Help || options.Version) {
        const std::string text =
            options.Help ? Usage() : std::string(kProgram) + " " + QUORVANE_VERSION + "\n";
        if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) return kExitFailed;
        return kExitOk;
    }
    return Send(options);
}
