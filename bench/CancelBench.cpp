// How quickly a cancel ends a send in each phase where it may wait: the time from
// TSendControl::Cancel on one thread to Execute having ended with EAbort on the exchange's thread,
// against a loopback peer that holds the exchange in that phase. Beside it, the time a thread
// asleep on a condition variable takes to run after a notify: the least any wake-up from another
// thread costs on this machine at that moment.
//
// Each benchmark makes kCancels measurements and reports their median and worst as the counters
// median_ms and worst_ms (bench/report.py reads them); the peer, the exchange thread and the wait
// for the phase are not timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "StalledPeers.h"

namespace {

using testsupport::TExchangeEnd;
using testsupport::TExchangeThread;
using testsupport::TStall;
using testsupport::TStalledPeer;
using TClock = std::chrono::steady_clock;

constexpr int kCancels = 50;
// The woken thread has gone to sleep in the kernel by then, in both measurements.
constexpr auto kAsleep = std::chrono::milliseconds(2);
constexpr auto kReachesTheStall = std::chrono::seconds(20);
constexpr auto kEnds = std::chrono::seconds(10);

// Far more than the socket buffers hold, so that a peer that stops reading stops the send.
const std::string& LargeBody() {
    static const std::string body(std::size_t{64} << 20, 'b');
    return body;
}

const std::string kSmallBody = "<Envelope/>";

void Report(benchmark::State& state, std::vector<double> seconds) {
    if (seconds.empty()) return;
    std::sort(seconds.begin(), seconds.end());
    const std::size_t middle = seconds.size() / 2;
    const double median =
        seconds.size() % 2 != 0 ? seconds[middle] : (seconds[middle - 1] + seconds[middle]) / 2;
    state.counters["median_ms"] = median * 1000;
    state.counters["worst_ms"] = seconds.back() * 1000;
}

void CancelIn(benchmark::State& state, TStall stall, TSendPhase phase, const std::string* request) {
    std::vector<double> latencies;
    for (auto _ : state) {
        TStalledPeer peer({stall});
        TExchangeThread exchange(peer.Url(), *request);
        const bool held = testsupport::PollUntil(
            [&] { return exchange.Control().Progress().Phase == phase && peer.HoldsAt(stall); },
            kReachesTheStall);
        if (!held) {
            state.SkipWithError("the exchange never reached the phase");
            break;
        }
        std::this_thread::sleep_for(kAsleep);
        const TClock::time_point start = TClock::now();
        exchange.Control().Cancel();
        const auto end = exchange.WaitForEnd(kEnds);
        if (!end || end->how != TExchangeEnd::THow::Aborted) {
            state.SkipWithError("the exchange did not end with EAbort");
            break;
        }
        const std::chrono::duration<double> latency = end->at - start;
        state.SetIterationTime(latency.count());
        latencies.push_back(latency.count());
    }
    Report(state, std::move(latencies));
}

// A fresh thread each time, as each exchange has: it waits on the condition variable, and the
// time runs from just before the notify to the moment it runs again.
void ConditionWake(benchmark::State& state) {
    std::vector<double> latencies;
    for (auto _ : state) {
        std::mutex lock;
        std::condition_variable changed;
        bool waiting = false;
        bool go = false;
        TClock::time_point woke;
        std::thread waiter([&] {
            std::unique_lock guard(lock);
            waiting = true;
            changed.notify_all();
            changed.wait(guard, [&] { return go; });
            woke = TClock::now();
        });
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return waiting; });
        }
        std::this_thread::sleep_for(kAsleep);
        const TClock::time_point start = TClock::now();
        {
            std::lock_guard guard(lock);
            go = true;
        }
        changed.notify_all();
        waiter.join();
        const std::chrono::duration<double> latency = woke - start;
        state.SetIterationTime(latency.count());
        latencies.push_back(latency.count());
    }
    Report(state, std::move(latencies));
}

template <typename... TArgs>
void Register(const char* name, void (*run)(benchmark::State&, TArgs...), TArgs... args) {
    benchmark::RegisterBenchmark(name, run, args...)
        ->Iterations(kCancels)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    Register("cancel baseline/condition wake", &ConditionWake);
    Register("cancel connecting", &CancelIn, TStall::Connect, TSendPhase::Connecting, &kSmallBody);
    Register("cancel sending", &CancelIn, TStall::RequestBody, TSendPhase::Sending, &LargeBody());
    Register("cancel waiting", &CancelIn, TStall::Answer, TSendPhase::Waiting, &kSmallBody);
    Register("cancel receiving", &CancelIn, TStall::ResponseBody, TSendPhase::Receiving,
             &kSmallBody);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
