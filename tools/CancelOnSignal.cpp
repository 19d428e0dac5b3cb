#include "CancelOnSignal.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "SendReport.h"

namespace {

sigset_t CancelSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// Standard error may be a pipe that nobody reads, like standard output: the word waits for room
// no longer than the output is waited for.
void WriteCancelled() {
    const std::string line = std::string(kCancelled) + "\n";
    pollfd room = {STDERR_FILENO, POLLOUT, 0};
    const auto wait = std::chrono::milliseconds(TCancelOnSignal::kStalledOutput).count();
    // Short enough to go in one piece once there is room; nothing is left to tell if it fails.
    if (poll(&room, 1, static_cast<int>(wait)) == 1 && (room.revents & POLLOUT) != 0) {
        [[maybe_unused]] const ssize_t wrote = write(STDERR_FILENO, line.data(), line.size());
    }
}

}  // namespace

TCancelOnSignal::TCancelOnSignal(std::function<void()> cancel) : cancel_(std::move(cancel)) {
    const sigset_t signals = CancelSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    watcher_ = std::thread([this] { Watch(); });
}

TCancelOnSignal::~TCancelOnSignal() {
    Stop();
}

void TCancelOnSignal::OutputMoved() {
    lastMove_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                    std::memory_order_release);
}

std::chrono::steady_clock::time_point TCancelOnSignal::LastMove() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(lastMove_.load(std::memory_order_acquire)));
}

void TCancelOnSignal::EndIfCancelled() {
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (Signal() != 0) {
            // The watch is already ending the process.
            if (ending_) {
                for (;;) changed_.wait(guard);
            }
            ending_ = true;
            guard.unlock();
            changed_.notify_all();
            WriteCancelled();
            EndBySignal(Signal());
        }
    }
    Stop();
}

void TCancelOnSignal::Stop() {
    if (!watcher_.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        finished_ = true;
    }
    changed_.notify_all();
    pthread_kill(watcher_.native_handle(), SIGTERM);
    watcher_.join();
}

void TCancelOnSignal::Watch() {
    const sigset_t signals = CancelSignals();
    siginfo_t info{};
    // Only an interruption (EINTR) can make it fail.
    while (sigwaitinfo(&signals, &info) < 0) {
    }
    // Stop ends the watch with a signal that this process sends to this thread; its sender
    // tells it from one that came from outside.
    if (info.si_pid == getpid()) return;
    const auto signalled = std::chrono::steady_clock::now();
    signal_.store(info.si_signo, std::memory_order_release);
    cancel_();
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        if (ending_) return;
        if (finished_) break;
        const auto deadline = std::max(signalled, LastMove()) + kStalledOutput;
        if (std::chrono::steady_clock::now() >= deadline) break;
        changed_.wait_until(guard, deadline);
    }
    ending_ = true;
    guard.unlock();
    WriteCancelled();
    EndBySignal(info.si_signo);
}

void EndBySignal(int signal) {
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    // Not reached: the default action of the signals ended here ends the process.
    _exit(128 + signal);
}
