// How quorvane-send meets SIGINT and SIGTERM: they cancel the run, and the process then ends by
// the signal itself, after "Cancelled" on standard error, so that a shell running it in a loop
// or a script stops too, as it would for any program a signal ended.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The signals are blocked in every thread and taken by one thread with sigwaitinfo, so that the
// cancel runs as ordinary code rather than in a signal handler. The watch lasts until the last
// byte of output is written: a signal is honoured in every state of the run.
//
// After a signal the run finishes the line it is writing while the reader keeps taking bytes,
// so that every line read is whole; once the output has not moved for kStalledOutput (a reader
// that takes nothing, a terminal on hold), or anything else keeps the run from ending, the
// watch writes "Cancelled" and ends the process by the signal itself.
class TCancelOnSignal {
  public:
    static constexpr std::chrono::seconds kStalledOutput{2};

    // Blocks the signals before starting its thread: every thread started later (this one,
    // libcurl's resolver, the sends) inherits the mask, so none meets a signal in the default way.
    explicit TCancelOnSignal(std::function<void()> cancel);
    // Ends the watch; a signal that comes later stays blocked and is lost with the process.
    ~TCancelOnSignal();
    TCancelOnSignal(const TCancelOnSignal&) = delete;
    TCancelOnSignal& operator=(const TCancelOnSignal&) = delete;

    // The signal that cancelled the run, or 0.
    int Signal() const { return signal_.load(std::memory_order_acquire); }
    // Any thread: the output moved on.
    void OutputMoved();
    // Once the output is complete: when a signal came, writes "Cancelled" and ends the process by
    // it, never returning; otherwise ends the watch and returns.
    void EndIfCancelled();

  private:
    void Watch();
    void Stop();
    std::chrono::steady_clock::time_point LastMove() const;

    const std::function<void()> cancel_;
    std::atomic<int> signal_{0};
    std::atomic<std::chrono::steady_clock::rep> lastMove_{0};
    std::mutex lock_;
    std::condition_variable changed_;
    bool finished_ = false;  // the output is complete
    bool ending_ = false;    // one thread is ending the process
    std::thread watcher_;
};

// Ends the process by `signal` in its default way (SIGPIPE included, which the program otherwise
// ignores so that a closed standard output is a write error it can tell).
[[noreturn]] void EndBySignal(int signal);
