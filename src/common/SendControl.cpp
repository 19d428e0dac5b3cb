#include "common/SendControl.h"

#include "common/Exceptions.h"

void TSendControl::Cancel() {
    std::lock_guard<std::mutex> guard(lock_);
    cancelled_.store(true, std::memory_order_release);
    if (waker_) waker_();
}

void TSendControl::ThrowIfCancelled() const {
    if (Cancelled()) throw EAbort();
}

void TSendControl::SetWaker(std::function<void()> waker) {
    std::lock_guard<std::mutex> guard(lock_);
    waker_ = std::move(waker);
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
