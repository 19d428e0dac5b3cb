// quorvane-send: the window's send from a shell. It sends texts, files or standard input to
// ExecuteTrigger, one after the other on one kept connection, and prints what the window would
// append to its result log; a failure prints the error box text instead. SIGINT or SIGTERM
// cancels the run as the window's Cancel does, and then ends the process by that signal. With -v
// it tells on standard error how each exchange went, as it goes.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CancelOnSignal.h"
#include "CommandLine.h"
#include "LineWriter.h"
#include "SendCredentials.h"
#include "SendInputs.h"
#include "SendProgress.h"
#include "SendReport.h"
#include "SendRun.h"
#include "common/ErrorText.h"
#include "common/Exceptions.h"
#include "common/SecondsText.h"
#include "common/SendControl.h"
#include "common/SendDetails.h"
#include "service/TriggerCall.h"
#include "settings/AddressSetting.h"
#include "settings/ConnectionSettings.h"
#include "settings/SettingsLocation.h"
#include "text/LineSplit.h"
#include "text/WideText.h"

namespace {

constexpr const char* kProgram = "quorvane-send";
// Answers from this size on are mapped on their own (see RunSends).
constexpr int kMappedAnswerBytes = 1 << 20;

TSettingsFiles WindowSettingsFiles();

// The help as it prints. SETTINGS_FILE and DEFAULT_ADDRESS stand for the file this run reads and
// the address it falls back on.
// clang-format off
constexpr std::string_view kUsage = R"(Usage: quorvane-send [options] [INPUT...]    INPUT: --text TEXT | --file PATH | -
Sends texts to ExecuteTrigger, in the order given, and prints what the window's result
log would show.
  --address URL              the service address (default: the window's setting in
                             SETTINGS_FILE, else DEFAULT_ADDRESS)
  --text TEXT                send TEXT (UTF-8) as it stands
  --file PATH                send the text of a file, decoded and joined as Send file does
  -                          send standard input, read like a file (the default;
                             once only)
  --lines                    send every line of every input as a text of its own
                             (without its line break; empty lines are skipped)
  --no-names                 leave out the "NAME: " before each line
  --keep-going               go on after a failed send (default: stop there)
  --json                     print one JSON object per text instead (JSON Lines):
                             name, result, errorText, error, seconds
  --parallel N               up to N sends at once on N connections (1 to 64, default 1);
                             the output keeps the order of the inputs
  -q, --quiet                no progress line (shown only when standard error is a
                             terminal, for several texts or a body over 1 MiB)
  -v, --verbose              tell on standard error how the exchange goes: "* " what is
                             done, "> " the request head, "< " the response head; then
                             a failed send's body excerpt and fault, and the time taken
  --cacert FILE              trust only the authorities in FILE (PEM): it replaces
                             the system's store (default: CAFile of [Connection])
  --cert FILE[:PASSPHRASE]   offer the client certificate in FILE: PEM, with its key
                             unless --key names one, or PKCS#12 (told by content);
                             "\:" for a colon in FILE (default: ClientCertificate)
  --cert-type PEM|P12        read --cert's FILE as this form
  --key FILE                 the PEM key of a PEM certificate (default: ClientKey)
  --proxy URL                send through this proxy: http://, https:// or socks5://
                             HOST:PORT; "" or direct for none (default: http_proxy,
                             https_proxy, all_proxy and no_proxy from the environment)
  --noproxy LIST             hosts reached without the proxy, comma-separated (* for all)
  --proxy-user USER[:PASSWORD]  sign in to the proxy when it asks (Basic, Digest, NTLM)
  --connect-timeout SECONDS  give up connecting after SECONDS (default 60)
  --max-time SECONDS         give up each exchange after SECONDS (default 600);
                             both take decimals, such as 2.5
  -u, --user USER[:PASSWORD] sign in to the service as USER when it asks (Basic, Digest,
                             NTLM); without a password, it is asked for on the terminal
  --netrc                    take the name and password for the service's host from
                             ~/.netrc
  --netrc-file FILE          the same from FILE
  --help                     show this text
  --version                  show the version
With several inputs, or several lines of one input under --lines, each line printed
starts with the text's name and ": ": the file name, - or text#N, and :LINE with --lines.
Control characters from a service are shown as \xNN.
Each input is read when its turn comes. The connection is kept between sends.
Without --keep-going a failed send stops the run: the sends under way are cancelled,
and the inputs never sent are named on standard error.
SIGINT or SIGTERM cancels the run: nothing more on standard output, "Cancelled" last on
standard error, and the program ends by that signal (a shell shows 130 or 143). A
closed standard output ends it quietly, by SIGPIPE.
Exit status: 0 every result 0, 1 another result, 2 a send failed, 64 usage error.
)";
// clang-format on

std::string Usage() {
    std::string usage(kUsage);
    const auto fillIn = [&usage](std::string_view mark, const std::string& value) {
        usage.replace(usage.find(mark), mark.size(), value);
    };
    // The address first: a settings file's path could hold the other mark, the address cannot.
    fillIn("DEFAULT_ADDRESS", kDefaultTriggerAddress);
    fillIn("SETTINGS_FILE", SettingsFileToRead(WindowSettingsFiles()));
    return usage;
}

struct Options {
    std::optional<std::string> Address;
    std::vector<TInput> Inputs;  // none: standard input
    bool EachLine = false;
    bool NoNames = false;
    bool KeepGoing = false;
    bool Json = false;
    int Parallel = 1;
    bool Quiet = false;
    std::optional<std::chrono::milliseconds> ConnectTimeout;
    std::optional<std::chrono::milliseconds> MaxTime;
    std::optional<std::string> Proxy;
    std::optional<std::string> NoProxy;
    std::optional<std::string> ProxyUser;  // USER[:PASSWORD]; never shown
    bool Verbose = false;
    std::optional<std::string> CAFile;
    std::optional<std::string> ClientCertificate;
    std::string Passphrase;  // of --cert; never shown
    std::optional<TCertificateType> CertificateType;
    std::optional<std::string> ClientKey;
    TSignInOptions SignIn;
    bool Help = false;
    bool Version = false;
};

// An argument in a message, in quotes; it may have come from a file or a service by way of a
// script, and is shown with its controls escaped like their words.
std::string Quoted(const std::string& argument) {
    return "\"" + ShowableText(argument, TLineBreaks::Escape) + "\"";
}

// An option that may be given once; `read` takes its value from the command line.
template <typename T, typename Read>
void SetOnce(std::optional<T>& option, const std::string& name, Read read) {
    if (option) throw TUsageError{"give " + name + " only once"};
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
        throw TUsageError{name + " needs a number of seconds above 0, not " + Quoted(text)};
    }
    // Rounded up: a limit below a millisecond must not become 0, which libcurl takes for none.
    const double milliseconds =
        std::min(std::ceil(seconds * 1000), static_cast<double>(kLongestLimit.count()));
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(milliseconds));
}

// A file name given to an option: none is no file.
std::string FileNameValue(const std::string& name, const std::string& text) {
    if (text.empty()) throw TUsageError{name + " needs a file name"};
    return text;
}

// --cert's FILE[:PASSPHRASE], as curl reads it: the first colon not escaped as "\:" ends the
// file name; "\\" is one backslash.
std::pair<std::string, std::string> CertificateAndPassphrase(const std::string& text) {
    std::string file;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\\' && at + 1 < text.size() && (text[at + 1] == ':' || text[at + 1] == '\\')) {
            file += text[++at];
        } else if (c == ':') {
            return {file, text.substr(at + 1)};
        } else {
            file += c;
        }
    }
    return {file, {}};
}

// Overwrites `count` bytes of a command-line argument from `at` on, as curl does with a secret:
// the process list (`ps`, /proc/PID/cmdline) shows the argument vector's own bytes, which other
// users may read. The value has been copied by then.
void BlankInProcessList(const char* argument, std::size_t at, std::size_t count) {
    std::memset(const_cast<char*>(argument) + at, '*', count);
}

TCertificateType CertificateTypeValue(const std::string& text) {
    std::string upper = text;
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (upper == "PEM") return TCertificateType::PEM;
    if (upper == "P12") return TCertificateType::P12;
    throw TUsageError{"--cert-type needs PEM or P12, not " + Quoted(text)};
}

constexpr int kMostParallel = 64;
// How often the progress line is brought up to date while a send runs.
constexpr std::chrono::milliseconds kProgressInterval{200};

int ParallelValue(const std::string& text) {
    int count = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, count);
    if (error != std::errc() || stop != end || count < 1 || count > kMostParallel) {
        throw TUsageError{"--parallel needs a number from 1 to " + std::to_string(kMostParallel) +
                          ", not " + Quoted(text)};
    }
    return count;
}

// In the order of kOptions.
enum TOptionId {
    kAddress,
    kText,
    kFile,
    kLines,
    kNoNames,
    kKeepGoing,
    kJson,
    kParallel,
    kQuiet,
    kVerbose,
    kConnectTimeout,
    kMaxTime,
    kCACert,
    kCert,
    kCertType,
    kKey,
    kProxy,
    kNoProxy,
    kProxyUser,
    kHelp,
    kVersion,
    kUser,
    kNetrc,
    kNetrcFile,
};
constexpr TCommandOption kOptions[] = {
    {.Name = "address", .TakesValue = true},
    {.Name = "text", .TakesValue = true},
    {.Name = "file", .TakesValue = true},
    {.Name = "lines"},
    {.Name = "no-names"},
    {.Name = "keep-going"},
    {.Name = "json"},
    {.Name = "parallel", .TakesValue = true},
    {.Name = "quiet", .Short = 'q'},
    {.Name = "verbose", .Short = 'v'},
    {.Name = "connect-timeout", .TakesValue = true},
    {.Name = "max-time", .TakesValue = true},
    {.Name = "cacert", .TakesValue = true},
    {.Name = "cert", .TakesValue = true},
    {.Name = "cert-type", .TakesValue = true},
    {.Name = "key", .TakesValue = true},
    {.Name = "proxy", .TakesValue = true},
    {.Name = "noproxy", .TakesValue = true},
    {.Name = "proxy-user", .TakesValue = true},
    {.Name = "help"},
    {.Name = "version"},
    {.Name = "user", .Short = 'u', .TakesValue = true},
    {.Name = "netrc"},
    {.Name = "netrc-file", .TakesValue = true},
};

Options ParseOptions(int argc, char** argv) {
    Options options;
    ReadCommandLine(argc, argv, kOptions, [&](int option, const char* text) {
        const std::string value = text ? text : "";
        switch (option) {
            case kOperand:
                if (value != "-") throw TUsageError{"unknown argument " + Quoted(value)};
                // A second read of it would find its end at once and send an empty text.
                if (std::ranges::any_of(options.Inputs, [](const TInput& input) {
                        return input.Kind == TInputKind::StandardInput;
                    })) {
                    throw TUsageError{"standard input (-) can be given only once"};
                }
                options.Inputs.push_back({TInputKind::StandardInput, {}});
                break;
            case kAddress:
                SetOnce(options.Address, "--address", [&value] { return value; });
                break;
            case kText:
                if (WideToNarrow(NarrowToWide(value)) != value) {
                    throw TUsageError{"--text is not valid UTF-8"};
                }
                options.Inputs.push_back({TInputKind::Text, value});
                break;
            case kFile:
                options.Inputs.push_back({TInputKind::File, value});
                break;
            case kLines:
                options.EachLine = true;
                break;
            case kNoNames:
                options.NoNames = true;
                break;
            case kKeepGoing:
                options.KeepGoing = true;
                break;
            case kJson:
                options.Json = true;
                break;
            case kParallel:
                options.Parallel = ParallelValue(value);
                break;
            case kQuiet:
                options.Quiet = true;
                break;
            case kVerbose:
                options.Verbose = true;
                break;
            case kConnectTimeout:
            case kMaxTime: {
                auto& limit = option == kMaxTime ? options.MaxTime : options.ConnectTimeout;
                const std::string name = OptionName(kOptions[option]);
                SetOnce(limit, name, [&] { return SecondsValue(name, value); });
                break;
            }
            case kCACert:
                SetOnce(options.CAFile, "--cacert",
                        [&value] { return FileNameValue("--cacert", value); });
                break;
            case kCert:
                SetOnce(options.ClientCertificate, "--cert", [&] {
                    auto [file, passphrase] = CertificateAndPassphrase(value);
                    BlankInProcessList(text, value.size() - passphrase.size(), passphrase.size());
                    options.Passphrase = std::move(passphrase);
                    return FileNameValue("--cert", file);
                });
                break;
            case kCertType:
                SetOnce(options.CertificateType, "--cert-type",
                        [&value] { return CertificateTypeValue(value); });
                break;
            case kKey:
                SetOnce(options.ClientKey, "--key",
                        [&value] { return FileNameValue("--key", value); });
                break;
            case kProxy:
            case kNoProxy:
            case kProxyUser: {
                auto& setting = option == kProxy     ? options.Proxy
                                : option == kNoProxy ? options.NoProxy
                                                     : options.ProxyUser;
                SetOnce(setting, OptionName(kOptions[option]), [&value] { return value; });
                break;
            }
            case kHelp:
                options.Help = true;
                break;
            case kVersion:
                options.Version = true;
                break;
            case kUser:
            case kNetrc:
            case kNetrcFile:
                // The value lies in argv, where a password is blanked.
                TakeSignInOption(options.SignIn, option - kUser, const_cast<char*>(text));
                break;
        }
    });
    if (options.Inputs.empty()) options.Inputs.push_back({TInputKind::StandardInput, {}});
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
    return ReadAddressSetting(WindowSettingsFiles());
}

// The window's [Connection] settings with this run's options over them. A certificate given here
// takes only a key given here: the file's key belongs to the file's certificate. An empty
// --proxy means none, as with curl.
TConnectionOptions ConnectionOptionsOf(const Options& options) {
    TConnectionOptions connection =
        ConnectionOptionsOf(ReadConnectionSettings(WindowSettingsFiles()));
    if (options.Proxy) {
        connection.Proxy = options.Proxy->empty() ? TConnectionOptions::kDirect : *options.Proxy;
        connection.ProxySource = TProxySource::CommandLine;
    }
    if (options.NoProxy) connection.ProxyBypass = *options.NoProxy;
    if (options.ProxyUser) {
        const std::string& user = *options.ProxyUser;
        const auto colon = user.find(':');
        connection.ProxyUserName = user.substr(0, colon);
        if (colon != std::string::npos) connection.ProxyPassword = user.substr(colon + 1);
    }
    if (options.CAFile) connection.CAFile = *options.CAFile;
    if (options.ClientCertificate) {
        connection.ClientCertificate = *options.ClientCertificate;
        connection.ClientKey.clear();
    }
    if (options.ClientKey) connection.ClientKey = *options.ClientKey;
    connection.ClientCertificateType = options.CertificateType.value_or(TCertificateType::Detect);
    connection.Passphrase = options.Passphrase;
    return connection;
}

// -v: the exchange on standard error as it happens, marked as curl marks it: "* " what the tool
// does, "> " what went out, "< " what came back. Each line goes out in one write, whole, from the
// thread that runs the send, its controls escaped and, when the run prints names, after the name
// of the text being sent, so that the traces of sends in parallel can be told apart.
class TStandardErrorTrace : public ISendTrace {
  public:
    // Called by the thread that runs the sends, before each send.
    void SetName(const std::string& name, bool shown) {
        prefix_ = shown ? ShowableText(name, TLineBreaks::Escape) + ": " : "";
    }

    void Trace(TKind kind, std::string_view line) override {
        std::string text = prefix_;
        text += kind == TKind::RequestHead ? "> " : kind == TKind::Info ? "* " : "< ";
        text += ShowableText(line, TLineBreaks::Escape);
        text += '\n';
        std::fwrite(text.data(), 1, text.size(), stderr);
    }

  private:
    std::string prefix_;
};

// What -v adds once the send is over: for a failed send what the answer said, and then the time
// the whole send took.
void TraceEnd(ISendTrace& trace, const TSendDetails& details, bool failed) {
    const auto info = [&trace](std::string_view line) {
        trace.Trace(ISendTrace::TKind::Info, line);
    };
    if (failed) {
        ForEachLine<char>(BodyExcerptText(details.BodyStart), [&trace](std::string_view line) {
            trace.Trace(ISendTrace::TKind::ResponseBody, line);
        });
        if (details.Fault) {
            const std::pair<const char*, const std::string&> fields[] = {
                {"Fault code: ", details.Fault->FaultCode},
                {"Fault actor: ", details.Fault->FaultActor},
                {"Fault detail: ", details.Fault->Detail},
            };
            // Escaped before the split, so that a lone CR shows rather than breaks the line.
            for (const auto& [label, value] : fields) {
                if (!value.empty()) ForEachLine<char>(ShowableText(label + value), info);
            }
        }
    }
    info("Elapsed " + SecondsText(details.Took, 2));
}

// The names before each line, and the count of texts on the progress line, come with several
// texts: several inputs, or one input that gives several lines. That one input is read before
// its first text is sent, so its count is known by the time its first end is printed.
bool SeveralTexts(const Options& options, TSendRun& run) {
    return options.Inputs.size() > 1 || run.TextCount().value_or(0) > 1;
}

TRunReport::TForm ReportForm(const Options& options, bool severalTexts) {
    if (options.Json) return TRunReport::TForm::JsonLines;
    return severalTexts && !options.NoNames ? TRunReport::TForm::NamedLog : TRunReport::TForm::Log;
}

// The budget for the answers the run holds at once. QUORVANE_TEST_RESPONSE_BUDGET (bytes) may
// only lower it: tests fill it with a few small answers instead of gigabytes.
std::size_t ResponseBudgetBytes() {
    const std::size_t standard = RunResponseBudgetBytes();
    const char* lowered = std::getenv("QUORVANE_TEST_RESPONSE_BUDGET");
    if (lowered == nullptr) return standard;
    std::size_t bytes = 0;
    const char* const end = lowered + std::strlen(lowered);
    const auto [stop, error] = std::from_chars(lowered, end, bytes);
    return error == std::errc() && stop == end ? std::min(bytes, standard) : standard;
}

// How the sends of a run ended, once their output is written.
struct TRunEnd {
    int ExitStatus = kExitOk;
    bool OutputClosed = false;  // nobody reads standard output any more
};

TRunEnd RunSends(const Options& options, const std::string& address,
                 ICredentialsProvider* credentials, const std::vector<TSendControl*>& controls,
                 TCancelOnSignal& cancelOnSignal, const std::function<void()>& cancelAll,
                 TRunTexts::TTaken nameTrace) {
    TSendLimits limits;
    limits.Connect = options.ConnectTimeout.value_or(limits.Connect);
    limits.Total = options.MaxTime.value_or(limits.Total);
    TResponseBudget responses(ResponseBudgetBytes());
    limits.Responses = &responses;
    limits.Connection = ConnectionOptionsOf(options);
    // An answer of a few megabytes dropped on a worker's thread would stay in that thread's heap,
    // one heap for each worker: mapped on its own, it goes back to the system once dropped.
    mallopt(M_MMAP_THRESHOLD, kMappedAnswerBytes);
    TSendRun run(TRunTexts(options.Inputs, options.EachLine, std::move(nameTrace)), address, limits,
                 credentials, controls, !options.KeepGoing,
                 [](TSendControl& control, const TSendEnd& end) {
                     if (control.Trace()) {
                         TraceEnd(*control.Trace(), end.Details, end.Failure.has_value());
                     }
                 });
    const auto moved = [&cancelOnSignal] { cancelOnSignal.OutputMoved(); };
    TLineWriter output(STDOUT_FILENO, moved);
    TLineWriter errors(STDERR_FILENO, moved);
    // Made with the first end, when it is known whether the run has several texts.
    std::optional<TRunReport> report;
    // Not under -v, whose lines would break into it.
    TProgressLine progress(!options.Quiet && !options.Verbose && isatty(STDERR_FILENO) == 1);
    size_t failures = 0;
    // Once a failure stops the run, the ends of the sends it cancelled are still taken.
    for (size_t i = 0; cancelOnSignal.Signal() == 0; ++i) {
        const auto showProgress = [&] {
            const TSendProgress sending = run.Progress();
            if (SeveralTexts(options, run)) {
                progress.Show(TextsProgressText(i, run.TextCount(), failures));
            } else if (sending.ToSend > kProgressBodyBytes) {
                progress.Show(BytesProgressText(sending.Sent, sending.ToSend));
            }
        };
        std::optional<TSendRun::TTextEnd> end;
        do {
            showProgress();
        } while (!(end = run.Take(kProgressInterval)) && !run.Over());
        if (!end) break;
        // A signal that came before the result is printed cancels the run even when the answer
        // had just arrived: the person who sent it no longer waits for that answer.
        if (cancelOnSignal.Signal() != 0) break;
        progress.Clear();
        if (!report) {
            report.emplace(ReportForm(options, SeveralTexts(options, run)), output, errors);
        }
        if (!report->Add(end->Name, end->End)) {
            cancelAll();
            if (output.ReaderGone()) return {.OutputClosed = true};
            errors.Write(std::string(kProgram) + ": cannot write to standard output: " +
                         std::strerror(output.Error()) + "\n");
            return {.ExitStatus = kExitFailed};
        }
        if (end->End.Failure || !end->End.Outcome) ++failures;
    }
    progress.Clear();
    run.Stop();
    if (cancelOnSignal.Signal() != 0) return {};
    if (report && run.StoppedAtFailure()) report->Stopped(run.Unsent());
    return {.ExitStatus = report ? report->ExitStatus() : kExitOk};
}

int Send(const Options& options) {
    const std::string address = options.Address ? *options.Address : ConfiguredAddress();
    // First: a password asked for on the terminal is asked before anything is sent.
    const std::unique_ptr<ICredentialsProvider> credentials = SignInFor(options.SignIn, address);
    // One control for each connection; each also serves its worker's reading of standard input.
    std::vector<std::unique_ptr<TSendControl>> controls;
    std::vector<TSendControl*> workerControls;
    // One for each worker, named after the text it sends.
    std::vector<std::unique_ptr<TStandardErrorTrace>> traces;
    for (int i = 0; i < options.Parallel; ++i) {
        controls.push_back(std::make_unique<TSendControl>());
        traces.push_back(std::make_unique<TStandardErrorTrace>());
        if (options.Verbose) controls.back()->SetTrace(traces.back().get());
        workerControls.push_back(controls.back().get());
    }
    const auto nameTrace = [&](TSendControl& control, const std::string& name, bool severalTexts) {
        for (size_t i = 0; i < controls.size(); ++i) {
            if (controls[i].get() == &control) {
                traces[i]->SetName(name, severalTexts && !options.NoNames);
            }
        }
    };
    const std::function<void()> cancelAll = [&controls] {
        for (const auto& control : controls) control->Cancel();
    };
    // First, before any thread starts.
    TCancelOnSignal cancelOnSignal(cancelAll);
    const TRunEnd end = RunSends(options, address, credentials.get(), workerControls,
                                 cancelOnSignal, cancelAll, nameTrace);
    // Every byte of output is written now, or given up.
    cancelOnSignal.EndIfCancelled();
    // As a Unix tool ends when the reader of its output has gone: quietly, by SIGPIPE.
    if (end.OutputClosed) EndBySignal(SIGPIPE);
    return end.ExitStatus;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed standard output shows as a failed write, so that the run can cancel its sends
    // before it ends by SIGPIPE; a write to a connection the service closed must not end it.
    signal(SIGPIPE, SIG_IGN);
    Options options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const TUsageError& error) {
        return ReportUsageError(kProgram, error, Usage());
    }
    if (options.Help || options.Version) {
        const std::string text =
            options.Help ? Usage() : std::string(kProgram) + " " + QUORVANE_VERSION + "\n";
        if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) return kExitFailed;
        return kExitOk;
    }
    int status = kExitOk;
    try {
        status = Send(options);
    } catch (const ESignInError& error) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.Message().c_str());
        return kExitFailed;
    }
#ifdef QUORVANE_SANITIZED
    // Ended the ordinary way, so that the sanitizers still check at exit what the run freed.
    return status;
#else
    // Every byte is written and every connection closed by now. Ending here skips the tear-down
    // of libcurl, OpenSSL, libxml2 and the program's own objects, memory the system takes back
    // anyway: about 20 page faults a run, for the cost of a run of one text (bench/README.md,
    // "Start-up of a quorvane-send process").
    std::fflush(nullptr);
    _exit(status);
#endif
}
