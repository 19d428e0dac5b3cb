// The window, offscreen: result entries appended one by one, and Send text and Send file through
// the real send routine (the window's own call of CallTrigger) against a loopback responder.
//   QUORVANE_BENCH_ADDRESS   the responder to send to (./benchmark starts one as a process of its
//                            own); without it, a responder thread in this process
//   QUORVANE_BENCH_FILE_DIR  the folder holding the files of the Send file rows,
//                            ascii-64MiB.txt and mixed-64MiB.txt (./benchmark writes them)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "app/FMain.h"
#include "app/FMainDialogs.h"

namespace {

// No dialog may block a benchmark: the open-file dialog answers the file set for it (nothing when
// none is), an error box is remembered.
class TBenchDialogs : public IFormDialogs {
  public:
    std::optional<QString> AskOpenFileName(QWidget*, const QString&, const QString&) override {
        return FileToOpen;
    }
    void ShowError(QWidget*, const QString&, const QString& text) override {
        LastError = text.toStdString();
    }
    std::optional<TCredentials> AskCredentials(QWidget*, const std::string&, const std::string&,
                                               bool) override {
        return std::nullopt;
    }
    std::optional<QString> FileToOpen;
    std::string LastError;
};

std::string ResponderAddress() {
    if (const char* address = std::getenv("QUORVANE_BENCH_ADDRESS")) return address;
    static bench::TLoopbackResponder responder;
    return responder.Address();
}

struct TBenchWindow {
    TBenchWindow() {
        const char* tmp = std::getenv("TMPDIR");
        form.SetSettingsFileName(std::string(tmp ? tmp : "/tmp") + "/quorvane-bench-settings.ini");
        auto dialogs = std::make_unique<TBenchDialogs>();
        Dialogs = dialogs.get();
        form.SetDialogs(std::move(dialogs));
        form.show();
        QCoreApplication::processEvents();
    }
    TMainForm form;
    TBenchDialogs* Dialogs = nullptr;
};

// Each entry comes from one call whose outcome is success, so it adds the one line "OK"; the
// event loop runs after every entry, as it does between two clicks.
void AppendEntries(benchmark::State& state) {
    const auto entries = static_cast<int>(state.range(0));
    // A window of its own for each run: what an earlier benchmark left in it must not count.
    TBenchWindow window;
    TMainForm& form = window.form;
    form.SetTriggerCall(
        [](const std::string&, std::u16string_view, TSendControl&) { return TriggerOutcome{}; });
    for (auto _ : state) {
        state.PauseTiming();
        form.mnuClearClick();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        for (int i = 0; i < entries; ++i) {
            form.SendToTrigger(u"x");
            // The send runs on its worker; its entry arrives through the event loop.
            while (form.Sending()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            QCoreApplication::processEvents();
        }
    }
    if (form.eResult->blockCount() < entries) state.SkipWithError("entries missing");
    state.SetItemsProcessed(state.iterations() * entries);
}

// Clicks `button` and times it until the send's log entry is there, as a user waits for it; the
// peak resident memory that the send needed above what the window held before it is recorded
// per byte of `inputSize`.
void TimeSends(benchmark::State& state, TBenchWindow& window, QPushButton* button,
               size_t inputSize) {
    TMainForm& form = window.form;
    form.eAddress->setText(QString::fromStdString(ResponderAddress()));
    size_t peakAbove = 0;
    for (auto _ : state) {
        state.PauseTiming();
        form.mnuClearClick();
        QCoreApplication::processEvents();
        const size_t before = bench::CurrentResident();
        bench::ResetPeakResident();
        state.ResumeTiming();
        button->click();
        // A send that finishes later than the click hands its entry to the event loop.
        while (form.ResultLog().isEmpty() && window.Dialogs->LastError.empty()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        state.PauseTiming();
        peakAbove = std::max(peakAbove, bench::PeakResident() - before);
        state.ResumeTiming();
    }
    if (!window.Dialogs->LastError.empty()) {
        state.SkipWithError(("the send failed: " + window.Dialogs->LastError).c_str());
    } else if (form.ResultLog() != QStringLiteral("OK\r\n")) {
        state.SkipWithError("the send did not log OK");
    }
    state.counters["peak_above_mib"] = static_cast<double>(peakAbove) / (1024.0 * 1024.0);
    state.counters["peak_per_input_byte"] =
        static_cast<double>(peakAbove) / static_cast<double>(inputSize);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inputSize));
}

constexpr size_t kSendTextSize = 16 * 1024 * 1024;

void SendLargeText(benchmark::State& state) {
    TBenchWindow window;
    window.form.eText->setPlainText(QString::fromStdU16String(bench::AsciiText(kSendTextSize)));
    QCoreApplication::processEvents();
    TimeSends(state, window, window.form.btnSendText, kSendTextSize);
}

void SendFile(benchmark::State& state, const std::string& fileName) {
    const char* folder = std::getenv("QUORVANE_BENCH_FILE_DIR");
    if (!folder) {
        state.SkipWithError("QUORVANE_BENCH_FILE_DIR is not set (./benchmark sets it)");
        return;
    }
    const std::string path = std::string(folder) + "/" + fileName;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        state.SkipWithError(("cannot open " + path).c_str());
        return;
    }
    std::fseek(file, 0, SEEK_END);
    const auto size = static_cast<size_t>(std::ftell(file));
    std::fclose(file);
    TBenchWindow window;
    window.Dialogs->FileToOpen = QString::fromStdString(path);
    TimeSends(state, window, window.form.btnSendFile, size);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    for (const int entries : {1000, 10000}) {
        benchmark::RegisterBenchmark(("window append " + std::to_string(entries)).c_str(),
                                     AppendEntries)
            ->Arg(entries)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("window send text 16MiB", SendLargeText)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
    for (const char* kind : {"ascii", "mixed"}) {
        const std::string fileName = std::string(kind) + "-64MiB.txt";
        benchmark::RegisterBenchmark(("window send file " + fileName).c_str(), SendFile, fileName)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
