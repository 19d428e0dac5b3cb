// quorvane-send: the window's send from a shell. It sends texts, files or standard input to
// ExecuteTrigger, one after the other on one kept connection, and prints what the window would
// append to its result log; a failure prints the error box text instead. SIGINT or SIGTERM
// cancels the run as the window's Cancel does, and then ends the process by that signal. With -v
// it tells on standard error how each exchange went, as it goes.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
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
#include "SendOptions.h"
#include "SendProgress.h"
#include "SendReport.h"
#include "SendRun.h"
#include "common/ErrorText.h"
#include "common/Exceptions.h"
#include "common/SecondsText.h"
#include "common/SendControl.h"
#include "common/SendDetails.h"
#include "journal/JournalLocation.h"
#include "journal/JournalSettings.h"
#include "journal/SendJournal.h"
#include "service/TriggerCall.h"
#include "settings/AddressSetting.h"
#include "settings/ConnectionSettings.h"
#include "settings/SettingsLocation.h"
#include "text/LineSplit.h"
#include "transport/TlsFileCheck.h"

namespace {

constexpr const char* kProgram = "quorvane-send";
// Answers from this size on are mapped on their own (see RunSends).
constexpr int kMappedAnswerBytes = 1 << 20;

// How often the progress line is brought up to date while a send runs.
constexpr std::chrono::milliseconds kProgressInterval{200};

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

std::string Usage() {
    return SendUsage(SettingsFileToRead(WindowSettingsFiles()), kDefaultTriggerAddress,
                     CurrentJournalFile());
}

// The journal of this run: --journal's file, else the program's own unless the settings turn it
// off; none with --no-journal. A journal that cannot be written is said once and the run goes on.
std::unique_ptr<TSendJournal> RunJournal(const TSendOptions& options) {
    if (options.NoJournal) return nullptr;
    const TJournalSettings settings = ReadJournalSettings(WindowSettingsFiles());
    const std::string file = options.JournalFile ? *options.JournalFile
                             : settings.Enabled  ? CurrentJournalFile()
                                                 : std::string();
    if (file.empty()) return nullptr;
    const auto tell = [](const std::string& message) {
        const std::string line =
            std::string(kProgram) + ": " + message + "; the sends go on without it\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    };
    return std::make_unique<TSendJournal>(
        file, kProgram, tell,
        TSendJournal::TOptions{.KeepTexts = options.JournalTexts || settings.KeepTexts});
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
bool SeveralTexts(const TSendOptions& options, TSendRun& run) {
    return options.Inputs.size() > 1 || run.TextCount().value_or(0) > 1;
}

TRunReport::TForm ReportForm(const TSendOptions& options, bool severalTexts) {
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

TRunEnd RunSends(const TSendOptions& options, const std::string& address,
                 const TConnectionOptions& connection, ICredentialsProvider* credentials,
                 const std::vector<TSendControl*>& controls, TCancelOnSignal& cancelOnSignal,
                 const std::function<void()>& cancelAll, TRunTexts::TTaken nameTrace,
                 TSendJournal* journal) {
    TSendLimits limits;
    limits.Connect = options.ConnectTimeout.value_or(limits.Connect);
    limits.Total = options.MaxTime.value_or(limits.Total);
    TResponseBudget responses(ResponseBudgetBytes());
    limits.Responses = &responses;
    limits.Connection = connection;
    // An answer of a few megabytes dropped on a worker's thread would stay in that thread's heap,
    // one heap for each worker: mapped on its own, it goes back to the system once dropped.
    mallopt(M_MMAP_THRESHOLD, kMappedAnswerBytes);
    TSendRun run(
        TRunTexts(options.Inputs, options.EachLine, std::move(nameTrace)), address, limits,
        credentials, controls, !options.KeepGoing,
        TRetryPolicy{.Retries = options.Retry, .MaxTime = options.RetryMaxTime},
        [](TSendControl& control, const TSendEnd& end) {
            if (control.Trace()) {
                TraceEnd(*control.Trace(), end.Details, end.Failure.has_value());
            }
        },
        journal);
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

int Send(const TSendOptions& options) {
    const std::string address = options.Address ? *options.Address : ConfiguredAddress();
    // First: a password asked for on the terminal is asked before anything is sent.
    const std::unique_ptr<ICredentialsProvider> credentials = SignInFor(options.SignIn, address);
    TConnectionOptions connection =
        ConnectionOptionsOf(options, ReadConnectionSettings(WindowSettingsFiles()));
    // One reading of the TLS files for every worker: a pipe serves only its first reader.
    connection.TlsFilesOnce = std::make_shared<TTlsFilesOnce>();
    if (options.ProxyUser && !SplitUserArgument(*options.ProxyUser).Password) {
        connection.ProxyPassword =
            AskPasswordOnTerminal(connection.ProxyUserName, TPasswordFor::Proxy);
    }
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
    std::unique_ptr<TSendJournal> journal = RunJournal(options);
    // First, before any thread starts.
    TCancelOnSignal cancelOnSignal(cancelAll);
    const TRunEnd end = RunSends(options, address, connection, credentials.get(), workerControls,
                                 cancelOnSignal, cancelAll, nameTrace, journal.get());
    // On the disk before the process ends, whichever way it does.
    journal.reset();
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
    TSendOptions options;
    try {
        options = ParseSendOptions(argc, argv);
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
