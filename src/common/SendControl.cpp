/*
 * One mutex guards the waker, the progress and the prompt times, while the cancel flag is atomic
 * and can be polled without it.
 */
#include "common/SendControl.h"

#include "common/Exceptions.h"

TSendControl::TSendControl(TSendClock clock)
    : clock_(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }) {}

void TSendControl::Cancel() {
    std::lock_guard<std::mutex> guard(lock_);
    cancelled_.store(true, std::memory_order_release);
    // Called with the lock held, so a waker must not call back into methods that lock; in return,
    // once SetWaker has replaced a waker, the old one is no longer running.
    if (waker_) waker_();
}

void TSendControl::ThrowIfCancelled() const {
    if (Cancelled()) throw EAbort();
}

void TSendControl::SetWaker(std::function<void()> waker) {
    std::lock_guard<std::mutex> guard(lock_);
    waker_ = std::move(waker);
    // Catches a Cancel that came before there was a waker to call.
    if (waker_ && Cancelled()) waker_();
}

void TSendControl::Report(const TSendProgress& progress) {
    std::lock_guard<std::mutex> guard(lock_);
    progress_ = progress;
}

TSendProgress TSendControl::Progress() const {
    std::lock_guard<std::mutex> guard(lock_);
    return progress_;
}

void TSendControl::BeginPrompt(TSendPrompt prompt) {
    std::lock_guard<std::mutex> guard(lock_);
    // A prompt begun while another is open keeps the first opening time, so no waiting is lost.
    if (!prompt_) promptOpened_ = clock_();
    prompt_ = prompt;
}

void TSendControl::EndPrompt() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!prompt_) return;
    prompted_ += clock_() - promptOpened_;
    prompt_.reset();
}

std::optional<TSendPrompt> TSendControl::Prompt() const {
    std::lock_guard<std::mutex> guard(lock_);
    return prompt_;
}

TSendTimeMark TSendControl::MarkTime() const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto now = clock_();
    return {now,
            prompted_ + (prompt_ ? now - promptOpened_ : std::chrono::steady_clock::duration{})};
}

std::chrono::steady_clock::duration TSendControl::TimeSince(const TSendTimeMark& mark) const {
    const TSendTimeMark now = MarkTime();
    // With 10 s gone by the clock and prompted time up from 2 s to 5 s, 7 s remain.
    return (now.Clock - mark.Clock) - (now.Prompted - mark.Prompted);
}
