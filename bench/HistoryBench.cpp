// The History window on a large journal: 100,000 records (50,000 sends), as a year of nightly
// batch runs leaves. The journal is read on a thread of its own, so what a user waits for is
// twofold: the window's own thread, held only to start a reading and to take its rows in (a key
// typed in the filter), and the rows themselves: the window opened on it until the newest page
// shows, a filter that matches nothing until the whole journal is read, and the whole journal
// read by the core reader alone. Run by hand: build/bench/quorvane_history_bench.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/HistoryWindow.h"
#include "journal/JournalReader.h"

namespace {

constexpr int kSends = 50'000;

std::string Hex32(int n) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", n * 2654435761u);
    return id;
}

// A journal as the writer leaves it: each send's start, then its end, a few sends overlapping.
std::string WriteJournal(const std::filesystem::path& folder) {
    const std::string file = (folder / "journal.jsonl").string();
    std::ofstream out(file, std::ios::binary);
    const std::string sha(64, 'a');
    for (int i = 0; i < kSends; ++i) {
        const std::string common =
            R"(","time":"2026-12-18T02:00:00.123Z","program":"quorvane-send","pid":4242,)"
            R"("user":"operator","address":"https://trigger.example.org:50002/soap/IWebSrviTrg",)"
            R"("name":"/srv/jobs/nightly/job-)" +
            std::to_string(i) + R"(.txt","bytes":2048,"sha256":")" + sha + "\"";
        out << R"({"record":"start","id":")" << Hex32(i) << common << "}\n";
        out << R"({"record":"end","id":")" << Hex32(i) << common
            << R"(,"delivery":"answered","cancelled":false,"result":0,"errorText":"",)"
               R"("errorTextLength":0,"error":null,"phase":null,"httpStatus":200,)"
               R"("seconds":0.012,"attempts":1})"
            << "\n";
    }
    return file;
}

struct TJournalFile {
    TJournalFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "history-bench-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder = pattern;
        file = WriteJournal(folder);
    }
    ~TJournalFile() { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
    std::string file;
};

const TJournalFile& Journal() {
    static const TJournalFile journal;
    return journal;
}

// Runs the window's event loop until the reading has ended: the rows are all in.
void UntilRead(const THistoryWindow& window) {
    while (window.Model()->Reading()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

void OpenWindow(benchmark::State& state) {
    const std::string& file = Journal().file;
    for (auto _ : state) {
        THistoryWindow window;
        window.SetJournalFile(file);
        window.show();
        UntilRead(window);
        benchmark::DoNotOptimize(window.Model()->rowCount());
    }
}

void FilterMatchingNothing(benchmark::State& state) {
    THistoryWindow window;
    window.SetJournalFile(Journal().file);
    UntilRead(window);
    for (auto _ : state) {
        window.Model()->SetFilter(QStringLiteral("no such text"));
        UntilRead(window);
        if (window.Model()->rowCount() != 0 || !window.Model()->AllRead()) std::abort();
        state.PauseTiming();
        window.Model()->SetFilter(QString());
        UntilRead(window);
        state.ResumeTiming();
    }
}

// What a key typed in the filter holds the window's thread for: the reading starts elsewhere.
void FilterKeyOnTheWindowsThread(benchmark::State& state) {
    THistoryWindow window;
    window.SetJournalFile(Journal().file);
    UntilRead(window);
    int key = 0;
    for (auto _ : state) {
        window.eFilter->setText(QStringLiteral("job-%1").arg(++key % 10));
        state.PauseTiming();
        UntilRead(window);
        state.ResumeTiming();
    }
}

void ReadWholeJournal(benchmark::State& state) {
    for (auto _ : state) {
        TJournalReader reader(Journal().file);
        if (reader.ReadOlder(SIZE_MAX).size() != kSends) std::abort();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("History window opened/100000 records", OpenWindow)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Filter matching nothing/100000 records", FilterMatchingNothing)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Filter key, window's thread/100000 records",
                                 FilterKeyOnTheWindowsThread)
        // Each key's reading, waited for outside the timing, takes far longer than the key: a
        // count of its own keeps the run short.
        ->Iterations(50)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Reader, whole journal/100000 records", ReadWholeJournal)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
