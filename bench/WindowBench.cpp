// The window, offscreen: result entries appended one by one, and Send text and Send file through
// the real send routine (the window's own call of CallTrigger) against a loopback responder; how
// long the window's event loop goes without a turn while a send runs; the append of one very
// large error entry.
//   QUORVANE_BENCH_ADDRESS   the responder to send to (./benchmark starts one as a process of its
//                            own); without it, a responder thread in this process
//   QUORVANE_BENCH_FILE_DIR  the folder holding the files of the Send file rows,
//                            ascii-64MiB.txt and mixed-64MiB.txt (./benchmark writes them)
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    std::optional<QString> AskSaveFileName(QWidget*, const QString&, const QString&) override {
        return std::nullopt;
    }
    void ShowError(QWidget*, const QString&, const QString& text, const QString&) override {
        LastError = text.toStdString();
    }
    std::optional<TCredentialsAnswer> AskCredentials(QWidget*, const TCredentialsQuestion&,
                                                     bool) override {
        return std::nullopt;
    }
    std::optional<TConnectionSettings> AskConnectionSettings(
        QWidget*, const TConnectionSettings&, const TConnectionFilesCheckFor&) override {
        return std::nullopt;
    }
    std::optional<std::string> AskPassphrase(QWidget*, const QString&) override {
        return std::nullopt;
    }
    bool ConfirmSend(QWidget*, const QString&) override { return false; }
    void ShowAbout(QWidget*, const QString&) override {}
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

// The sends of a run must each have logged "OK" and shown no error.
void FailUnlessLoggedOk(benchmark::State& state, TBenchWindow& window) {
    if (!window.Dialogs->LastError.empty()) {
        state.SkipWithError(("the send failed: " + window.Dialogs->LastError).c_str());
    } else if (window.form.ResultLog() != QStringLiteral("OK\r\n")) {
        state.SkipWithError("the send did not log OK");
    }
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
    FailUnlessLoggedOk(state, window);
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

// The path of one of the files that ./benchmark writes, or nothing (the run then fails).
std::optional<std::string> BenchFile(benchmark::State& state, const std::string& fileName,
                                     size_t& size) {
    const char* folder = std::getenv("QUORVANE_BENCH_FILE_DIR");
    if (!folder) {
        state.SkipWithError("QUORVANE_BENCH_FILE_DIR is not set (./benchmark sets it)");
        return std::nullopt;
    }
    const std::string path = std::string(folder) + "/" + fileName;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        state.SkipWithError(("cannot open " + path).c_str());
        return std::nullopt;
    }
    std::fseek(file, 0, SEEK_END);
    size = static_cast<size_t>(std::ftell(file));
    std::fclose(file);
    return path;
}

void SendFile(benchmark::State& state, const std::string& fileName) {
    size_t size = 0;
    const std::optional<std::string> path = BenchFile(state, fileName, size);
    if (!path) return;
    TBenchWindow window;
    window.Dialogs->FileToOpen = QString::fromStdString(*path);
    TimeSends(state, window, window.form.btnSendFile, size);
}

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// The CPU time of the calling thread so far, in milliseconds: what the window's thread itself
// spent, whatever the load of the machine.
double ThreadCpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Runs the event loop until `done` holds; false when it still does not after `giveUp`.
bool RunEventLoopUntil(const std::function<bool()>& done, std::chrono::seconds giveUp) {
    bool late = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&late] { late = true; });
    deadline.start(giveUp);
    while (!done() && !late) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// The moments at which events of one type reach one object (and `when` holds, if given).
class TEventMoments : public QObject {
  public:
    TEventMoments(QObject* target, QEvent::Type type, std::function<bool()> when = {})
        : target_(target), type_(type), when_(std::move(when)) {
        target_->installEventFilter(this);
    }
    ~TEventMoments() override { target_->removeEventFilter(this); }

    // The first moment after `after`.
    std::optional<Clock::time_point> FirstAfter(Clock::time_point after) const {
        for (const Clock::time_point moment : moments_) {
            if (moment > after) return moment;
        }
        return std::nullopt;
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == target_ && event->type() == type_ && (!when_ || when_())) {
            moments_.push_back(Clock::now());
        }
        return false;
    }

  private:
    QObject* target_;
    QEvent::Type type_;
    std::function<bool()> when_;
    std::vector<Clock::time_point> moments_;
};

// The window shows a send's end by making its Send buttons usable again, once the outcome is in
// the log (for the short entries of these rows, in the same turn of the event loop).
TEventMoments SendEnds(TMainForm& form) {
    QPushButton* button = form.btnSendText;
    return TEventMoments(button, QEvent::EnabledChange, [button] { return button->isEnabled(); });
}

// A 10 ms timer in the window's event loop: each tick is a turn of the loop, a moment at which
// the window could have painted or taken a key. Precise, so that an idle loop ticks every 10 ms.
class TTicks {
  public:
    TTicks() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { ticks_.push_back(Clock::now()); });
        timer_.start(std::chrono::milliseconds(10));
    }

    // The gaps from `from` to the first tick after it, between the ticks, and from the last tick
    // before `to` to `to`, in milliseconds.
    std::vector<double> GapsBetween(Clock::time_point from, Clock::time_point to) const {
        std::vector<double> gaps;
        Clock::time_point previous = from;
        for (const Clock::time_point tick : ticks_) {
            if (tick <= from || tick >= to) continue;
            gaps.push_back(Milliseconds(tick - previous));
            previous = tick;
        }
        gaps.push_back(Milliseconds(to - previous));
        return gaps;
    }

  private:
    QTimer timer_;
    std::vector<Clock::time_point> ticks_;
};

// The longest gap, the median gap and the number of ticks, as counters whose names start with
// `prefix`.
void CountGaps(benchmark::State& state, const std::string& prefix, std::vector<double> gaps) {
    std::sort(gaps.begin(), gaps.end());
    state.counters[prefix + "longest_gap_ms"] = gaps.back();
    state.counters[prefix + "median_gap_ms"] = gaps[gaps.size() / 2];
    state.counters[prefix + "ticks"] = static_cast<double>(gaps.size() - 1);
}

constexpr std::chrono::seconds kGiveUp{120};

// Clicks `button` and records the gaps between the ticks from the click until the window shows
// the send's end (the append of its entry is not counted); then, as the baseline, the gaps of the
// same timer with the window idle for as long.
void TicksDuringSend(benchmark::State& state, TBenchWindow& window, QPushButton* button) {
    TMainForm& form = window.form;
    TEventMoments ends = SendEnds(form);
    TTicks ticks;
    for (auto _ : state) {
        form.mnuClearClick();
        QCoreApplication::processEvents();
        const Clock::time_point click = Clock::now();
        button->click();
        if (!RunEventLoopUntil([&] { return ends.FirstAfter(click).has_value(); }, kGiveUp)) {
            state.SkipWithError("the send did not end");
            return;
        }
        const Clock::time_point ended = *ends.FirstAfter(click);
        const Clock::time_point idleFrom = Clock::now();
        const Clock::time_point idleTo = idleFrom + (ended - click);
        RunEventLoopUntil([&] { return Clock::now() >= idleTo; }, kGiveUp);
        CountGaps(state, "", ticks.GapsBetween(click, ended));
        CountGaps(state, "idle_", ticks.GapsBetween(idleFrom, idleTo));
        state.counters["send_ms"] = Milliseconds(ended - click);
    }
    FailUnlessLoggedOk(state, window);
}

void TicksDuringSendFile(benchmark::State& state, const std::string& fileName) {
    size_t size = 0;
    const std::optional<std::string> path = BenchFile(state, fileName, size);
    if (!path) return;
    TBenchWindow window;
    window.form.eAddress->setText(QString::fromStdString(ResponderAddress()));
    window.Dialogs->FileToOpen = QString::fromStdString(*path);
    TicksDuringSend(state, window, window.form.btnSendFile);
}

constexpr std::chrono::seconds kSlowAnswer{5};

void TicksWhileWaiting(benchmark::State& state) {
    const bench::TLoopbackResponder slow(kSlowAnswer);
    TBenchWindow window;
    window.form.eAddress->setText(QString::fromStdString(slow.Address()));
    window.form.eText->setPlainText(QStringLiteral("x"));
    TicksDuringSend(state, window, window.form.btnSendText);
}

// A user resizing the window all the time: every 100 ms the window grows or shrinks by a few
// pixels, and each time the wait until the result pane has been painted at its new size is
// noted, from the moment the resize was due: a resize that falls into a stall of the event loop
// waits for its end.
class TResizeRepaints : public QObject {
  public:
    TResizeRepaints(QWidget* window, QWidget* pane) : window_(window), pane_(pane) {
        pane_->installEventFilter(this);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Resize(); });
    }
    ~TResizeRepaints() override { pane_->removeEventFilter(this); }

    void Start() {
        start_ = Clock::now();
        waiting_ = false;
        waits_.clear();
        timer_.start(kEvery);
    }
    void Stop() { timer_.stop(); }
    // The longest wait from a resize to its repaint, in milliseconds; 0 when none was painted.
    double LongestMs() const {
        return waits_.empty() ? 0 : *std::max_element(waits_.begin(), waits_.end());
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == pane_ && event->type() == QEvent::Paint && waiting_) {
            waiting_ = false;
            // The paint is done at the next turn of the event loop.
            QTimer::singleShot(0, this, [this, due = due_] {
                waits_.push_back(Milliseconds(Clock::now() - due));
            });
        }
        return false;
    }

  private:
    static constexpr std::chrono::milliseconds kEvery{100};

    void Resize() {
        if (waiting_) return;
        const Clock::time_point now = Clock::now();
        due_ = start_ + ((now - start_) / kEvery) * kEvery;
        waiting_ = true;
        grow_ = !grow_;
        window_->resize(window_->width() + (grow_ ? 7 : -7), window_->height());
    }

    QWidget* window_;
    QWidget* pane_;
    QTimer timer_;
    Clock::time_point start_;
    Clock::time_point due_;
    bool waiting_ = false;
    bool grow_ = false;
    std::vector<double> waits_;
};

constexpr size_t kErrorTextSize = 16 * 1024 * 1024;
constexpr std::chrono::milliseconds kResizingAfterwards{1500};

// The error text of the large-entry rows: lines of 78 characters, or the same characters with
// every line break made a space, one line.
std::u16string ErrorText(bool oneLine) {
    std::u16string text = bench::AsciiText(kErrorTextSize);
    if (oneLine) {
        std::replace_if(
            text.begin(), text.end(), [](char16_t c) { return c == u'\r' || c == u'\n'; }, u' ');
    }
    return text;
}

// A send whose outcome is result 7 with a 16 MiB error text, timed from the moment the call
// returns on the worker until the window has painted the log holding the whole entry: the window
// appends a large entry a slice at a time, with a turn of its event loop between slices. The
// counters give the first paint that shows a part of it, the longest gap between the ticks of a
// 10 ms timer meanwhile, and the CPU time that the window's thread spent from the click on; and,
// with the window resized every 100 ms from the click until 1.5 s after the entry is painted, the
// longest wait from a resize to its repaint.
void AppendLargeError(benchmark::State& state, bool oneLine) {
    const std::u16string errorText = ErrorText(oneLine);
    TBenchWindow window;
    TMainForm& form = window.form;
    std::atomic<Clock::time_point> returned{};
    form.SetTriggerCall([&](const std::string&, std::u16string_view, TSendControl&) {
        TriggerOutcome outcome{7, errorText};
        returned = Clock::now();
        return outcome;
    });
    TEventMoments paints(form.eResult->viewport(), QEvent::Paint);
    TTicks ticks;
    TResizeRepaints resizes(&form, form.eResult->viewport());
    for (auto _ : state) {
        form.mnuClearClick();
        QCoreApplication::processEvents();
        const Clock::time_point click = Clock::now();
        const double cpuBefore = ThreadCpuMilliseconds();
        resizes.Start();
        form.SendToTrigger(u"x");
        std::optional<Clock::time_point> appended;
        const bool done = RunEventLoopUntil(
            [&] {
                if (!appended && !form.Sending()) appended = Clock::now();
                return appended && paints.FirstAfter(*appended);
            },
            kGiveUp);
        if (!done) {
            state.SkipWithError("the log was not painted after the send");
            return;
        }
        const Clock::time_point painted = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(painted - returned.load()).count());
        state.counters["first_paint_ms"] =
            Milliseconds(*paints.FirstAfter(click) - returned.load());
        state.counters["window_cpu_ms"] = ThreadCpuMilliseconds() - cpuBefore;
        CountGaps(state, "", ticks.GapsBetween(returned.load(), painted));
        const Clock::time_point afterwards = Clock::now() + kResizingAfterwards;
        RunEventLoopUntil([&] { return Clock::now() >= afterwards; }, kGiveUp);
        resizes.Stop();
        state.counters["longest_resize_paint_ms"] = resizes.LongestMs();
    }
    const QString expected = QStringLiteral("Error: 7\r\n") + QString::fromStdU16String(errorText) +
                             QStringLiteral("\r\n");
    if (form.ResultLog() != expected) state.SkipWithError("the log does not hold the entry");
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
    benchmark::RegisterBenchmark("window ticks send file mixed-64MiB.txt", TicksDuringSendFile,
                                 std::string("mixed-64MiB.txt"))
        ->Iterations(1);
    benchmark::RegisterBenchmark("window ticks slow responder", TicksWhileWaiting)->Iterations(1);
    for (const bool oneLine : {false, true}) {
        benchmark::RegisterBenchmark(
            oneLine ? "window append error 16MiB one line" : "window append error 16MiB lines",
            AppendLargeError, oneLine)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseManualTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
