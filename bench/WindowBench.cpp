// The window, offscreen: result entries appended one by one, and Send text of a large input pane
// through the real send routine against the loopback responder.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "app/FMain.h"
#include "app/FMainDialogs.h"

namespace {

// No dialog may block a benchmark: a file dialog answers nothing, an error box is remembered.
class TSilentDialogs : public IFormDialogs {
  public:
    std::optional<QString> AskOpenFileName(QWidget*, const QString&, const QString&) override {
        return std::nullopt;
    }
    void ShowError(QWidget*, const QString&, const QString& text) override {
        LastError = text.toStdString();
    }
    std::optional<TCredentials> AskCredentials(QWidget*, const std::string&, const std::string&,
                                               bool) override {
        return std::nullopt;
    }
    std::string LastError;
};

struct TBenchWindow {
    TBenchWindow() {
        form.SetSettingsFileName(std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                                 "/quorvane-bench-settings.ini");
        auto silent = std::make_unique<TSilentDialogs>();
        dialogs = silent.get();
        form.SetDialogs(std::move(silent));
        form.show();
        QCoreApplication::processEvents();
    }
    TMainForm form;
    TSilentDialogs* dialogs = nullptr;
};

// Each entry comes from one call whose outcome is success, so it adds the one line "OK"; the
// event loop runs after every entry, as it does between two clicks.
void AppendEntries(benchmark::State& state) {
    const auto entries = static_cast<int>(state.range(0));
    // A window of its own for each run: what an earlier benchmark left in it must not count.
    TBenchWindow window;
    TMainForm& form = window.form;
    form.SetTriggerCall([](const std::string&, std::u16string_view) { return TriggerOutcome{}; });
    for (auto _ : state) {
        state.PauseTiming();
        form.mnuClearClick();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        for (int i = 0; i < entries; ++i) {
            form.SendToTrigger(u"x");
            QCoreApplication::processEvents();
        }
    }
    if (form.eResult->blockCount() < entries) state.SkipWithError("entries missing");
    state.SetItemsProcessed(state.iterations() * entries);
}

constexpr size_t kSendTextSize = 16 * 1024 * 1024;

void SendLargeText(benchmark::State& state) {
    static bench::TLoopbackResponder responder;
    TBenchWindow window;
    TMainForm& form = window.form;
    form.eAddress->setText(QString::fromStdString(responder.Address()));
    form.eText->setPlainText(QString::fromStdU16String(bench::AsciiText(kSendTextSize)));
    QCoreApplication::processEvents();
    size_t peakAbove = 0;
    for (auto _ : state) {
        state.PauseTiming();
        form.mnuClearClick();
        QCoreApplication::processEvents();
        const size_t before = bench::CurrentResident();
        bench::ResetPeakResident();
        state.ResumeTiming();
        form.mnuSendTextClick();
        QCoreApplication::processEvents();
        state.PauseTiming();
        peakAbove = std::max(peakAbove, bench::PeakResident() - before);
        state.ResumeTiming();
    }
    if (form.ResultLog() != QStringLiteral("OK\r\n")) state.SkipWithError("the send did not log OK");
    // The memory the send needed above what the window held before it, per byte of text.
    state.counters["peak_above_mib"] = static_cast<double>(peakAbove) / (1024.0 * 1024.0);
    state.counters["peak_per_text_byte"] =
        static_cast<double>(peakAbove) / static_cast<double>(kSendTextSize);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSendTextSize));
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::RegisterBenchmark("window append 1000", AppendEntries)
        ->Arg(1000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("window append 10000", AppendEntries)
        ->Arg(10000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("window send text 16MiB", SendLargeText)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
