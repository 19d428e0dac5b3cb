// What a running send and the person waiting for it share: how far it has got, and a way to cancel
// it from another thread. The window polls the progress for its status bar; quorvane-send
// cancels on a signal.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/SendDetails.h"

struct TSendProgress {
    // Connecting for the whole set-up: resolving and the TLS handshake are not told apart here.
    TSendPhase Phase = TSendPhase::Connecting;
    std::string Peer;  // "host:port" being connected to
    uint64_t Sent = 0;
    uint64_t ToSend = 0;
    uint64_t Received = 0;
    std::optional<uint64_t> ToReceive;  // the announced length of the answer's body
};

// A request body of more than this shows how much of it has gone out, in the window's status bar
// and on quorvane-send's progress line; a smaller one goes out too fast to follow.
inline constexpr uint64_t kProgressBodyBytes = 1024 * 1024;

class TSendControl {
  public:
    // Any thread. The send ends with EAbort at its next step; a step that waits is woken.
    void Cancel();
    bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }
    // Raises EAbort when cancelled: for the points between steps.
    void ThrowIfCancelled() const;

    // The step that waits hands in how to wake it; Cancel calls it, from the cancelling thread,
    // while it is set. Set when already cancelled, it is called at once. Empty: nothing to wake.
    void SetWaker(std::function<void()> waker);

    void Report(const TSendProgress& progress);
    TSendProgress Progress() const;

    // What the send got to. Only the send's own thread touches it while the send runs; whoever
    // waits for the send reads it once the send has ended.
    TSendDetails& Details() { return details_; }
    const TSendDetails& Details() const { return details_; }

    // Set before the send starts (not owned; nullptr: no one listens). The send's thread calls it.
    void SetTrace(ISendTrace* trace) { trace_ = trace; }
    ISendTrace* Trace() const { return trace_; }

  private:
    std::atomic<bool> cancelled_{false};
    mutable std::mutex lock_;
    std::function<void()> waker_;
    TSendProgress progress_;
    TSendDetails details_;
    ISendTrace* trace_ = nullptr;
};

// Sets a waker for one scope.
class TWakerScope {
  public:
    TWakerScope(TSendControl* control, std::function<void()> waker) : control_(control) {
        if (control_) control_->SetWaker(std::move(waker));
    }
    ~TWakerScope() {
        if (control_) control_->SetWaker(nullptr);
    }
    TWakerScope(const TWakerScope&) = delete;
    TWakerScope& operator=(const TWakerScope&) = delete;

  private:
    TSendControl* control_;
};
