// What a running send and the person waiting for it share: how far it has got, and a way to cancel
// it from another thread. The window polls the progress for its status bar; quorvane-send
// cancels on a signal.
#pragma once

#include <atomic>
#include <chrono>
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

// What a send may stop to ask the person at the keyboard for, while it waits for the answer.
enum class TSendPrompt { Credentials, Passphrase };

// The clock that a send's own time is read from: the steady clock unless one is handed in.
using TSendClock = std::function<std::chrono::steady_clock::time_point()>;

// A point in a send's own time: the clock then, and how long prompts had held the send by then.
struct TSendTimeMark {
    std::chrono::steady_clock::time_point Clock;
    std::chrono::steady_clock::duration Prompted{};
};

class TSendControl {
  public:
    explicit TSendControl(TSendClock clock = {});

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

    // A prompt opens and closes, on any thread. While one is open the send is the user's to
    // answer: its own time stands still, so that a time taken tells of the service, not of
    // someone typing a password.
    void BeginPrompt(TSendPrompt prompt);
    void EndPrompt();
    // The prompt open now, if any.
    std::optional<TSendPrompt> Prompt() const;

    TSendTimeMark MarkTime() const;
    // The send's own time since `mark`: the clock's, less the time that prompts held it meanwhile
    // (one open now, up to now).
    std::chrono::steady_clock::duration TimeSince(const TSendTimeMark& mark) const;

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
    TSendClock clock_;
    std::optional<TSendPrompt> prompt_;
    std::chrono::steady_clock::time_point promptOpened_;
    std::chrono::steady_clock::duration prompted_{};  // by the prompts closed so far
};

// Holds a prompt open for one scope.
class TPromptScope {
  public:
    TPromptScope(TSendControl& control, TSendPrompt prompt) : control_(control) {
        control_.BeginPrompt(prompt);
    }
    ~TPromptScope() { control_.EndPrompt(); }
    TPromptScope(const TPromptScope&) = delete;
    TPromptScope& operator=(const TPromptScope&) = delete;

  private:
    TSendControl& control_;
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
